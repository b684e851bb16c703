// The exam store on real SQLite behind the host's SQL facility (the test
// adapter keeps the database in a file of a temporary folder, opened as the
// host opens it: WAL, foreign keys on).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import BetterSqlite3 from "better-sqlite3";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Database } from "../platform";
import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  createExamStore,
  examStoreAccountHooks,
  type ExamPackage,
  type ExamStore,
  type PackageQuestion,
} from "./examStore";

const DAY = 86_400_000;

let folder: string;
let sqlite: SqliteHost;
let double: HostDouble;
let store: ExamStore;
let db: Database;

beforeEach(async () => {
  folder = mkdtempSync(join(tmpdir(), "korvane-exam-store-"));
  sqlite = createSqliteHost({ folder });
  double = installHostDouble(sqlite.handlers);
  store = createExamStore();
  db = await store.getDb();
});

afterEach(() => {
  double.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
});

/** A paper of `count` questions with four options each, "A" marked correct. */
function paper(prefix: string, count: number): PackageQuestion[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}-q${String(i + 1)}`,
    body: `<p>Question ${String(i + 1)}</p>`,
    orderIndex: i + 1,
    scoreValue: 2,
    options: ["A", "B", "C", "D"].map((label) => ({
      id: `${prefix}-q${String(i + 1)}-${label}`,
      label,
      body: `<p>${label}</p>`,
      isCorrect: label === "A" ? 1 : 0,
    })),
  }));
}

function exam(id: string, fields: Partial<ExamPackage> = {}): ExamPackage {
  return {
    id,
    title: `Exam ${id}`,
    subjectName: "Basic Science",
    duration: 30,
    totalScore: 20,
    ...fields,
  };
}

const rows = (query: string, values: (string | number | null)[] = []) =>
  db.select(query, values);

async function count(query: string, values: (string | number)[] = []) {
  const [row] = await db.select<{ n: number }>(query, values);
  return row?.n ?? 0;
}

describe("schema set-up", () => {
  it("a fresh database gets every table and column, WAL, and no foreign-key enforcement", async () => {
    const columns = async (table: string) =>
      (await rows(`PRAGMA table_info(${table})`)).map((r) => r.name);
    expect(await columns("exams")).toEqual(
      expect.arrayContaining([
        "shuffleItems",
        "classId",
        "schoolId",
        "classArmId",
        "studentId",
        "subjectId",
        "assessmentType",
        "allowFileUpload",
        "targetArmIds",
        "isComplete",
        "status",
      ]),
    );
    expect(await columns("questions")).toEqual(
      expect.arrayContaining(["questionType", "filePrompt", "scoreValue"]),
    );
    expect(await columns("answers")).toContain("openAnswer");
    expect(await columns("exam_sessions")).toContain(
      "hasTransitionedToPractical",
    );
    expect(await columns("submissions")).toEqual(
      expect.arrayContaining([
        "submissionMethod",
        "assessmentType",
        "examTitle",
        "subjectName",
        "cbtMaxScore",
        "practicalMaxScore",
        "integrityReport",
      ]),
    );
    expect(await columns("notifications")).toContain("isDeleted");
    expect(await rows("PRAGMA journal_mode")).toEqual([
      { journal_mode: "wal" },
    ]);
    expect(await rows("PRAGMA foreign_keys")).toEqual([{ foreign_keys: 0 }]);
  });

  it("a write left open by the previous page is rolled back, and the next writes reach the disk", async () => {
    await store.saveExam(exam("kept"), paper("kept", 2), "stu-1");
    // The page goes away between a write's BEGIN and its COMMIT; the host
    // keeps the connection for the next page.
    await db.execute("BEGIN IMMEDIATE");
    await db.execute("DELETE FROM questions WHERE examId = $1", ["kept"]);
    const next = createExamStore();
    await next.getDb();
    expect(await next.saveExam(exam("e2"), paper("e2", 3), "stu-1")).toEqual(
      expect.objectContaining({ status: "saved" }),
    );
    const disk = new BetterSqlite3(join(folder, "korvane_cbt.db"), {
      readonly: true,
    });
    try {
      const counts = disk
        .prepare(
          "SELECT examId, COUNT(*) AS n FROM questions GROUP BY examId ORDER BY examId",
        )
        .all();
      expect(counts).toEqual([
        { examId: "e2", n: 3 },
        { examId: "kept", n: 2 },
      ]);
    } finally {
      disk.close();
    }
  });

  it("migrates a database left by an old version", async () => {
    double.uninstall();
    sqlite.closeAll();
    rmSync(folder, { recursive: true, force: true });
    folder = mkdtempSync(join(tmpdir(), "korvane-exam-store-old-"));
    const old = new BetterSqlite3(join(folder, "korvane_cbt.db"));
    old.exec(`
      CREATE TABLE exams (id TEXT PRIMARY KEY, title TEXT NOT NULL, subjectName TEXT NOT NULL,
        duration INTEGER NOT NULL, totalScore REAL NOT NULL, startTime DATETIME, endTime DATETIME,
        lastActiveIndex INTEGER DEFAULT 0, timeLeftSeconds INTEGER,
        syncAt DATETIME DEFAULT CURRENT_TIMESTAMP);
      CREATE TABLE questions (id TEXT PRIMARY KEY, examId TEXT NOT NULL, body TEXT NOT NULL,
        imageUrl TEXT, orderIndex INTEGER NOT NULL);
      CREATE TABLE options (id TEXT PRIMARY KEY, questionId TEXT NOT NULL, body TEXT NOT NULL,
        imageUrl TEXT, label TEXT NOT NULL, isCorrect INTEGER DEFAULT 0);
      CREATE TABLE answers (examId TEXT NOT NULL, questionId TEXT PRIMARY KEY, selectedOptionId TEXT);
      CREATE TABLE exam_sessions (studentId TEXT NOT NULL, examId TEXT NOT NULL,
        lastActiveIndex INTEGER DEFAULT 0, timeLeftSeconds INTEGER,
        updatedAt DATETIME DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (studentId, examId));
      CREATE TABLE submissions (id TEXT PRIMARY KEY, examId TEXT NOT NULL, studentId TEXT NOT NULL,
        status TEXT DEFAULT 'pending_sync', answers_json TEXT NOT NULL, score REAL, maxScore REAL,
        percentage REAL, startedAt DATETIME, createdAt DATETIME DEFAULT CURRENT_TIMESTAMP,
        syncedAt DATETIME);
      CREATE TABLE notifications (id TEXT PRIMARY KEY, studentId TEXT NOT NULL, type TEXT NOT NULL,
        examId TEXT, title TEXT NOT NULL, message TEXT NOT NULL, reason TEXT, score REAL,
        maxScore REAL, percentage REAL, isRead INTEGER DEFAULT 0,
        createdAt DATETIME DEFAULT CURRENT_TIMESTAMP, metadata_json TEXT);
      INSERT INTO exams (id, title, subjectName, duration, totalScore) VALUES ('old-1', 'Civics', 'Civic Education', 20, 10);
      INSERT INTO questions VALUES ('old-1-q1', 'old-1', '<p>Who makes laws?</p>', NULL, 1);
      INSERT INTO options VALUES ('old-1-q1-A', 'old-1-q1', 'The legislature', NULL, 'A', 1);
      INSERT INTO options VALUES ('old-1-q1-B', 'old-1-q1', 'The judiciary', NULL, 'B', 0);
      INSERT INTO answers VALUES ('old-1', 'old-1-q1', 'old-1-q1-A');
      INSERT INTO submissions (id, examId, studentId, answers_json) VALUES ('sub-old', 'gone', 'stu-1', '[]');
      INSERT INTO notifications (id, studentId, type, examId, title, message)
        VALUES ('n-old', 'stu-1', 'GRADED', 'gone', 'Assessment Graded: Civics', 'Graded');
    `);
    old.close();
    sqlite = createSqliteHost({ folder });
    double = installHostDouble(sqlite.handlers);
    const info = vi.spyOn(console, "info");
    store = createExamStore();
    db = await store.getDb();

    expect(info).toHaveBeenCalledWith(
      "[CBT] Migrating answers table: dropping old schema...",
    );
    expect(
      (await rows("PRAGMA table_info(answers)")).map((r) => r.name),
    ).toEqual([
      "studentId",
      "examId",
      "questionId",
      "selectedOptionId",
      "updatedAt",
      "openAnswer",
    ]);
    expect(await count("SELECT COUNT(*) AS n FROM answers")).toBe(0);
    // Rows older than the columns count as complete, published objective papers.
    const listed = await store.getOfflineExams("stu-1", null, null);
    expect(listed.map((e) => [e.id, e.questionCount, e.status])).toEqual([
      ["old-1", 1, "PUBLISHED"],
    ]);
    const details = await store.getExamDetails("old-1", "stu-1");
    expect(details?.questions[0]).toMatchObject({
      scoreValue: 1,
      questionType: "MCQ",
      filePrompt: null,
    });
    // The answer key an old version stored is gone from the disk.
    expect(details?.questions[0]?.options.map((o) => o.isCorrect)).toEqual([
      0, 0,
    ]);
    expect(
      (await store.getSubmissions("stu-1")).map((s) => [
        s.id,
        s.submissionMethod,
        s.assessmentType,
        s.examTitle,
      ]),
    ).toEqual([["sub-old", "NORMAL", "CBT", "Assessment"]]);
    // A submission queued before the integrity report was kept sends none.
    expect(
      (await store.getPendingSubmissions()).map((s) => [
        s.id,
        s.integrityReport,
      ]),
    ).toEqual([["sub-old", null]]);
    expect((await store.getNotifications("stu-1")).map((n) => n.id)).toEqual([
      "n-old",
    ]);
  });
});

describe("saveExam", () => {
  const failureOf = (promise: Promise<unknown>) =>
    promise.then(
      () => "saved",
      (error: unknown) => (error as Error).message,
    );

  it("refuses payloads without questions, with the exact texts", async () => {
    const cases: [unknown, string][] = [
      [
        [],
        '[CBT] Refusing to save exam "Exam e1" (e1): questions payload is empty or invalid.',
      ],
      [
        { questions: paper("e1", 1) },
        '[CBT] Refusing to save exam "Exam e1" (e1): questions payload is empty or invalid.',
      ],
      [
        [{ body: "no id" }, { id: "  " }, null],
        '[CBT] Refusing to save exam "Exam e1" (e1): no valid question IDs found.',
      ],
    ];
    for (const [payload, message] of cases) {
      expect(
        await failureOf(store.saveExam(exam("e1"), payload, "stu-1")),
      ).toBe(message);
    }
    expect(await count("SELECT COUNT(*) AS n FROM exams")).toBe(0);
  });

  it("stores one verified copy, without the answer key", async () => {
    const questions: PackageQuestion[] = [
      ...paper("e1", 3),
      // A later copy of q1 replaces it in its place; an entry without an id goes.
      {
        ...paper("e1", 1)[0],
        id: " e1-q1 ",
        body: "<p>Replaced</p>",
        orderIndex: null,
      },
      { body: "<p>No id</p>" },
    ];
    const first = questions[0];
    if (first?.options !== undefined && Array.isArray(first.options)) {
      (first.options[1] as { isCorrect: unknown }).isCorrect = true;
    }
    const result = await store.saveExam(
      exam("e1", {
        subjectName: undefined,
        subject: { name: "Chemistry", id: "sub-9" },
        startAt: "2026-01-05T08:00:00Z",
        endTime: "2099-01-05T10:00:00Z",
        shuffleItems: true,
        targetArmIds: ["arm-1", "arm-2"],
      }),
      questions,
      "stu-1",
    );
    expect(result).toEqual({ status: "saved", questionCount: 3 });
    await store.saveExam(
      exam("e1", { subjectName: undefined, subject: { name: "Chemistry" } }),
      questions,
      "stu-1",
    );

    const [row] = await rows("SELECT * FROM exams");
    expect(row).toMatchObject({
      id: "e1",
      subjectName: "Chemistry",
      isComplete: 1,
      studentId: "stu-1",
      assessmentType: "CBT",
      status: "PUBLISHED",
      targetArmIds: "[]",
      startTime: null,
    });
    expect(await count("SELECT COUNT(*) AS n FROM exams")).toBe(1);
    const details = await store.getExamDetails("e1", "stu-1");
    expect(details?.questions.map((q) => [q.id, q.body, q.orderIndex])).toEqual(
      [
        ["e1-q1", "<p>Replaced</p>", 1],
        ["e1-q2", "<p>Question 2</p>", 2],
        ["e1-q3", "<p>Question 3</p>", 3],
      ],
    );
    expect(await count("SELECT COUNT(*) AS n FROM options")).toBe(12);
    expect(
      await count("SELECT COUNT(*) AS n FROM options WHERE isCorrect <> 0"),
    ).toBe(0);
  });

  it("keeps the package's fields and the question defaults", async () => {
    await store.saveExam(
      exam("e2", {
        subject: { name: "Computer Studies", id: "sub-2" },
        startAt: "2026-01-05T08:00:00Z",
        endTime: "2099-01-05T10:00:00Z",
        shuffleItems: 1,
        allowFileUpload: true,
        targetArmIds: ["arm-1", "arm-2"],
        assessmentType: "CBP",
      }),
      [
        {
          id: "t1",
          body: "<p>Build a worksheet</p>",
          filePrompt: "Upload .xlsx",
          scoreValue: null,
        },
        {
          id: "t2",
          questionType: "MCQ",
          scoreValue: "3.5",
          options: [{ id: "t2-A", label: "A" }],
        },
      ],
      null,
    );
    const [row] = await rows("SELECT * FROM exams WHERE id = 'e2'");
    expect(row).toMatchObject({
      subjectName: "Basic Science",
      subjectId: "sub-2",
      startTime: "2026-01-05T08:00:00Z",
      endTime: "2099-01-05T10:00:00Z",
      shuffleItems: 1,
      allowFileUpload: 1,
      targetArmIds: '["arm-1","arm-2"]',
      studentId: null,
      assessmentType: "CBP",
    });
    expect(
      await rows(
        "SELECT id, questionType, scoreValue, orderIndex, filePrompt FROM questions ORDER BY id",
      ),
    ).toEqual([
      {
        id: "t1",
        questionType: "PRACTICAL",
        scoreValue: 1,
        orderIndex: 1,
        filePrompt: "Upload .xlsx",
      },
      {
        id: "t2",
        questionType: "MCQ",
        scoreValue: 3.5,
        orderIndex: 2,
        filePrompt: null,
      },
    ]);
    expect(await rows("SELECT body, label, imageUrl FROM options")).toEqual([
      { body: "", label: "A", imageUrl: null },
    ]);
    // A combined assignment's untyped questions are its objective part.
    await store.saveExam(
      exam("e3", { assessmentType: "ASSIGNMENT_CBE" }),
      [{ id: "c1" }],
      null,
    );
    expect(
      await rows("SELECT questionType FROM questions WHERE id = 'c1'"),
    ).toEqual([{ questionType: "MCQ" }]);
  });

  it("removes questions and options the server dropped, in batches, with ids of any text", async () => {
    const odd = "x'); DELETE FROM exams; --";
    const many = paper(odd, 130);
    await store.saveExam(exam(odd), many, "stu-1");
    const kept = many
      .slice(0, 5)
      .map((q, i) =>
        i === 0 && Array.isArray(q.options)
          ? { ...q, options: q.options.slice(0, 2) }
          : q,
      );
    await store.saveExam(exam(odd), kept, "stu-1");
    expect(
      await count("SELECT COUNT(*) AS n FROM questions WHERE examId = $1", [
        odd,
      ]),
    ).toBe(5);
    expect(await count("SELECT COUNT(*) AS n FROM options")).toBe(2 + 4 * 4);
    expect(await count("SELECT COUNT(*) AS n FROM exams")).toBe(1);
  });

  it("fails verification with the exact texts and leaves the package out of the list", async () => {
    await store.saveExam(exam("first"), paper("shared", 1), "stu-1");

    // A question id stored under another exam stays there.
    const questionClash = [...paper("shared", 1), ...paper("own", 1)];
    expect(
      await failureOf(
        store.saveExam(
          exam("second", { title: "Agric" }),
          questionClash,
          "stu-1",
        ),
      ),
    ).toBe(
      'Integrity verification failed for exam "Agric": expected 2 unique questions, but only 1 were verified in vault.',
    );

    // Option ids stored under another question stay with it.
    const optionClash: PackageQuestion[] = [
      { id: "third-clash", options: paper("shared", 1)[0]?.options },
      ...paper("third", 1),
    ];
    expect(
      await failureOf(
        store.saveExam(
          exam("third", { title: "Agric II" }),
          optionClash,
          "stu-1",
        ),
      ),
    ).toBe(
      'Option integrity verification failed for exam "Agric II": 1 question(s) are missing options in the local vault.',
    );

    expect(await rows("SELECT id, isComplete FROM exams ORDER BY id")).toEqual([
      { id: "first", isComplete: 1 },
      { id: "second", isComplete: 0 },
      { id: "third", isComplete: 0 },
    ]);
    // Listing runs the clean-up, which removes the broken packages.
    expect((await store.getOfflineExams("stu-1")).map((e) => e.id)).toEqual([
      "first",
    ]);
    expect(await rows("SELECT id FROM exams")).toEqual([{ id: "first" }]);
    expect(await count("SELECT COUNT(*) AS n FROM questions")).toBe(1);
  });

  it("leaves a paper in progress alone, and only fills in options it misses", async () => {
    const original = paper("e1", 2);
    await store.saveExam(exam("e1"), original, "stu-1");
    await store.updateExamSession("stu-1", "e1", 1, 600, 0);
    await store.saveChoice("stu-1", "e1", "e1-q1", "e1-q1-B");

    // A complete stored paper: nothing is written at all.
    const changed = original.map((q) => ({ ...q, body: "<p>Changed</p>" }));
    expect(
      await store.saveExam(exam("e1", { title: "Renamed" }), changed, "stu-1"),
    ).toEqual({
      status: "skipped",
      reason: "active session",
    });
    expect(await rows("SELECT DISTINCT body FROM questions")).toEqual([
      { body: "<p>Question 1</p>" },
      { body: "<p>Question 2</p>" },
    ]);

    // Stored options went missing: only they come back.
    await db.execute("DELETE FROM options WHERE id = 'e1-q2-D'");
    expect(
      await store.saveExam(
        exam("e1", { title: "Renamed" }),
        [changed[1] ?? {}],
        "stu-1",
      ),
    ).toEqual({ status: "saved", questionCount: 2 });
    expect(
      await count(
        "SELECT COUNT(*) AS n FROM options WHERE questionId = 'e1-q2'",
      ),
    ).toBe(4);
    expect(await rows("SELECT title FROM exams")).toEqual([
      { title: "Exam e1" },
    ]);
    const details = await store.getExamDetails("e1", "stu-1");
    expect(details?.questions.map((q) => q.body)).toEqual([
      "<p>Question 1</p>",
      "<p>Question 2</p>",
    ]);
    expect(details?.exam).toMatchObject({
      lastActiveIndex: 1,
      timeLeftSeconds: 600,
    });
    expect(await store.loadAnswers("e1", "stu-1")).toEqual([
      { questionId: "e1-q1", selectedOptionId: "e1-q1-B", openAnswer: null },
    ]);
  });

  it("takes its turn with the other writes, so a failed save cannot take their rows with it", async () => {
    await store.saveExam(exam("e0"), paper("e0", 1), "stu-1");
    // Storing options fails half-way through the save's transaction, after
    // other writes were asked for while that transaction was open.
    const execute = sqlite.handlers.sql_execute;
    let begun: () => void = () => undefined;
    const transactionOpen = new Promise<void>((resolve) => {
      begun = resolve;
    });
    double.handle("sql_execute", async (args) => {
      const query = String(args.query);
      if (query.startsWith("BEGIN")) begun();
      if (query.includes("INSERT INTO options")) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        throw "error returned from database: disk I/O error";
      }
      return execute?.(args);
    });
    const save = store.saveExam(exam("e1"), paper("e1", 2), "stu-1");
    await transactionOpen;
    const answer = store.saveChoice("stu-1", "e0", "e0-q1", "e0-q1-C");
    const progress = store.updateExamSession("stu-1", "e0", 0, 1200, 0);
    await expect(save).rejects.toThrow("disk I/O error");
    await answer;
    await progress;
    expect(await store.loadAnswers("e0", "stu-1")).toHaveLength(1);
    expect(await count("SELECT COUNT(*) AS n FROM exam_sessions")).toBe(1);
    expect(
      await count("SELECT COUNT(*) AS n FROM questions WHERE examId = 'e1'"),
    ).toBe(0);
  });
});

describe("getOfflineExams", () => {
  it("lists what the student may sit in their class and arm", async () => {
    const now = Date.now();
    const iso = (offset: number) => new Date(now + offset).toISOString();
    const fixtures: [string, Partial<ExamPackage>, string | null][] = [
      ["open-to-all", {}, null],
      ["own-arm", { classArmId: "arm-a" }, "stu-1"],
      ["target-list", { targetArmIds: ["arm-b", "arm-c"] }, "stu-1"],
      ["target-text", { targetArmIds: '["arm-a"]' }, "stu-1"],
      ["unreadable-targets", { targetArmIds: "[arm-a" }, "stu-1"],
      ["class-2", { classId: "class-2" }, "stu-1"],
      ["closed-window", { endAt: iso(-DAY) }, "stu-1"],
      ["future-window", { startAt: iso(DAY), endAt: iso(2 * DAY) }, "stu-1"],
      ["draft", { status: "DRAFT" }, "stu-1"],
      ["active", { status: "ACTIVE" }, "stu-1"],
      ["someone-else", {}, "stu-2"],
      ["submitted", {}, "stu-1"],
    ];
    for (const [id, fields, owner] of fixtures) {
      await store.saveExam(
        exam(id, { classId: "class-1", ...fields }),
        paper(id, 1),
        owner,
      );
    }
    await store.queueSubmission({
      id: "sub-1",
      examId: "submitted",
      studentId: "stu-1",
      answers: [],
    });
    // Submitting purged the paper; a fresh download of it stays out of the list.
    await store.saveExam(exam("submitted"), paper("submitted", 1), "stu-1");

    const listed = async (classId: string | null, armId: string | null) =>
      (await store.getOfflineExams("stu-1", classId, armId))
        .map((e) => e.id)
        .sort();
    const always = [
      "active",
      "future-window",
      "open-to-all",
      "unreadable-targets",
    ];
    expect(await listed("class-1", "arm-a")).toEqual(
      [...always, "own-arm", "target-text"].sort(),
    );
    expect(await listed("class-1", "arm-c")).toEqual(
      [...always, "target-list"].sort(),
    );
    expect(await listed("class-1", null)).toEqual(always);
    expect(await listed(null, "arm-b")).toEqual(
      [...always, "class-2", "target-list"].sort(),
    );
    const [first] = await store.getOfflineExams("stu-1", "class-1", null);
    expect(first?.questionCount).toBe(1);
    expect(first?.syncAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
  });
});

describe("two students on one device", () => {
  it("one student's exam in progress keeps its paper while the other submits and is graded", async () => {
    const questions = paper("shared-exam", 3);
    await store.saveExam(exam("shared-exam"), questions, "ada");
    await store.updateExamSession("ada", "shared-exam", 2, 900, 0);
    await store.saveChoice(
      "ada",
      "shared-exam",
      "shared-exam-q1",
      "shared-exam-q1-C",
    );
    await store.saveWork(
      "ada",
      "shared-exam",
      "shared-exam-q2",
      '{"text":"draft"}',
    );

    // Bola downloads the same exam (the row is now hers) and submits it.
    await store.saveExam(exam("shared-exam"), questions, "bola");
    await store.updateExamSession("bola", "shared-exam", 0, 100, 0);
    await store.saveChoice(
      "bola",
      "shared-exam",
      "shared-exam-q1",
      "shared-exam-q1-A",
    );
    await store.queueSubmission({
      id: "sub-bola",
      examId: "shared-exam",
      studentId: "bola",
      answers: [
        { questionId: "shared-exam-q1", selectedOptionId: "shared-exam-q1-A" },
      ],
    });
    // Her grade arrives while Ada is still writing (her queued row stays in
    // the queue: only its upload takes it out).
    await store.importSubmissions([
      {
        id: "srv-bola",
        examId: "shared-exam",
        studentId: "bola",
        score: 6,
        maxScore: 6,
        percentage: 100,
        submittedAt: "2026-01-05T09:00:00Z",
      },
    ]);
    await store.reconcilePublishedExams("bola", []);
    await store.clearStudentData("bola");
    await store.cleanBrokenExams();

    const ada = await store.getExamDetails("shared-exam", "ada");
    expect(ada?.questions).toHaveLength(3);
    expect(ada?.questions.every((q) => q.options.length === 4)).toBe(true);
    expect(ada?.exam).toMatchObject({
      lastActiveIndex: 2,
      timeLeftSeconds: 900,
    });
    expect(await store.loadAnswers("shared-exam", "ada")).toEqual(
      expect.arrayContaining([
        {
          questionId: "shared-exam-q1",
          selectedOptionId: "shared-exam-q1-C",
          openAnswer: null,
        },
        {
          questionId: "shared-exam-q2",
          selectedOptionId: null,
          openAnswer: '{"text":"draft"}',
        },
      ]),
    );
    // The server stopped listing it: closed, not deleted.
    expect(ada?.exam.status).toBe("CLOSED");
    // Bola's own work is gone from the device; her submission stays graded.
    expect(await store.loadAnswers("shared-exam", "bola")).toEqual([]);
    expect(
      (await store.getSubmissions("bola")).map((s) => [
        s.id,
        s.status,
        s.score,
      ]),
    ).toEqual([["sub-bola", "pending_sync", null]]);

    // Once Ada submits too, the paper leaves the device.
    await store.queueSubmission({
      id: "sub-ada",
      examId: "shared-exam",
      studentId: "ada",
      answers: [],
    });
    expect(await count("SELECT COUNT(*) AS n FROM questions")).toBe(0);
    expect(await count("SELECT COUNT(*) AS n FROM options")).toBe(0);
    expect(await count("SELECT COUNT(*) AS n FROM answers")).toBe(0);
    // The row itself is Bola's (her download saved it last).
    expect(await rows("SELECT studentId FROM exams")).toEqual([
      { studentId: "bola" },
    ]);
    expect(await store.getOfflineExams("ada")).toEqual([]);
  });

  it("a paper nobody sits is purged or closed by the published list", async () => {
    await store.saveExam(exam("dropped"), paper("dropped", 1), "ada");
    await store.saveExam(exam("graded"), paper("graded", 1), "ada");
    await store.saveExam(exam("listed"), paper("listed", 1), null);
    await store.saveExam(exam("bolas"), paper("bolas", 1), "bola");
    await db.execute(
      "INSERT INTO submissions (id, examId, studentId, answers_json, status) VALUES ('s', 'graded', 'bola', '[]', 'synced')",
    );
    await store.reconcilePublishedExams("ada", [" listed "]);
    expect(await rows("SELECT id, status FROM exams ORDER BY id")).toEqual([
      { id: "bolas", status: "PUBLISHED" },
      { id: "graded", status: "CLOSED" },
      { id: "listed", status: "PUBLISHED" },
    ]);
    expect(
      await count(
        "SELECT COUNT(*) AS n FROM questions WHERE examId = 'dropped'",
      ),
    ).toBe(0);
  });
});

describe("submissions", () => {
  it("a queued submission keeps the exam's copies and survives the purge", async () => {
    await store.saveExam(
      exam("cbe", {
        title: "ICT Exam",
        subjectName: "ICT",
        totalScore: 30,
        assessmentType: "CBE",
      }),
      [
        ...paper("cbe", 2),
        { id: "task", questionType: "PRACTICAL", scoreValue: 10 },
      ],
      "stu-1",
    );
    const before = Date.now();
    await store.queueSubmission({
      id: "sub-1",
      examId: "cbe",
      studentId: "stu-1",
      answers: [{ questionId: "cbe-q1", selectedOptionId: "cbe-q1-A" }],
      startedAt: "2026-01-05T08:00:00.000Z",
      submissionMethod: "TIMEOUT",
      assessmentType: "CBE",
      integrityReport: { focusLost: 2, events: [{ type: "blur" }] },
    });
    expect(await store.getOfflineExams("stu-1")).toEqual([]);
    expect(await count("SELECT COUNT(*) AS n FROM exams")).toBe(0);

    const [pending] = await store.getPendingSubmissions();
    expect(pending).toMatchObject({
      id: "sub-1",
      status: "pending_sync",
      submissionMethod: "TIMEOUT",
      startedAt: "2026-01-05T08:00:00.000Z",
      assessmentType: "CBE",
      examTitle: "ICT Exam",
      subjectName: "ICT",
      maxScore: 30,
      cbtMaxScore: 4,
      practicalMaxScore: 10,
    });
    expect(JSON.parse(pending?.integrityReport ?? "")).toEqual({
      focusLost: 2,
      events: [{ type: "blur" }],
    });
    expect(JSON.parse(pending?.answers_json ?? "")).toEqual([
      { questionId: "cbe-q1", selectedOptionId: "cbe-q1-A" },
    ]);
    // SQLite's own time of the row, read as the UTC time it is.
    expect(pending?.createdAt).toMatch(/Z$/);
    expect(Date.parse(pending?.createdAt ?? "")).toBeGreaterThanOrEqual(
      before - 2000,
    );
    expect(Date.parse(pending?.createdAt ?? "")).toBeLessThanOrEqual(
      Date.now() + 2000,
    );

    const [listed] = await store.getSubmissions("stu-1");
    expect(listed).toMatchObject({
      examTitle: "ICT Exam",
      maxScore: 30,
      cbtMaxScore: 4,
    });
  });

  it("a failed insert is reported and the exam stays", async () => {
    await store.saveExam(exam("e1"), paper("e1", 1), "stu-1");
    await store.queueSubmission({
      id: "dup",
      examId: "other",
      studentId: "stu-1",
      answers: [],
    });
    await expect(
      store.queueSubmission({
        id: "dup",
        examId: "e1",
        studentId: "stu-1",
        answers: [],
      }),
    ).rejects.toThrow(/UNIQUE/);
    expect(
      await count("SELECT COUNT(*) AS n FROM questions WHERE examId = 'e1'"),
    ).toBe(1);
  });

  it("synced, scored, imported and reset as the history needs", async () => {
    await store.queueSubmission({
      id: "s1",
      examId: "e1",
      studentId: "stu-1",
      answers: [],
    });
    await store.saveLocalScore("s1", 8, 10, 80);
    await store.markAsSynced("s1");
    expect(
      await rows(
        "SELECT status, score, percentage FROM submissions WHERE id = 's1'",
      ),
    ).toEqual([{ status: "synced", score: 8, percentage: 80 }]);
    await store.markAsSynced("s1", 9, 90);
    expect(
      await rows("SELECT score, percentage FROM submissions WHERE id = 's1'"),
    ).toEqual([{ score: 9, percentage: 90 }]);

    // A retake queued here stays queued whatever the server's history says.
    await store.queueSubmission({
      id: "retake",
      examId: "e2",
      studentId: "stu-1",
      answers: [],
    });
    await store.importSubmissions([
      {
        id: "srv-e2",
        examId: "e2",
        studentId: "stu-1",
        score: 4,
        maxScore: 10,
        percentage: 40,
        submittedAt: "2026-01-02T10:00:00Z",
        examTitle: "Maths",
      },
      {
        id: "srv-e1",
        examId: "e1",
        studentId: "stu-1",
        status: "REVIEWED",
        examTitle: null,
      },
      {
        id: "srv-e3",
        examId: "e3",
        studentId: "stu-1",
        submittedAt: "2026-01-03T10:00:00Z",
      },
      { id: "broken", examId: "e4" },
    ]);
    expect((await store.getPendingSubmissions()).map((s) => s.id)).toEqual([
      "retake",
    ]);
    expect(
      (await store.getSubmissions("stu-1")).map((s) => [
        s.id,
        s.status,
        s.score,
        s.examTitle,
      ]),
    ).toEqual(
      expect.arrayContaining([
        ["s1", "REVIEWED", null, "Assessment"],
        ["srv-e3", "synced", null, "Assessment"],
        ["retake", "pending_sync", null, "Assessment"],
      ]),
    );
    expect((await store.getSyncedExamIds("stu-1")).sort()).toEqual([
      "e1",
      "e3",
    ]);
    expect((await store.getSubmittedExamIds()).sort()).toEqual([
      "e1",
      "e2",
      "e3",
    ]);

    await store.clearSubmission("e2", "stu-1");
    expect(
      (await store.getSubmissions("stu-1")).map((s) => s.id).sort(),
    ).toEqual(["retake", "s1", "srv-e3"]);
  });
});

describe("a retake reset for every student", () => {
  it("clears sent submissions, answers and sessions, and the exam's own progress", async () => {
    await store.saveExam(exam("e1"), paper("e1", 2), null);
    await db.execute(
      "UPDATE exams SET lastActiveIndex = 3, timeLeftSeconds = 99 WHERE id = 'e1'",
    );
    for (const student of ["ada", "bola"]) {
      await store.updateExamSession(student, "e1", 1, 50, 0);
      await store.saveChoice(student, "e1", "e1-q1", "e1-q1-A");
      await db.execute(
        "INSERT INTO submissions (id, examId, studentId, answers_json, status) VALUES ($1, 'e1', $2, '[]', 'GRADED')",
        [`sent-${student}`, student],
      );
    }
    await db.execute(
      "INSERT INTO submissions (id, examId, studentId, answers_json) VALUES ('queued', 'e1', 'ada', '[]')",
    );
    await store.clearSubmission("e1");
    expect(await rows("SELECT id FROM submissions")).toEqual([
      { id: "queued" },
    ]);
    expect(await count("SELECT COUNT(*) AS n FROM answers")).toBe(0);
    expect(await count("SELECT COUNT(*) AS n FROM exam_sessions")).toBe(0);
    expect((await store.getExamDetails("e1"))?.exam).toMatchObject({
      lastActiveIndex: 0,
      timeLeftSeconds: null,
    });
    // With the paper still here, the history works its maxima out from it.
    expect((await store.getSubmissions("ada"))[0]).toMatchObject({
      id: "queued",
      maxScore: 20,
      cbtMaxScore: 4,
      practicalMaxScore: null,
    });
  });
});

describe("notifications", () => {
  it("refuses duplicates, also of deleted notifications", async () => {
    const graded = (score: number | null) => ({
      studentId: "stu-1",
      type: "GRADED",
      examId: "e1",
      title: "Assessment Graded: Maths",
      message: "Maths (Mathematics) has been graded!",
      score,
      maxScore: 10,
      metadata: { examId: "e1" },
    });
    const reset = (reason: string | null) => ({
      studentId: "stu-1",
      type: "RETAKE_RESET",
      examId: "e1",
      title: "Retake Required: Maths",
      message: "reset",
      reason,
    });
    const first = await store.addNotification(graded(7));
    expect(first).toMatch(/^notif_\d+_[0-9a-z]{7}$/);
    if (first !== null) await store.deleteNotification(first);
    const attempts = [
      [graded(7), false],
      [graded(8), true],
      [{ ...graded(8), studentId: "stu-2" }, true],
      [reset(null), true],
      [reset(null), false],
      [reset("Malpractice"), true],
      [reset("Malpractice"), false],
      [{ ...graded(8), examId: null }, true],
      [{ ...graded(8), examId: null }, true],
    ] as const;
    for (const [notification, added] of attempts) {
      const id = await store.addNotification(notification);
      expect(id !== null).toBe(added);
    }
    const inbox = await store.getNotifications("stu-1");
    expect(inbox).toHaveLength(5);
    expect(inbox.some((n) => n.id === first)).toBe(false);

    await store.addNotification({
      ...graded(9),
      id: "n-old",
      createdAt: "2020-01-01T00:00:00Z",
    });
    await store.markNotificationAsRead("n-old");
    const listed = await store.getNotifications("stu-1");
    expect(listed.at(-1)).toMatchObject({
      id: "n-old",
      isRead: 1,
      metadata_json: '{"examId":"e1"}',
    });
    await store.markAllNotificationsAsRead("stu-1");
    await store.clearNotifications("stu-1");
    expect(await store.getNotifications("stu-1")).toEqual([]);
    expect(
      await count(
        "SELECT COUNT(*) AS n FROM notifications WHERE isRead = 1 AND studentId = 'stu-1'",
      ),
    ).toBe(7);
  });
});

describe("clearing the store", () => {
  it("a student's own data goes; other students' work and every submission stay", async () => {
    await store.saveExam(exam("mine"), paper("mine", 1), "ada");
    await store.saveExam(exam("theirs"), paper("theirs", 1), "bola");
    await store.updateExamSession("ada", "mine", 0, 60, 0);
    await store.saveChoice("ada", "mine", "mine-q1", "mine-q1-A");
    await store.saveChoice("bola", "theirs", "theirs-q1", "theirs-q1-A");
    await store.queueSubmission({
      id: "ada-sub",
      examId: "x",
      studentId: "ada",
      answers: [],
    });
    const info = vi.spyOn(console, "info");

    await examStoreAccountHooks(() => store).clearStudentData({
      userId: "u-ada",
      studentId: "ada",
    });
    expect(info).toHaveBeenCalledWith(
      "[CBT] Sign-out: cleared active session and exam cache for student ada (submissions preserved)",
    );
    expect(await rows("SELECT id FROM exams")).toEqual([{ id: "theirs" }]);
    expect(await rows("SELECT studentId FROM answers")).toEqual([
      { studentId: "bola" },
    ]);
    expect(await count("SELECT COUNT(*) AS n FROM exam_sessions")).toBe(0);
    expect(await count("SELECT COUNT(*) AS n FROM submissions")).toBe(1);
  });

  it("emptying the store keeps other users' unsent submissions when asked", async () => {
    const queue = (id: string, studentId: string) =>
      store.queueSubmission({ id, examId: "e1", studentId, answers: [] });
    await store.saveExam(exam("e1"), paper("e1", 1), "ada");
    await queue("ada-unsent", "ada-profile");
    await queue("bola-unsent", "bola");
    await queue("bola-sent", "bola");
    await store.markAsSynced("bola-sent", 5, 50);
    await store.addNotification({
      studentId: "bola",
      type: "GRADED",
      title: "t",
      message: "m",
    });
    const hooks = examStoreAccountHooks(() => store);

    await hooks.clearAll({ keepUnsentOfOthersThan: ["u-ada", "ada-profile"] });
    expect(await rows("SELECT id FROM submissions")).toEqual([
      { id: "bola-unsent" },
    ]);
    for (const table of [
      "exams",
      "questions",
      "options",
      "answers",
      "exam_sessions",
      "notifications",
    ]) {
      expect(await count(`SELECT COUNT(*) AS n FROM ${table}`)).toBe(0);
    }
    await hooks.clearAll();
    expect(await count("SELECT COUNT(*) AS n FROM submissions")).toBe(0);
  });
});

describe("getExamDetails", () => {
  it("gives the paper in order with options by label, and the student's own progress", async () => {
    await store.saveExam(
      exam("e1", { assessmentType: "CBE" }),
      [
        {
          id: "q2",
          orderIndex: 2,
          options: [
            { id: "q2-B", label: "B" },
            { id: "q2-A", label: "A" },
          ],
        },
        {
          id: "q1",
          orderIndex: 1,
          imageUrl: "data:image/png;base64,AAAA",
          options: [],
        },
      ],
      "stu-1",
    );
    await store.recordPracticalTransition("stu-1", "e1");
    await store.updateExamSession("stu-1", "e1", 1, 300, 0);
    const details = await store.getExamDetails("e1", "stu-1");
    expect(details?.exam).toMatchObject({
      id: "e1",
      lastActiveIndex: 1,
      timeLeftSeconds: 300,
      hasTransitionedToPractical: true,
    });
    expect(
      details?.questions.map((q) => [
        q.id,
        q.imageUrl,
        q.options.map((o) => o.label),
      ]),
    ).toEqual([
      ["q1", "data:image/png;base64,AAAA", []],
      ["q2", null, ["A", "B"]],
    ]);
    expect((await store.getExamDetails("e1", "stu-2"))?.exam).toMatchObject({
      lastActiveIndex: 0,
      timeLeftSeconds: null,
      hasTransitionedToPractical: false,
    });
    expect(await store.getExamDetails("missing", "stu-1")).toBeNull();
  });
});
