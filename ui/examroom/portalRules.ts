// The rules of the Exam Room's portal: which exams are open, upcoming or gone
// at a given time, the figures a card shows, what the sync panel shows, the
// checks that come before an exam opens, and the notice of skipped exams.
// Pure functions over plain records; ExamPortal.tsx draws them.
import type { DownloadProgress, FailedExam } from "./packageRules";
import {
  formatWindowStart,
  isWindowClosed,
  isWindowNotYetOpen,
  windowStart,
  type ExamWindowFields,
} from "./examWindow";
import { isAssignmentEntry } from "./portalTypes";

// ---------------------------------------------------------------- figures

/** A card's duration: minutes + "m", "Untimed" for 0 or none. */
export function durationText(minutes: number | null | undefined): string {
  return typeof minutes === "number" && Number.isFinite(minutes) && minutes > 0
    ? `${String(minutes)}m`
    : "Untimed";
}

/**
 * The name of a card's count: practical tests (type exactly "CBP") and
 * practical assignments (type ending in "CBP") hold tasks.
 */
export function countLabel(
  type: string | null | undefined,
  kind: "test" | "assignment",
): "Questions" | "Tasks" {
  if (kind === "test") return type === "CBP" ? "Tasks" : "Questions";
  return (type ?? "").trim().toUpperCase().endsWith("CBP")
    ? "Tasks"
    : "Questions";
}

export function pointsText(totalScore: number | null | undefined): string {
  return `${String(totalScore ?? 0)} pts`;
}

/**
 * How long until an exam opens: under an hour in minutes, under a day in
 * hours and minutes, else in days. Minutes are rounded up.
 */
export function countdownLabel(exam: ExamWindowFields, now: number): string {
  const start = windowStart(exam);
  if (start === null || start <= now) return "Scheduled";
  const m = Math.ceil((start - now) / 60_000);
  if (m < 60) return `Opens in ${String(m)}m`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  if (h < 24) {
    return r === 0
      ? `Opens in ${String(h)}h`
      : `Opens in ${String(h)}h ${String(r)}m`;
  }
  return `Opens in ${String(Math.floor(h / 24))}d`;
}

// ---------------------------------------------------------------- lists

export interface PortalExam extends ExamWindowFields {
  id: string;
  assessmentType: string | null;
}

export interface ExamLists<T> {
  available: T[];
  upcoming: T[];
}

/**
 * The cards of one tab at `now`: the tests or the assignments whose window
 * is open, then those not open yet. Closed ones are left out.
 */
export function splitExams<T extends PortalExam>(
  exams: readonly T[],
  kind: "test" | "assignment",
  now: number,
): ExamLists<T> {
  const lists: ExamLists<T> = { available: [], upcoming: [] };
  for (const exam of exams) {
    if (isAssignmentEntry(exam.assessmentType) !== (kind === "assignment")) {
      continue;
    }
    if (isWindowClosed(exam, now)) continue;
    if (isWindowNotYetOpen(exam, now)) lists.upcoming.push(exam);
    else lists.available.push(exam);
  }
  return lists;
}

/** The exams of the store less any the candidate has a submission for. */
export function unsubmitted<T extends { id: string }>(
  exams: readonly T[],
  submissions: readonly { examId: string }[],
): T[] {
  const done = new Set(submissions.map((s) => s.examId.trim()));
  return exams.filter((exam) => !done.has(exam.id.trim()));
}

// ---------------------------------------------------------------- start checks

export const NO_QUESTIONS_ALERT =
  "This assessment has no questions configured or was not completely synced. Please tap 'Sync Assessments' to retrieve the full question package.";
export const WINDOW_CLOSED_ALERT =
  "The scheduled window for this assessment has closed. It can no longer be taken.";
export const NOT_STARTED_ALERT =
  "This assessment has not started yet. Scheduled start: ";
export const ALREADY_SUBMITTED_ALERT =
  "You have already submitted this assessment. Resitting is not permitted unless reset by your examiner.";

export function notStartedAlert(exam: ExamWindowFields): string {
  return `${NOT_STARTED_ALERT}${formatWindowStart(exam)}.`;
}

export type StartCheck =
  | { kind: "open" }
  | { kind: "alert"; message: string; then: "refresh-time" | "reload" | null };

/**
 * What happens when the candidate starts an exam: the first check that
 * fails, as its alert and what follows it, else open. The window and
 * question checks apply only to an exam in the portal's list.
 */
export function startCheck(
  listed: (ExamWindowFields & { questionCount: number }) | undefined,
  submitted: boolean,
  now: number,
): StartCheck {
  if (listed !== undefined) {
    if (!(listed.questionCount > 0)) {
      return { kind: "alert", message: NO_QUESTIONS_ALERT, then: null };
    }
    if (isWindowClosed(listed, now)) {
      return {
        kind: "alert",
        message: WINDOW_CLOSED_ALERT,
        then: "refresh-time",
      };
    }
    if (isWindowNotYetOpen(listed, now)) {
      return {
        kind: "alert",
        message: notStartedAlert(listed),
        then: "refresh-time",
      };
    }
  }
  if (submitted) {
    return { kind: "alert", message: ALREADY_SUBMITTED_ALERT, then: "reload" };
  }
  return { kind: "open" };
}

// ---------------------------------------------------------------- sync panel

export const SYNC_COMPLETED_SHOWN_MS = 7000;
export const SYNC_FAILED_MESSAGE = "Sync encountered an error";

export type SyncPanelState =
  | { kind: "progress"; message: string; percent: number; detail: string }
  | { kind: "completed" }
  | { kind: "error"; message: string; retryDisabled: boolean }
  | { kind: "idle"; label: string; note: string | null; disabled: boolean };

export interface SyncPanelInput {
  syncing: boolean;
  progress: DownloadProgress | null;
  isOnline: boolean;
  examsAvailable: boolean;
  /** When the last shown sync reported its completed stage at 100 percent. */
  completedAt: number | null;
  now: number;
}

function clampPercent(percent: number | undefined): number {
  if (typeof percent !== "number" || !Number.isFinite(percent)) return 15;
  return Math.min(100, Math.max(8, Math.round(percent)));
}

export function syncPanelState({
  syncing,
  progress,
  isOnline,
  examsAvailable,
  completedAt,
  now,
}: SyncPanelInput): SyncPanelState {
  const stage = progress?.stage ?? "idle";
  if (
    syncing ||
    (stage !== "idle" && stage !== "completed" && stage !== "error")
  ) {
    return {
      kind: "progress",
      message:
        progress !== null && progress.message !== ""
          ? progress.message
          : "Syncing assessment packages...",
      percent: clampPercent(progress?.percent),
      detail:
        progress !== null && progress.totalExams > 0
          ? "Bundling assessments..."
          : "Bundling...",
    };
  }
  if (
    stage === "completed" &&
    progress?.percent === 100 &&
    completedAt !== null &&
    now - completedAt < SYNC_COMPLETED_SHOWN_MS
  ) {
    return { kind: "completed" };
  }
  if (stage === "error") {
    return {
      kind: "error",
      message:
        progress !== null && progress.message !== ""
          ? progress.message
          : "Network issue. Existing offline vault safe.",
      retryDisabled: !isOnline,
    };
  }
  return isOnline
    ? {
        kind: "idle",
        label: "Sync Assessments",
        note: examsAvailable
          ? "Assessments Synced & Ready"
          : "All Assessments Synced",
        disabled: false,
      }
    : { kind: "idle", label: "Offline Mode", note: null, disabled: true };
}

// ---------------------------------------------------------------- notices

export const SYNC_NOTICE_TITLE = "Sync Diagnostic Notice";

/** The notice of a download that skipped some exams. */
export function skippedExamsNotice(failed: readonly FailedExam[]): string {
  return `${String(failed.length)} assessment(s) skipped: ${failed
    .map((f) => f.title)
    .join(", ")}. Tap 'Sync' again or check network.`;
}

/** The candidate's initial in the header. */
export function initialOf(name: string): string {
  const first = name.trim().charAt(0);
  return first === "" ? "S" : first.toUpperCase();
}
