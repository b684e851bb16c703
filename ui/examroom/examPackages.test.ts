// Exam package download and the update check against the real demo portal on
// 127.0.0.1, with the real exam store on SQLite behind the host's SQL
// facility and every exam-service call through the host's HTTP facility.
// The tests create the exams they need through the control API, for students
// of a campus the seed gives no exams. Replies the portal never gives (a bare
// list, shapes that are no list) come from a scripted server on 127.0.0.1.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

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

import {
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import {
  json,
  startScriptedPortal,
  type Reply,
} from "../data/testing/storeHarness";
import { createHttpHost } from "../platform/testing/httpHost";
import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  createExamPackageService,
  type DownloadProgress,
  type ExamPackageService,
  type ExamServiceStudent,
} from "./examPackages";
import { examPackagesAutomation } from "./automation";
import { createExamStore, type ExamStore } from "./examStore";

const SCHOOL = "brookfield";
const CAMPUS = "sch_bfc";
const PASSWORD = "Student@2026";
// Students of Brookfield College, which the seed gives no exams. The exams
// here name no class, so every student of the campus is given them.
const KELECHI = "BFC/2023/105";
const IFEOMA = "BFC/2023/112";
const DAVID = "BFC/2023/118";
const FATIMA = "BFC/2024/201";

let portal: DemoPortal;
let folder: string;
let sqlite: SqliteHost;
let double: HostDouble;
let store: ExamStore;
let packages: ExamPackageService;
const published = new Set<string>();
const signedIn = new Map<string, SignedIn>();

// One portal for the file (stopping one waits for its idle connections);
// each test removes the exams it published and the faults it set, and the
// tests that upload submissions each have a student of their own.
beforeAll(async () => {
  portal = await startDemoPortal();
}, 30_000);
afterAll(() => portal.stop());

beforeEach(() => {
  pointSettingsAt(portal.baseUrl);
  folder = mkdtempSync(join(tmpdir(), "korvane-exam-packages-"));
  sqlite = createSqliteHost({ folder });
  double = installHostDouble({
    ...sqlite.handlers,
    ...createHttpHost().handlers,
  });
  store = createExamStore();
  packages = createExamPackageService({ store: () => store });
});

afterEach(async () => {
  double.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
  await portal.control("DELETE", "/__control/faults");
  const ids = [...published];
  published.clear();
  for (const id of ids) {
    // A test may have removed it already.
    await portal
      .control("DELETE", `/__control/exams/${encodeURIComponent(id)}`)
      .catch(() => null);
  }
});

interface SignedIn extends ExamServiceStudent {
  id: string;
  token: string;
  classArmId: string | null;
}

/** Signs a student in (once per file) and returns the record the exam room passes. */
async function student(admissionNumber: string): Promise<SignedIn> {
  const known = signedIn.get(admissionNumber);
  if (known !== undefined) return known;
  const { id, token, classId, classArmId } = await portal.signInStudent(
    SCHOOL,
    admissionNumber,
    PASSWORD,
  );
  const record = { id, token, classId, classArmId };
  signedIn.set(admissionNumber, record);
  return record;
}

/** A paper of `count` questions with four options each, "A" correct. */
function paper(examId: string, count: number, type = "MCQ") {
  return Array.from({ length: count }, (_, i) => ({
    id: `${examId}-q${String(i + 1)}`,
    body: `<p>Question ${String(i + 1)} of ${examId}</p>`,
    orderIndex: i + 1,
    scoreValue: 2,
    questionType: type,
    options:
      type === "PRACTICAL"
        ? []
        : ["A", "B", "C", "D"].map((label) => ({
            id: `${examId}-q${String(i + 1)}-${label}`,
            label,
            body: `<p>${label}</p>`,
            isCorrect: label === "A",
          })),
  }));
}

function examRecord(id: string, fields: Record<string, unknown> = {}) {
  return {
    id,
    title: `Exam ${id}`,
    schoolId: CAMPUS,
    subjectName: "Mathematics",
    duration: 30,
    totalScore: 6,
    assessmentType: "CBT",
    status: "PUBLISHED",
    window: { opensInHours: -1, closesInHours: 48 },
    questions: paper(id, 3),
    ...fields,
  };
}

async function publish(id: string, fields: Record<string, unknown> = {}) {
  published.add(id);
  await portal.control("POST", "/__control/exams", examRecord(id, fields));
}

function listener() {
  const heard: DownloadProgress[] = [];
  return { heard, hear: (p: DownloadProgress) => heard.push(p) };
}

const storedExams = async () =>
  (
    await (
      await store.getDb()
    ).select<{
      id: string;
      isComplete: number;
      status: string;
    }>("SELECT id, isComplete, status FROM exams ORDER BY id")
  ).map((r) => ({ id: r.id, isComplete: r.isComplete, status: r.status }));

async function questionCount(examId: string): Promise<number> {
  const [row] = await (
    await store.getDb()
  ).select<{ n: number }>(
    "SELECT COUNT(*) AS n FROM questions WHERE examId = $1",
    [examId],
  );
  return row?.n ?? 0;
}

/** The exam-service requests that went through the host, as "METHOD path". */
function hostRequests(): string[] {
  return double.callsTo("http_fetch").map((args) => {
    const url = new URL(String(args.url));
    return `${String(args.method)} ${url.pathname}${url.search}`;
  });
}

describe("downloading packages", () => {
  it("a first sync downloads and verifies every exam published to the student", async () => {
    const kelechi = await student(KELECHI);
    await publish("exm_alg", { title: "Algebra" });
    await publish("exm_lab", {
      title: "Lab Report",
      assessmentType: "CBP",
      totalScore: 20,
      questions: paper("exm_lab", 2, "PRACTICAL"),
    });
    const webFetch = vi.spyOn(globalThis, "fetch");
    const { heard, hear } = listener();

    const result = await packages.downloadExamPackages(kelechi, hear);

    expect(result).toEqual({
      success: true,
      count: 2,
      totalQuestions: 5,
      failedExams: [],
    });
    expect(heard.map((p) => [p.stage, p.percent])).toEqual([
      ["connecting", 10],
      ["fetching", 25],
      ["bundling", 60],
      ["bundling", 90],
      ["verifying", 96],
      ["completed", 100],
    ]);
    expect(heard[0]?.message).toBe("Connecting to Assessment Portal...");
    expect(heard[1]?.message).toBe(
      "Downloading bundled assessment packages...",
    );
    const bundling = heard.filter((p) => p.stage === "bundling");
    expect(bundling.map((p) => p.message).sort()).toEqual([
      "Bundling Algebra (3/3 questions intact)...",
      "Bundling Lab Report (2/2 tasks intact)...",
    ]);
    expect(
      bundling.map((p) => [
        p.totalExams,
        p.completedExams,
        p.totalQuestionsVerified,
      ]),
    ).toEqual([
      [2, 0, 0],
      [2, 1, bundling[0]?.currentExamTitle === "Algebra" ? 3 : 2],
    ]);
    expect(heard[4]?.message).toBe(
      "Verifying local assessment vault & question integrity...",
    );
    expect(heard[5]?.message).toBe(
      "100% Synced • 2 Assessment(s) with 5 Questions 100% Verified Intact!",
    );

    const listed = await store.getOfflineExams(
      kelechi.id,
      kelechi.classId,
      kelechi.classArmId,
    );
    expect(
      listed.map((e) => [e.id, e.isComplete, e.questionCount]).sort(),
    ).toEqual([
      ["exm_alg", 1, 3],
      ["exm_lab", 1, 2],
    ]);
    const details = await store.getExamDetails("exm_alg", kelechi.id);
    expect(details?.questions.map((q) => q.options.length)).toEqual([4, 4, 4]);

    // Every call went through the host with the student's token; none
    // through the page's own fetch.
    expect(webFetch).not.toHaveBeenCalled();
    const calls = double.callsTo("http_fetch");
    expect(calls.length).toBeGreaterThan(0);
    for (const call of calls) {
      expect(call.headers).toContainEqual([
        "Authorization",
        `Bearer ${kelechi.token}`,
      ]);
    }
    expect(hostRequests()[0]).toBe(
      `GET /api/cbt/exams?studentId=${encodeURIComponent(kelechi.id)}`,
    );
  });

  it("a later sync removes unpublished exams, closes one in progress, and skips submitted ones", async () => {
    const kelechi = await student(KELECHI);
    for (const id of ["exm_gone", "exm_sitting", "exm_kept", "exm_done"]) {
      await publish(id);
    }
    expect((await packages.downloadExamPackages(kelechi)).count).toBe(4);

    // Kelechi is half-way through one and has submitted another.
    await store.updateExamSession(kelechi.id, "exm_sitting", 1, 900, 0);
    await store.saveChoice(
      kelechi.id,
      "exm_sitting",
      "exm_sitting-q1",
      "exm_sitting-q1-B",
    );
    await store.queueSubmission({
      id: "sub-done",
      examId: "exm_done",
      studentId: kelechi.id,
      answers: [],
    });
    // The portal stops publishing two of them.
    await publish("exm_gone", { status: "DRAFT" });
    await publish("exm_sitting", { status: "DRAFT" });
    const { heard, hear } = listener();

    const result = await packages.downloadExamPackages(kelechi, hear);

    expect(result).toEqual({
      success: true,
      count: 1,
      totalQuestions: 3,
      failedExams: [],
    });
    expect(await storedExams()).toEqual([
      { id: "exm_kept", isComplete: 1, status: "PUBLISHED" },
      { id: "exm_sitting", isComplete: 1, status: "CLOSED" },
    ]);
    expect(await questionCount("exm_sitting")).toBe(3);
    expect(await store.loadAnswers("exm_sitting", kelechi.id)).toEqual([
      {
        questionId: "exm_sitting-q1",
        selectedOptionId: "exm_sitting-q1-B",
        openAnswer: null,
      },
    ]);
    // The submitted exam is not stored again; its submission waits.
    expect((await store.getPendingSubmissions()).map((s) => s.id)).toEqual([
      "sub-done",
    ]);
    expect(heard.at(-1)?.message).toBe(
      "100% Synced • 1 Assessment(s) with 3 Questions 100% Verified Intact!",
    );
  });

  it("nothing left to download ends up to date and cleans broken rows", async () => {
    const kelechi = await student(KELECHI);
    await publish("exm_done");
    await packages.downloadExamPackages(kelechi);
    await store.queueSubmission({
      id: "sub-done",
      examId: "exm_done",
      studentId: kelechi.id,
      answers: [],
    });
    const { heard, hear } = listener();

    const result = await packages.downloadExamPackages(kelechi, hear);

    expect(result).toEqual({
      success: true,
      count: 0,
      totalQuestions: 0,
      failedExams: [],
    });
    expect(heard.map((p) => p.stage)).toEqual([
      "connecting",
      "fetching",
      "completed",
    ]);
    expect(heard.at(-1)?.message).toBe(
      "100% Synced • All assessments & questions up to date",
    );
  });

  it("an exam with no questions fails alone; when every exam fails the download fails", async () => {
    const kelechi = await student(KELECHI);
    await publish("exm_empty", { title: "Empty Paper", questions: [] });
    await publish("exm_full", { title: "Full Paper" });
    const { heard, hear } = listener();

    const result = await packages.downloadExamPackages(kelechi, hear);

    expect(result).toEqual({
      success: true,
      count: 1,
      totalQuestions: 3,
      failedExams: [
        { title: "Empty Paper", reason: "0 questions received from portal" },
      ],
    });
    // The empty one was asked for in full before it was given up.
    expect(hostRequests()).toContain("GET /api/cbt/exams/exm_empty/full");
    expect(heard.at(-1)).toMatchObject({
      stage: "completed",
      percent: 100,
      message: "Synced 1/2 assessments (1 failed: Empty Paper)",
    });
    expect((await storedExams()).map((e) => e.id)).toEqual(["exm_full"]);

    await portal.control("DELETE", "/__control/exams/exm_full");
    const alone = listener();
    const failed = await packages.downloadExamPackages(kelechi, alone.hear);
    const error =
      'Unable to save assessments to local vault ("Empty Paper": 0 questions received from portal).';
    expect(failed).toEqual({
      success: false,
      count: 0,
      totalQuestions: 0,
      failedExams: [
        { title: "Empty Paper", reason: "0 questions received from portal" },
      ],
      error,
    });
    expect(alone.heard.at(-1)).toMatchObject({
      stage: "error",
      percent: 0,
      message: `Sync interrupted: ${error.slice(0, -1)}. Existing verified questions preserved.`,
    });
  });

  it("an exam listed without its questions is fetched in full, its id percent-encoded", async () => {
    const kelechi = await student(KELECHI);
    const id = "exm/lazy 1";
    await publish(id, { title: "Lazy", questionsInList: false });
    await publish("exm_eager", { title: "Eager" });

    const result = await packages.downloadExamPackages(kelechi);

    expect(result).toMatchObject({
      success: true,
      count: 2,
      totalQuestions: 6,
    });
    expect(hostRequests().filter((r) => r.endsWith("/full"))).toEqual([
      "GET /api/cbt/exams/exm%2Flazy%201/full",
    ]);
    expect(await questionCount(id)).toBe(3);
    expect((await storedExams()).map((e) => [e.id, e.isComplete])).toEqual([
      ["exm/lazy 1", 1],
      ["exm_eager", 1],
    ]);
  });

  it("an exam the store cannot hold fails with the database's reason; the others still download", async () => {
    const kelechi = await student(KELECHI);
    const scripted = await startScriptedPortal();
    try {
      pointSettingsAt(scripted.baseUrl);
      scripted.route(
        `/api/cbt/exams?studentId=${encodeURIComponent(kelechi.id)}`,
        json(200, [
          { ...examRecord("exm_untitled"), title: null },
          examRecord("exm_fine", { title: "Fine" }),
        ]),
      );
      const result = await packages.downloadExamPackages(kelechi);
      expect(result.count).toBe(1);
      expect(result.failedExams).toEqual([
        {
          title: "Untitled Assessment",
          reason: expect.stringContaining("NOT NULL") as string,
        },
      ]);
      expect((await storedExams()).map((e) => e.id)).toEqual(["exm_fine"]);
    } finally {
      await scripted.close();
    }
  });
});

describe("a download that cannot finish", () => {
  it("a connection dropped during the list keeps every verified exam, the unpublished one too", async () => {
    const kelechi = await student(KELECHI);
    await publish("exm_one");
    await publish("exm_two");
    await packages.downloadExamPackages(kelechi);
    // One is unpublished and a new one appears, but the list never arrives whole.
    await publish("exm_two", { status: "DRAFT" });
    await publish("exm_new");
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/exams",
      dropAfterBytes: 40,
      remaining: 1,
    });
    const { heard, hear } = listener();

    const result = await packages.downloadExamPackages(kelechi, hear);

    expect(result.success).toBe(false);
    expect(result.count).toBe(0);
    expect(heard.at(-1)).toEqual({
      stage: "error",
      percent: 0,
      message:
        "Sync interrupted: Unable to reach the VarnelPortal server. Check your internet connection and tap Retry. Existing verified questions preserved.",
      totalExams: 0,
      completedExams: 0,
      totalQuestionsVerified: 0,
    });
    expect(await storedExams()).toEqual([
      { id: "exm_one", isComplete: 1, status: "PUBLISHED" },
      { id: "exm_two", isComplete: 1, status: "PUBLISHED" },
    ]);

    // The next sync, on a whole list, catches up.
    const next = await packages.downloadExamPackages(kelechi);
    expect(next.success).toBe(true);
    expect((await storedExams()).map((e) => e.id)).toEqual([
      "exm_new",
      "exm_one",
    ]);
  });

  it.each<[string, Reply]>([
    ["an object without an exams list", json(200, { data: [] })],
    ["an empty object", json(200, {})],
    ["exams that is not a list", json(200, { exams: { a: 1 } })],
    [
      "a body that is not JSON",
      (response) => {
        response.writeHead(200, { "Content-Type": "text/html" });
        response.end("<html>maintenance</html>");
      },
    ],
  ])(
    "a 2xx reply with %s changes nothing on the device",
    async (_name, reply) => {
      const kelechi = await student(KELECHI);
      await publish("exm_one");
      await packages.downloadExamPackages(kelechi);
      const scripted = await startScriptedPortal();
      try {
        pointSettingsAt(scripted.baseUrl);
        scripted.route(
          `/api/cbt/exams?studentId=${encodeURIComponent(kelechi.id)}`,
          reply,
        );
        const { heard, hear } = listener();

        const result = await packages.downloadExamPackages(kelechi, hear);

        expect(result).toMatchObject({
          success: false,
          error: "Server returned an unrecognised exam list",
        });
        expect(heard.at(-1)?.message).toBe(
          "Sync interrupted: Server returned an unrecognised exam list. Existing verified questions preserved.",
        );
        expect(await storedExams()).toEqual([
          { id: "exm_one", isComplete: 1, status: "PUBLISHED" },
        ]);
      } finally {
        await scripted.close();
      }
    },
  );

  it("a list answered with an error status fails with that status", async () => {
    const kelechi = await student(KELECHI);
    await publish("exm_one");
    await packages.downloadExamPackages(kelechi);
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/exams",
      errorRate: 1,
      errorStatus: 503,
      remaining: 1,
    });
    const { heard, hear } = listener();

    const result = await packages.downloadExamPackages(kelechi, hear);

    expect(result).toMatchObject({
      success: false,
      error: "Server returned status 503",
    });
    expect(heard.at(-1)?.message).toBe(
      "Sync interrupted: Server returned status 503. Existing verified questions preserved.",
    );
    expect((await storedExams()).map((e) => e.id)).toEqual(["exm_one"]);
  });
});

describe("one download at a time", () => {
  it("requests for the same student share one run; another student waits for it", async () => {
    const kelechi = await student(KELECHI);
    const ifeoma = await student(IFEOMA);
    await publish("exm_one");
    await publish("exm_two");
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/exams",
      delayMs: 300,
      remaining: 1,
    });
    const order: string[] = [];
    const first = listener();
    const second = listener();
    const late = listener();
    let lateRun: Promise<unknown> | undefined;

    const runs = [
      packages.downloadExamPackages(kelechi, (p) => {
        order.push(`kelechi:${p.stage}`);
        first.hear(p);
        // One more request while the list is on its way.
        if (p.stage === "fetching") {
          lateRun = packages.downloadExamPackages(kelechi, late.hear);
        }
      }),
      packages.downloadExamPackages(ifeoma, (p) => {
        order.push(`ifeoma:${p.stage}`);
      }),
      packages.downloadExamPackages(kelechi, second.hear),
    ];
    const [a, b, c] = await Promise.all(runs);

    expect(c).toBe(a);
    expect(b).not.toBe(a);
    expect(a?.count).toBe(2);
    expect(b?.count).toBe(2);
    const lists = hostRequests().filter((r) =>
      r.startsWith("GET /api/cbt/exams?"),
    );
    expect(lists).toEqual([
      `GET /api/cbt/exams?studentId=${encodeURIComponent(kelechi.id)}`,
      `GET /api/cbt/exams?studentId=${encodeURIComponent(ifeoma.id)}`,
    ]);
    expect(second.heard.map((p) => p.stage)).toEqual(
      first.heard.map((p) => p.stage),
    );
    // The late one hears where the download stood, then the rest.
    expect(await lateRun).toBe(a);
    expect(late.heard).toEqual(first.heard.slice(1));
    // Ifeoma's download starts only when Kelechi's has ended.
    expect(order.indexOf("ifeoma:connecting")).toBe(
      order.indexOf("kelechi:completed") + 1,
    );

    // A settled download keeps no listeners: the next run is heard only by its own.
    const third = await packages.downloadExamPackages(kelechi);
    expect(third).not.toBe(a);
    expect(first.heard).toHaveLength(6);
  });
});

describe("exam service paths", () => {
  it("every id in a path is percent-encoded, and every call carries the token", async () => {
    const scripted = await startScriptedPortal();
    try {
      pointSettingsAt(scripted.baseUrl);
      const odd: SignedIn = {
        id: "stu/7 x",
        token: "token-7",
        classId: null,
        classArmId: null,
      };
      const tokens: (string | undefined)[] = [];
      const answer =
        (body: unknown): Reply =>
        (response, request) => {
          tokens.push(request.headers.authorization);
          return json(200, body)(response, request);
        };
      const paths = {
        list: "/api/cbt/exams?studentId=stu%2F7%20x",
        full: "/api/cbt/exams/exm%2F1%3F/full",
        resets: "/api/cbt/resets/stu%2F7%20x",
        history: "/api/cbt/students/stu%2F7%20x/history",
      };
      scripted.route(
        paths.list,
        answer([examRecord("exm/1?", { questions: undefined })]),
      );
      scripted.route(paths.full, answer({ questions: paper("exm-1", 2) }));
      scripted.route(
        paths.resets,
        answer({ resetExamIds: [], rejectedExams: [] }),
      );
      scripted.route(paths.history, answer([]));

      expect((await packages.downloadExamPackages(odd)).count).toBe(1);
      await store.importSubmissions([
        { id: "sub-7", examId: "exm/1?", studentId: odd.id, status: "synced" },
      ]);
      await packages.checkAssessmentUpdates(odd);

      expect(Object.values(paths).map((path) => scripted.hits(path))).toEqual([
        1, 1, 1, 1,
      ]);
      expect(tokens).toEqual(Array.from({ length: 4 }, () => "Bearer token-7"));
    } finally {
      await scripted.close();
    }
  });
  it("the automation surface runs the application's download for a session user", async () => {
    const kelechi = await student(KELECHI);
    await publish("exm_one");

    const result = await examPackagesAutomation.downloadExamPackages({
      id: "usr_stu_kelechi",
      studentProfileId: kelechi.id,
      token: kelechi.token,
    });

    expect(result).toMatchObject({ success: true, count: 1 });
    expect(result.progress.map((p) => p.stage)).toEqual([
      "connecting",
      "fetching",
      "bundling",
      "verifying",
      "completed",
    ]);
    expect(hostRequests()[0]).toBe(
      `GET /api/cbt/exams?studentId=${encodeURIComponent(kelechi.id)}`,
    );
    expect(
      await examPackagesAutomation.checkAssessmentUpdates({
        id: kelechi.id,
        token: kelechi.token,
      }),
    ).toEqual({ resetsCount: 0, newGradesCount: 0, newNotifications: [] });
  });
});

describe("checking for updates", () => {
  /** Sits an exam on the device: queued in the store, uploaded, marked as synced. */
  async function submit(
    who: SignedIn,
    examId: string,
    submissionId: string,
    answers: unknown[],
  ) {
    await store.queueSubmission({
      id: submissionId,
      examId,
      studentId: who.id,
      answers,
    });
    const response = await fetch(`${portal.baseUrl}/api/cbt/submissions`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        Authorization: `Bearer ${who.token}`,
      },
      body: JSON.stringify({
        submissionId,
        examId,
        studentId: who.id,
        answers,
        submittedAt: new Date().toISOString(),
        startedAt: new Date().toISOString(),
        submissionMethod: "NORMAL",
      }),
    });
    expect(response.status).toBe(200);
    await store.markAsSynced(submissionId);
  }

  it("a retake reset clears the submission and arrives once with its texts", async () => {
    const david = await student(DAVID);
    await publish("exm_alg", { title: "Algebra", subjectName: "Mathematics" });
    await packages.downloadExamPackages(david);
    await submit(david, "exm_alg", "sub-alg", [
      { questionId: "exm_alg-q1", selectedOptionId: "exm_alg-q1-A" },
    ]);
    await portal.control("POST", "/__control/exams/reset", {
      examId: "exm_alg",
      studentId: david.id,
      reason: "Script was unreadable",
    });
    const heard: unknown[] = [];

    const result = await packages.checkAssessmentUpdates(david, (n) =>
      heard.push(n),
    );

    const reset = {
      studentId: david.id,
      type: "RETAKE_RESET",
      examId: "exm_alg",
      title: "Retake Required: Algebra",
      message:
        'Algebra (Mathematics) was reset by examiner: "Script was unreadable". Please retake your assessment.',
      reason: "Script was unreadable",
    };
    expect(result.resetsCount).toBe(1);
    expect(result.newNotifications).toEqual([
      expect.objectContaining({ ...reset, id: expect.any(String) as string }),
    ]);
    expect(heard).toEqual(result.newNotifications);
    expect(await store.getSubmittedExamIds(david.id)).toEqual([]);
    expect(await store.getNotifications(david.id)).toEqual([
      expect.objectContaining(reset),
    ]);
    expect(
      hostRequests().filter((r) => r.startsWith("POST /api/cbt/resets/")),
    ).toEqual([`POST /api/cbt/resets/${encodeURIComponent(david.id)}`]);

    // Asked again: nothing new.
    const again = await packages.checkAssessmentUpdates(david);
    expect(again).toEqual({
      resetsCount: 0,
      newGradesCount: 0,
      newNotifications: [],
    });

    // The reset made the exam downloadable again.
    const download = await packages.downloadExamPackages(david);
    expect(download.count).toBe(1);
  });

  it("a reset leaves a submission still queued on the device", async () => {
    const ifeoma = await student(IFEOMA);
    await publish("exm_geo");
    await packages.downloadExamPackages(ifeoma);
    await submit(ifeoma, "exm_geo", "sub-first", []);
    await portal.control("POST", "/__control/exams/reset", {
      examId: "exm_geo",
      studentId: ifeoma.id,
      reason: "Retake",
    });
    // A newer attempt waits to be uploaded.
    await store.queueSubmission({
      id: "sub-retake",
      examId: "exm_geo",
      studentId: ifeoma.id,
      answers: [],
    });

    const result = await packages.checkAssessmentUpdates(ifeoma);

    expect(result.resetsCount).toBe(1);
    const left = await store.getSubmissions(ifeoma.id);
    expect(left.map((s) => [s.id, s.status])).toEqual([
      ["sub-retake", "pending_sync"],
    ]);
  });

  it("a grade arrives once per score, with its texts", async () => {
    const fatima = await student(FATIMA);
    await publish("exm_lab", {
      title: "Lab Report",
      subjectName: "Basic Science",
      assessmentType: "CBP",
      totalScore: 20,
      questions: paper("exm_lab", 1, "PRACTICAL"),
    });
    await packages.downloadExamPackages(fatima);
    await submit(fatima, "exm_lab", "sub-lab", [
      { questionId: "exm_lab-q1", openAnswer: "{}" },
    ]);
    const heard: unknown[] = [];

    // Not marked yet: the history holds it without a score.
    expect((await packages.checkAssessmentUpdates(fatima)).newGradesCount).toBe(
      0,
    );

    await portal.control("POST", "/__control/exams/grade", {
      submissionId: "sub-lab",
      score: 15,
      maxScore: 20,
    });
    // The resets call fails this time; the grades are still read.
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/resets/",
      errorRate: 1,
      errorStatus: 500,
      remaining: 1,
    });
    const result = await packages.checkAssessmentUpdates(fatima, (n) =>
      heard.push(n),
    );

    const graded = {
      studentId: fatima.id,
      type: "GRADED",
      examId: "exm_lab",
      title: "Assessment Graded: Lab Report",
      message:
        "Lab Report (Basic Science) has been graded! Final Score: 15 / 20 (75%)",
      score: 15,
      maxScore: 20,
      percentage: 75,
    };
    expect(result).toEqual({
      resetsCount: 0,
      newGradesCount: 1,
      newNotifications: [
        expect.objectContaining({
          ...graded,
          id: expect.any(String) as string,
        }),
      ],
    });
    expect(heard).toEqual(result.newNotifications);
    expect(
      (await store.getSubmissions(fatima.id)).map((s) => [
        s.id,
        s.status,
        s.score,
      ]),
    ).toEqual([["sub-lab", "GRADED", 15]]);

    expect((await packages.checkAssessmentUpdates(fatima)).newGradesCount).toBe(
      0,
    );

    // A changed mark is news.
    await portal.control("POST", "/__control/exams/grade", {
      submissionId: "sub-lab",
      score: 17,
      maxScore: 20,
    });
    const changed = await packages.checkAssessmentUpdates(fatima);
    expect(changed.newNotifications.map((n) => n.message)).toEqual([
      "Lab Report (Basic Science) has been graded! Final Score: 17 / 20 (85%)",
    ]);
    expect(await store.getNotifications(fatima.id)).toHaveLength(2);
  });
});
