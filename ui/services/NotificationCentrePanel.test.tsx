// The notifications tab as a person uses it, over the real centre: the list
// from a portal of our own on 127.0.0.1, the sets and the outbox in the
// portal store (web storage, as in a plain browser).
import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterAll, afterEach, beforeAll, expect, it, vi } from "vitest";

import { createPortalStore } from "../data/portalStore";
import { createSectionCache } from "../data/sectionCache";
import type { ScopeSession } from "../data/sectionScopes";
import { createSyncEngine } from "../data/syncEngine";
import { pointSettingsAt } from "../data/testing/devportal";
import {
  held,
  json,
  startScriptedPortal,
  type ScriptedPortal,
} from "../data/testing/storeHarness";
import { createNotificationCentre } from "./notificationCentre";
import {
  NotificationCentrePanel,
  type OpenDocument,
} from "./NotificationCentrePanel";

const LIST_PATH = "/api/portal/notifications";
const SESSION: ScopeSession = {
  token: "token-panel",
  user: { id: "u-panel", role: "PARENT" },
  activeCampusId: null,
  activeClassId: null,
};

let portal: ScriptedPortal;
beforeAll(async () => {
  portal = await startScriptedPortal();
  pointSettingsAt(portal.baseUrl);
});
afterAll(async () => {
  await portal.close();
});

const centres: ReturnType<typeof createNotificationCentre>[] = [];
afterEach(() => {
  for (const centre of centres.splice(0)) {
    centre.attach(null, { isOnline: false, suppressPopups: false });
  }
  portal.reset();
  localStorage.clear();
});

const LIST = [
  {
    id: "n1",
    title: "Mid-term break",
    body: "School closes on Friday.",
    isRead: false,
    createdAt: "2026-03-02T09:30:00.000Z",
    source: "SCHOOL_ANNOUNCEMENT",
    senderName: "Head of Primary",
  },
  {
    id: "n2",
    title: "Fees due",
    body: "Second term fees are due.",
    isRead: false,
    createdAt: "2026-03-01T08:00:00.000Z",
    source: "FINANCE_ALERT",
    routeTab: "bills",
  },
  {
    id: "n3",
    title: "Circular 4",
    body: "Read the attached circular.",
    isRead: true,
    createdAt: "2026-02-27T08:00:00.000Z",
    source: "DIRECTOR_CIRCULAR",
    category: "Policy",
    attachment: { fileName: "circular.pdf", mimeType: "application/pdf" },
  },
];

function mount(reply = json(200, { notifications: LIST })) {
  portal.route(LIST_PATH, reply);
  const store = createPortalStore();
  const centre = createNotificationCentre({
    store,
    cache: createSectionCache({ store }),
    engine: createSyncEngine({ store, isOnline: () => false }),
    inHost: () => false,
    webNotifications: undefined,
    notificationsUrl: () => `${portal.baseUrl}${LIST_PATH}`,
  });
  centres.push(centre);
  centre.attach(SESSION, { isOnline: true, suppressPopups: false });
  const onNavigate = vi.fn<(tab: string) => void>();
  const onUnreadCount = vi.fn<(count: number) => void>();
  const onOpenDocument = vi.fn<OpenDocument>();
  render(
    <NotificationCentrePanel
      session={SESSION}
      centre={centre}
      onNavigate={onNavigate}
      onUnreadCount={onUnreadCount}
      onOpenDocument={onOpenDocument}
    />,
  );
  return { centre, store, onNavigate, onUnreadCount, onOpenDocument };
}

function itemNamed(title: string) {
  return screen.getByRole("listitem", { name: title });
}

it("lists, filters and searches the notifications with their labels", async () => {
  const { onUnreadCount } = mount();
  expect(
    screen.getByRole("heading", { name: "Notification Center & Live Alerts" }),
  ).toBeVisible();
  await screen.findByText("2 unread notifications • System push active");
  await waitFor(() => {
    expect(onUnreadCount).toHaveBeenLastCalledWith(2);
  });

  const tabs = screen.getAllByRole("tab").map((tab) => tab.textContent);
  expect(tabs).toEqual(["All (3)", "Unread (2)", "Alerts (1)", "Notices (2)"]);
  expect(
    within(itemNamed("Mid-term break")).getByText("School Notice"),
  ).toBeVisible();
  expect(
    within(itemNamed("Mid-term break")).getByText("Head of Primary"),
  ).toBeVisible();
  expect(within(itemNamed("Fees due")).getByText("Billing")).toBeVisible();
  expect(within(itemNamed("Circular 4")).getByText("Policy")).toBeVisible();

  // The arrow keys move between the filters.
  const all = screen.getByRole("tab", { name: "All (3)" });
  all.focus();
  fireEvent.keyDown(all, { key: "ArrowRight" });
  expect(screen.getByRole("tab", { name: "Unread (2)" })).toHaveFocus();
  expect(screen.getAllByRole("listitem")).toHaveLength(2);
  fireEvent.keyDown(screen.getByRole("tab", { name: "Unread (2)" }), {
    key: "End",
  });
  expect(screen.getByRole("tab", { name: "Notices (2)" })).toHaveAttribute(
    "aria-selected",
    "true",
  );
  expect(
    screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent),
  ).toEqual(["Mid-term break", "Circular 4"]);

  fireEvent.click(screen.getByRole("tab", { name: "All (3)" }));
  const search = screen.getByPlaceholderText(
    "Search notifications, approvals, circulars...",
  );
  fireEvent.change(search, { target: { value: "  POLICY " } });
  expect(screen.getAllByRole("listitem")).toHaveLength(1);
  fireEvent.change(search, { target: { value: "head of primary" } });
  expect(screen.getAllByRole("listitem")).toHaveLength(1);
  fireEvent.change(search, { target: { value: "nothing like it" } });
  expect(
    screen.getByText("No notifications found in this view."),
  ).toBeVisible();
});

it("marks read one by one and all at once, and leads to the item's tab", async () => {
  const { store, onNavigate, onUnreadCount } = mount();
  await screen.findByText("2 unread notifications • System push active");

  fireEvent.click(
    within(itemNamed("Mid-term break")).getByRole("button", {
      name: "Mark Read",
    }),
  );
  await screen.findByText("1 unread notification • System push active");
  expect(
    within(itemNamed("Mid-term break")).queryByRole("button", {
      name: "Mark Read",
    }),
  ).toBeNull();
  // Circulars and alerts have no "Open" unless they lead elsewhere.
  expect(
    within(itemNamed("Mid-term break")).queryByRole("button", { name: "Open" }),
  ).toBeNull();

  fireEvent.click(
    within(itemNamed("Fees due")).getByRole("button", { name: "Open" }),
  );
  expect(onNavigate).toHaveBeenCalledWith("bills");
  await screen.findByText("All caught up • System push active");
  expect(screen.queryByRole("button", { name: "Mark All Read" })).toBeNull();
  await waitFor(() => {
    expect(onUnreadCount).toHaveBeenLastCalledWith(0);
  });

  const outbox = await store.listMutations("u-panel");
  expect(outbox.map((m) => [m.action, m.payload])).toEqual([
    ["NOTIFICATION_MARK_READ", { messageId: "n1" }],
  ]);
});

it("marks everything read with one button", async () => {
  const { store } = mount();
  fireEvent.click(await screen.findByRole("button", { name: "Mark All Read" }));
  await screen.findByText("All caught up • System push active");
  expect(screen.queryAllByRole("button", { name: "Mark Read" })).toEqual([]);
  const outbox = await store.listMutations("u-panel");
  expect(outbox.map((m) => m.action)).toEqual(["NOTIFICATION_MARK_ALL_READ"]);
});

it("opens an attachment in the viewer to preview or to save", async () => {
  const { onOpenDocument } = mount();
  const circular = await screen.findByRole("listitem", { name: "Circular 4" });
  fireEvent.click(within(circular).getByRole("button", { name: "Preview" }));
  fireEvent.click(within(circular).getByRole("button", { name: "Download" }));
  expect(
    onOpenDocument.mock.calls.map(([request, , options]) => [request, options]),
  ).toEqual([
    [
      {
        title: "Circular 4",
        subtitle: "circular.pdf",
        filename: "circular.pdf",
        mimeType: "application/pdf",
        offlineBlobId: "notif_att:n3",
        offlineScope: "notif:u-panel",
      },
      { download: false },
    ],
    [expect.objectContaining({ filename: "circular.pdf" }), { download: true }],
  ]);
  // A circular's file comes from the director's announcement download.
  const preview = "/api/director/announcements/n3/download?inline=1";
  const save = "/api/director/announcements/n3/download";
  portal.route(preview, json(200, { file: "inline" }));
  portal.route(save, json(200, { file: "saved" }));
  const fetchers = onOpenDocument.mock.calls.map((call) => call[1]);
  const [fetchPreview, fetchSaved] = fetchers;
  if (fetchPreview === undefined || fetchSaved === undefined)
    throw new Error("no fetchers");
  expect(await (await fetchPreview()).text()).toBe('{"file":"inline"}');
  expect(await (await fetchSaved()).text()).toBe('{"file":"saved"}');
});

it("shows the loading state, then the failure when there is nothing to list", async () => {
  const gate = held();
  mount(gate.reply);
  expect(
    await screen.findByRole("progressbar", { name: "Loading notifications" }),
  ).toBeVisible();
  await act(async () => {
    gate.release(json(503, { error: "Notifications are resting." }));
    await new Promise((done) => setTimeout(done, 50));
  });
  expect(await screen.findByRole("alert")).toHaveTextContent(
    "Notifications are resting.",
  );
  portal.route(LIST_PATH, json(200, { notifications: [] }));
  fireEvent.click(screen.getByRole("button", { name: "Retry" }));
  expect(
    await screen.findByText("No notifications found in this view."),
  ).toBeVisible();
  expect(screen.getByText("All caught up • System push active")).toBeVisible();
});
