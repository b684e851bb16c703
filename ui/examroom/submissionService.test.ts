// Submission and upload against the real demo portal on 127.0.0.1, with the
// real exam store on SQLite behind the host's SQL facility and every request
// through the host's HTTP facility. Each test publishes the exams it submits
// (one current submission per student and exam) for students of a campus the
// seed gives no exams. Where the exam service has to fail on its own, or
// bodies have to be counted, a scripted server on 127.0.0.1 plays it.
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
  type SignedInStudent,
} from "../data/testing/devportal";
import { setDeploymentSettings } from "../data/settings";
import { json, startScriptedPortal } from "../data/testing/storeHarness";
import { createHttpHost } from "../platform/testing/httpHost";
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
  createExamStore,
  examStoreAccountHooks,
  type ExamStore,
} from "./examStore";
import type { IntegrityReport } from "./integrityMonitor";
import type { AnswerEntry } from "./playerRules";
import type { FinishedExam } from "./playerSubmit";
import {
  createSubmissionService,
  LARGE_BODY_CHARS,
  STORAGE_FALLBACK_MESSAGE,
  type SubmissionService,
} from "./submissionService";

const SCHOOL = "brookfield";
const CAMPUS = "sch_bfc";
const PASSWORD = "Student@2026";
const KELECHI = "BFC/2023/105";
const IFEOMA = "BFC/2023/112";

let portal: DemoPortal;
let folder: string;
let sqlite: SqliteHost;
let double: HostDouble;
let store: ExamStore;
let online: boolean;
let sleeps: number[];
let service: SubmissionService;
const published = new Set<string>();
const signedIn = new Map<string, SignedInStudent>();

beforeAll(async () => {
  portal = await startDemoPortal();
}, 30_000);
afterAll(() => portal.stop());

function newService(): SubmissionService {
  return createSubmissionService({
    store: () => store,
    isOnline: () => online,
    sleep: (ms) => {
      sleeps.push(ms);
      return Promise.resolve();
    },
  });
}

beforeEach(() => {
  pointSettingsAt(portal.baseUrl);
  folder = mkdtempSync(join(tmpdir(), "korvane-submissions-"));
  sqlite = createSqliteHost({ folder });
  double = installHostDouble({
    ...sqlite.handlers,
    ...createHttpHost().handlers,
  });
  store = createExamStore();
  online = true;
  sleeps = [];
  service = newService();
});

afterEach(async () => {
  vi.restoreAllMocks();
  double.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
  await portal.control("DELETE", "/__control/faults");
  for (const id of published) {
    await portal
      .control("DELETE", `/__control/exams/${encodeURIComponent(id)}`)
      .catch(() => null);
  }
  published.clear();
});

async function student(admissionNumber: string): Promise<SignedInStudent> {
  const known = signedIn.get(admissionNumber);
  if (known !== undefined) return known;
  const record = await portal.signInStudent(SCHOOL, admissionNumber, PASSWORD);
  signedIn.set(admissionNumber, record);
  return record;
}

function option(examId: string, n: number, label: string) {
  return `${examId}-q${String(n)}-${label}`;
}

/** An exam of `mcq` objective questions (2 marks, "A" correct) and `tasks` practical ones. */
async function publish(
  examId: string,
  shape: {
    mcq?: number;
    tasks?: number;
    type?: string;
    totalScore?: number;
  } = {},
) {
  published.add(examId);
  const { mcq = 3, tasks = 0, type = "CBT" } = shape;
  const totalScore = shape.totalScore ?? mcq * 2 + tasks * 10;
  const questions = [
    ...Array.from({ length: mcq }, (_, i) => ({
      id: `${examId}-q${String(i + 1)}`,
      body: `<p>Question ${String(i + 1)}</p>`,
      orderIndex: i + 1,
      scoreValue: 2,
      questionType: "MCQ",
      options: ["A", "B", "C", "D"].map((label) => ({
        id: option(examId, i + 1, label),
        label,
        body: label,
        isCorrect: label === "A",
      })),
    })),
    ...Array.from({ length: tasks }, (_, i) => ({
      id: `${examId}-t${String(i + 1)}`,
      body: `<p>Task ${String(i + 1)}</p>`,
      orderIndex: mcq + i + 1,
      scoreValue: 10,
      questionType: "PRACTICAL",
      options: [],
    })),
  ];
  await portal.control("POST", "/__control/exams", {
    id: examId,
    title: `Exam ${examId}`,
    schoolId: CAMPUS,
    subjectName: "Mathematics",
    duration: 30,
    totalScore,
    assessmentType: type,
    status: "PUBLISHED",
    window: { opensInHours: -1, closesInHours: 48 },
    questions,
  });
}

function choice(examId: string, n: number, label: string): AnswerEntry {
  return {
    questionId: `${examId}-q${String(n)}`,
    selectedOptionId: option(examId, n, label),
    openAnswer: null,
    fileUploadUrl: null,
    fileUploadName: null,
  };
}

const REPORT: IntegrityReport = {
  events: [{ type: "paste", timestamp: "2026-12-30T09:10:00.000Z" }],
  summary: {
    copyCount: 0,
    cutCount: 0,
    pasteCount: 1,
    tabBlurCount: 0,
    windowBlurCount: 0,
    printCount: 0,
    screenshotAttempts: 0,
    devtoolsOpenCount: 0,
    totalFlags: 1,
    riskLevel: "low",
  },
};

function finished(
  examId: string,
  who: SignedInStudent,
  answers: AnswerEntry[],
  extra: Partial<FinishedExam> = {},
): FinishedExam {
  return {
    examId,
    studentId: who.id,
    answers,
    startedAt: "2026-12-30T09:00:00.000Z",
    submissionMethod: "NORMAL",
    assessmentType: "CBT",
    ...extra,
  };
}

interface Receipt {
  submissionId: string;
  studentId: string;
  uploadedBy: string;
  count: number;
  accepted: boolean;
  status: string | null;
  score: number | null;
  integrityReport: unknown;
  answers: Record<string, unknown>[] | null;
}

/** What the portal received and stored for an exam. */
async function receipts(examId: string): Promise<Receipt[]> {
  const reply = (await portal.control(
    "GET",
    `/__control/exams/submissions?examId=${encodeURIComponent(examId)}`,
  )) as { submissions: Receipt[] };
  return reply.submissions;
}

async function row(id: string) {
  const [found] = await (
    await store.getDb()
  ).select<{
    status: string;
    score: number | null;
    maxScore: number | null;
    percentage: number | null;
    syncedAt: string | null;
    answers_json: string;
  }>(
    "SELECT status, score, maxScore, percentage, syncedAt, answers_json FROM submissions WHERE id = $1",
    [id],
  );
  return found;
}

/** The submission POSTs that went through the host, with their decoded bodies. */
function posts(path = "/api/cbt/submissions") {
  return double
    .callsTo("http_fetch")
    .filter(
      (call) =>
        call.method === "POST" && new URL(String(call.url)).pathname === path,
    )
    .map((call) => ({
      url: String(call.url),
      call,
      body: JSON.parse(
        call.body instanceof Uint8Array
          ? new TextDecoder().decode(call.body)
          : String(call.body),
      ) as Record<string, unknown>,
    }));
}

function header(call: HostArgs | undefined, name: string): string | undefined {
  const pairs = (call?.headers ?? []) as [string, string][];
  return pairs.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1];
}

async function onlyPendingId(): Promise<string> {
  const pending = await store.getPendingSubmissions();
  expect(pending).toHaveLength(1);
  return pending[0]?.id ?? "";
}

describe("submitting online", () => {
  it.each([
    {
      name: "an objective exam keeps the grading as the server gives it",
      type: "CBT",
      shape: { mcq: 3 },
      // 2 of 6 marks wrong: 4 of 6.
      labels: ["A", "B", "A"],
      grading: { score: 4, maxScore: 6, percentage: 66.67, isCbe: false },
      saved: { score: 4, maxScore: 6, percentage: 66.67 },
    },
    {
      name: "a combined exam is saved against its objective marks, then with the top-level percentage",
      type: "CBE",
      // No marker: half of 20 marks for each part.
      shape: { mcq: 2, tasks: 1, totalScore: 20 },
      labels: ["A", "C"],
      grading: {
        score: 2,
        cbtScore: 2,
        cbtMaxScore: 10,
        practicalMaxScore: 10,
        totalMaxScore: 20,
        percentage: 20,
        isCbe: true,
      },
      saved: { score: 2, maxScore: 10, percentage: 20 },
    },
  ])("$name", async ({ type, shape, labels, grading, saved }) => {
    const kelechi = await student(KELECHI);
    const examId = `sub_online_${type}`;
    await publish(examId, { ...shape, type });
    service.attachSession(kelechi.token);
    const webFetch = vi.spyOn(globalThis, "fetch");
    const saveLocalScore = vi.spyOn(store, "saveLocalScore");
    const markAsSynced = vi.spyOn(store, "markAsSynced");

    const outcome = await service.submitExam(
      finished(
        examId,
        kelechi,
        labels.map((label, i) => choice(examId, i + 1, label)),
        { assessmentType: type, integrityReport: REPORT },
      ),
    );

    expect(outcome.synced).toBe(true);
    expect(outcome.grading).toMatchObject(grading);
    const [submission] = await store.getSubmissions(kelechi.id);
    expect(submission).toMatchObject({ status: "synced", ...saved });
    expect(submission?.syncedAt).toMatch(/Z$/);
    // The objective maximum first, then the reply's top-level figures.
    expect(saveLocalScore).toHaveBeenCalledWith(
      submission?.id,
      saved.score,
      saved.maxScore,
      type === "CBE" ? null : saved.percentage,
    );
    expect(markAsSynced).toHaveBeenCalledWith(
      submission?.id,
      saved.score,
      saved.percentage,
    );

    // One request, to the exam service, with the session and the short time-out.
    const sent = posts();
    expect(sent).toHaveLength(1);
    expect(webFetch).not.toHaveBeenCalled();
    const [first] = sent;
    expect(header(first?.call, "Authorization")).toBe(
      `Bearer ${kelechi.token}`,
    );
    expect(header(first?.call, "Content-Type")).toBe("application/json");
    expect(first?.call.connectTimeoutMs).toBe(15_000);
    expect(first?.call.timeoutMs).toBe(15_000);
    expect(Object.keys(first?.body ?? {}).sort()).toEqual([
      "answers",
      "examId",
      "integrityReport",
      "startedAt",
      "studentId",
      "submissionId",
      "submissionMethod",
      "submittedAt",
    ]);
    expect(first?.body.submittedAt).toMatch(
      /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/,
    );

    const [received] = await receipts(examId);
    expect(received).toMatchObject({
      submissionId: submission?.id,
      count: 1,
      accepted: true,
      integrityReport: REPORT,
    });
  });

  it("a dropped connection on the exam service falls back to the portal's route", async () => {
    const kelechi = await student(KELECHI);
    const examId = "sub_dropped";
    await publish(examId);
    const exam = await startScriptedPortal();
    try {
      exam.route("/api/cbt/submissions", (_response, request) => {
        request.socket.destroy();
      });
      setDeploymentSettings({
        portalBaseUrl: portal.baseUrl,
        examServiceBaseUrl: exam.baseUrl,
        currentPortalDomain: "varnelportal.com",
        legacyPortalDomain: "varnelportal.net",
      });
      const warn = vi.spyOn(console, "warn");
      service.attachSession(kelechi.token);

      const outcome = await service.submitExam(
        finished(examId, kelechi, [choice(examId, 1, "A")]),
      );

      expect(outcome).toMatchObject({ synced: true, grading: { score: 2 } });
      expect(exam.hits("/api/cbt/submissions")).toBe(1);
      expect(posts().map((p) => new URL(p.url).origin)).toEqual([
        exam.baseUrl,
        portal.baseUrl,
      ]);
      expect(warn).toHaveBeenCalledWith(
        `[CBT SyncQueue] Upload to ${exam.baseUrl}/api/cbt/submissions failed:`,
        expect.anything(),
      );
      expect((await receipts(examId)).map((r) => r.accepted)).toEqual([true]);
    } finally {
      await exam.close();
    }
  });

  it("a reply lost on the way counts as delivered when the repeat is answered 409", async () => {
    const kelechi = await student(KELECHI);
    const examId = "sub_duplicate";
    await publish(examId);
    // The portal stores the first upload but its reply is cut short.
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/submissions",
      dropAfterBytes: 5,
      remaining: 1,
    });
    service.attachSession(kelechi.token);

    const outcome = await service.submitExam(
      finished(examId, kelechi, [
        choice(examId, 1, "A"),
        choice(examId, 2, "A"),
      ]),
    );

    // The fallback's repeat of the same id: 409 with the original grading.
    expect(outcome).toMatchObject({
      synced: true,
      grading: { score: 4, maxScore: 6 },
    });
    const [submission] = await store.getSubmissions(kelechi.id);
    expect(submission).toMatchObject({ status: "synced", score: 4 });
    expect(await receipts(examId)).toMatchObject([
      { submissionId: submission?.id, count: 2, accepted: true },
    ]);
  });
});

describe("the queue", () => {
  it("an offline submission waits through failed uploads, a restart and a sign-out, then goes up with its own time", async () => {
    const kelechi = await student(KELECHI);
    const examId = "sub_offline";
    await publish(examId);
    online = false;

    const outcome = await service.submitExam(
      finished(examId, kelechi, [choice(examId, 1, "A")], {
        integrityReport: REPORT,
        submissionMethod: "TIMEOUT",
      }),
    );

    expect(outcome).toEqual({ synced: false, grading: null });
    expect(double.callsTo("http_fetch")).toHaveLength(0);
    const id = await onlyPendingId();
    expect((await row(id))?.status).toBe("pending_sync");

    // Online, but the portal answers 503: every attempt tries both routes,
    // with the waits in between, and the submission stays queued.
    online = true;
    service.attachSession(kelechi.token);
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/submissions",
      errorRate: 1,
      errorStatus: 503,
    });
    const warn = vi.spyOn(console, "warn");
    await service.processQueue();
    expect(posts()).toHaveLength(6);
    expect(sleeps).toEqual([2500, 5000]);
    for (const { call } of posts()) {
      expect(call.connectTimeoutMs).toBe(35_000);
      expect(call.timeoutMs).toBe(35_000);
    }
    const uploadLog = `[CBT SyncQueue] Upload to ${portal.baseUrl}/api/cbt/submissions returned HTTP 503: `;
    const logged = warn.mock.calls
      .map(([text]) => String(text))
      .filter((text) => text.startsWith(uploadLog));
    expect(logged).toHaveLength(6);
    expect(JSON.parse(logged[0]?.slice(uploadLog.length) ?? "")).toMatchObject({
      message: "Injected server fault (HTTP 503)",
      code: "INJECTED_FAULT",
    });
    expect((await row(id))?.status).toBe("pending_sync");

    // The application restarts, and the student signs out: the store is
    // opened again and the sign-out clears the student's own exam data.
    await portal.control("DELETE", "/__control/faults");
    sqlite.closeAll();
    store = createExamStore();
    await examStoreAccountHooks(() => store).clearStudentData({
      userId: kelechi.id,
      studentId: kelechi.id,
    });
    const [queued] = await store.getPendingSubmissions();
    expect(queued?.id).toBe(id);
    service = newService();
    service.attachSession(kelechi.token);
    double = installHostDouble({
      ...sqlite.handlers,
      ...createHttpHost().handlers,
    });

    await service.processQueue();

    expect(await row(id)).toMatchObject({
      status: "synced",
      score: 2,
      maxScore: 6,
    });
    // Sent as the queued row says: its createdAt, in UTC with "Z".
    const [sent] = posts();
    expect(sent?.body.submittedAt).toBe(queued?.createdAt);
    expect(sent?.body.submittedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    expect(sent?.body.submissionMethod).toBe("TIMEOUT");
    expect(await receipts(examId)).toMatchObject([
      { submissionId: id, accepted: true, integrityReport: REPORT },
    ]);
  });

  it("concurrent requests make one run, and the second student's sign-out sends everybody's work", async () => {
    const kelechi = await student(KELECHI);
    const ifeoma = await student(IFEOMA);
    await publish("sub_two_a");
    await publish("sub_two_b");
    online = false;
    await service.submitExam(
      finished("sub_two_a", kelechi, [choice("sub_two_a", 1, "A")]),
    );
    await service.submitExam(
      finished("sub_two_a", ifeoma, [choice("sub_two_a", 2, "A")]),
    );
    await service.submitExam(
      finished("sub_two_b", ifeoma, [choice("sub_two_b", 1, "B")]),
    );
    expect(await store.getPendingSubmissions()).toHaveLength(3);

    // Ifeoma is the one signed in now; three callers at once.
    online = true;
    service.attachSession(ifeoma.token);
    const getPending = vi.spyOn(store, "getPendingSubmissions");
    await Promise.all([
      service.beforeSignOut(),
      service.processQueue(),
      service.processQueue(),
    ]);

    // One run: its list, its re-read; each waiter's look at what is left.
    expect(getPending).toHaveBeenCalledTimes(4);
    expect(await store.getPendingSubmissions()).toEqual([]);
    expect(posts()).toHaveLength(3);
    const all = [
      ...(await receipts("sub_two_a")),
      ...(await receipts("sub_two_b")),
    ];
    expect(
      all.map((r) => [r.studentId, r.uploadedBy, r.count, r.accepted]),
    ).toEqual([
      [kelechi.id, expect.stringMatching(/^usr_/), 1, true],
      [ifeoma.id, expect.stringMatching(/^usr_/), 1, true],
      [ifeoma.id, expect.stringMatching(/^usr_/), 1, true],
    ]);
    expect(new Set(all.map((r) => r.uploadedBy)).size).toBe(1);
    for (const { call } of posts()) {
      expect(header(call, "Authorization")).toBe(`Bearer ${ifeoma.token}`);
    }

    // Offline, signing out sends nothing.
    online = false;
    const before = double.callsTo("http_fetch").length;
    await service.beforeSignOut();
    expect(double.callsTo("http_fetch")).toHaveLength(before);
  });

  it("a pass that delivered something is followed by another for what is left; one that delivered nothing ends the run", async () => {
    const kelechi = await student(KELECHI);
    await publish("sub_repeat");
    online = false;
    await service.submitExam(
      finished("sub_repeat", kelechi, [choice("sub_repeat", 1, "A")]),
    );
    // An exam the portal does not know: refused 404 every time.
    await service.submitExam(finished("sub_unknown_exam", kelechi, []));
    online = true;
    service.attachSession(kelechi.token);

    await service.processQueue();

    const refused = posts().filter((p) => p.body.examId === "sub_unknown_exam");
    // Both routes, three attempts, in each of the two passes.
    expect(refused).toHaveLength(12);
    expect(posts()).toHaveLength(13);
    expect(sleeps).toEqual([2500, 5000, 2500, 5000]);
    const left = await store.getPendingSubmissions();
    expect(left.map((p) => p.examId)).toEqual(["sub_unknown_exam"]);
  });

  it("a queued row whose answers cannot be read is sent with none, and logged", async () => {
    const kelechi = await student(KELECHI);
    const examId = "sub_unreadable";
    await publish(examId);
    online = false;
    await service.submitExam(finished(examId, kelechi, []));
    const id = await onlyPendingId();
    await (
      await store.getDb()
    ).execute(
      "UPDATE submissions SET answers_json = '[{broken' WHERE id = $1",
      [id],
    );
    online = true;
    service.attachSession(kelechi.token);
    const error = vi.spyOn(console, "error");

    await service.processQueue();

    expect(posts()[0]?.body.answers).toEqual([]);
    expect((await row(id))?.status).toBe("synced");
    expect(error).toHaveBeenCalledWith(
      `[CBT SyncQueue] The answers of submission ${id} could not be read; they are sent as an empty list.`,
    );
  });
});

describe("attachments", () => {
  const TEXT = "Budget: 120, 80, 45";
  const DATA_URL = `data:text/plain;base64,${btoa(TEXT)}`;

  /** A practical task's entry as the player builds it: the file rides in fileUploadUrl. */
  function fileEntry(examId: string): AnswerEntry {
    return {
      questionId: `${examId}-t1`,
      selectedOptionId: null,
      openAnswer: JSON.stringify({
        __multiTool: true,
        word: "<p>See the file.</p>",
        spreadsheet: "",
        presentation: "",
        fileAttachment: {
          name: "budget.txt",
          dataUrl: "",
          size: TEXT.length,
          type: "text/plain",
          uploadedAt: "2026-12-30T09:20:00.000Z",
        },
      }),
      fileUploadUrl: DATA_URL,
      fileUploadName: "budget.txt",
    };
  }

  it("a file goes to storage once; the queued row then carries its URL, so a retry sends a small body", async () => {
    const kelechi = await student(KELECHI);
    const examId = "sub_file";
    await publish(examId, { mcq: 0, tasks: 1, type: "CBP" });
    service.attachSession(kelechi.token);
    // Storage works, the submission route does not (yet).
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/submissions",
      errorRate: 1,
      errorStatus: 502,
    });

    const outcome = await service.submitExam(
      finished(examId, kelechi, [fileEntry(examId)], { assessmentType: "CBP" }),
    );
    expect(outcome.synced).toBe(false);
    // The failed first upload starts the queue in the background; let it end.
    await service.processQueue();

    const presigns = posts("/api/cbt/attachments/presigned");
    expect(presigns).toHaveLength(1);
    expect(presigns[0]?.body).toEqual({
      examId,
      studentId: kelechi.id,
      fileName: "budget.txt",
      fileSize: TEXT.length,
      supportsBlobFailover: true,
    });
    expect(presigns[0]?.call.connectTimeoutMs).toBe(15_000);
    const [put] = double
      .callsTo("http_fetch")
      .filter((call) => call.method === "PUT");
    expect(new TextDecoder().decode(put?.body as Uint8Array)).toBe(TEXT);
    expect(header(put, "Content-Type")).toBe("text/plain");
    expect(header(put, "Authorization")).toBeUndefined();
    expect(put?.connectTimeoutMs).toBe(60_000);

    const id = await onlyPendingId();
    const [entry] = JSON.parse((await row(id))?.answers_json ?? "[]") as {
      openAnswer: string;
      fileUploadUrl: string;
      fileUploadName: string;
    }[];
    expect(entry?.fileUploadUrl).toMatch(/^\/local-files\//);
    expect(entry?.fileUploadName).toBe("budget.txt");
    expect(
      (JSON.parse(entry?.openAnswer ?? "{}") as { fileAttachment: unknown })
        .fileAttachment,
    ).toMatchObject({ name: "budget.txt", dataUrl: entry?.fileUploadUrl });
    // Every upload but the first already carried the stored URL.
    const bodies = posts().map((p) => JSON.stringify(p.body));
    expect(bodies.filter((b) => b.includes("data:"))).toHaveLength(0);

    // The portal is back: the retry sends the URL and uploads no file again.
    await portal.control("DELETE", "/__control/faults");
    await service.processQueue();
    expect(posts("/api/cbt/attachments/presigned")).toHaveLength(1);
    const [received] = await receipts(examId);
    expect(received?.accepted).toBe(true);
    expect(received?.answers?.[0]).toMatchObject({
      fileUploadUrl: entry?.fileUploadUrl,
      openAnswer: entry?.openAnswer,
    });
    const stored = await fetch(
      `${portal.baseUrl}${entry?.fileUploadUrl ?? ""}`,
      {
        headers: { Authorization: `Bearer ${kelechi.token}` },
      },
    );
    expect(await stored.text()).toBe(TEXT);
  });

  it("when the storage slot fails, the file travels inside the submission", async () => {
    const kelechi = await student(KELECHI);
    const examId = "sub_file_inline";
    await publish(examId, { mcq: 0, tasks: 1, type: "CBP" });
    service.attachSession(kelechi.token);
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/local-upload/",
      errorRate: 1,
      errorStatus: 500,
    });
    const warn = vi.spyOn(console, "warn");

    const outcome = await service.submitExam(
      finished(examId, kelechi, [fileEntry(examId)], { assessmentType: "CBP" }),
    );

    expect(outcome.synced).toBe(true);
    expect(warn).toHaveBeenCalledWith(
      STORAGE_FALLBACK_MESSAGE,
      expect.anything(),
    );
    const [received] = await receipts(examId);
    expect(received?.answers?.[0]).toMatchObject({
      fileUploadUrl: DATA_URL,
      fileUploadName: "budget.txt",
    });
  });

  it("a body above 4 MiB goes only to the exam service, at most twice, as bytes with the long time-out", async () => {
    const kelechi = await student(KELECHI);
    const exam = await startScriptedPortal();
    const other = await startScriptedPortal();
    try {
      exam.route("/api/cbt/submissions", json(503, { error: "busy" }));
      setDeploymentSettings({
        portalBaseUrl: other.baseUrl,
        examServiceBaseUrl: exam.baseUrl,
        currentPortalDomain: "varnelportal.com",
        legacyPortalDomain: "varnelportal.net",
      });
      // 5 MiB of file, with no storage to take it.
      const big = `data:application/octet-stream;base64,${btoa("x".repeat((5 * 1024 * 1024 * 3) / 4))}`;
      expect(big.length).toBeGreaterThan(LARGE_BODY_CHARS);
      online = false;
      await service.submitExam(
        finished("sub_large", kelechi, [
          { ...fileEntry("sub_large"), fileUploadUrl: big },
        ]),
      );
      online = true;
      service.attachSession(kelechi.token);

      await service.processQueue();

      expect(exam.hits("/api/cbt/submissions")).toBe(2);
      expect(other.hits("/api/cbt/submissions")).toBe(0);
      expect(sleeps).toEqual([2500]);
      const sent = posts();
      expect(sent).toHaveLength(2);
      for (const { call } of sent) {
        expect(call.body).toBeInstanceOf(Uint8Array);
        expect(call.connectTimeoutMs).toBe(60_000);
        expect(call.timeoutMs).toBe(60_000);
      }
      expect(await store.getPendingSubmissions()).toHaveLength(1);
    } finally {
      await exam.close();
      await other.close();
    }
  }, 30_000);
});
