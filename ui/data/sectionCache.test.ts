// @vitest-environment jsdom
// The section cache over the portal store in both places it runs (web
// storage; real SQLite behind the host's SQL facility), fetching from the demo
// portal and from a scripted portal on 127.0.0.1 for failures and counts.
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
import { broadcastReconcile, type ReconcileEvent } from "./reconcile";
import {
  createSectionCache,
  MAX_MIRROR_CHARS,
  mirrorKey,
  type SectionCache,
  type SectionEntry,
  type StoreSectionOptions,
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

const T0 = Date.UTC(2026, 2, 9, 8, 0);
const TEACHER = [
  "brookfield",
  "ngozi.okafor@brookfield.example",
  "Teacher@2026",
] as const;

let portal: DemoPortal;
let scripted: ScriptedPortal;
let token: string;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
  token = await portal.signIn(...TEACHER);
  scripted = await startScriptedPortal();
}, 30_000);

afterAll(async () => {
  await scripted.close();
  await portal.stop();
});

function mirrored(scope: string, key: string): unknown {
  const text = localStorage.getItem(mirrorKey(scope, key));
  return text === null ? null : JSON.parse(text);
}

describe("mirror keys", () => {
  it.each([
    ["teacher:u1:c1", "bootstrap", "korvane_cache_v1:teacher:u1:c1:bootstrap"],
    ["", "profile", "korvane_cache_v1:anon:profile"],
    [
      "notif:ada@school.ng:main campus",
      "list",
      "korvane_cache_v1:notif:ada_school_ng:main_campus:list",
    ],
    ["admin:u-1:c_2", "a b/c", "korvane_cache_v1:admin:u-1:c_2:a b/c"],
  ])("scope %j with key %j is mirrored under %j", (scope, key, expected) => {
    expect(mirrorKey(scope, key)).toBe(expected);
  });
});

describe.each(STORE_MODES)("section cache ($name)", (mode) => {
  let clock = T0;
  let online = true;
  let store: PortalStore;
  let cache: SectionCache;

  function newCache(): SectionCache {
    return createSectionCache({
      store,
      now: () => clock,
      isOnline: () => online,
    });
  }

  /** The application after a restart: a new store and cache over the same data. */
  async function restart(): Promise<SectionCache> {
    store = await openStore(mode, () => clock);
    cache = newCache();
    return cache;
  }

  beforeEach(async () => {
    clock = T0;
    online = true;
    scripted.reset();
    mode.setUp();
    await restart();
  });

  afterEach(() => {
    mode.tearDown();
  });

  describe("tiers", () => {
    it("answers from memory, then the mirror, then the store, after restarts", async () => {
      const data = { classes: [{ id: "c1", name: "JSS 1A" }] };
      await cache.storeSection("teacher:u1:c1", "bootstrap", data, {
        etag: "e1",
        lastSyncedAt: T0 - 5_000,
      });
      clock = T0 + 60_000;

      // After a restart the mirror gives the first paint synchronously.
      await restart();
      const fromMirror = cache.peekSection("teacher:u1:c1", "bootstrap");
      expect(fromMirror).toEqual({
        data,
        updatedAt: T0,
        lastSyncedAt: T0,
        etag: null,
        source: "cache",
        lastAttemptAt: 0,
      });
      expect(await cache.loadSection("teacher:u1:c1", "bootstrap")).toBe(
        fromMirror,
      );

      // Without the mirror the store's snapshot answers, with its own times.
      localStorage.removeItem(mirrorKey("teacher:u1:c1", "bootstrap"));
      await restart();
      expect(cache.peekSection("teacher:u1:c1", "bootstrap")).toBeNull();
      const fromStore = await cache.loadSection("teacher:u1:c1", "bootstrap");
      expect(fromStore).toEqual({
        data,
        updatedAt: T0,
        lastSyncedAt: T0 - 5_000,
        etag: "e1",
        source: "sqlite",
        lastAttemptAt: 0,
      });
      expect(cache.peekSection("teacher:u1:c1", "bootstrap")).toBe(fromStore);
      // ... and is mirrored again for the next start.
      expect(mirrored("teacher:u1:c1", "bootstrap")).toEqual({
        data,
        updatedAt: T0,
      });

      // A section nobody stored is nowhere.
      expect(cache.peekSection("teacher:u1:c1", "scores")).toBeNull();
      expect(await cache.loadSection("teacher:u1:c1", "scores")).toBeNull();
    });

    it("stores a key that holds colons under the scope and key it was given", async () => {
      await cache.storeSection("admin:u1:c1", "cbt_paper:x:1", { q: [1] });
      expect(
        await store.getSnapshot("admin:u1:c1:cbt_paper:x:1"),
      ).toMatchObject({
        scope: "admin:u1:c1",
        resourceKey: "cbt_paper:x:1",
        data: { q: [1] },
      });
      const listed = await store.listSnapshotsForScope("admin:u1:c1");
      expect(listed.map((s) => s.resourceKey)).toEqual(["cbt_paper:x:1"]);
    });

    it("ignores a mirror value that is not a cached section", async () => {
      localStorage.setItem(mirrorKey("parent:p1", "bootstrap"), "{not json");
      localStorage.setItem(mirrorKey("parent:p1", "bills"), '"just text"');
      expect(cache.peekSection("parent:p1", "bootstrap")).toBeNull();
      expect(cache.peekSection("parent:p1", "bills")).toBeNull();
      await store.saveSnapshot("parent:p1:bills", { bills: [] });
      expect((await cache.loadSection("parent:p1", "bills"))?.source).toBe(
        "sqlite",
      );
    });

    // Only the database can fail to read; web storage answers or is empty.
    if (mode.name === "host")
      it("gives none when the store fails to read", async () => {
        await cache.storeSection("student:s1", "bootstrap", { a: 1 });
        await restart();
        localStorage.removeItem(mirrorKey("student:s1", "bootstrap"));
        mode.host()?.handle("sql_select", () => {
          throw "database disk image is malformed";
        });
        expect(await cache.loadSection("student:s1", "bootstrap")).toBeNull();
      });
  });

  describe("storing", () => {
    const previous = { lastSyncedAt: T0 - 10_000, etag: "e-old" };
    const NOW = T0 + 1_000;
    it.each<{
      name: string;
      before: boolean;
      options: StoreSectionOptions | undefined;
      expected: Pick<SectionEntry, "lastSyncedAt" | "etag" | "source">;
    }>([
      {
        name: "a first network copy",
        before: false,
        options: undefined,
        expected: { lastSyncedAt: NOW, etag: null, source: "network" },
      },
      {
        name: "a network copy over an older one",
        before: true,
        options: { source: "network" },
        expected: { lastSyncedAt: NOW, etag: "e-old", source: "network" },
      },
      {
        name: "a local copy over a synced one",
        before: true,
        options: { source: "ram" },
        expected: { lastSyncedAt: T0 - 10_000, etag: "e-old", source: "ram" },
      },
      {
        name: "a first local copy",
        before: false,
        options: { source: "ram" },
        expected: { lastSyncedAt: NOW, etag: null, source: "ram" },
      },
      {
        name: "given times and etags",
        before: true,
        options: { source: "cache", lastSyncedAt: 5, etag: "e-new" },
        expected: { lastSyncedAt: 5, etag: "e-new", source: "cache" },
      },
      {
        name: "an etag cleared on purpose",
        before: true,
        options: { etag: null },
        expected: { lastSyncedAt: NOW, etag: null, source: "network" },
      },
    ])("$name", async ({ before, options, expected }) => {
      if (before) {
        await cache.storeSection(
          "director:d1",
          "bootstrap",
          { v: 0 },
          {
            ...previous,
            source: "network",
          },
        );
      }
      clock = NOW;
      const entry = await cache.storeSection(
        "director:d1",
        "bootstrap",
        { v: 1 },
        options,
      );
      expect(entry).toEqual({
        data: { v: 1 },
        updatedAt: NOW,
        lastAttemptAt: 0,
        ...expected,
      });
      expect(cache.peekSection("director:d1", "bootstrap")).toBe(entry);
      expect(mirrored("director:d1", "bootstrap")).toEqual({
        data: { v: 1 },
        updatedAt: NOW,
      });
      const snapshot = await store.getSnapshot("director:d1:bootstrap");
      expect(snapshot).toMatchObject({
        data: { v: 1 },
        scope: "director:d1",
        resourceKey: "bootstrap",
        updatedAt: NOW,
        versionTs: NOW,
        lastSyncedAt: expected.lastSyncedAt,
      });
      // The store keeps its etag when none is given, as every snapshot write does.
      expect(snapshot?.etag).toBe(expected.etag ?? (before ? "e-old" : null));
    });

    it("reaches memory, subscribers and the mirror before the snapshot is written", async () => {
      const seen: SectionEntry[] = [];
      const stop = cache.subscribeSection("parent:p1", "bootstrap", (e) => {
        seen.push(e);
      });
      const other = newCache();
      const saving = cache.storeSection("parent:p1", "bootstrap", { kids: 2 });
      expect(cache.peekSection("parent:p1", "bootstrap")?.data).toEqual({
        kids: 2,
      });
      expect(seen.map((e) => e.data)).toEqual([{ kids: 2 }]);
      expect(other.peekSection("parent:p1", "bootstrap")?.data).toEqual({
        kids: 2,
      });
      const entry = await saving;
      expect(seen[0]).toBe(entry);
      expect((await store.getSnapshot("parent:p1:bootstrap"))?.data).toEqual({
        kids: 2,
      });

      stop();
      await cache.storeSection("parent:p1", "bootstrap", { kids: 3 });
      expect(seen).toHaveLength(1);
    });

    it("keeps a section in memory when the snapshot cannot be written", async () => {
      if (mode.name === "host") {
        mode.host()?.handle("sql_execute", () => {
          throw "database or disk is full";
        });
      } else {
        // Web mode: the page's storage is full, for the snapshot and the
        // mirror alike.
        localStorage.setItem("filler", "x".repeat(4_900_000));
      }
      const warn = vi
        .spyOn(console, "warn")
        .mockImplementation(() => undefined);
      const data = { rows: "y".repeat(200_000) };
      const entry = await cache.storeSection("admin:a1:c1", "roster", data);
      expect(entry.data).toEqual(data);
      expect(cache.peekSection("admin:a1:c1", "roster")).toBe(entry);
      // Only the store failed inside the host; in the browser the mirror too.
      expect(mirrored("admin:a1:c1", "roster") !== null).toBe(
        mode.name === "host",
      );
      expect(warn.mock.calls.length > 0).toBe(mode.name === "host");
    });

    it("calls every subscriber of a section, even after one fails", async () => {
      const seen: number[] = [];
      cache.subscribeSection("student:s1", "bootstrap", () => {
        throw new Error("a broken screen");
      });
      const listener = (entry: SectionEntry) => {
        seen.push(entry.updatedAt);
      };
      cache.subscribeSection("student:s1", "bootstrap", listener);
      cache.subscribeSection("student:s1", "bootstrap", listener);
      cache.subscribeSection("student:s1", "results", listener);
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      await cache.storeSection("student:s1", "bootstrap", {});
      expect(seen).toEqual([T0, T0]);
    });

    it("stores a local copy with the source ram and returns its time", async () => {
      await cache.storeSection(
        "teacher:t1:c1",
        "scores",
        { a: 1 },
        {
          etag: "e1",
          lastSyncedAt: T0 - 1,
        },
      );
      clock = T0 + 5;
      expect(
        await cache.storeSectionLocal("teacher:t1:c1", "scores", { a: 2 }),
      ).toBe(T0 + 5);
      expect(cache.peekSection("teacher:t1:c1", "scores")).toMatchObject({
        data: { a: 2 },
        source: "ram",
        etag: "e1",
        lastSyncedAt: T0 - 1,
      });
    });
  });

  describe("the mirror's size limit", () => {
    // The JSON text of { data, updatedAt } for a string of `chars` characters.
    const wrapper = JSON.stringify({ data: "", updatedAt: T0 }).length;
    const sized = (length: number) => "z".repeat(length - wrapper);

    it("mirrors a section of exactly the limit", async () => {
      await cache.storeSection("admin:a1:c1", "big", sized(MAX_MIRROR_CHARS));
      expect(
        localStorage.getItem(mirrorKey("admin:a1:c1", "big"))?.length,
      ).toBe(MAX_MIRROR_CHARS);
    });

    it("keeps a larger section in memory and the store, not in the mirror", async () => {
      const small = { rows: ["a"] };
      await cache.storeSection("admin:a1:c1", "big", small);
      expect(mirrored("admin:a1:c1", "big")).toEqual({
        data: small,
        updatedAt: T0,
      });
      clock = T0 + 1_000;
      const large = sized(MAX_MIRROR_CHARS + 1);
      const entry = await cache.storeSection("admin:a1:c1", "big", large);
      expect(cache.peekSection("admin:a1:c1", "big")).toBe(entry);
      // The smaller, older copy does not stay behind to be served after a restart.
      expect(mirrored("admin:a1:c1", "big")).toBeNull();
      expect((await store.getSnapshot("admin:a1:c1:big"))?.data).toBe(large);

      await restart();
      expect(cache.peekSection("admin:a1:c1", "big")).toBeNull();
      const loaded = await cache.loadSection("admin:a1:c1", "big");
      expect(loaded).toMatchObject({
        data: large,
        updatedAt: T0 + 1_000,
        source: "sqlite",
      });
      expect(mirrored("admin:a1:c1", "big")).toBeNull();
    });
  });

  describe("patching", () => {
    it("stores nothing for a section that is not cached when the patch gives null", async () => {
      const seen: unknown[] = [];
      cache.subscribeSection("teacher:t1:c1", "notes", (e) => {
        seen.push(e);
      });
      const given: unknown[] = [];
      for (const result of [null, undefined]) {
        const entry = await cache.patchSection(
          "teacher:t1:c1",
          "notes",
          (current) => {
            given.push(current);
            return result;
          },
        );
        expect(entry).toBeNull();
      }
      expect(given).toEqual([null, null]);
      expect(seen).toEqual([]);
      expect(cache.peekSection("teacher:t1:c1", "notes")).toBeNull();
      expect(mirrored("teacher:t1:c1", "notes")).toBeNull();
      expect(await store.getSnapshot("teacher:t1:c1:notes")).toBeNull();
    });

    it("creates a local section when the patch gives one for nothing", async () => {
      const entry = await cache.patchSection("teacher:t1:c1", "notes", () => [
        { id: "offline_1" },
      ]);
      expect(entry).toEqual({
        data: [{ id: "offline_1" }],
        updatedAt: T0,
        lastSyncedAt: T0,
        etag: null,
        source: "ram",
        lastAttemptAt: 0,
      });
      expect((await store.getSnapshot("teacher:t1:c1:notes"))?.data).toEqual([
        { id: "offline_1" },
      ]);
    });

    it("keeps a cached section's source, etag and sync time", async () => {
      await cache.storeSection(
        "admin:a1:c1",
        "bootstrap",
        { n: 1 },
        {
          etag: "e7",
          lastSyncedAt: T0 - 3_000,
        },
      );
      clock = T0 + 10;
      const unchanged = cache.peekSection("admin:a1:c1", "bootstrap");
      expect(
        await cache.patchSection("admin:a1:c1", "bootstrap", () => undefined),
      ).toBe(unchanged);

      const patched = await cache.patchSection(
        "admin:a1:c1",
        "bootstrap",
        (current) => ({ n: (current as { n: number }).n + 1 }),
      );
      expect(patched).toEqual({
        data: { n: 2 },
        updatedAt: T0 + 10,
        lastSyncedAt: T0 - 3_000,
        etag: "e7",
        source: "network",
        lastAttemptAt: 0,
      });
    });

    it("patches a section that is only in the store after a restart", async () => {
      await cache.storeSection("parent:p1", "messages", [
        { id: 1, read: false },
      ]);
      await restart();
      localStorage.removeItem(mirrorKey("parent:p1", "messages"));
      const patched = await cache.patchSection("parent:p1", "messages", (m) =>
        (m as { id: number; read: boolean }[]).map((x) => ({
          ...x,
          read: true,
        })),
      );
      expect(patched).toMatchObject({
        data: [{ id: 1, read: true }],
        source: "sqlite",
      });
    });
  });

  it("marks a section synced in memory (telling subscribers) and in the store", async () => {
    await cache.storeSection(
      "student:s1",
      "bootstrap",
      { a: 1 },
      {
        source: "ram",
        lastSyncedAt: T0 - 100_000,
        etag: "e1",
      },
    );
    const seen: SectionEntry[] = [];
    cache.subscribeSection("student:s1", "bootstrap", (e) => {
      seen.push(e);
    });
    clock = T0 + 50;
    await cache.markSectionSynced("student:s1", "bootstrap", undefined, "e2");
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({
      lastSyncedAt: T0 + 50,
      etag: "e2",
      updatedAt: T0,
    });
    expect(cache.peekSection("student:s1", "bootstrap")).toBe(seen[0]);
    expect(await store.getSnapshot("student:s1:bootstrap")).toMatchObject({
      lastSyncedAt: T0 + 50,
      etag: "e2",
    });
    await cache.markSectionSynced("student:s1", "bootstrap", T0 + 99);
    expect(await store.getSnapshot("student:s1:bootstrap")).toMatchObject({
      lastSyncedAt: T0 + 99,
      etag: "e2",
    });
  });

  it("passes the reconcile broadcast on", () => {
    const events: ReconcileEvent[] = [];
    const stop = cache.onReconcile((event) => events.push(event));
    broadcastReconcile("outbox_flushed", T0 + 1);
    stop();
    broadcastReconcile("background_digest", T0 + 2);
    expect(events).toEqual([
      { reason: "outbox_flushed", reconciledAt: T0 + 1 },
    ]);
  });

  describe("dropping a user's sections", () => {
    const SECTIONS: [string, string][] = [
      ["teacher:12:c1", "bootstrap"],
      ["teacher_hub:12:main", "cbt:main"],
      ["parent:12", "bootstrap"],
      ["teacher:123:c1", "bootstrap"],
      ["parent:112", "bootstrap"],
      ["admin:a12:c1", "bootstrap"],
      ["director:d1", "staff:12"],
    ];
    const OWN = new Set([0, 1, 2, 6]);

    beforeEach(async () => {
      for (const [scope, key] of SECTIONS) {
        await cache.storeSection(scope, key, { scope });
      }
    });

    it("forgets only the memory entries that hold the id as a whole part", () => {
      cache.dropUser("12", { mirror: false });
      SECTIONS.forEach(([scope, key], i) => {
        // The mirror stays, so a peek finds it there: the memory entry went.
        const entry = cache.peekSection(scope, key);
        expect(entry?.source).toBe(OWN.has(i) ? "cache" : "network");
        expect(mirrored(scope, key)).not.toBeNull();
      });
    });

    it("removes the user's mirror keys when asked, and nothing else", async () => {
      localStorage.setItem("korvane_active_session_v1", '{"user":"12"}');
      cache.dropUser(" 12 ", { mirror: true });
      SECTIONS.forEach(([scope, key], i) => {
        expect(cache.peekSection(scope, key) === null).toBe(OWN.has(i));
        expect(mirrored(scope, key) === null).toBe(OWN.has(i));
      });
      expect(localStorage.getItem("korvane_active_session_v1")).not.toBeNull();
      // The store's copies are the store's own wipe to remove.
      expect(await store.getSnapshot("teacher:12:c1:bootstrap")).not.toBeNull();
      expect((await cache.loadSection("parent:12", "bootstrap"))?.source).toBe(
        "sqlite",
      );
    });

    it("finds a user whose id the mirror key spells with replacements", async () => {
      await cache.storeSection("notif:ada@school.ng:main", "list", []);
      cache.dropUser("ada@school.ng", { mirror: true });
      expect(mirrored("notif:ada@school.ng:main", "list")).toBeNull();
      expect(cache.peekSection("notif:ada@school.ng:main", "list")).toBeNull();
    });

    it("does nothing for an empty id", () => {
      cache.dropUser("  ", { mirror: true });
      for (const [scope, key] of SECTIONS) {
        expect(cache.peekSection(scope, key)?.source).toBe("network");
      }
    });

    it("clears the memory map whole", () => {
      cache.clearMemory();
      for (const [scope, key] of SECTIONS) {
        expect(cache.peekSection(scope, key)?.source).toBe("cache");
      }
    });
  });

  describe("fetching", () => {
    const bootstrapUrl = () => endpoints().TEACHER_BOOTSTRAP();

    it("fetches and stores a section nobody has cached, then serves it cached", async () => {
      const expected = await requestJson(bootstrapUrl(), { token });
      const result = await cache.fetchSectionCached(
        "teacher:t1:c1",
        "bootstrap",
        bootstrapUrl(),
        { token },
      );
      expect(result).toEqual({
        data: expected,
        source: "network",
        updatedAt: T0,
      });
      expect(cache.peekSection("teacher:t1:c1", "bootstrap")).toMatchObject({
        data: expected,
        source: "network",
        lastSyncedAt: T0,
      });
      expect(
        (await store.getSnapshot("teacher:t1:c1:bootstrap"))?.data,
      ).toEqual(expected);

      // After a restart without the mirror, the store's copy comes first.
      await restart();
      localStorage.removeItem(mirrorKey("teacher:t1:c1", "bootstrap"));
      const fresh = new Promise<unknown>((done) => {
        void cache.fetchSectionCached(
          "teacher:t1:c1",
          "bootstrap",
          bootstrapUrl(),
          { token },
          done,
        );
      });
      expect(await fresh).toEqual(expected);
      expect(cache.peekSection("teacher:t1:c1", "bootstrap")?.source).toBe(
        "network",
      );
    });

    it("raises the portal's error when nothing is cached, and stores nothing", async () => {
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      scripted.route("/boom", json(503, { error: "Bootstrap is rebuilding" }));
      await expect(
        cache.fetchSectionCached(
          "student:s1",
          "bootstrap",
          `${scripted.baseUrl}/boom`,
        ),
      ).rejects.toMatchObject({
        message: "Bootstrap is rebuilding",
        status: 503,
      });
      online = false;
      await expect(
        cache.fetchSectionCached(
          "student:s1",
          "bootstrap",
          await unreachableUrl("/bootstrap"),
        ),
      ).rejects.toThrow(NETWORK_ERROR_MESSAGE);
      expect(cache.peekSection("student:s1", "bootstrap")).toBeNull();
      expect(await store.getSnapshot("student:s1:bootstrap")).toBeNull();
    });

    it("returns the cached copy at once and stores the fresh one when it comes", async () => {
      await cache.storeSection(
        "parent:p1",
        "bootstrap",
        { v: "old" },
        {
          etag: "e1",
        },
      );
      await restart();
      localStorage.removeItem(mirrorKey("parent:p1", "bootstrap"));
      const slow = held();
      scripted.route("/parent", slow.reply);
      const seen: SectionEntry[] = [];
      cache.subscribeSection("parent:p1", "bootstrap", (e) => {
        seen.push(e);
      });
      const fresh: unknown[] = [];
      clock = T0 + 100;
      const result = await cache.fetchSectionCached(
        "parent:p1",
        "bootstrap",
        `${scripted.baseUrl}/parent`,
        {},
        (data) => fresh.push(data),
      );
      expect(result).toEqual({
        data: { v: "old" },
        source: "sqlite",
        updatedAt: T0,
      });
      expect(cache.peekSection("parent:p1", "bootstrap")?.source).toBe(
        "sqlite",
      );
      await vi.waitFor(() => {
        expect(scripted.hits("/parent")).toBe(1);
      });
      expect(fresh).toEqual([]);

      clock = T0 + 200;
      slow.release(json(200, { v: "new" }));
      await vi.waitFor(() => {
        expect(fresh).toEqual([{ v: "new" }]);
      });
      expect(seen.map((e) => [e.data, e.source])).toEqual([
        [{ v: "new" }, "network"],
      ]);
      expect(cache.peekSection("parent:p1", "bootstrap")).toMatchObject({
        lastSyncedAt: T0 + 200,
        lastAttemptAt: T0 + 100,
      });
      await vi.waitFor(async () => {
        expect((await store.getSnapshot("parent:p1:bootstrap"))?.data).toEqual({
          v: "new",
        });
      });
    });

    it("does not refresh in the background while offline", async () => {
      scripted.route("/student", json(200, { v: "new" }));
      await cache.storeSection("student:s1", "bootstrap", { v: "old" });
      online = false;
      const result = await cache.fetchSectionCached(
        "student:s1",
        "bootstrap",
        `${scripted.baseUrl}/student`,
      );
      expect(result).toEqual({
        data: { v: "old" },
        source: "network",
        updatedAt: T0,
      });
      await new Promise((done) => setTimeout(done, 50));
      expect(scripted.hits("/student")).toBe(0);
    });

    it("leaves a failed background refresh unsynced and records the attempt", async () => {
      await cache.storeSection(
        "teacher:t1:c1",
        "roster",
        { v: "old" },
        {
          lastSyncedAt: T0 - 600_000,
          source: "ram",
        },
      );
      const seen: SectionEntry[] = [];
      cache.subscribeSection("teacher:t1:c1", "roster", (e) => {
        seen.push(e);
      });
      scripted.route(
        "/roster",
        json(500, { error: "Temporarily unavailable" }),
      );
      clock = T0 + 1_000;
      const result = await cache.fetchSectionCached(
        "teacher:t1:c1",
        "roster",
        `${scripted.baseUrl}/roster`,
      );
      expect(result.data).toEqual({ v: "old" });
      await vi.waitFor(() => {
        expect(
          cache.peekSection("teacher:t1:c1", "roster")?.lastAttemptAt,
        ).toBe(T0 + 1_000);
      });
      expect(cache.peekSection("teacher:t1:c1", "roster")).toMatchObject({
        data: { v: "old" },
        lastSyncedAt: T0 - 600_000,
        source: "ram",
      });
      expect(seen).toEqual([]);
      expect(
        (await store.getSnapshot("teacher:t1:c1:roster"))?.lastSyncedAt,
      ).toBe(T0 - 600_000);
      expect(scripted.hits("/roster")).toBe(1);
    });

    it("keeps nothing of a refresh that lands after the user's sections were dropped", async () => {
      await cache.storeSection("parent:12", "bootstrap", { v: "old" });
      const slow = held();
      scripted.route("/p12", slow.reply);
      await cache.fetchSectionCached(
        "parent:12",
        "bootstrap",
        `${scripted.baseUrl}/p12`,
      );
      await vi.waitFor(() => {
        expect(scripted.hits("/p12")).toBe(1);
      });
      cache.dropUser("12", { mirror: true });
      const arrived = new Promise<void>((done) => {
        slow.release((response, request) => {
          response.on("finish", () => {
            done();
          });
          return json(200, { v: "new" })(response, request);
        });
      });
      await arrived;
      await new Promise((done) => setTimeout(done, 50));
      expect(cache.peekSection("parent:12", "bootstrap")).toBeNull();
      expect(mirrored("parent:12", "bootstrap")).toBeNull();
    });
  });
});
