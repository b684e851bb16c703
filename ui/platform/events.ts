// Host events: the ones the host emits ("korvane://" names) and events the UI
// emits through the host to every page that has the bridge.
import { invoke, listen, type Unlisten } from "./bridge";

export const UPDATE_PROGRESS_EVENT = "korvane://update-progress";
export const NOTIFICATIONS_REFRESH_EVENT = "korvane://notifications-refresh";
export const ACCOUNT_REVOKED_EVENT = "korvane://account-revoked";

/** Progress of the installer download. */
export interface UpdateProgressPayload {
  stage: string;
  downloadedBytes: number;
  /** 0 when the size is unknown. */
  totalBytes: number;
  /** 0 to 100. */
  percent: number;
  speedBytesPerSec: number;
  etaSeconds: number;
  message: string;
}

export interface AccountRevokedPayload {
  /** Upper case account-state code, e.g. "SESSION_REVOKED". */
  code: string;
  message: string;
}

export interface HostEventMap {
  [UPDATE_PROGRESS_EVENT]: UpdateProgressPayload;
  [NOTIFICATIONS_REFRESH_EVENT]: null;
  [ACCOUNT_REVOKED_EVENT]: AccountRevokedPayload;
}

/** The in-page event that asks the workspace to show a tab (`detail.tab`), by default its notifications. */
export const OPEN_NOTIFICATIONS_EVENT = "korvane:open-notifications";

/** The in-page event that asks the Exam Room to open its notification drawer. */
export const OPEN_CBT_NOTIFICATIONS_EVENT = "cbt:open-notification-center";

/** The in-page event the shell's "Updates" buttons dispatch. */
export const CHECK_FOR_UPDATES_EVENT = "korvane:check-for-updates";

/** Asks the update screen, wherever it is mounted, to open and check. */
export function requestUpdateCheck(): void {
  window.dispatchEvent(new Event(CHECK_FOR_UPDATES_EVENT));
}

export interface EventsFacility {
  /** Emits an event through the host; `payload` is omitted when undefined. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** Follows one of the host's own events with its payload type. */
  on<K extends keyof HostEventMap>(
    event: K,
    handler: (payload: HostEventMap[K]) => void,
  ): Unlisten;
  /** Follows any event by name. */
  // eslint-disable-next-line @typescript-eslint/no-unnecessary-type-parameters -- the caller names the payload type
  listen<T>(event: string, handler: (payload: T) => void): Unlisten;
}

export const events: EventsFacility = {
  async emit(event, payload) {
    await invoke<null>(
      "event_emit",
      payload === undefined ? { event } : { event, payload },
    );
  },
  on: (event, handler) => listen(event, handler),
  listen: (event, handler) => listen(event, handler),
};
