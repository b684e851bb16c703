// Files between the client and the portal's storage. Downloads are kept in
// the portal store as cached files so that a document opened once can be read
// again offline (and pinned so that it never expires); uploads go straight to
// the storage service through a short-lived signed slot from the portal, and
// files for changes queued offline are staged in the store until the sync
// engine sends them.
import { requestJson, runtimeFetch } from "./apiClient";
import { endpoints, resolveSignedUrl } from "./endpoints";
import {
  portalStore,
  type BlobKind,
  type BlobWithBytes,
  type CachedBlobListing,
  type PortalStore,
} from "./portalStore";
import { deploymentSettings, originOf } from "./settings";

/** Largest download that is kept in the cache (25 MiB). */
export const MAX_CACHED_FILE_BYTES = 26214400;
/** Above this size a failed upload is reported as a large-file problem (4 MiB). */
export const LARGE_UPLOAD_BYTES = 4194304;

export const PINNED_MESSAGE =
  "Pinned permanently for offline reading in Korvane.";
export const UNPINNED_MESSAGE =
  "Unpinned (still cached in SQLite until storage cleanup).";
export const MISSING_STAGED_FILE_MESSAGE =
  "Queued attachment could not be found in offline storage";

export type PinState = "pinned" | "cached" | "none";

/** Where a failed upload happened, for its message and its storage alert. */
export type UploadContext = "enote" | "announcement" | "cbt" | (string & {});

/** The reply of an upload-slot endpoint. */
export interface UploadSlot {
  provider?: string;
  storagePath?: string;
  signedUrl?: string;
  signedHeaders?: Record<string, string>;
}

export interface StagedFile {
  blobId: string;
  fileName: string;
  mimeType: string;
  byteSize: number;
}

export interface StageOptions {
  scope: string;
  kind?: BlobKind;
  blobId?: string;
  fileName?: string;
  mimeType?: string;
  pinned?: boolean;
}

export interface OpenOptions {
  blobId: string;
  scope: string;
  fileName: string;
  mimeType?: string;
  pinned?: boolean;
  /** Downloads the file when it is not cached (a file request of the API client). */
  fetcher: () => Promise<Blob>;
}

export interface OpenedFile {
  file: File;
  /**
   * The file's bytes, for callers that read them (a PDF renderer, a
   * spreadsheet reader): reading `file` back would copy them once more.
   */
  bytes: Uint8Array;
  fromCache: boolean;
}

export interface PresignedUploadRequest {
  /** The provider the screen was told; the slot's own is used when absent. */
  provider?: string;
  slot: UploadSlot;
  file: Blob;
  token?: string;
  campusId?: string;
  context: UploadContext;
  /** The screen's route, reported with a storage alert. */
  route: string;
}

const OCTET_STREAM = "application/octet-stream";

// ---------------------------------------------------------------- staging

/** "blob_" + milliseconds + "_" + seven base-36 characters. */
export function newStagedBlobId(now: number = Date.now()): string {
  let random = "";
  while (random.length < 7) {
    random += Math.floor(Math.random() * 36).toString(36);
  }
  return `blob_${String(now)}_${random}`;
}

function ownName(file: Blob): string {
  return file instanceof File ? file.name : "";
}

async function fileBytes(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}

export interface FileCache {
  /** Keeps a file in the portal store, by default for a queued change. */
  stage(file: Blob, options: StageOptions): Promise<StagedFile>;
  /** The file from the cache, else from the fetcher (and then cached). */
  open(options: OpenOptions): Promise<OpenedFile>;
  pinState(blobId: string): Promise<PinState>;
  setPinned(blobId: string, pinned: boolean): Promise<void>;
  listCached(scope?: string): Promise<CachedBlobListing[]>;
  /** PUTs a file to its upload slot; resolves with the stored file's path. */
  presignedUpload(request: PresignedUploadRequest): Promise<string>;
}

export function createFileCache(store: PortalStore = portalStore): FileCache {
  return {
    async stage(file, options) {
      const staged: StagedFile = {
        blobId: options.blobId ?? newStagedBlobId(),
        fileName: options.fileName ?? (ownName(file) || "attachment"),
        mimeType: options.mimeType ?? (file.type || OCTET_STREAM),
        byteSize: file.size,
      };
      await store.saveBlobBytes(
        {
          ...staged,
          scope: options.scope,
          kind: options.kind ?? "OUTBOX_UPLOAD",
          pinned: options.pinned ?? false,
        },
        await fileBytes(file),
      );
      return staged;
    },

    async open(options) {
      let cached: BlobWithBytes | null = null;
      try {
        cached = await store.getBlobBytes(options.blobId);
      } catch (error) {
        // A damaged offline copy must not keep the document from opening:
        // download it again (offline, the fetcher's own error is shown).
        console.warn("[FileCache] the offline copy could not be read:", error);
      }
      if (cached !== null) {
        if (options.pinned === true && !cached.blob.pinned) {
          await store.setBlobPinned(options.blobId, true);
        }
        const type = cached.blob.mimeType || options.mimeType || OCTET_STREAM;
        return {
          file: new File(
            [cached.bytes as Uint8Array<ArrayBuffer>],
            cached.blob.fileName || options.fileName,
            { type },
          ),
          bytes: cached.bytes,
          fromCache: true,
        };
      }

      const fetched = await options.fetcher();
      const type = fetched.type || options.mimeType || OCTET_STREAM;
      const bytes = await fileBytes(fetched);
      if (bytes.length > 0 && bytes.length <= MAX_CACHED_FILE_BYTES) {
        try {
          await store.saveBlobBytes(
            {
              blobId: options.blobId,
              scope: options.scope,
              kind: "CACHED_FILE",
              mimeType: type,
              fileName: options.fileName,
              byteSize: bytes.length,
              pinned: options.pinned ?? false,
            },
            bytes,
          );
          void store.pruneCachedBlobs().catch((error: unknown) => {
            console.warn("[FileCache] cache cleanup failed:", error);
          });
        } catch (error) {
          // The download itself succeeded; only the offline copy is missing.
          console.warn("[FileCache] could not keep the file offline:", error);
        }
      }
      return {
        file: new File([bytes as Uint8Array<ArrayBuffer>], options.fileName, {
          type,
        }),
        bytes,
        fromCache: false,
      };
    },

    async pinState(blobId) {
      const listing = await store.getBlobInfo(blobId);
      if (listing === null) return "none";
      return listing.pinned ? "pinned" : "cached";
    },

    setPinned: (blobId, pinned) => store.setBlobPinned(blobId, pinned),

    listCached: (scope) => store.listCachedBlobIds(scope),

    presignedUpload: (request) => presignedUpload(request),
  };
}

/** The message shown after pinning or unpinning a document. */
export function pinToggleMessage(pinned: boolean): string {
  return pinned ? PINNED_MESSAGE : UNPINNED_MESSAGE;
}

// ---------------------------------------------------------------- uploads

function isAbsoluteWebAddress(url: string): boolean {
  return /^https?:\/\//.test(url);
}

/**
 * Whether the session's bearer token may go with a PUT to this slot: only to
 * the portal's own origin, for a relative slot or the portal's local upload
 * path. A storage provider's host never sees the token.
 */
export function slotTakesToken(
  signedUrl: string,
  resolvedUrl: string,
): boolean {
  const portal = originOf(deploymentSettings().portalBaseUrl);
  if (portal === "" || originOf(resolvedUrl) !== portal) return false;
  return (
    !isAbsoluteWebAddress(signedUrl) || resolvedUrl.includes("/local-upload")
  );
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

async function presignedUpload(
  request: PresignedUploadRequest,
): Promise<string> {
  const { slot, file, token, campusId, context, route } = request;
  const signedUrl = slot.signedUrl ?? "";
  const url = resolveSignedUrl(signedUrl);
  const headers: Record<string, string> = {
    "Content-Type": file.type || OCTET_STREAM,
    ...(slot.signedHeaders ?? {}),
  };
  if (token !== undefined && token !== "" && slotTakesToken(signedUrl, url)) {
    headers.Authorization = `Bearer ${token}`;
  }

  let response: Response;
  try {
    response = await runtimeFetch(url, {
      method: "PUT",
      headers,
      body: new Uint8Array(await file.arrayBuffer()),
    });
  } catch (error) {
    throw new Error(friendlyUploadMessage(error, file.size, context));
  }

  const replyText = await response.text().catch(() => "");
  if (!response.ok) {
    const provider = request.provider ?? slot.provider;
    if (provider !== "local" && token !== undefined && token !== "") {
      reportStorageAlert({
        token,
        campusId,
        body: {
          route,
          // The slot names the storage that refused the file.
          provider: slot.provider ?? provider ?? "supabase",
          context,
          fileName: file instanceof File ? file.name : "attachment",
          fileSizeBytes: file.size,
          statusCode: response.status,
          rawError:
            replyText || `PUT failed with HTTP ${String(response.status)}`,
        },
      });
    }
    throw new Error(
      friendlyUploadMessage(
        replyText || `HTTP ${String(response.status)}`,
        file.size,
        context,
      ),
    );
  }

  let reply: unknown = null;
  try {
    reply = JSON.parse(replyText);
  } catch {
    // Not JSON: the slot's own path stands.
  }
  if (typeof reply === "object" && reply !== null) {
    const { storagePath, url: storedUrl } = reply as Record<string, unknown>;
    if (typeof storagePath === "string" && storagePath !== "")
      return storagePath;
    if (typeof storedUrl === "string" && storedUrl !== "") return storedUrl;
  }
  return slot.storagePath ?? "";
}

interface StorageAlert {
  token: string;
  campusId: string | undefined;
  body: Record<string, unknown>;
}

/** Tells the portal that the storage service refused an upload. Never waited for. */
function reportStorageAlert({ token, campusId, body }: StorageAlert): void {
  const headers: Record<string, string> = {};
  if (campusId !== undefined && campusId !== "")
    headers["X-Campus-Id"] = campusId;
  void requestJson(endpoints().STORAGE_ALERT(), {
    method: "POST",
    token,
    headers,
    body: JSON.stringify(body),
  }).catch(() => undefined);
}

// A storage provider's own wording (quotas, billing, internals) is never
// shown; a blank between words stands for any run of white space.
const PROVIDER_PATTERNS: readonly RegExp[] = [
  /exceed_egress_quota/i,
  /exceed_storage_size_quota/i,
  /egress_quota/i,
  /quota/i,
  /spend\s*caps?/i,
  /spend_cap/i,
  /upgrade\s+(their|your)\s+plan/i,
  /service\s+for\s+this\s+project\s+is\s+restricted/i,
  /project\s+is\s+restricted/i,
  /billing/i,
  /payment\s+required/i,
  /\b402\b/,
  /plan\s+limit/i,
  /bandwidth/i,
  /over_quota/i,
  /supabase/i,
  /signed\s+upload\s+url/i,
  /storage\s+presign/i,
  /vercel\s*blob/i,
  /prisma|sql|database|econn|etimedout|timeout|networkerror|failed to fetch|fetch failed|unexpected token|xml|bucket|signed\s*url|presign|storage\s*error|internal server error/i,
];

const CONTEXT_MESSAGES: Readonly<Record<string, string>> = {
  enote:
    "Unable to upload this E-Note right now. Please try again in a few moments.",
  announcement:
    "Unable to attach this file right now. You can publish without the attachment or try again shortly.",
  cbt: "Unable to upload your practical attachment right now. Please retry.",
};

export const LARGE_UPLOAD_MESSAGE =
  "Large-file upload is temporarily unavailable right now. Please compress the file under 4 MB to upload immediately, or try again shortly.";
export const GENERIC_UPLOAD_MESSAGE =
  "Unable to complete file upload right now. Please try again in a few minutes.";

/** The text shown for a failed upload. */
export function friendlyUploadMessage(
  error: unknown,
  fileSize: number,
  context: UploadContext,
): string {
  const raw = (errorText(error) || "Upload failed").trim();
  const internal =
    PROVIDER_PATTERNS.some((pattern) => pattern.test(raw)) ||
    /failed to upload/i.test(raw) ||
    /http\s+\d{3}/i.test(raw);
  if (raw !== "" && !internal) return raw;
  if (fileSize > LARGE_UPLOAD_BYTES) return LARGE_UPLOAD_MESSAGE;
  return CONTEXT_MESSAGES[context] ?? GENERIC_UPLOAD_MESSAGE;
}

/** The one file cache of the application. */
export const fileCache = createFileCache();
