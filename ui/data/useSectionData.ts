// The screen side of the section cache. `useSectionData` is the state machine
// a workspace screen runs over one section: the cached copy at once, a fetch
// when nothing is cached or the copy is stale, a quiet refetch after every
// reconcile, and optimistic patches. `useCachedSection` is the standard screen
// pattern over `fetchSectionCached` for screens that fetch a plain URL.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";

import { isOfflineError, requestJson, type RequestOptions } from "./apiClient";
import {
  sectionCache,
  type SectionCache,
  type SectionEntry,
  type SectionSource,
} from "./sectionCache";

/** Shown when a section's first load fails without a message of its own. */
export const SECTION_LOAD_FAILED_MESSAGE = "Failed to load section data";

export const DEFAULT_STALE_TIME_MS = 45_000;

function browserOnline(): boolean {
  if (typeof navigator === "undefined") return true;
  const online: unknown = navigator.onLine;
  return online !== false;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

function subscribeOnline(listener: () => void): () => void {
  window.addEventListener("online", listener);
  window.addEventListener("offline", listener);
  return () => {
    window.removeEventListener("online", listener);
    window.removeEventListener("offline", listener);
  };
}

/** The browser's online flag, following the window's online and offline events. */
export function useBrowserOnline(): boolean {
  return useSyncExternalStore(subscribeOnline, browserOnline, () => true);
}

/** The cache's entry for a section, kept current by its subscribers. */
function useSectionEntry(
  cache: SectionCache,
  scope: string,
  key: string,
  enabled: boolean,
): SectionEntry | null {
  const subscribe = useCallback(
    (listener: () => void) =>
      enabled ? cache.subscribeSection(scope, key, listener) : () => undefined,
    [cache, scope, key, enabled],
  );
  const read = useCallback(
    () => (enabled ? cache.peekSection(scope, key) : null),
    [cache, scope, key, enabled],
  );
  return useSyncExternalStore(subscribe, read, read);
}

// ---------------------------------------------------------------------------
// useSectionData

export interface UseSectionDataOptions<T> {
  scope: string;
  key: string;
  fetcher: () => Promise<T>;
  /** Default true. */
  enabled?: boolean;
  /** A cached copy confirmed longer ago than this is refetched on mount; default 45000. */
  staleTimeMs?: number;
  /** Shown while nothing is cached; default null. */
  fallbackData?: T | null;
  /** Default true; the browser's online flag is consulted as well. */
  isOnline?: boolean;
  onFreshData?: (data: T) => void;
  /** The cache to use; the application's one by default. */
  cache?: SectionCache;
}

export interface SectionDataState<T> {
  data: T | null;
  error: string | null;
  isInitialLoading: boolean;
  isBackgroundSyncing: boolean;
  isOfflineUnavailable: boolean;
  /** The data shown is not a copy fetched from the portal in this page. */
  isFromCache: boolean;
  lastUpdatedAt: number | null;
  lastSyncedAt: number | null;
  /**
   * Fetches the section again; errors are shown only when nothing is
   * cached. `force` = false fetches only when the cached copy is stale.
   */
  refresh(force?: boolean): Promise<void>;
  /** Patches the cached section; a null or undefined result changes nothing. */
  setOptimistic(
    update: (current: T | null) => T | null | undefined,
  ): Promise<SectionEntry | null>;
}

interface Status {
  address: string;
  error: string | null;
  offlineUnavailable: boolean;
  /** The fetch steps under way, by number. */
  syncing: readonly number[];
  /** The first read of the cache (memory, mirror, store) is under way. */
  loading: boolean;
  /** Nothing was cached and the fallback stands in for the section. */
  fallbackActive: boolean;
}

function freshStatus(address: string, loading: boolean): Status {
  return {
    address,
    error: null,
    offlineUnavailable: false,
    syncing: [],
    loading,
    fallbackActive: false,
  };
}

/** The later of the last confirmed sync and the last attempt (ms). */
function lastCheckedAt(entry: SectionEntry): number {
  return Math.max(entry.lastSyncedAt, entry.lastAttemptAt);
}

export function useSectionData<T>({
  scope,
  key,
  fetcher,
  enabled = true,
  staleTimeMs = DEFAULT_STALE_TIME_MS,
  fallbackData = null,
  isOnline = true,
  onFreshData,
  cache = sectionCache,
}: UseSectionDataOptions<T>): SectionDataState<T> {
  const address = JSON.stringify([scope, key, enabled]);
  const cached = useSectionEntry(cache, scope, key, enabled);

  // What callbacks need of the latest render, without restarting effects.
  const latest = useRef({ fetcher, onFreshData, fallbackData, isOnline });
  const current = useRef(address);
  const lastReconcile = useRef(0);
  useEffect(() => {
    latest.current = { fetcher, onFreshData, fallbackData, isOnline };
    current.current = address;
  });

  const [stored, setStatus] = useState<Status>(() =>
    freshStatus(address, enabled && cached === null),
  );
  const status =
    stored.address === address
      ? stored
      : freshStatus(address, enabled && cached === null);

  const steps = useRef(0);

  /**
   * Changes the status of `forAddress`: the one held for it, else a fresh
   * one while the screen still shows that section (else nothing).
   */
  const update = useCallback(
    (forAddress: string, change: (status: Status) => Status) => {
      const shown = current.current === forAddress;
      setStatus((previous) => {
        if (previous.address === forAddress) return change(previous);
        return shown ? change(freshStatus(forAddress, false)) : previous;
      });
    },
    [],
  );

  const fetchStep = useCallback(
    async (showErrors: boolean): Promise<void> => {
      if (!enabled) return;
      const { fetcher: fetchSection, onFreshData: fresh } = latest.current;
      if (!latest.current.isOnline || !browserOnline()) {
        if (showErrors) {
          update(address, (s) => ({ ...s, offlineUnavailable: true }));
        }
        return;
      }
      steps.current += 1;
      const step = steps.current;
      update(address, (s) => ({
        ...s,
        syncing: [...s.syncing, step],
        offlineUnavailable: false,
      }));
      let data: T;
      try {
        data = await fetchSection();
        await cache.storeSection(scope, key, data, { source: "network" });
        update(address, (s) => ({ ...s, error: null }));
      } catch (error) {
        if (showErrors) {
          update(address, (s) => ({
            ...s,
            offlineUnavailable: isOfflineError(error),
            error: messageOf(error) || SECTION_LOAD_FAILED_MESSAGE,
          }));
        }
        return;
      } finally {
        update(address, (s) => ({
          ...s,
          syncing: s.syncing.filter((n) => n !== step),
        }));
      }
      if (fresh === undefined) return;
      try {
        fresh(data);
      } catch (error) {
        console.warn("[sectionCache] onFreshData failed:", error);
      }
    },
    [cache, scope, key, enabled, address, update],
  );

  useEffect(() => {
    if (!enabled) return;
    const run = { active: true };
    void (async () => {
      const found = await cache.loadSection(scope, key);
      if (!run.active) return;
      const useFallback =
        found === null && latest.current.fallbackData !== null;
      update(address, (s) => ({
        ...s,
        loading: false,
        fallbackActive: useFallback,
      }));
      if (found === null) {
        await fetchStep(!useFallback);
      } else if (Date.now() - lastCheckedAt(found) > staleTimeMs) {
        await fetchStep(false);
      }
    })();
    return () => {
      run.active = false;
    };
  }, [cache, scope, key, enabled, staleTimeMs, address, fetchStep, update]);

  useEffect(() => {
    if (!enabled) return;
    return cache.onReconcile((event) => {
      if (event.reconciledAt <= lastReconcile.current) return;
      lastReconcile.current = event.reconciledAt;
      void fetchStep(false);
    });
  }, [cache, enabled, fetchStep]);

  const refresh = useCallback(
    async (force = true): Promise<void> => {
      const entry = enabled ? cache.peekSection(scope, key) : null;
      if (
        !force &&
        entry !== null &&
        Date.now() - lastCheckedAt(entry) <= staleTimeMs
      ) {
        return;
      }
      await fetchStep(entry === null);
    },
    [cache, scope, key, enabled, staleTimeMs, fetchStep],
  );

  const setOptimistic = useCallback(
    (change: (current: T | null) => T | null | undefined) =>
      cache.patchSection(scope, key, (data) => change(data as T | null)),
    [cache, scope, key],
  );

  const entry =
    cached ??
    (status.fallbackActive && fallbackData !== null
      ? {
          data: fallbackData,
          updatedAt: 0,
          lastSyncedAt: 0,
          etag: null,
          source: "cache" as const,
          lastAttemptAt: 0,
        }
      : null);
  const data = (entry?.data as T | null | undefined) ?? fallbackData ?? null;
  const hasData = data !== null;
  const error = hasData ? null : status.error;
  const offlineUnavailable = hasData ? false : status.offlineUnavailable;
  const syncing = status.syncing.length > 0;
  return {
    data,
    error,
    isInitialLoading:
      enabled &&
      !hasData &&
      (status.loading || syncing) &&
      error === null &&
      !offlineUnavailable,
    isBackgroundSyncing: syncing,
    isOfflineUnavailable: offlineUnavailable,
    isFromCache: entry !== null && entry.source !== "network",
    lastUpdatedAt:
      entry !== null && entry.updatedAt > 0 ? entry.updatedAt : null,
    lastSyncedAt:
      entry !== null && entry.lastSyncedAt > 0 ? entry.lastSyncedAt : null,
    refresh,
    setOptimistic,
  };
}

// ---------------------------------------------------------------------------
// useCachedSection

export interface UseCachedSectionOptions {
  scope: string;
  key: string;
  url: string;
  requestOptions?: RequestOptions;
  /** Default true. */
  enabled?: boolean;
  /** The cache to use; the application's one by default. */
  cache?: SectionCache;
}

export interface CachedSectionState<T> {
  data: T | null;
  source: SectionSource | null;
  updatedAt: number | null;
  /** The failure's message, only while nothing is cached (and not offline). */
  error: string | null;
  /** Offline with nothing cached. */
  isOfflineEmpty: boolean;
  /** Loads again; `force` while online fetches past the cache. */
  reload(force?: boolean): Promise<void>;
}

interface LoadStatus {
  address: string;
  error: unknown;
  failed: boolean;
  settled: boolean;
  result: { data: unknown; source: SectionSource; updatedAt: number } | null;
}

function freshLoad(address: string): LoadStatus {
  return { address, error: null, failed: false, settled: false, result: null };
}

/** The request options that decide what a section's request returns. */
function requestIdentity(options: RequestOptions | undefined): string {
  if (options === undefined) return "";
  const { token, campusId, activeClassId, method, headers } = options;
  return JSON.stringify([token, campusId, activeClassId, method, headers]);
}

export function useCachedSection<T = unknown>({
  scope,
  key,
  url,
  requestOptions,
  enabled = true,
  cache = sectionCache,
}: UseCachedSectionOptions): CachedSectionState<T> {
  const identity = requestIdentity(requestOptions);
  const address = JSON.stringify([scope, key, url, identity, enabled]);
  const cached = useSectionEntry(cache, scope, key, enabled);
  const online = useBrowserOnline();

  const options = useRef(requestOptions);
  const current = useRef(address);
  useEffect(() => {
    options.current = requestOptions;
    current.current = address;
  });

  const [stored, setStatus] = useState<LoadStatus>(() => freshLoad(address));
  const status = stored.address === address ? stored : freshLoad(address);

  const update = useCallback(
    (forAddress: string, change: (status: LoadStatus) => LoadStatus) => {
      const shown = current.current === forAddress;
      setStatus((previous) => {
        if (previous.address === forAddress) return change(previous);
        return shown ? change(freshLoad(forAddress)) : previous;
      });
    },
    [],
  );

  const reload = useCallback(
    async (force = false): Promise<void> => {
      if (!enabled) return;
      const request = options.current ?? {};
      try {
        if (force && browserOnline()) {
          const data = await requestJson(url, request);
          await cache.storeSectionLocal(scope, key, data);
          update(address, (s) => ({
            ...s,
            error: null,
            failed: false,
            settled: true,
          }));
          return;
        }
        const result = await cache.fetchSectionCached(
          scope,
          key,
          url,
          request,
          () => {
            update(address, (s) => ({ ...s, error: null, failed: false }));
          },
        );
        update(address, (s) => ({
          ...s,
          error: null,
          failed: false,
          settled: true,
          result,
        }));
      } catch (error) {
        update(address, (s) => ({
          ...s,
          error,
          failed: true,
          settled: true,
        }));
      }
    },
    [cache, scope, key, url, enabled, address, update],
  );

  // Loads on mount, when the inputs change and when the connection returns.
  useEffect(() => {
    if (!enabled) return;
    void reload(false);
  }, [enabled, reload, online]);

  useEffect(() => {
    if (!enabled) return;
    return cache.onReconcile(() => {
      void reload(false);
    });
  }, [cache, enabled, reload]);

  const data =
    (cached?.data as T | null | undefined) ??
    (status.result?.data as T | null | undefined) ??
    null;
  const isOfflineEmpty =
    enabled &&
    data === null &&
    status.settled &&
    (!online || (status.failed && isOfflineError(status.error)));
  return {
    data,
    source: cached?.source ?? status.result?.source ?? null,
    updatedAt: cached?.updatedAt ?? status.result?.updatedAt ?? null,
    error:
      data === null && !isOfflineEmpty && status.failed
        ? messageOf(status.error)
        : null,
    isOfflineEmpty,
    reload,
  };
}
