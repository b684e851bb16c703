// The document viewer service: which document is open, its content as it
// loads, its pin state in the offline file cache, saving it to the device,
// and the one-shot automatic-save flag. Screens open it with a document
// request; the viewer component follows it through `subscribe`.
import { requestBlob } from "../data/apiClient";
import {
  fileCache as applicationFileCache,
  pinToggleMessage,
  type FileCache,
  type PinState,
} from "../data/fileCache";
import { isHost, toError } from "../platform";
import { saveFileToDevice, type SaveResult } from "./deviceSave";
import {
  fileExtension,
  openableType,
  previewKind,
  typeText,
  type PreviewKind,
} from "./documentKinds";
import {
  AUTO_SAVE_DELAY_MS,
  preparingPreviewText,
  savedText,
  TEXTS,
} from "./viewerRules";

/** What a caller passes to the viewer. */
export interface DocumentRequest {
  /** Heading. */
  title: string;
  /** Second line, e.g. the file name or "Device Download". */
  subtitle?: string;
  /** Name used for type detection and saving. */
  filename: string;
  mimeType?: string;
  /** Content already in memory. */
  blob?: Blob;
  /** Id of the file in the offline file cache. */
  offlineBlobId?: string;
  /** Cache scope; "shared" when absent. */
  offlineScope?: string;
  /** Address to show when nothing else is given. */
  url?: string;
}

/** Returns the file's bytes (a file request of the API client). */
export type DocumentFetcher = () => Promise<Blob>;

export type LoadStatus = "closed" | "loading" | "ready" | "failed";

export interface DocumentViewerState {
  request: DocumentRequest | null;
  /** Counts opens; work started for an earlier one is dropped. */
  generation: number;
  status: LoadStatus;
  /** Shown in place of the preview while the content loads. */
  loadingText: string | null;
  /** The loaded content. */
  content: Blob | null;
  /** The content's bytes when the loader already had them. */
  bytes: Uint8Array | null;
  /** The content's address: an object URL of it, else the request's URL. */
  address: string | null;
  /** Where "Open" leads; null when nothing may be opened in a tab. */
  openAddress: string | null;
  kind: PreviewKind;
  extension: string;
  typeText: string;
  pinState: PinState;
  /** The success line. */
  message: string | null;
  /** The error line. */
  error: string | null;
  saving: boolean;
  /** An automatic save is pending or running. */
  autoSaving: boolean;
  /** Saving is possible: there is content, a fetch function or an address. */
  canSave: boolean;
}

export interface DocumentViewer {
  open(request: DocumentRequest, fetcher?: DocumentFetcher): void;
  close(): void;
  /** The next preview that becomes ready saves itself once. */
  armAutoSave(): void;
  isAutoSaveArmed(): boolean;
  /** Saves the open document; the outcome is shown in the viewer. */
  save(): Promise<void>;
  /** Pins or unpins the open document in the offline file cache. */
  togglePin(): Promise<void>;
  subscribe: (listener: () => void) => () => void;
  getSnapshot: () => DocumentViewerState;
}

export interface DocumentViewerDeps {
  fileCache?: Pick<FileCache, "open" | "pinState" | "setPinned">;
  saveFile?: (
    filename: string,
    content: Blob,
    mimeType?: string,
  ) => Promise<SaveResult>;
  fetchAddress?: (url: string) => Promise<Blob>;
  inHost?: () => boolean;
}

const DEFAULT_SCOPE = "shared";

const CLOSED: DocumentViewerState = {
  request: null,
  generation: 0,
  status: "closed",
  loadingText: null,
  content: null,
  bytes: null,
  address: null,
  openAddress: null,
  kind: "unsupported",
  extension: "",
  typeText: "",
  pinState: "none",
  message: null,
  error: null,
  saving: false,
  autoSaving: false,
  canSave: false,
};

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message.trim();
  if (typeof error === "string") return error.trim();
  return "";
}

/** Only web addresses are followed by links and media elements. */
export function isWebAddress(url: string): boolean {
  return /^https?:\/\//i.test(url.trim());
}

export function createDocumentViewer(
  deps: DocumentViewerDeps = {},
): DocumentViewer {
  const cache = deps.fileCache ?? applicationFileCache;
  const saveFile = deps.saveFile ?? saveFileToDevice;
  const fetchAddress = deps.fetchAddress ?? ((url: string) => requestBlob(url));
  const inHost = deps.inHost ?? isHost;

  let state: DocumentViewerState = CLOSED;
  let fetcher: DocumentFetcher | undefined;
  const listeners = new Set<() => void>();
  // Object URLs made for the open document; released when it goes.
  let objectUrls: string[] = [];
  let autoSaveArmed = false;
  // The generation the flag was armed for, when it was armed before opening.
  let autoSaveFor: number | null = null;
  let savedGeneration: number | null = null;
  let autoSaveTimer: ReturnType<typeof setTimeout> | undefined;
  let saving: Promise<void> | null = null;

  function emit(): void {
    for (const listener of [...listeners]) listener();
  }

  function set(next: Partial<DocumentViewerState>): void {
    state = { ...state, ...next };
    const { request } = state;
    if (request !== null) {
      state.kind = previewKind(
        request.filename,
        request.mimeType,
        state.content?.type,
      );
      state.extension = fileExtension(request.filename);
      state.typeText = typeText(request.mimeType, state.content?.type);
      state.canSave =
        state.content !== null ||
        fetcher !== undefined ||
        (request.url ?? "") !== "";
    }
    emit();
  }

  function isCurrent(generation: number): boolean {
    return state.generation === generation && state.request !== null;
  }

  function releaseObjectUrls(): void {
    for (const url of objectUrls) URL.revokeObjectURL(url);
    objectUrls = [];
  }

  function stopAutoSave(): void {
    if (autoSaveTimer !== undefined) clearTimeout(autoSaveTimer);
    autoSaveTimer = undefined;
  }

  function objectUrl(blob: Blob): string {
    const url = URL.createObjectURL(blob);
    objectUrls.push(url);
    return url;
  }

  /** Where "Open" leads for content in memory: a copy typed so that it cannot run script. */
  function openAddressFor(
    request: DocumentRequest,
    content: Blob,
    address: string,
  ) {
    const url = request.url ?? "";
    if (isWebAddress(url)) return url;
    // New tabs of the host's window open nothing but web pages.
    if (inHost()) return null;
    const type = openableType(request.filename, request.mimeType, content.type);
    if (type === content.type) return address;
    return objectUrl(new Blob([content], { type }));
  }

  function showContent(
    generation: number,
    content: Blob,
    bytes: Uint8Array | null,
    pinState: PinState = "none",
  ): void {
    if (!isCurrent(generation) || state.request === null) return;
    const address = objectUrl(content);
    set({
      status: "ready",
      loadingText: null,
      content,
      bytes,
      address,
      openAddress: openAddressFor(state.request, content, address),
      pinState,
    });
    maybeAutoSave(generation);
  }

  function showFailure(generation: number, error: unknown): void {
    if (!isCurrent(generation)) return;
    set({
      status: "failed",
      loadingText: null,
      error: messageOf(error) || TEXTS.loadFailed,
    });
  }

  function maybeAutoSave(generation: number): void {
    const wanted = autoSaveFor === generation || autoSaveArmed;
    if (!wanted || !state.canSave || savedGeneration === generation) return;
    autoSaveArmed = false;
    autoSaveFor = null;
    stopAutoSave();
    set({ autoSaving: true });
    autoSaveTimer = setTimeout(() => {
      autoSaveTimer = undefined;
      if (!isCurrent(generation)) return;
      if (savedGeneration === generation) {
        set({ autoSaving: false });
        return;
      }
      void viewer.save();
    }, AUTO_SAVE_DELAY_MS);
  }

  async function load(
    generation: number,
    request: DocumentRequest,
    fetch: DocumentFetcher | undefined,
  ): Promise<void> {
    if (request.blob !== undefined) {
      showContent(generation, request.blob, null);
      return;
    }
    const blobId = request.offlineBlobId ?? "";
    if (blobId !== "" && fetch !== undefined) {
      set({ status: "loading", loadingText: TEXTS.preparingViewer });
      try {
        const opened = await cache.open({
          blobId,
          scope: request.offlineScope ?? DEFAULT_SCOPE,
          fileName: request.filename,
          ...(request.mimeType !== undefined
            ? { mimeType: request.mimeType }
            : {}),
          fetcher: fetch,
        });
        if (!isCurrent(generation)) return;
        let pin: PinState = "none";
        try {
          pin = await cache.pinState(blobId);
        } catch (error) {
          console.warn("[viewer] the pin state could not be read:", error);
        }
        showContent(generation, opened.file, opened.bytes, pin);
      } catch (error) {
        showFailure(generation, error);
      }
      return;
    }
    if (fetch !== undefined) {
      set({ status: "loading", loadingText: TEXTS.preparingViewer });
      try {
        const blob = await fetch();
        showContent(generation, blob, null);
      } catch (error) {
        showFailure(generation, error);
      }
      return;
    }
    const url = request.url ?? "";
    if (url !== "") {
      set({
        status: "loading",
        loadingText: preparingPreviewText(request.filename),
        address: url,
        openAddress: isWebAddress(url) ? url : null,
      });
      try {
        const blob = await fetchAddress(url);
        showContent(generation, blob, null);
      } catch (error) {
        if (!isCurrent(generation)) return;
        // Pictures and media still play from the address itself.
        if (["image", "audio", "video"].includes(state.kind)) {
          console.warn("[viewer] showing the address directly:", error);
          set({ status: "ready", loadingText: null });
        } else {
          showFailure(generation, error);
        }
      }
      return;
    }
    set({ status: "ready", loadingText: null });
  }

  const viewer: DocumentViewer = {
    open(request, fetch) {
      stopAutoSave();
      releaseObjectUrls();
      const generation = state.generation + 1;
      // Armed before this open: it is meant for this document.
      autoSaveFor = autoSaveArmed ? generation : null;
      autoSaveArmed = false;
      savedGeneration = null;
      saving = null;
      fetcher = fetch;
      state = { ...CLOSED, generation, request, status: "loading" };
      set({});
      void load(generation, request, fetch);
    },

    close() {
      if (state.request === null) return;
      stopAutoSave();
      releaseObjectUrls();
      // A save that was meant for this document is not carried over to the next.
      autoSaveFor = null;
      fetcher = undefined;
      saving = null;
      state = { ...CLOSED, generation: state.generation };
      emit();
    },

    armAutoSave() {
      autoSaveArmed = true;
    },

    isAutoSaveArmed: () => autoSaveArmed || autoSaveFor !== null,

    save() {
      if (saving !== null) return saving;
      const { request, generation } = state;
      if (request === null) return Promise.resolve();
      const fetch = fetcher;
      const run = async () => {
        set({ saving: true, message: null, error: null });
        try {
          let content = state.content;
          if (content === null && fetch !== undefined) content = await fetch();
          const url = request.url ?? "";
          if (content === null && url !== "") content = await fetchAddress(url);
          if (content === null) {
            if (isCurrent(generation)) set({ error: TEXTS.notReadyToSave });
            return;
          }
          const result = await saveFile(
            request.filename,
            content,
            request.mimeType,
          );
          savedGeneration = generation;
          if (isCurrent(generation)) set({ message: savedText(result.path) });
        } catch (error) {
          if (isCurrent(generation))
            set({ error: messageOf(error) || TEXTS.saveFailed });
        } finally {
          if (isCurrent(generation)) {
            saving = null;
            set({ saving: false, autoSaving: false });
          }
        }
      };
      saving = run();
      return saving;
    },

    async togglePin() {
      const { request, generation, pinState } = state;
      const blobId = request?.offlineBlobId ?? "";
      if (blobId === "" || pinState === "none") return;
      const pinned = pinState !== "pinned";
      try {
        await cache.setPinned(blobId, pinned);
        if (isCurrent(generation))
          set({
            pinState: pinned ? "pinned" : "cached",
            message: pinToggleMessage(pinned),
            error: null,
          });
      } catch (error) {
        if (isCurrent(generation)) set({ error: toError(error).message });
      }
    },

    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },

    getSnapshot: () => state,
  };
  return viewer;
}

/** The one document viewer of the application. */
export const documentViewer = createDocumentViewer();
