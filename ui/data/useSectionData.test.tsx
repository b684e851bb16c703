// The section hooks over the section cache and the portal store in both places
// they run (web storage; real SQLite behind the host's SQL facility), with the
// demo portal and a scripted portal on 127.0.0.1 behind them.
import { act, renderHook, waitFor } from "@testing-library/react";
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";

import { NETWORK_ERROR_MESSAGE, requestJson } from "./apiClient";
import { endpoints } from "./endpoints";
import type { PortalStore } from "./portalStore";
import { broadcastReconcile } from "./reconcile";
import {
  createSectionCache,
  mirrorKey,
  type SectionCache,
} from "./sectionCache";
import {
  startDemoPortal,
  type DemoPortal,
  pointSettingsAt,
} from "./testing/devportal";
import {
  held,
  json,
  openStore,
  startScriptedPortal,
  STORE_MODES,
  unreachableUrl,
  type ScriptedPortal,
} from "./testing/storeHarness";
import {
  SECTION_LOAD_FAILED_MESSAGE,
  useCachedSection,
  useSectionData,
} from "./useSectionData";

const TEACHER = [
  "brookfield",
  "ngozi.okafor@brookfield.example",
  "Teacher@2026",
] as const;
const SCOPE = "teacher:t1:c1";
const MINUTE = 60_000;

let portal: DemoPortal;
let scripted: ScriptedPortal;
let token: string;
let bootstrap: unknown;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
  token = await portal.signIn(...TEACHER);
  bootstrap = await requestJson(endpoints().TEACHER_BOOTSTRAP(), { token });
  scripted = await startScriptedPortal();
}, 30_000);

afterAll(async () => {
  await scripted.close();
  await portal.stop();
});

/** Lets timers, replies and effects run for a while. */
async function settle(ms = 60): Promise<void> {
  await act(() => new Promise((done) => setTimeout(done, ms)));
}

describe.each(STORE_MODES)("section hooks ($name)", (mode) => {
  let store: PortalStore;
  let cache: SectionCache;
  let browserOnline = true;

  /** The application after a restart: a new store and cache, same data. */
  async function restart(): Promise<SectionCache> {
    store = await openStore(mode);
    cache = createSectionCache({ store });
    return cache;
  }

  /**
   * A section cached by an earlier run of the application, confirmed `age`
   * ago. The mirror keeps no sync time (a copy read from it counts as synced
   * when written), so a section whose age matters is read from the store.
   */
  async function cachedEarlier(
    key: string,
    data: unknown,
    { age = 0, mirror = true } = {},
  ) {
    await cache.storeSection(SCOPE, key, data, {
      lastSyncedAt: Date.now() - age,
    });
    await restart();
    if (!mirror) localStorage.removeItem(mirrorKey(SCOPE, key));
  }

  const scriptedFetcher =
    <T = unknown,>(path: string) =>
    () =>
      requestJson<T>(`${scripted.baseUrl}${path}`);

  beforeEach(async () => {
    browserOnline = true;
    Object.defineProperty(navigator, "onLine", {
      configurable: true,
      get: () => browserOnline,
    });
    scripted.reset();
    mode.setUp();
    await restart();
  });

  afterEach(() => {
    mode.tearDown();
    Reflect.deleteProperty(navigator, "onLine");
  });

  function goOffline() {
    browserOnline = false;
    act(() => {
      window.dispatchEvent(new Event("offline"));
    });
  }

  function goOnline() {
    browserOnline = true;
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
  }

  describe("useSectionData", () => {
    it("loads a section nobody cached from the portal and stores it", async () => {
      const fresh = vi.fn();
      const { result } = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "bootstrap",
          fetcher: () =>
            requestJson(endpoints().TEACHER_BOOTSTRAP(), { token }),
          onFreshData: fresh,
          cache,
        }),
      );
      expect(result.current.isInitialLoading).toBe(true);
      expect(result.current.data).toBeNull();
      await waitFor(() => {
        expect(result.current.data).toEqual(bootstrap);
      });
      expect(result.current).toMatchObject({
        error: null,
        isInitialLoading: false,
        isFromCache: false,
        isOfflineUnavailable: false,
      });
      expect(result.current.lastSyncedAt).toBeGreaterThan(0);
      expect(fresh).toHaveBeenCalledWith(bootstrap);
      expect((await store.getSnapshot(`${SCOPE}:bootstrap`))?.data).toEqual(
        bootstrap,
      );
    });

    describe.each([
      { cachedFrom: "the mirror", dropMirror: false, source: "cache" },
      { cachedFrom: "the store", dropMirror: true, source: "sqlite" },
    ])("offline with a section cached in $cachedFrom", ({ dropMirror }) => {
      it.each([
        { how: "told by the screen", isOnline: false, browser: true },
        { how: "by the browser's flag", isOnline: true, browser: false },
      ])("shows it without an error ($how)", async ({ isOnline, browser }) => {
        await cachedEarlier(
          "bootstrap",
          { classes: ["JSS 1A"] },
          { age: 10 * MINUTE, mirror: !dropMirror },
        );
        browserOnline = browser;
        const fetcher = vi.fn(scriptedFetcher("/bootstrap"));
        const { result } = renderHook(() =>
          useSectionData({
            scope: SCOPE,
            key: "bootstrap",
            fetcher,
            isOnline,
            cache,
          }),
        );
        await waitFor(() => {
          expect(result.current.data).toEqual({ classes: ["JSS 1A"] });
        });
        await settle();
        expect(result.current).toMatchObject({
          isFromCache: true,
          error: null,
          isOfflineUnavailable: false,
          isInitialLoading: false,
          isBackgroundSyncing: false,
        });
        expect(fetcher).not.toHaveBeenCalled();
      });
    });

    it("offline with nothing cached and no fallback is offline-unavailable", async () => {
      const fetcher = vi.fn(scriptedFetcher("/bootstrap"));
      const { result } = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "bootstrap",
          fetcher,
          isOnline: false,
          cache,
        }),
      );
      await waitFor(() => {
        expect(result.current.isOfflineUnavailable).toBe(true);
      });
      expect(result.current).toMatchObject({
        data: null,
        error: null,
        isInitialLoading: false,
        isFromCache: false,
      });
      expect(fetcher).not.toHaveBeenCalled();
    });

    it("shows the fallback while nothing is cached and fetches quietly", async () => {
      const fallbackData = { classes: [] as string[] };
      scripted.route("/fail", json(500, { error: "Bootstrap unavailable" }));
      const { result, rerender } = renderHook(
        ({ path, isOnline }: { path: string; isOnline: boolean }) =>
          useSectionData({
            scope: SCOPE,
            key: "bootstrap",
            fetcher: scriptedFetcher(path),
            fallbackData,
            isOnline,
            cache,
          }),
        { initialProps: { path: "/fail", isOnline: false } },
      );
      await settle();
      expect(result.current).toMatchObject({
        data: fallbackData,
        isFromCache: true,
        isOfflineUnavailable: false,
        isInitialLoading: false,
        lastSyncedAt: null,
      });

      // Online, a failing quiet fetch leaves the fallback without an error.
      rerender({ path: "/fail", isOnline: true });
      await act(() => result.current.refresh());
      expect(scripted.hits("/fail")).toBe(1);
      expect(result.current).toMatchObject({ data: fallbackData, error: null });

      scripted.route("/ok", json(200, { classes: ["JSS 2B"] }));
      rerender({ path: "/ok", isOnline: true });
      await act(() => result.current.refresh());
      expect(result.current).toMatchObject({
        data: { classes: ["JSS 2B"] },
        isFromCache: false,
      });
    });

    it.each([
      {
        name: "the portal's message",
        fetcher: () => requestJson(`${scripted.baseUrl}/fail`),
        error: "Bootstrap unavailable",
        offline: false,
      },
      {
        name: "the fixed text for a failure without a message",
        fetcher: () => Promise.reject(new Error("")),
        error: SECTION_LOAD_FAILED_MESSAGE,
        offline: false,
      },
      {
        name: "the network text, offline-unavailable, when the portal cannot be reached",
        fetcher: async () => requestJson(await unreachableUrl("/bootstrap")),
        error: NETWORK_ERROR_MESSAGE,
        offline: true,
      },
    ])(
      "a failed first load shows $name",
      async ({ fetcher, error, offline }) => {
        vi.spyOn(console, "warn").mockImplementation(() => undefined);
        scripted.route("/fail", json(500, { error: "Bootstrap unavailable" }));
        const { result } = renderHook(() =>
          useSectionData({ scope: SCOPE, key: "bootstrap", fetcher, cache }),
        );
        await waitFor(() => {
          expect(result.current.error).toBe(error);
        });
        expect(result.current).toMatchObject({
          data: null,
          isOfflineUnavailable: offline,
          isInitialLoading: false,
          isBackgroundSyncing: false,
        });
      },
    );

    it("refetches a stale copy quietly and leaves a fresh one alone", async () => {
      await cache.storeSection(SCOPE, "fresh", { v: "fresh" });
      await cachedEarlier(
        "stale",
        { v: "old" },
        { age: 2 * MINUTE, mirror: false },
      );
      scripted.route("/stale", json(200, { v: "new" }));
      scripted.route("/fresh", json(200, { v: "never" }));
      const fresh = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "fresh",
          fetcher: scriptedFetcher("/fresh"),
          cache,
        }),
      );
      const stale = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "stale",
          fetcher: scriptedFetcher("/stale"),
          cache,
        }),
      );
      // The copy comes from the store, so the first render has nothing yet.
      expect(stale.result.current.isInitialLoading).toBe(true);
      await waitFor(() => {
        expect(stale.result.current.lastSyncedAt).not.toBeNull();
      });
      await waitFor(() => {
        expect(stale.result.current.data).toEqual({ v: "new" });
      });
      await settle();
      expect(fresh.result.current.data).toEqual({ v: "fresh" });
      expect(scripted.hits("/fresh")).toBe(0);
      expect(scripted.hits("/stale")).toBe(1);
    });

    it("does not retry a section whose background refresh just failed", async () => {
      // Two sections confirmed ten minutes ago; one was just tried and failed.
      await cache.storeSection(
        SCOPE,
        "control",
        { v: "old" },
        {
          lastSyncedAt: Date.now() - 10 * MINUTE,
        },
      );
      await cachedEarlier("tried", { v: "old" }, { age: 10 * MINUTE });
      localStorage.removeItem(mirrorKey(SCOPE, "tried"));
      localStorage.removeItem(mirrorKey(SCOPE, "control"));
      scripted.route("/tried", json(502, { error: "Bad gateway" }));
      scripted.route("/control", json(200, { v: "new" }));
      const syncedBefore = (await store.getSnapshot(`${SCOPE}:tried`))
        ?.lastSyncedAt;
      expect(syncedBefore).toBeLessThan(Date.now() - 9 * MINUTE);
      await cache.fetchSectionCached(
        SCOPE,
        "tried",
        `${scripted.baseUrl}/tried`,
      );
      await waitFor(() => {
        expect(
          cache.peekSection(SCOPE, "tried")?.lastAttemptAt,
        ).toBeGreaterThan(0);
      });
      expect(cache.peekSection(SCOPE, "tried")?.lastSyncedAt).toBe(
        syncedBefore,
      );

      const tried = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "tried",
          fetcher: scriptedFetcher("/tried"),
          cache,
        }),
      );
      const control = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "control",
          fetcher: scriptedFetcher("/control"),
          cache,
        }),
      );
      await waitFor(() => {
        expect(control.result.current.data).toEqual({ v: "new" });
      });
      await settle();
      expect(scripted.hits("/tried")).toBe(1);
      // The screen still shows when the section was last really synced.
      expect(tried.result.current).toMatchObject({
        data: { v: "old" },
        lastSyncedAt: syncedBefore,
        error: null,
      });
    });

    it("refetches quietly on each newer reconcile", async () => {
      await cachedEarlier("bootstrap", { v: 0 });
      let served = 0;
      scripted.route("/count", (response, request) => {
        served += 1;
        return json(200, { v: served })(response, request);
      });
      const { result } = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "bootstrap",
          fetcher: scriptedFetcher("/count"),
          cache,
        }),
      );
      await settle();
      expect(scripted.hits("/count")).toBe(0);

      const at = Date.now();
      act(() => {
        broadcastReconcile("outbox_flushed", at);
      });
      await waitFor(() => {
        expect(result.current.data).toEqual({ v: 1 });
      });
      act(() => {
        broadcastReconcile("mutation_discarded", at);
      });
      await settle();
      expect(scripted.hits("/count")).toBe(1);

      scripted.route("/count", json(500, { error: "Down" }));
      act(() => {
        broadcastReconcile("background_digest", at + 1);
      });
      await waitFor(() => {
        expect(scripted.hits("/count")).toBe(2);
      });
      await settle();
      expect(result.current).toMatchObject({ data: { v: 1 }, error: null });
    });

    it("follows stores and patches made by others, and patches through the cache", async () => {
      await cachedEarlier("scores", { rows: [1] });
      const { result } = renderHook(() =>
        useSectionData<{ rows: number[] }>({
          scope: SCOPE,
          key: "scores",
          fetcher: scriptedFetcher("/never"),
          cache,
        }),
      );
      expect(result.current.data).toEqual({ rows: [1] });

      // The prefetcher stores a network copy.
      await act(() => cache.storeSection(SCOPE, "scores", { rows: [1, 2] }));
      expect(result.current).toMatchObject({
        data: { rows: [1, 2] },
        isFromCache: false,
      });

      // Another screen patches it.
      await act(() =>
        cache.patchSection(SCOPE, "scores", (current) => ({
          rows: [...(current as { rows: number[] }).rows, 3],
        })),
      );
      expect(result.current.data).toEqual({ rows: [1, 2, 3] });

      // This screen patches optimistically.
      await act(() =>
        result.current.setOptimistic((current) =>
          current === null ? null : { rows: current.rows.map((r) => r * 10) },
        ),
      );
      expect(result.current.data).toEqual({ rows: [10, 20, 30] });
      expect((await store.getSnapshot(`${SCOPE}:scores`))?.data).toEqual({
        rows: [10, 20, 30],
      });
      expect(scripted.hits("/never")).toBe(0);
    });

    it("patches nothing into a section that is not cached when the patch gives null", async () => {
      const { result } = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "notes",
          fetcher: scriptedFetcher("/notes"),
          isOnline: false,
          cache,
        }),
      );
      await waitFor(() => {
        expect(result.current.isOfflineUnavailable).toBe(true);
      });
      await act(() =>
        result.current.setOptimistic((current) =>
          current === null ? null : current,
        ),
      );
      expect(result.current.data).toBeNull();
      expect(await store.getSnapshot(`${SCOPE}:notes`)).toBeNull();
    });

    it("shows refresh errors only while nothing is cached", async () => {
      scripted.route("/fail", json(500, { error: "Down for maintenance" }));
      await cachedEarlier("cached", { v: 1 });
      const cached = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "cached",
          fetcher: scriptedFetcher("/fail"),
          cache,
        }),
      );
      await act(() => cached.result.current.refresh());
      expect(scripted.hits("/fail")).toBe(1);
      expect(cached.result.current).toMatchObject({
        data: { v: 1 },
        error: null,
      });
      // Not forced, a fresh copy is not fetched again.
      await act(() => cached.result.current.refresh(false));
      expect(scripted.hits("/fail")).toBe(1);

      const empty = renderHook(() =>
        useSectionData({
          scope: SCOPE,
          key: "empty",
          fetcher: scriptedFetcher("/fail"),
          cache,
        }),
      );
      await waitFor(() => {
        expect(empty.result.current.error).toBe("Down for maintenance");
      });
      scripted.route("/fail", json(500, { error: "Still down" }));
      await act(() => empty.result.current.refresh());
      expect(empty.result.current.error).toBe("Still down");
    });

    it("does nothing while disabled, and starts over for another section", async () => {
      await cachedEarlier("a", { v: "a" });
      const fetcher = vi.fn(scriptedFetcher("/b"));
      scripted.route("/b", json(200, { v: "b" }));
      const { result, rerender } = renderHook(
        ({ key, enabled }: { key: string; enabled: boolean }) =>
          useSectionData({ scope: SCOPE, key, fetcher, enabled, cache }),
        { initialProps: { key: "a", enabled: false } },
      );
      await settle();
      expect(result.current).toMatchObject({
        data: null,
        isInitialLoading: false,
        isOfflineUnavailable: false,
      });
      rerender({ key: "a", enabled: true });
      expect(result.current.data).toEqual({ v: "a" });
      rerender({ key: "b", enabled: true });
      expect(result.current.data).toBeNull();
      expect(result.current.isInitialLoading).toBe(true);
      await waitFor(() => {
        expect(result.current.data).toEqual({ v: "b" });
      });
      expect(fetcher).toHaveBeenCalledTimes(1);
    });
  });

  describe("useCachedSection", () => {
    it("fetches a section nobody cached", async () => {
      const { result } = renderHook(() =>
        useCachedSection({
          scope: SCOPE,
          key: "bootstrap",
          url: endpoints().TEACHER_BOOTSTRAP(),
          requestOptions: { token },
          cache,
        }),
      );
      await waitFor(() => {
        expect(result.current.data).toEqual(bootstrap);
      });
      expect(result.current).toMatchObject({
        source: "network",
        error: null,
        isOfflineEmpty: false,
      });
    });

    it("shows the cached copy at once, then the fresh one", async () => {
      await cachedEarlier("roster", { v: "old" }, { mirror: false });
      const slow = held();
      scripted.route("/roster", slow.reply);
      const { result } = renderHook(() =>
        useCachedSection({
          scope: SCOPE,
          key: "roster",
          url: `${scripted.baseUrl}/roster`,
          cache,
        }),
      );
      await waitFor(() => {
        expect(result.current).toMatchObject({
          data: { v: "old" },
          source: "sqlite",
        });
      });
      slow.release(json(200, { v: "new" }));
      await waitFor(() => {
        expect(result.current).toMatchObject({
          data: { v: "new" },
          source: "network",
        });
      });
    });

    it("shows an error only when nothing is cached", async () => {
      const failure = json(500, { error: "Roster unavailable" });
      scripted.route("/empty", failure);
      scripted.route("/cached", failure);
      await cachedEarlier("cached", { v: 1 });
      const empty = renderHook(() =>
        useCachedSection({
          scope: SCOPE,
          key: "empty",
          url: `${scripted.baseUrl}/empty`,
          cache,
        }),
      );
      const cached = renderHook(() =>
        useCachedSection({
          scope: SCOPE,
          key: "cached",
          url: `${scripted.baseUrl}/cached`,
          cache,
        }),
      );
      await waitFor(() => {
        expect(empty.result.current.error).toBe("Roster unavailable");
      });
      expect(empty.result.current).toMatchObject({
        data: null,
        isOfflineEmpty: false,
      });
      await waitFor(() => {
        expect(scripted.hits("/cached")).toBe(1);
      });
      await act(() => cached.result.current.reload(true));
      expect(scripted.hits("/cached")).toBe(2);
      expect(cached.result.current).toMatchObject({
        data: { v: 1 },
        error: null,
      });
    });

    it.each([
      { how: "the browser is offline", browser: false },
      { how: "the portal cannot be reached", browser: true },
    ])(
      "is offline-empty with nothing cached when $how",
      async ({ browser }) => {
        vi.spyOn(console, "warn").mockImplementation(() => undefined);
        browserOnline = browser;
        const url = await unreachableUrl("/bootstrap");
        const { result } = renderHook(() =>
          useCachedSection({ scope: SCOPE, key: "bootstrap", url, cache }),
        );
        await waitFor(() => {
          expect(result.current.isOfflineEmpty).toBe(true);
        });
        expect(result.current).toMatchObject({ data: null, error: null });
      },
    );

    it("offline shows the cached copy without asking, and refreshes on reconnection", async () => {
      await cachedEarlier("bootstrap", { v: "old" });
      scripted.route("/bootstrap", json(200, { v: "new" }));
      goOffline();
      const { result } = renderHook(() =>
        useCachedSection({
          scope: SCOPE,
          key: "bootstrap",
          url: `${scripted.baseUrl}/bootstrap`,
          cache,
        }),
      );
      await settle();
      expect(result.current).toMatchObject({
        data: { v: "old" },
        isOfflineEmpty: false,
        error: null,
      });
      expect(scripted.hits("/bootstrap")).toBe(0);
      goOnline();
      await waitFor(() => {
        expect(result.current.data).toEqual({ v: "new" });
      });
      expect(scripted.hits("/bootstrap")).toBe(1);
    });

    it("a forced reload fetches past the cache and keeps a local copy", async () => {
      await cachedEarlier("bootstrap", { v: "old" }, { mirror: false });
      scripted.route("/bootstrap", json(200, { v: "new" }));
      const { result } = renderHook(() =>
        useCachedSection({
          scope: SCOPE,
          key: "bootstrap",
          url: `${scripted.baseUrl}/bootstrap`,
          cache,
        }),
      );
      await waitFor(() => {
        expect(result.current.source).toBe("network");
      });
      scripted.route("/bootstrap", json(200, { v: "newer" }));
      await act(() => result.current.reload(true));
      expect(result.current).toMatchObject({
        data: { v: "newer" },
        source: "ram",
      });
      expect(scripted.hits("/bootstrap")).toBe(2);
      expect((await store.getSnapshot(`${SCOPE}:bootstrap`))?.data).toEqual({
        v: "newer",
      });
    });

    it("reloads on reconcile and follows stores made by others", async () => {
      await cachedEarlier("bootstrap", { v: 0 });
      let served = 0;
      scripted.route("/count", (response, request) => {
        served += 1;
        return json(200, { v: served })(response, request);
      });
      const { result } = renderHook(() =>
        useCachedSection({
          scope: SCOPE,
          key: "bootstrap",
          url: `${scripted.baseUrl}/count`,
          cache,
        }),
      );
      await waitFor(() => {
        expect(result.current.data).toEqual({ v: 1 });
      });
      act(() => {
        broadcastReconcile("background_digest");
      });
      await waitFor(() => {
        expect(result.current.data).toEqual({ v: 2 });
      });
      await act(() =>
        cache.storeSection(SCOPE, "bootstrap", { v: "prefetched" }),
      );
      expect(result.current.data).toEqual({ v: "prefetched" });
    });
  });
});
