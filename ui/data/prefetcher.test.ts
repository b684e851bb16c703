// @vitest-environment jsdom
// The prefetcher against real HTTP servers on 127.0.0.1: a scripted portal of
// our own that records every request and answers as each test says (digest
// replies, slow replies, failures), and the demo portal for a whole sign-in
// to digest round. Sections land in the real section cache over the real
// portal store (web storage in this page).
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";

import { act, renderHook } from "@testing-library/react";
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
} from "vitest";

import { requestJson } from "./apiClient";
import { endpoints } from "./endpoints";
import {
  buildRegistry,
  createPrefetcher,
  PREFETCH_INTERVAL_MS,
  PREPARING_LABEL,
  type Prefetcher,
  type PrefetcherDeps,
  type PrefetchProgress,
  type RegistryEntry,
  type VisibilitySource,
} from "./prefetcher";
import { createPortalStore, type PortalStore } from "./portalStore";
import { onReconcile, type ReconcileEvent } from "./reconcile";
import { createSectionCache, type SectionCache } from "./sectionCache";
import type { ScopeSession } from "./sectionScopes";
import {
  startDemoPortal,
  type DemoPortal,
  pointSettingsAt,
} from "./testing/devportal";
import { usePrefetchProgress } from "./usePrefetchProgress";

async function waitFor(
  condition: () => boolean,
  what = "the condition",
): Promise<void> {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 5));
  }
}

// ---------------------------------------------------------------------------
// The scripted portal

interface Logged {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
}

interface Reply {
  status?: number;
  body: unknown;
}

type Handler = (request: Logged) => Reply | Promise<Reply>;

const DIGEST_PATH = "/api/portal/sync/digest";

interface ScriptedPortal {
  baseUrl: string;
  log: Logged[];
  /** Sets the answer for a path (every request to it, until changed). */
  answer(path: string, handler: Handler): void;
  /**
   * Holds the next request to `path` until `release` is called: `arrived`
   * resolves once the request is in.
   */
  hold(path: string): { arrived: Promise<void>; release: () => void };
  /** The paths requested, in order, with their query string. */
  paths(): string[];
  reset(): void;
  close(): Promise<void>;
}

async function startScriptedPortal(): Promise<ScriptedPortal> {
  const log: Logged[] = [];
  const handlers = new Map<string, Handler>();
  const holds = new Map<string, { arrive: () => void; gate: Promise<void> }>();
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const entry: Logged = {
      method: req.method ?? "GET",
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
    };
    log.push(entry);
    req.resume();
    void (async () => {
      const held = holds.get(entry.path);
      if (held !== undefined) {
        holds.delete(entry.path);
        held.arrive();
        await held.gate;
      }
      const handler = handlers.get(entry.path);
      const reply: Reply =
        handler !== undefined
          ? await handler(entry)
          : entry.path === DIGEST_PATH
            ? { body: { unchanged: true } }
            : { body: { path: entry.path, query: url.search } };
      res.writeHead(reply.status ?? 200, {
        "Content-Type": "application/json",
      });
      res.end(JSON.stringify(reply.body));
    })();
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${String(port)}`,
    log,
    answer(path, handler) {
      handlers.set(path, handler);
    },
    hold(path) {
      let arrive: () => void = () => undefined;
      let release: () => void = () => undefined;
      const arrived = new Promise<void>((done) => {
        arrive = done;
      });
      const gate = new Promise<void>((done) => {
        release = done;
      });
      holds.set(path, { arrive, gate });
      return { arrived, release };
    },
    paths: () =>
      log.map(
        (r) => r.path + (r.query.size > 0 ? `?${r.query.toString()}` : ""),
      ),
    reset() {
      log.length = 0;
      handlers.clear();
      holds.clear();
    },
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => {
          done();
        });
      }),
  };
}

// ---------------------------------------------------------------------------
// Sessions

function parentSession(children: Record<string, unknown>[]): ScopeSession {
  return {
    token: "tok-parent",
    user: { id: "p1", role: "PARENT", schoolId: "camp1", children },
    activeCampusId: "camp1",
    activeClassId: null,
  };
}

function teacherSession(classId: string | null, classTeacher = false) {
  return {
    token: "tok-teacher",
    user: {
      id: "t1",
      role: "TEACHER",
      schoolId: "camp1",
      hasClassTeacherRole: classTeacher,
    },
    activeCampusId: "camp1",
    activeClassId: classId,
  } satisfies ScopeSession;
}

const director: ScopeSession = {
  token: "tok-director",
  user: { id: "d1", role: "DIRECTOR", schoolId: null },
  activeCampusId: null,
  activeClassId: null,
};

const admin: ScopeSession = {
  token: "tok-admin",
  user: { id: "a1", role: "ADMIN", schoolId: "camp1" },
  activeCampusId: "camp1",
  activeClassId: null,
};

const student: ScopeSession = {
  token: "tok-student",
  user: { id: "s1", role: "STUDENT", schoolId: "camp1" },
  activeCampusId: "camp1",
  activeClassId: null,
};

// ---------------------------------------------------------------------------
// The registry

// scope, key, digest keys, priority, path and query, context header
type Row = [string, string, string, 1 | 2, string, "" | "campus" | "class"];

const REGISTRY_BASE = "http://127.0.0.1:9";

function rowsOf(registry: RegistryEntry[], sessionToken: string): Row[] {
  return registry.map((entry) => {
    const { url, options } = entry.fetch();
    expect(url.startsWith(REGISTRY_BASE)).toBe(true);
    const { token, campusId, activeClassId, ...rest } = options;
    expect(token).toBe(sessionToken);
    expect(rest).toEqual({});
    const context =
      campusId !== undefined && activeClassId !== undefined
        ? "both"
        : campusId !== undefined
          ? "campus"
          : activeClassId !== undefined
            ? "class"
            : "";
    if (context === "campus") expect(campusId).toBe("camp1");
    if (context === "class") expect(activeClassId).toBe("jss1");
    return [
      entry.scope,
      entry.key,
      entry.digestKeys.join(","),
      entry.priority,
      url.slice(REGISTRY_BASE.length),
      context as Row[5],
    ];
  });
}

const D = "director:d1";
const A = "admin:a1:camp1";
const T = "teacher:t1:jss1";
const H = "teacher_hub:t1:camp1";
const DA = "/api/portal/director/actions";
const AA = "/api/portal/admin/actions";

const campusContent = (scope: string): Row[] => [
  [
    scope,
    "cbt:camp1",
    "cbt",
    2,
    "/api/portal/cbt/actions?campusId=camp1",
    "campus",
  ],
  [scope, "enotes:camp1", "enotes", 2, "/api/enotes?campusId=camp1", "campus"],
  [
    scope,
    "lesson_notes:camp1",
    "lesson_notes",
    2,
    "/api/portal/lesson-notes?campusId=camp1&scope=all",
    "campus",
  ],
  [
    scope,
    "curriculum:camp1",
    "curriculum",
    2,
    "/api/portal/curriculum?campusId=camp1",
    "campus",
  ],
];

const registryCases: [string, ScopeSession, string | null, Row[]][] = [
  [
    "director",
    director,
    "camp1",
    [
      [D, "bootstrap", "bootstrap", 1, "/api/portal/director/bootstrap", ""],
      [
        D,
        "admins_directory",
        "admins_directory",
        1,
        `${DA}?view=admins_directory`,
        "",
      ],
      [
        D,
        "staff_vault",
        "admins_directory,teachers_directory",
        2,
        `${DA}?view=staff_vault`,
        "",
      ],
      [
        D,
        "teachers_directory",
        "teachers_directory",
        2,
        `${DA}?view=teachers_directory`,
        "",
      ],
      [D, "exams", "exams", 2, `${DA}?view=exams`, ""],
      [D, "enotes:ALL", "enotes", 2, `${DA}?view=enotes`, ""],
      [
        D,
        "lesson_notes:default",
        "lesson_notes",
        2,
        "/api/portal/lesson-notes?campusId=camp1&scope=all",
        "campus",
      ],
      [
        D,
        "curriculum:director",
        "curriculum",
        2,
        "/api/portal/curriculum?view=director",
        "",
      ],
      [
        D,
        "curriculum:camp1",
        "curriculum",
        2,
        "/api/portal/curriculum?campusId=camp1",
        "campus",
      ],
      [D, "report_cards", "report_cards", 2, `${DA}?view=report_cards`, ""],
      [
        D,
        "analytics:students",
        "bootstrap,exams,teachers_directory",
        2,
        `${DA}?view=analytics&tab=students`,
        "",
      ],
    ],
  ],
  [
    "administrator",
    admin,
    null,
    [
      [
        A,
        "bootstrap",
        "bootstrap",
        1,
        "/api/portal/admin/bootstrap?campusId=camp1",
        "campus",
      ],
      [
        A,
        "submissions",
        "submissions",
        1,
        `${AA}?view=submissions&campusId=camp1`,
        "campus",
      ],
      [
        A,
        "expiry",
        "bootstrap",
        1,
        `${AA}?view=expiry&campusId=camp1`,
        "campus",
      ],
      [
        A,
        "parents",
        "parents",
        2,
        `${AA}?view=parents&campusId=camp1`,
        "campus",
      ],
      [A, "admins", "admins", 2, `${AA}?view=admins&campusId=camp1`, "campus"],
      ...campusContent(A),
      [
        A,
        "comments",
        "comments",
        2,
        `${AA}?view=comments&campusId=camp1`,
        "campus",
      ],
    ],
  ],
  [
    "teacher",
    teacherSession("jss1"),
    null,
    [
      [
        T,
        "bootstrap",
        "bootstrap",
        1,
        "/api/portal/teacher/bootstrap",
        "class",
      ],
      ...campusContent(H),
    ],
  ],
  [
    "class teacher",
    teacherSession("jss1", true),
    null,
    [
      [
        T,
        "bootstrap",
        "bootstrap",
        1,
        "/api/portal/teacher/bootstrap",
        "class",
      ],
      ...campusContent(H),
      [
        T,
        "reports_summary",
        "reports_summary",
        1,
        "/api/teacher/reports/summary",
        "class",
      ],
    ],
  ],
  [
    "student",
    student,
    null,
    [
      [
        "student:s1",
        "bootstrap",
        "bootstrap",
        1,
        "/api/portal/student/bootstrap",
        "",
      ],
      [
        "student:s1",
        "assessments",
        "assessments",
        1,
        "/api/portal/student/assessments",
        "",
      ],
      [
        "student:s1",
        "enotes:camp1",
        "enotes",
        2,
        "/api/enotes?campusId=camp1",
        "campus",
      ],
      [
        "student:s1",
        "curriculum",
        "curriculum",
        2,
        "/api/portal/student/curriculum?campusId=camp1",
        "campus",
      ],
    ],
  ],
  [
    "parent with two children",
    parentSession([{ id: "c1" }, { id: "c2" }]),
    null,
    [
      [
        "parent:p1",
        "bootstrap",
        "bootstrap",
        1,
        "/api/portal/parent/bootstrap",
        "",
      ],
      [
        "parent:p1",
        "perf:c1",
        "perf:c1",
        1,
        "/api/portal/parent/performance?studentId=c1",
        "",
      ],
      [
        "parent:p1",
        "enotes:camp1:c1",
        "enotes",
        2,
        "/api/enotes?campusId=camp1&studentId=c1",
        "",
      ],
      [
        "parent:p1",
        "curriculum:c1",
        "curriculum",
        2,
        "/api/portal/parent/curriculum?childId=c1",
        "",
      ],
      [
        "parent:p1",
        "perf:c2",
        "perf:c2",
        1,
        "/api/portal/parent/performance?studentId=c2",
        "",
      ],
      [
        "parent:p1",
        "enotes:camp1:c2",
        "enotes",
        2,
        "/api/enotes?campusId=camp1&studentId=c2",
        "",
      ],
      [
        "parent:p1",
        "curriculum:c2",
        "curriculum",
        2,
        "/api/portal/parent/curriculum?childId=c2",
        "",
      ],
    ],
  ],
];

describe("the section registry", () => {
  beforeAll(() => {
    pointSettingsAt(REGISTRY_BASE);
  });

  it.each(registryCases)("%s", (_, session, campus, expected) => {
    expect(rowsOf(buildRegistry(session, campus), session.token)).toEqual(
      expected,
    );
  });

  it("reads a child's id from id, else studentId, else studentProfileId", () => {
    const keys = buildRegistry(
      parentSession([
        { id: "c1", studentId: "ignored" },
        { studentId: 42 },
        { studentProfileId: "c3" },
        { name: "no id at all" },
        { id: "c1" },
      ]),
    )
      .filter((entry) => entry.key.startsWith("perf:"))
      .map((entry) => entry.key);
    expect(keys).toEqual(["perf:c1", "perf:42", "perf:c3"]);
  });

  it("without any campus the keys say default and no request names a campus", () => {
    const registry = buildRegistry({
      ...admin,
      activeCampusId: null,
      user: { id: "a1", role: "ADMIN", schoolId: null },
    });
    expect(registry.map((entry) => entry.scope)).toContain("admin:a1:default");
    expect(registry.map((entry) => entry.key)).toContain("cbt:default");
    for (const entry of registry) {
      const { url, options } = entry.fetch();
      expect(url).not.toContain("campusId");
      expect(options.campusId).toBeUndefined();
    }
  });

  it("the campus falls back to the active campus, then the user's school", () => {
    expect(
      buildRegistry({
        ...student,
        activeCampusId: null,
        user: { ...student.user, schoolId: "s9" },
      }).map((entry) => entry.key),
    ).toContain("enotes:s9");
    expect(
      buildRegistry(teacherSession("jss1"), "camp2").map(
        (e) => `${e.scope}/${e.key}`,
      ),
    ).toContain("teacher_hub:t1:camp2/cbt:camp2");
  });

  it("knows no sections for a role it does not know", () => {
    expect(
      buildRegistry({ ...student, user: { id: "x", role: "AUDITOR" } }),
    ).toEqual([]);
  });
});

// ---------------------------------------------------------------------------
// Runs

interface Harness {
  prefetcher: Prefetcher;
  cache: SectionCache;
  store: PortalStore;
  /** The browser's online flag. */
  online: { value: boolean };
  win: EventTarget;
  doc: EventTarget & { hidden: boolean };
  timers: { ms: number; tick: () => void; stopped: boolean }[];
  /** Calls the sync engine's completion listeners. */
  completeSync(): void;
  completionListeners(): number;
  progress: PrefetchProgress[];
  reconciles: ReconcileEvent[];
}

const stops: (() => void)[] = [];

function harness(overrides: Partial<PrefetcherDeps> = {}): Harness {
  const store = createPortalStore({ storage: localStorage });
  const cache = createSectionCache({ store, storage: () => localStorage });
  const online = { value: true };
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { hidden: false });
  const timers: Harness["timers"] = [];
  const completions = new Set<() => void>();
  const prefetcher = createPrefetcher({
    cache,
    store,
    browserOnline: () => online.value,
    window: win,
    document: doc satisfies VisibilitySource,
    every(ms, tick) {
      const timer = { ms, tick, stopped: false };
      timers.push(timer);
      return () => {
        timer.stopped = true;
      };
    },
    subscribeComplete(listener) {
      const entry = () => {
        listener();
      };
      completions.add(entry);
      return () => {
        completions.delete(entry);
      };
    },
    ...overrides,
  });
  const progress: PrefetchProgress[] = [];
  stops.push(
    prefetcher.subscribeProgress((p) => {
      progress.push(p);
    }),
  );
  const reconciles: ReconcileEvent[] = [];
  stops.push(
    onReconcile((event) => {
      reconciles.push(event);
    }),
  );
  stops.push(() => {
    prefetcher.attachPrefetcher(null, false);
  });
  return {
    prefetcher,
    cache,
    store,
    online,
    win,
    doc,
    timers,
    completeSync() {
      for (const listener of [...completions]) listener();
    },
    completionListeners: () => completions.size,
    progress,
    reconciles,
  };
}

/** Labels in the order shown, without repeats. */
function labelsOf(progress: PrefetchProgress[]): (string | null)[] {
  const labels: (string | null)[] = [];
  for (const p of progress) {
    if (labels.at(-1) !== p.activeLabel) labels.push(p.activeLabel);
  }
  return labels;
}

const settle = () => new Promise((done) => setTimeout(done, 60));

describe("prefetch runs (scripted portal)", () => {
  let portal: ScriptedPortal;
  /** Digest replies in order; once used up, "unchanged". */
  let digestReplies: Reply[];

  beforeAll(async () => {
    portal = await startScriptedPortal();
  });
  afterAll(() => portal.close());
  beforeEach(() => {
    pointSettingsAt(portal.baseUrl);
    portal.reset();
    localStorage.clear();
    digestReplies = [];
    portal.answer(
      DIGEST_PATH,
      () => digestReplies.shift() ?? { body: { unchanged: true } },
    );
  });
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
    localStorage.clear();
  });

  const digestRequests = () => portal.log.filter((r) => r.path === DIGEST_PATH);

  it("fetches every priority 1 section before any priority 2 one, then the profile and the digest", async () => {
    const h = harness();
    h.prefetcher.attachPrefetcher(
      parentSession([{ id: "c1" }, { id: "c2" }]),
      true,
    );
    // A second request during the run joins it.
    await h.prefetcher.runPrefetch(true);

    expect(portal.paths()).toEqual([
      "/api/portal/parent/bootstrap",
      "/api/portal/parent/performance?studentId=c1",
      "/api/portal/parent/performance?studentId=c2",
      "/api/enotes?campusId=camp1&studentId=c1",
      "/api/portal/parent/curriculum?childId=c1",
      "/api/enotes?campusId=camp1&studentId=c2",
      "/api/portal/parent/curriculum?childId=c2",
      "/api/portal/profile",
      "/api/portal/sync/digest?campusId=camp1",
    ]);
    for (const r of portal.log) {
      expect(r.headers.authorization).toBe("Bearer tok-parent");
    }
    // The E-Notes of a child name the campus in the query only.
    expect(portal.log[3]?.headers["x-portal-campus-id"]).toBeUndefined();
    expect(digestRequests()[0]?.headers["x-portal-campus-id"]).toBe("camp1");

    const perf = await h.cache.loadSection("parent:p1", "perf:c2");
    expect(perf?.data).toEqual({
      path: "/api/portal/parent/performance",
      query: "?studentId=c2",
    });
    expect(perf?.source).toBe("network");
    expect(
      (await h.cache.loadSection("profile:p1", "profile"))?.data,
    ).toMatchObject({ path: "/api/portal/profile" });

    expect(labelsOf(h.progress)).toEqual([
      null,
      PREPARING_LABEL,
      "Syncing bootstrap...",
      "Syncing perf:c1...",
      "Syncing perf:c2...",
      "Syncing enotes:camp1:c1...",
      "Syncing curriculum:c1...",
      "Syncing enotes:camp1:c2...",
      "Syncing curriculum:c2...",
      null,
    ]);
    expect(h.prefetcher.getProgress()).toMatchObject({
      isPrewarming: false,
      isCheckingDigest: false,
      activeLabel: null,
      // The seven parent sections; the profile has a scope of its own.
      cachedSectionsCount: 7,
    });
    expect(h.prefetcher.getProgress().lastDigestAt).not.toBeNull();

    // Cached sections are not fetched again; the digest is asked every run.
    portal.reset();
    portal.answer(DIGEST_PATH, () => ({ body: { unchanged: true } }));
    await h.prefetcher.runPrefetch(true);
    expect(portal.paths()).toEqual(["/api/portal/sync/digest?campusId=camp1"]);
  });

  it("a teacher's class switch fetches the class's bootstrap and reuses the shared sections", async () => {
    const h = harness();
    h.prefetcher.attachPrefetcher(teacherSession("jss1"), true);
    await h.prefetcher.runPrefetch(true);
    expect(portal.paths()).toEqual([
      "/api/portal/teacher/bootstrap",
      "/api/portal/cbt/actions?campusId=camp1",
      "/api/enotes?campusId=camp1",
      "/api/portal/lesson-notes?campusId=camp1&scope=all",
      "/api/portal/curriculum?campusId=camp1",
      "/api/portal/profile",
      "/api/portal/sync/digest?campusId=camp1",
    ]);
    expect(portal.log[0]?.headers["x-active-class-id"]).toBe("jss1");
    expect(portal.log[1]?.headers["x-portal-campus-id"]).toBe("camp1");
    expect(labelsOf(h.progress)).toContain("Syncing lesson notes:camp1...");

    portal.reset();
    portal.answer(DIGEST_PATH, () => ({ body: { unchanged: true } }));
    h.prefetcher.attachPrefetcher(teacherSession("jss2"), true);
    await h.prefetcher.runPrefetch(true);
    expect(portal.paths()).toEqual([
      "/api/portal/teacher/bootstrap",
      "/api/portal/sync/digest?campusId=camp1",
    ]);
    expect(portal.log[0]?.headers["x-active-class-id"]).toBe("jss2");
    expect(
      await h.cache.loadSection("teacher:t1:jss1", "bootstrap"),
    ).not.toBeNull();
    expect(
      await h.cache.loadSection("teacher:t1:jss2", "bootstrap"),
    ).not.toBeNull();
    expect(h.prefetcher.getProgress().cachedSectionsCount).toBe(1);

    // Attaching the same session again is no change: nothing runs.
    portal.reset();
    h.prefetcher.attachPrefetcher(teacherSession("jss2"), true);
    await settle();
    expect(portal.log).toEqual([]);
  });

  it("refetches only the sections whose digest changed, and says so", async () => {
    const h = harness();
    let refreshed = 0;
    h.prefetcher.setNotificationRefresher(() => {
      refreshed += 1;
    });
    const digests = { bootstrap: "b1", assessments: "a1", notifications: "n1" };
    digestReplies = [
      {
        body: {
          unchanged: false,
          overallDigest: "o1",
          sectionDigests: digests,
        },
      },
    ];
    h.prefetcher.attachPrefetcher(student, true);
    await h.prefetcher.runPrefetch(true);
    // The first check knows no digest: every named section counts as changed.
    const first = digestRequests()[0];
    expect(first?.query.has("digest")).toBe(false);
    expect(portal.paths().slice(-3)).toEqual([
      "/api/portal/sync/digest?campusId=camp1",
      "/api/portal/student/bootstrap",
      "/api/portal/student/assessments",
    ]);
    expect(refreshed).toBe(1);
    expect(h.reconciles.map((r) => r.reason)).toEqual(["background_digest"]);
    expect(h.prefetcher.getProgress().lastDeltaUpdateAt).not.toBeNull();

    // Unchanged: nothing is fetched, nothing is broadcast, whatever else
    // the reply holds.
    portal.log.length = 0;
    digestReplies = [
      {
        body: {
          unchanged: true,
          overallDigest: "o1",
          sectionDigests: { ...digests, assessments: "other" },
        },
      },
    ];
    await h.prefetcher.runPrefetch(false);
    expect(portal.paths()).toEqual([
      "/api/portal/sync/digest?campusId=camp1&digest=o1",
    ]);
    expect(h.reconciles).toHaveLength(1);

    // One name changed: only the sections it invalidates.
    portal.log.length = 0;
    digestReplies = [
      {
        body: {
          overallDigest: "o2",
          sectionDigests: { ...digests, assessments: "a2" },
        },
      },
    ];
    await h.prefetcher.runPrefetch(false);
    expect(portal.paths()).toEqual([
      "/api/portal/sync/digest?campusId=camp1&digest=o1",
      "/api/portal/student/assessments",
    ]);
    expect(refreshed).toBe(1);
    expect(h.reconciles).toHaveLength(2);

    // The same digests again, or a reply without them: nothing to do.
    portal.log.length = 0;
    digestReplies = [
      {
        body: {
          overallDigest: "o3",
          sectionDigests: { ...digests, assessments: "a2" },
        },
      },
      { body: { overallDigest: "o4" } },
    ];
    await h.prefetcher.runPrefetch(false);
    await h.prefetcher.runPrefetch(false);
    expect(portal.paths()).toEqual([
      "/api/portal/sync/digest?campusId=camp1&digest=o2",
      "/api/portal/sync/digest?campusId=camp1&digest=o3",
    ]);
    expect(h.reconciles).toHaveLength(2);
    expect(h.prefetcher.getProgress().isCheckingDigest).toBe(false);
  });

  it("going offline mid-run stops before the next section and keeps what was fetched", async () => {
    const h = harness();
    const held = portal.hold("/api/portal/parent/performance");
    h.prefetcher.attachPrefetcher(
      parentSession([{ id: "c1" }, { id: "c2" }]),
      true,
    );
    const run = h.prefetcher.runPrefetch(true);
    await held.arrived;
    h.online.value = false;
    held.release();
    await run;

    expect(portal.paths()).toEqual([
      "/api/portal/parent/bootstrap",
      "/api/portal/parent/performance?studentId=c1",
    ]);
    expect(await h.cache.loadSection("parent:p1", "bootstrap")).not.toBeNull();
    expect(await h.cache.loadSection("parent:p1", "perf:c1")).not.toBeNull();
    expect(await h.cache.loadSection("parent:p1", "perf:c2")).toBeNull();
    expect(h.prefetcher.getProgress()).toMatchObject({
      isPrewarming: false,
      isCheckingDigest: false,
      activeLabel: null,
    });

    // Offline, nothing runs at all.
    await h.prefetcher.runPrefetch(true);
    expect(portal.log).toHaveLength(2);

    // Back online: the rest, and only the rest.
    portal.log.length = 0;
    h.online.value = true;
    h.win.dispatchEvent(new Event("online"));
    await waitFor(() => digestRequests().length === 1, "the digest check");
    expect(portal.paths()).toEqual([
      "/api/portal/parent/performance?studentId=c2",
      "/api/enotes?campusId=camp1&studentId=c1",
      "/api/portal/parent/curriculum?childId=c1",
      "/api/enotes?campusId=camp1&studentId=c2",
      "/api/portal/parent/curriculum?childId=c2",
      "/api/portal/profile",
      "/api/portal/sync/digest?campusId=camp1",
    ]);
  });

  it("a full run asked for a new session while the old one runs prewarms the new user after it", async () => {
    const h = harness();
    const held = portal.hold("/api/portal/parent/bootstrap");
    h.prefetcher.attachPrefetcher(parentSession([{ id: "c1" }]), true);
    const first = h.prefetcher.runPrefetch(true);
    await held.arrived;

    h.prefetcher.attachPrefetcher(teacherSession("jss1"), true);
    const second = h.prefetcher.runPrefetch(true);
    held.release();
    await Promise.all([first, second]);

    expect(portal.paths()).toEqual([
      "/api/portal/parent/bootstrap",
      "/api/portal/teacher/bootstrap",
      "/api/portal/cbt/actions?campusId=camp1",
      "/api/enotes?campusId=camp1",
      "/api/portal/lesson-notes?campusId=camp1&scope=all",
      "/api/portal/curriculum?campusId=camp1",
      "/api/portal/profile",
      "/api/portal/sync/digest?campusId=camp1",
    ]);
    expect(portal.log.at(-1)?.headers.authorization).toBe("Bearer tok-teacher");
    expect(
      await h.cache.loadSection("teacher:t1:jss1", "bootstrap"),
    ).not.toBeNull();
    expect(await h.cache.loadSection("profile:t1", "profile")).not.toBeNull();
    // The previous user's reply came after the switch and was dropped.
    expect(await h.cache.loadSection("parent:p1", "bootstrap")).toBeNull();
    expect(h.prefetcher.getProgress().cachedSectionsCount).toBe(1);
  });

  it("a failing digest request keeps the digest state; failures leave the flags off", async () => {
    const h = harness();
    for (const path of [
      "/api/portal/student/bootstrap",
      "/api/portal/student/assessments",
      "/api/enotes",
      "/api/portal/student/curriculum",
      "/api/portal/profile",
    ]) {
      portal.answer(path, () => ({ status: 500, body: { error: "down" } }));
    }
    digestReplies = [
      { body: { overallDigest: "o1", sectionDigests: { curriculum: "k1" } } },
      { status: 500, body: { error: "down" } },
      { body: { unchanged: true } },
    ];
    h.prefetcher.attachPrefetcher(student, true);
    await h.prefetcher.runPrefetch(true);
    expect(h.prefetcher.getProgress()).toMatchObject({
      isPrewarming: false,
      isCheckingDigest: false,
      activeLabel: null,
      cachedSectionsCount: 0,
    });
    const checkedAt = h.prefetcher.getProgress().lastDigestAt;
    expect(checkedAt).not.toBeNull();

    await h.prefetcher.runPrefetch(false);
    expect(h.prefetcher.getProgress().isCheckingDigest).toBe(false);
    expect(h.prefetcher.getProgress().lastDigestAt).toBe(checkedAt);
    await h.prefetcher.runPrefetch(false);
    expect(digestRequests().map((r) => r.query.get("digest"))).toEqual([
      null,
      "o1",
      "o1",
    ]);
    // Every flag that went on went off again.
    expect(h.progress.some((p) => p.isPrewarming)).toBe(true);
    expect(h.progress.some((p) => p.isCheckingDigest)).toBe(true);

    // A section that failed is tried again by the next full run.
    portal.reset();
    portal.answer(DIGEST_PATH, () => ({ body: { unchanged: true } }));
    await h.prefetcher.runPrefetch(true);
    expect(portal.paths()).toContain("/api/portal/student/bootstrap");
    expect(h.prefetcher.getProgress().cachedSectionsCount).toBe(4);
  });

  it("sections a delta could not fetch because the device went offline are asked for again", async () => {
    const h = harness();
    digestReplies = [
      {
        body: {
          overallDigest: "o1",
          sectionDigests: { bootstrap: "b1", assessments: "a1" },
        },
      },
    ];
    h.prefetcher.attachPrefetcher(student, true);
    await h.prefetcher.runPrefetch(true);

    portal.log.length = 0;
    digestReplies = [
      {
        body: {
          overallDigest: "o2",
          sectionDigests: { bootstrap: "b2", assessments: "a2" },
        },
      },
    ];
    const held = portal.hold("/api/portal/student/bootstrap");
    const run = h.prefetcher.runPrefetch(false);
    await held.arrived;
    h.online.value = false;
    held.release();
    await run;
    expect(portal.paths()).toEqual([
      "/api/portal/sync/digest?campusId=camp1&digest=o1",
      "/api/portal/student/bootstrap",
    ]);

    portal.log.length = 0;
    h.online.value = true;
    digestReplies = [
      {
        body: {
          overallDigest: "o2",
          sectionDigests: { bootstrap: "b2", assessments: "a2" },
        },
      },
    ];
    await h.prefetcher.runPrefetch(false);
    expect(portal.paths()).toEqual([
      "/api/portal/sync/digest?campusId=camp1&digest=o1",
      "/api/portal/student/assessments",
    ]);
  });

  it("runs quick checks on focus, on a visible page, after a sync and every 45 s; detaching stops them and resets", async () => {
    const h = harness();
    // Marked offline: nothing runs until the window says it is online.
    h.prefetcher.attachPrefetcher(student, false);
    await settle();
    expect(portal.log).toEqual([]);
    h.win.dispatchEvent(new Event("online"));
    await waitFor(() => digestRequests().length === 1, "the first run");
    expect(portal.log[0]?.path).toBe("/api/portal/student/bootstrap");
    await waitFor(() => !h.prefetcher.getProgress().isCheckingDigest);

    const quickRuns = async (trigger: () => void, expected: number) => {
      portal.log.length = 0;
      trigger();
      await settle();
      expect(portal.paths()).toEqual(
        Array.from({ length: expected }, () => `${DIGEST_PATH}?campusId=camp1`),
      );
    };
    h.doc.hidden = true;
    await quickRuns(() => h.win.dispatchEvent(new Event("focus")), 0);
    await quickRuns(
      () => h.doc.dispatchEvent(new Event("visibilitychange")),
      0,
    );
    h.doc.hidden = false;
    await quickRuns(() => h.win.dispatchEvent(new Event("focus")), 1);
    await quickRuns(
      () => h.doc.dispatchEvent(new Event("visibilitychange")),
      1,
    );
    await quickRuns(() => {
      h.completeSync();
    }, 1);
    expect(h.timers.map((t) => t.ms)).toEqual([PREFETCH_INTERVAL_MS]);
    await quickRuns(() => {
      h.timers[0]?.tick();
    }, 1);
    // Listeners, the sync subscription and the timer are set up once.
    h.prefetcher.attachPrefetcher({ ...student, token: "tok-2" }, true);
    await waitFor(() => !h.prefetcher.getProgress().isCheckingDigest);
    expect(h.timers).toHaveLength(1);
    expect(h.completionListeners()).toBe(1);
    expect(h.prefetcher.getProgress().cachedSectionsCount).toBe(4);
    expect(h.prefetcher.getProgress().lastDigestAt).not.toBeNull();

    h.prefetcher.attachPrefetcher(null, true);
    expect(h.prefetcher.getProgress()).toEqual({
      isPrewarming: false,
      isCheckingDigest: false,
      activeLabel: null,
      cachedSectionsCount: 0,
      lastDigestAt: null,
      lastDeltaUpdateAt: null,
    });
    expect(h.progress.at(-1)).toEqual(h.prefetcher.getProgress());
    expect(h.timers[0]?.stopped).toBe(true);
    expect(h.completionListeners()).toBe(0);
    await quickRuns(() => {
      h.win.dispatchEvent(new Event("focus"));
      h.win.dispatchEvent(new Event("online"));
    }, 0);
    await h.prefetcher.runPrefetch(true);
    expect(portal.log).toEqual([]);

    // Attaching again counts as a new session: a fresh digest round.
    digestReplies = [];
    h.prefetcher.attachPrefetcher(student, true);
    await h.prefetcher.runPrefetch(true);
    expect(digestRequests().map((r) => r.query.get("digest"))).toEqual([null]);
  });

  it("counts only the own scope's sections, whole parts of the user id", async () => {
    const h = harness();
    await h.cache.storeSection("parent:p1", "bootstrap", {});
    await h.cache.storeSection("parent:p1", "perf:c1", {});
    await h.cache.storeSection("parent:p12", "bootstrap", {});
    await h.cache.storeSection("profile:p1", "profile", {});
    h.prefetcher.attachPrefetcher(parentSession([]), false);
    await waitFor(
      () => h.prefetcher.getProgress().cachedSectionsCount > 0,
      "the count",
    );
    await settle();
    expect(h.prefetcher.getProgress().cachedSectionsCount).toBe(2);
  });

  it("usePrefetchProgress follows the progress", async () => {
    const h = harness();
    const { result } = renderHook(() => usePrefetchProgress(h.prefetcher));
    expect(result.current.lastDigestAt).toBeNull();
    const held = portal.hold("/api/portal/student/bootstrap");
    act(() => {
      h.prefetcher.attachPrefetcher(student, true);
    });
    await held.arrived;
    expect(result.current).toMatchObject({
      isPrewarming: true,
      activeLabel: "Syncing bootstrap...",
    });
    await act(async () => {
      held.release();
      await h.prefetcher.runPrefetch(true);
    });
    expect(result.current.isPrewarming).toBe(false);
    expect(result.current.lastDigestAt).not.toBeNull();
  });
});

// ---------------------------------------------------------------------------
// Against the demo portal

describe("prefetch against the demo portal", () => {
  let portal: DemoPortal;
  beforeAll(async () => {
    portal = await startDemoPortal();
  }, 30_000);
  afterAll(() => portal.stop());
  beforeEach(() => {
    pointSettingsAt(portal.baseUrl);
    localStorage.clear();
  });
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
    localStorage.clear();
  });

  async function signIn(identifier: string, password: string) {
    const reply = await requestJson<{
      token: string;
      activeCampusId: string | null;
      user: ScopeSession["user"];
    }>(endpoints().PORTAL_AUTH(), {
      method: "POST",
      body: JSON.stringify({ subdomain: "brookfield", identifier, password }),
    });
    return {
      token: reply.token,
      user: reply.user,
      activeCampusId: reply.activeCampusId,
      activeClassId: null,
    } satisfies ScopeSession;
  }

  it("warms a parent's workspace, then refetches what a new announcement changed", async () => {
    const session = await signIn("chinedu.okonkwo@example.com", "Parent@2026");
    const children = (session.user.children ?? []).map((c) => String(c.id));
    expect(children).toHaveLength(2);

    const h = harness();
    let refreshed = 0;
    h.prefetcher.setNotificationRefresher(() => {
      refreshed += 1;
    });
    h.prefetcher.attachPrefetcher(session, true);
    await h.prefetcher.runPrefetch(true);

    const scope = `parent:${session.user.id}`;
    const bootstrap = await h.cache.loadSection(scope, "bootstrap");
    expect(
      (bootstrap?.data as { children: { id: string }[] }).children.map(
        (c) => c.id,
      ),
    ).toEqual(children);
    expect(
      (await h.cache.loadSection(`profile:${session.user.id}`, "profile"))
        ?.data,
    ).toBeTruthy();
    const first = h.prefetcher.getProgress();
    expect(first.lastDigestAt).not.toBeNull();
    expect(first.lastDeltaUpdateAt).not.toBeNull();
    expect(first.cachedSectionsCount).toBeGreaterThanOrEqual(1);
    expect(refreshed).toBe(1);

    // Nothing moved since: the portal says unchanged.
    const reconcilesBefore = h.reconciles.length;
    await h.prefetcher.runPrefetch(false);
    expect(h.reconciles).toHaveLength(reconcilesBefore);

    await portal.control("POST", "/__control/notifications", {
      userId: session.user.id,
      title: "Sports day",
      body: "Sports day moves to Friday.",
    });
    await h.prefetcher.runPrefetch(false);
    expect(refreshed).toBe(2);
    expect(h.reconciles).toHaveLength(reconcilesBefore + 1);
    const fresh = await h.cache.loadSection(scope, "bootstrap");
    expect(JSON.stringify(fresh?.data)).toContain("Sports day");
    expect(fresh?.source).toBe("network");
  });
});
