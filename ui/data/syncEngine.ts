// The sync engine: changes made offline wait in the outbox of the portal store
// and are replayed to the portal in one batch, in the order they were made.
// Files attached to a change are uploaded just before its batch is sent; ids
// of records created offline are swapped for the server's once it has
// acknowledged them. Applied changes leave the outbox; rejected ones stay as
// failed items the user retries or discards. There is one engine for the
// whole application.
//
// The server recognises a change it has applied by its id, so sending one
// twice is safe; losing one is not. Every step therefore leaves the outbox in
// a state from which the next flush can carry on, whatever stops the page.
import { requestJson, type RequestOptions } from "./apiClient";
import { endpoints } from "./endpoints";
import {
  fileCache,
  MISSING_STAGED_FILE_MESSAGE,
  type PresignedUploadRequest,
  type UploadSlot,
} from "./fileCache";
import {
  ANNOUNCEMENT_KINDS,
  UPLOAD_ROUTES,
  type UploadRoute,
} from "./mutationKinds";
import {
  portalStore,
  type MutationRecord,
  type MutationStatus,
  type PortalStore,
  type SnapshotPatch,
} from "./portalStore";
import { broadcastReconcile } from "./reconcile";

// ---------------------------------------------------------------------------
// Texts

export const NO_ACK_MESSAGE = "No acknowledgement returned from sync server";
export const REJECTED_MESSAGE = "Sync rejected by server";
export const INTERRUPTED_MESSAGE = "Sync interrupted";
export const TERMINATED_MESSAGE = "Account terminated";
export const UPLOAD_DEFERRED_MESSAGE =
  "Attachment upload deferred until stable connection";

// ---------------------------------------------------------------------------
// Types

export interface SyncStatus {
  /** Changes waiting or on their way: PENDING and SYNCING. */
  pendingCount: number;
  failedCount: number;
  isSyncing: boolean;
  /** When the last batch completed; null before the first. */
  lastSyncedAt: number | null;
  lastError: string | null;
  /** The user's changes, oldest first. */
  items: MutationRecord[];
}

export interface FlushResult {
  appliedCount: number;
  failedCount: number;
}

export interface FlushOptions {
  /** Sends FAILED changes again too ("Sync All Now", "Retry"). */
  includeFailed?: boolean;
}

export interface EnqueueInput {
  userId: string;
  role: string;
  campusId?: string | null | undefined;
  activeClassId?: string | null | undefined;
  action: string;
  /** Shown in the sync panel; the action's name when absent. */
  label?: string | null | undefined;
  payload?: unknown;
  /** The session's token; the engine's own when absent. */
  token?: string | null | undefined;
  /** The temporary id of the record this change creates or addresses. */
  clientTempId?: string | null | undefined;
  /** The queued change that creates a record this one refers to. */
  dependsOnMutationId?: string | null | undefined;
  attachmentBlobIds?: readonly string[] | undefined;
  snapshotPatches?: readonly SnapshotPatch[] | undefined;
}

export interface EnqueueResult {
  queued: true;
  /** True when the change reached the server at once and nothing failed. */
  syncedImmediately: boolean;
  mutation: MutationRecord;
}

export type StatusListener = (status: SyncStatus) => void;
export type CompletionListener = (result: FlushResult) => void;

export interface SyncEngine {
  /** Called by the workspace whenever the signed-in user or token changes. */
  attachSession(userId: string | null, token: string | null): void;
  /** Called at once with the current user's status, then on every change. */
  subscribe(listener: StatusListener): () => void;
  /** Called after every flush that applied at least one change. */
  subscribeComplete(listener: CompletionListener): () => void;
  /** The last status given to listeners (for rendering without waiting). */
  currentStatus(): SyncStatus;
  /** One user's status, or every user's when none is given. */
  getStatus(userId?: string | null): Promise<SyncStatus>;
  enqueueAndMaybeSync(input: EnqueueInput): Promise<EnqueueResult>;
  flush(
    userId: string,
    token: string,
    options?: FlushOptions,
  ): Promise<FlushResult>;
  /** "Retry" on a failed item: back to PENDING, then a flush with failed items. */
  retryMutation(
    mutationId: string,
    userId: string,
    token: string | null,
  ): Promise<FlushResult>;
  retryAllFailed(userId: string, token: string): Promise<FlushResult>;
  /** "Discard Change": the change and its staged files are gone. */
  discardMutation(mutationId: string, userId: string): Promise<void>;
  /** The server's id for a record created offline, or the id itself. */
  resolveId(userId: string, id: string): Promise<string>;
  /** Forgets the in-memory copy of the temporary-id map (one user's, or all). */
  forgetTempIds(userId?: string): void;
}

export interface SyncEngineDeps {
  store?: PortalStore;
  now?: () => number;
  /** False only when the browser says it is offline. */
  isOnline?: () => boolean;
  request?: typeof requestJson;
  upload?: (request: PresignedUploadRequest) => Promise<string>;
  newMutationId?: () => string;
  /** Where the "online" event is heard; the window by default. */
  events?: EventTarget | undefined;
}

const ZERO: FlushResult = Object.freeze({ appliedCount: 0, failedCount: 0 });

// ---------------------------------------------------------------------------
// Pure rules

/**
 * A random UUID from the platform, else "mut_" + milliseconds + "_" + eight
 * base-36 characters.
 */
export function newMutationId(now: number = Date.now()): string {
  const generator = globalThis.crypto as Crypto | undefined;
  if (typeof generator?.randomUUID === "function")
    return generator.randomUUID();
  let random = "";
  while (random.length < 8)
    random += Math.floor(Math.random() * 36).toString(36);
  return `mut_${String(now)}_${random}`;
}

/**
 * A copy of `value` in which every text equal to a key of `ids` (at any
 * depth, in lists and object values; keys untouched) is the key's value.
 */
export function replaceTempIds(
  value: unknown,
  ids: ReadonlyMap<string, string>,
): unknown {
  if (typeof value === "string") return ids.get(value) ?? value;
  if (Array.isArray(value))
    return value.map((item: unknown) => replaceTempIds(item, ids));
  if (typeof value === "object" && value !== null) {
    const copy: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value))
      copy[key] = replaceTempIds(item, ids);
    return copy;
  }
  return value;
}

/** Every text in a value, at any depth. */
function collectTexts(value: unknown, into: Set<string>): void {
  if (typeof value === "string") into.add(value);
  else if (Array.isArray(value))
    for (const item of value) collectTexts(item, into);
  else if (typeof value === "object" && value !== null)
    for (const item of Object.values(value)) collectTexts(item, into);
}

/**
 * The changes of `candidates` that may go now: a change that depends on one
 * still in the outbox goes only in the same batch as that one, after it.
 * Candidates are in outbox order.
 */
export function releasable(
  candidates: readonly MutationRecord[],
  outbox: ReadonlyMap<string, MutationRecord>,
): MutationRecord[] {
  const going = new Set<string>();
  const out: MutationRecord[] = [];
  for (const m of candidates) {
    const dependency = m.dependsOnMutationId;
    if (
      dependency !== null &&
      dependency !== "" &&
      dependency !== m.mutationId &&
      outbox.has(dependency) &&
      !going.has(dependency)
    ) {
      continue;
    }
    going.add(m.mutationId);
    out.push(m);
  }
  return out;
}

/** Which changes a flush considers, before uploads and dependencies. */
export function selectForFlush(
  outbox: readonly MutationRecord[],
  includeFailed: boolean,
): MutationRecord[] {
  if (includeFailed) {
    return outbox.filter(
      (m) => m.status === "PENDING" || m.status === "FAILED",
    );
  }
  const failed = new Set(
    outbox.filter((m) => m.status === "FAILED").map((m) => m.mutationId),
  );
  return outbox.filter(
    (m) =>
      m.status === "PENDING" &&
      (m.dependsOnMutationId === null || !failed.has(m.dependsOnMutationId)),
  );
}

/** A status snapshot of a list of changes. */
export function statusOf(
  items: MutationRecord[],
  engine: Pick<SyncStatus, "isSyncing" | "lastSyncedAt" | "lastError">,
): SyncStatus {
  let pendingCount = 0;
  let failedCount = 0;
  for (const m of items) {
    if (m.status === "FAILED") failedCount += 1;
    else pendingCount += 1;
  }
  return { ...engine, pendingCount, failedCount, items };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

function codeOf(error: unknown): string | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const code = (error as { code?: unknown }).code;
  return typeof code === "string" ? code : undefined;
}

function asRecord(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

function filled(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

interface WireMutation {
  mutationId: string;
  action: string;
  payload: unknown;
  campusId?: string;
  activeClassId?: string;
  clientCreatedAt: number;
  clientTempId?: string;
}

function toWire(
  m: MutationRecord,
  ids: ReadonlyMap<string, string>,
): WireMutation {
  const wire: WireMutation = {
    mutationId: m.mutationId,
    action: m.action,
    payload: ids.size === 0 ? m.payload : replaceTempIds(m.payload, ids),
    clientCreatedAt: m.createdAt,
  };
  if (filled(m.campusId)) wire.campusId = m.campusId;
  if (filled(m.activeClassId)) wire.activeClassId = m.activeClassId;
  if (filled(m.clientTempId)) wire.clientTempId = m.clientTempId;
  return wire;
}

interface ServerResult {
  status: string;
  error: string | null;
  id: string | null;
}

/** The reply's results by mutation id; anything unreadable is no result. */
export function readResults(reply: unknown): Map<string, ServerResult> {
  const results = new Map<string, ServerResult>();
  const list = asRecord(reply)?.results;
  if (!Array.isArray(list)) return results;
  for (const entry of list) {
    const result = asRecord(entry);
    if (result === null || !filled(result.mutationId)) continue;
    const created = asRecord(result.result)?.id;
    results.set(result.mutationId, {
      status: typeof result.status === "string" ? result.status : "",
      error: filled(result.error) ? result.error : null,
      id:
        typeof created === "number"
          ? String(created)
          : filled(created)
            ? created
            : null,
    });
  }
  return results;
}

function applied(status: string): boolean {
  return status === "APPLIED" || status === "ALREADY_APPLIED";
}

// ---------------------------------------------------------------------------
// The engine

const TEMP_IDS_KEY = "sync_temp_ids_v1:";

interface UploadedFile {
  storagePath: string;
  fileName: string;
  mimeType: string;
  fileSize: number;
}

/** Raised when one file of a change could not be uploaded. */
class UploadDeferred extends Error {
  override readonly name = "UploadDeferred";
  /** The payload with the files that did go up, so they are not sent twice. */
  readonly partialPayload: unknown;
  constructor(message: string, partialPayload: unknown) {
    super(message);
    this.partialPayload = partialPayload;
  }
}

export function createSyncEngine(deps: SyncEngineDeps = {}): SyncEngine {
  const store = deps.store ?? portalStore;
  const now = deps.now ?? Date.now;
  const isOnline =
    deps.isOnline ??
    (() => typeof navigator === "undefined" || navigator.onLine);
  const request = deps.request ?? requestJson;
  const upload =
    deps.upload ??
    ((req: PresignedUploadRequest) => fileCache.presignedUpload(req));
  const nextId = deps.newMutationId ?? (() => newMutationId(now()));
  const events =
    deps.events ?? (typeof window === "undefined" ? undefined : window);

  let running = false;
  // A flush asked for while one ran: it runs as soon as that one ends.
  let followUp: {
    userId: string;
    token: string;
    includeFailed: boolean;
  } | null = null;
  let lastSyncedAt: number | null = null;
  let lastError: string | null = null;
  let currentUser: string | null = null;
  let currentToken: string | null = null;
  let onlineAttached = false;
  const statusListeners = new Set<StatusListener>();
  const completionListeners = new Set<CompletionListener>();
  let latest: SyncStatus = statusOf([], {
    isSyncing: false,
    lastSyncedAt: null,
    lastError: null,
  });

  // ---- status

  const engineState = () => ({ isSyncing: running, lastSyncedAt, lastError });

  async function getStatus(userId?: string | null): Promise<SyncStatus> {
    let items: MutationRecord[] = [];
    try {
      items = await store.listMutations(userId ?? null);
    } catch {
      // An unreadable outbox shows as empty rather than breaking the panel.
    }
    return statusOf(items, engineState());
  }

  // Notifications are serialised and coalesced: listeners always end on the
  // newest state, and never see an older one after a newer one.
  let notifying: Promise<void> | null = null;
  let notifyAgain = false;
  // Read through a function: listeners and awaits may set it meanwhile.
  const askedAgain = () => notifyAgain;
  function notify(): Promise<void> {
    if (notifying !== null) {
      notifyAgain = true;
      return notifying;
    }
    notifying = (async () => {
      do {
        notifyAgain = false;
        const status = await getStatus(currentUser);
        latest = status;
        for (const listener of [...statusListeners]) listener(status);
      } while (askedAgain());
    })().finally(() => {
      notifying = null;
    });
    return notifying;
  }

  // ---- temporary ids, kept in the store until nothing refers to them

  const tempIds = new Map<string, Map<string, string>>();

  async function tempIdsOf(userId: string): Promise<Map<string, string>> {
    const known = tempIds.get(userId);
    if (known !== undefined) return known;
    const map = new Map<string, string>();
    try {
      const raw = await store.getKv(TEMP_IDS_KEY + userId);
      const parsed: unknown = raw === null ? null : JSON.parse(raw);
      for (const [temp, server] of Object.entries(asRecord(parsed) ?? {})) {
        if (filled(server)) map.set(temp, server);
      }
    } catch {
      // A damaged map is as good as none: the server also resolves ids it gave.
    }
    tempIds.set(userId, map);
    return map;
  }

  /** Keeps the entries some queued change still refers to, and saves them. */
  async function saveTempIds(
    userId: string,
    map: Map<string, string>,
    outbox: readonly MutationRecord[],
  ): Promise<void> {
    const referred = new Set<string>();
    for (const m of outbox) {
      if (filled(m.clientTempId)) referred.add(m.clientTempId);
      collectTexts(m.payload, referred);
    }
    for (const temp of [...map.keys()]) {
      if (!referred.has(temp)) map.delete(temp);
    }
    if (map.size === 0) await store.deleteKv(TEMP_IDS_KEY + userId);
    else
      await store.setKv(
        TEMP_IDS_KEY + userId,
        JSON.stringify(Object.fromEntries(map)),
      );
  }

  // ---- uploads

  async function uploadStaged(
    blobId: string,
    m: MutationRecord,
    route: UploadRoute,
    token: string,
  ): Promise<UploadedFile> {
    const found = await store.getBlobBytes(blobId);
    if (found === null) throw new Error(MISSING_STAGED_FILE_MESSAGE);
    const { blob, bytes } = found;
    const options: RequestOptions = {
      method: "POST",
      token,
      campusId: m.campusId,
      body: JSON.stringify({
        fileName: blob.fileName,
        fileType: blob.mimeType,
        fileSize: blob.byteSize,
        supportsBlobFailover: true,
      }),
    };
    const slot = (asRecord(
      await request(endpoints()[route.endpoint](), options),
    ) ?? {}) as UploadSlot;
    const file = new File([bytes as Uint8Array<ArrayBuffer>], blob.fileName, {
      type: blob.mimeType,
    });
    const request_: PresignedUploadRequest = {
      slot,
      file,
      token,
      context: route.context,
      route: route.route,
    };
    if (slot.provider !== undefined) request_.provider = slot.provider;
    if (filled(m.campusId)) request_.campusId = m.campusId;
    const storagePath = await upload(request_);
    return {
      storagePath,
      fileName: blob.fileName,
      mimeType: blob.mimeType,
      fileSize: blob.byteSize,
    };
  }

  /**
   * The payload with its staged files uploaded. A file used twice in one
   * flush goes up once (`uploads` lives for the flush).
   */
  async function uploadPayload(
    m: MutationRecord,
    route: UploadRoute,
    token: string,
    uploads: Map<string, Promise<UploadedFile>>,
  ): Promise<unknown> {
    const once = (blobId: string) => {
      let pending = uploads.get(blobId);
      if (pending === undefined) {
        pending = uploadStaged(blobId, m, route, token);
        uploads.set(blobId, pending);
      }
      return pending;
    };
    const payload = { ...(asRecord(m.payload) ?? {}) };

    if (Array.isArray(payload.notes)) {
      const notes: unknown[] = [...(payload.notes as unknown[])];
      payload.notes = notes;
      for (const [index, entry] of notes.entries()) {
        const note = asRecord(entry);
        if (
          note === null ||
          !filled(note.stagedBlobId) ||
          filled(note.storagePath)
        )
          continue;
        let file: UploadedFile;
        try {
          file = await once(note.stagedBlobId);
        } catch (error) {
          throw new UploadDeferred(messageOf(error), {
            ...payload,
            notes: [...notes],
          });
        }
        notes[index] = {
          title: note.title,
          description: note.description,
          storagePath: file.storagePath,
          fileUrl: file.storagePath,
          fileName: file.fileName,
          mimeType: file.mimeType,
          fileType: file.mimeType,
          fileSize: file.fileSize,
        };
      }
      return payload;
    }

    if (filled(payload.stagedBlobId) && !filled(payload.fileUrl)) {
      let file: UploadedFile;
      try {
        file = await once(payload.stagedBlobId);
      } catch (error) {
        throw new UploadDeferred(messageOf(error), null);
      }
      payload.fileUrl = file.storagePath;
      payload.fileName = file.fileName;
      payload.fileType = file.mimeType;
      payload.fileSize = file.fileSize;
      if (ANNOUNCEMENT_KINDS.has(m.action)) {
        payload.attachment = {
          storagePath: file.storagePath,
          fileUrl: file.storagePath,
          fileName: file.fileName,
          fileSize: file.fileSize,
          mimeType: file.mimeType,
        };
      }
    }
    return payload;
  }

  /** The selected changes whose files are all uploaded, rewritten and stored. */
  async function prepareUploads(
    selected: readonly MutationRecord[],
    token: string,
  ): Promise<MutationRecord[]> {
    const ready: MutationRecord[] = [];
    const uploads = new Map<string, Promise<UploadedFile>>();
    for (const m of selected) {
      const route = UPLOAD_ROUTES[m.action];
      if ((m.attachmentBlobIds ?? []).length === 0 || route === undefined) {
        ready.push(m);
        continue;
      }
      try {
        const payload = await uploadPayload(m, route, token, uploads);
        const rewritten = { ...m, payload, updatedAt: now() };
        // Stored before sending, so a later attempt never uploads again.
        await store.enqueueMutation(rewritten);
        ready.push(rewritten);
      } catch (error) {
        const partial =
          error instanceof UploadDeferred ? error.partialPayload : null;
        if (partial !== null) {
          await store.enqueueMutation({
            ...m,
            payload: partial,
            updatedAt: now(),
          });
        }
        await store.updateMutationStatus(
          m.mutationId,
          "PENDING",
          messageOf(error) || UPLOAD_DEFERRED_MESSAGE,
          true,
        );
      }
    }
    return ready;
  }

  // ---- flush

  async function deleteStagedFiles(m: MutationRecord): Promise<void> {
    for (const blobId of m.attachmentBlobIds ?? []) {
      await store.deleteBlob(blobId).catch(() => undefined);
    }
  }

  async function setStatuses(
    groups: Map<string, string[]>,
    status: MutationStatus,
  ): Promise<void> {
    for (const [error, ids] of groups) {
      await store.updateMutationsStatus(
        ids,
        status,
        error === "" ? null : error,
        false,
      );
    }
  }

  async function sendBatch(
    userId: string,
    token: string,
    batch: MutationRecord[],
  ): Promise<FlushResult> {
    const batchIds = batch.map((m) => m.mutationId);
    await store.updateMutationsStatus(batchIds, "SYNCING", null, true);
    const ids = await tempIdsOf(userId);
    void notify();

    let reply: unknown;
    try {
      reply = await request(endpoints().PORTAL_SYNC(), {
        method: "POST",
        token,
        body: JSON.stringify({ mutations: batch.map((m) => toWire(m, ids)) }),
      });
    } catch (error) {
      const message = messageOf(error);
      lastError =
        message ||
        (codeOf(error) === "ACCOUNT_TERMINATED"
          ? TERMINATED_MESSAGE
          : INTERRUPTED_MESSAGE);
      await store.updateMutationsStatus(batchIds, "PENDING", null, false);
      return ZERO;
    }

    const results = readResults(reply);
    const done: MutationRecord[] = [];
    const unacknowledged: string[] = [];
    const rejected = new Map<string, string[]>();
    // A change refused because the record it depends on was refused in the
    // same batch is not at fault itself: it waits, held back, for that one
    // to be retried or discarded.
    const heldBack: string[] = [];
    const refused = new Set<string>();
    for (const m of batch) {
      const result = results.get(m.mutationId);
      if (result === undefined) {
        unacknowledged.push(m.mutationId);
      } else if (
        !applied(result.status) &&
        m.dependsOnMutationId !== null &&
        refused.has(m.dependsOnMutationId)
      ) {
        refused.add(m.mutationId);
        heldBack.push(m.mutationId);
      } else if (applied(result.status)) {
        if (
          filled(m.clientTempId) &&
          result.id !== null &&
          result.id !== m.clientTempId
        ) {
          ids.set(m.clientTempId, result.id);
        }
        done.push(m);
      } else {
        const error = result.error ?? REJECTED_MESSAGE;
        rejected.set(error, [...(rejected.get(error) ?? []), m.mutationId]);
        refused.add(m.mutationId);
      }
    }

    // The map is saved before the changes that fed it leave the outbox, so a
    // change that refers to their records can always be rewritten.
    const doneIds = new Set(done.map((m) => m.mutationId));
    const remaining = (await store.listMutations(userId)).filter(
      (m) => !doneIds.has(m.mutationId),
    );
    await saveTempIds(userId, ids, remaining);
    for (const m of done) await deleteStagedFiles(m);
    await store.removeMutations([...doneIds]);
    await setStatuses(
      new Map([
        [NO_ACK_MESSAGE, unacknowledged],
        ["", heldBack],
      ]),
      "PENDING",
    );
    await setStatuses(rejected, "FAILED");
    lastSyncedAt = now();
    let failedCount = 0;
    for (const group of rejected.values()) failedCount += group.length;
    return { appliedCount: done.length, failedCount };
  }

  async function flush(
    userId: string,
    token: string,
    options: FlushOptions = {},
  ): Promise<FlushResult> {
    const includeFailed = options.includeFailed === true;
    if (running) {
      followUp = {
        userId,
        token,
        includeFailed:
          includeFailed ||
          (followUp?.userId === userId && followUp.includeFailed),
      };
      return ZERO;
    }
    if (!isOnline() || userId === "" || token === "") return ZERO;

    running = true;
    let result = ZERO;
    try {
      const outbox = await store.listMutations(userId);
      const byId = new Map(outbox.map((m) => [m.mutationId, m]));
      const selected = releasable(selectForFlush(outbox, includeFailed), byId);
      if (selected.length > 0) {
        lastError = null;
        void notify();
        const ready = releasable(await prepareUploads(selected, token), byId);
        if (ready.length > 0) result = await sendBatch(userId, token, ready);
      }
    } catch (error) {
      // The store itself failed: whatever was marked as on its way goes back
      // to waiting, so nothing is left stuck.
      lastError = messageOf(error) || INTERRUPTED_MESSAGE;
      await healSyncing(userId).catch(() => undefined);
    } finally {
      running = false;
    }
    await notify();

    if (result.appliedCount > 0) {
      broadcastReconcile("outbox_flushed", now());
      for (const listener of [...completionListeners]) listener(result);
    }
    const next = followUp;
    followUp = null;
    if (next !== null) {
      void flush(next.userId, next.token, {
        includeFailed: next.includeFailed,
      });
    }
    return result;
  }

  /** Changes left on their way by a page that stopped go back to waiting. */
  async function healSyncing(userId: string): Promise<number> {
    const stuck = (await store.listMutations(userId))
      .filter((m) => m.status === "SYNCING")
      .map((m) => m.mutationId);
    await store.updateMutationsStatus(stuck, "PENDING", null, false);
    return stuck.length;
  }

  const onOnline = () => {
    if (currentUser !== null && currentToken !== null) {
      void flush(currentUser, currentToken);
    }
  };

  const engine: SyncEngine = {
    attachSession(userId, token) {
      const cleanUser = filled(userId) ? userId : null;
      const cleanToken = filled(token) ? token : null;
      const changed = cleanUser !== currentUser || cleanToken !== currentToken;
      const userChanged = cleanUser !== currentUser;
      currentUser = cleanUser;
      currentToken = cleanToken;
      if (!onlineAttached && events !== undefined) {
        events.addEventListener("online", onOnline);
        onlineAttached = true;
      }
      if (!changed) {
        void notify();
        return;
      }
      void (async () => {
        // No flush of this page can own them yet: a SYNCING change of a new
        // user was left by a page that closed or crashed mid-flush.
        if (userChanged && cleanUser !== null && !running) {
          await healSyncing(cleanUser).catch(() => 0);
        }
        await notify();
        // Waiting changes go as soon as there is a user with a token online.
        if (cleanUser !== null && cleanToken !== null && isOnline()) {
          await flush(cleanUser, cleanToken);
        }
      })();
    },

    subscribe(listener) {
      statusListeners.add(listener);
      // Every listener hears the fresh status; the newcomer hears it at once.
      void notify();
      return () => {
        statusListeners.delete(listener);
      };
    },

    subscribeComplete(listener) {
      completionListeners.add(listener);
      return () => {
        completionListeners.delete(listener);
      };
    },

    currentStatus: () => latest,
    getStatus,

    async enqueueAndMaybeSync(input) {
      const at = now();
      const mutation: MutationRecord = {
        mutationId: nextId(),
        userId: input.userId,
        role: input.role,
        campusId: input.campusId ?? null,
        activeClassId: input.activeClassId ?? null,
        action: input.action,
        label: filled(input.label) ? input.label : input.action,
        payload: input.payload ?? null,
        status: "PENDING",
        error: null,
        attempts: 0,
        createdAt: at,
        updatedAt: at,
        clientTempId: input.clientTempId ?? null,
        dependsOnMutationId: input.dependsOnMutationId ?? null,
      };
      if (input.attachmentBlobIds !== undefined)
        mutation.attachmentBlobIds = [...input.attachmentBlobIds];
      if (input.snapshotPatches !== undefined)
        mutation.snapshotPatches = [...input.snapshotPatches];
      await store.enqueueMutation(mutation);
      void notify();

      const token = filled(input.token) ? input.token : currentToken;
      let syncedImmediately = false;
      if (isOnline() && token !== null) {
        const result = await flush(input.userId, token);
        syncedImmediately = result.appliedCount > 0 && result.failedCount === 0;
      }
      return { queued: true, syncedImmediately, mutation };
    },

    flush,

    async retryMutation(mutationId, userId, token) {
      await store.updateMutationStatus(mutationId, "PENDING", null, false);
      await notify();
      const use = filled(token) ? token : currentToken;
      if (use === null) return ZERO;
      return flush(userId, use, { includeFailed: true });
    },

    retryAllFailed(userId, token) {
      return flush(userId, token, { includeFailed: true });
    },

    async discardMutation(mutationId, userId) {
      const outbox = await store.listMutations(userId);
      const found = outbox.find((m) => m.mutationId === mutationId);
      if (found !== undefined) await deleteStagedFiles(found);
      await store.removeMutation(mutationId);
      const ids = await tempIdsOf(userId);
      await saveTempIds(
        userId,
        ids,
        outbox.filter((m) => m.mutationId !== mutationId),
      ).catch(() => undefined);
      await notify();
      broadcastReconcile("mutation_discarded", now());
    },

    async resolveId(userId, id) {
      return (await tempIdsOf(userId)).get(id) ?? id;
    },

    forgetTempIds(userId) {
      if (userId === undefined) tempIds.clear();
      else tempIds.delete(userId);
    },
  };
  return engine;
}

let shared: SyncEngine | undefined;

function sharedEngine(): SyncEngine {
  shared ??= createSyncEngine();
  return shared;
}

/** The application's one sync engine, created on first use. */
export const syncEngine: SyncEngine = {
  attachSession: (userId, token) => {
    sharedEngine().attachSession(userId, token);
  },
  subscribe: (listener) => sharedEngine().subscribe(listener),
  subscribeComplete: (listener) => sharedEngine().subscribeComplete(listener),
  currentStatus: () => sharedEngine().currentStatus(),
  getStatus: (userId) => sharedEngine().getStatus(userId),
  enqueueAndMaybeSync: (input) => sharedEngine().enqueueAndMaybeSync(input),
  flush: (userId, token, options) =>
    sharedEngine().flush(userId, token, options),
  retryMutation: (mutationId, userId, token) =>
    sharedEngine().retryMutation(mutationId, userId, token),
  retryAllFailed: (userId, token) =>
    sharedEngine().retryAllFailed(userId, token),
  discardMutation: (mutationId, userId) =>
    sharedEngine().discardMutation(mutationId, userId),
  resolveId: (userId, id) => sharedEngine().resolveId(userId, id),
  forgetTempIds: (userId) => {
    sharedEngine().forgetTempIds(userId);
  },
};
