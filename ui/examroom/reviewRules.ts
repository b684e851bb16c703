// The rules of the pre-submission review and of the result screen, apart
// from the screens: which counts the review shows, when a task has work,
// what blocks a submission, the one-line state and the summary of each
// task's work, and the headings, figures and grade of the result screen.
import type { Grading } from "./playerSubmit";
import { taskName, tasksMissingFiles, type PlayerMode } from "./playerRules";
import {
  hasAttachedFile,
  isNonBlankWork,
  isRecord,
  parsed,
  plainTextOf,
  readWorkDocument,
  storedAttachment,
} from "./playerWork";
import { isAssignmentType, typeOnlyFormat } from "./questionModel";

export interface ReviewTask {
  id: string;
  body?: string | null;
  filePrompt?: string | null;
}

type Works = Readonly<Record<string, string>>;

// ---------------------------------------------------------------------------
// Reading work texts

/** The saved text, or null when nothing is saved: blank text, "{}" or "[]". */
const savedText = (text: string | null | undefined): string | null =>
  text !== null && text !== undefined && isNonBlankWork(text) ? text : null;

/** The task demands a file: its file prompt is not blank. */
export const demandsFile = (task: ReviewTask) =>
  (task.filePrompt ?? "").trim() !== "";

const isWorkDocument = (text: string) => {
  const value = parsed(text);
  return isRecord(value) && Boolean(value.__multiTool);
};

const wordHasContent = (html: string) => plainTextOf(html) !== "";
const sheetHasContent = (text: string) => text !== "" && text !== "{}";
const slidesHaveContent = (text: string) => text !== "" && text !== "[]";

/**
 * The review's has-work rule: a task demanding a file has work only with
 * an attached file; for other tasks a work document counts by its parts,
 * and any other non-blank text counts as it is.
 */
export function hasReviewWork(
  task: ReviewTask,
  stored: string | null | undefined,
): boolean {
  const text = savedText(stored);
  if (text === null) return false;
  if (demandsFile(task)) return hasAttachedFile(text);
  if (!isWorkDocument(text)) return true;
  const document = readWorkDocument(text);
  return (
    wordHasContent(document.word) ||
    sheetHasContent(document.spreadsheet) ||
    slidesHaveContent(document.presentation)
  );
}

// ---------------------------------------------------------------------------
// Counts

export interface ObjectiveCount {
  label: string;
  /** answered / total */
  figure: string;
  /** "N unanswered" */
  note: string;
}

export interface PracticalCount {
  label: string;
  figure: string;
  note: string;
}

export interface ReviewCounts {
  objective: ObjectiveCount | null;
  practical: PracticalCount | null;
}

export interface ReviewCountInput {
  assessmentType: string | null | undefined;
  answered: number;
  total: number;
  tasks: readonly ReviewTask[];
  works: Works;
}

/**
 * The counts at the top of the review, by the format the type text names:
 * CBT and CBE show the objective answers, CBP and CBE the practical tasks.
 */
export function reviewCounts(input: ReviewCountInput): ReviewCounts {
  const format = typeOnlyFormat(input.assessmentType);
  const withWork = input.tasks.filter((task) =>
    hasReviewWork(task, input.works[task.id]),
  ).length;
  const all = input.tasks.length;
  return {
    objective:
      format === "CBP"
        ? null
        : {
            label: isAssignmentType(input.assessmentType)
              ? "Assignment Answers"
              : "MCQ Answers",
            figure: `${input.answered} / ${input.total}`,
            note: `${Math.max(0, input.total - input.answered)} unanswered`,
          },
    practical:
      format === "CBT"
        ? null
        : {
            label: "Practical Tasks",
            figure: `${withWork} / ${all}`,
            note: `${all - withWork} with no work saved`,
          },
  };
}

// ---------------------------------------------------------------------------
// The mandatory file

export const BLOCKED_TITLE =
  "Submission Blocked • Mandatory File Attachment Missing";
export const BLOCKED_TEXT =
  "Your examiner has mandated that a working file must be attached for:";
export const BLOCKED_ASK = "Please attach your file before submitting.";

/** Positions of the tasks that demand a file and have none attached. */
export const blockingTasks = (tasks: readonly ReviewTask[], works: Works) =>
  tasksMissingFiles(tasks, {}, works);

/** "Task 1, Task 3" */
export const blockedTaskNames = (positions: readonly number[]) =>
  positions.map(taskName).join(", ");

export const attachTaskLabel = (position: number) =>
  `Attach File for Task ${position + 1} →`;

// ---------------------------------------------------------------------------
// One task

export type TaskState =
  "File Attached" | "File Required" | "Work Saved" | "No Work";

export function taskState(
  task: ReviewTask,
  text: string | null | undefined,
): TaskState {
  if (demandsFile(task))
    return hasAttachedFile(text) ? "File Attached" : "File Required";
  return hasReviewWork(task, text) ? "Work Saved" : "No Work";
}

const WORD_PREVIEW_CHARS = 160;

function attachmentLine(text: string): string {
  const attachment = storedAttachment(text);
  const name = typeof attachment?.name === "string" ? attachment.name : "";
  const size =
    typeof attachment?.size === "number" && Number.isFinite(attachment.size)
      ? attachment.size
      : 0;
  return `📎 Attached File: ${name} (${Math.round(size / 1024)} KB)`;
}

function wordLine(html: string): string {
  const first = Array.from(plainTextOf(html))
    .slice(0, WORD_PREVIEW_CHARS)
    .join("");
  return `📄 Word: "${first}..."`;
}

const CELL_REFERENCE = /^[A-Z]{1,3}\d+$/;

function cellIsFilled(value: unknown): boolean {
  if (typeof value === "string") return value.trim() !== "";
  if (typeof value === "number" || typeof value === "boolean") return true;
  if (isRecord(value)) return cellIsFilled(value.v ?? value.value);
  return false;
}

function spreadsheetLine(text: string): string {
  const value = parsed(text);
  if (
    isRecord(value) &&
    !Array.isArray(value.sheets) &&
    Object.keys(value).some((key) => CELL_REFERENCE.test(key))
  ) {
    const filled = Object.entries(value).filter(
      ([key, cell]) => CELL_REFERENCE.test(key) && cellIsFilled(cell),
    ).length;
    return `📊 Spreadsheet: ${filled} cell(s) configured`;
  }
  return "📊 Spreadsheet: Data configured";
}

function presentationLine(text: string): string {
  const value = parsed(text);
  const slides = Array.isArray(value)
    ? value
    : isRecord(value) && Array.isArray(value.slides)
      ? value.slides
      : null;
  return slides === null
    ? "🖥️ Presentation: Slides recorded"
    : `🖥️ Presentation: ${slides.length} slide(s) prepared`;
}

export const NO_FILE_YET = "No file attached yet";
export const EMPTY_TASK = "Empty task";
export const NO_WORK_SAVED = "No work saved";

/**
 * What the candidate has saved for a task, one line per part, joined by
 * line breaks.
 */
export function workSummary(
  task: ReviewTask,
  stored: string | null | undefined,
): string {
  if (demandsFile(task) && !hasAttachedFile(stored)) return NO_FILE_YET;
  const text = savedText(stored);
  if (text === null) return EMPTY_TASK;
  const lines: string[] = [];
  if (hasAttachedFile(text)) lines.push(attachmentLine(text));
  const document = readWorkDocument(text);
  if (wordHasContent(document.word)) lines.push(wordLine(document.word));
  if (sheetHasContent(document.spreadsheet))
    lines.push(spreadsheetLine(document.spreadsheet));
  if (slidesHaveContent(document.presentation))
    lines.push(presentationLine(document.presentation));
  return lines.length === 0 ? NO_WORK_SAVED : lines.join("\n");
}

// ---------------------------------------------------------------------------
// The result screen

export function resultHeading(mode: PlayerMode, assignment: boolean): string {
  const kind = assignment ? "Assignment" : "Exam";
  if (mode === "CBP") return `Practical ${kind} Submitted!`;
  if (mode === "CBE") return `Combined ${kind} Submitted!`;
  return `${kind} Submitted!`;
}

export type GradeLabel = "PASS" | "AVERAGE" | "FAIL";

export function gradeLabel(percentage: number): GradeLabel {
  if (percentage >= 70) return "PASS";
  if (percentage >= 50) return "AVERAGE";
  return "FAIL";
}

/** A figure as shown: whole numbers as they are, others to two decimals. */
export function showFigure(value: number | null | undefined): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "0";
  return String(Math.round(value * 100) / 100);
}

const given = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value);

/** totalScore when above 0, else the default of 100 points. */
export const obtainable = (totalScore: number | null | undefined) =>
  given(totalScore) && totalScore > 0 ? totalScore : 100;

/** Tasks whose work is anything but blank, "{}" and "[]". */
export const tasksCompleted = (
  tasks: readonly { id: string }[],
  works: Works,
) => tasks.filter((task) => isNonBlankWork(works[task.id])).length;

export interface CombinedFigures {
  score: number;
  maxScore: number;
  percentage: number;
  practicalMaxScore: number;
  totalMaxScore: number;
}

/** The objective part's figures and the practical and combined maxima. */
export function combinedFigures(
  result: Grading,
  totalScore: number | null | undefined,
): CombinedFigures {
  const score = result.cbtScore ?? result.score ?? 0;
  const maxScore = result.cbtMaxScore ?? result.maxScore ?? 0;
  const percentage = result.cbtPercentage ?? result.percentage ?? 0;
  const total = given(totalScore) ? totalScore : 0;
  return {
    score,
    maxScore,
    percentage,
    practicalMaxScore: given(result.practicalMaxScore)
      ? result.practicalMaxScore
      : Math.max(0, total - maxScore),
    totalMaxScore: given(result.totalMaxScore)
      ? result.totalMaxScore
      : obtainable(totalScore),
  };
}

export interface ObjectiveFigures {
  score: number;
  maxScore: number;
  percentage: number;
}

/**
 * An objective exam's figures. Without a percentage from the server it is
 * worked out from the score, so a grading never reads 0 % by omission.
 */
export function objectiveFigures(
  result: Grading,
  totalScore: number | null | undefined,
): ObjectiveFigures {
  const score = result.score ?? 0;
  const maxScore = given(result.maxScore)
    ? result.maxScore
    : obtainable(totalScore);
  const percentage = given(result.percentage)
    ? result.percentage
    : maxScore > 0
      ? Math.round((score / maxScore) * 100)
      : 0;
  return { score, maxScore, percentage };
}

export const STORED_NOTE =
  "Your answers have been stored and queued for school portal sync.";
export const QUEUED_BADGE = "Saved Offline • Awaiting Server Sync";
export const QUEUED_TITLE = "Submission Queued";
export const QUEUED_TEXT =
  "Your assessment answers are securely stored offline and will be graded automatically by the portal as soon as internet connectivity resumes.";
export const CBP_BADGE = "Awaiting Teacher Evaluation";
export const CBP_TITLE = "Manual Grading Required";
export const CBP_TEXT =
  "Your practical work across Word, Spreadsheet, and Slides has been securely submitted to your teacher for manual grading.";

export const practicalPendingText = (points: number) =>
  `Your practical tasks have been submitted. Your teacher will evaluate the practical tasks manually (${showFigure(points)} pts obtainable) and award your final combined score.`;
