// The workspace section cache. A section is one JSON document a screen shows
// (a role's bootstrap, a directory, a report card), addressed by a cache scope
// and a key. It is served from the fastest copy there is: the memory map, then
// the web-storage mirror (a synchronous first paint after a reload), then the
// portal store's snapshot (authoritative across restarts), and refreshed from
// the portal in the background. Every store reaches the screens that follow
// the section through `subscribeSection`.
import { requestJson, type RequestOptions } from "./apiClient";
import { portalStore, type PortalStore } from "./portalStore";
import { onReconcile, type ReconcileEvent } from "./reconcile";
import { matchesUserSegment } from "./userScope";

export type SectionSource = "network" | "cache" | "sqlite" | "ram";

export interface SectionEntry<T = unknown> {
  data: T;
  /** Last write (ms). */
  updatedAt: number;
  /** Last confirmation from the server (ms); 0 = never. */
  lastSyncedAt: number;
  etag: string | null;
  /** Where the current copy came from. */
  source: SectionSource;
  /** last time a background refresh was tried (success or failure); 0 = never. In memory only. */
  lastAttemptAt: number;
}

export interface StoreSectionOptions {
  source?: SectionSource;
  etag?: string | null;
  lastSyncedAt?: number;
}

export interface SectionCache {
  /** The memory entry, else the web-storage mirror's copy; synchronous. */
  peekSection(scope: string, key: string): SectionEntry | null;
  /** `peekSection`, else the portal store's snapshot; store errors give none. */
  loadSection(scope: string, key: string): Promise<SectionEntry | null>;
  /**
   * Memory, subscribers and mirror are updated before this returns; the
   * promise resolves with the entry once the snapshot is written (a failed
   * write is ignored).
   */
  storeSection(
    scope: string,
    key: string,
    data: unknown,
    options?: StoreSectionOptions,
  ): Promise<SectionEntry>;
  /** `storeSection` with the source "ram"; resolves with `updatedAt`. */
  storeSectionLocal(scope: string, key: string, data: unknown): Promise<number>;
  /**
   * Applies `update` to the current data (null when not cached) and stores
   * the result; a null or undefined result stores nothing and resolves with
   * the current entry.
   */
  patchSection(
    scope: string,
    key: string,
    update: (current: unknown) => unknown,
  ): Promise<SectionEntry | null>;
  markSectionSynced(
    scope: string,
    key: string,
    time?: number,
    etag?: string,
  ): Promise<void>;
  subscribeSection(
    scope: string,
    key: string,
    listener: (entry: SectionEntry) => void,
  ): () => void;
  onReconcile(listener: (event: ReconcileEvent) => void): () => void;
  /**
   * The cached copy at once (refreshed in the background when online), else
   * the portal's copy once fetched; a failed fetch without a cached copy is
   * raised.
   */
  fetchSectionCached<T = unknown>(
    scope: string,
    key: string,
    url: string,
    options?: RequestOptions,
    onFresh?: (data: T) => void,
  ): Promise<{ data: T; source: SectionSource; updatedAt: number }>;
  /**
   * Forgets the memory entries (and, when asked, the mirror keys) that hold
   * the user id as one whole ":"-separated part.
   */
  dropUser(userId: string, options: { mirror: boolean }): void;
  /** Empties the memory map. */
  clearMemory(): void;
}

interface SectionCacheDeps {
  store?: PortalStore;
  storage?: () => Storage | undefined;
  now?: () => number;
  isOnline?: () => boolean;
  request?: typeof requestJson;
}

const MIRROR_PREFIX = "korvane_cache_v1:";

/** Mirror values whose JSON text is longer than this (900 × 1024) are not kept. */
export const MAX_MIRROR_CHARS = 921600;

function sanitiseScope(scope: string): string {
  return (scope === "" ? "anon" : scope).replace(/[^A-Za-z0-9:_-]/g, "_");
}

/** The web-storage key of a section's mirror copy. */
export function mirrorKey(scope: string, key: string): string {
  return `${MIRROR_PREFIX}${sanitiseScope(scope)}:${key}`;
}

function cacheKeyOf(scope: string, key: string): string {
  return `${scope}:${key}`;
}

function pageStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    // A page without storage access (a sandboxed frame) has no mirror.
    return undefined;
  }
}

function browserOnline(): boolean {
  if (typeof navigator === "undefined") return true;
  const online: unknown = navigator.onLine;
  return online !== false;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function createSectionCache(deps: SectionCacheDeps = {}): SectionCache {
  const store = deps.store ?? portalStore;
  const storage = deps.storage ?? pageStorage;
  const now = deps.now ?? Date.now;
  const isOnline = deps.isOnline ?? browserOnline;
  const request = deps.request ?? requestJson;

  const memory = new Map<string, SectionEntry>();
  const subscribers = new Map<string, Set<(entry: SectionEntry) => void>>();
  // Raised by every drop and clear, so that a read or a fetch that was under
  // way does not bring a forgotten section back.
  let epoch = 0;

  const withStorage = (action: (web: Storage) => void): void => {
    try {
      const web = storage();
      if (web !== undefined) action(web);
    } catch {
      // The mirror is only a copy: a full quota or a refused access loses
      // nothing the portal store does not hold.
    }
  };

  const readMirror = (scope: string, key: string): SectionEntry | null => {
    let entry: SectionEntry | null = null;
    withStorage((web) => {
      const text = web.getItem(mirrorKey(scope, key));
      if (text === null) return;
      const value: unknown = JSON.parse(text);
      if (!isObject(value) || !("data" in value)) return;
      const updatedAt =
        typeof value.updatedAt === "number" && Number.isFinite(value.updatedAt)
          ? value.updatedAt
          : 0;
      entry = {
        data: value.data,
        updatedAt,
        lastSyncedAt: updatedAt,
        etag: null,
        source: "cache",
        lastAttemptAt: 0,
      };
    });
    return entry;
  };

  const writeMirror = (scope: string, key: string, entry: SectionEntry) => {
    withStorage((web) => {
      const name = mirrorKey(scope, key);
      let text: string | undefined;
      try {
        text = JSON.stringify({ data: entry.data, updatedAt: entry.updatedAt });
      } catch {
        text = undefined;
      }
      // An older copy left behind would be served after a reload in place of
      // the newer snapshot, so a section that is not mirrored has no mirror.
      if (text === undefined || text.length > MAX_MIRROR_CHARS) {
        web.removeItem(name);
        return;
      }
      try {
        web.setItem(name, text);
      } catch {
        web.removeItem(name);
      }
    });
  };

  const notify = (cacheKey: string, entry: SectionEntry) => {
    const listeners = subscribers.get(cacheKey);
    if (listeners === undefined) return;
    for (const listener of [...listeners]) {
      try {
        listener(entry);
      } catch (error) {
        // One screen's failure never keeps the others from their update.
        console.warn("[sectionCache] a section listener failed:", error);
      }
    }
  };

  const peekSection = (scope: string, key: string): SectionEntry | null => {
    const cacheKey = cacheKeyOf(scope, key);
    const held = memory.get(cacheKey);
    if (held !== undefined) return held;
    const mirrored = readMirror(scope, key);
    if (mirrored !== null) memory.set(cacheKey, mirrored);
    return mirrored;
  };

  const loadSection = async (
    scope: string,
    key: string,
  ): Promise<SectionEntry | null> => {
    const peeked = peekSection(scope, key);
    if (peeked !== null) return peeked;
    const cacheKey = cacheKeyOf(scope, key);
    const startedIn = epoch;
    let snapshot;
    try {
      snapshot = await store.getSnapshot(cacheKey);
    } catch {
      return null;
    }
    if (snapshot === null) return null;
    // A store made while the snapshot was read is newer than it.
    const current = memory.get(cacheKey);
    if (current !== undefined) return current;
    const entry: SectionEntry = {
      data: snapshot.data,
      updatedAt: snapshot.updatedAt,
      lastSyncedAt: snapshot.lastSyncedAt,
      etag: snapshot.etag,
      source: "sqlite",
      lastAttemptAt: 0,
    };
    if (startedIn !== epoch) return entry;
    memory.set(cacheKey, entry);
    writeMirror(scope, key, entry);
    return entry;
  };

  const put = (
    scope: string,
    key: string,
    data: unknown,
    options: StoreSectionOptions,
    attemptAt?: number,
  ): { entry: SectionEntry; saved: Promise<void> } => {
    const cacheKey = cacheKeyOf(scope, key);
    const previous = peekSection(scope, key);
    const at = now();
    const source = options.source ?? "network";
    const entry: SectionEntry = {
      data,
      updatedAt: at,
      lastSyncedAt:
        options.lastSyncedAt ??
        (source === "network" ? at : (previous?.lastSyncedAt ?? at)),
      etag:
        options.etag !== undefined ? options.etag : (previous?.etag ?? null),
      source,
      lastAttemptAt: attemptAt ?? previous?.lastAttemptAt ?? 0,
    };
    memory.set(cacheKey, entry);
    notify(cacheKey, entry);
    writeMirror(scope, key, entry);
    const saved = store
      .saveSnapshot(cacheKey, data, {
        scope,
        resourceKey: key,
        etag: entry.etag,
        versionTs: at,
        lastSyncedAt: entry.lastSyncedAt,
      })
      .then(
        () => undefined,
        (error: unknown) => {
          console.warn("[sectionCache] could not save the section:", error);
        },
      );
    return { entry, saved };
  };

  const storeSection = async (
    scope: string,
    key: string,
    data: unknown,
    options: StoreSectionOptions = {},
  ): Promise<SectionEntry> => {
    const { entry, saved } = put(scope, key, data, options);
    await saved;
    return entry;
  };

  const markSectionSynced = async (
    scope: string,
    key: string,
    time?: number,
    etag?: string,
  ): Promise<void> => {
    const cacheKey = cacheKeyOf(scope, key);
    const at = time ?? now();
    const held = memory.get(cacheKey);
    if (held !== undefined) {
      const entry: SectionEntry = {
        ...held,
        lastSyncedAt: at,
        etag: etag ?? held.etag,
      };
      memory.set(cacheKey, entry);
      notify(cacheKey, entry);
    }
    try {
      await store.touchSnapshotSynced(cacheKey, at, etag);
    } catch (error) {
      console.warn("[sectionCache] could not mark the section synced:", error);
    }
  };

  /** Records a refresh that was tried and failed, without claiming a sync. */
  const noteAttempt = (cacheKey: string, at: number) => {
    const held = memory.get(cacheKey);
    if (held !== undefined)
      memory.set(cacheKey, { ...held, lastAttemptAt: at });
  };

  const fetchSectionCached = async <T = unknown>(
    scope: string,
    key: string,
    url: string,
    options: RequestOptions = {},
    onFresh?: (data: T) => void,
  ): Promise<{ data: T; source: SectionSource; updatedAt: number }> => {
    const cacheKey = cacheKeyOf(scope, key);
    const cached = await loadSection(scope, key);
    if (cached !== null) {
      if (isOnline()) {
        const startedIn = epoch;
        const attemptAt = now();
        request<T>(url, options).then(
          (data) => {
            if (startedIn !== epoch) return;
            put(scope, key, data, { source: "network" }, attemptAt);
            if (onFresh === undefined) return;
            try {
              onFresh(data);
            } catch (error) {
              console.warn(
                "[sectionCache] a fresh-data callback failed:",
                error,
              );
            }
          },
          () => {
            if (startedIn === epoch) noteAttempt(cacheKey, now());
          },
        );
      }
      const held = memory.get(cacheKey) ?? cached;
      return {
        data: held.data as T,
        source: held.source,
        updatedAt: held.updatedAt,
      };
    }
    const startedIn = epoch;
    const data = await request<T>(url, options);
    if (startedIn !== epoch) {
      // The user's sections were forgotten meanwhile: hand the copy over but
      // keep none of it.
      return { data, source: "network", updatedAt: now() };
    }
    const { entry, saved } = put(
      scope,
      key,
      data,
      { source: "network" },
      now(),
    );
    await saved;
    return { data, source: "network", updatedAt: entry.updatedAt };
  };

  return {
    peekSection,
    loadSection,
    storeSection,
    async storeSectionLocal(scope, key, data) {
      const entry = await storeSection(scope, key, data, { source: "ram" });
      return entry.updatedAt;
    },
    async patchSection(scope, key, update) {
      const current = await loadSection(scope, key);
      const next = update(current === null ? null : current.data);
      if (next === null || next === undefined) return current;
      const options: StoreSectionOptions = {
        source: current?.source ?? "ram",
        lastSyncedAt: current?.lastSyncedAt ?? now(),
      };
      if (current !== null) options.etag = current.etag;
      return storeSection(scope, key, next, options);
    },
    markSectionSynced,
    subscribeSection(scope, key, listener) {
      const cacheKey = cacheKeyOf(scope, key);
      // A wrapper of its own, so one function may follow a section twice.
      const entry = (value: SectionEntry) => {
        listener(value);
      };
      let listeners = subscribers.get(cacheKey);
      if (listeners === undefined) {
        listeners = new Set();
        subscribers.set(cacheKey, listeners);
      }
      listeners.add(entry);
      return () => {
        const set = subscribers.get(cacheKey);
        if (set === undefined) return;
        set.delete(entry);
        if (set.size === 0) subscribers.delete(cacheKey);
      };
    },
    onReconcile,
    fetchSectionCached,
    dropUser(userId, { mirror }) {
      const id = userId.trim();
      if (id === "") return;
      epoch += 1;
      for (const cacheKey of [...memory.keys()]) {
        if (matchesUserSegment(cacheKey, id)) memory.delete(cacheKey);
      }
      if (!mirror) return;
      // Mirror keys carry the scope with odd characters replaced, so an id
      // such as "a.b" stands there as "a_b".
      const mirrored = sanitiseScope(id);
      withStorage((web) => {
        const names: string[] = [];
        for (let i = 0; i < web.length; i += 1) {
          const name = web.key(i);
          if (name?.startsWith(MIRROR_PREFIX) !== true) continue;
          if (
            matchesUserSegment(name, id) ||
            matchesUserSegment(name, mirrored)
          ) {
            names.push(name);
          }
        }
        for (const name of names) web.removeItem(name);
      });
    },
    clearMemory() {
      epoch += 1;
      memory.clear();
    },
  };
}

let shared: SectionCache | undefined;

/** The application's one cache, created on first use. */
function sharedCache(): SectionCache {
  shared ??= createSectionCache();
  return shared;
}

export const sectionCache: SectionCache = {
  peekSection: (scope, key) => sharedCache().peekSection(scope, key),
  loadSection: (scope, key) => sharedCache().loadSection(scope, key),
  storeSection: (scope, key, data, options) =>
    sharedCache().storeSection(scope, key, data, options),
  storeSectionLocal: (scope, key, data) =>
    sharedCache().storeSectionLocal(scope, key, data),
  patchSection: (scope, key, update) =>
    sharedCache().patchSection(scope, key, update),
  markSectionSynced: (scope, key, time, etag) =>
    sharedCache().markSectionSynced(scope, key, time, etag),
  subscribeSection: (scope, key, listener) =>
    sharedCache().subscribeSection(scope, key, listener),
  onReconcile: (listener) => sharedCache().onReconcile(listener),
  fetchSectionCached: <T = unknown>(
    scope: string,
    key: string,
    url: string,
    options?: RequestOptions,
    onFresh?: (data: T) => void,
  ) => sharedCache().fetchSectionCached<T>(scope, key, url, options, onFresh),
  dropUser: (userId, options) => {
    sharedCache().dropUser(userId, options);
  },
  clearMemory: () => {
    sharedCache().clearMemory();
  },
};
