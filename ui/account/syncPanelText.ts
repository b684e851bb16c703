// The texts of the sync panel ("Offline Vault & Sync Activity"): its
// subtitle, the three tiles, the last-checked line and the lines of each
// queued change. Pure functions over the sync engine's status snapshot and
// the prefetcher's progress.
import type { MutationRecord, MutationStatus } from "../data/portalStore";
import type { PrefetchProgress } from "../data/prefetcher";
import type { SyncStatus } from "../data/syncEngine";

export const SYNC_PANEL_TEXTS = {
  title: "Offline Vault & Sync Activity",
  offline: "Working offline — changes saved locally",
  synchronizing: "Synchronizing with portal...",
  upToDate: "All sections & edits up to date",
  vault: "Vault",
  outbox: "Outbox",
  conflicts: "Conflicts",
  lastCheckedPrefix: "Last checked: ",
  deltaSyncReady: "Delta sync ready",
  syncAll: "Sync All Now",
  syncing: "Syncing...",
  retry: "Retry",
  discard: "Discard Change",
  close: "Close",
  emptyTitle: "Sync Queue Empty",
  emptyText:
    "Any scores, report edits, assessments, e-notes, or admin actions performed offline will appear here and sync automatically once connected.",
} as const;

/** One queued change as the panel shows it. */
export type PanelItem = Pick<
  MutationRecord,
  | "mutationId"
  | "action"
  | "label"
  | "status"
  | "error"
  | "attempts"
  | "createdAt"
  | "attachmentBlobIds"
>;

/** The sync engine's status, with only the fields of a change the panel reads. */
export type PanelStatus = Omit<SyncStatus, "items"> & {
  items: readonly PanelItem[];
};

/** The section prefetcher's progress. */
export type PanelProgress = PrefetchProgress;

/** How the panel writes times; injectable so a locale and zone can be fixed. */
export interface PanelFormats {
  /** A time of day, for the last digest check. */
  time(at: number): string;
  /** A date with its time, for when a change was made. */
  dateTime(at: number): string;
}

/** Formats in the given locale and time zone (the device's when omitted). */
export function createPanelFormats(
  locale?: string | readonly string[],
  timeZone?: string,
): PanelFormats {
  const zone = timeZone === undefined ? {} : { timeZone };
  const locales = locale === undefined ? undefined : [locale].flat();
  const time = new Intl.DateTimeFormat(locales, {
    timeStyle: "medium",
    ...zone,
  });
  const dateTime = new Intl.DateTimeFormat(locales, {
    dateStyle: "medium",
    timeStyle: "short",
    ...zone,
  });
  return {
    time: (at) => time.format(at),
    dateTime: (at) => dateTime.format(at),
  };
}

let deviceFormats: PanelFormats | null = null;

/** The device's locale and time zone, created on first use. */
export function defaultPanelFormats(): PanelFormats {
  deviceFormats ??= createPanelFormats();
  return deviceFormats;
}

function counted(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

/**
 * The line under the title. Offline wins; then any running work (a flush,
 * "Sync All Now", a prefetch run or a digest check) with the prefetcher's
 * label; then failed changes, queued changes, and finally all clear.
 */
export function subtitle(
  status: Pick<PanelStatus, "isSyncing" | "pendingCount" | "failedCount">,
  progress: Pick<
    PanelProgress,
    "isPrewarming" | "isCheckingDigest" | "activeLabel"
  >,
  isOnline: boolean,
  busy: boolean,
): string {
  if (!isOnline) return SYNC_PANEL_TEXTS.offline;
  const running =
    busy ||
    status.isSyncing ||
    progress.isPrewarming ||
    progress.isCheckingDigest;
  if (running) {
    const label = progress.activeLabel ?? "";
    return label.trim() !== "" ? label : SYNC_PANEL_TEXTS.synchronizing;
  }
  if (status.failedCount > 0) {
    return `${counted(status.failedCount, "item")} need attention`;
  }
  if (status.pendingCount > 0) {
    return `${counted(status.pendingCount, "change")} queued`;
  }
  return SYNC_PANEL_TEXTS.upToDate;
}

export type TileId = "vault" | "outbox" | "conflicts";

export interface Tile {
  id: TileId;
  label: string;
  /** The number the tile is about. */
  count: number;
  /** The tile's figure as shown, e.g. "12 Cached". */
  value: string;
}

/** "Vault" (cached sections), "Outbox" (PENDING and SYNCING), "Conflicts" (FAILED). */
export function tiles(
  status: Pick<PanelStatus, "pendingCount" | "failedCount">,
  progress: Pick<PanelProgress, "cachedSectionsCount">,
): Tile[] {
  const cached = progress.cachedSectionsCount;
  return [
    {
      id: "vault",
      label: SYNC_PANEL_TEXTS.vault,
      count: cached,
      value: `${cached} Cached`,
    },
    {
      id: "outbox",
      label: SYNC_PANEL_TEXTS.outbox,
      count: status.pendingCount,
      value: `${status.pendingCount} Pending`,
    },
    {
      id: "conflicts",
      label: SYNC_PANEL_TEXTS.conflicts,
      count: status.failedCount,
      value: String(status.failedCount),
    },
  ];
}

/** "Last checked: " and the time of the last digest check, or "Delta sync ready". */
export function lastCheckedText(
  lastDigestAt: number | null,
  formats: PanelFormats = defaultPanelFormats(),
): string {
  if (lastDigestAt === null) return SYNC_PANEL_TEXTS.deltaSyncReady;
  return SYNC_PANEL_TEXTS.lastCheckedPrefix + formats.time(lastDigestAt);
}

/** The change's label, else its action name. */
export function itemTitle(item: Pick<PanelItem, "label" | "action">): string {
  const label = item.label ?? "";
  return label.trim() !== "" ? label : item.action;
}

/** When the change was made and, once sent, how many attempts so far. */
export function itemMeta(
  item: Pick<PanelItem, "createdAt" | "attempts">,
  formats: PanelFormats = defaultPanelFormats(),
): string {
  const made = formats.dateTime(item.createdAt);
  return item.attempts > 0 ? `${made} • Attempt ${item.attempts}` : made;
}

/** The count of staged files, or null when the change carries none. */
export function stagedAttachmentsText(count: number): string | null {
  return count > 0 ? counted(count, "staged attachment") : null;
}

export function stagedCount(
  item: Pick<PanelItem, "attachmentBlobIds">,
): number {
  return item.attachmentBlobIds?.length ?? 0;
}

export function syncButtonText(busy: boolean): string {
  return busy ? SYNC_PANEL_TEXTS.syncing : SYNC_PANEL_TEXTS.syncAll;
}

/** The changes by creation time, oldest first; equal times keep their order. */
export function itemsOldestFirst<T extends Pick<PanelItem, "createdAt">>(
  items: readonly T[],
): T[] {
  return [...items].sort((a, b) => a.createdAt - b.createdAt);
}

/** Only rejected changes offer "Retry" and "Discard Change". */
export function offersActions(status: MutationStatus): boolean {
  return status === "FAILED";
}
