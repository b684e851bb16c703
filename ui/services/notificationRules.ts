// The notification centre's pure rules: the items as the portal sends them,
// the stored id sets, which items are new, the texts of the pop-ups and of
// the panel, the panel's filters and search.

/** One portal notification, with the fields the centre uses. */
export interface NotificationItem {
  id: string;
  title: string;
  body: string;
  isRead: boolean;
  /** ISO date-time text. */
  createdAt: string;
  source: string;
  category?: string;
  senderName?: string;
  routeTab?: string;
  attachment?: { fileName?: string; mimeType?: string };
}

export const NOTIFICATIONS_TAB = "notifications";
export const PRODUCT_TITLE = "Varnel Korvane";
export const DEFAULT_POPUP_BODY = "You have a new notification.";
export const REFRESH_FAILED_MESSAGE = "Failed to refresh notifications.";
export const REVOKED_MESSAGE =
  "Your portal access has been revoked by school leadership.";
export const CBT_ALERT_TITLE = "VarnelPortal CBT Alert";
export const CBT_ALERT_BODY = "You have a new assessment notification.";

/** Foreground refresh period. */
export const REFRESH_INTERVAL_MS = 35_000;
/** Ids each stored set keeps. */
export const STORED_IDS = 500;
/** On a user's first refresh on a device, only items this new pop up. */
export const FIRST_RUN_WINDOW_MS = 120_000;
/** Ids of shown pop-ups remembered in memory. */
export const SHOWN_POPUPS_KEPT = 600;
/** Items announced one by one in a refresh; the rest share one summary. */
export const POPUPS_PER_REFRESH = 2;

export const DIRECTOR_CIRCULAR = "DIRECTOR_CIRCULAR";
export const SCHOOL_ANNOUNCEMENT = "SCHOOL_ANNOUNCEMENT";

export const storageKeys = {
  seen: (userId: string) => `korvane_notif_seen_v1:${userId}`,
  read: (userId: string) => `korvane_notif_read_v1:${userId}`,
  seeded: (userId: string) => `korvane_notif_seeded_v1:${userId}`,
};

/** The section cache address of a user's list on a campus. */
export function listScope(userId: string, campusId: string | null): string {
  return `notif:${userId}:${campusId ?? "default"}`;
}
export const LIST_KEY = "list";

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/**
 * The items of a list reply: its `notifications` array (anything else is an
 * empty list), each element with an id kept and its fields in their types.
 */
export function itemsOf(reply: unknown): NotificationItem[] {
  if (typeof reply !== "object" || reply === null) return [];
  const list = (reply as { notifications?: unknown }).notifications;
  if (!Array.isArray(list)) return [];
  const items: NotificationItem[] = [];
  for (const entry of list as unknown[]) {
    if (typeof entry !== "object" || entry === null) continue;
    const raw = entry as Record<string, unknown>;
    const id =
      typeof raw.id === "number" ? String(raw.id) : (text(raw.id) ?? "");
    if (id.trim() === "") continue;
    const item: NotificationItem = {
      id,
      title: text(raw.title) ?? "",
      body: text(raw.body) ?? "",
      isRead: raw.isRead === true,
      createdAt: text(raw.createdAt) ?? "",
      source: text(raw.source) ?? "",
    };
    const category = text(raw.category);
    if (category !== undefined && category !== "") item.category = category;
    const sender = text(raw.senderName);
    if (sender !== undefined && sender !== "") item.senderName = sender;
    const route = text(raw.routeTab);
    if (route !== undefined && route !== "") item.routeTab = route;
    if (typeof raw.attachment === "object" && raw.attachment !== null) {
      const attachment = raw.attachment as Record<string, unknown>;
      item.attachment = {};
      const fileName = text(attachment.fileName);
      const mimeType = text(attachment.mimeType);
      if (fileName !== undefined) item.attachment.fileName = fileName;
      if (mimeType !== undefined) item.attachment.mimeType = mimeType;
    }
    items.push(item);
  }
  return items;
}

/** Items with `isRead` also set where the local read set holds the id. */
export function withLocalReads(
  items: readonly NotificationItem[],
  read: ReadonlySet<string>,
): NotificationItem[] {
  return items.map((item) =>
    item.isRead || !read.has(item.id) ? item : { ...item, isRead: true },
  );
}

export function unreadOf(items: readonly NotificationItem[]): number {
  return items.filter((item) => !item.isRead).length;
}

/** Unread items not announced or known before. */
export function newItems(
  items: readonly NotificationItem[],
  seen: ReadonlySet<string>,
): NotificationItem[] {
  return items.filter((item) => !item.isRead && !seen.has(item.id));
}

/** Items created no longer than the first-run window before `now`. */
export function recentItems(
  items: readonly NotificationItem[],
  now: number,
): NotificationItem[] {
  return items.filter((item) => {
    const at = Date.parse(item.createdAt);
    return Number.isFinite(at) && now - at <= FIRST_RUN_WINDOW_MS;
  });
}

/** A stored id set: a JSON array of strings; anything else is empty. */
export function parseIdList(value: string | null): string[] {
  if (value === null) return [];
  try {
    const parsed: unknown = JSON.parse(value);
    if (!Array.isArray(parsed)) return [];
    return (parsed as unknown[]).filter(
      (id): id is string => typeof id === "string" && id !== "",
    );
  } catch {
    return [];
  }
}

/**
 * Adds ids to an ordered set; an id already there keeps its place. Returns
 * the ids that were not there before.
 */
export function addIds(set: Set<string>, ids: Iterable<string>): string[] {
  const added: string[] = [];
  for (const id of ids) {
    if (id === "" || set.has(id)) continue;
    set.add(id);
    added.push(id);
  }
  return added;
}

/** The ids a stored set keeps: the last ones added. */
export function keptIds(
  set: Iterable<string>,
  limit: number = STORED_IDS,
): string[] {
  const all = [...set];
  return all.length <= limit ? all : all.slice(all.length - limit);
}

/** The summary pop-up's text for the new items beyond the first two. */
export function moreNewText(count: number): string {
  return `You have ${String(count)} more new notification${count === 1 ? "" : "s"}. Open Korvane to view.`;
}

// ---------------------------------------------------------------------------
// The Exam Room's alerts

export interface CbtAlert {
  id?: string | null;
  type?: string | null;
  examId?: string | null;
  title?: string | null;
  message?: string | null;
  reason?: string | null;
}

export interface PopupRequest {
  id?: string | null;
  title?: string | null;
  body?: string | null;
  routeTab?: string | null;
}

function filled(value: string | null | undefined): value is string {
  return typeof value === "string" && value !== "";
}

/** The pop-up an Exam Room alert (a retake reset, a grade) raises. */
export function cbtAlertPopup(alert: CbtAlert): PopupRequest {
  const id = filled(alert.id)
    ? alert.id
    : `${alert.type ?? ""}_${alert.examId ?? ""}_${alert.title ?? ""}`;
  const message = filled(alert.message) ? alert.message : CBT_ALERT_BODY;
  const body =
    alert.type === "RETAKE_RESET" && filled(alert.reason)
      ? `${alert.message ?? ""} — Reason: "${alert.reason}"`
      : message;
  return {
    id,
    title: filled(alert.title) ? alert.title : CBT_ALERT_TITLE,
    body,
    routeTab: NOTIFICATIONS_TAB,
  };
}

// ---------------------------------------------------------------------------
// The host's revocation event

export const REVOCATION_CODES = [
  "ACCOUNT_TERMINATED",
  "ACCOUNT_SUSPENDED",
  "SESSION_REVOKED",
] as const;
export type RevocationCode = (typeof REVOCATION_CODES)[number];

/** What a revocation payload asks of the account layer, or null for none. */
export function revocationOf(
  payload: unknown,
): { code: RevocationCode; message: string } | null {
  const fields =
    typeof payload === "object" && payload !== null
      ? (payload as Record<string, unknown>)
      : {};
  const raw = fields.code;
  const code =
    raw === undefined || raw === null
      ? "SESSION_REVOKED"
      : (typeof raw === "string" ? raw : JSON.stringify(raw))
          .trim()
          .toUpperCase();
  if (!(REVOCATION_CODES as readonly string[]).includes(code)) return null;
  const message =
    typeof fields.message === "string" && fields.message.trim() !== ""
      ? fields.message.trim()
      : REVOKED_MESSAGE;
  return { code: code as RevocationCode, message };
}

// ---------------------------------------------------------------------------
// The panel

export const PANEL_TEXTS = {
  heading: "Notification Center & Live Alerts",
  caughtUp: "All caught up • System push active",
  markAllRead: "Mark All Read",
  search: "Search notifications, approvals, circulars...",
  loading: "Loading notifications",
  empty: "No notifications found in this view.",
  markRead: "Mark Read",
  open: "Open",
  preview: "Preview",
  download: "Download",
  filters: "Notification filters",
} as const;

export function subLine(unread: number): string {
  if (unread === 0) return PANEL_TEXTS.caughtUp;
  return `${String(unread)} unread notification${unread === 1 ? "" : "s"} • System push active`;
}

export type NotificationFilter = "ALL" | "UNREAD" | "ALERTS" | "NOTICES";

export const FILTERS: readonly { id: NotificationFilter; label: string }[] = [
  { id: "ALL", label: "All" },
  { id: "UNREAD", label: "Unread" },
  { id: "ALERTS", label: "Alerts" },
  { id: "NOTICES", label: "Notices" },
];

export function isNotice(item: NotificationItem): boolean {
  return (
    item.source === DIRECTOR_CIRCULAR || item.source === SCHOOL_ANNOUNCEMENT
  );
}

export function matchesFilter(
  item: NotificationItem,
  filter: NotificationFilter,
): boolean {
  switch (filter) {
    case "ALL":
      return true;
    case "UNREAD":
      return !item.isRead;
    case "ALERTS":
      return !isNotice(item);
    case "NOTICES":
      return isNotice(item);
  }
}

export function matchesSearch(item: NotificationItem, query: string): boolean {
  const wanted = query.trim().toLowerCase();
  if (wanted === "") return true;
  return [item.title, item.body, item.senderName ?? "", item.category ?? ""]
    .join(" ")
    .toLowerCase()
    .includes(wanted);
}

export function itemLabel(item: NotificationItem): string {
  if (item.category !== undefined && item.category !== "") return item.category;
  switch (item.source) {
    case DIRECTOR_CIRCULAR:
      return "Director Circular";
    case SCHOOL_ANNOUNCEMENT:
      return "School Notice";
    case "ASSESSMENT_ALERT":
      return "Assessment";
    case "FINANCE_ALERT":
      return "Billing";
    default:
      return "Portal Alert";
  }
}

/** Where "Open" leads, or null when the item stays in the list. */
export function openTarget(item: NotificationItem): string | null {
  const tab = item.routeTab ?? NOTIFICATIONS_TAB;
  return tab === NOTIFICATIONS_TAB ? null : tab;
}

/** The item's time in local date and time, or the text as sent. */
export function shownTime(createdAt: string): string {
  const at = Date.parse(createdAt);
  if (!Number.isFinite(at)) return createdAt;
  return new Date(at).toLocaleString(undefined, {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}
