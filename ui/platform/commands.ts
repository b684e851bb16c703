// The host's own commands: exam-active flag, saving files, the portal browser
// window, update download, toasts and the background notification session.
import { invoke } from "./bridge";

export type UpdateOutcome = "installed" | "paused" | "cancelled";

export interface NotificationSession {
  userId: string;
  token: string;
  notificationsUrl: string;
  seenIds: readonly string[] | null;
}

export interface HostCommands {
  greet(name: string): Promise<string>;
  setExamActive(active: boolean): Promise<void>;
  /** Writes the file to the user's downloads folder; resolves with its path. */
  saveDownloadFile(filename: string, base64Data: string): Promise<string>;
  openInAppBrowser(url: string, title: string | null): Promise<void>;
  downloadAndInstallUpdate(
    url: string,
    expectedSha256: string | null,
  ): Promise<UpdateOutcome>;
  pauseUpdateDownload(): Promise<void>;
  cancelUpdateDownload(): Promise<void>;
  /** Size in bytes; 0 when the server does not tell. */
  getRemoteFileSize(url: string): Promise<number>;
  sendSystemNotification(
    title: string,
    body: string,
    onlyIfFallback: boolean | null,
  ): Promise<void>;
  setNotificationSession(session: NotificationSession): Promise<void>;
  markNotificationIdsSeen(ids: readonly string[]): Promise<void>;
  clearNotificationSession(): Promise<void>;
}

async function run(command: string, args: Record<string, unknown> = {}) {
  await invoke<null>(command, args);
}

export const hostCommands: HostCommands = {
  greet: (name) => invoke<string>("greet", { name }),
  setExamActive: (active) => run("set_exam_active", { active }),
  saveDownloadFile: (filename, base64Data) =>
    invoke<string>("save_download_file", { filename, base64Data }),
  openInAppBrowser: (url, title) => run("open_in_app_browser", { url, title }),
  downloadAndInstallUpdate: (url, expectedSha256) =>
    invoke<UpdateOutcome>("download_and_install_update", {
      url,
      expectedSha256,
    }),
  pauseUpdateDownload: () => run("pause_update_download"),
  cancelUpdateDownload: () => run("cancel_update_download"),
  getRemoteFileSize: (url) => invoke<number>("get_remote_file_size", { url }),
  sendSystemNotification: (title, body, onlyIfFallback) =>
    run("send_system_notification", { title, body, onlyIfFallback }),
  setNotificationSession: ({ userId, token, notificationsUrl, seenIds }) =>
    run("set_notification_session", {
      userId,
      token,
      notificationsUrl,
      seenIds,
    }),
  markNotificationIdsSeen: (ids) => run("mark_notification_ids_seen", { ids }),
  clearNotificationSession: () => run("clear_notification_session"),
};
