// @vitest-environment jsdom
// The notification centre inside the host: the list comes from a portal of
// our own on 127.0.0.1 through the host's HTTP facility, the sets and the
// cached list live in real SQLite behind the host's SQL facility, and the
// host's notification commands and events go through the bridge's double,
// which records them.
import {
  afterAll,
  afterEach,
  beforeAll,
  describe,
  expect,
  it,
  vi,
} from "vitest";

import type { PortalStore } from "../data/portalStore";
import { createSectionCache } from "../data/sectionCache";
import type { ScopeSession } from "../data/sectionScopes";
import { createSyncEngine } from "../data/syncEngine";
import {
  held,
  hostMode,
  json,
  openStore,
  startScriptedPortal,
  type ScriptedPortal,
} from "../data/testing/storeHarness";
import type { HostDouble } from "../platform/testing/hostDouble";
import {
  createNotificationCentre,
  OPEN_CBT_NOTIFICATIONS_EVENT,
  OPEN_NOTIFICATIONS_EVENT,
  type NotificationCentre,
  type PageEnvironment,
  type WebNotifications,
} from "./notificationCentre";
import { storageKeys, type NotificationItem } from "./notificationRules";

const LIST_PATH = "/api/portal/notifications";

let portal: ScriptedPortal;
beforeAll(async () => {
  portal = await startScriptedPortal();
});
afterAll(async () => {
  await portal.close();
});

function item(id: string, patch: Partial<NotificationItem> = {}) {
  return {
    id,
    title: `Title ${id}`,
    body: `Body ${id}`,
    isRead: false,
    createdAt: new Date(Date.now() - 3_600_000).toISOString(),
    source: "SCHOOL_ANNOUNCEMENT",
    ...patch,
  };
}

function serve(items: unknown[]) {
  portal.route(LIST_PATH, json(200, { notifications: items }));
}

function sessionOf(userId: string, role = "TEACHER"): ScopeSession {
  return {
    token: `token-${userId}`,
    user: { id: userId, role },
    activeCampusId: null,
    activeClassId: null,
  };
}

function fakePage(): PageEnvironment & {
  hidden: boolean;
  dispatched: string[];
} {
  const dispatched: string[] = [];
  const windowTarget = new EventTarget();
  const original = windowTarget.dispatchEvent.bind(windowTarget);
  windowTarget.dispatchEvent = (event: Event) => {
    dispatched.push(event.type);
    return original(event);
  };
  const documentTarget = new EventTarget() as EventTarget & {
    readonly hidden: boolean;
    hasFocus(): boolean;
  };
  const page = {
    hidden: false,
    dispatched,
    window: Object.assign(windowTarget, { focus: () => undefined }),
    document: documentTarget,
  };
  Object.defineProperty(documentTarget, "hidden", { get: () => page.hidden });
  Object.defineProperty(documentTarget, "hasFocus", {
    value: () => !page.hidden,
  });
  return page;
}

interface Harness {
  centre: NotificationCentre;
  host: HostDouble;
  store: PortalStore;
  page: ReturnType<typeof fakePage>;
  webShown: { title: string; tag: string; click: () => void }[];
  changes: { code: string; message: string }[];
  /** Bodies of the toasts the host was asked for. */
  toasts(): string[];
  seenCalls(): string[][];
}

let harness: Harness | undefined;

async function setUp(
  options: { permission?: NotificationPermission } = {},
): Promise<Harness> {
  hostMode.setUp();
  const host = hostMode.host();
  if (host === undefined) throw new Error("no host double");
  for (const command of [
    "set_notification_session",
    "mark_notification_ids_seen",
    "clear_notification_session",
    "send_system_notification",
    "window_unminimize",
    "window_show",
    "window_set_focus",
  ]) {
    host.handle(command, () => null);
  }
  host.handle("window_state", () => ({
    visible: true,
    minimized: false,
    focused: true,
  }));
  const store = await openStore(hostMode);
  const page = fakePage();
  const webShown: Harness["webShown"] = [];
  let permission: NotificationPermission = options.permission ?? "denied";
  const web: WebNotifications = {
    permission: () => permission,
    request: () => {
      permission = options.permission ?? "denied";
      return Promise.resolve(permission);
    },
    show(title, shown, onClick) {
      webShown.push({ title, tag: shown.tag, click: onClick });
    },
  };
  const changes: Harness["changes"] = [];
  const centre = createNotificationCentre({
    store,
    cache: createSectionCache({ store, isOnline: () => true }),
    engine: createSyncEngine({ store, isOnline: () => false }),
    inHost: () => true,
    page,
    webNotifications: web,
    broadcastAccountState: (change) => changes.push(change),
    notificationsUrl: () => `${portal.baseUrl}${LIST_PATH}`,
  });
  harness = {
    centre,
    host,
    store,
    page,
    webShown,
    changes,
    toasts: () =>
      host
        .callsTo("send_system_notification")
        .filter((args) => args.onlyIfFallback !== true)
        .map((args) => String(args.body)),
    seenCalls: () =>
      host
        .callsTo("mark_notification_ids_seen")
        .map((args) => args.ids as string[]),
  };
  return harness;
}

afterEach(() => {
  harness?.centre.attach(null, { isOnline: false, suppressPopups: false });
  harness = undefined;
  portal.reset();
  hostMode.tearDown();
});

async function settle(condition: () => boolean, what: string) {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 5));
  }
  // Pop-ups are sent after the list is published.
  await new Promise((done) => setTimeout(done, 30));
}

/** Attaches a user and waits for the first refresh to finish. */
async function signIn(
  h: Harness,
  session: ScopeSession,
  options: { suppressPopups?: boolean } = {},
) {
  h.centre.attach(session, {
    isOnline: true,
    suppressPopups: options.suppressPopups ?? false,
  });
  await settle(
    () => h.centre.hasSynced() && !h.centre.getState().loading,
    "the first refresh",
  );
}

async function seenStored(h: Harness, userId: string): Promise<string[]> {
  return JSON.parse(
    (await h.store.getKv(storageKeys.seen(userId))) ?? "[]",
  ) as string[];
}

describe("announcing new notifications", () => {
  it("announces at most the two recent items on a first sign-in and records all ten as seen", async () => {
    const h = await setUp();
    const minuteAgo = new Date(Date.now() - 60_000).toISOString();
    const items = Array.from({ length: 10 }, (_, i) =>
      item(`n${String(i)}`, i >= 5 && i <= 6 ? { createdAt: minuteAgo } : {}),
    );
    serve(items);
    await signIn(h, sessionOf("u-first"));

    expect(h.host.callsTo("set_notification_session")).toEqual([
      {
        userId: "u-first",
        token: "token-u-first",
        notificationsUrl: `${portal.baseUrl}${LIST_PATH}`,
        seenIds: [],
      },
    ]);
    expect(h.toasts()).toEqual(["Body n5", "Body n6"]);
    expect(h.centre.getState().unreadCount).toBe(10);
    expect(h.seenCalls()).toEqual([items.map((entry) => entry.id)]);
    expect(await seenStored(h, "u-first")).toHaveLength(10);
    expect(await h.store.getKv(storageKeys.seeded("u-first"))).toBe("1");

    // The next refresh finds nothing new.
    await h.centre.refresh();
    expect(h.toasts()).toHaveLength(2);
  });

  it.each([
    [
      5,
      [
        "Body a0",
        "Body a1",
        "You have 3 more new notifications. Open Korvane to view.",
      ],
    ],
    [
      3,
      [
        "Body a0",
        "Body a1",
        "You have 1 more new notification. Open Korvane to view.",
      ],
    ],
    [2, ["Body a0", "Body a1"]],
  ])(
    "%i new items after the first run: two pop-ups and a summary of the rest",
    async (count, expected) => {
      const h = await setUp();
      serve([item("old")]);
      await signIn(h, sessionOf(`u-batch-${String(count)}`));
      expect(h.toasts()).toEqual([]);

      serve([
        ...Array.from({ length: count }, (_, i) => item(`a${String(i)}`)),
        item("old"),
      ]);
      await h.centre.refresh();
      await settle(() => h.toasts().length === expected.length, "the pop-ups");
      expect(h.toasts()).toEqual(expected);
      expect(h.seenCalls().at(-1)).toEqual(
        Array.from({ length: count }, (_, i) => `a${String(i)}`),
      );
    },
  );

  it("shows nothing during the exam lockdown but still records the items as seen", async () => {
    const h = await setUp();
    serve([item("x0")]);
    await signIn(h, sessionOf("u-exam"), { suppressPopups: true });
    serve([item("x1"), item("x2"), item("x3"), item("x0")]);
    await h.centre.refresh();
    await settle(() => h.seenCalls().length === 2, "the seen ids");
    expect(h.toasts()).toEqual([]);
    expect(h.seenCalls()[1]).toEqual(["x1", "x2", "x3"]);
    expect(await seenStored(h, "u-exam")).toEqual(["x0", "x1", "x2", "x3"]);
  });

  it("raises one pop-up per id however often it is announced, and a click restores the window on the item's tab", async () => {
    const h = await setUp({ permission: "granted" });
    const popup = {
      id: "same",
      title: "Fee Reminder",
      body: "Fees are due.",
      routeTab: "bills",
    };
    await h.centre.showSystemNotification(popup);
    await h.centre.showSystemNotification(popup);
    expect(h.webShown.map((shown) => shown.tag)).toEqual(["same"]);
    // In the foreground the web notification is enough.
    expect(h.host.callsTo("send_system_notification")).toEqual([]);

    let tab: unknown;
    h.page.window.addEventListener(OPEN_NOTIFICATIONS_EVENT, (event) => {
      tab = (event as CustomEvent<{ tab: string }>).detail.tab;
    });
    h.webShown[0]?.click();
    await settle(
      () => h.page.dispatched.includes(OPEN_CBT_NOTIFICATIONS_EVENT),
      "the restore",
    );
    expect(tab).toBe("bills");
    expect(
      h.host.calls
        .map((call) => call.command)
        .filter(
          (command) =>
            command.startsWith("window_") && command !== "window_state",
        ),
    ).toEqual(["window_unminimize", "window_show", "window_set_focus"]);

    // Hidden, the host toasts it as well; defaults fill what is missing.
    h.page.hidden = true;
    await h.centre.showSystemNotification({ id: "other" });
    expect(h.host.callsTo("send_system_notification").at(-1)).toEqual({
      title: "Varnel Korvane",
      body: "You have a new notification.",
      onlyIfFallback: false,
    });
  });
});

describe("the host's refresh event", () => {
  it("records what the host already toasted without popping it up again", async () => {
    const h = await setUp();
    serve([item("h0")]);
    await signIn(h, sessionOf("u-host"));
    serve([item("h1"), item("h2"), item("h0")]);
    h.host.emit("korvane://notifications-refresh", null);
    await settle(() => h.seenCalls().length === 2, "the quiet refresh");
    expect(h.toasts()).toEqual([]);
    expect(h.seenCalls()[1]).toEqual(["h1", "h2"]);
    expect(h.centre.getState().notifications.map((n) => n.id)).toEqual([
      "h1",
      "h2",
      "h0",
    ]);
    // Later refreshes do not announce them either.
    await h.centre.refresh();
    expect(h.toasts()).toEqual([]);
  });

  it("quiets a refresh already under way and records what arrived after it fetched", async () => {
    const h = await setUp();
    serve([item("r0")]);
    await signIn(h, sessionOf("u-race"));

    const gate = held();
    portal.route(LIST_PATH, gate.reply);
    const running = h.centre.refresh();
    await settle(() => portal.hits(LIST_PATH) === 2, "the held request");
    h.host.emit("korvane://notifications-refresh", null);
    // The running refresh saw r1; the host's poll (after it) also saw r2.
    serve([item("r2"), item("r1"), item("r0")]);
    gate.release(json(200, { notifications: [item("r1"), item("r0")] }));
    await running;
    await settle(
      () => h.centre.getState().notifications.length === 3,
      "the follow-up refresh",
    );
    await settle(() => h.seenCalls().length === 3, "the follow-up's seen ids");
    expect(h.toasts()).toEqual([]);
    expect(h.seenCalls().slice(1)).toEqual([["r1"], ["r2"]]);
  });

  it("signs out through the account layer on a revocation", async () => {
    const h = await setUp();
    serve([]);
    await signIn(h, sessionOf("u-revoked"));
    h.host.emit("korvane://account-revoked", {
      code: "ACCOUNT_SUSPENDED",
      message: "  Suspended by the head.  ",
    });
    h.host.emit("korvane://account-revoked", {
      code: "session_revoked",
      message: " ",
    });
    h.host.emit("korvane://account-revoked", {});
    h.host.emit("korvane://account-revoked", {
      code: "SOMETHING_ELSE",
      message: "no",
    });
    expect(h.changes).toEqual([
      { code: "ACCOUNT_SUSPENDED", message: "Suspended by the head." },
      {
        code: "SESSION_REVOKED",
        message: "Your portal access has been revoked by school leadership.",
      },
      {
        code: "SESSION_REVOKED",
        message: "Your portal access has been revoked by school leadership.",
      },
    ]);
  });
});

describe("refreshing", () => {
  it("runs one request at a time and does nothing offline", async () => {
    const h = await setUp();
    serve([item("s0")]);
    await signIn(h, sessionOf("u-single"));
    const gate = held();
    portal.route(LIST_PATH, gate.reply);
    const first = h.centre.refresh();
    const second = h.centre.refresh();
    expect(second).toBe(first);
    await settle(() => portal.hits(LIST_PATH) === 2, "the held request");
    gate.release(json(200, { notifications: [item("s0")] }));
    await Promise.all([first, second]);
    expect(portal.hits(LIST_PATH)).toBe(2);

    h.centre.attach(sessionOf("u-single"), {
      isOnline: false,
      suppressPopups: false,
    });
    await h.centre.refresh();
    expect(portal.hits(LIST_PATH)).toBe(2);
    // Coming online refreshes.
    h.page.window.dispatchEvent(new Event("online"));
    await settle(
      () => portal.hits(LIST_PATH) === 3,
      "the refresh on reconnect",
    );
  });

  it("refreshes every 35 seconds and when the page is shown again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const h = await setUp();
      serve([]);
      await signIn(h, sessionOf("u-timer"));
      const before = portal.hits(LIST_PATH);
      vi.advanceTimersByTime(35_000);
      await settle(() => portal.hits(LIST_PATH) === before + 1, "the tick");
      h.page.hidden = true;
      h.page.document.dispatchEvent(new Event("visibilitychange"));
      h.page.hidden = false;
      h.page.document.dispatchEvent(new Event("visibilitychange"));
      await settle(() => portal.hits(LIST_PATH) === before + 2, "the refresh");
    } finally {
      vi.useRealTimers();
    }
  });

  it("publishes the message of a failed refresh", async () => {
    const h = await setUp();
    portal.route(
      LIST_PATH,
      json(500, { error: "Portal is down for maintenance" }),
    );
    h.centre.attach(sessionOf("u-failing"), {
      isOnline: true,
      suppressPopups: false,
    });
    await settle(() => h.centre.getState().error !== null, "the failure");
    expect(h.centre.getState()).toMatchObject({
      loading: false,
      error: "Portal is down for maintenance",
      notifications: [],
    });
  });

  it("stores only the 500 most recently added seen ids and hands those to the host", async () => {
    const h = await setUp();
    const stored = Array.from({ length: 520 }, (_, i) => `old${String(i)}`);
    await h.store.setKv(storageKeys.seen("u-trim"), JSON.stringify(stored));
    await h.store.setKv(storageKeys.seeded("u-trim"), "1");
    serve([item("fresh")]);
    await signIn(h, sessionOf("u-trim"));

    const [registered] = h.host.callsTo("set_notification_session");
    expect(registered?.seenIds).toEqual(stored.slice(20));
    const saved = await seenStored(h, "u-trim");
    expect(saved).toHaveLength(500);
    expect(saved.at(-1)).toBe("fresh");
    expect(saved[0]).toBe("old21");
    expect(h.toasts()).toEqual(["Body fresh"]);
  });
});

describe("reading", () => {
  it("keeps a locally read item read, and queues the read of notices for the portal", async () => {
    const h = await setUp();
    serve([
      item("notice"),
      item("circular", { source: "DIRECTOR_CIRCULAR" }),
      item("bill", { source: "FINANCE_ALERT" }),
    ]);
    await signIn(h, sessionOf("u-read", "TEACHER"));
    for (const id of ["notice", "circular", "bill"]) {
      await h.centre.markRead(id);
    }
    expect(h.centre.getState().unreadCount).toBe(0);

    // The portal still reports them unread.
    await h.centre.refresh();
    expect(h.centre.getState().notifications.every((n) => n.isRead)).toBe(true);

    const outbox = await h.store.listMutations("u-read");
    expect(
      outbox.map(({ action, label, payload, status }) => ({
        action,
        label,
        payload,
        status,
      })),
    ).toEqual([
      {
        action: "NOTIFICATION_MARK_READ",
        label: "Mark notification as read",
        payload: { messageId: "notice" },
        status: "PENDING",
      },
      {
        action: "NOTIFICATION_MARK_READ",
        label: "Mark notification as read",
        payload: { action: "MARK_DIRECTOR_READ", announcementId: "circular" },
        status: "PENDING",
      },
    ]);
  });

  it.each([
    ["PARENT", ["NOTIFICATION_MARK_ALL_READ"]],
    ["TEACHER", []],
  ])("marking all read as a %s queues %j", async (role, actions) => {
    const h = await setUp();
    serve([item("m0"), item("m1", { isRead: true }), item("m2")]);
    const userId = `u-all-${role}`;
    await signIn(h, sessionOf(userId, role));
    await h.centre.markAllRead();
    expect(h.centre.getState().unreadCount).toBe(0);
    expect(h.seenCalls().at(-1)).toEqual(["m0", "m1", "m2"]);
    const outbox = await h.store.listMutations(userId);
    expect(outbox.map((m) => m.action)).toEqual(actions);
    if (role === "PARENT")
      expect(outbox[0]?.payload).toEqual({ markAll: true });
  });
});

describe("sessions", () => {
  it("never shows one user's list under another and stops with no session", async () => {
    const h = await setUp();
    serve([item("mine")]);
    await signIn(h, sessionOf("u-one"));
    expect(h.centre.getState().notifications).toHaveLength(1);

    // A refresh still under way when the next user signs in writes nothing.
    const gate = held();
    portal.route(LIST_PATH, gate.reply);
    const straddling = h.centre.refresh();
    await settle(() => portal.hits(LIST_PATH) === 2, "the held request");
    h.centre.attach(sessionOf("u-two"), {
      isOnline: true,
      suppressPopups: false,
    });
    expect(h.centre.getState().notifications).toEqual([]);
    gate.release(json(200, { notifications: [item("mine"), item("later")] }));
    await straddling;
    serve([]);
    await settle(() => h.centre.hasSynced(), "the second user's refresh");
    expect(h.centre.getState().notifications).toEqual([]);
    expect(await seenStored(h, "u-two")).toEqual([]);
    expect(await seenStored(h, "u-one")).toEqual(["mine"]);

    h.centre.attach(null, { isOnline: true, suppressPopups: false });
    expect(h.centre.getState()).toEqual({
      notifications: [],
      unreadCount: 0,
      loading: false,
      error: null,
      lastSyncedAt: null,
    });
    await settle(
      () => h.host.callsTo("clear_notification_session").length === 1,
      "the host's session cleared",
    );
    expect(h.host.listenerCount("korvane://notifications-refresh")).toBe(0);
  });

  it("shows the cached list at once after a restart", async () => {
    const h = await setUp();
    serve([item("c0"), item("c1")]);
    await signIn(h, sessionOf("u-cache"));
    await h.centre.markRead("c1");
    h.centre.attach(null, { isOnline: true, suppressPopups: false });

    // The next start, offline: the list comes from the portal store alone.
    const again = createNotificationCentre({
      store: h.store,
      cache: createSectionCache({ store: h.store }),
      engine: createSyncEngine({ store: h.store, isOnline: () => false }),
      inHost: () => true,
      page: fakePage(),
      webNotifications: undefined,
      notificationsUrl: () => `${portal.baseUrl}${LIST_PATH}`,
    });
    again.attach(sessionOf("u-cache"), {
      isOnline: false,
      suppressPopups: false,
    });
    await settle(() => again.hasSynced(), "the cached list");
    expect(again.getState().notifications.map((n) => [n.id, n.isRead])).toEqual(
      [
        ["c0", false],
        ["c1", true],
      ],
    );
    expect(again.getState().unreadCount).toBe(1);
    again.attach(null, { isOnline: false, suppressPopups: false });
  });
});
