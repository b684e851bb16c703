// What an assessment, a question and an option are, and the small rules the
// Exam Room and the teacher screens share: the format decided from the type
// text and the questions, option lettering, shuffling and the combined-exam
// score split.

export type AssessmentFormat = "CBT" | "CBP" | "CBE";
export type QuestionType = "MCQ" | "PRACTICAL";

export interface AssessmentFormatInfo {
  code: AssessmentFormat;
  title: string;
  badge: string;
  description: string;
}

/** The three engines, in the order the teacher screens offer them. */
export const ASSESSMENT_FORMATS: readonly AssessmentFormatInfo[] = [
  {
    code: "CBT",
    title: "Computer-Based Test",
    badge: "Auto-Graded",
    description:
      "Timed objective MCQ paper graded immediately upon submission.",
  },
  {
    code: "CBP",
    title: "Computer-Based Practical",
    badge: "Manual Marking",
    description:
      "Structured practical/theory tasks with rich editor & optional candidate file upload.",
  },
  {
    code: "CBE",
    title: "Computer-Based Exam",
    badge: "Hybrid Engine",
    description:
      "Combines Part 1 Objective (auto-scored) and Part 2 Practical (teacher-evaluated).",
  },
];

export interface QuestionOption {
  id: string;
  label: string;
  body: string;
  imageUrl?: string | null;
  isCorrect?: boolean | number | null;
}

export interface Question {
  id: string;
  body: string;
  questionType?: string | null;
  scoreValue?: number | null;
  orderIndex?: number | null;
  imageUrl?: string | null;
  filePrompt?: string | null;
  options?: readonly QuestionOption[] | null;
}

/** The parts of an answer record the format rule looks at. */
export interface AnswerLike {
  questionId?: string | null;
  questionType?: string | null;
  question?: { questionType?: string | null } | null;
  selectedOptionId?: string | null;
  hasOpenAnswer?: unknown;
  hasFileUpload?: unknown;
  openAnswer?: unknown;
  fileUploadUrl?: unknown;
  fileUploadName?: unknown;
}

/** The type text as compared: trimmed and upper-cased; absent counts as "CBT". */
export function normalizeAssessmentType(
  type: string | null | undefined,
): string {
  if (type === null || type === undefined) return "CBT";
  return type.trim().toUpperCase();
}

/** A question's own type: "PRACTICAL" or, for anything else or nothing, "MCQ". */
export function questionTypeOf(
  question: { questionType?: string | null } | null | undefined,
): QuestionType {
  const type = question?.questionType;
  return typeof type === "string" && type.trim().toUpperCase() === "PRACTICAL"
    ? "PRACTICAL"
    : "MCQ";
}

export function isPracticalQuestion(
  question: { questionType?: string | null } | null | undefined,
): boolean {
  return questionTypeOf(question) === "PRACTICAL";
}

/** The combined type test. */
export function isCombinedType(type: string | null | undefined): boolean {
  const t = normalizeAssessmentType(type);
  return t.endsWith("_CBE") || t === "CBE" || t.includes("COMBINED");
}

/**
 * The practical type test on its own. It also holds for "ASSIGNMENT_CBE";
 * callers that decide what a whole exam is use {@link typeOnlyFormat} or
 * {@link practicalOnlyType}, which ask the combined test first.
 */
export function isPracticalType(type: string | null | undefined): boolean {
  const t = normalizeAssessmentType(type);
  return (
    t.endsWith("_CBP") ||
    t === "CBP" ||
    t.includes("CBP") ||
    t.includes("PRACTICAL") ||
    t === "ASSIGNMENT" ||
    (t.startsWith("ASSIGNMENT") && !t.endsWith("_CBT"))
  );
}

/** Practical and not combined: every question of such an exam is a task. */
export function practicalOnlyType(type: string | null | undefined): boolean {
  return !isCombinedType(type) && isPracticalType(type);
}

/** The format from the type text alone: the combined test, then the practical test. */
export function typeOnlyFormat(
  type: string | null | undefined,
): AssessmentFormat {
  if (isCombinedType(type)) return "CBE";
  if (isPracticalType(type)) return "CBP";
  return "CBT";
}

/**
 * The type a stored question gets when the package leaves it out: a task in
 * a practical exam, an objective question otherwise (a combined exam's
 * untyped questions are its objective part).
 */
export function defaultQuestionType(
  assessmentType: string | null | undefined,
): QuestionType {
  return practicalOnlyType(assessmentType) ? "PRACTICAL" : "MCQ";
}

export function isAssignmentType(type: string | null | undefined): boolean {
  return normalizeAssessmentType(type).startsWith("ASSIGNMENT");
}

export interface FormatInput {
  assessmentType?: string | null;
  questions?:
    readonly { id?: string | null; questionType?: string | null }[] | null;
  answers?: readonly AnswerLike[] | null;
  allowFileUpload?: boolean | number | null;
}

function answerIsPractical(
  answer: AnswerLike,
  typeById: ReadonlyMap<string, QuestionType>,
): boolean {
  const ownType = answer.question?.questionType ?? answer.questionType;
  const type =
    ownType !== undefined && ownType !== null
      ? questionTypeOf({ questionType: ownType })
      : answer.questionId !== undefined && answer.questionId !== null
        ? typeById.get(answer.questionId)
        : undefined;
  return (
    type === "PRACTICAL" ||
    Boolean(answer.hasOpenAnswer) ||
    Boolean(answer.hasFileUpload) ||
    Boolean(answer.openAnswer) ||
    Boolean(answer.fileUploadUrl) ||
    Boolean(answer.fileUploadName)
  );
}

/**
 * The format of an assessment for the teacher, review and analytics screens,
 * from its type text and, when known, its questions, the candidate's answers
 * and the file-upload flag.
 */
export function assessmentFormat(input: FormatInput): AssessmentFormat {
  const t = normalizeAssessmentType(input.assessmentType);
  if (isCombinedType(t)) return "CBE";

  const questions = input.questions ?? [];
  const answers = input.answers ?? [];
  const typeById = new Map<string, QuestionType>();
  for (const question of questions) {
    if (typeof question.id === "string")
      typeById.set(question.id, questionTypeOf(question));
  }
  const practicalAnswers = answers.map((answer) =>
    answerIsPractical(answer, typeById),
  );
  const hasPractical =
    questions.some((q) => isPracticalQuestion(q)) ||
    practicalAnswers.some(Boolean);
  const hasObjective =
    questions.some((q) => !isPracticalQuestion(q)) ||
    practicalAnswers.some((p) => !p);

  const typedCbp = t.endsWith("_CBP") || t === "CBP";
  if (hasPractical && hasObjective && !typedCbp) return "CBE";

  const typedCbt = t.endsWith("_CBT") || t === "CBT";
  if (
    isPracticalType(t) ||
    (Boolean(input.allowFileUpload) && !typedCbt) ||
    (hasPractical && !hasObjective)
  ) {
    return "CBP";
  }
  return "CBT";
}

export function needsManualGrading(input: FormatInput): boolean {
  return assessmentFormat(input) !== "CBT";
}

/** A letter for an on-screen position: 0 is "A", 25 "Z", 26 "AA", 27 "AB"... */
export function optionLetter(position: number): string {
  if (!Number.isInteger(position) || position < 0) {
    throw new RangeError(`No option letter for position ${position}`);
  }
  let n = position + 1;
  let letters = "";
  while (n > 0) {
    const rest = (n - 1) % 26;
    letters = String.fromCharCode(65 + rest) + letters;
    n = Math.floor((n - 1) / 26);
  }
  return letters;
}

/**
 * A uniform Fisher–Yates shuffle into a new array. `random` returns a number
 * in [0, 1), as Math.random does.
 */
export function shuffled<T>(
  items: readonly T[],
  random: () => number = Math.random,
): T[] {
  const result = items.slice();
  for (let i = result.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    const held = result[i] as T;
    result[i] = result[j] as T;
    result[j] = held;
  }
  return result;
}

const round2 = (value: number): number =>
  Math.round((value + Number.EPSILON) * 100) / 100;

const SCORE_MARKER =
  /<!--CBE_SCORES:\{"cbt":\s*(\d+(?:\.\d+)?),\s*"practical":\s*(\d+(?:\.\d+)?)\s*\}-->/;
const SCORE_MARKER_ALL = new RegExp(SCORE_MARKER.source, "g");

export interface ScoreSplit {
  objective: number;
  practical: number;
  total: number;
}

/** The objective and practical marks of a combined exam. */
export function combinedScoreSplit(
  instructions: string | null | undefined,
  totalScore: number | null | undefined,
): ScoreSplit {
  const match = SCORE_MARKER.exec(instructions ?? "");
  if (match !== null) {
    const objective = Number(match[1]);
    const practical = Number(match[2]);
    if (Number.isFinite(objective) && Number.isFinite(practical)) {
      return { objective, practical, total: round2(objective + practical) };
    }
  }
  const total =
    typeof totalScore === "number" && totalScore > 0 ? totalScore : 100;
  const objective = round2(total / 2);
  return { objective, practical: round2(total - objective), total };
}

/** The marker text to keep in the instructions for a chosen split. */
export function scoreSplitMarker(objective: number, practical: number): string {
  for (const value of [objective, practical]) {
    if (!Number.isFinite(value) || value < 0) {
      throw new RangeError(
        `A part's marks must be a number of at least 0, not ${value}`,
      );
    }
  }
  return `<!--CBE_SCORES:{"cbt":${objective},"practical":${practical}}-->`;
}

/** Instructions as shown: the marker removed and the rest trimmed. */
export function instructionsWithoutMarker(
  instructions: string | null | undefined,
): string {
  return (instructions ?? "").replace(SCORE_MARKER_ALL, "").trim();
}

/**
 * Whether question or option HTML has content: an image, a formula or a
 * table, or text once the tags are gone and non-breaking spaces are blanks.
 */
export function hasRichContent(html: string | null | undefined): boolean {
  const trimmed = (html ?? "").trim();
  if (trimmed === "") return false;
  if (/<img\b/i.test(trimmed) || /<table\b/i.test(trimmed)) return true;
  if (/<[a-z][^>]*\bclass\s*=\s*["']?[^"'>]*\bql-formula\b/i.test(trimmed))
    return true;
  const text = trimmed
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;/gi, " ")
    .trim();
  return text !== "";
}

const OPTION_LABELS = ["A", "B", "C", "D"] as const;

export const isOptionCorrect = (option: {
  isCorrect?: boolean | number | null;
}): boolean => option.isCorrect === true || option.isCorrect === 1;

/**
 * The first rule a multiple-choice question breaks, as the message the
 * editors show, or null when it is sound.
 */
export function validateMultipleChoice(
  options: readonly Pick<QuestionOption, "label" | "body" | "isCorrect">[],
): string | null {
  if (options.length < 2)
    return "A multiple-choice question needs at least 2 options.";
  if (options.filter(isOptionCorrect).length !== 1)
    return "Select exactly one correct option.";
  const empty = options.find((option) => !hasRichContent(option.body));
  if (empty !== undefined) return `Option ${empty.label} cannot be empty.`;
  const positions = options.map((option) =>
    (OPTION_LABELS as readonly string[]).indexOf(option.label),
  );
  if (positions.some((position) => position < 0))
    return "Option labels must be A, B, C, or D.";
  positions.sort((a, b) => a - b);
  if (positions.some((position, index) => position !== index)) {
    return "Options must be consecutive starting from A (e.g. A–D).";
  }
  return null;
}

export interface OptionSetNotice {
  level: "error" | "warning";
  text: string;
}

/** The notice shown beside a question in the paper list, or null for none. */
export function optionSetNotice(
  options: readonly Pick<QuestionOption, "label">[] | null | undefined,
): OptionSetNotice | null {
  const list = options ?? [];
  if (list.length === 0) return { level: "error", text: "No options" };
  const present = [...new Set(list.map((option) => option.label))].sort();
  const highest = OPTION_LABELS.reduce(
    (top, label, index) => (present.includes(label) ? index : top),
    -1,
  );
  const missing = OPTION_LABELS.slice(0, highest).filter(
    (label) => !present.includes(label),
  );
  if (missing.length > 0) {
    return {
      level: "error",
      text: `Missing option ${missing.join(", ")} (has ${present.join(", ")})`,
    };
  }
  if (list.length === 3) return { level: "warning", text: "Only 3 options" };
  return null;
}
