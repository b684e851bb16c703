// The update screen's service: the check against the release manifest, the
// platform choice, the installer download through the host's updater (start,
// pause, resume, cancel) followed through its progress events, the size probe,
// and the dialog's open and background states. One object for the whole
// application; the screen follows it through `subscribe`.
import { runtimeFetch } from "../data/apiClient";
import { endpoints, withCacheBuster } from "../data/endpoints";
import { APP_VERSION } from "../data/settings";
import {
  app,
  CHECK_FOR_UPDATES_EVENT,
  events,
  hostCommands,
  isHost,
  toError,
  UPDATE_PROGRESS_EVENT,
  type HostCommands,
  type UpdateProgressPayload,
} from "../platform";
import { openInSystemBrowser } from "./portalPages";
import {
  compareVersions,
  DEFAULT_PLATFORM,
  deviceTarget,
  platformKeyFor,
  readManifest,
  UPDATE_TEXTS,
  updateFacts,
  type ReleaseManifest,
  type UpdateFacts,
} from "./updateRules";

export type UpdateStatus =
  "idle" | "checking" | "available" | "up-to-date" | "error";

export interface UpdateState {
  open: boolean;
  /** In the background: the floating button stands in for the dialog. */
  minimized: boolean;
  status: UpdateStatus;
  message: string;
  manifest: ReleaseManifest | null;
  installedVersion: string;
  platform: string;
  /** Installer sizes learned from the network, by URL. */
  learnedSizes: Readonly<Record<string, number>>;
  progress: UpdateProgressPayload | null;
}

export interface UpdateService {
  /** Opens the screen and checks for a newer release. */
  check(): Promise<void>;
  /** Closes the screen; a download in progress moves to the background. */
  close(): void;
  /** Brings the screen back from the background. */
  reopen(): void;
  choosePlatform(key: string): void;
  /** Downloads and installs the release (or resumes a paused download). */
  install(): Promise<void>;
  pauseOrResume(): Promise<void>;
  cancel(): Promise<void>;
  /** Opens the installer's address in the system's browser. */
  openInBrowser(): Promise<void>;
  /** Follows the host and the shell's requests while the screen is mounted. */
  attach(): () => void;
  facts(state?: UpdateState): UpdateFacts;
  subscribe: (listener: () => void) => () => void;
  getSnapshot: () => UpdateState;
}

export interface UpdateServiceDeps {
  commands?: Pick<
    HostCommands,
    | "downloadAndInstallUpdate"
    | "pauseUpdateDownload"
    | "cancelUpdateDownload"
    | "getRemoteFileSize"
  >;
  fetchManifest?: () => Promise<unknown>;
  isOnline?: () => boolean;
  inHost?: () => boolean;
  /** The host's version, platform name and processor family. */
  hostInfo?: () => Promise<{
    version: string;
    platform: string;
    arch?: string | undefined;
  }>;
  openUrl?: (url: string) => Promise<void>;
  followProgress?: (
    handler: (payload: UpdateProgressPayload) => void,
  ) => () => void;
  /** The web view's platform and user-agent strings. */
  navigatorStrings?: () => { platform: string; userAgent: string };
}

/** The refusal the host gives while another download runs; that one goes on. */
const ALREADY_RUNNING = "An update download is already in progress.";

async function fetchReleaseManifest(): Promise<unknown> {
  const response = await runtimeFetch(
    withCacheBuster(endpoints().KORVANE_VERSION()),
    { method: "GET", cache: "no-store" },
  );
  if (!response.ok) throw new Error(`HTTP ${String(response.status)}`);
  const text = await response.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    // Not a manifest: the server that answered is not the release server.
    throw new Error(UPDATE_TEXTS.unreachable);
  }
}

function browserOnline(): boolean {
  return typeof navigator === "undefined" || navigator.onLine;
}

function navigatorStrings() {
  return typeof navigator === "undefined"
    ? { platform: "", userAgent: "" }
    : { platform: navigator.platform, userAgent: navigator.userAgent };
}

function messageOf(error: unknown, fallback: string): string {
  const message = toError(error).message.trim();
  return message === "" ? fallback : message;
}

const INITIAL: UpdateState = {
  open: false,
  minimized: false,
  status: "idle",
  message: "",
  manifest: null,
  installedVersion: APP_VERSION,
  platform: DEFAULT_PLATFORM,
  learnedSizes: {},
  progress: null,
};

export function createUpdateService(
  deps: UpdateServiceDeps = {},
): UpdateService {
  const commands = deps.commands ?? hostCommands;
  const fetchManifest = deps.fetchManifest ?? fetchReleaseManifest;
  const isOnline = deps.isOnline ?? browserOnline;
  const inHost = deps.inHost ?? isHost;
  const hostInfo = deps.hostInfo ?? (() => app.info());
  const openUrl = deps.openUrl ?? openInSystemBrowser;
  const followProgress =
    deps.followProgress ??
    ((handler) => events.on(UPDATE_PROGRESS_EVENT, handler));
  const readNavigator = deps.navigatorStrings ?? navigatorStrings;

  let state: UpdateState = INITIAL;
  const listeners = new Set<() => void>();
  let checkGeneration = 0;
  // Set by cancel: events of the download being stopped are dropped until
  // the host confirms with "cancelled".
  let cancelling = false;
  let progressFollowed = false;
  let deviceKnown = false;
  // Installer addresses whose size was asked for since the last check.
  const probed = new Set<string>();

  const set = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
    probeSize();
  };

  const facts = (current: UpdateState = state) =>
    updateFacts(
      current.manifest,
      current.platform,
      current.learnedSizes,
      current.progress,
    );

  function probeSize() {
    const { downloadUrl, size } = facts();
    if (!state.open || state.status !== "available") return;
    if (downloadUrl === "" || size > 0 || probed.has(downloadUrl)) return;
    if (!inHost()) return;
    probed.add(downloadUrl);
    commands
      .getRemoteFileSize(downloadUrl)
      .then((bytes) => {
        if (typeof bytes === "number" && bytes > 0) {
          set({
            learnedSizes: { ...state.learnedSizes, [downloadUrl]: bytes },
          });
        }
      })
      .catch(() => undefined);
  }

  function onProgress(payload: UpdateProgressPayload) {
    if (payload.stage === "cancelled") {
      cancelling = false;
      set({ progress: null });
      return;
    }
    if (cancelling) return;
    set({ progress: payload });
  }

  async function check() {
    set({ open: true, minimized: false });
    const current = facts();
    if (
      state.manifest !== null &&
      (current.stage === "downloading" ||
        current.stage === "paused" ||
        current.stage === "verifying")
    ) {
      set({ status: "available" });
      return;
    }
    if (!isOnline()) {
      set({ status: "error", message: UPDATE_TEXTS.offline });
      return;
    }
    const generation = ++checkGeneration;
    probed.clear();
    set({ status: "checking", message: "" });
    try {
      const manifest = readManifest(await fetchManifest());
      if (generation !== checkGeneration) return;
      const newer = compareVersions(manifest.version, state.installedVersion);
      set({ manifest, status: newer > 0 ? "available" : "up-to-date" });
    } catch (error) {
      if (generation !== checkGeneration) return;
      set({
        status: "error",
        message: messageOf(error, UPDATE_TEXTS.unreachable),
      });
    }
  }

  async function install() {
    const { downloadUrl, checksum } = facts();
    if (state.manifest === null || downloadUrl === "") return;
    // A plain browser has no updater: the installer downloads in the browser.
    if (!inHost()) {
      set({ message: "" });
      await openUrl(downloadUrl);
      return;
    }
    cancelling = false;
    set({ message: "" });
    try {
      const outcome = await commands.downloadAndInstallUpdate(
        downloadUrl,
        checksum,
      );
      if (outcome === "cancelled") set({ progress: null });
    } catch (error) {
      const message = messageOf(error, UPDATE_TEXTS.installFailed);
      // A failed download has ended in the host (its partial file is gone
      // when it was refused); its last progress would keep the screen busy.
      // Only the refusal of a second download leaves the first one running.
      set(
        message === ALREADY_RUNNING ? { message } : { message, progress: null },
      );
    }
  }

  return {
    check,
    install,
    close() {
      const keepRunning = state.status === "available" && facts().active;
      set({ open: false, minimized: keepRunning });
    },
    reopen() {
      set({ open: true, minimized: false });
    },
    choosePlatform(key) {
      if (facts().active) return;
      set({ platform: key });
    },
    async pauseOrResume() {
      if (facts().paused) {
        await install();
        return;
      }
      try {
        await commands.pauseUpdateDownload();
      } catch (error) {
        set({ message: messageOf(error, UPDATE_TEXTS.installFailed) });
      }
    },
    async cancel() {
      cancelling = true;
      set({ progress: null, message: "" });
      try {
        await commands.cancelUpdateDownload();
      } catch (error) {
        cancelling = false;
        set({ message: messageOf(error, UPDATE_TEXTS.installFailed) });
      }
    },
    async openInBrowser() {
      const { downloadUrl } = facts();
      if (downloadUrl === "") return;
      await openUrl(downloadUrl);
    },
    attach() {
      if (!progressFollowed) {
        // The download runs on in the host while the screen is not mounted;
        // its progress is followed for the life of the page.
        progressFollowed = true;
        followProgress(onProgress);
      }
      let attached = true;
      if (!deviceKnown) {
        deviceKnown = true;
        const strings = readNavigator();
        const local = platformKeyFor(
          deviceTarget(null, strings.platform, strings.userAgent),
        );
        if (!facts().active) set({ platform: local });
        if (inHost()) {
          void hostInfo()
            .then((info) => {
              const key = platformKeyFor(
                deviceTarget(info, strings.platform, strings.userAgent),
              );
              const patch: Partial<UpdateState> = {
                installedVersion: info.version,
              };
              if (!facts().active) patch.platform = key;
              set(patch);
            })
            .catch(() => undefined);
        }
      }
      const onCheck = () => {
        if (attached) void check();
      };
      window.addEventListener(CHECK_FOR_UPDATES_EVENT, onCheck);
      return () => {
        attached = false;
        window.removeEventListener(CHECK_FOR_UPDATES_EVENT, onCheck);
      };
    },
    facts,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    getSnapshot: () => state,
  };
}

let shared: UpdateService | undefined;

/** The application's update service, created on first use. */
export function updateService(): UpdateService {
  shared ??= createUpdateService();
  return shared;
}
