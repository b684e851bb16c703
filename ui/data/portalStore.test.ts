// @vitest-environment jsdom
// The portal store against both of its backends: real SQLite behind the host's
// SQL facility, and the web view's local storage (jsdom's) with files in memory.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { openDatabase } from "../platform";
import {
  installHostDouble,
  type HostArgs,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  createPortalStore,
  DEFAULT_PRUNE_MAX_AGE_MS,
  DEFAULT_PRUNE_MAX_BYTES,
  portalStore,
  UNREADABLE_MUTATION_MESSAGE,
  type BlobInput,
  type MutationRecord,
  type PortalStore,
} from "./portalStore";

const MIB = 1024 * 1024;
const MINUTE = 60_000;
const DAY = 86_400_000;
const T0 = Date.UTC(2025, 2, 14, 9, 30);

let clock = T0;
const now = () => clock;

function mutation(
  mutationId: string,
  fields: Partial<MutationRecord> = {},
): MutationRecord {
  return {
    mutationId,
    userId: "u1",
    role: "TEACHER",
    campusId: "campus-1",
    activeClassId: null,
    action: "ENOTE_CREATE",
    label: "New note",
    payload: { title: mutationId },
    status: "PENDING",
    error: null,
    attempts: 0,
    createdAt: T0,
    updatedAt: T0,
    clientTempId: null,
    dependsOnMutationId: null,
    ...fields,
  };
}

function blob(blobId: string, fields: Partial<BlobInput> = {}): BlobInput {
  return {
    blobId,
    scope: "teacher:u1",
    kind: "CACHED_FILE",
    mimeType: "application/pdf",
    fileName: `${blobId}.pdf`,
    byteSize: 3,
    dataBase64: "AAEC",
    ...fields,
  };
}

function stored(key: string): unknown {
  const text = localStorage.getItem(key);
  return text === null ? null : (JSON.parse(text) as unknown);
}

/** A snapshot as an older or damaged copy left it: raw payload text, raw times. */
interface RawSnapshot {
  payloadText: string;
  updatedAt: number;
  versionTs: number | null;
  lastSyncedAt: number | null;
}

interface Backend {
  name: "database" | "fallback";
  filesSurviveReload: boolean;
  setUp(): void;
  tearDown(): void;
  writeRawSnapshot(key: string, raw: RawSnapshot): Promise<void>;
  /** Writes m-bad-payload (createdAt T0+2) and m-bad-list (T0+3) for user u1. */
  writeUnreadableMutations(): Promise<void>;
}

let double: HostDouble | undefined;
let sqlite: SqliteHost | undefined;
let folder: string | undefined;

const rawDatabase = () => openDatabase("sqlite:korvane_portal.db");

const databaseBackend: Backend = {
  name: "database",
  filesSurviveReload: true,
  setUp() {
    folder = mkdtempSync(join(tmpdir(), "korvane-portal-store-"));
    sqlite = createSqliteHost({ folder });
    double = installHostDouble(sqlite.handlers);
  },
  tearDown() {
    double?.uninstall();
    sqlite?.closeAll();
    if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
    double = undefined;
    sqlite = undefined;
    folder = undefined;
  },
  async writeRawSnapshot(key, raw) {
    await rawDatabase().execute(
      "INSERT INTO offline_snapshots (snapshot_key, payload, updated_at, version_ts, last_synced_at) VALUES ($1, $2, $3, $4, $5)",
      [key, raw.payloadText, raw.updatedAt, raw.versionTs, raw.lastSyncedAt],
    );
  },
  async writeUnreadableMutations() {
    const insert =
      "INSERT INTO offline_mutations (mutation_id, user_id, role, action, payload, status, attempts, created_at, updated_at, attachment_blob_ids) VALUES ($1, 'u1', 'TEACHER', 'ENOTE_CREATE', $2, 'PENDING', 0, $3, $3, $4)";
    await rawDatabase().execute(insert, [
      "m-bad-payload",
      "{oops",
      T0 + 2,
      null,
    ]);
    await rawDatabase().execute(insert, [
      "m-bad-list",
      "{}",
      T0 + 3,
      '["blob-1"',
    ]);
  },
};

const fallbackBackend: Backend = {
  name: "fallback",
  filesSurviveReload: false,
  setUp() {
    // Outside the host: no bridge at all.
  },
  tearDown() {
    // Nothing beyond clearing local storage.
  },
  writeRawSnapshot(key, raw) {
    const times = JSON.stringify({
      updatedAt: raw.updatedAt,
      versionTs: raw.versionTs,
      lastSyncedAt: raw.lastSyncedAt,
    });
    localStorage.setItem(
      `korvane_snap:${key}`,
      `{"payload":${raw.payloadText},${times.slice(1)}`,
    );
    return Promise.resolve();
  },
  writeUnreadableMutations() {
    const list = stored("korvane_offline_mutations_v1");
    const entries = Array.isArray(list) ? list : [];
    const noPayload: Record<string, unknown> = {
      ...mutation("m-bad-payload", { createdAt: T0 + 2 }),
    };
    delete noPayload.payload;
    entries.push(
      noPayload,
      {
        ...mutation("m-bad-list", { createdAt: T0 + 3 }),
        attachmentBlobIds: "blob-1",
      },
      42,
      { userId: "u1", payload: {} },
    );
    localStorage.setItem(
      "korvane_offline_mutations_v1",
      JSON.stringify(entries),
    );
    return Promise.resolve();
  },
};

beforeEach(() => {
  clock = T0;
  localStorage.clear();
});

describe.each([databaseBackend, fallbackBackend])(
  "portal store ($name)",
  (backend) => {
    let store: PortalStore;

    beforeEach(async () => {
      backend.setUp();
      store = createPortalStore({ now });
      await store.init();
      expect(store.mode).toBe(backend.name);
    });

    afterEach(() => {
      backend.tearDown();
    });

    it("sets, replaces and deletes key/value text", async () => {
      await store.setKv("korvane_theme", "light");
      await store.setKv("korvane_theme", "neon-dark");
      expect(await store.getKv("korvane_theme")).toBe("neon-dark");
      expect(await store.getKv("unknown")).toBeNull();
      await store.deleteKv("korvane_theme");
      expect(await store.getKv("korvane_theme")).toBeNull();
    });

    it.each([
      ["parent:U7:bootstrap", "parent:U7", "bootstrap"],
      ["teacher:U7:c3:grades", "teacher:U7:c3", "grades"],
      ["bootstrap", null, "bootstrap"],
      [":bootstrap", null, ":bootstrap"],
    ])(
      "saveSnapshot(%j) stores scope %j and resource key %j",
      async (key, scope, resourceKey) => {
        expect(await store.saveSnapshot(key, { rows: [1, 2] })).toBe(T0);
        expect(await store.getSnapshot(key)).toEqual({
          data: { rows: [1, 2] },
          updatedAt: T0,
          scope,
          resourceKey,
          etag: null,
          versionTs: T0,
          lastSyncedAt: T0,
        });
      },
    );

    it("upserts snapshots: scope and etag kept when none is given, last sync only when set", async () => {
      await store.saveSnapshot(
        "dashboard",
        { v: 1 },
        {
          scope: "student:u1",
          etag: "e1",
          versionTs: 100,
          lastSyncedAt: 200,
        },
      );
      clock = T0 + 1000;
      await store.saveSnapshot("dashboard", { v: 2 }, { lastSyncedAt: 0 });
      expect(await store.getSnapshot("dashboard")).toEqual({
        data: { v: 2 },
        updatedAt: T0 + 1000,
        scope: "student:u1",
        resourceKey: "dashboard",
        etag: "e1",
        versionTs: T0 + 1000,
        lastSyncedAt: 200,
      });

      await store.saveSnapshot(
        "dashboard",
        { v: 3 },
        { scope: "student:u2", etag: "e2", versionTs: 50, lastSyncedAt: 300 },
      );
      expect(await store.getSnapshot("dashboard")).toMatchObject({
        data: { v: 3 },
        scope: "student:u2",
        etag: "e2",
        versionTs: 50,
        lastSyncedAt: 300,
      });
    });

    it("touches the sync time and etag of a stored snapshot only", async () => {
      await store.saveSnapshot("parent:u1:bootstrap", [], { etag: "e1" });
      await store.touchSnapshotSynced("parent:u1:bootstrap", 5000);
      expect(await store.getSnapshot("parent:u1:bootstrap")).toMatchObject({
        lastSyncedAt: 5000,
        etag: "e1",
      });
      clock = T0 + 7;
      await store.touchSnapshotSynced("parent:u1:bootstrap", undefined, "e2");
      expect(await store.getSnapshot("parent:u1:bootstrap")).toMatchObject({
        lastSyncedAt: T0 + 7,
        etag: "e2",
        updatedAt: T0,
      });

      await store.touchSnapshotSynced("parent:u1:absent", 5000, "e3");
      expect(await store.getSnapshot("parent:u1:absent")).toBeNull();
    });

    it.each([
      [
        "missing version and sync times from the write time",
        { updatedAt: 500, versionTs: 0, lastSyncedAt: null },
        { updatedAt: 500, versionTs: 500, lastSyncedAt: 500 },
      ],
      [
        "every missing time from now",
        { updatedAt: 0, versionTs: null, lastSyncedAt: 0 },
        { updatedAt: T0, versionTs: T0, lastSyncedAt: T0 },
      ],
      [
        "nothing when every time is set",
        { updatedAt: 500, versionTs: 700, lastSyncedAt: 900 },
        { updatedAt: 500, versionTs: 700, lastSyncedAt: 900 },
      ],
    ])("getSnapshot fills %s", async (_case, times, expected) => {
      await backend.writeRawSnapshot("old:section", {
        payloadText: '{"kept":true}',
        ...times,
      });
      expect(await store.getSnapshot("old:section")).toMatchObject({
        data: { kept: true },
        ...expected,
      });
    });

    it("reads a snapshot whose payload does not decode as none", async () => {
      await backend.writeRawSnapshot("old:broken", {
        payloadText: '{"cut off',
        updatedAt: 500,
        versionTs: 500,
        lastSyncedAt: 500,
      });
      expect(await store.getSnapshot("old:broken")).toBeNull();
      expect(await store.getSnapshot("never:saved")).toBeNull();
    });

    it("lists the snapshots of a key prefix, newest first", async () => {
      const saves: [string, number][] = [
        ["parent:1:bootstrap", 10],
        ["parent:1:fees", 30],
        ["parent:10:bootstrap", 20],
        ["teacher:1:c1", 40],
        ["teacher_hub:1:c1", 50],
        ["teacherXhub:1:c1", 60],
      ];
      for (const [key, at] of saves) {
        clock = at;
        await store.saveSnapshot(key, { key }, { etag: `etag-${key}` });
      }

      const keysOf = async (prefix: string) =>
        (await store.listSnapshotsForScope(prefix)).map((s) => s.snapshotKey);
      expect(await keysOf("parent:1:")).toEqual([
        "parent:1:fees",
        "parent:1:bootstrap",
      ]);
      expect(await keysOf("parent:1")).toEqual([
        "parent:1:fees",
        "parent:10:bootstrap",
        "parent:1:bootstrap",
      ]);
      // "_" in a prefix is a plain character, not a wildcard.
      expect(await keysOf("teacher_hub:")).toEqual(["teacher_hub:1:c1"]);
      expect(await store.listSnapshotsForScope("parent:1:f")).toEqual([
        {
          snapshotKey: "parent:1:fees",
          scope: "parent:1",
          resourceKey: "fees",
          etag: "etag-parent:1:fees",
          updatedAt: 30,
          lastSyncedAt: 30,
        },
      ]);
    });

    it("upserts entities and lists the live ones newest first", async () => {
      await store.upsertEntities("parent:u1", "grades", [
        { id: "a", payload: { n: 1 }, updatedAt: 10 },
        { id: "b", payload: { n: 2 }, updatedAt: 20 },
        { id: "c", payload: { n: 3 } },
      ]);
      await store.upsertEntities("parent:u1", "fees", [
        { id: "a", payload: { fee: 1 } },
      ]);
      expect(await store.listEntities("parent:u1", "grades")).toEqual([
        { n: 3 },
        { n: 2 },
        { n: 1 },
      ]);

      await store.upsertEntities("parent:u1", "grades", [
        { id: "c", payload: { n: 3 }, isDeleted: true },
        { id: "a", payload: { n: 11 }, updatedAt: T0 + 1 },
      ]);
      await store.upsertEntities("parent:u1", "grades", []);
      expect(await store.listEntities("parent:u1", "grades")).toEqual([
        { n: 11 },
        { n: 2 },
      ]);
      expect(await store.listEntities("parent:u1", "fees")).toEqual([
        { fee: 1 },
      ]);
      expect(await store.listEntities("parent:u2", "grades")).toEqual([]);
    });

    it("saves and reads files, and reading touches them", async () => {
      await store.saveBlob(blob("f1"));
      clock = T0 + MINUTE;
      expect(await store.getBlob("f1")).toEqual({
        blobId: "f1",
        scope: "teacher:u1",
        kind: "CACHED_FILE",
        mimeType: "application/pdf",
        fileName: "f1.pdf",
        byteSize: 3,
        dataBase64: "AAEC",
        pinned: false,
        createdAt: T0,
        lastAccessedAt: T0 + MINUTE,
      });
      clock = T0 + 2 * MINUTE;
      expect(await store.getBlob("f1")).toMatchObject({
        lastAccessedAt: T0 + 2 * MINUTE,
      });
      expect(await store.getBlob("absent")).toBeNull();
      expect(await store.hasBlob("f1")).toBe(true);
      await store.deleteBlob("f1");
      expect(await store.hasBlob("f1")).toBe(false);
    });

    it("keeps files given as bytes in the same Base64 rows, and reads them back as bytes", async () => {
      // Every byte value, and a length that needs padding.
      const bytes = Uint8Array.from(
        { length: 70001 },
        (_, i) => (i * 31) & 255,
      );
      const fields: Omit<BlobInput, "dataBase64"> & { dataBase64?: string } =
        blob("f2", { byteSize: bytes.length });
      delete fields.dataBase64;
      await store.saveBlobBytes(fields, bytes);
      // A reader of the record sees ordinary Base64 of the same bytes.
      const record = await store.getBlob("f2");
      expect(record?.dataBase64).toBe(Buffer.from(bytes).toString("base64"));

      clock = T0 + MINUTE;
      const read = await store.getBlobBytes("f2");
      expect(read?.bytes).toEqual(bytes);
      expect(read?.blob).toEqual({
        blobId: "f2",
        scope: "teacher:u1",
        kind: "CACHED_FILE",
        mimeType: "application/pdf",
        fileName: "f2.pdf",
        byteSize: 70001,
        pinned: false,
        createdAt: T0,
        lastAccessedAt: T0 + MINUTE,
      });
      // The fields alone, without touching the file.
      clock = T0 + 2 * MINUTE;
      expect(await store.getBlobInfo("f2")).toMatchObject({
        lastAccessedAt: T0 + MINUTE,
      });
      expect(await store.getBlobInfo("absent")).toBeNull();
      expect(await store.getBlobBytes("absent")).toBeNull();

      // Saving bytes follows the upsert rules: never unpins.
      await store.setBlobPinned("f2", true);
      await store.saveBlobBytes(
        { ...fields, pinned: false },
        bytes.subarray(0, 3),
      );
      expect(await store.getBlobInfo("f2")).toMatchObject({ pinned: true });
      expect((await store.getBlobBytes("f2"))?.bytes).toEqual(
        bytes.subarray(0, 3),
      );
    });

    it("never unpins by saving and keeps a file's first scope, kind and creation", async () => {
      await store.saveBlob(blob("f1", { pinned: true, createdAt: 100 }));
      clock = T0 + MINUTE;
      await store.saveBlob(
        blob("f1", {
          pinned: false,
          scope: "teacher:u2",
          kind: "OUTBOX_UPLOAD",
          mimeType: "image/png",
          fileName: "scan.png",
          byteSize: 6,
          dataBase64: "AAECAwQF",
          createdAt: 900,
        }),
      );
      expect(await store.getBlob("f1")).toEqual({
        blobId: "f1",
        scope: "teacher:u1",
        kind: "CACHED_FILE",
        mimeType: "image/png",
        fileName: "scan.png",
        byteSize: 6,
        dataBase64: "AAECAwQF",
        pinned: true,
        createdAt: 100,
        lastAccessedAt: T0 + MINUTE,
      });

      await store.setBlobPinned("f1", false);
      expect(await store.listCachedBlobIds()).toEqual([
        { blobId: "f1", pinned: false, byteSize: 6, fileName: "scan.png" },
      ]);
    });

    it("lists the cached files, of one scope when asked", async () => {
      await store.saveBlob(blob("a", { scope: "teacher:u1" }));
      await store.saveBlob(blob("b", { scope: "teacher:u2", pinned: true }));
      await store.saveBlob(blob("staged", { kind: "OUTBOX_UPLOAD" }));
      const ids = async (scope?: string) =>
        (await store.listCachedBlobIds(scope)).map((b) => b.blobId).sort();
      expect(await ids()).toEqual(["a", "b"]);
      expect(await ids("teacher:u2")).toEqual(["b"]);
      expect(await store.listCachedBlobIds("teacher:u2")).toEqual([
        { blobId: "b", pinned: true, byteSize: 3, fileName: "b.pdf" },
      ]);
    });

    it("prunes cached files past 150 MiB and 30 days; pinned and staged files stay", async () => {
      expect(DEFAULT_PRUNE_MAX_BYTES).toBe(150 * MIB);
      expect(DEFAULT_PRUNE_MAX_AGE_MS).toBe(30 * DAY);
      // 200 MiB read today, one file a minute apart: f0 newest.
      for (let i = 0; i < 20; i += 1) {
        await store.saveBlob(
          blob(`f${String(i)}`, {
            byteSize: 10 * MIB,
            lastAccessedAt: T0 - i * MINUTE,
          }),
        );
      }
      await store.saveBlob(
        blob("pinned", {
          byteSize: 500 * MIB,
          pinned: true,
          lastAccessedAt: T0 - 90 * DAY,
        }),
      );
      await store.saveBlob(
        blob("stale", { byteSize: 10, lastAccessedAt: T0 - 31 * DAY }),
      );
      await store.saveBlob(
        blob("staged", {
          kind: "OUTBOX_UPLOAD",
          byteSize: 300 * MIB,
          lastAccessedAt: T0 - 90 * DAY,
        }),
      );

      expect(await store.pruneCachedBlobs()).toBe(6);

      const newest = Array.from({ length: 15 }, (_, i) => `f${String(i)}`);
      expect(
        (await store.listCachedBlobIds()).map((b) => b.blobId).sort(),
      ).toEqual([...newest, "pinned"].sort());
      expect(await store.hasBlob("staged")).toBe(true);
      expect(await store.hasBlob("stale")).toBe(false);
    });

    it("prunes every older file once the running total is past the limit", async () => {
      const sizes: [string, number][] = [
        ["big", 100 * MIB],
        ["middle", 60 * MIB],
        ["small", 10 * MIB],
      ];
      for (const [i, [blobId, byteSize]] of sizes.entries()) {
        await store.saveBlob(
          blob(blobId, { byteSize, lastAccessedAt: T0 - i * MINUTE }),
        );
      }
      expect(await store.pruneCachedBlobs()).toBe(2);
      expect((await store.listCachedBlobIds()).map((b) => b.blobId)).toEqual([
        "big",
      ]);

      await store.saveBlob(blob("yesterday", { lastAccessedAt: T0 - DAY }));
      expect(await store.pruneCachedBlobs(200 * MIB, DAY / 2)).toBe(1);
      expect(await store.hasBlob("yesterday")).toBe(false);
      expect(await store.hasBlob("big")).toBe(true);
    });

    it("saves cursors, keeping a stored etag and digest when none is given", async () => {
      const cursor = {
        cursorKey: "parent:u1:bootstrap",
        scope: "parent:u1",
        resourceKey: "bootstrap",
        lastCheckedAt: 10,
        lastChangedAt: 5,
      };
      await store.saveCursor({ ...cursor, etag: "e1", digest: "d1" });
      await store.saveCursor({
        ...cursor,
        scope: "other",
        resourceKey: "other",
        lastCheckedAt: 20,
        digest: "d2",
      });
      // Scope and resource key keep their first values.
      expect(await store.getCursor("parent:u1:bootstrap")).toEqual({
        ...cursor,
        etag: "e1",
        digest: "d2",
        lastCheckedAt: 20,
      });
      expect(await store.getCursor("parent:u1:absent")).toBeNull();
    });

    it("keeps a section or a change saved without data as null, and a null list as none", async () => {
      await store.saveSnapshot("parent:u1:empty", undefined);
      expect(await store.getSnapshot("parent:u1:empty")).toMatchObject({
        data: null,
      });
      await store.enqueueMutation(
        mutation("m-empty", {
          payload: undefined,
          attachmentBlobIds: ["b1"],
        }),
      );
      // A caller without types may hand null for a list: the stored one stays.
      await store.enqueueMutation({
        ...mutation("m-empty", { payload: undefined }),
        attachmentBlobIds: null,
      } as unknown as MutationRecord);
      const [listed] = await store.listMutations("u1");
      expect(listed).toMatchObject({
        mutationId: "m-empty",
        status: "PENDING",
        payload: null,
        attachmentBlobIds: ["b1"],
      });
    });

    it("re-enqueues by id: first action, owner and creation stay, lists kept when none given", async () => {
      const patches = [{ scope: "teacher:u1:c1", key: "bootstrap" }];
      await store.enqueueMutation(
        mutation("m1", {
          clientTempId: "tmp-1",
          attachmentBlobIds: ["b1"],
          snapshotPatches: patches,
        }),
      );
      await store.enqueueMutation(
        mutation("m1", {
          action: "ENOTE_UPDATE",
          userId: "u2",
          label: "Changed",
          payload: { title: "second" },
          status: "FAILED",
          error: "Rejected",
          attempts: 2,
          createdAt: T0 + 50,
          updatedAt: T0 + 60,
          dependsOnMutationId: "m0",
        }),
      );
      expect(await store.listMutations()).toEqual([
        mutation("m1", {
          payload: { title: "second" },
          status: "FAILED",
          error: "Rejected",
          attempts: 2,
          updatedAt: T0 + 60,
          clientTempId: "tmp-1",
          dependsOnMutationId: "m0",
          attachmentBlobIds: ["b1"],
          snapshotPatches: patches,
        }),
      ]);
    });

    it("lists mutations oldest first, all or one user's, without absent lists", async () => {
      await store.enqueueMutation(mutation("late", { createdAt: T0 + 20 }));
      await store.enqueueMutation(
        mutation("theirs", { userId: "u2", createdAt: T0 + 10 }),
      );
      await store.enqueueMutation(mutation("early", { createdAt: T0 }));
      const ids = async (userId?: string) =>
        (await store.listMutations(userId)).map((m) => m.mutationId);
      expect(await ids()).toEqual(["early", "theirs", "late"]);
      expect(await ids("u1")).toEqual(["early", "late"]);
      const [first] = await store.listMutations("u1");
      expect(first).not.toHaveProperty("attachmentBlobIds");
      expect(first).not.toHaveProperty("snapshotPatches");
    });

    it("updates status, error and attempts, and removes mutations", async () => {
      await store.enqueueMutation(mutation("m1"));
      clock = T0 + 100;
      await store.updateMutationStatus("m1", "FAILED", "Server said no", true);
      expect((await store.listMutations())[0]).toMatchObject({
        status: "FAILED",
        error: "Server said no",
        attempts: 1,
        updatedAt: T0 + 100,
      });
      clock = T0 + 200;
      await store.updateMutationStatus("m1", "SYNCING");
      expect((await store.listMutations())[0]).toMatchObject({
        status: "SYNCING",
        error: null,
        attempts: 1,
        updatedAt: T0 + 200,
      });
      await store.removeMutation("m1");
      expect(await store.listMutations()).toEqual([]);
    });

    it("returns an unreadable queued change as a failed item that can be discarded", async () => {
      await store.enqueueMutation(mutation("m-good-1", { createdAt: T0 + 1 }));
      await store.enqueueMutation(mutation("m-good-2", { createdAt: T0 + 4 }));
      await backend.writeUnreadableMutations();

      const unreadable = {
        userId: "u1",
        status: "FAILED",
        payload: null,
        error: UNREADABLE_MUTATION_MESSAGE,
      };
      const listed = await store.listMutations("u1");
      expect(listed.map((m) => m.mutationId)).toEqual([
        "m-good-1",
        "m-bad-payload",
        "m-bad-list",
        "m-good-2",
      ]);
      expect(listed[0]).toEqual(mutation("m-good-1", { createdAt: T0 + 1 }));
      expect(listed[1]).toMatchObject(unreadable);
      expect(listed[2]).toMatchObject(unreadable);
      expect(listed[2]).not.toHaveProperty("attachmentBlobIds");

      // A retry does not make the lost payload readable again.
      await store.updateMutationStatus("m-bad-list", "PENDING");
      await store.removeMutation("m-bad-payload");
      const after = await store.listMutations();
      expect(after.map((m) => m.mutationId)).toEqual([
        "m-good-1",
        "m-bad-list",
        "m-good-2",
      ]);
      expect(after[1]).toMatchObject(unreadable);
    });

    async function seedUserData(texts: readonly string[]): Promise<void> {
      for (const [i, text] of texts.entries()) {
        await store.saveSnapshot(text, { text });
        await store.setKv(text, "value");
        await store.upsertEntities(text, "grades", [
          { id: "e1", payload: { text } },
        ]);
        await store.saveBlob(blob(`scoped-${text}`, { scope: text }));
        await store.saveBlob(blob(text, { scope: `elsewhere${String(i)}` }));
        await store.saveCursor({
          cursorKey: text,
          scope: "elsewhere",
          resourceKey: "r",
          lastCheckedAt: 1,
          lastChangedAt: 1,
        });
        localStorage.setItem(`korvane_section_v1:${text}`, "{}");
      }
    }

    async function presence(text: string): Promise<Record<string, boolean>> {
      return {
        snapshot: (await store.getSnapshot(text)) !== null,
        kv: (await store.getKv(text)) !== null,
        entities: (await store.listEntities(text, "grades")).length > 0,
        blobByScope: await store.hasBlob(`scoped-${text}`),
        blobById: await store.hasBlob(text),
        cursor: (await store.getCursor(text)) !== null,
        webKey: localStorage.getItem(`korvane_section_v1:${text}`) !== null,
      };
    }

    const allTrue = {
      snapshot: true,
      kv: true,
      entities: true,
      blobByScope: true,
      blobById: true,
      cursor: true,
      webKey: true,
    };
    const allFalse = Object.fromEntries(
      Object.keys(allTrue).map((k) => [k, false]),
    );

    it.each([
      {
        userId: "12",
        wipeWith: " 12 ",
        gone: ["parent:12:bootstrap", "12", "x:12", "12:y"],
        kept: ["parent:123:bootstrap", "x:112", "session_12", "112:y"],
      },
      {
        userId: "a%b",
        wipeWith: "a%b",
        gone: ["parent:a%b:bootstrap"],
        kept: ["parent:aXb:bootstrap", "parent:a%bc:bootstrap"],
      },
      {
        userId: "a_b",
        wipeWith: "a_b",
        gone: ["parent:a_b:bootstrap", "a_b"],
        kept: ["parent:aXb:bootstrap", "aXb"],
      },
      {
        userId: "a\\b",
        wipeWith: "a\\b",
        gone: ["teacher:a\\b:c1"],
        kept: ["teacher:ab:c1", "teacher:a\\\\b:c1"],
      },
    ])(
      "wipes user $userId where the id is a whole part of a key or scope",
      async ({ userId, wipeWith, gone, kept }) => {
        await seedUserData([...gone, ...kept]);
        await store.enqueueMutation(mutation("mine", { userId }));
        await store.enqueueMutation(
          mutation("theirs", { userId: `${userId}3` }),
        );
        localStorage.setItem(`student_ecosystem:${userId}`, "{}");

        await store.wipeUserScopedLocalData(wipeWith);

        for (const text of gone) {
          expect({ text, ...(await presence(text)) }).toEqual({
            text,
            ...allFalse,
          });
        }
        for (const text of kept) {
          expect({ text, ...(await presence(text)) }).toEqual({
            text,
            ...allTrue,
          });
        }
        expect((await store.listMutations()).map((m) => m.mutationId)).toEqual([
          "theirs",
        ]);
        // Only the portal's own keys are wiped.
        expect(localStorage.getItem(`student_ecosystem:${userId}`)).toBe("{}");
      },
    );

    it("wipes nothing for a blank user id", async () => {
      const texts = [":x", "x:", "a::b"];
      await seedUserData(texts);
      await store.enqueueMutation(mutation("m1", { userId: "" }));
      await store.wipeUserScopedLocalData("   ");
      for (const text of texts) {
        expect({ text, ...(await presence(text)) }).toEqual({
          text,
          ...allTrue,
        });
      }
      expect(await store.listMutations()).toHaveLength(1);
    });

    it("wipes all local data and only the portal's web-storage keys", async () => {
      await seedUserData(["parent:u1:bootstrap", "plain"]);
      await store.enqueueMutation(mutation("m1"));
      localStorage.setItem("korvane_active_session_v1", "{}");
      localStorage.setItem("saved_accounts_v1", "[]");

      await store.wipeAllLocalData();

      for (const text of ["parent:u1:bootstrap", "plain"]) {
        expect(await presence(text)).toEqual(allFalse);
      }
      expect(await store.listMutations()).toEqual([]);
      expect(localStorage.getItem("korvane_active_session_v1")).toBeNull();
      expect(localStorage.getItem("saved_accounts_v1")).toBe("[]");
    });

    it(`keeps snapshots and the outbox across a reload; files ${backend.filesSurviveReload ? "too" : "are lost"}`, async () => {
      await store.saveSnapshot("parent:u1:bootstrap", { ok: true });
      await store.enqueueMutation(mutation("m1"));
      await store.saveBlob(blob("f1"));
      await store.setKv("korvane_theme", "neon-dark");

      const reloaded = createPortalStore({ now });
      await reloaded.init();
      expect(reloaded.mode).toBe(backend.name);
      expect(await reloaded.getSnapshot("parent:u1:bootstrap")).toMatchObject({
        data: { ok: true },
      });
      expect(await reloaded.listMutations()).toEqual([mutation("m1")]);
      expect(await reloaded.getKv("korvane_theme")).toBe("neon-dark");
      expect(await reloaded.hasBlob("f1")).toBe(backend.filesSurviveReload);
    });
  },
);

type ColumnInfo = {
  name: string;
  type: string;
  notnull: number;
  pk: number;
  dflt_value: string | null;
};

describe("portal store on the database", () => {
  let host: HostDouble;
  let sqliteHost: SqliteHost;

  beforeEach(() => {
    databaseBackend.setUp();
    if (double === undefined || sqlite === undefined)
      throw new Error("no host");
    host = double;
    sqliteHost = sqlite;
  });

  afterEach(() => {
    databaseBackend.tearDown();
  });

  const queriesOf = (command: string): string[] =>
    host
      .callsTo(command)
      .map((args) => (typeof args.query === "string" ? args.query : ""));

  function realHandler(command: string): (args: HostArgs) => unknown {
    const handler = sqliteHost.handlers[command];
    if (handler === undefined) throw new Error(`no ${command} handler`);
    return handler;
  }

  it("initialises once for concurrent callers and creates the schema as laid out", async () => {
    const store = createPortalStore({ now });
    expect(store.mode).toBe("pending");
    await Promise.all([store.init(), store.init(), store.getKv("x")]);
    await store.init();
    expect(store.mode).toBe("database");
    expect(host.callsTo("sql_load")).toEqual([
      { db: "sqlite:korvane_portal.db" },
    ]);
    expect(
      queriesOf("sql_execute").filter((q) =>
        q.includes("CREATE TABLE IF NOT EXISTS app_kv"),
      ),
    ).toHaveLength(1);

    const db = rawDatabase();
    const columns = async (table: string) =>
      (await db.select<ColumnInfo>(`PRAGMA table_info(${table})`)).map(
        (c) =>
          `${c.name} ${c.type}${c.notnull === 1 ? " NOT NULL" : ""}${c.pk === 1 ? " PK" : ""}${c.dflt_value === null ? "" : ` DEFAULT ${c.dflt_value}`}`,
      );
    expect(await columns("app_kv")).toEqual([
      "key TEXT PK",
      "value TEXT NOT NULL",
      "updated_at TEXT NOT NULL",
    ]);
    expect(await columns("offline_snapshots")).toEqual([
      "snapshot_key TEXT PK",
      "payload TEXT NOT NULL",
      "updated_at INTEGER NOT NULL",
      "scope TEXT",
      "resource_key TEXT",
      "etag TEXT",
      "version_ts INTEGER DEFAULT 0",
      "last_synced_at INTEGER DEFAULT 0",
    ]);
    expect(await columns("offline_blobs")).toEqual([
      "blob_id TEXT PK",
      "scope TEXT NOT NULL",
      "kind TEXT NOT NULL",
      "mime_type TEXT NOT NULL",
      "file_name TEXT NOT NULL",
      "byte_size INTEGER NOT NULL DEFAULT 0",
      "data_base64 TEXT NOT NULL",
      "pinned INTEGER NOT NULL DEFAULT 0",
      "created_at INTEGER NOT NULL",
      "last_accessed_at INTEGER NOT NULL",
    ]);
    expect(await columns("offline_mutations")).toHaveLength(17);
    const indexes = await db.select(
      "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name",
    );
    expect(indexes).toEqual([
      { name: "idx_offline_blobs_scope_kind", tbl_name: "offline_blobs" },
      {
        name: "idx_offline_entities_scope_col",
        tbl_name: "offline_entities",
      },
    ]);
  });

  it("writes key/value rows with the ISO time of the write", async () => {
    const store = createPortalStore({ now });
    await store.setKv("korvane_theme", "light");
    expect(
      await rawDatabase().select("SELECT key, value, updated_at FROM app_kv"),
    ).toEqual([
      {
        key: "korvane_theme",
        value: "light",
        updated_at: "2025-03-14T09:30:00.000Z",
      },
    ]);
    expect(localStorage.getItem("korvane_kv:korvane_theme")).toBeNull();
  });

  it("adds the newer columns to an older database and keeps its rows", async () => {
    const db = rawDatabase();
    await db.execute(
      "CREATE TABLE offline_snapshots (snapshot_key TEXT PRIMARY KEY, payload TEXT NOT NULL, updated_at INTEGER NOT NULL)",
    );
    await db.execute(
      "CREATE TABLE offline_mutations (mutation_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, role TEXT NOT NULL, campus_id TEXT, active_class_id TEXT, action TEXT NOT NULL, label TEXT, payload TEXT NOT NULL, status TEXT NOT NULL, error TEXT, attempts INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    );
    await db.execute(
      "INSERT INTO offline_snapshots VALUES ('parent:u1:bootstrap', '{\"old\":true}', 400)",
    );
    await db.execute(
      "INSERT INTO offline_mutations VALUES ('m-old', 'u1', 'PARENT', NULL, NULL, 'PROFILE_UPDATE', NULL, '{\"n\":1}', 'PENDING', NULL, 1, 300, 300)",
    );

    const store = createPortalStore({ now });
    await store.init();
    expect(store.mode).toBe("database");

    const names = async (table: string) =>
      (await db.select(`PRAGMA table_info(${table})`)).map((c) => c.name);
    expect(await names("offline_snapshots")).toEqual(
      expect.arrayContaining([
        "scope",
        "resource_key",
        "etag",
        "version_ts",
        "last_synced_at",
      ]),
    );
    expect(await names("offline_mutations")).toEqual(
      expect.arrayContaining([
        "client_temp_id",
        "depends_on_mutation_id",
        "attachment_blob_ids",
        "snapshot_patches",
      ]),
    );

    expect(await store.getSnapshot("parent:u1:bootstrap")).toEqual({
      data: { old: true },
      updatedAt: 400,
      scope: null,
      resourceKey: null,
      etag: null,
      versionTs: 400,
      lastSyncedAt: 400,
    });
    expect(await store.listMutations()).toEqual([
      {
        mutationId: "m-old",
        userId: "u1",
        role: "PARENT",
        campusId: null,
        activeClassId: null,
        action: "PROFILE_UPDATE",
        label: null,
        payload: { n: 1 },
        status: "PENDING",
        error: null,
        attempts: 1,
        createdAt: 300,
        updatedAt: 300,
        clientTempId: null,
        dependsOnMutationId: null,
      },
    ]);
    await store.enqueueMutation(
      mutation("m-new", { attachmentBlobIds: ["b"] }),
    );
    expect((await store.listMutations())[1]).toMatchObject({
      attachmentBlobIds: ["b"],
    });

    // The next start finds nothing to add.
    const again = createPortalStore({ now });
    await again.init();
    expect(
      queriesOf("sql_execute").filter((q) => q.startsWith("ALTER")),
    ).toHaveLength(9);
  });

  it("logs a failed column check and starts anyway", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const select = realHandler("sql_select");
    host.handle("sql_select", (args) => {
      if (args.query === "PRAGMA table_info(offline_mutations)")
        throw "disk I/O error";
      return select(args);
    });
    const store = createPortalStore({ now });
    await store.init();
    expect(store.mode).toBe("database");
    expect(warn).toHaveBeenCalledWith(
      "[UnifiedDB] Column check warning on offline_mutations:",
      expect.objectContaining({ message: "disk I/O error" }),
    );
    expect(warn).toHaveBeenCalledTimes(1);
    await store.enqueueMutation(mutation("m1"));
    expect(await store.listMutations()).toHaveLength(1);
  });

  it.each([
    ["cannot be opened", "sql_load", "unable to open database file"],
    ["refuses the schema", "sql_execute", "database is locked"],
  ])(
    "falls back to web storage when the database %s",
    async (_case, command, failure) => {
      const warn = vi
        .spyOn(console, "warn")
        .mockImplementation(() => undefined);
      host.handle(command, () => {
        throw failure;
      });
      const store = createPortalStore({ now });
      await Promise.all([store.init(), store.init()]);
      expect(store.mode).toBe("fallback");
      expect(warn).toHaveBeenCalledWith(
        "[UnifiedDB] Falling back to web storage:",
        expect.objectContaining({ message: failure }),
      );

      const calls = host.calls.length;
      await store.setKv("korvane_theme", "light");
      await store.saveSnapshot("parent:u1:bootstrap", { ok: true });
      expect(localStorage.getItem("korvane_kv:korvane_theme")).toBe("light");
      expect(stored("korvane_snap:parent:u1:bootstrap")).toMatchObject({
        payload: { ok: true },
      });
      expect(host.calls).toHaveLength(calls);
    },
  );

  it("passes database failures to the caller, except in the wipes", async () => {
    const store = createPortalStore({ now });
    await store.init();
    localStorage.setItem("korvane_section_v1:parent:u1:bootstrap", "{}");
    host.handle("sql_execute", () => {
      throw "disk I/O error";
    });
    host.handle("sql_select", () => {
      throw "disk I/O error";
    });

    await expect(store.setKv("k", "v")).rejects.toThrow("disk I/O error");
    await expect(store.getSnapshot("k")).rejects.toThrow("disk I/O error");
    await expect(store.listMutations()).rejects.toThrow("disk I/O error");
    await expect(store.wipeUserScopedLocalData("u1")).resolves.toBeUndefined();
    expect(
      localStorage.getItem("korvane_section_v1:parent:u1:bootstrap"),
    ).toBeNull();
    await expect(store.wipeAllLocalData()).resolves.toBeUndefined();
  });

  it("binds every value: no user text reaches the statement text", async () => {
    const store = createPortalStore({ now });
    const hostile = "u1'); DROP TABLE app_kv; --";
    await store.setKv(`parent:${hostile}`, hostile);
    await store.saveSnapshot(`parent:${hostile}:bootstrap`, { hostile });
    await store.listSnapshotsForScope(`parent:${hostile}`);
    await store.enqueueMutation(mutation(hostile, { userId: hostile }));
    await store.wipeUserScopedLocalData(hostile);

    const texts = [...queriesOf("sql_execute"), ...queriesOf("sql_select")];
    expect(texts.filter((q) => q.includes("DROP TABLE"))).toEqual([]);
    expect(await store.getKv(`parent:${hostile}`)).toBeNull();
    expect(await store.listMutations()).toEqual([]);
    await store.setKv("still", "there");
    expect(await store.getKv("still")).toBe("there");
  });
});

describe("portal store on web storage", () => {
  it("is in fallback mode from the start outside the host", () => {
    const store = createPortalStore({ now });
    expect(store.mode).toBe("fallback");
  });

  it("writes the web-storage layout", async () => {
    const store = createPortalStore({ now });
    await store.setKv("theme", "dark");
    await store.saveSnapshot("parent:U7:bootstrap", { a: 1 }, { etag: "e1" });
    await store.upsertEntities("parent:U7", "grades", [
      { id: "g1", payload: { s: 1 }, updatedAt: 5 },
    ]);
    const cursor = {
      cursorKey: "parent:U7:bootstrap",
      scope: "parent:U7",
      resourceKey: "bootstrap",
      etag: null,
      digest: "d1",
      lastCheckedAt: 1,
      lastChangedAt: 2,
    };
    await store.saveCursor(cursor);
    await store.enqueueMutation(mutation("m1"));

    expect(localStorage.getItem("korvane_kv:theme")).toBe("dark");
    expect(stored("korvane_snap:parent:U7:bootstrap")).toEqual({
      payload: { a: 1 },
      updatedAt: T0,
      scope: "parent:U7",
      resourceKey: "bootstrap",
      etag: "e1",
      versionTs: T0,
      lastSyncedAt: T0,
    });
    expect(stored("korvane_entities_v1:parent:U7:grades")).toEqual({
      g1: {
        entityKey: "parent:U7:grades:g1",
        scope: "parent:U7",
        collection: "grades",
        entityId: "g1",
        payload: { s: 1 },
        updatedAt: 5,
        isDeleted: false,
      },
    });
    expect(stored("korvane_cursor_v1:parent:U7:bootstrap")).toEqual(cursor);
    expect(stored("korvane_offline_mutations_v1")).toEqual([mutation("m1")]);
  });

  it.each([
    ["korvane_offline_mutations_v1", "not json"],
    ["korvane_offline_mutations_v1", '{"m1":{}}'],
    ["korvane_entities_v1:parent:u1:grades", "[1,2]"],
    ["korvane_snap:parent:u1:bootstrap", '{"updatedAt":5}'],
    ["korvane_cursor_v1:parent:u1:bootstrap", "5"],
  ])("reads a damaged %s (%s) as none", async (key, text) => {
    localStorage.setItem(key, text);
    const store = createPortalStore({ now });
    expect(await store.listMutations()).toEqual([]);
    expect(await store.listEntities("parent:u1", "grades")).toEqual([]);
    expect(await store.getSnapshot("parent:u1:bootstrap")).toBeNull();
    expect(await store.listSnapshotsForScope("parent:")).toEqual([]);
    expect(await store.getCursor("parent:u1:bootstrap")).toBeNull();
  });

  it("ignores a full storage quota when writing", async () => {
    const store = createPortalStore({ now });
    const big = "x".repeat(2_000_000);
    localStorage.setItem("filler", big);
    localStorage.setItem("filler2", big);
    await expect(store.setKv("theme", big)).resolves.toBeUndefined();
    await expect(
      store.saveSnapshot("parent:u1:bootstrap", { big }),
    ).resolves.toBe(T0);
    await expect(
      store.enqueueMutation(mutation("m1", { payload: { big } })),
    ).resolves.toBeUndefined();
    expect(await store.getKv("theme")).toBeNull();
    expect(await store.listMutations()).toEqual([]);
  });

  it("shares one store for the application", async () => {
    expect(portalStore.mode).toBe("fallback");
    await portalStore.setKv("theme", "dark");
    expect(localStorage.getItem("korvane_kv:theme")).toBe("dark");
    expect(await portalStore.getKv("theme")).toBe("dark");
  });
});
