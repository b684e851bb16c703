// The exam store: the Exam Room's own SQLite database, "korvane_cbt.db",
// apart from the portal store. It holds the exam packages downloaded for the
// students of this device, each candidate's progress and answers while an
// exam is under way, the submissions waiting to be sent or already sent, and
// the Exam Room's inbox. It works only inside the desktop host.
//
// Rules that run through every operation:
// - One connection, opened by the first call, which also sets up the schema.
// - Every write runs in one queue, so two callers' statements never
//   interleave and a transaction holds only its own statements. Reads run
//   freely beside it.
// - A row in exam_sessions means a student has that exam in progress. No
//   purge, clean-up or import removes the questions, options or answers of
//   such an exam: the paper stays under the candidate.
// - The answer key never reaches the disk: options are stored with
//   isCorrect 0. The client never grades.
// - Every value, ids included, reaches SQL as a bound parameter.
// - Times SQLite writes (CURRENT_TIMESTAMP: UTC without a zone) are handed
//   out as ISO 8601 text with "Z".
import {
  isHost,
  openDatabase,
  type Database,
  type DatabaseName,
  type Row,
  type SqlValue,
} from "../platform";
import { isWindowClosed } from "./examWindow";
import { defaultQuestionType } from "./questionModel";

export const EXAM_DATABASE: DatabaseName = "sqlite:korvane_cbt.db";

/** Refused with this when the page does not run inside the desktop host. */
export const EXAM_STORE_HOST_ONLY =
  "The exam store is available only inside the desktop application.";

// ---------------------------------------------------------------------------
// Records

/** An exam as the exam list delivers it (the fields read; others are ignored). */
export interface ExamPackage {
  id?: unknown;
  title?: unknown;
  subjectName?: unknown;
  subject?: { name?: unknown; id?: unknown } | null;
  subjectId?: unknown;
  duration?: unknown;
  totalScore?: unknown;
  startAt?: unknown;
  startTime?: unknown;
  endAt?: unknown;
  endTime?: unknown;
  shuffleItems?: unknown;
  classId?: unknown;
  classArmId?: unknown;
  schoolId?: unknown;
  studentId?: unknown;
  assessmentType?: unknown;
  allowFileUpload?: unknown;
  targetArmIds?: unknown;
  status?: unknown;
}

export interface PackageOption {
  id?: unknown;
  label?: unknown;
  body?: unknown;
  imageUrl?: unknown;
  isCorrect?: unknown;
}

export interface PackageQuestion {
  id?: unknown;
  body?: unknown;
  imageUrl?: unknown;
  orderIndex?: unknown;
  scoreValue?: unknown;
  questionType?: unknown;
  filePrompt?: unknown;
  options?: unknown;
}

export type SaveExamResult =
  | { status: "saved"; questionCount: number }
  | { status: "skipped"; reason: "active session" };

/** A row of `exams`. */
export interface StoredExam {
  id: string;
  title: string;
  subjectName: string;
  duration: number;
  totalScore: number;
  startTime: string | null;
  endTime: string | null;
  shuffleItems: number | null;
  lastActiveIndex: number | null;
  timeLeftSeconds: number | null;
  syncAt: string | null;
  studentId: string | null;
  subjectId: string | null;
  isComplete: number | null;
  classId: string | null;
  schoolId: string | null;
  classArmId: string | null;
  assessmentType: string | null;
  allowFileUpload: number | null;
  targetArmIds: string | null;
  status: string | null;
}

export type OfflineExam = StoredExam & { questionCount: number };

export interface StoredOption {
  id: string;
  questionId: string;
  body: string;
  imageUrl: string | null;
  label: string;
  isCorrect: number;
}

export interface StoredQuestion {
  id: string;
  examId: string;
  body: string;
  imageUrl: string | null;
  orderIndex: number;
  scoreValue: number;
  questionType: string | null;
  filePrompt: string | null;
  options: StoredOption[];
}

export interface ExamDetails {
  exam: StoredExam & {
    lastActiveIndex: number;
    timeLeftSeconds: number | null;
    hasTransitionedToPractical: boolean;
  };
  questions: StoredQuestion[];
}

export interface AnswerRow {
  questionId: string;
  selectedOptionId: string | null;
  openAnswer: string | null;
}

/** What the submission service hands over when an exam ends. */
export interface SubmissionRecord {
  id: string;
  examId: string;
  studentId: string;
  answers: readonly unknown[];
  startedAt?: string | null;
  createdAt?: string | null;
  submissionMethod?: string | null;
  assessmentType?: string | null;
  /** What the integrity monitor saw, sent with the upload; kept as JSON text. */
  integrityReport?: unknown;
}

/** A row of `submissions`. */
export interface StoredSubmission {
  id: string;
  examId: string;
  studentId: string;
  status: string | null;
  submissionMethod: string | null;
  answers_json: string;
  score: number | null;
  maxScore: number | null;
  percentage: number | null;
  startedAt: string | null;
  createdAt: string | null;
  syncedAt: string | null;
  assessmentType: string | null;
  examTitle: string | null;
  subjectName: string | null;
  cbtMaxScore: number | null;
  practicalMaxScore: number | null;
  /** The integrity report as JSON text; null when the exam had none. */
  integrityReport: string | null;
}

/** A submission for the history, with its exam's details filled in. */
export interface SubmissionListing extends StoredSubmission {
  examTitle: string;
  subjectName: string;
  maxScore: number;
  assessmentType: string;
}

/** One entry of the server's history of a student. */
export interface HistoryRecord {
  id?: unknown;
  examId?: unknown;
  studentId?: unknown;
  score?: unknown;
  maxScore?: unknown;
  percentage?: unknown;
  status?: unknown;
  submittedAt?: unknown;
  examTitle?: unknown;
  subjectName?: unknown;
  assessmentType?: unknown;
}

export type NotificationType = "RETAKE_RESET" | "GRADED";

export interface NotificationInput {
  id?: string | null;
  studentId: string;
  type: NotificationType | (string & {});
  examId?: string | null;
  title: string;
  message: string;
  reason?: string | null;
  score?: number | null;
  maxScore?: number | null;
  percentage?: number | null;
  createdAt?: string | null;
  metadata?: unknown;
}

export interface StoredNotification {
  id: string;
  studentId: string;
  type: string;
  examId: string | null;
  title: string;
  message: string;
  reason: string | null;
  score: number | null;
  maxScore: number | null;
  percentage: number | null;
  isRead: number;
  isDeleted: number;
  createdAt: string | null;
  metadata_json: string | null;
}

export interface ClearAllOptions {
  /**
   * The ids (user and student profile) of the one person whose unsent
   * submissions go with the store. The unsent submissions of everybody else
   * survive; an empty list keeps every unsent submission.
   */
  keepUnsentOfOthersThan?: readonly string[];
}

export interface ExamStore {
  /** The open connection; the first call sets up the schema. */
  getDb(): Promise<Database>;
  saveExam(
    exam: ExamPackage,
    questions: unknown,
    studentId?: string | null,
  ): Promise<SaveExamResult>;
  cleanBrokenExams(studentId?: string | null): Promise<void>;
  reconcilePublishedExams(
    studentId: string,
    publishedExamIds: readonly unknown[],
  ): Promise<void>;
  getOfflineExams(
    studentId: string,
    classId?: string | null,
    armId?: string | null,
  ): Promise<OfflineExam[]>;
  getExamDetails(
    examId: string,
    studentId?: string | null,
  ): Promise<ExamDetails | null>;
  updateExamSession(
    studentId: string,
    examId: string,
    index: number,
    secondsLeft: number | null,
    transitioned: 0 | 1,
  ): Promise<void>;
  recordPracticalTransition(studentId: string, examId: string): Promise<void>;
  /** Saves the chosen option of an objective question. */
  saveChoice(
    studentId: string,
    examId: string,
    questionId: string,
    optionId: string | null,
  ): Promise<void>;
  /** Saves the work text of a practical task. */
  saveWork(
    studentId: string,
    examId: string,
    questionId: string,
    work: string | null,
  ): Promise<void>;
  loadAnswers(examId: string, studentId: string): Promise<AnswerRow[]>;
  queueSubmission(record: SubmissionRecord): Promise<void>;
  getPendingSubmissions(): Promise<StoredSubmission[]>;
  updateQueuedSubmissionAnswers(
    submissionId: string,
    answers: readonly unknown[],
  ): Promise<void>;
  saveLocalScore(
    submissionId: string,
    score: number | null,
    maxScore: number | null,
    percentage: number | null,
  ): Promise<void>;
  markAsSynced(
    submissionId: string,
    score?: number | null,
    percentage?: number | null,
  ): Promise<void>;
  getSubmissions(studentId?: string | null): Promise<SubmissionListing[]>;
  importSubmissions(records: readonly HistoryRecord[]): Promise<void>;
  getSubmittedExamIds(studentId?: string | null): Promise<string[]>;
  getSyncedExamIds(studentId?: string | null): Promise<string[]>;
  clearSubmission(examId: string, studentId?: string | null): Promise<void>;
  clearAllData(options?: ClearAllOptions): Promise<void>;
  clearStudentData(studentId: string): Promise<void>;
  getNotifications(studentId: string): Promise<StoredNotification[]>;
  /** The new notification's id, or null for a refused duplicate. */
  addNotification(notification: NotificationInput): Promise<string | null>;
  markNotificationAsRead(id: string): Promise<void>;
  markAllNotificationsAsRead(studentId: string): Promise<void>;
  deleteNotification(id: string): Promise<void>;
  clearNotifications(studentId: string): Promise<void>;
}

export interface ExamStoreDeps {
  /** The database; "korvane_cbt.db" through the host by default. */
  database?: Database;
  inHost?: () => boolean;
  now?: () => number;
  random?: () => number;
}

// ---------------------------------------------------------------------------
// Schema

const BASE_TABLES: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS exams (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    subjectName TEXT NOT NULL,
    duration INTEGER NOT NULL,
    totalScore REAL NOT NULL,
    startTime DATETIME,
    endTime DATETIME,
    shuffleItems INTEGER DEFAULT 0,
    lastActiveIndex INTEGER DEFAULT 0,
    timeLeftSeconds INTEGER,
    syncAt DATETIME DEFAULT CURRENT_TIMESTAMP,
    studentId TEXT,
    subjectId TEXT,
    isComplete INTEGER DEFAULT 1
  )`,
  `CREATE TABLE IF NOT EXISTS questions (
    id TEXT PRIMARY KEY,
    examId TEXT NOT NULL,
    body TEXT NOT NULL,
    imageUrl TEXT,
    orderIndex INTEGER NOT NULL,
    scoreValue REAL NOT NULL,
    FOREIGN KEY (examId) REFERENCES exams (id) ON DELETE CASCADE
  )`,
  `CREATE TABLE IF NOT EXISTS options (
    id TEXT PRIMARY KEY,
    questionId TEXT NOT NULL,
    body TEXT NOT NULL,
    imageUrl TEXT,
    label TEXT NOT NULL,
    isCorrect INTEGER DEFAULT 0,
    FOREIGN KEY (questionId) REFERENCES questions (id) ON DELETE CASCADE
  )`,
  `CREATE TABLE IF NOT EXISTS answers (
    studentId TEXT NOT NULL,
    examId TEXT NOT NULL,
    questionId TEXT NOT NULL,
    selectedOptionId TEXT,
    updatedAt DATETIME DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (studentId, questionId),
    FOREIGN KEY (examId) REFERENCES exams (id) ON DELETE CASCADE
  )`,
  `CREATE TABLE IF NOT EXISTS exam_sessions (
    studentId TEXT NOT NULL,
    examId TEXT NOT NULL,
    lastActiveIndex INTEGER DEFAULT 0,
    timeLeftSeconds INTEGER,
    hasTransitionedToPractical INTEGER DEFAULT 0,
    updatedAt DATETIME DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (studentId, examId),
    FOREIGN KEY (examId) REFERENCES exams (id) ON DELETE CASCADE
  )`,
  `CREATE TABLE IF NOT EXISTS submissions (
    id TEXT PRIMARY KEY,
    examId TEXT NOT NULL,
    studentId TEXT NOT NULL,
    status TEXT DEFAULT 'pending_sync',
    submissionMethod TEXT DEFAULT 'NORMAL',
    answers_json TEXT NOT NULL,
    score REAL,
    maxScore REAL,
    percentage REAL,
    startedAt DATETIME,
    createdAt DATETIME DEFAULT CURRENT_TIMESTAMP,
    syncedAt DATETIME,
    FOREIGN KEY (examId) REFERENCES exams (id)
  )`,
];

/** Columns added since the first release, in the order they were added. */
const COLUMN_ADDITIONS: readonly string[] = [
  "ALTER TABLE submissions ADD COLUMN submissionMethod TEXT DEFAULT 'NORMAL'",
  "ALTER TABLE exams ADD COLUMN shuffleItems INTEGER DEFAULT 0",
  "ALTER TABLE exams ADD COLUMN classId TEXT",
  "ALTER TABLE exams ADD COLUMN schoolId TEXT",
  "ALTER TABLE exams ADD COLUMN classArmId TEXT",
  "ALTER TABLE exams ADD COLUMN studentId TEXT",
  "ALTER TABLE exams ADD COLUMN subjectId TEXT",
  "ALTER TABLE submissions ADD COLUMN assessmentType TEXT DEFAULT 'CBT'",
  "ALTER TABLE exams ADD COLUMN assessmentType TEXT DEFAULT 'CBT'",
  "ALTER TABLE exams ADD COLUMN allowFileUpload INTEGER DEFAULT 0",
  "ALTER TABLE exams ADD COLUMN targetArmIds TEXT",
  "ALTER TABLE exams ADD COLUMN isComplete INTEGER DEFAULT 1",
  "ALTER TABLE exams ADD COLUMN status TEXT DEFAULT 'PUBLISHED'",
  "ALTER TABLE questions ADD COLUMN questionType TEXT DEFAULT 'MCQ'",
  "ALTER TABLE questions ADD COLUMN filePrompt TEXT",
  "ALTER TABLE answers ADD COLUMN openAnswer TEXT",
  "ALTER TABLE submissions ADD COLUMN examTitle TEXT",
  "ALTER TABLE submissions ADD COLUMN subjectName TEXT",
  "ALTER TABLE submissions ADD COLUMN cbtMaxScore REAL",
  "ALTER TABLE submissions ADD COLUMN practicalMaxScore REAL",
  "ALTER TABLE exam_sessions ADD COLUMN hasTransitionedToPractical INTEGER DEFAULT 0",
  "ALTER TABLE questions ADD COLUMN scoreValue REAL DEFAULT 1",
  "ALTER TABLE submissions ADD COLUMN integrityReport TEXT",
];

const NOTIFICATIONS_TABLE = `CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  studentId TEXT NOT NULL,
  type TEXT NOT NULL,
  examId TEXT,
  title TEXT NOT NULL,
  message TEXT NOT NULL,
  reason TEXT,
  score REAL,
  maxScore REAL,
  percentage REAL,
  isRead INTEGER DEFAULT 0,
  isDeleted INTEGER DEFAULT 0,
  createdAt DATETIME DEFAULT CURRENT_TIMESTAMP,
  metadata_json TEXT
)`;

async function quietly(work: Promise<unknown>): Promise<void> {
  try {
    await work;
  } catch {
    // Expected: the column or table is there already.
  }
}

async function setUpSchema(db: Database): Promise<void> {
  // The host keeps the connection across page loads. A page that went away
  // between a write's BEGIN and its COMMIT (a reload, a crashed web view)
  // left its transaction open: every later statement would join it and
  // nothing written from now on would ever reach the disk. Nothing of this
  // page has run yet, so what is open belongs to the old page.
  await quietly(db.execute("ROLLBACK"));
  // The host opens every database with foreign keys enforced. Here the
  // REFERENCES clauses only document the relations: submissions outlive
  // their exams, and every purge removes child rows itself.
  await quietly(db.execute("PRAGMA foreign_keys = OFF;"));
  try {
    await db.execute("PRAGMA journal_mode = WAL;");
  } catch (error) {
    console.info("[CBT] PRAGMA journal_mode notice:", error);
  }
  try {
    const columns = await db.select<{ name: unknown }>(
      "PRAGMA table_info(answers)",
    );
    if (columns.length > 0 && !columns.some((c) => c.name === "studentId")) {
      console.info("[CBT] Migrating answers table: dropping old schema...");
      await db.execute("DROP TABLE answers");
    }
  } catch (error) {
    console.warn("[CBT] Failed to run answers table migration check:", error);
  }
  for (const statement of BASE_TABLES) await db.execute(statement);
  for (const statement of COLUMN_ADDITIONS) {
    await quietly(db.execute(statement));
  }
  await quietly(db.execute(NOTIFICATIONS_TABLE));
  await quietly(
    db.execute(
      "ALTER TABLE notifications ADD COLUMN isDeleted INTEGER DEFAULT 0",
    ),
  );
  // Packages saved by earlier versions carried the answer key to the disk.
  await quietly(
    db.execute("UPDATE options SET isCorrect = 0 WHERE isCorrect IS NOT 0"),
  );
}

// ---------------------------------------------------------------------------
// Small value rules

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** An id as text, trimmed; null when there is none. */
function idText(value: unknown): string | null {
  if (typeof value === "string") {
    const id = value.trim();
    return id === "" ? null : id;
  }
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return null;
}

/** A value stored as given when it is text or a number; null otherwise. */
function plain(value: unknown): string | number | null {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return value;
  return null;
}

function textOr(value: unknown, fallback: string): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") {
    return String(value);
  }
  return fallback;
}

function givenText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function numberOrNull(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

const flag = (value: unknown): 0 | 1 => (value ? 1 : 0);

function armListText(value: unknown): string {
  if (Array.isArray(value)) return JSON.stringify(value);
  if (typeof value === "string") return value;
  return "[]";
}

/** The arm ids of a stored targetArmIds value; unreadable text is no list. */
export function parseArmIds(value: unknown): string[] {
  let list = value;
  if (typeof value === "string") {
    try {
      list = JSON.parse(value) as unknown;
    } catch {
      return [];
    }
  }
  if (!Array.isArray(list)) return [];
  return list.map(idText).filter((id): id is string => id !== null);
}

/** `$start, $start+1, ...` for a list of `count` bound values. */
function placeholders(count: number, start = 1): string {
  return Array.from({ length: count }, (_, i) => `$${String(start + i)}`).join(
    ", ",
  );
}

function chunks<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

/** Rows per multi-row statement, and the text a statement may carry. */
const ROWS_PER_STATEMENT = 100;
const TEXT_PER_STATEMENT = 2 * 1024 * 1024;
/** Ids per batched IN list of stale questions. */
const STALE_BATCH = 50;
/** Ids per IN list elsewhere, below SQLite's oldest bound-value limit. */
const ID_BATCH = 500;

/** Rows grouped so that no statement carries too many values or too much text. */
function rowBatches(rows: readonly SqlValue[][]): SqlValue[][][] {
  const out: SqlValue[][][] = [];
  let batch: SqlValue[][] = [];
  let size = 0;
  for (const row of rows) {
    const rowSize = row.reduce<number>(
      (sum, v) => sum + (typeof v === "string" ? v.length : 8),
      0,
    );
    if (
      batch.length > 0 &&
      (batch.length >= ROWS_PER_STATEMENT ||
        size + rowSize > TEXT_PER_STATEMENT)
    ) {
      out.push(batch);
      batch = [];
      size = 0;
    }
    batch.push(row);
    size += rowSize;
  }
  if (batch.length > 0) out.push(batch);
  return out;
}

/** `($1, $2), ($3, $4)` for the rows (each closed by `fixed`), and the values in order. */
function valuesClause(
  rows: readonly SqlValue[][],
  fixed = "",
): {
  clause: string;
  values: SqlValue[];
} {
  const values: SqlValue[] = [];
  const groups = rows.map((row) => {
    const group = `(${placeholders(row.length, values.length + 1)}${fixed})`;
    values.push(...row);
    return group;
  });
  return { clause: groups.join(", "), values };
}

const SQLITE_TIME = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/;

/** SQLite's CURRENT_TIMESTAMP text (UTC, no zone) as ISO 8601 with "Z". */
export function utcTimeText(value: unknown): unknown {
  if (typeof value !== "string") return value;
  const match = SQLITE_TIME.exec(value);
  return match === null ? value : `${match[1] ?? ""}T${match[2] ?? ""}Z`;
}

const TIME_COLUMNS = [
  "syncAt",
  "createdAt",
  "syncedAt",
  "updatedAt",
  "startedAt",
] as const;

function withUtcTimes<R>(row: R): R {
  const out: Row = { ...(row as Row) };
  for (const column of TIME_COLUMNS) {
    if (column in out) out[column] = utcTimeText(out[column]);
  }
  return out as R;
}

/** Packages: questions de-duplicated by id (a later copy takes the earlier place). */
interface IncomingOption {
  id: string;
  label: string;
  body: string;
  imageUrl: string | number | null;
}

interface IncomingQuestion {
  id: string;
  source: Record<string, unknown>;
  options: IncomingOption[];
}

function uniqueById<T>(
  entries: readonly unknown[],
  make: (id: string, entry: Record<string, unknown>) => T,
): Map<string, T> {
  const out = new Map<string, T>();
  for (const entry of entries) {
    if (!isObject(entry)) continue;
    const id = idText(entry.id);
    if (id === null) continue;
    out.set(id, make(id, entry));
  }
  return out;
}

function incomingQuestions(list: readonly unknown[]): IncomingQuestion[] {
  const questions = uniqueById(list, (id, source) => {
    const options = uniqueById(
      Array.isArray(source.options) ? (source.options as unknown[]) : [],
      (optionId, option): IncomingOption => ({
        id: optionId,
        label: textOr(option.label, ""),
        body: textOr(option.body, ""),
        imageUrl: plain(option.imageUrl),
      }),
    );
    return { id, source, options: [...options.values()] };
  });
  return [...questions.values()];
}

// ---------------------------------------------------------------------------
// The store

export function createExamStore(deps: ExamStoreDeps = {}): ExamStore {
  const inHost = deps.inHost ?? isHost;
  const database = deps.database ?? openDatabase(EXAM_DATABASE);
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;

  let opening: Promise<Database> | undefined;
  function getDb(): Promise<Database> {
    if (opening === undefined) {
      const attempt = inHost()
        ? setUpSchema(database).then(() => database)
        : Promise.reject(new Error(EXAM_STORE_HOST_ONLY));
      opening = attempt;
      // A failed opening is not remembered: the next call tries again.
      attempt.catch(() => {
        if (opening === attempt) opening = undefined;
      });
    }
    return opening;
  }

  // Every write takes its turn; a failed one does not stop the next.
  let tail: Promise<unknown> = Promise.resolve();
  function write<T>(work: (db: Database) => Promise<T>): Promise<T> {
    const run = tail.then(
      async () => work(await getDb()),
      async () => work(await getDb()),
    );
    tail = run.catch(() => undefined);
    return run;
  }

  /** Only inside `write`: no other caller's statement can land in between. */
  async function transaction<T>(
    db: Database,
    work: () => Promise<T>,
  ): Promise<T> {
    await db.execute("BEGIN IMMEDIATE");
    try {
      const result = await work();
      await db.execute("COMMIT");
      return result;
    } catch (error) {
      await quietly(db.execute("ROLLBACK"));
      throw error;
    }
  }

  /** Rows typed as the caller knows them (the columns come from the schema above). */
  async function read<R>(
    query: string,
    values: readonly SqlValue[] = [],
  ): Promise<R[]> {
    const db = await getDb();
    return (await db.select(query, values)) as unknown as R[];
  }

  async function hasSession(
    db: Database,
    examId: string,
    studentId?: string,
  ): Promise<boolean> {
    const rows =
      studentId === undefined
        ? await db.select(
            "SELECT 1 AS found FROM exam_sessions WHERE examId = $1 LIMIT 1",
            [examId],
          )
        : await db.select(
            "SELECT 1 AS found FROM exam_sessions WHERE examId = $1 AND studentId = $2 LIMIT 1",
            [examId, studentId],
          );
    return rows.length > 0;
  }

  /** Stored option counts of the exam's questions, by question id. */
  async function storedOptionCounts(
    db: Database,
    examId: string,
  ): Promise<Map<string, number>> {
    const rows = await db.select<{ id: string; optionCount: number }>(
      `SELECT q.id AS id,
              (SELECT COUNT(*) FROM options o WHERE o.questionId = q.id) AS optionCount
         FROM questions q WHERE q.examId = $1`,
      [examId],
    );
    return new Map(rows.map((r) => [r.id, r.optionCount]));
  }

  /** The exam's questions, options and (when `withExam`) row go, unless it is in progress. */
  const UNLESS_IN_PROGRESS =
    "NOT EXISTS (SELECT 1 FROM exam_sessions x WHERE x.examId = $1)";

  async function purgePaper(
    db: Database,
    examId: string,
    examRow: { ownedBy: string } | "any",
  ): Promise<void> {
    await db.execute(
      `DELETE FROM options WHERE questionId IN (SELECT id FROM questions WHERE examId = $1)
         AND ${UNLESS_IN_PROGRESS}`,
      [examId],
    );
    await db.execute(
      `DELETE FROM questions WHERE examId = $1 AND ${UNLESS_IN_PROGRESS}`,
      [examId],
    );
    if (examRow === "any") {
      await db.execute(
        `DELETE FROM exams WHERE id = $1 AND ${UNLESS_IN_PROGRESS}`,
        [examId],
      );
    } else {
      await db.execute(
        `DELETE FROM exams WHERE id = $1 AND (studentId = $2 OR studentId IS NULL)
           AND ${UNLESS_IN_PROGRESS}`,
        [examId, examRow.ownedBy],
      );
    }
  }

  async function cleanBroken(db: Database, studentId: string | null) {
    const scope = studentId === null ? "1 = 1" : "e.studentId = $1";
    const values = studentId === null ? [] : [studentId];
    const unreferenced = `NOT EXISTS (SELECT 1 FROM submissions s WHERE s.examId = e.id)
      AND NOT EXISTS (SELECT 1 FROM exam_sessions x WHERE x.examId = e.id)`;
    try {
      await transaction(db, async () => {
        await db.execute(
          `DELETE FROM options WHERE questionId IN (
             SELECT q.id FROM questions q JOIN exams e ON e.id = q.examId
              WHERE ${scope} AND e.isComplete = 0 AND ${unreferenced})`,
          values,
        );
        await db.execute(
          `DELETE FROM questions WHERE examId IN (
             SELECT e.id FROM exams e WHERE ${scope} AND e.isComplete = 0 AND ${unreferenced})`,
          values,
        );
        await db.execute(
          `DELETE FROM exams WHERE id IN (
             SELECT e.id FROM exams e
              WHERE ${scope}
                AND (e.isComplete = 0
                     OR NOT EXISTS (SELECT 1 FROM questions q WHERE q.examId = e.id))
                AND ${unreferenced})`,
          values,
        );
        await db.execute(
          `DELETE FROM questions
            WHERE NOT EXISTS (SELECT 1 FROM exams e WHERE e.id = questions.examId)
              AND NOT EXISTS (SELECT 1 FROM exam_sessions x WHERE x.examId = questions.examId)`,
        );
        await db.execute(
          `DELETE FROM options
            WHERE NOT EXISTS (SELECT 1 FROM questions q WHERE q.id = options.questionId)`,
        );
      });
      console.info(
        "[CBT] DB: Cleaned any empty, incomplete, or orphan assessment rows.",
      );
    } catch (error) {
      console.warn("[CBT] DB: cleanBrokenExams notice:", error);
    }
  }

  // -------------------------------------------------------------- saveExam

  async function saveExamNow(
    db: Database,
    exam: ExamPackage,
    payload: unknown,
    studentId: string | null | undefined,
  ): Promise<SaveExamResult> {
    const title = textOr(exam.title, "");
    const opening = `[CBT] Refusing to save exam "${title}" (${textOr(exam.id, "")})`;
    if (!Array.isArray(payload) || payload.length === 0) {
      throw new Error(`${opening}: questions payload is empty or invalid.`);
    }
    const questions = incomingQuestions(payload as unknown[]);
    if (questions.length === 0) {
      throw new Error(`${opening}: no valid question IDs found.`);
    }
    const examId = idText(exam.id) ?? "";
    const subjectName =
      givenText(exam.subjectName) ?? givenText(exam.subject?.name) ?? "General";
    const subjectId = plain(exam.subjectId) ?? plain(exam.subject?.id);
    const owner = idText(studentId) ?? idText(exam.studentId);

    const ownSession =
      owner !== null ? await hasSession(db, examId, owner) : false;
    let repairOnly = false;
    if (ownSession) {
      const stored = await storedOptionCounts(db, examId);
      const incomplete = questions.some((q) => {
        const count = stored.get(q.id);
        return count === undefined || q.options.length > count;
      });
      if (!incomplete) {
        console.info(
          `[CBT] Exam "${title}" (${examId}) is in progress for student ${owner ?? ""}; package left as it is.`,
        );
        return { status: "skipped", reason: "active session" };
      }
      console.warn(
        `[CBT] Exam "${title}" (${examId}) is in progress for student ${owner ?? ""} but misses options; filling them in without touching progress.`,
      );
      repairOnly = true;
    }

    try {
      // Someone else's exam in progress keeps every stored question and option.
      const anySession = ownSession || (await hasSession(db, examId));
      await transaction(db, async () => {
        await writeExamRow(db, exam, examId, {
          subjectName,
          subjectId,
          owner,
          insertOnly: repairOnly,
        });
        if (!anySession) await deleteStaleQuestions(db, examId, questions);
        await writeQuestions(db, exam, examId, questions, {
          insertOnly: repairOnly,
          keepStoredOptions: anySession,
        });
      });

      const [counted] = await db.select<{ n: number }>(
        "SELECT COUNT(*) AS n FROM questions WHERE examId = $1",
        [examId],
      );
      const storedCount = counted?.n ?? 0;
      if (storedCount < questions.length) {
        throw new Error(
          `Integrity verification failed for exam "${title}": expected ${questions.length} unique questions, but only ${storedCount} were verified in vault.`,
        );
      }
      const optionCounts = await optionCountsOf(
        db,
        questions.map((q) => q.id),
      );
      const missing = questions.filter(
        (q) => q.options.length > (optionCounts.get(q.id) ?? 0),
      ).length;
      if (missing > 0) {
        throw new Error(
          `Option integrity verification failed for exam "${title}": ${missing} question(s) are missing options in the local vault.`,
        );
      }
      await db.execute(
        "UPDATE exams SET isComplete = 1, syncAt = CURRENT_TIMESTAMP WHERE id = $1",
        [examId],
      );
      return { status: "saved", questionCount: storedCount };
    } catch (error) {
      console.error(`[CBT] Saving exam "${title}" (${examId}) failed:`, error);
      if (!ownSession) {
        await quietly(
          db.execute("UPDATE exams SET isComplete = 0 WHERE id = $1", [examId]),
        );
      }
      throw error;
    }
  }

  async function writeExamRow(
    db: Database,
    exam: ExamPackage,
    examId: string,
    resolved: {
      subjectName: string;
      subjectId: string | number | null;
      owner: string | null;
      insertOnly: boolean;
    },
  ) {
    const values: SqlValue[] = [
      examId,
      plain(exam.title),
      resolved.subjectName,
      numberOrNull(exam.duration),
      numberOrNull(exam.totalScore),
      plain(exam.startAt) ?? plain(exam.startTime),
      plain(exam.endAt) ?? plain(exam.endTime),
      flag(exam.shuffleItems),
      plain(exam.classId),
      plain(exam.classArmId),
      plain(exam.schoolId),
      resolved.owner,
      resolved.subjectId,
      givenText(exam.assessmentType) ?? "CBT",
      flag(exam.allowFileUpload),
      armListText(exam.targetArmIds),
      givenText(exam.status) ?? "PUBLISHED",
    ];
    const columns = [
      "title",
      "subjectName",
      "duration",
      "totalScore",
      "startTime",
      "endTime",
      "shuffleItems",
      "classId",
      "classArmId",
      "schoolId",
      "studentId",
      "subjectId",
      "assessmentType",
      "allowFileUpload",
      "targetArmIds",
      "status",
    ];
    const onConflict = resolved.insertOnly
      ? "DO NOTHING"
      : `DO UPDATE SET ${columns.map((c) => `${c} = excluded.${c}`).join(", ")}`;
    await db.execute(
      `INSERT INTO exams (id, ${columns.join(", ")}, isComplete)
       VALUES (${placeholders(values.length)}, 0)
       ON CONFLICT(id) ${onConflict}`,
      values,
    );
  }

  async function deleteStaleQuestions(
    db: Database,
    examId: string,
    questions: readonly IncomingQuestion[],
  ) {
    const incoming = new Set(questions.map((q) => q.id));
    const stored = await db.select<{ id: string }>(
      "SELECT id FROM questions WHERE examId = $1",
      [examId],
    );
    const stale = stored.map((r) => r.id).filter((id) => !incoming.has(id));
    for (const batch of chunks(stale, STALE_BATCH)) {
      const list = placeholders(batch.length, 2);
      await db.execute(
        `DELETE FROM options WHERE questionId IN (SELECT id FROM questions WHERE examId = $1 AND id IN (${list}))`,
        [examId, ...batch],
      );
      await db.execute(
        `DELETE FROM questions WHERE examId = $1 AND id IN (${list})`,
        [examId, ...batch],
      );
    }
  }

  async function writeQuestions(
    db: Database,
    exam: ExamPackage,
    examId: string,
    questions: readonly IncomingQuestion[],
    mode: { insertOnly: boolean; keepStoredOptions: boolean },
  ) {
    const fallbackType = defaultQuestionType(
      typeof exam.assessmentType === "string" ? exam.assessmentType : null,
    );
    const questionRows = questions.map((q, position): SqlValue[] => {
      const { source } = q;
      const marks =
        source.scoreValue === null || source.scoreValue === undefined
          ? 1
          : (numberOrNull(source.scoreValue) ?? 1);
      return [
        q.id,
        examId,
        textOr(source.body, ""),
        plain(source.imageUrl),
        numberOrNull(source.orderIndex) ?? position + 1,
        marks,
        givenText(source.questionType) ?? fallbackType,
        plain(source.filePrompt),
      ];
    });
    const questionConflict = mode.insertOnly
      ? "DO NOTHING"
      : `DO UPDATE SET body = excluded.body, imageUrl = excluded.imageUrl,
           orderIndex = excluded.orderIndex, scoreValue = excluded.scoreValue,
           questionType = excluded.questionType, filePrompt = excluded.filePrompt`;
    for (const batch of rowBatches(questionRows)) {
      const { clause, values } = valuesClause(batch);
      await db.execute(
        `INSERT INTO questions (id, examId, body, imageUrl, orderIndex, scoreValue, questionType, filePrompt)
         VALUES ${clause} ON CONFLICT(id) ${questionConflict}`,
        values,
      );
    }

    if (!mode.insertOnly && !mode.keepStoredOptions) {
      // Stored options the package no longer lists, question by question,
      // several questions to a statement.
      let group: IncomingQuestion[] = [];
      let count = 0;
      const flush = async () => {
        if (group.length === 0) return;
        const values: SqlValue[] = [];
        const tests = group.map((q) => {
          const question = `$${String(values.length + 1)}`;
          values.push(q.id);
          if (q.options.length === 0) return `(questionId = ${question})`;
          const kept = placeholders(q.options.length, values.length + 1);
          values.push(...q.options.map((o) => o.id));
          return `(questionId = ${question} AND id NOT IN (${kept}))`;
        });
        await db.execute(
          `DELETE FROM options WHERE ${tests.join(" OR ")}`,
          values,
        );
        group = [];
        count = 0;
      };
      for (const q of questions) {
        if (count + q.options.length + 1 > ID_BATCH) await flush();
        group.push(q);
        count += q.options.length + 1;
      }
      await flush();
    }

    // The answer key stays on the server: isCorrect is always stored as 0.
    const optionRows = questions.flatMap((q) =>
      q.options.map((o): SqlValue[] => [
        o.id,
        q.id,
        o.body,
        o.imageUrl,
        o.label,
      ]),
    );
    const optionConflict = mode.insertOnly
      ? "DO NOTHING"
      : `DO UPDATE SET body = excluded.body, imageUrl = excluded.imageUrl,
           label = excluded.label, isCorrect = 0`;
    for (const batch of rowBatches(optionRows)) {
      const { clause, values } = valuesClause(batch, ", 0");
      await db.execute(
        `INSERT INTO options (id, questionId, body, imageUrl, label, isCorrect)
         VALUES ${clause} ON CONFLICT(id) ${optionConflict}`,
        values,
      );
    }
  }

  async function optionCountsOf(
    db: Database,
    questionIds: readonly string[],
  ): Promise<Map<string, number>> {
    const counts = new Map<string, number>();
    for (const batch of chunks(questionIds, ID_BATCH)) {
      const rows = await db.select<{ questionId: string; n: number }>(
        `SELECT questionId, COUNT(*) AS n FROM options
          WHERE questionId IN (${placeholders(batch.length)}) GROUP BY questionId`,
        batch,
      );
      for (const row of rows) counts.set(row.questionId, row.n);
    }
    return counts;
  }

  // ------------------------------------------------------------ submissions

  async function examCopies(db: Database, examId: string) {
    try {
      const [exam] = await db.select<{
        title: string | null;
        subjectName: string | null;
        totalScore: number | null;
      }>("SELECT title, subjectName, totalScore FROM exams WHERE id = $1", [
        examId,
      ]);
      const [maxima] = await db.select<{
        cbt: number | null;
        practical: number | null;
      }>(
        `SELECT SUM(CASE WHEN questionType IS NULL OR questionType <> 'PRACTICAL' THEN scoreValue ELSE 0 END) AS cbt,
                SUM(CASE WHEN questionType = 'PRACTICAL' THEN scoreValue ELSE 0 END) AS practical
           FROM questions WHERE examId = $1`,
        [examId],
      );
      return {
        title: exam?.title ?? null,
        subjectName: exam?.subjectName ?? null,
        totalScore: exam?.totalScore ?? null,
        cbt: maxima?.cbt ?? null,
        practical: maxima?.practical ?? null,
      };
    } catch {
      return {
        title: null,
        subjectName: null,
        totalScore: null,
        cbt: null,
        practical: null,
      };
    }
  }

  async function importOne(db: Database, record: HistoryRecord) {
    const examId = idText(record.examId);
    const studentId = idText(record.studentId);
    const score = numberOrNull(record.score);
    const status =
      score !== null ? "GRADED" : (givenText(record.status) ?? "synced");
    const submittedAt = plain(record.submittedAt);
    const examTitle = givenText(record.examTitle);
    const subjectName = givenText(record.subjectName);
    const assessmentType = givenText(record.assessmentType);
    await transaction(db, async () => {
      // A submission still queued here is this device's own unsent work: the
      // server's record of an earlier attempt must not take it out of the queue.
      const updated = await db.execute(
        `UPDATE submissions
            SET score = $3, maxScore = $4, percentage = $5, status = $6, syncedAt = $7,
                examTitle = COALESCE($8, examTitle),
                subjectName = COALESCE($9, subjectName),
                assessmentType = COALESCE($10, assessmentType)
          WHERE examId = $1 AND studentId = $2
            AND (status IS NOT 'pending_sync' OR id = $11)`,
        [
          examId,
          studentId,
          score,
          numberOrNull(record.maxScore),
          numberOrNull(record.percentage),
          status,
          submittedAt,
          examTitle,
          subjectName,
          assessmentType,
          idText(record.id),
        ],
      );
      const known =
        updated.rowsAffected > 0 ||
        (
          await db.select(
            "SELECT 1 AS found FROM submissions WHERE examId = $1 AND studentId = $2 LIMIT 1",
            [examId, studentId],
          )
        ).length > 0;
      if (!known) {
        await db.execute(
          `INSERT INTO submissions (id, examId, studentId, status, submissionMethod, answers_json,
                                    score, maxScore, percentage, syncedAt, createdAt,
                                    assessmentType, examTitle, subjectName)
           VALUES ($1, $2, $3, $4, 'NORMAL', '[]', $5, $6, $7, $8, COALESCE($8, CURRENT_TIMESTAMP),
                   $9, $10, $11)`,
          [
            idText(record.id),
            examId,
            studentId,
            status,
            score,
            numberOrNull(record.maxScore),
            numberOrNull(record.percentage),
            submittedAt,
            assessmentType ?? "CBT",
            examTitle ?? "Assessment",
            subjectName ?? "General",
          ],
        );
      }
      // An exam in progress on this device (a retake, or another student's
      // sitting) keeps its paper and its sessions.
      if (examId !== null && studentId !== null) {
        await purgePaper(db, examId, { ownedBy: studentId });
      }
    });
  }

  // ------------------------------------------------------------ the object

  const store: ExamStore = {
    getDb,

    saveExam(exam, questions, studentId) {
      return write((db) => saveExamNow(db, exam, questions, studentId));
    },

    cleanBrokenExams(studentId) {
      return write((db) => cleanBroken(db, idText(studentId)));
    },

    reconcilePublishedExams(studentId, publishedExamIds) {
      return write(async (db) => {
        try {
          const listed = new Set(
            publishedExamIds
              .map(idText)
              .filter((id): id is string => id !== null),
          );
          const stored = await db.select<{ id: string }>(
            "SELECT id FROM exams WHERE studentId = $1 OR studentId IS NULL",
            [studentId],
          );
          for (const { id } of stored) {
            if (listed.has(id.trim())) continue;
            await transaction(db, async () => {
              const kept = await db.select(
                `SELECT 1 AS found WHERE EXISTS (SELECT 1 FROM submissions WHERE examId = $1)
                    OR EXISTS (SELECT 1 FROM exam_sessions WHERE examId = $1)`,
                [id],
              );
              if (kept.length > 0) {
                await db.execute(
                  "UPDATE exams SET status = 'CLOSED' WHERE id = $1",
                  [id],
                );
                return;
              }
              await db.execute(
                "DELETE FROM options WHERE questionId IN (SELECT id FROM questions WHERE examId = $1)",
                [id],
              );
              await db.execute("DELETE FROM questions WHERE examId = $1", [id]);
              await db.execute("DELETE FROM answers WHERE examId = $1", [id]);
              await db.execute("DELETE FROM exam_sessions WHERE examId = $1", [
                id,
              ]);
              await db.execute("DELETE FROM exams WHERE id = $1", [id]);
            });
          }
        } catch (error) {
          console.warn("[CBT] DB: reconcilePublishedExams notice:", error);
        }
      });
    },

    async getOfflineExams(studentId, classId, armId) {
      await store.cleanBrokenExams(studentId);
      const rows = await read<OfflineExam>(
        `SELECT e.*, (SELECT COUNT(*) FROM questions q WHERE q.examId = e.id) AS questionCount
           FROM exams e
          WHERE (e.studentId = $1 OR e.studentId IS NULL)
            AND (e.isComplete = 1 OR e.isComplete IS NULL)
            AND (e.status IN ('PUBLISHED', 'ACTIVE') OR e.status IS NULL)
            AND NOT EXISTS (SELECT 1 FROM submissions s WHERE s.examId = e.id AND s.studentId = $1)
            AND EXISTS (SELECT 1 FROM questions q WHERE q.examId = e.id)
          ORDER BY julianday(e.syncAt) DESC, e.rowid DESC`,
        [studentId],
      );
      const submitted = new Set(
        (await store.getSubmittedExamIds(studentId)).map((id) => id.trim()),
      );
      const wantedClass = idText(classId);
      const arm = idText(armId);
      const at = now();
      return rows.map(withUtcTimes).filter((exam) => {
        if (submitted.has(exam.id.trim()) || exam.questionCount === 0) {
          return false;
        }
        if (isWindowClosed(exam, at)) return false;
        const examClass = idText(exam.classId);
        if (
          wantedClass !== null &&
          examClass !== null &&
          examClass !== wantedClass
        ) {
          return false;
        }
        const examArm = idText(exam.classArmId);
        const targets = parseArmIds(exam.targetArmIds);
        if (examArm === null && targets.length === 0) return true;
        return arm !== null && (arm === examArm || targets.includes(arm));
      });
    },

    async getExamDetails(examId, studentId) {
      const [row] = await read<StoredExam>(
        "SELECT * FROM exams WHERE id = $1",
        [examId],
      );
      if (row === undefined) return null;
      let progress = {
        lastActiveIndex: row.lastActiveIndex ?? 0,
        timeLeftSeconds: row.timeLeftSeconds,
        hasTransitionedToPractical: false,
      };
      const student = idText(studentId);
      if (student !== null) {
        const [session] = await read<{
          lastActiveIndex: number | null;
          timeLeftSeconds: number | null;
          hasTransitionedToPractical: number | null;
        }>(
          `SELECT lastActiveIndex, timeLeftSeconds, hasTransitionedToPractical
             FROM exam_sessions WHERE studentId = $1 AND examId = $2`,
          [student, examId],
        );
        progress = {
          lastActiveIndex: session?.lastActiveIndex ?? 0,
          timeLeftSeconds: session?.timeLeftSeconds ?? null,
          hasTransitionedToPractical: Boolean(
            session?.hasTransitionedToPractical,
          ),
        };
      }
      const questions = await read<Omit<StoredQuestion, "options">>(
        `SELECT id, examId, body, imageUrl, orderIndex, scoreValue, questionType, filePrompt
           FROM questions WHERE examId = $1 ORDER BY orderIndex ASC, rowid ASC`,
        [examId],
      );
      const options = await read<StoredOption>(
        `SELECT o.id, o.questionId, o.body, o.imageUrl, o.label, o.isCorrect
           FROM options o JOIN questions q ON q.id = o.questionId
          WHERE q.examId = $1`,
        [examId],
      );
      const byQuestion = new Map<string, StoredOption[]>();
      for (const option of options) {
        if (idText(option.id) === null) continue;
        const list = byQuestion.get(option.questionId) ?? [];
        list.push(option);
        byQuestion.set(option.questionId, list);
      }
      return {
        exam: { ...withUtcTimes(row), ...progress },
        questions: questions.map((q) => ({
          ...q,
          options: (byQuestion.get(q.id) ?? []).sort((a, b) =>
            a.label < b.label ? -1 : a.label > b.label ? 1 : 0,
          ),
        })),
      };
    },

    updateExamSession(studentId, examId, index, secondsLeft, transitioned) {
      return write(async (db) => {
        await db.execute(
          `INSERT INTO exam_sessions (studentId, examId, lastActiveIndex, timeLeftSeconds,
                                      hasTransitionedToPractical, updatedAt)
           VALUES ($1, $2, $3, $4, $5, CURRENT_TIMESTAMP)
           ON CONFLICT(studentId, examId) DO UPDATE SET
             lastActiveIndex = excluded.lastActiveIndex,
             timeLeftSeconds = excluded.timeLeftSeconds,
             hasTransitionedToPractical = CASE WHEN exam_sessions.hasTransitionedToPractical = 1
               THEN 1 ELSE excluded.hasTransitionedToPractical END,
             updatedAt = CURRENT_TIMESTAMP`,
          [studentId, examId, index, secondsLeft, transitioned ? 1 : 0],
        );
      });
    },

    recordPracticalTransition(studentId, examId) {
      return write(async (db) => {
        await db.execute(
          `INSERT INTO exam_sessions (studentId, examId, lastActiveIndex, timeLeftSeconds,
                                      hasTransitionedToPractical, updatedAt)
           VALUES ($1, $2, 0, NULL, 1, CURRENT_TIMESTAMP)
           ON CONFLICT(studentId, examId) DO UPDATE SET
             hasTransitionedToPractical = 1, updatedAt = CURRENT_TIMESTAMP`,
          [studentId, examId],
        );
      });
    },

    saveChoice(studentId, examId, questionId, optionId) {
      return write(async (db) => {
        await db.execute(
          `INSERT OR REPLACE INTO answers (studentId, examId, questionId, selectedOptionId)
           VALUES ($1, $2, $3, $4)`,
          [studentId, examId, questionId, optionId],
        );
      });
    },

    saveWork(studentId, examId, questionId, work) {
      return write(async (db) => {
        await db.execute(
          `INSERT OR REPLACE INTO answers (studentId, examId, questionId, openAnswer)
           VALUES ($1, $2, $3, $4)`,
          [studentId, examId, questionId, work],
        );
      });
    },

    loadAnswers(examId, studentId) {
      return read<AnswerRow>(
        "SELECT questionId, selectedOptionId, openAnswer FROM answers WHERE examId = $1 AND studentId = $2",
        [examId, studentId],
      );
    },

    queueSubmission(record) {
      return write(async (db) => {
        const copies = await examCopies(db, record.examId);
        // The submission is stored first and on its own: if that fails the
        // caller hears of it, and the exam stays on the device.
        await db.execute(
          `INSERT INTO submissions (id, examId, studentId, status, submissionMethod, answers_json,
                                    startedAt, assessmentType, examTitle, subjectName, maxScore,
                                    cbtMaxScore, practicalMaxScore, integrityReport)
           VALUES ($1, $2, $3, 'pending_sync', $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)`,
          [
            record.id,
            record.examId,
            record.studentId,
            givenText(record.submissionMethod) ?? "NORMAL",
            JSON.stringify(record.answers),
            givenText(record.startedAt) ?? new Date(now()).toISOString(),
            givenText(record.assessmentType) ?? "CBT",
            copies.title,
            copies.subjectName,
            copies.totalScore,
            copies.cbt,
            copies.practical,
            record.integrityReport === undefined ||
            record.integrityReport === null
              ? null
              : JSON.stringify(record.integrityReport),
          ],
        );
        try {
          await transaction(db, async () => {
            await db.execute(
              "DELETE FROM exam_sessions WHERE examId = $1 AND studentId = $2",
              [record.examId, record.studentId],
            );
            await db.execute(
              "DELETE FROM answers WHERE examId = $1 AND studentId = $2",
              [record.examId, record.studentId],
            );
            // Another student still sitting this exam keeps the paper.
            await purgePaper(db, record.examId, { ownedBy: record.studentId });
          });
        } catch (error) {
          console.warn(
            "[CBT] Error purging completed exam from local cache:",
            error,
          );
        }
      });
    },

    async getPendingSubmissions() {
      const rows = await read<StoredSubmission>(
        "SELECT * FROM submissions WHERE status = 'pending_sync' ORDER BY julianday(createdAt) ASC, rowid ASC",
      );
      return rows.map(withUtcTimes);
    },

    updateQueuedSubmissionAnswers(submissionId, answers) {
      return write(async (db) => {
        await db.execute(
          "UPDATE submissions SET answers_json = $2 WHERE id = $1",
          [submissionId, JSON.stringify(answers)],
        );
      });
    },

    saveLocalScore(submissionId, score, maxScore, percentage) {
      return write(async (db) => {
        await db.execute(
          "UPDATE submissions SET score = $2, maxScore = $3, percentage = $4 WHERE id = $1",
          [submissionId, score, maxScore, percentage],
        );
      });
    },

    markAsSynced(submissionId, score, percentage) {
      return write(async (db) => {
        // A reply without a score keeps the one already stored.
        await db.execute(
          `UPDATE submissions
              SET status = 'synced', syncedAt = CURRENT_TIMESTAMP,
                  score = COALESCE($2, score), percentage = COALESCE($3, percentage)
            WHERE id = $1`,
          [submissionId, numberOrNull(score), numberOrNull(percentage)],
        );
      });
    },

    async getSubmissions(studentId) {
      const student = idText(studentId);
      const rows = await read<SubmissionListing>(
        `SELECT s.id, s.examId, s.studentId, s.status, s.submissionMethod, s.answers_json,
                s.score, s.percentage, s.startedAt, s.createdAt, s.syncedAt,
                COALESCE(e.title, s.examTitle, 'Assessment') AS examTitle,
                COALESCE(e.subjectName, s.subjectName, 'General') AS subjectName,
                COALESCE(e.totalScore, s.maxScore, 100) AS maxScore,
                COALESCE(e.assessmentType, s.assessmentType, 'CBT') AS assessmentType,
                COALESCE(s.cbtMaxScore, (SELECT SUM(q.scoreValue) FROM questions q
                   WHERE q.examId = s.examId AND (q.questionType IS NULL OR q.questionType <> 'PRACTICAL')))
                  AS cbtMaxScore,
                COALESCE(s.practicalMaxScore, (SELECT SUM(q.scoreValue) FROM questions q
                   WHERE q.examId = s.examId AND q.questionType = 'PRACTICAL'))
                  AS practicalMaxScore
           FROM submissions s LEFT JOIN exams e ON e.id = s.examId
          ${student === null ? "" : "WHERE s.studentId = $1"}
          ORDER BY julianday(s.createdAt) DESC, s.rowid DESC`,
        student === null ? [] : [student],
      );
      return rows.map(withUtcTimes);
    },

    importSubmissions(records) {
      return write(async (db) => {
        for (const record of records) {
          try {
            await importOne(db, record);
          } catch (error) {
            console.warn(
              `[CBT] Could not import submission ${textOr(record.id, "")}:`,
              error,
            );
          }
        }
      });
    },

    async getSubmittedExamIds(studentId) {
      const student = idText(studentId);
      const rows = await read<{ examId: string }>(
        `SELECT DISTINCT examId FROM submissions${student === null ? "" : " WHERE studentId = $1"}`,
        student === null ? [] : [student],
      );
      return rows.map((r) => r.examId);
    },

    async getSyncedExamIds(studentId) {
      const student = idText(studentId);
      const rows = await read<{ examId: string }>(
        `SELECT DISTINCT examId FROM submissions WHERE status IS NOT 'pending_sync'${
          student === null ? "" : " AND studentId = $1"
        }`,
        student === null ? [] : [student],
      );
      return rows.map((r) => r.examId);
    },

    clearSubmission(examId, studentId) {
      return write(async (db) => {
        const student = idText(studentId);
        try {
          await transaction(db, async () => {
            if (student !== null) {
              const values = [examId, student];
              await db.execute(
                "DELETE FROM submissions WHERE examId = $1 AND studentId = $2 AND status IS NOT 'pending_sync'",
                values,
              );
              await db.execute(
                "DELETE FROM answers WHERE examId = $1 AND studentId = $2",
                values,
              );
              await db.execute(
                "DELETE FROM exam_sessions WHERE examId = $1 AND studentId = $2",
                values,
              );
              return;
            }
            await db.execute(
              "DELETE FROM submissions WHERE examId = $1 AND status IS NOT 'pending_sync'",
              [examId],
            );
            await db.execute("DELETE FROM answers WHERE examId = $1", [examId]);
            await db.execute("DELETE FROM exam_sessions WHERE examId = $1", [
              examId,
            ]);
            await db.execute(
              "UPDATE exams SET lastActiveIndex = 0, timeLeftSeconds = NULL WHERE id = $1",
              [examId],
            );
          });
        } catch (error) {
          console.warn("[CBT] DB: clearSubmission notice:", error);
        }
      });
    },

    clearAllData(options = {}) {
      return write(async (db) => {
        const keep = options.keepUnsentOfOthersThan;
        const submissions =
          keep === undefined
            ? { query: "DELETE FROM submissions", values: [] as string[] }
            : keep.length === 0
              ? {
                  query:
                    "DELETE FROM submissions WHERE status IS NOT 'pending_sync'",
                  values: [],
                }
              : {
                  query: `DELETE FROM submissions WHERE status IS NOT 'pending_sync'
                            OR studentId IN (${placeholders(keep.length)})`,
                  values: [...keep],
                };
        const steps: { query: string; values: readonly string[] }[] = [
          { query: "DELETE FROM answers", values: [] },
          { query: "DELETE FROM exam_sessions", values: [] },
          submissions,
          { query: "DELETE FROM options", values: [] },
          { query: "DELETE FROM questions", values: [] },
          { query: "DELETE FROM exams", values: [] },
          { query: "DELETE FROM notifications", values: [] },
        ];
        for (const step of steps) {
          await quietly(db.execute(step.query, step.values));
        }
      });
    },

    clearStudentData(studentId) {
      return write(async (db) => {
        try {
          await transaction(db, async () => {
            await db.execute("DELETE FROM answers WHERE studentId = $1", [
              studentId,
            ]);
            await db.execute("DELETE FROM exam_sessions WHERE studentId = $1", [
              studentId,
            ]);
            // An exam this student downloaded last may be in progress for
            // another student: it stays.
            const free = `studentId = $1 AND NOT EXISTS (SELECT 1 FROM exam_sessions x WHERE x.examId = exams.id)`;
            await db.execute(
              `DELETE FROM options WHERE questionId IN (
                 SELECT q.id FROM questions q JOIN exams ON exams.id = q.examId WHERE exams.${free})`,
              [studentId],
            );
            await db.execute(
              `DELETE FROM questions WHERE examId IN (SELECT id FROM exams WHERE ${free})`,
              [studentId],
            );
            await db.execute(`DELETE FROM exams WHERE ${free}`, [studentId]);
          });
          console.info(
            `[CBT] Sign-out: cleared active session and exam cache for student ${studentId} (submissions preserved)`,
          );
        } catch (error) {
          console.warn("[CBT] DB: clearStudentData notice:", error);
        }
      });
    },

    async getNotifications(studentId) {
      const rows = await read<StoredNotification>(
        `SELECT * FROM notifications WHERE studentId = $1 AND (isDeleted = 0 OR isDeleted IS NULL)
          ORDER BY julianday(createdAt) DESC, rowid DESC`,
        [studentId],
      );
      return rows.map(withUtcTimes);
    },

    addNotification(notification) {
      return write(async (db) => {
        const examId = idText(notification.examId);
        try {
          if (examId !== null) {
            const duplicate =
              notification.type === "RETAKE_RESET"
                ? await db.select(
                    `SELECT 1 AS found FROM notifications
                      WHERE studentId = $1 AND type = $2 AND examId = $3 AND reason IS $4 LIMIT 1`,
                    [
                      notification.studentId,
                      notification.type,
                      examId,
                      notification.reason ?? null,
                    ],
                  )
                : notification.type === "GRADED"
                  ? await db.select(
                      `SELECT 1 AS found FROM notifications
                        WHERE studentId = $1 AND type = $2 AND examId = $3 AND score IS $4 LIMIT 1`,
                      [
                        notification.studentId,
                        notification.type,
                        examId,
                        numberOrNull(notification.score),
                      ],
                    )
                  : [];
            if (duplicate.length > 0) return null;
          }
          const id =
            givenText(notification.id) ??
            `notif_${String(now())}_${randomBase36(random, 7)}`;
          await db.execute(
            `INSERT INTO notifications (id, studentId, type, examId, title, message, reason, score,
                                        maxScore, percentage, isRead, isDeleted, createdAt, metadata_json)
             VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 0, 0, $11, $12)`,
            [
              id,
              notification.studentId,
              notification.type,
              examId,
              notification.title,
              notification.message,
              notification.reason ?? null,
              numberOrNull(notification.score),
              numberOrNull(notification.maxScore),
              numberOrNull(notification.percentage),
              givenText(notification.createdAt) ??
                new Date(now()).toISOString(),
              notification.metadata === undefined
                ? null
                : JSON.stringify(notification.metadata),
            ],
          );
          return id;
        } catch (error) {
          console.warn("[CBT] DB: addNotification notice:", error);
          return null;
        }
      });
    },

    markNotificationAsRead(id) {
      return write(async (db) => {
        await db.execute("UPDATE notifications SET isRead = 1 WHERE id = $1", [
          id,
        ]);
      });
    },

    markAllNotificationsAsRead(studentId) {
      return write(async (db) => {
        await db.execute(
          "UPDATE notifications SET isRead = 1 WHERE studentId = $1",
          [studentId],
        );
      });
    },

    deleteNotification(id) {
      return write(async (db) => {
        await db.execute(
          "UPDATE notifications SET isDeleted = 1 WHERE id = $1",
          [id],
        );
      });
    },

    clearNotifications(studentId) {
      return write(async (db) => {
        await db.execute(
          "UPDATE notifications SET isDeleted = 1 WHERE studentId = $1",
          [studentId],
        );
      });
    },
  };
  return store;
}

function randomBase36(random: () => number, length: number): string {
  let out = "";
  for (let i = 0; i < length; i += 1) {
    out += Math.floor(random() * 36).toString(36);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The application's store and its part in the account layer

let shared: ExamStore | undefined;

/** The application's exam store, created on first use. */
export function sharedExamStore(): ExamStore {
  shared ??= createExamStore();
  return shared;
}

/**
 * What the account layer asks of the exam store when a student signs in and
 * when an account is torn down (the shape of its exam-store hooks).
 */
export function examStoreAccountHooks(
  store: () => ExamStore = sharedExamStore,
) {
  return {
    async open(): Promise<void> {
      await store().getDb();
    },
    async clearStudentData(student: {
      userId: string;
      studentId: string;
    }): Promise<void> {
      await store().clearStudentData(student.studentId);
    },
    async clearAll(
      options: { keepUnsentOfOthersThan?: readonly string[] } = {},
    ): Promise<void> {
      await store().clearAllData(options);
    },
  };
}
