import { afterEach, describe, expect, it, vi } from "vitest";

import { app } from "./app";
import { hostCommands } from "./commands";
import { ACCOUNT_REVOKED_EVENT, events, UPDATE_PROGRESS_EVENT } from "./events";
import { http } from "./http";
import { opener } from "./opener";
import { hostProcess } from "./process";
import { installHostDouble, type HostDouble } from "./testing/hostDouble";
import { hostWindow } from "./window";

let double: HostDouble | undefined;

afterEach(() => {
  double?.uninstall();
  double = undefined;
});

// What the host receives for each wrapper call: the command name and the
// argument object exactly (names, presence of optional arguments, nulls).
const calls: [
  string,
  () => Promise<unknown>,
  string,
  Record<string, unknown>,
][] = [
  ["app.info", () => app.info(), "app_info", {}],
  ["app.config", () => app.config(), "app_config", {}],
  ["window.state", () => hostWindow.state(), "window_state", {}],
  [
    "window.state(label)",
    () => hostWindow.state("main"),
    "window_state",
    { label: "main" },
  ],
  ["window.list", () => hostWindow.list(), "window_list", {}],
  ["window.monitors", () => hostWindow.monitors(), "window_monitors", {}],
  ["window.show", () => hostWindow.show(), "window_show", {}],
  [
    "window.minimize",
    () => hostWindow.minimize("main"),
    "window_minimize",
    { label: "main" },
  ],
  ["window.unminimize", () => hostWindow.unminimize(), "window_unminimize", {}],
  ["window.maximize", () => hostWindow.maximize(), "window_maximize", {}],
  ["window.unmaximize", () => hostWindow.unmaximize(), "window_unmaximize", {}],
  [
    "window.toggleMaximize",
    () => hostWindow.toggleMaximize(),
    "window_toggle_maximize",
    {},
  ],
  ["window.setFocus", () => hostWindow.setFocus(), "window_set_focus", {}],
  [
    "window.close(label)",
    () => hostWindow.close("korvane-browser"),
    "window_close",
    { label: "korvane-browser" },
  ],
  [
    "window.startDragging",
    () => hostWindow.startDragging(),
    "window_start_dragging",
    {},
  ],
  [
    "window.toggleDevtools",
    () => hostWindow.toggleDevtools(),
    "window_toggle_devtools",
    {},
  ],
  [
    "window.setFullscreen",
    () => hostWindow.setFullscreen(true),
    "window_set_fullscreen",
    { value: true },
  ],
  [
    "window.setAlwaysOnTop(label)",
    () => hostWindow.setAlwaysOnTop(false, "main"),
    "window_set_always_on_top",
    { value: false, label: "main" },
  ],
  [
    "window.setResizable",
    () => hostWindow.setResizable(false),
    "window_set_resizable",
    { value: false },
  ],
  [
    "window.setSkipTaskbar",
    () => hostWindow.setSkipTaskbar(true),
    "window_set_skip_taskbar",
    { value: true },
  ],
  [
    "window.setDecorations",
    () => hostWindow.setDecorations(false),
    "window_set_decorations",
    { value: false },
  ],
  [
    "opener.openUrl",
    () => opener.openUrl("https://example.org/"),
    "opener_open_url",
    { url: "https://example.org/" },
  ],
  [
    "opener.reveal",
    () => opener.reveal("/tmp/a.pdf"),
    "opener_reveal",
    { path: "/tmp/a.pdf" },
  ],
  ["process.exit", () => hostProcess.exit(), "process_exit", {}],
  [
    "process.exit(code)",
    () => hostProcess.exit(3),
    "process_exit",
    { code: 3 },
  ],
  [
    "events.emit",
    () => events.emit("korvane:ping"),
    "event_emit",
    { event: "korvane:ping" },
  ],
  [
    "events.emit(payload)",
    () => events.emit("korvane:ping", { n: 1 }),
    "event_emit",
    { event: "korvane:ping", payload: { n: 1 } },
  ],
  ["greet", () => hostCommands.greet("Ada"), "greet", { name: "Ada" }],
  [
    "setExamActive",
    () => hostCommands.setExamActive(true),
    "set_exam_active",
    { active: true },
  ],
  [
    "saveDownloadFile",
    () => hostCommands.saveDownloadFile("report.pdf", "JVBERi0="),
    "save_download_file",
    { filename: "report.pdf", base64Data: "JVBERi0=" },
  ],
  [
    "openInAppBrowser without title",
    () => hostCommands.openInAppBrowser("https://school.example/", null),
    "open_in_app_browser",
    { url: "https://school.example/", title: null },
  ],
  [
    "downloadAndInstallUpdate",
    () =>
      hostCommands.downloadAndInstallUpdate("https://r.example/a.deb", null),
    "download_and_install_update",
    { url: "https://r.example/a.deb", expectedSha256: null },
  ],
  [
    "pauseUpdateDownload",
    () => hostCommands.pauseUpdateDownload(),
    "pause_update_download",
    {},
  ],
  [
    "cancelUpdateDownload",
    () => hostCommands.cancelUpdateDownload(),
    "cancel_update_download",
    {},
  ],
  [
    "getRemoteFileSize",
    () => hostCommands.getRemoteFileSize("https://r.example/a.deb"),
    "get_remote_file_size",
    { url: "https://r.example/a.deb" },
  ],
  [
    "sendSystemNotification",
    () => hostCommands.sendSystemNotification("New result", "Maths: 78", true),
    "send_system_notification",
    { title: "New result", body: "Maths: 78", onlyIfFallback: true },
  ],
  [
    "setNotificationSession",
    () =>
      hostCommands.setNotificationSession({
        userId: "u1",
        token: "t",
        notificationsUrl: "https://p.example/api/n",
        seenIds: ["a"],
      }),
    "set_notification_session",
    {
      userId: "u1",
      token: "t",
      notificationsUrl: "https://p.example/api/n",
      seenIds: ["a"],
    },
  ],
  [
    "markNotificationIdsSeen",
    () => hostCommands.markNotificationIdsSeen(["a", "b"]),
    "mark_notification_ids_seen",
    { ids: ["a", "b"] },
  ],
  [
    "clearNotificationSession",
    () => hostCommands.clearNotificationSession(),
    "clear_notification_session",
    {},
  ],
];

describe("facility wrappers send the host's argument shapes", () => {
  it.each(calls)("%s", async (_name, call, command, args) => {
    double = installHostDouble({ [command]: () => null });
    await call();
    expect(double.calls).toEqual([{ command, args }]);
  });
});

describe("facility results", () => {
  it("returns the window state and monitors as the host sent them", async () => {
    const state = {
      label: "main",
      title: "Varnel Korvane",
      innerSize: { width: 1280, height: 820 },
      outerSize: { width: 1280, height: 857 },
      innerPosition: { x: 10, y: 47 },
      outerPosition: { x: 10, y: 10 },
      scaleFactor: 1,
      theme: "light",
      alwaysOnTop: false,
      closable: true,
      decorated: true,
      enabled: true,
      focused: true,
      fullscreen: false,
      maximizable: true,
      maximized: false,
      minimizable: true,
      minimized: false,
      resizable: true,
      visible: true,
      skipTaskbar: false,
    };
    const monitors = [
      {
        name: "HDMI-1",
        position: { x: 0, y: 0 },
        size: { width: 1920, height: 1080 },
        scaleFactor: 1,
      },
    ];
    double = installHostDouble({
      window_state: () => state,
      window_monitors: () => monitors,
    });
    await expect(hostWindow.state()).resolves.toEqual(state);
    await expect(hostWindow.monitors()).resolves.toEqual(monitors);
  });

  it("keeps a byte body of a result as a Uint8Array", async () => {
    double = installHostDouble({
      http_fetch: () => ({
        status: 200,
        statusText: "OK",
        url: "http://127.0.0.1:9/x",
        headers: [["content-type", "application/octet-stream"]],
        body: new Uint8Array([0, 255, 128]),
      }),
    });
    const reply = await http.fetch({
      url: "http://127.0.0.1:9/x",
      method: "GET",
      headers: {},
    });
    expect(reply.body).toBeInstanceOf(Uint8Array);
    expect([...reply.body]).toEqual([0, 255, 128]);
  });

  it("fails a command with the host's text, for example a bad save", async () => {
    double = installHostDouble({
      save_download_file: () => {
        throw "Failed to decode file payload: Invalid symbol 33, offset 0.";
      },
    });
    await expect(hostCommands.saveDownloadFile("a.pdf", "!!")).rejects.toThrow(
      "Failed to decode file payload: Invalid symbol 33, offset 0.",
    );
  });
});

describe("events", () => {
  it("delivers typed host events and stops after unlisten", () => {
    double = installHostDouble();
    const progress = vi.fn();
    const stop = events.on(UPDATE_PROGRESS_EVENT, progress);
    const payload = {
      stage: "downloading",
      downloadedBytes: 1024,
      totalBytes: 4096,
      percent: 25,
      speedBytesPerSec: 512,
      etaSeconds: 6,
      message: "Downloading update...",
    };
    double.emit(UPDATE_PROGRESS_EVENT, payload);
    stop();
    double.emit(UPDATE_PROGRESS_EVENT, payload);
    expect(progress.mock.calls).toEqual([[payload]]);
  });

  it("sends an emitted event through the host back to the page's listeners", async () => {
    double = installHostDouble();
    const revoked = vi.fn();
    events.on(ACCOUNT_REVOKED_EVENT, revoked);
    await events.emit(ACCOUNT_REVOKED_EVENT, {
      code: "SESSION_REVOKED",
      message: "Bye",
    });
    expect(revoked).toHaveBeenCalledWith({
      code: "SESSION_REVOKED",
      message: "Bye",
    });
  });
});
