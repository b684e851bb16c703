// The exam player's rules, apart from the screen: which engine runs an exam,
// the countdown and its clock text, the combined exam's gate between its
// objective and practical parts, when the lockdown applies, the answer list
// a submission carries and the file check before a normal submission.
import {
  isAssignmentType,
  isCombinedType,
  isPracticalQuestion,
  isPracticalType,
  normalizeAssessmentType,
  shuffled,
  type AssessmentFormat,
} from "./questionModel";
import type { StoredOption, StoredQuestion } from "./examStore";
import { hasAttachedFile, storedAttachment } from "./playerWork";

export type PlayerMode = AssessmentFormat;
export type PlayerPhase = "playing" | "confirming" | "submitting" | "result";
export type PlayerSection = "mcq" | "practical";
export type SubmissionMethod = "NORMAL" | "TIMEOUT" | "APP_EXIT";

/** The duration an exam runs for when its package gives none, in minutes. */
export const DEFAULT_DURATION_MINUTES = 60;
/** Below this many seconds the practical workspace warns that time is short. */
export const TIME_CRITICAL_SECONDS = 300;
/** How often the position and the time left are written, in milliseconds. */
export const PROGRESS_SAVE_MS = 5000;

export const UNTIMED_CLOCK_TEXT = "Untimed";

// ---------------------------------------------------------------------------
// Mode

interface TypedQuestion {
  questionType?: string | null;
}

/** CBE, CBP or CBT from the exam's type text and its questions. */
export function playerMode(
  assessmentType: string | null | undefined,
  questions: readonly TypedQuestion[],
): PlayerMode {
  const t = normalizeAssessmentType(assessmentType);
  const hasPractical = questions.some((q) => isPracticalQuestion(q));
  const hasObjective = questions.some((q) => !isPracticalQuestion(q));
  if (
    isCombinedType(t) ||
    (hasPractical && hasObjective && !isPracticalType(t))
  )
    return "CBE";
  if (isPracticalType(t) || (hasPractical && !hasObjective)) return "CBP";
  return "CBT";
}

/** The stored flag: present, non-empty and none of 0, "0", false, "false". */
export function allowsFileUpload(value: unknown): boolean {
  if (value === null || value === undefined || value === "") return false;
  return value !== 0 && value !== "0" && value !== false && value !== "false";
}

export function isAssignment(assessmentType: string | null | undefined) {
  return isAssignmentType(assessmentType);
}

/** The format badge of the header. */
export function modeBadge(
  mode: PlayerMode,
  assessmentType: string | null | undefined,
): string {
  if (isAssignment(assessmentType)) return `Assignment • ${mode}`;
  if (mode === "CBP") return "Practical (CBP)";
  if (mode === "CBE") return "Combined (CBE)";
  return "CBT";
}

/** The local flag that a combined exam's practical part was entered. */
export function transitionFlagKey(candidateId: string, examId: string) {
  return `cbe_trans_${candidateId}_${examId}`;
}

// ---------------------------------------------------------------------------
// Presentation order

export interface Presentation<Q> {
  /** The objective questions in the order they are shown. */
  objective: Q[];
  /** The practical tasks, in stored order. */
  practical: Q[];
}

/**
 * Splits the questions into the objective list and the practical tasks. A
 * shuffled exam gets a fresh order of questions and of each question's
 * options; otherwise questions keep their paper order and options theirs.
 */
const orderOf = (q: StoredQuestion) =>
  typeof q.orderIndex === "number" ? q.orderIndex : 0;

export function presentation(
  questions: readonly StoredQuestion[],
  mode: PlayerMode,
  shuffle: boolean,
  random: () => number = Math.random,
): Presentation<StoredQuestion> {
  const cleaned = questions.map((q) => ({
    ...q,
    options: ((q.options as (StoredOption | null)[] | null) ?? []).filter(
      (o): o is StoredOption => o !== null,
    ),
  }));
  const ordered = cleaned
    .map((q, position) => ({ q, position }))
    .sort((a, b) => orderOf(a.q) - orderOf(b.q) || a.position - b.position)
    .map(({ q }) => q);
  if (mode === "CBP") return { objective: [], practical: ordered };
  const practical = ordered.filter((q) => isPracticalQuestion(q));
  let objective = ordered.filter((q) => !isPracticalQuestion(q));
  if (shuffle) {
    objective = shuffled(objective, random).map((q) => ({
      ...q,
      options: shuffled(q.options, random),
    }));
  }
  return { objective, practical };
}

/** The stored position, limited to the list. */
export function startIndex(stored: number | null | undefined, count: number) {
  if (count <= 0) return 0;
  const index =
    typeof stored === "number" && Number.isFinite(stored)
      ? Math.trunc(stored)
      : 0;
  return Math.min(Math.max(index, 0), count - 1);
}

// ---------------------------------------------------------------------------
// Countdown

/**
 * The seconds the countdown starts from: the stored seconds left when above
 * 0, else the duration in minutes (60 when absent). A duration of 0 means
 * the exam is untimed: null, no countdown at all.
 */
export function startingSeconds(
  timeLeftSeconds: number | null | undefined,
  duration: number | null | undefined,
): number | null {
  if (duration === 0) return null;
  if (typeof timeLeftSeconds === "number" && timeLeftSeconds > 0)
    return Math.floor(timeLeftSeconds);
  const minutes =
    typeof duration === "number" && Number.isFinite(duration)
      ? duration
      : DEFAULT_DURATION_MINUTES;
  return Math.max(0, Math.floor(minutes * 60));
}

const two = (n: number) => String(n).padStart(2, "0");

/** H:MM:SS, the hours only when above 0: 37 s is "00:37", 3661 s "1:01:01". */
export function formatClock(seconds: number | null): string {
  if (seconds === null) return UNTIMED_CLOCK_TEXT;
  const total = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const rest = total % 60;
  return hours > 0
    ? `${hours}:${two(minutes)}:${two(rest)}`
    : `${two(minutes)}:${two(rest)}`;
}

export function isTimeCritical(seconds: number | null): boolean {
  return seconds !== null && seconds < TIME_CRITICAL_SECONDS;
}

// ---------------------------------------------------------------------------
// Combined exams: the gate between the parts

export interface GateState {
  answered: number;
  total: number;
  remaining: number;
  allAnswered: boolean;
  /** Position of the first objective question without a choice, or -1. */
  firstUnanswered: number;
}

export function gateState(
  objective: readonly { id: string }[],
  choices: Readonly<Record<string, string>>,
): GateState {
  const total = objective.length;
  const firstUnanswered = objective.findIndex((q) => !(q.id in choices));
  const answered = objective.filter((q) => q.id in choices).length;
  return {
    answered,
    total,
    remaining: total - answered,
    allAnswered: answered === total,
    firstUnanswered,
  };
}

export interface GateTexts {
  mcqTab: string;
  practicalTab: string;
  /** The count beside "Practical" while questions remain, else null. */
  practicalCount: string | null;
  practicalTooltip: string;
  /** The footer's hint while questions remain, else null. */
  footerHint: string | null;
  /** The footer's button: on to the practical part, or back to it. */
  footerAction: string;
}

export function gateTexts(gate: GateState, transitioned: boolean): GateTexts {
  const count = `${gate.answered}/${gate.total}`;
  return {
    mcqTab: transitioned ? "MCQ (Locked)" : "MCQ",
    practicalTab: "Practical",
    practicalCount: gate.allAnswered ? null : count,
    practicalTooltip: gate.allAnswered
      ? "Switch to Practical Section"
      : `Finish all MCQ questions first (${count} answered)`,
    footerHint: gate.allAnswered
      ? null
      : `Answer all MCQs to unlock Practical (${count})`,
    footerAction: transitioned
      ? "Return to Practical Part →"
      : "Finish MCQ & Proceed to Practical →",
  };
}

export const GATE_UNANSWERED_TITLE = "Finish MCQ Part First";
export const GATE_PROCEED_TITLE = "Proceed to Practical Part?";

export const gateUnansweredText = (total: number) =>
  `You must answer all ${total} MCQ questions before you can switch to the Practical section.`;
export const gateUnansweredCount = (gate: GateState) =>
  `${gate.answered} answered • ${gate.remaining} remaining`;
export const gateProceedText = (total: number) =>
  `You have answered all ${total} MCQ questions.`;

export const LOCKED_BANNER_TITLE = "MCQ Section Completed & Locked";
export const LOCKED_BANNER_TEXT =
  "You have finished the MCQ part and unlocked the Practical part with Anti-Cheat deactivated. MCQ answers are finalized and cannot be modified.";

/**
 * Whether the lockdown applies: always for a CBT exam, and for a combined
 * exam while its objective section is shown and the practical part has not
 * been entered; never on the result screen.
 */
export function isAntiCheatActive(
  mode: PlayerMode,
  section: PlayerSection,
  transitioned: boolean,
  phase: PlayerPhase,
): boolean {
  if (phase === "result") return false;
  if (mode === "CBT") return true;
  return mode === "CBE" && section === "mcq" && !transitioned;
}

// ---------------------------------------------------------------------------
// Answers

export interface AnswerEntry {
  questionId: string;
  selectedOptionId: string | null;
  openAnswer: string | null;
  fileUploadUrl: string | null;
  fileUploadName: string | null;
}

type AnswerMap = Readonly<Record<string, string>>;

const givenText = (value: unknown): string | null =>
  typeof value === "string" && value !== "" ? value : null;

function workEntryFields(
  workText: string | null,
): Pick<AnswerEntry, "openAnswer" | "fileUploadUrl" | "fileUploadName"> {
  const attachment = storedAttachment(workText);
  if (workText === null || attachment === null) {
    return { openAnswer: workText, fileUploadUrl: null, fileUploadName: null };
  }
  const dataUrl = givenText(attachment.dataUrl);
  const name = givenText(attachment.name);
  if (dataUrl?.startsWith("data:") === true) {
    // The file travels once, in fileUploadUrl; the document keeps its place.
    const document = JSON.parse(workText) as Record<string, unknown>;
    return {
      openAnswer: JSON.stringify({
        ...document,
        fileAttachment: { ...attachment, dataUrl: "" },
      }),
      fileUploadUrl: dataUrl,
      fileUploadName: name,
    };
  }
  return { openAnswer: workText, fileUploadUrl: dataUrl, fileUploadName: name };
}

/**
 * One entry per question that has a choice, stored work or practical work:
 * the choice, and the practical work (else the stored work) with any
 * attached file taken out into the file fields.
 */
export function buildAnswerEntries(
  choices: AnswerMap,
  work: AnswerMap,
  practicalWork: AnswerMap,
): AnswerEntry[] {
  const ids = [
    ...new Set([
      ...Object.keys(choices),
      ...Object.keys(work),
      ...Object.keys(practicalWork),
    ]),
  ];
  return ids.map((questionId) => ({
    questionId,
    selectedOptionId: choices[questionId] ?? null,
    ...workEntryFields(practicalWork[questionId] ?? work[questionId] ?? null),
  }));
}

// ---------------------------------------------------------------------------
// The file check of a normal submission

interface FileTask {
  id: string;
  filePrompt?: string | null;
}

/** Positions of the tasks that demand a file and have none attached. */
export function tasksMissingFiles(
  tasks: readonly FileTask[],
  work: AnswerMap,
  practicalWork: AnswerMap,
): number[] {
  const missing: number[] = [];
  tasks.forEach((task, position) => {
    if ((task.filePrompt ?? "").trim() === "") return;
    if (!hasAttachedFile(practicalWork[task.id] ?? work[task.id])) {
      missing.push(position);
    }
  });
  return missing;
}

export const taskName = (position: number) => `Task ${position + 1}`;

export function missingFilesAlert(positions: readonly number[]): string {
  return (
    "Cannot Submit Assessment:\n\n" +
    "Your examiner has mandated that a working file must be attached for:\n" +
    positions.map(taskName).join(", ") +
    "\n\nPlease attach your file before submitting."
  );
}

// ---------------------------------------------------------------------------
// Confirmation and exit texts

export const confirmTitle = (assignment: boolean) =>
  assignment ? "Ready to Submit Assignment?" : "Ready to Submit?";
export const confirmCountText = (answered: number, total: number) =>
  `You answered ${answered} of ${total} questions.`;

export function exitDialogTexts(antiCheatActive: boolean): {
  title: string;
  text: string;
} {
  return antiCheatActive
    ? {
        title: "Anti-Cheat Warning",
        text: "Exiting during an active exam will automatically submit and grade your current progress.",
      }
    : {
        title: "Exit Assessment",
        text: "Are you sure you want to exit? Your progress will be saved and submitted.",
      };
}

export const missingQuestionText = (mode: PlayerMode) =>
  mode === "CBE"
    ? "Question not available."
    : "Question not available. Use the navigator above.";
