// The section prefetcher: keeps the section cache warm for the signed-in
// session, so that the role's workspace works offline from the first day.
// Right after sign-in (and whenever the session, campus or class changes, or
// the device comes back online) it fetches every section of the role that is
// not cached yet; afterwards it asks the portal's change digest which
// sections moved (every 45 s, on focus and after a sync that applied
// changes) and fetches only those again. Everything it does is silent: a
// failure leaves the cache as it was and the progress flags return to off.
import { requestJson, isOfflineError, type RequestOptions } from "./apiClient";
import { endpoints, type EndpointTable } from "./endpoints";
import { portalStore, type PortalStore } from "./portalStore";
import { broadcastReconcile } from "./reconcile";
import { sectionCache, type SectionCache } from "./sectionCache";
import { cacheScopes, type ScopeSession } from "./sectionScopes";
import { syncEngine } from "./syncEngine";

// ---------------------------------------------------------------------------
// The section registry

export type SectionPriority = 1 | 2;

/** What one section's fetch sends: the URL and the request options. */
export interface SectionRequest {
  url: string;
  options: RequestOptions;
}

/** One section the prefetcher keeps warm. */
export interface RegistryEntry {
  scope: string;
  key: string;
  /** The names in the portal's digest whose change makes this section stale. */
  digestKeys: readonly string[];
  /** 1 is fetched first. */
  priority: SectionPriority;
  /** The endpoint table name the section comes from. */
  endpoint: keyof EndpointTable;
  /** The URL (from the endpoint table in force) and options, with the token. */
  fetch(): SectionRequest;
}

/** How a section's request carries the session's context besides the token. */
interface Context {
  /** The campus header. */
  campus?: boolean;
  /** The active class header. */
  cls?: boolean;
}

function textOf(value: unknown): string | null {
  if (typeof value === "string") return value.trim() === "" ? null : value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return null;
}

/**
 * A linked child's student id. Children come from the sign-in reply and the
 * parent bootstrap as student records (`id`); link records of older portals
 * name the student as `studentId` or `studentProfileId`.
 */
export function childIdOf(child: Record<string, unknown>): string | null {
  return (
    textOf(child.id) ??
    textOf(child.studentId) ??
    textOf(child.studentProfileId)
  );
}

function childIds(session: ScopeSession): string[] {
  const ids: string[] = [];
  for (const child of session.user.children ?? []) {
    const id = childIdOf(child);
    if (id !== null && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

function firstGiven(...values: (string | null | undefined)[]): string | null {
  for (const value of values) {
    if (typeof value === "string" && value.trim() !== "") return value;
  }
  return null;
}

/**
 * The sections a session's workspace needs, in the order the workspace
 * uses them. `campusId` is the campus of the prefetch; when it is none the
 * session's active campus or the user's school stands in. Section keys name
 * "default" when there is no campus at all; requests then carry none.
 */
export function buildRegistry(
  session: ScopeSession,
  campusId: string | null = null,
): RegistryEntry[] {
  const requestCampus = firstGiven(
    campusId,
    session.activeCampusId,
    session.user.schoolId,
  );
  const { own, shared, campus } = cacheScopes(session, requestCampus);
  const classId = firstGiven(session.activeClassId);
  const { token } = session;

  const entry = (
    scope: string,
    key: string,
    digestKeys: readonly string[],
    priority: SectionPriority,
    endpoint: keyof EndpointTable,
    url: (table: EndpointTable) => string,
    context: Context = {},
  ): RegistryEntry => ({
    scope,
    key,
    digestKeys,
    priority,
    endpoint,
    fetch() {
      const options: RequestOptions = { token };
      if (context.campus === true && requestCampus !== null) {
        options.campusId = requestCampus;
      }
      if (context.cls === true && classId !== null) {
        options.activeClassId = classId;
      }
      return { url: url(endpoints()), options };
    },
  });
  const withCampus: Context = { campus: true };
  const withClass: Context = { cls: true };
  const campusQuery = { campusId: requestCampus };

  switch (session.user.role) {
    case "DIRECTOR": {
      const view =
        (name: string, query: Record<string, string> = {}) =>
        (t: EndpointTable) =>
          t.DIRECTOR_ACTIONS({ view: name, ...query });
      return [
        entry(own, "bootstrap", ["bootstrap"], 1, "DIRECTOR_BOOTSTRAP", (t) =>
          t.DIRECTOR_BOOTSTRAP(),
        ),
        entry(
          own,
          "admins_directory",
          ["admins_directory"],
          1,
          "DIRECTOR_ACTIONS",
          view("admins_directory"),
        ),
        entry(
          own,
          "staff_vault",
          ["admins_directory", "teachers_directory"],
          2,
          "DIRECTOR_ACTIONS",
          view("staff_vault"),
        ),
        entry(
          own,
          "teachers_directory",
          ["teachers_directory"],
          2,
          "DIRECTOR_ACTIONS",
          view("teachers_directory"),
        ),
        entry(own, "exams", ["exams"], 2, "DIRECTOR_ACTIONS", view("exams")),
        entry(
          own,
          "enotes:ALL",
          ["enotes"],
          2,
          "DIRECTOR_ACTIONS",
          view("enotes"),
        ),
        entry(
          own,
          "lesson_notes:default",
          ["lesson_notes"],
          2,
          "LESSON_NOTES",
          (t) => t.LESSON_NOTES({ ...campusQuery, scope: "all" }),
          withCampus,
        ),
        entry(
          own,
          "curriculum:director",
          ["curriculum"],
          2,
          "CURRICULUM",
          (t) => t.CURRICULUM({ view: "director" }),
        ),
        entry(
          own,
          `curriculum:${campus}`,
          ["curriculum"],
          2,
          "CURRICULUM",
          (t) => t.CURRICULUM(campusQuery),
          withCampus,
        ),
        entry(
          own,
          "report_cards",
          ["report_cards"],
          2,
          "DIRECTOR_ACTIONS",
          view("report_cards"),
        ),
        entry(
          own,
          "analytics:students",
          ["bootstrap", "exams", "teachers_directory"],
          2,
          "DIRECTOR_ACTIONS",
          view("analytics", { tab: "students" }),
        ),
      ];
    }
    case "ADMIN": {
      const view = (name: string) => (t: EndpointTable) =>
        t.ADMIN_ACTIONS({ view: name, ...campusQuery });
      return [
        entry(
          own,
          "bootstrap",
          ["bootstrap"],
          1,
          "ADMIN_BOOTSTRAP",
          (t) => t.ADMIN_BOOTSTRAP(campusQuery),
          withCampus,
        ),
        entry(
          own,
          "submissions",
          ["submissions"],
          1,
          "ADMIN_ACTIONS",
          view("submissions"),
          withCampus,
        ),
        entry(
          own,
          "expiry",
          ["bootstrap"],
          1,
          "ADMIN_ACTIONS",
          view("expiry"),
          withCampus,
        ),
        entry(
          own,
          "parents",
          ["parents"],
          2,
          "ADMIN_ACTIONS",
          view("parents"),
          withCampus,
        ),
        entry(
          own,
          "admins",
          ["admins"],
          2,
          "ADMIN_ACTIONS",
          view("admins"),
          withCampus,
        ),
        ...campusContent(shared),
        entry(
          own,
          "comments",
          ["comments"],
          2,
          "ADMIN_ACTIONS",
          view("comments"),
          withCampus,
        ),
      ];
    }
    case "TEACHER": {
      const registry = [
        entry(
          own,
          "bootstrap",
          ["bootstrap"],
          1,
          "TEACHER_BOOTSTRAP",
          (t) => t.TEACHER_BOOTSTRAP(),
          withClass,
        ),
        ...campusContent(shared),
      ];
      if (session.user.hasClassTeacherRole === true) {
        registry.push(
          entry(
            own,
            "reports_summary",
            ["reports_summary"],
            1,
            "TEACHER_REPORTS_SUMMARY",
            (t) => t.TEACHER_REPORTS_SUMMARY(),
            withClass,
          ),
        );
      }
      return registry;
    }
    case "STUDENT":
      return [
        entry(own, "bootstrap", ["bootstrap"], 1, "STUDENT_BOOTSTRAP", (t) =>
          t.STUDENT_BOOTSTRAP(),
        ),
        entry(
          own,
          "assessments",
          ["assessments"],
          1,
          "STUDENT_ASSESSMENTS",
          (t) => t.STUDENT_ASSESSMENTS(),
        ),
        entry(
          own,
          `enotes:${campus}`,
          ["enotes"],
          2,
          "ENOTES",
          (t) => t.ENOTES(campusQuery),
          withCampus,
        ),
        entry(
          own,
          "curriculum",
          ["curriculum"],
          2,
          "STUDENT_CURRICULUM",
          (t) => t.STUDENT_CURRICULUM(campusQuery),
          withCampus,
        ),
      ];
    case "PARENT":
      return [
        entry(own, "bootstrap", ["bootstrap"], 1, "PARENT_BOOTSTRAP", (t) =>
          t.PARENT_BOOTSTRAP(),
        ),
        ...childIds(session).flatMap((child) => [
          entry(
            own,
            `perf:${child}`,
            [`perf:${child}`],
            1,
            "PARENT_PERFORMANCE",
            (t) => t.PARENT_PERFORMANCE({ studentId: child }),
          ),
          // The child's campus travels as a query key only.
          entry(
            own,
            `enotes:${campus}:${child}`,
            ["enotes"],
            2,
            "ENOTES",
            (t) => t.ENOTES({ studentId: child, campusId: requestCampus }),
          ),
          entry(
            own,
            `curriculum:${child}`,
            ["curriculum"],
            2,
            "PARENT_CURRICULUM",
            (t) => t.PARENT_CURRICULUM({ childId: child }),
          ),
        ]),
      ];
    default:
      return [];
  }

  // The campus's assessments, E-Notes, lesson notes and curriculum, shared
  // by an administrator's and a teacher's workspace.
  function campusContent(scope: string): RegistryEntry[] {
    return [
      entry(
        scope,
        `cbt:${campus}`,
        ["cbt"],
        2,
        "CBT_ACTIONS",
        (t) => t.CBT_ACTIONS(campusQuery),
        withCampus,
      ),
      entry(
        scope,
        `enotes:${campus}`,
        ["enotes"],
        2,
        "ENOTES",
        (t) => t.ENOTES(campusQuery),
        withCampus,
      ),
      entry(
        scope,
        `lesson_notes:${campus}`,
        ["lesson_notes"],
        2,
        "LESSON_NOTES",
        (t) => t.LESSON_NOTES({ ...campusQuery, scope: "all" }),
        withCampus,
      ),
      entry(
        scope,
        `curriculum:${campus}`,
        ["curriculum"],
        2,
        "CURRICULUM",
        (t) => t.CURRICULUM(campusQuery),
        withCampus,
      ),
    ];
  }
}

/** The registry in fetching order: by priority, equal priorities as listed. */
export function prewarmOrder(
  registry: readonly RegistryEntry[],
): RegistryEntry[] {
  // Array.prototype.sort is stable.
  return [...registry].sort((a, b) => a.priority - b.priority);
}

/** The names of a digest reply whose digest differs from the last one seen. */
export function changedSections(
  last: Readonly<Record<string, string>>,
  next: Readonly<Record<string, string>>,
): string[] {
  return Object.keys(next).filter((name) => last[name] !== next[name]);
}

// ---------------------------------------------------------------------------
// Progress

export interface PrefetchProgress {
  isPrewarming: boolean;
  isCheckingDigest: boolean;
  activeLabel: string | null;
  cachedSectionsCount: number;
  lastDigestAt: number | null;
  lastDeltaUpdateAt: number | null;
}

export const PREPARING_LABEL = "Preparing offline workspace...";

/** The label shown while one section is fetched: "Syncing admins directory...". */
export function syncingLabel(key: string): string {
  return `Syncing ${key.replace(/_/g, " ")}...`;
}

export const PREFETCH_INTERVAL_MS = 45_000;

const IDLE: PrefetchProgress = Object.freeze({
  isPrewarming: false,
  isCheckingDigest: false,
  activeLabel: null,
  cachedSectionsCount: 0,
  lastDigestAt: null,
  lastDeltaUpdateAt: null,
});

// ---------------------------------------------------------------------------
// The prefetcher

export interface Prefetcher {
  /**
   * Binds the prefetcher to a session (none: stops and forgets everything).
   * `campusId` defaults to the session's active campus.
   */
  attachPrefetcher(
    session: ScopeSession | null,
    isOnline: boolean,
    campusId?: string | null,
  ): void;
  /** One run; a quick run (full false) only checks the digest. Never fails. */
  runPrefetch(full: boolean): Promise<void>;
  /** The listener is called at once and on every change. */
  subscribeProgress(listener: (progress: PrefetchProgress) => void): () => void;
  getProgress(): PrefetchProgress;
  /** What refreshes the notification centre when its digest changes. */
  setNotificationRefresher(refresh: (() => void) | null): void;
}

/** The part of a document the prefetcher listens to. */
export interface VisibilitySource extends EventTarget {
  readonly hidden: boolean;
}

export interface PrefetcherDeps {
  cache?: SectionCache;
  store?: Pick<PortalStore, "listSnapshotsForScope">;
  /** Follows flushes of the sync engine that applied changes. */
  subscribeComplete?: (listener: () => void) => () => void;
  now?: () => number;
  /** The browser's online flag; false only when it says so. */
  browserOnline?: () => boolean;
  window?: EventTarget | null;
  document?: VisibilitySource | null;
  request?: (url: string, options: RequestOptions) => Promise<unknown>;
  /** Calls `tick` every `ms` until the returned function is called. */
  every?: (ms: number, tick: () => void) => () => void;
}

interface Deferred {
  full: boolean;
  promise: Promise<void>;
  resolve: () => void;
}

/** What one run works with, taken when it starts. */
interface RunContext {
  session: ScopeSession;
  campus: string | null;
  /** The session's identity: user, token, class and campus. */
  identity: string;
  registry: RegistryEntry[];
  own: string;
}

function defaultBrowserOnline(): boolean {
  if (typeof navigator === "undefined") return true;
  const online: unknown = navigator.onLine;
  return online !== false;
}

function defaultEvery(ms: number, tick: () => void): () => void {
  const timer = setInterval(tick, ms);
  return () => {
    clearInterval(timer);
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function digestMap(value: unknown): Record<string, string> | null {
  if (!isRecord(value)) return null;
  const map: Record<string, string> = {};
  for (const [name, digest] of Object.entries(value)) {
    const text = textOf(digest);
    if (text !== null) map[name] = text;
  }
  return map;
}

function identityOf(session: ScopeSession, campus: string | null): string {
  return JSON.stringify([
    session.user.id,
    session.token,
    session.activeClassId ?? "",
    campus ?? "",
  ]);
}

/** True when a snapshot listed for `own` belongs to that scope itself. */
function inScope(
  snapshot: { snapshotKey: string; scope: string | null },
  own: string,
): boolean {
  // Whole ":"-parts only: "director:7" is not "director:71".
  const under = (text: string | null) =>
    text !== null && (text === own || text.startsWith(`${own}:`));
  return under(snapshot.snapshotKey) || under(snapshot.scope);
}

export function createPrefetcher(deps: PrefetcherDeps = {}): Prefetcher {
  const cache = (): SectionCache => deps.cache ?? sectionCache;
  const store = deps.store ?? portalStore;
  const now = deps.now ?? Date.now;
  const browserOnline = deps.browserOnline ?? defaultBrowserOnline;
  const request = deps.request ?? requestJson;
  const every = deps.every ?? defaultEvery;
  const subscribeComplete =
    deps.subscribeComplete ??
    ((listener: () => void) => syncEngine.subscribeComplete(listener));
  const win = (): EventTarget | null =>
    deps.window !== undefined
      ? deps.window
      : typeof window === "undefined"
        ? null
        : window;
  const doc = (): VisibilitySource | null =>
    deps.document !== undefined
      ? deps.document
      : typeof document === "undefined"
        ? null
        : document;

  // The bound session.
  let session: ScopeSession | null = null;
  let attachedCampus: string | null = null;
  let attachedIdentity: string | null = null;
  let markedOnline = false;

  // Digest state, in memory only.
  let lastDigest = "";
  let lastSectionDigests: Record<string, string> = {};

  // Triggers.
  let stopTimer: (() => void) | null = null;
  let stopCompletion: (() => void) | null = null;
  let removeListeners: (() => void) | null = null;
  let refreshNotifications: (() => void) | null = null;

  // Runs: the one in progress, and the one waiting for it to stop.
  let current: { identity: string; promise: Promise<void> } | null = null;
  let waiting: Deferred | null = null;

  // Progress.
  let progress: PrefetchProgress = IDLE;
  const listeners = new Set<(progress: PrefetchProgress) => void>();

  const setProgress = (change: Partial<PrefetchProgress>): void => {
    const next = { ...progress, ...change };
    const same = (Object.keys(next) as (keyof PrefetchProgress)[]).every(
      (name) => next[name] === progress[name],
    );
    if (same) return;
    progress = Object.freeze(next);
    for (const listener of [...listeners]) {
      try {
        listener(progress);
      } catch {
        // A listener's failure never stops the prefetcher or the others.
      }
    }
  };

  const online = (): boolean => markedOnline && browserOnline();
  const userId = (): string | null => session?.user.id ?? null;

  const campusOf = (bound: ScopeSession): string | null =>
    firstGiven(attachedCampus, bound.activeCampusId, bound.user.schoolId);

  const context = (): RunContext | null => {
    if (session === null || !online()) return null;
    const campus = campusOf(session);
    return {
      session,
      campus,
      identity: identityOf(session, attachedCampus),
      registry: buildRegistry(session, campus),
      own: cacheScopes(session, campus).own,
    };
  };

  /** The run should go on: same user, still online. */
  const goesOn = (run: RunContext): boolean =>
    userId() === run.session.user.id && online();
  /** The session is still exactly the one the run started for. */
  const sameSession = (run: RunContext): boolean =>
    session !== null && attachedIdentity === run.identity;

  const countCached = async (own: string, forUser: string): Promise<void> => {
    try {
      const listing = await store.listSnapshotsForScope(own);
      if (userId() !== forUser) return;
      setProgress({
        cachedSectionsCount: listing.filter((s) => inScope(s, own)).length,
      });
    } catch {
      // The count stays as it was.
    }
  };

  /**
   * Fetches a section and stores it, unless the user signed out or changed
   * while the reply was on its way: a late reply never puts a signed-out
   * user's data back.
   */
  const fetchAndStore = async (
    run: RunContext,
    scope: string,
    key: string,
    { url, options }: SectionRequest,
  ): Promise<void> => {
    const data = await request(url, options);
    if (userId() !== run.session.user.id) return;
    await cache().storeSection(scope, key, data, { source: "network" });
  };

  const prewarm = async (run: RunContext): Promise<void> => {
    const { user } = run.session;
    setProgress({ isPrewarming: true, activeLabel: PREPARING_LABEL });
    try {
      for (const entry of prewarmOrder(run.registry)) {
        if (!goesOn(run)) return;
        try {
          if ((await cache().loadSection(entry.scope, entry.key)) !== null) {
            continue;
          }
          if (!goesOn(run)) return;
          setProgress({ activeLabel: syncingLabel(entry.key) });
          await fetchAndStore(run, entry.scope, entry.key, entry.fetch());
        } catch {
          // The section stays uncached; the next run tries again.
        }
      }
      if (!goesOn(run)) return;
      const profileScope = `profile:${user.id}`;
      try {
        if ((await cache().loadSection(profileScope, "profile")) === null) {
          await fetchAndStore(run, profileScope, "profile", {
            url: endpoints().PROFILE(),
            options: { token: run.session.token },
          });
        }
      } catch {
        // As above.
      }
      await countCached(run.own, user.id);
    } finally {
      setProgress({ isPrewarming: false, activeLabel: null });
    }
  };

  const checkDigest = async (run: RunContext): Promise<void> => {
    setProgress({ isCheckingDigest: true });
    try {
      const sent = lastDigest;
      let reply: unknown;
      try {
        reply = await request(
          endpoints().SYNC_DIGEST({ campusId: run.campus, digest: sent }),
          { token: run.session.token, campusId: run.campus },
        );
      } catch {
        // Asked again on the next run, with the same digest.
        return;
      }
      // A reply for a session that has gone since says nothing about the
      // current one; its state was cleared when the session changed.
      if (!sameSession(run)) return;
      setProgress({ lastDigestAt: now() });
      if (!isRecord(reply) || reply.unchanged === true) return;
      const digests = digestMap(reply.sectionDigests);
      if (digests === null) return;
      const previous = lastSectionDigests;
      const changed = changedSections(previous, digests);
      lastDigest = textOf(reply.overallDigest) ?? "";
      lastSectionDigests = digests;
      if (changed.length === 0) return;

      // Names whose sections could not all be fetched again (the loop
      // stopped, or the device could not reach the portal) keep their old
      // digest, so the next check finds them changed and tries again.
      const missed = new Set<string>();
      let stopped = false;
      for (const entry of run.registry) {
        const stale = entry.digestKeys.filter((name) => changed.includes(name));
        if (stale.length === 0) continue;
        if (stopped || !goesOn(run)) {
          stopped = true;
          for (const name of stale) missed.add(name);
          continue;
        }
        try {
          await fetchAndStore(run, entry.scope, entry.key, entry.fetch());
        } catch (error) {
          if (isOfflineError(error) || !online()) {
            for (const name of stale) missed.add(name);
          }
        }
      }
      if (userId() !== run.session.user.id) return;
      if (missed.size > 0 && sameSession(run)) {
        lastDigest = sent;
        const restored: Record<string, string> = {};
        for (const [name, digest] of Object.entries(lastSectionDigests)) {
          const old = previous[name];
          if (!missed.has(name)) restored[name] = digest;
          else if (old !== undefined) restored[name] = old;
        }
        lastSectionDigests = restored;
      }

      if (changed.includes("notifications")) {
        try {
          refreshNotifications?.();
        } catch {
          // The notification centre refreshes on its own timer as well.
        }
      }
      broadcastReconcile("background_digest", now());
      await countCached(run.own, run.session.user.id);
      setProgress({ lastDeltaUpdateAt: now() });
    } finally {
      setProgress({ isCheckingDigest: false });
    }
  };

  const execute = async (run: RunContext, full: boolean): Promise<void> => {
    if (full) await prewarm(run);
    if (sameSession(run) && online()) await checkDigest(run);
  };

  const start = (full: boolean): Promise<void> => {
    const run = context();
    if (run === null) return Promise.resolve();
    const promise = execute(run, full)
      .catch(() => undefined)
      .then(() => {
        current = null;
        const next = waiting;
        waiting = null;
        if (next !== null) void start(next.full).then(next.resolve);
      });
    current = { identity: run.identity, promise };
    return promise;
  };

  const runPrefetch = (full: boolean): Promise<void> => {
    if (session === null || !online()) return Promise.resolve();
    if (current === null) return start(full);
    // The same session joins the run in progress.
    if (waiting === null && current.identity === attachedIdentity) {
      return current.promise;
    }
    // Another session waits for the run in progress to stop (it stops at the
    // next section once the user has changed) and then runs for itself.
    if (waiting === null) {
      let resolve: () => void = () => undefined;
      const promise = new Promise<void>((done) => {
        resolve = done;
      });
      waiting = { full, promise, resolve };
    } else {
      waiting.full ||= full;
    }
    return waiting.promise;
  };

  const quick = (): void => {
    void runPrefetch(false);
  };

  const addListeners = (): void => {
    const target = win();
    const page = doc();
    const onVisible = () => {
      if (page?.hidden !== true) quick();
    };
    const onOnline = () => {
      markedOnline = true;
      void runPrefetch(true);
    };
    target?.addEventListener("focus", onVisible);
    target?.addEventListener("online", onOnline);
    page?.addEventListener("visibilitychange", onVisible);
    removeListeners = () => {
      target?.removeEventListener("focus", onVisible);
      target?.removeEventListener("online", onOnline);
      page?.removeEventListener("visibilitychange", onVisible);
    };
    stopCompletion = subscribeComplete(quick);
    stopTimer = every(PREFETCH_INTERVAL_MS, quick);
  };

  const detach = (): void => {
    stopTimer?.();
    removeListeners?.();
    stopCompletion?.();
    stopTimer = removeListeners = stopCompletion = null;
    session = null;
    attachedCampus = null;
    attachedIdentity = null;
    lastDigest = "";
    lastSectionDigests = {};
    setProgress(IDLE);
  };

  return {
    attachPrefetcher(next, isOnline, campusId) {
      if (next === null) {
        detach();
        return;
      }
      const campus = firstGiven(campusId, next.activeCampusId);
      const identity = identityOf(next, campus);
      const changed = identity !== attachedIdentity;
      session = next;
      attachedCampus = campus;
      attachedIdentity = identity;
      markedOnline = isOnline;
      if (removeListeners === null) addListeners();
      if (!changed) return;
      lastDigest = "";
      lastSectionDigests = {};
      void countCached(cacheScopes(next, campusOf(next)).own, next.user.id);
      void runPrefetch(true);
    },
    runPrefetch,
    subscribeProgress(listener) {
      const entry = (value: PrefetchProgress) => {
        listener(value);
      };
      listeners.add(entry);
      try {
        listener(progress);
      } catch {
        // As for every change.
      }
      return () => {
        listeners.delete(entry);
      };
    },
    getProgress: () => progress,
    setNotificationRefresher(refresh) {
      refreshNotifications = refresh;
    },
  };
}

let shared: Prefetcher | undefined;

function sharedPrefetcher(): Prefetcher {
  shared ??= createPrefetcher();
  return shared;
}

/** The application's one prefetcher, created on first use. */
export const prefetcher: Prefetcher = {
  attachPrefetcher: (session, isOnline, campusId) => {
    sharedPrefetcher().attachPrefetcher(session, isOnline, campusId);
  },
  runPrefetch: (full) => sharedPrefetcher().runPrefetch(full),
  subscribeProgress: (listener) =>
    sharedPrefetcher().subscribeProgress(listener),
  getProgress: () => sharedPrefetcher().getProgress(),
  setNotificationRefresher: (refresh) => {
    sharedPrefetcher().setNotificationRefresher(refresh);
  },
};
