// The notification centre wired into the application root as the entry wires
// it, inside the host test double (real SQLite, HTTP and secrets behind it)
// against the demo portal: the session is handed to the host's poller, the
// parent's notifications tab lists what the school posted, the bell follows
// the centre, and signing out lets go of the host's session.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterAll, beforeAll, expect, it } from "vitest";

import { createAccountStorage } from "./account/accountStorage";
import { AppRoot } from "./account/AppRoot";
import { createHostVault } from "./account/secretVault";
import { createSessionService } from "./account/sessionService";
import { registerAccountHooks } from "./account/teardownHooks";
import { portalStore } from "./data/portalStore";
import { prefetcher } from "./data/prefetcher";
import { syncEngine } from "./data/syncEngine";
import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "./data/testing/devportal";
import { createHttpHost } from "./platform/testing/httpHost";
import { installHostDouble } from "./platform/testing/hostDouble";
import { createSecretsHost } from "./platform/testing/secretsHost";
import { createSqliteHost } from "./platform/testing/sqliteHost";
import { notificationCentreHooks } from "./services/notificationHooks";

let portal: DemoPortal;
beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);
afterAll(() => portal.stop());

it("hands the parent's session to the host and lists the school's notices under the bell", async () => {
  localStorage.clear();
  const folder = mkdtempSync(join(tmpdir(), "korvane-wiring-"));
  const sqlite = createSqliteHost({ folder });
  const host = installHostDouble({
    ...sqlite.handlers,
    ...createHttpHost().handlers,
    ...createSecretsHost().handlers,
    set_notification_session: () => null,
    mark_notification_ids_seen: () => null,
    clear_notification_session: () => null,
    send_system_notification: () => null,
    window_state: () => ({ visible: true, minimized: false, focused: true }),
  });
  registerAccountHooks({ notifications: notificationCentreHooks });
  try {
    await portal.control("POST", "/__control/notifications", {
      subdomain: "brookfield",
      audience: ["PARENT"],
      title: "Swimming lessons resume",
      body: "Bring a towel on Tuesday.",
    });
    await portalStore.init();
    const service = createSessionService({
      store: portalStore,
      storage: createAccountStorage({
        store: portalStore,
        vault: createHostVault(),
      }),
      inHost: () => true,
    });
    await service.provision("brookfield");
    render(<AppRoot service={service} />);
    await service.signIn({
      subdomain: "brookfield",
      identifier: "chinedu.okonkwo@example.com",
      password: "Parent@2026",
    });
    const frame = await screen.findByTestId("workspace", {}, { timeout: 8000 });

    await waitFor(() => {
      expect(host.callsTo("set_notification_session")).toHaveLength(1);
    });
    const [registered] = host.callsTo("set_notification_session");
    expect(registered).toMatchObject({
      userId: service.getState().session?.user.id,
      token: service.getState().session?.token,
      seenIds: [],
    });
    expect(String(registered?.notificationsUrl)).toMatch(
      new RegExp(`^${portal.baseUrl}/api/portal/notifications`),
    );

    const bell = within(frame).getByRole("button", {
      name: "Announcements & Notifications",
    });
    fireEvent.click(bell);
    const centre = await screen.findByTestId("notification-centre");
    const notice = await within(centre).findByRole(
      "listitem",
      { name: "Swimming lessons resume" },
      { timeout: 8000 },
    );
    const unread = within(centre).getAllByRole("button", { name: "Mark Read" });
    expect(bell).toHaveTextContent(String(unread.length));

    fireEvent.click(within(notice).getByRole("button", { name: "Mark Read" }));
    await waitFor(() => {
      expect(bell).toHaveTextContent(String(unread.length - 1));
    });

    fireEvent.click(within(frame).getByRole("button", { name: "Log out" }));
    await screen.findByRole("heading", { name: /^Welcome to Brookfield/ });
    await waitFor(() => {
      expect(host.callsTo("clear_notification_session").length).toBeGreaterThan(
        0,
      );
    });
    expect(notificationCentreHooks.unreadCount()).toBe(0);
    expect(notificationCentreHooks.hasSynced()).toBe(false);
  } finally {
    cleanup();
    registerAccountHooks({ notifications: undefined });
    syncEngine.attachSession(null, null);
    prefetcher.attachPrefetcher(null, false);
    host.uninstall();
    sqlite.closeAll();
    rmSync(folder, { recursive: true, force: true });
    localStorage.clear();
  }
});
