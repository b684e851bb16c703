// The notification centre: one shared list of the signed-in user's portal
// notifications, refreshed while the window is in use, with pop-ups for new
// items, the seen and read sets of each user, marking read (queued for the
// portal through the sync engine), and the hand-over of the session to the
// host's background poller so notifications keep arriving while the window
// is hidden. Screens follow it through `subscribe`.
import {
  broadcastAccountStateChange,
  requestJson,
  type AccountStateChange,
  type RequestOptions,
} from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { portalStore, type PortalStore } from "../data/portalStore";
import { sectionCache, type SectionCache } from "../data/sectionCache";
import type { ScopeSession } from "../data/sectionScopes";
import { syncEngine, type SyncEngine } from "../data/syncEngine";
import {
  ACCOUNT_REVOKED_EVENT,
  events,
  hostCommands,
  hostWindow,
  isHost,
  NOTIFICATIONS_REFRESH_EVENT,
  OPEN_CBT_NOTIFICATIONS_EVENT,
  OPEN_NOTIFICATIONS_EVENT,
  type HostCommands,
  type Unlisten,
  type WindowFacility,
} from "../platform";
import {
  addIds,
  cbtAlertPopup,
  DEFAULT_POPUP_BODY,
  DIRECTOR_CIRCULAR,
  isNotice,
  itemsOf,
  keptIds,
  LIST_KEY,
  listScope,
  moreNewText,
  newItems,
  NOTIFICATIONS_TAB,
  parseIdList,
  POPUPS_PER_REFRESH,
  PRODUCT_TITLE,
  recentItems,
  REFRESH_FAILED_MESSAGE,
  REFRESH_INTERVAL_MS,
  revocationOf,
  SHOWN_POPUPS_KEPT,
  storageKeys,
  unreadOf,
  withLocalReads,
  type CbtAlert,
  type NotificationItem,
  type PopupRequest,
} from "./notificationRules";

export { OPEN_CBT_NOTIFICATIONS_EVENT, OPEN_NOTIFICATIONS_EVENT };
export const POPUP_ICON = "/varnel_logo.png";

export interface NotificationCentreState {
  notifications: NotificationItem[];
  unreadCount: number;
  loading: boolean;
  error: string | null;
  /** Milliseconds; null until the list was fetched or read from the cache. */
  lastSyncedAt: number | null;
}

export interface AttachOptions {
  isOnline: boolean;
  /** True while the Exam Room's lockdown is active: no pop-ups. */
  suppressPopups: boolean;
  /** The campus in view; the session's active campus when absent. */
  campusId?: string | null;
}

export interface RefreshOptions {
  /** Shows the loading state while the list is still empty. */
  showLoading?: boolean;
  /**
   * Records new items as seen without popping them up: the host announced
   * them already.
   */
  quiet?: boolean;
}

export interface NotificationCentre {
  /** Follows the signed-in session, the connection and the lockdown. */
  attach(session: ScopeSession | null, options: AttachOptions): void;
  refresh(options?: RefreshOptions): Promise<void>;
  markRead(id: string): Promise<void>;
  markAllRead(): Promise<void>;
  /** The listener gets the state at once and after every change. */
  subscribe(listener: (state: NotificationCentreState) => void): () => void;
  getState(): NotificationCentreState;
  /** Whether the list was fetched (or read from the cache) at least once. */
  hasSynced(): boolean;
  unreadCount(): number;
  showSystemNotification(request: PopupRequest): Promise<void>;
  /** Pop-up of an Exam Room alert (retake reset, grade). */
  showCbtAlert(alert: CbtAlert): Promise<void>;
  requestPermission(): Promise<boolean>;
}

/** The page's web notifications, as far as the centre uses them. */
export interface WebNotifications {
  permission(): NotificationPermission | "unsupported";
  request(): Promise<NotificationPermission>;
  show(
    title: string,
    options: { body: string; icon: string; tag: string; silent: boolean },
    onClick: () => void,
  ): void;
}

/** The page around the centre: where focus, visibility and connection show. */
export interface PageEnvironment {
  window: EventTarget & { focus?: () => void };
  document: EventTarget & { readonly hidden: boolean; hasFocus(): boolean };
}

export interface NotificationCentreDeps {
  store?: Pick<PortalStore, "getKv" | "setKv">;
  cache?: Pick<SectionCache, "loadSection" | "storeSection">;
  request?: (url: string, options: RequestOptions) => Promise<unknown>;
  engine?: Pick<SyncEngine, "enqueueAndMaybeSync">;
  host?: Pick<
    HostCommands,
    | "setNotificationSession"
    | "markNotificationIdsSeen"
    | "clearNotificationSession"
    | "sendSystemNotification"
  >;
  hostWindow?: Pick<
    WindowFacility,
    "state" | "unminimize" | "show" | "setFocus"
  >;
  listenHost?: (event: string, handler: (payload: unknown) => void) => Unlisten;
  inHost?: () => boolean;
  page?: PageEnvironment | undefined;
  webNotifications?: WebNotifications | undefined;
  broadcastAccountState?: (change: AccountStateChange) => void;
  notificationsUrl?: (campusId: string | null) => string;
  now?: () => number;
}

const EMPTY: NotificationCentreState = {
  notifications: [],
  unreadCount: 0,
  loading: false,
  error: null,
  lastSyncedAt: null,
};

function given(value: string | null | undefined): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

function browserNotifications(): WebNotifications | undefined {
  if (typeof Notification === "undefined") return undefined;
  return {
    permission: () => Notification.permission,
    request: () => Notification.requestPermission(),
    show(title, options, onClick) {
      const shown = new Notification(title, options);
      shown.onclick = () => {
        shown.close();
        onClick();
      };
    },
  };
}

function browserPage(): PageEnvironment | undefined {
  if (typeof window === "undefined" || typeof document === "undefined") {
    return undefined;
  }
  return { window, document };
}

/** The sets one user's state is kept in. */
interface UserSets {
  userId: string;
  seen: Set<string>;
  read: Set<string>;
  seeded: boolean;
}

interface Flight {
  generation: number;
  quiet: boolean;
  promise: Promise<void>;
}

export function createNotificationCentre(
  deps: NotificationCentreDeps = {},
): NotificationCentre {
  const store = deps.store ?? portalStore;
  const cache = deps.cache ?? sectionCache;
  const request = deps.request ?? ((url, options) => requestJson(url, options));
  const engine = deps.engine ?? syncEngine;
  const host = deps.host ?? hostCommands;
  const mainWindow = deps.hostWindow ?? hostWindow;
  const listenHost =
    deps.listenHost ??
    ((event: string, handler: (payload: unknown) => void) =>
      events.listen(event, handler));
  const inHost = deps.inHost ?? isHost;
  const page = "page" in deps ? deps.page : browserPage();
  const web =
    "webNotifications" in deps ? deps.webNotifications : browserNotifications();
  const broadcast = deps.broadcastAccountState ?? broadcastAccountStateChange;
  const notificationsUrl =
    deps.notificationsUrl ??
    ((campusId: string | null) => endpoints().NOTIFICATIONS({ campusId }));
  const now = deps.now ?? Date.now;

  let state: NotificationCentreState = EMPTY;
  const listeners = new Set<(state: NotificationCentreState) => void>();

  let session: ScopeSession | null = null;
  let campus: string | null = null;
  let online = true;
  let suppress = false;
  // Counts session changes; work begun for an earlier session writes nothing.
  let generation = 0;
  let sets: Promise<UserSets> | null = null;
  let flight: Flight | null = null;
  // The host announced items while a refresh was already under way.
  let quietFollowUp = false;
  let timer: ReturnType<typeof setInterval> | undefined;
  let removeListeners: (() => void) | null = null;
  // Keys of pop-ups shown in this run of the page, oldest first.
  const shown = new Set<string>();

  function publish(patch: Partial<NotificationCentreState>): void {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) {
      try {
        listener(state);
      } catch (error) {
        console.warn("[notifications] listener failed:", error);
      }
    }
  }

  function publishList(
    notifications: NotificationItem[],
    lastSyncedAt: number | null = state.lastSyncedAt,
  ): void {
    publish({
      notifications,
      unreadCount: unreadOf(notifications),
      loading: false,
      error: null,
      lastSyncedAt,
    });
  }

  async function loadSets(userId: string): Promise<UserSets> {
    const read = async (key: string) => {
      try {
        return await store.getKv(key);
      } catch {
        return null;
      }
    };
    const [seen, readIds, seeded] = await Promise.all([
      read(storageKeys.seen(userId)),
      read(storageKeys.read(userId)),
      read(storageKeys.seeded(userId)),
    ]);
    return {
      userId,
      seen: new Set(parseIdList(seen)),
      read: new Set(parseIdList(readIds)),
      seeded: seeded === "1",
    };
  }

  /** Writes a set, keeping (in memory too) only its last ids. */
  async function saveSet(set: Set<string>, key: string): Promise<void> {
    const kept = keptIds(set);
    if (kept.length < set.size) {
      set.clear();
      for (const id of kept) set.add(id);
    }
    try {
      await store.setKv(key, JSON.stringify(kept));
    } catch (error) {
      console.warn("[notifications] could not save", key, error);
    }
  }

  function tellHostSeen(ids: readonly string[]): void {
    if (ids.length === 0 || !inHost()) return;
    void host.markNotificationIdsSeen(ids).catch(() => undefined);
  }

  function writeList(
    owner: ScopeSession,
    owned: string | null,
    items: NotificationItem[],
    synced: number | null,
  ): void {
    const scope = listScope(owner.user.id, owned);
    const written =
      synced === null
        ? cache.storeSection(scope, LIST_KEY, items, { source: "ram" })
        : cache.storeSection(scope, LIST_KEY, items, {
            source: "network",
            lastSyncedAt: synced,
          });
    void written.catch(() => undefined);
  }

  // -------------------------------------------------------------------------
  // Pop-ups

  async function inBackground(): Promise<boolean> {
    if (
      page !== undefined &&
      (page.document.hidden || !page.document.hasFocus())
    )
      return true;
    if (!inHost()) return false;
    try {
      const window = await mainWindow.state();
      return !window.visible || window.minimized || !window.focused;
    } catch {
      return false;
    }
  }

  async function restoreWindow(tab: string): Promise<void> {
    try {
      page?.window.focus?.();
    } catch {
      // The page keeps whatever focus it has.
    }
    if (inHost()) {
      await mainWindow.unminimize().catch(() => undefined);
      await mainWindow.show().catch(() => undefined);
      await mainWindow.setFocus().catch(() => undefined);
    }
    page?.window.dispatchEvent(
      new CustomEvent(OPEN_NOTIFICATIONS_EVENT, { detail: { tab } }),
    );
    page?.window.dispatchEvent(new CustomEvent(OPEN_CBT_NOTIFICATIONS_EVENT));
  }

  async function showSystemNotification(popup: PopupRequest): Promise<void> {
    const title = given(popup.title) ? popup.title : PRODUCT_TITLE;
    const key = given(popup.id) ? popup.id : `korvane_${popup.title ?? ""}`;
    if (shown.has(key)) return;
    shown.add(key);
    if (shown.size > SHOWN_POPUPS_KEPT) {
      const oldest = shown.values().next().value;
      if (oldest !== undefined) shown.delete(oldest);
    }
    const body = given(popup.body) ? popup.body : DEFAULT_POPUP_BODY;
    const tab = given(popup.routeTab) ? popup.routeTab : NOTIFICATIONS_TAB;
    const background = await inBackground();

    let webShown = false;
    if (web !== undefined) {
      try {
        if (web.permission() === "default") await web.request();
        if (web.permission() === "granted") {
          web.show(
            title,
            { body, icon: POPUP_ICON, tag: key, silent: false },
            () => void restoreWindow(tab),
          );
          webShown = true;
        }
      } catch (error) {
        console.warn("[notifications] web notification failed:", error);
      }
    }
    if ((!webShown || background) && inHost()) {
      try {
        await host.sendSystemNotification(title, body, webShown && !background);
      } catch (error) {
        console.warn("[notifications] system notification failed:", error);
      }
    }
  }

  function announce(
    items: readonly NotificationItem[],
    summary: boolean,
  ): void {
    for (const item of items.slice(0, POPUPS_PER_REFRESH)) {
      void showSystemNotification({
        id: item.id,
        title: item.title,
        body: item.body,
        routeTab: item.routeTab ?? NOTIFICATIONS_TAB,
      });
    }
    const more = items.length - POPUPS_PER_REFRESH;
    if (summary && more > 0) {
      void showSystemNotification({
        id: `korvane_batch_${String(now())}`,
        title: PRODUCT_TITLE,
        body: moreNewText(more),
        routeTab: NOTIFICATIONS_TAB,
      });
    }
  }

  // -------------------------------------------------------------------------
  // Refresh

  async function runRefresh(current: Flight, showLoading: boolean) {
    const owner = session;
    if (owner === null || sets === null) return;
    const owned = campus;
    const userSets = sets;
    if (showLoading && state.notifications.length === 0) {
      publish({ loading: true, error: null });
    }
    try {
      const reply = await request(notificationsUrl(owned), {
        token: owner.token,
        campusId: owned,
      });
      const mine = await userSets;
      if (current.generation !== generation) return;
      const at = now();
      const items = withLocalReads(itemsOf(reply), mine.read);
      publishList(items, at);
      writeList(owner, owned, items, at);

      const fresh = newItems(items, mine.seen);
      // Seen first, so the host's next poll already knows them.
      if (mine.seeded) {
        if (fresh.length === 0) return;
        const added = addIds(
          mine.seen,
          fresh.map((item) => item.id),
        );
        await saveSet(mine.seen, storageKeys.seen(mine.userId));
        tellHostSeen(added);
        if (!suppress && !current.quiet) announce(fresh, true);
      } else {
        const recent = recentItems(fresh, at);
        const all = items.map((item) => item.id);
        addIds(mine.seen, all);
        mine.seeded = true;
        await saveSet(mine.seen, storageKeys.seen(mine.userId));
        await store
          .setKv(storageKeys.seeded(mine.userId), "1")
          .catch(() => undefined);
        tellHostSeen(all);
        if (!suppress && !current.quiet) announce(recent, false);
      }
    } catch (error) {
      if (current.generation !== generation) return;
      const message = messageOf(error);
      publish({
        loading: false,
        error: message.trim() === "" ? REFRESH_FAILED_MESSAGE : message,
      });
    }
  }

  function refresh(options: RefreshOptions = {}): Promise<void> {
    const quiet = options.quiet === true;
    if (flight !== null && flight.generation === generation) {
      if (quiet) {
        // What the running refresh has not announced yet, the host has; and
        // what the host announced after that refresh fetched its list is
        // recorded by one more quiet refresh.
        flight.quiet = true;
        quietFollowUp = true;
      }
      return flight.promise;
    }
    if (session === null || !online) return Promise.resolve();
    const current: Flight = {
      generation,
      quiet,
      promise: Promise.resolve(),
    };
    current.promise = runRefresh(current, options.showLoading === true).finally(
      () => {
        if (flight === current) flight = null;
        if (quietFollowUp && current.generation === generation) {
          quietFollowUp = false;
          void refresh({ quiet: true });
        }
      },
    );
    flight = current;
    return current.promise;
  }

  // -------------------------------------------------------------------------
  // Session

  function handleRevoked(payload: unknown): void {
    const change = revocationOf(payload);
    if (change !== null) broadcast(change);
  }

  function installListeners(): void {
    if (removeListeners !== null) return;
    const undo: (() => void)[] = [];
    if (page !== undefined) {
      const onShown = () => {
        if (!page.document.hidden) void refresh();
      };
      const onOnline = () => {
        online = true;
        void refresh();
      };
      page.window.addEventListener("focus", onShown);
      page.document.addEventListener("visibilitychange", onShown);
      page.window.addEventListener("online", onOnline);
      undo.push(() => {
        page.window.removeEventListener("focus", onShown);
        page.document.removeEventListener("visibilitychange", onShown);
        page.window.removeEventListener("online", onOnline);
      });
    }
    if (inHost()) {
      undo.push(
        listenHost(NOTIFICATIONS_REFRESH_EVENT, () => {
          void refresh({ quiet: true });
        }),
        listenHost(ACCOUNT_REVOKED_EVENT, handleRevoked),
      );
    }
    removeListeners = () => {
      for (const off of undo) off();
    };
  }

  function stop(): void {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
    removeListeners?.();
    removeListeners = null;
  }

  async function begin(owner: ScopeSession, owned: string | null) {
    const current = generation;
    void centre.requestPermission();
    const userSets = sets;
    if (userSets === null) return;
    const [mine, cached] = await Promise.all([
      userSets,
      cache
        .loadSection(listScope(owner.user.id, owned), LIST_KEY)
        .catch(() => null),
    ]);
    if (current !== generation) return;
    if (cached !== null && Array.isArray(cached.data)) {
      const items = withLocalReads(
        itemsOf({ notifications: cached.data }),
        mine.read,
      );
      publishList(items, cached.lastSyncedAt || cached.updatedAt);
    }
    if (inHost()) {
      await host
        .setNotificationSession({
          userId: owner.user.id,
          token: owner.token,
          notificationsUrl: notificationsUrl(owned),
          seenIds: keptIds(mine.seen),
        })
        .catch(() => undefined);
    }
    if (current !== generation) return;
    await refresh({ showLoading: true });
  }

  const centre: NotificationCentre = {
    attach(next, options) {
      online = options.isOnline;
      suppress = options.suppressPopups;
      if (next === null) {
        stop();
        session = null;
        campus = null;
        sets = null;
        flight = null;
        quietFollowUp = false;
        generation += 1;
        state = EMPTY;
        publish({});
        if (inHost()) {
          void host.clearNotificationSession().catch(() => undefined);
        }
        return;
      }
      const nextCampus = given(options.campusId)
        ? options.campusId
        : given(next.activeCampusId)
          ? next.activeCampusId
          : null;
      const userChanged = session?.user.id !== next.user.id;
      const placeChanged = userChanged || campus !== nextCampus;
      const changed = placeChanged || session?.token !== next.token;
      session = next;
      campus = nextCampus;
      installListeners();
      timer ??= setInterval(() => {
        void refresh();
      }, REFRESH_INTERVAL_MS);
      if (!changed) return;
      generation += 1;
      flight = null;
      quietFollowUp = false;
      if (userChanged || sets === null) sets = loadSets(next.user.id);
      // Another user's or campus's list never shows under this one.
      if (placeChanged) {
        state = EMPTY;
        publish({});
      }
      void begin(next, nextCampus);
    },

    refresh,

    async markRead(id) {
      const owner = session;
      const userSets = sets;
      if (owner === null || userSets === null) return;
      const owned = campus;
      const current = generation;
      const mine = await userSets;
      if (current !== generation) return;
      addIds(mine.read, [id]);
      const items = state.notifications.map((item) =>
        item.id === id && !item.isRead ? { ...item, isRead: true } : item,
      );
      publishList(items);
      writeList(owner, owned, items, null);
      await saveSet(mine.read, storageKeys.read(mine.userId));

      const item = state.notifications.find((entry) => entry.id === id);
      if (item === undefined || !isNotice(item)) return;
      const payload =
        item.source === DIRECTOR_CIRCULAR
          ? { action: "MARK_DIRECTOR_READ", announcementId: id }
          : { messageId: id };
      await engine
        .enqueueAndMaybeSync({
          userId: owner.user.id,
          role: owner.user.role ?? "",
          campusId: owned,
          action: "NOTIFICATION_MARK_READ",
          label: "Mark notification as read",
          payload,
          token: owner.token,
        })
        .catch(() => undefined);
    },

    async markAllRead() {
      const owner = session;
      const userSets = sets;
      if (owner === null || userSets === null) return;
      const owned = campus;
      const current = generation;
      const mine = await userSets;
      if (current !== generation) return;
      const ids = state.notifications.map((item) => item.id);
      addIds(mine.read, ids);
      addIds(mine.seen, ids);
      const items = state.notifications.map((item) =>
        item.isRead ? item : { ...item, isRead: true },
      );
      publishList(items);
      writeList(owner, owned, items, null);
      await Promise.all([
        saveSet(mine.read, storageKeys.read(mine.userId)),
        saveSet(mine.seen, storageKeys.seen(mine.userId)),
      ]);
      tellHostSeen([...mine.seen]);
      if (owner.user.role !== "PARENT") return;
      await engine
        .enqueueAndMaybeSync({
          userId: owner.user.id,
          role: owner.user.role,
          campusId: owned,
          action: "NOTIFICATION_MARK_ALL_READ",
          label: "Mark all notifications as read",
          payload: { markAll: true },
          token: owner.token,
        })
        .catch(() => undefined);
    },

    subscribe(listener) {
      listeners.add(listener);
      try {
        listener(state);
      } catch (error) {
        console.warn("[notifications] listener failed:", error);
      }
      return () => {
        listeners.delete(listener);
      };
    },

    getState: () => state,
    hasSynced: () => state.lastSyncedAt !== null,
    unreadCount: () => state.unreadCount,

    showSystemNotification,

    showCbtAlert(alert) {
      return showSystemNotification(cbtAlertPopup(alert));
    },

    async requestPermission() {
      if (web === undefined) return false;
      try {
        const permission = web.permission();
        if (permission === "granted") return true;
        if (permission === "denied" || permission === "unsupported")
          return false;
        return (await web.request()) === "granted";
      } catch {
        return false;
      }
    },
  };
  return centre;
}

let shared: NotificationCentre | undefined;

/** The application's one notification centre, created on first use. */
export function notificationCentre(): NotificationCentre {
  shared ??= createNotificationCentre();
  return shared;
}
