// The rules and texts of the exam package download and of the update check:
// which replies count as an exam list, the progress percentages and messages,
// and the inbox notifications made of retake resets and grades. Pure
// functions over plain records; the service in ./examPackages runs them.
import type { NotificationInput } from "./examStore";

export type DownloadStage =
  | "idle"
  | "connecting"
  | "fetching"
  | "bundling"
  | "verifying"
  | "completed"
  | "error";

/** What a download listener hears while a download runs. */
export interface DownloadProgress {
  stage: DownloadStage;
  /** 0 to 100. */
  percent: number;
  message: string;
  totalExams: number;
  completedExams: number;
  /** The exam being bundled (only while bundling). */
  currentExamTitle?: string;
  totalQuestionsVerified: number;
}

export interface FailedExam {
  title: string;
  reason: string;
}

export interface DownloadResult {
  success: boolean;
  /** Exams saved. */
  count: number;
  /** Questions saved. */
  totalQuestions: number;
  failedExams: FailedExam[];
  /** The failure's message, when the download failed. */
  error?: string;
}

/** A notification the update check added, with the id the store gave it. */
export type AddedNotification = NotificationInput & { id: string };

export interface UpdateCheckResult {
  resetsCount: number;
  newGradesCount: number;
  newNotifications: AddedNotification[];
}

// ---------------------------------------------------------------- texts

export const CONNECTING_MESSAGE = "Connecting to Assessment Portal...";
export const FETCHING_MESSAGE = "Downloading bundled assessment packages...";
export const VERIFYING_MESSAGE =
  "Verifying local assessment vault & question integrity...";
export const UP_TO_DATE_MESSAGE =
  "100% Synced • All assessments & questions up to date";
export const NO_QUESTIONS_REASON = "0 questions received from portal";
export const STORAGE_FAILED_REASON = "Storage verification failed";
export const UNTITLED_EXAM = "Untitled Assessment";
export const NETWORK_TIMEOUT = "Network timeout";
/** A 2xx reply that is neither a list of exams nor an object holding one. */
export const UNRECOGNISED_LIST_MESSAGE =
  "Server returned an unrecognised exam list";
export const DEFAULT_RESET_REASON =
  "Examiner has reset your assessment attempt. You can now retake this assessment.";

export function serverStatusMessage(status: number): string {
  return `Server returned status ${String(status)}`;
}

// ---------------------------------------------------------------- values

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** An id as text, trimmed; null when there is none. */
export function idOf(value: unknown): string | null {
  if (typeof value === "string") {
    const id = value.trim();
    return id === "" ? null : id;
  }
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return null;
}

function textOf(value: unknown): string | null {
  if (typeof value === "string") return value.trim() === "" ? null : value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return null;
}

/** A number, or numeric text; null otherwise. */
export function numberOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/** The title an exam is named by in progress and failure reports. */
export function examTitleOf(exam: Record<string, unknown>): string {
  return textOf(exam.title) ?? UNTITLED_EXAM;
}

/**
 * The exams of a list reply: a bare list, or the `exams` list of an object.
 * Null for any other reply, which is no statement about what is published.
 */
export function examListOf(data: unknown): unknown[] | null {
  if (Array.isArray(data)) return data as unknown[];
  if (isRecord(data) && Array.isArray(data.exams)) {
    return data.exams as unknown[];
  }
  return null;
}

/** The questions to bundle: a non-empty list, else null. */
export function questionListOf(value: unknown): unknown[] | null {
  return Array.isArray(value) && value.length > 0 ? value : null;
}

// ---------------------------------------------------------------- progress

/** The bundling percentage of exam k (from 0) of n: 30 to 90, never above 92. */
export function bundlingPercent(k: number, n: number): number {
  return Math.min(92, Math.round(30 + ((k + 1) / n) * 60));
}

export function bundlingMessage(
  title: string,
  questionCount: number,
  assessmentType: unknown,
): string {
  const noun = assessmentType === "CBP" ? "tasks" : "questions";
  const q = String(questionCount);
  return `Bundling ${title} (${q}/${q} ${noun} intact)...`;
}

export function completedMessage(
  saved: number,
  verified: number,
  processed: number,
  failed: readonly FailedExam[],
): string {
  if (failed.length === 0) {
    return `100% Synced • ${String(saved)} Assessment(s) with ${String(verified)} Questions 100% Verified Intact!`;
  }
  const titles = failed.map((f) => f.title).join(", ");
  return `Synced ${String(saved)}/${String(processed)} assessments (${String(failed.length)} failed: ${titles})`;
}

/** The failure of a download in which no exam could be saved. */
export function unableToSaveMessage(failed: readonly FailedExam[]): string {
  const reasons =
    failed.length === 0
      ? "verification failed"
      : failed.map((f) => `"${f.title}": ${f.reason}`).join("; ");
  return `Unable to save assessments to local vault (${reasons}).`;
}

/**
 * The error stage's text. A message that ends in a full stop already (the
 * network text, the vault failure) is not given a second one.
 */
export function interruptedMessage(message: string): string {
  const reason = message.trim() === "" ? NETWORK_TIMEOUT : message;
  return `Sync interrupted: ${reason.replace(/\.+\s*$/, "")}. Existing verified questions preserved.`;
}

// ---------------------------------------------------------------- inbox

/** The entries a resets reply names: `rejectedExams`, else each reset id alone. */
export function resetEntriesOf(
  resetExamIds: readonly unknown[],
  rejectedExams: unknown,
): Record<string, unknown>[] {
  const rejected = Array.isArray(rejectedExams)
    ? rejectedExams.filter(isRecord)
    : [];
  if (rejected.length > 0) return rejected;
  return resetExamIds.map((examId) => ({ examId }));
}

export function resetNotification(
  studentId: string,
  entry: Record<string, unknown>,
): NotificationInput {
  const title = textOf(entry.examTitle) ?? "Assessment";
  const subject = textOf(entry.subjectName) ?? "Subject";
  const reason = textOf(entry.reason) ?? DEFAULT_RESET_REASON;
  return {
    studentId,
    type: "RETAKE_RESET",
    examId: idOf(entry.examId),
    title: `Retake Required: ${title}`,
    message: `${title} (${subject}) was reset by examiner: "${reason}". Please retake your assessment.`,
    reason,
    metadata: entry,
  };
}

/** The GRADED notification of a history record; null when it has no score. */
export function gradeNotification(
  studentId: string,
  record: Record<string, unknown>,
): NotificationInput | null {
  const score = numberOf(record.score);
  if (score === null) return null;
  const title = textOf(record.examTitle) ?? "Assessment";
  const subject = textOf(record.subjectName) ?? "General";
  const maxScore = numberOf(record.maxScore);
  const percentage = numberOf(record.percentage);
  return {
    studentId,
    type: "GRADED",
    examId: idOf(record.examId),
    title: `Assessment Graded: ${title}`,
    message: `${title} (${subject}) has been graded! Final Score: ${String(score)} / ${String(maxScore ?? 100)} (${String(percentage ?? 0)}%)`,
    score,
    maxScore,
    percentage,
    metadata: record,
  };
}
