// @vitest-environment jsdom
// The sync engine against the demo portal and its fault injection, in both
// places the client runs: a plain browser (outbox in web storage) and the
// host (outbox in real SQLite behind the SQL facility, requests through the
// HTTP facility). The portal's control API counts how often each change was
// applied, which is how "nothing twice" is checked.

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

import { requestJson } from "./apiClient";
import { endpoints } from "./endpoints";
import { createFileCache, MISSING_STAGED_FILE_MESSAGE } from "./fileCache";
import { type MutationRecord, type PortalStore } from "./portalStore";
import { onReconcile, type ReconcileEvent } from "./reconcile";
import {
  createSyncEngine,
  NO_ACK_MESSAGE,
  readResults,
  releasable,
  replaceTempIds,
  selectForFlush,
  type EnqueueInput,
  type SyncEngine,
  type SyncStatus,
} from "./syncEngine";
import {
  startDemoPortal,
  type DemoPortal,
  pointSettingsAt,
} from "./testing/devportal";
import { openStore, STORE_MODES } from "./testing/storeHarness";

// ---------------------------------------------------------------------------
// Pure rules

function record(
  id: string,
  extra: Partial<MutationRecord> = {},
): MutationRecord {
  return {
    mutationId: id,
    userId: "u1",
    role: "TEACHER",
    campusId: null,
    activeClassId: null,
    action: "PROFILE_NAME_UPDATE",
    label: null,
    payload: {},
    status: "PENDING",
    error: null,
    attempts: 0,
    createdAt: 1,
    updatedAt: 1,
    clientTempId: null,
    dependsOnMutationId: null,
    ...extra,
  };
}

describe("sync rules", () => {
  it("replaces temporary ids in text values at any depth, never in keys", () => {
    const ids = new Map([["tmp_1", "srv_9"]]);
    expect(
      replaceTempIds(
        {
          tmp_1: "tmp_1",
          list: ["tmp_1", "tmp_10", 5, null],
          nested: { deep: [{ id: "tmp_1" }] },
        },
        ids,
      ),
    ).toEqual({
      tmp_1: "srv_9",
      list: ["srv_9", "tmp_10", 5, null],
      nested: { deep: [{ id: "srv_9" }] },
    });
  });

  it.each([
    {
      name: "a change waits while what it depends on failed",
      outbox: [
        record("a", { status: "FAILED" }),
        record("b", { dependsOnMutationId: "a" }),
        record("c"),
      ],
      includeFailed: false,
      sent: ["c"],
    },
    {
      name: "with failed items both go, the dependency first",
      outbox: [
        record("a", { status: "FAILED" }),
        record("b", { dependsOnMutationId: "a" }),
      ],
      includeFailed: true,
      sent: ["a", "b"],
    },
    {
      name: "a change never goes ahead of a dependency that is on its way",
      outbox: [
        record("a", { status: "SYNCING" }),
        record("b", { dependsOnMutationId: "a" }),
        record("c", { dependsOnMutationId: "b" }),
      ],
      includeFailed: false,
      sent: [],
    },
    {
      name: "a dependency that has left the outbox holds nothing back",
      outbox: [record("b", { dependsOnMutationId: "gone" })],
      includeFailed: false,
      sent: ["b"],
    },
  ])("selection: $name", ({ outbox, includeFailed, sent }) => {
    const byId = new Map(outbox.map((m) => [m.mutationId, m]));
    expect(
      releasable(selectForFlush(outbox, includeFailed), byId).map(
        (m) => m.mutationId,
      ),
    ).toEqual(sent);
  });

  it("reads results by id and ignores what it cannot read", () => {
    const results = readResults({
      results: [
        { mutationId: "a", status: "APPLIED", result: { id: 42 } },
        { mutationId: "b", status: "REJECTED", error: "No" },
        { status: "APPLIED" },
        "junk",
      ],
    });
    expect([...results.keys()]).toEqual(["a", "b"]);
    expect(results.get("a")).toEqual({
      status: "APPLIED",
      error: null,
      id: "42",
    });
    expect(readResults({ results: "nope" }).size).toBe(0);
    expect(readResults(null).size).toBe(0);
  });
});

// ---------------------------------------------------------------------------
// Against the demo portal

// Replies that wait on a busy machine (every suite runs at once).
const SLOW = { timeout: 5000 };

const TEACHER = {
  userId: "usr_bfp_okafor",
  identifier: "ngozi.okafor@brookfield.example",
  password: "Teacher@2026",
  campusId: "sch_bfp",
  subjectId: "sub_bfp_mth",
  armId: "arm_bfp_p4a",
};

describe.each(STORE_MODES)("sync engine ($name)", (mode) => {
  let portal: DemoPortal;
  let token: string;
  let online = true;
  let store: PortalStore;
  let engine: SyncEngine;
  let events: EventTarget;
  const sent: unknown[] = [];
  const reconciles: ReconcileEvent[] = [];
  let stopReconcile: () => void = () => undefined;

  beforeAll(async () => {
    portal = await startDemoPortal();
    pointSettingsAt(portal.baseUrl);
    token = await portal.signIn(
      "brookfield",
      TEACHER.identifier,
      TEACHER.password,
    );
  }, 30_000);
  afterAll(() => portal.stop());

  /** A new engine over the same store: what a restarted page has. */
  function newEngine(): SyncEngine {
    events = new EventTarget();
    engine = createSyncEngine({
      store,
      isOnline: () => online,
      events,
      // The real client, with every batch body kept for the checks.
      request: (url, options) => {
        if (
          url === endpoints().PORTAL_SYNC() &&
          typeof options?.body === "string"
        )
          sent.push(JSON.parse(options.body));
        return requestJson(url, options);
      },
    });
    return engine;
  }

  beforeEach(async () => {
    mode.setUp();
    online = true;
    sent.length = 0;
    reconciles.length = 0;
    stopReconcile = onReconcile((event) => reconciles.push(event));
    store = await openStore(mode);
    newEngine();
    await portal.control("DELETE", "/__control/faults");
  });

  afterEach(() => {
    stopReconcile();
    mode.tearDown();
  });

  function input(extra: Partial<EnqueueInput>): EnqueueInput {
    return {
      userId: TEACHER.userId,
      role: "TEACHER",
      campusId: TEACHER.campusId,
      action: "PROFILE_NAME_UPDATE",
      payload: { name: "Ngozi Okafor" },
      ...extra,
    };
  }

  async function applications(): Promise<Record<string, number>> {
    const reply = (await portal.control(
      "GET",
      `/__control/mutations?userId=${TEACHER.userId}`,
    )) as {
      counts: Record<string, number>;
      mutations: { mutationId: string; deliveries: number }[];
    };
    return reply.counts;
  }

  async function deliveries(mutationId: string): Promise<number> {
    const reply = (await portal.control(
      "GET",
      `/__control/mutations?userId=${TEACHER.userId}`,
    )) as { mutations: { mutationId: string; deliveries: number }[] };
    return (
      reply.mutations.find((m) => m.mutationId === mutationId)?.deliveries ?? 0
    );
  }

  async function outbox(): Promise<MutationRecord[]> {
    return store.listMutations(TEACHER.userId);
  }

  async function stage(name: string, text: string): Promise<string> {
    const staged = await createFileCache(store).stage(
      new File([text], name, { type: "text/plain" }),
      { scope: `teacher:${TEACHER.userId}:default` },
    );
    return staged.blobId;
  }

  function enoteCreate(
    tempId: string,
    notes: Record<string, unknown>[],
    blobIds: string[],
  ): Partial<EnqueueInput> {
    return {
      action: "ENOTE_CREATE",
      label: "Fractions handout",
      clientTempId: tempId,
      attachmentBlobIds: blobIds,
      payload: {
        campusId: TEACHER.campusId,
        subjectId: TEACHER.subjectId,
        targetArmIds: [TEACHER.armId],
        notes,
      },
    };
  }

  it("queues offline, then sends on the online event without any user action", async () => {
    online = false;
    engine.attachSession(TEACHER.userId, token);
    const queued = await engine.enqueueAndMaybeSync(input({ token }));
    expect(queued.queued).toBe(true);
    expect(queued.syncedImmediately).toBe(false);
    expect(queued.mutation.label).toBe("PROFILE_NAME_UPDATE");
    expect((await outbox()).map((m) => m.status)).toEqual(["PENDING"]);

    const done = new Promise<void>((resolve) => {
      engine.subscribeComplete(({ appliedCount }) => {
        if (appliedCount === 1) resolve();
      });
    });
    online = true;
    events.dispatchEvent(new Event("online"));
    await done;
    expect(await outbox()).toEqual([]);
    expect((await applications())[queued.mutation.mutationId]).toBe(1);
    expect(reconciles.map((r) => r.reason)).toContain("outbox_flushed");
  });

  it("reports a rejection online: not synced, FAILED with the server's text", async () => {
    const result = await engine.enqueueAndMaybeSync(
      input({ token, payload: { name: "  " } }),
    );
    expect(result.syncedImmediately).toBe(false);
    const [item] = await outbox();
    expect(item?.status).toBe("FAILED");
    expect(item?.error).toBe("Full name is required.");
    expect(item?.attempts).toBe(1);
    const status = await engine.getStatus(TEACHER.userId);
    expect(status).toMatchObject({ failedCount: 1, pendingCount: 0 });
  });

  it("returns a change without acknowledgement to PENDING, and a resend is not applied twice", async () => {
    online = false;
    const first = await engine.enqueueAndMaybeSync(input({}));
    const second = await engine.enqueueAndMaybeSync(
      input({
        action: "NOTIFICATION_MARK_ALL_READ",
        payload: { markAll: true },
      }),
    );
    online = true;
    await portal.control("POST", "/__control/faults", {
      omitAckMutationId: first.mutation.mutationId,
    });
    const result = await engine.flush(TEACHER.userId, token);
    expect(result).toEqual({ appliedCount: 1, failedCount: 0 });
    const [left] = await outbox();
    expect(left).toMatchObject({
      mutationId: first.mutation.mutationId,
      status: "PENDING",
      error: NO_ACK_MESSAGE,
      attempts: 1,
    });

    // The server did apply it: the resend is acknowledged as ALREADY_APPLIED
    // and leaves the outbox like any applied change.
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 1,
      failedCount: 0,
    });
    expect(await outbox()).toEqual([]);
    const counts = await applications();
    expect(counts[first.mutation.mutationId]).toBe(1);
    expect(counts[second.mutation.mutationId]).toBe(1);
    expect(await deliveries(first.mutation.mutationId)).toBe(2);
  });

  it("puts the whole batch back when the connection drops mid-reply", async () => {
    online = false;
    const a = await engine.enqueueAndMaybeSync(input({}));
    const b = await engine.enqueueAndMaybeSync(
      input({ payload: { name: "N. Okafor" } }),
    );
    online = true;
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/portal/sync",
      dropAfterBytes: 10,
      remaining: 1,
    });
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 0,
      failedCount: 0,
    });
    const status = await engine.getStatus(TEACHER.userId);
    expect(status.lastError).not.toBeNull();
    expect(status.items.map((m) => [m.status, m.error, m.attempts])).toEqual([
      ["PENDING", null, 1],
      ["PENDING", null, 1],
    ]);

    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 2,
      failedCount: 0,
    });
    const counts = await applications();
    expect(counts[a.mutation.mutationId]).toBe(1);
    expect(counts[b.mutation.mutationId]).toBe(1);
  });

  it("sends a change queued during a flush right after that flush", async () => {
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/portal/sync",
      delayMs: 400,
      remaining: 1,
    });
    const first = engine.enqueueAndMaybeSync(input({ token }));
    await vi.waitFor(async () => {
      expect((await outbox())[0]?.status).toBe("SYNCING");
    }, SLOW);
    const during = await engine.enqueueAndMaybeSync(
      input({ token, payload: { name: "Mrs Okafor" } }),
    );
    expect(during.syncedImmediately).toBe(false);
    expect((await first).syncedImmediately).toBe(true);
    await vi.waitFor(async () => {
      expect(await outbox()).toEqual([]);
    }, SLOW);
    expect((await applications())[during.mutation.mutationId]).toBe(1);
  });

  it("puts changes a closed page left SYNCING back to PENDING and sends them once", async () => {
    online = false;
    const left = await engine.enqueueAndMaybeSync(input({}));
    await store.updateMutationStatus(
      left.mutation.mutationId,
      "SYNCING",
      null,
      true,
    );
    online = true;

    const restarted = newEngine();
    const statuses: SyncStatus[] = [];
    restarted.subscribe((status) => statuses.push(status));
    restarted.attachSession(TEACHER.userId, token);
    await vi.waitFor(async () => {
      expect(await outbox()).toEqual([]);
    }, SLOW);
    expect((await applications())[left.mutation.mutationId]).toBe(1);
    expect(statuses.at(-1)).toMatchObject({
      pendingCount: 0,
      isSyncing: false,
    });
  });

  it("sends two offline creates with a dependency in one batch, rewriting the temporary id", async () => {
    online = false;
    const fileA = await stage("fractions.txt", "Halves and quarters");
    const create = await engine.enqueueAndMaybeSync(
      input(
        enoteCreate(
          "tmp_enote_1",
          [{ title: "Fractions", description: "Week 3", stagedBlobId: fileA }],
          [fileA],
        ),
      ),
    );
    const remove = await engine.enqueueAndMaybeSync(
      input({
        action: "ENOTE_DELETE",
        payload: { noteId: "tmp_enote_1" },
        dependsOnMutationId: create.mutation.mutationId,
      }),
    );
    online = true;
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 2,
      failedCount: 0,
    });
    const batch = sent.at(-1) as {
      mutations: {
        mutationId: string;
        payload: Record<string, unknown>;
        clientTempId?: string;
      }[];
    };
    expect(batch.mutations.map((m) => m.mutationId)).toEqual([
      create.mutation.mutationId,
      remove.mutation.mutationId,
    ]);
    const note = (
      batch.mutations[0]?.payload.notes as Record<string, unknown>[]
    )[0];
    expect(note).toMatchObject({
      title: "Fractions",
      fileName: "fractions.txt",
      fileType: "text/plain",
    });
    expect(note?.storagePath).toEqual(note?.fileUrl);
    expect(note).not.toHaveProperty("stagedBlobId");
    // The staged file is gone with its applied change.
    expect(await store.hasBlob(fileA)).toBe(false);
  });

  it("holds a dependent change back while its dependency fails, until it is retried", async () => {
    // A slot is made but its file is not sent yet: the create is refused
    // until the file is there.
    const slot = await requestJson<{ storagePath: string; signedUrl: string }>(
      endpoints().ENOTE_PRESIGNED(),
      {
        method: "POST",
        token,
        body: JSON.stringify({
          fileName: "late.txt",
          fileType: "text/plain",
          fileSize: 4,
        }),
      },
    );
    online = false;
    const create = await engine.enqueueAndMaybeSync(
      input({
        ...enoteCreate(
          "tmp_enote_late",
          [
            {
              title: "Late",
              description: "",
              storagePath: slot.storagePath,
              fileUrl: slot.storagePath,
              fileName: "late.txt",
              mimeType: "text/plain",
              fileType: "text/plain",
              fileSize: 4,
            },
          ],
          [],
        ),
      }),
    );
    const remove = await engine.enqueueAndMaybeSync(
      input({
        action: "ENOTE_DELETE",
        payload: { noteId: "tmp_enote_late" },
        dependsOnMutationId: create.mutation.mutationId,
      }),
    );
    online = true;
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 0,
      failedCount: 1,
    });
    // Both went in one batch; the dependent, refused only for want of the
    // note, waits instead of failing, and ordinary flushes leave it alone.
    expect(await deliveries(remove.mutation.mutationId)).toBe(1);
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 0,
      failedCount: 0,
    });
    expect(await deliveries(remove.mutation.mutationId)).toBe(1);
    expect((await outbox()).map((m) => m.status)).toEqual([
      "FAILED",
      "PENDING",
    ]);

    const put = await fetch(slot.signedUrl, {
      method: "PUT",
      headers: { "Content-Type": "text/plain" },
      body: "late",
    });
    expect(put.ok).toBe(true);
    const retried = await engine.retryMutation(
      create.mutation.mutationId,
      TEACHER.userId,
      token,
    );
    expect(retried).toEqual({ appliedCount: 2, failedCount: 0 });
    expect(await outbox()).toEqual([]);
  });

  it("sends the dependent change once its failed dependency is discarded", async () => {
    online = false;
    const bad = await engine.enqueueAndMaybeSync(
      input(
        enoteCreate(
          "tmp_enote_bad",
          [{ title: "", description: "", storagePath: "nowhere/at/all.txt" }],
          [],
        ),
      ),
    );
    const after = await engine.enqueueAndMaybeSync(
      input({
        action: "ENOTE_DELETE",
        payload: { noteId: "tmp_enote_bad" },
        dependsOnMutationId: bad.mutation.mutationId,
      }),
    );
    online = true;
    await engine.flush(TEACHER.userId, token);
    await engine.flush(TEACHER.userId, token);
    expect(await deliveries(after.mutation.mutationId)).toBe(1);
    expect((await outbox()).map((m) => m.status)).toEqual([
      "FAILED",
      "PENDING",
    ]);

    await engine.discardMutation(bad.mutation.mutationId, TEACHER.userId);
    expect(reconciles.map((r) => r.reason)).toContain("mutation_discarded");
    // Now it goes, and is answered on its own account.
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 0,
      failedCount: 1,
    });
    expect(await deliveries(after.mutation.mutationId)).toBe(2);
    expect((await outbox()).map((m) => m.status)).toEqual(["FAILED"]);
  });

  it("leaves only the change whose upload failed pending; the rest of the batch goes", async () => {
    online = false;
    const one = await stage("one.txt", "first file");
    const two = await stage("two.txt", "second file");
    const before = await engine.enqueueAndMaybeSync(input({}));
    const notes = await engine.enqueueAndMaybeSync(
      input(
        enoteCreate(
          "tmp_enote_pair",
          [
            { title: "One", description: "", stagedBlobId: one },
            { title: "Two", description: "", stagedBlobId: two },
          ],
          [one, two],
        ),
      ),
    );
    const later = await engine.enqueueAndMaybeSync(
      input({
        action: "NOTIFICATION_MARK_ALL_READ",
        payload: { markAll: true },
      }),
    );
    online = true;
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/local-upload/",
      errorRate: 1,
      errorStatus: 503,
      remaining: 1,
    });
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 2,
      failedCount: 0,
    });
    const [left] = await outbox();
    expect(left?.mutationId).toBe(notes.mutation.mutationId);
    expect(left?.status).toBe("PENDING");
    expect(left?.attempts).toBe(1);
    expect(left?.error).toBeTruthy();
    const counts = await applications();
    expect(counts[before.mutation.mutationId]).toBe(1);
    expect(counts[later.mutation.mutationId]).toBe(1);
    expect(counts[notes.mutation.mutationId]).toBeUndefined();

    // The next flush uploads and sends it; its files are then gone locally.
    expect(await engine.flush(TEACHER.userId, token)).toEqual({
      appliedCount: 1,
      failedCount: 0,
    });
    expect(await store.hasBlob(one)).toBe(false);
    expect(await store.hasBlob(two)).toBe(false);
    const listing = await requestJson(
      endpoints().ENOTES({ campusId: TEACHER.campusId }),
      { token, campusId: TEACHER.campusId },
    );
    expect(JSON.stringify(listing)).toContain("two.txt");
  });

  it("keeps the files that went up when a later one of the same change cannot", async () => {
    online = false;
    const one = await stage("kept.txt", "uploaded once");
    const two = await stage("lost.txt", "never found");
    await store.deleteBlob(two);
    const notes = await engine.enqueueAndMaybeSync(
      input(
        enoteCreate(
          "tmp_enote_lost",
          [
            { title: "Kept", description: "", stagedBlobId: one },
            { title: "Lost", description: "", stagedBlobId: two },
          ],
          [one, two],
        ),
      ),
    );
    online = true;
    await engine.flush(TEACHER.userId, token);
    const [left] = await outbox();
    expect(left?.mutationId).toBe(notes.mutation.mutationId);
    expect(left?.error).toBe(MISSING_STAGED_FILE_MESSAGE);
    const stored = (left?.payload as { notes: Record<string, unknown>[] })
      .notes;
    expect(stored[0]?.storagePath).toEqual(expect.any(String));
    expect(stored[1]).toMatchObject({ stagedBlobId: two });
    expect(sent).toEqual([]);
  });

  it("keeps every change when the portal refuses the session itself", async () => {
    // An account of its own: its sessions are revoked here.
    const own = await portal.signIn(
      "brookfield",
      "samuel.eze@brookfield.example",
      "Teacher@2026",
    );
    const users = (await portal.control(
      "GET",
      "/__control/users?subdomain=brookfield",
    )) as { users: { id: string; email: string | null }[] };
    const samuel = users.users.find(
      (u) => u.email === "samuel.eze@brookfield.example",
    );
    const userId = samuel?.id ?? "";
    online = false;
    await engine.enqueueAndMaybeSync(input({ userId }));
    await engine.enqueueAndMaybeSync(
      input({ userId, payload: { name: "S. Eze" } }),
    );
    online = true;
    await portal.control("POST", "/__control/account-state", {
      userId,
      state: "SESSION_REVOKED",
    });
    expect(await engine.flush(userId, own)).toEqual({
      appliedCount: 0,
      failedCount: 0,
    });
    const status = await engine.getStatus(userId);
    expect(status.lastError).toEqual(expect.any(String));
    expect(status.lastError).not.toBe("");
    expect(status.items.map((m) => [m.status, m.attempts])).toEqual([
      ["PENDING", 1],
      ["PENDING", 1],
    ]);
    await portal.control("POST", "/__control/account-state", {
      userId,
      state: "ACTIVE",
    });
  });

  it("keeps the temporary-id map across a restart while a queued change still needs it", async () => {
    const file = await stage("map.txt", "temporary ids");
    online = false;
    const create = await engine.enqueueAndMaybeSync(
      input(
        enoteCreate(
          "tmp_enote_map",
          [{ title: "Map", description: "", stagedBlobId: file }],
          [file],
        ),
      ),
    );
    // A change queued before the restart that refers to the new note, held
    // back by hand so the create goes alone.
    const later = record("held", {
      userId: TEACHER.userId,
      action: "ENOTE_DELETE",
      payload: { noteId: "tmp_enote_map" },
      createdAt: Date.now() + 1000,
      status: "FAILED",
      error: "held back",
    });
    await store.enqueueMutation(later);
    online = true;
    expect((await engine.flush(TEACHER.userId, token)).appliedCount).toBe(1);
    expect(await outbox()).toEqual([
      expect.objectContaining({ mutationId: "held" }),
    ]);
    expect(await store.hasBlob(file)).toBe(false);
    expect(create.syncedImmediately).toBe(false);

    const restarted = newEngine();
    const serverId = await restarted.resolveId(TEACHER.userId, "tmp_enote_map");
    expect(serverId).not.toBe("tmp_enote_map");
    sent.length = 0;
    expect(
      await restarted.retryMutation("held", TEACHER.userId, token),
    ).toEqual({ appliedCount: 1, failedCount: 0 });
    const batch = sent.at(-1) as {
      mutations: { payload: { noteId: string } }[];
    };
    expect(batch.mutations[0]?.payload.noteId).toBe(serverId);
    // Nothing refers to it any more: the map entry is gone.
    expect(await newEngine().resolveId(TEACHER.userId, "tmp_enote_map")).toBe(
      "tmp_enote_map",
    );
  });
});
