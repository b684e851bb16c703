// The rules of the workspace frame, kept apart from its layout: the title
// in the header, the sync pill's text, the badge counts, the initials, the
// school's name in the side bar, what the narrow bottom bar offers and where
// an "open notifications" request leads.
import type { PrefetchProgress } from "../data/prefetcher";
import type { SyncStatus } from "../data/syncEngine";
import type { SchoolRecord } from "./records";
import { PROFILE_TAB, type NavItem } from "./shellTypes";

export const FRAME_TEXTS = {
  profileTitle: "My Profile & Password",
  workspaceTitle: "Workspace",
  fallbackName: "VarnelPortal",
  notifications: "Announcements & Notifications",
  updates: "Updates",
  switchShort: "Switch",
  switchAccount: "Switch Account",
  switchUser: "Switch User",
  logOut: "Log out",
  collapse: "Collapse sidebar",
  expand: "Expand sidebar",
  openMenu: "Open Navigation Menu",
  closeMenu: "Close Navigation Menu",
  menu: "Menu",
  lightMode: "Light Mode",
  darkMode: "Dark Mode",
  navigation: "Workspace navigation",
  quickNavigation: "Quick navigation",
  temporaryPassword:
    "You are signed in with a temporary password. Update it in My Profile to secure your account.",
  updatePassword: "Update Password",
  dismissNotice: "Dismiss",
} as const;

/** Local storage key of the side bar's collapsed state ("1" collapsed). */
export const SIDEBAR_COLLAPSED_KEY = "korvane_sidebar_collapsed_v1";

/** Below this width the frame switches to the bottom bar and menu drawer. */
export const NARROW_QUERY = "(max-width: 759px)";

/** The header's title for the active tab. */
export function frameTitle(
  items: readonly NavItem[],
  activeTab: string,
): string {
  if (activeTab === PROFILE_TAB) return FRAME_TEXTS.profileTitle;
  for (const item of items) {
    if (item.id === activeTab) return item.label;
    const child = item.children?.find((entry) => entry.id === activeTab);
    if (child !== undefined) return `${item.label} — ${child.label}`;
  }
  return items[0]?.label ?? FRAME_TEXTS.workspaceTitle;
}

/** The item whose child is the active tab, if any. */
export function parentOfTab(
  items: readonly NavItem[],
  tab: string,
): NavItem | null {
  return (
    items.find((item) => item.children?.some((child) => child.id === tab)) ??
    null
  );
}

/** The tab an item opens: its first child when it has children, else itself. */
export function tabOfItem(item: NavItem): string {
  return item.children?.[0]?.id ?? item.id;
}

/** Every tab the navigation can select: items without children, and children. */
export function selectableTabs(items: readonly NavItem[]): string[] {
  return items.flatMap((item) =>
    item.children !== undefined && item.children.length > 0
      ? item.children.map((child) => child.id)
      : [item.id],
  );
}

/** What the narrow screen's bottom bar offers: the first three items. */
export function bottomBarItems(
  items: readonly NavItem[],
): { item: NavItem; tab: string }[] {
  return items.slice(0, 3).map((item) => ({ item, tab: tabOfItem(item) }));
}

/**
 * Where a request to show notifications leads: a tab of the navigation
 * (other than "notifications") is selected; null asks the notification
 * opener instead.
 */
export function notificationsTarget(
  items: readonly NavItem[],
  tab: unknown,
): string | null {
  if (typeof tab !== "string" || tab === "" || tab === "notifications") {
    return null;
  }
  if (selectableTabs(items).includes(tab)) return tab;
  // A group asked for by its own id opens its first entry.
  const group = items.find((item) => item.id === tab);
  return group === undefined ? null : tabOfItem(group);
}

/** A count as a badge shows it: nothing for none, "99+" above 99. */
export function countBadge(count: number | null | undefined): string | null {
  if (typeof count !== "number" || !Number.isFinite(count) || count <= 0) {
    return null;
  }
  return count > 99 ? "99+" : String(Math.floor(count));
}

/** A navigation badge: counts as `countBadge`, short texts as they are. */
export function navBadge(badge: NavItem["badge"]): string | null {
  if (typeof badge === "string") return badge.trim() === "" ? null : badge;
  return countBadge(badge);
}

/**
 * The first letters of the first two words of a name, upper-cased; the
 * fallback when the name has no letters to take.
 */
export function initialsFor(
  name: string | null | undefined,
  fallback = "U",
): string {
  const words = (name ?? "")
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "");
  const letters = words
    .slice(0, 2)
    .map((word) => Array.from(word)[0] ?? "")
    .join("")
    .toUpperCase();
  return letters === "" ? fallback : letters;
}

/** The name in the side bar: the school's, else the group's, else the portal's. */
export function sidebarName(
  school: Pick<SchoolRecord, "schoolName" | "groupName">,
): string {
  const name = school.schoolName.trim();
  if (name !== "") return name;
  const group = (school.groupName ?? "").trim();
  return group !== "" ? group : FRAME_TEXTS.fallbackName;
}

/** The unread count the bell shows: the centre's once it has synced. */
export function unreadToShow(
  centreCount: number | null,
  passedCount: number,
): number {
  return centreCount ?? passedCount;
}

// ---------------------------------------------------------------------------
// The sync pill

export type SyncPillTone =
  "conflict" | "busy" | "queued" | "synced" | "offline";

export interface SyncPillState {
  label: string;
  title: string;
  tone: SyncPillTone;
}

export const SYNC_PILL_TEXTS = {
  prewarming: "Pre-warming...",
  syncing: "Syncing...",
  synced: "Synced",
  syncedTitle: "All sections synced locally — click for sync activity",
  offline: "Offline",
  offlineTitle: "Offline mode active — click to view local queue & vault",
  busyTitle: "Syncing with the portal — click for sync activity",
} as const;

/**
 * The sync pill for the engine's status and the prefetcher's progress.
 * Online: conflicts first, then work in progress, then queued changes, else
 * synced. Offline: the count of every change waiting, failed ones included.
 */
export function syncPillState(
  status: Pick<SyncStatus, "pendingCount" | "failedCount" | "isSyncing">,
  progress: Pick<
    PrefetchProgress,
    "isPrewarming" | "isCheckingDigest" | "activeLabel"
  >,
  online: boolean,
): SyncPillState {
  const queued = status.pendingCount + status.failedCount;
  if (!online) {
    return {
      label:
        queued > 0
          ? `${SYNC_PILL_TEXTS.offline} (${queued})`
          : SYNC_PILL_TEXTS.offline,
      title: SYNC_PILL_TEXTS.offlineTitle,
      tone: "offline",
    };
  }
  if (status.failedCount > 0) {
    const count = status.failedCount;
    return {
      label: `${count} ${count === 1 ? "Conflict" : "Conflicts"}`,
      title: `${count} sync conflict(s) need attention — click to inspect`,
      tone: "conflict",
    };
  }
  if (progress.isPrewarming) {
    return {
      label: SYNC_PILL_TEXTS.prewarming,
      title: progress.activeLabel ?? SYNC_PILL_TEXTS.busyTitle,
      tone: "busy",
    };
  }
  if (status.isSyncing || progress.isCheckingDigest) {
    return {
      label: SYNC_PILL_TEXTS.syncing,
      title: SYNC_PILL_TEXTS.busyTitle,
      tone: "busy",
    };
  }
  if (status.pendingCount > 0) {
    const count = status.pendingCount;
    return {
      label: `${count} Queued`,
      title: `${count} queued change(s) — click to inspect or sync`,
      tone: "queued",
    };
  }
  return {
    label: SYNC_PILL_TEXTS.synced,
    title: SYNC_PILL_TEXTS.syncedTitle,
    tone: "synced",
  };
}
