// The practical workspace's rules, apart from the screen: which tabs a task
// shows and which one opens on switching tasks, when a part of the work
// document has content, the navigator's dots and tags, the attachment's
// limits and size text, and the texts of the submission review.
import {
  isAttempted,
  plainTextOf,
  type WorkAttachment,
  type WorkDocument,
} from "./playerWork";

export type WorkspaceTab = "attach" | "word" | "spreadsheet" | "presentation";

/** A pending edit is saved this long after the last change. */
export const WORK_SAVE_DELAY_MS = 1500;
/** "Saved ✓" stays this long after a save ran. */
export const SAVED_NOTICE_MS = 2000;

export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;
export const ATTACHMENT_ACCEPT =
  ".pdf,.docx,.doc,.xlsx,.xls,.pptx,.txt,.csv,.jpg,.jpeg,.png,.zip";
export const ATTACHMENT_TOO_LARGE_TEXT =
  "File size exceeds 10MB limit. Please choose a smaller file.";
export const ATTACHMENT_READ_FAILED_TEXT = "Failed to read file.";

interface Task {
  body: string;
  scoreValue: number;
  filePrompt?: string | null;
}

/** The examiner demands a file: the task has a non-blank file prompt. */
export function demandsFile(task: Pick<Task, "filePrompt">): boolean {
  return (task.filePrompt ?? "").trim() !== "";
}

// ---------------------------------------------------------------------------
// Tabs

export const TAB_LABELS: Record<WorkspaceTab, string> = {
  attach: "Attach File",
  word: "Word Processor",
  spreadsheet: "Spreadsheet",
  presentation: "Presentation",
};

export function tabsFor(task: Pick<Task, "filePrompt">): WorkspaceTab[] {
  return demandsFile(task)
    ? ["attach"]
    : ["word", "spreadsheet", "presentation"];
}

/**
 * The tab a task opens on when it becomes the current one: a file task its
 * attachment tab; any other keeps the editor tab in use, and leaves the
 * attachment tab for the word processor.
 */
export function tabOnSwitch(
  current: WorkspaceTab,
  fileTask: boolean,
): WorkspaceTab {
  if (fileTask) return "attach";
  return current === "attach" ? "word" : current;
}

// ---------------------------------------------------------------------------
// Content

export interface PartsWithContent {
  word: boolean;
  spreadsheet: boolean;
  presentation: boolean;
  file: boolean;
}

const hasName = (attachment: WorkAttachment | null) =>
  attachment !== null && attachment.name !== "";

export function partsWithContent(document: WorkDocument): PartsWithContent {
  return {
    word: document.word.replace(/<[^>]*>/g, "").trim() !== "",
    spreadsheet: document.spreadsheet !== "" && document.spreadsheet !== "{}",
    presentation:
      document.presentation !== "" && document.presentation !== "[]",
    file: document.fileAttachment !== null,
  };
}

/** A file task: an attachment with a name; any other: a part with content. */
export function hasWork(
  task: Pick<Task, "filePrompt">,
  document: WorkDocument,
): boolean {
  if (demandsFile(task)) return hasName(document.fileAttachment);
  const parts = partsWithContent(document);
  return parts.word || parts.spreadsheet || parts.presentation;
}

export type NavigatorDot = "done" | "missing" | "none";

export const FILE_MISSING_TOOLTIP = "File attachment required";

export function navigatorDot(
  task: Pick<Task, "filePrompt">,
  document: WorkDocument,
): NavigatorDot {
  if (hasWork(task, document)) return "done";
  return demandsFile(task) ? "missing" : "none";
}

/** DOC, XLS and PPT for the parts present; FILE ✓ or FILE REQ for a file task. */
export function taskTags(
  task: Pick<Task, "filePrompt">,
  document: WorkDocument,
): string[] {
  if (demandsFile(task))
    return [hasName(document.fileAttachment) ? "FILE ✓" : "FILE REQ"];
  const parts = partsWithContent(document);
  return [
    ...(parts.word ? ["DOC"] : []),
    ...(parts.spreadsheet ? ["XLS"] : []),
    ...(parts.presentation ? ["PPT"] : []),
  ];
}

/** The badges of the task header. */
export function headerBadges(
  task: Pick<Task, "filePrompt">,
  document: WorkDocument,
): string[] {
  const parts = partsWithContent(document);
  if (demandsFile(task))
    return [parts.file ? "File Attached" : "File Required"];
  return [
    ...(parts.word ? ["Word Saved"] : []),
    ...(parts.spreadsheet ? ["Sheet Saved"] : []),
    ...(parts.presentation ? ["Slide Saved"] : []),
  ];
}

// ---------------------------------------------------------------------------
// Counts and texts

const plural = (count: number, one: string, many: string) =>
  count === 1 ? one : many;

export const practicalTaskCountText = (count: number) =>
  `${count} ${plural(count, "Practical Task", "Practical Tasks")}`;

export const taskOfText = (position: number, count: number) =>
  `Task ${position + 1} of ${count}`;

export const navigatorMarksText = (score: number) => `${score} marks`;

export const instructionsText = (score: number) =>
  `Task Instructions • ${score} ${plural(score, "mark", "marks")}`;

export const obtainableText = (score: number) =>
  `${score} ${plural(score, "Mark", "Marks")} Obtainable`;

/** Below 1 KiB in bytes, below 1 MiB in KiB with one decimal, else MiB with two. */
export function fileSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

/** The time left of the review: minutes and seconds, the minutes never wrapped into hours. */
export function timeLeftText(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(total / 60);
  return `${minutes}:${String(total % 60).padStart(2, "0")} left`;
}

/** The 1-based numbers of the tasks without an answer worth reviewing. */
export function unattemptedNumbers(
  texts: readonly (string | null | undefined)[],
): number[] {
  const numbers: number[] = [];
  texts.forEach((text, position) => {
    if (!isAttempted(text)) numbers.push(position + 1);
  });
  return numbers;
}

export const attemptedText = (attempted: number, count: number) =>
  `${attempted}/${count} attempted`;

export const noAnswerTitle = (count: number) =>
  `${count} ${plural(count, "task", "tasks")} ${plural(count, "appears", "appear")} to have no answer`;

export const noAnswerText = (numbers: readonly number[]) =>
  `Tasks ${numbers.join(", ")} have no recorded work. If this is intentional, you may still submit.`;

/** The confirmation's sentence on tasks without work: its bold part and the rest. */
export function zeroMarksText(numbers: readonly number[]): {
  bold: string;
  rest: string;
} {
  return {
    bold: `${numbers.length} ${plural(numbers.length, "task", "tasks")} have no answer`,
    rest: ` (Task ${numbers.join(", ")}). You will receive zero marks for these.`,
  };
}

const STATUS_PREVIEW_CHARS = 80;

/** The review's line for a task: the first 80 characters of its text, then "…". */
export const taskStatusPreview = (html: string) =>
  `${plainTextOf(html).slice(0, STATUS_PREVIEW_CHARS)}…`;

export const CONFIRM_WORD = "SUBMIT";

/** The confirmation field reads SUBMIT, in any case and with blanks around it. */
export const isSubmitConfirmed = (typed: string) =>
  typed.trim().toUpperCase() === CONFIRM_WORD;
