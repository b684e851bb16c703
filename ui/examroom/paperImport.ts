// Papers written as plain text (a .txt file, or the text of a Word file)
// become questions and tasks. Each importer reads the text line by line and
// returns the items it accepted with the problems it found, each problem on
// the line where its item began; a rejected item is left out, while an
// accepted one may carry warnings about its options.
import type { AssessmentFormat, QuestionType } from "./questionModel";

export interface ImportedOption {
  label: string;
  body: string;
  isCorrect: boolean;
}

export interface ImportedItem {
  body: string;
  questionType: QuestionType;
  filePrompt: string | null;
  options: ImportedOption[];
}

export interface ImportProblem {
  /** 1 for the first line; 0 when the problem is with the file as a whole. */
  line: number;
  message: string;
}

export interface ImportResult {
  items: ImportedItem[];
  problems: ImportProblem[];
}

export const DOCX_EXTRACT_FAILED =
  "Failed to extract text from DOCX file. Ensure it is a valid Word (.docx) document.";

const LETTERS = ["A", "B", "C", "D"] as const;

const ANSWER_LINE =
  /^(?:correct\s+answer|answer|ans|correct)\s*[:=-]\s*(?:\(([a-d])\)|([a-d]))$/i;
const QUESTION_START = /^(\d+)[.):](?!\d)\s*(.*)$/;
const LOOSE_START = /^(\d+)\s+(.+)$/;
const OPTION_LINE = /^\(?([a-d])[.):]\s*(.*)$/i;
const LOOSE_OPTION_LINE = /^\(?([a-z])(?:,| - | )\s*(.*)$/i;
// A decimal or a time ("12.5 kg", "10:30") at the start of a line is text.
const TASK_START = /^(?:task\s*)?\d+(?![.:]\d)[.):\s]+(.*)$/i;
const FILE_LINE =
  /^(?:file\s*(?:requirement|submission|prompt)?|attachment)\s*:\s*(.*)$/i;
const ITEM_START_TASK_OR_Q = /^(?:task|q)\s*\d+(?:[.):]|\s)\s*(.*)$/i;
const ITEM_TAG = /^\[(mcq|cbt|practical|cbp)\]\s*/i;
const SECTION_HEADER =
  /^(?:(?:section|part)\s+(?:[a-z]|\d+|[ivxlcdm]+)\b|---|===)/i;

function lines(text: string): { line: number; text: string }[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((raw, index) => ({ line: index + 1, text: raw.trim() }))
    .filter((entry) => entry.text !== "");
}

function answerLetter(text: string): string | null {
  const match = ANSWER_LINE.exec(text);
  if (match === null) return null;
  return (match[1] ?? match[2] ?? "").toUpperCase();
}

function filePromptOf(text: string): string | null {
  const match = FILE_LINE.exec(text);
  return match === null ? null : (match[1] ?? "").trim();
}

/** An objective question while it is being read. */
interface OpenQuestion {
  line: number;
  body: string;
  options: { label: string; body: string }[];
  answer: string | null;
}

const joined = (a: string, b: string): string =>
  a === "" ? b : b === "" ? a : `${a} ${b}`;

/**
 * Text that carries options inline ("... A. one B. two C. three D. four",
 * from the letter at `from` on), split into the text before the first
 * letter and each option's text, when it splits through to D with every
 * part non-empty.
 */
function splitInline(text: string, from: number): string[] | null {
  const parts: string[] = [];
  let rest = text;
  for (const letter of LETTERS.slice(from)) {
    const found = new RegExp(`\\s${letter}[.)]\\s`, "i").exec(rest);
    if (found === null) return null;
    parts.push(rest.slice(0, found.index).trim());
    rest = rest.slice(found.index + found[0].length);
  }
  parts.push(rest.trim());
  return parts.every((part) => part !== "") ? parts : null;
}

/** Starts a question from a line's body text, taking inline options out of it. */
function newQuestion(line: number, text: string): OpenQuestion {
  const split = splitInline(text, 0);
  if (split !== null) {
    const [body, ...options] = split;
    return {
      line,
      body: body ?? "",
      options: options.map((option, index) => ({
        label: LETTERS[index] as string,
        body: option,
      })),
      answer: null,
    };
  }
  return { line, body: text, options: [], answer: null };
}

/** Adds an option line to the question; false when the line is no option. */
function takeOption(question: OpenQuestion, text: string): boolean {
  const strict = OPTION_LINE.exec(text);
  if (strict !== null) {
    const label = (strict[1] ?? "").toUpperCase();
    const body = (strict[2] ?? "").trim();
    if (label === "A") {
      const split = splitInline(body, 1);
      if (split !== null) {
        split.forEach((part, index) => {
          question.options.push({
            label: LETTERS[index] as string,
            body: part,
          });
        });
        return true;
      }
    }
    question.options.push({ label, body });
    return true;
  }
  const count = question.options.length;
  if (count >= 1 && count < 4) {
    const loose = LOOSE_OPTION_LINE.exec(text);
    const last = question.options[count - 1]?.label ?? "";
    const expected = String.fromCharCode(last.charCodeAt(0) + 1);
    if (
      loose !== null &&
      (loose[1] ?? "").toUpperCase() === expected &&
      expected <= "D"
    ) {
      question.options.push({ label: expected, body: (loose[2] ?? "").trim() });
      return true;
    }
  }
  return false;
}

function continueQuestion(question: OpenQuestion, text: string): void {
  const last = question.options[question.options.length - 1];
  if (last !== undefined) last.body = joined(last.body, text);
  else question.body = joined(question.body, text);
}

const excerpt = (body: string): string => `"${body.slice(0, 40)}..."`;

/** Warnings about an accepted question's option set. */
function optionSetWarnings(body: string, labels: readonly string[]): string[] {
  const q = `Question ${excerpt(body)}`;
  const warnings: string[] = [];
  const sorted = [...labels].sort();
  const present = [...new Set(sorted)];
  const repeated = present.filter(
    (label) => sorted.indexOf(label) !== sorted.lastIndexOf(label),
  );
  if (repeated.length > 0)
    warnings.push(`${q} repeats option label(s) ${repeated.join(", ")}.`);

  const missing = LETTERS.filter((letter) => !present.includes(letter));
  if (missing.length === 0) return warnings;
  const merged = (letters: readonly string[]): string => {
    const inBody = letters.filter((letter) =>
      new RegExp(`(^|\\s)${letter}[.,):]\\s*\\S`).test(body),
    );
    return inBody.length > 0
      ? ` Option ${inBody.join(", ")} looks merged into the question text.`
      : "";
  };
  const highest = LETTERS.reduce(
    (top, letter, index) => (present.includes(letter) ? index : top),
    -1,
  );
  const gaps = missing.filter((letter) => LETTERS.indexOf(letter) < highest);
  if (gaps.length > 0) {
    const mergedText = merged(gaps);
    warnings.push(
      `${q} is missing option ${gaps.join(", ")} (found ${present.join(", ")}).` +
        (mergedText === "" ? "" : `${mergedText} Fix it before importing.`),
    );
  } else if (labels.length < 4) {
    warnings.push(
      `${q} has only ${labels.length} options (${sorted.join(", ")}).${merged(missing)}`,
    );
  }
  return warnings;
}

/** Checks a finished objective question and accepts or rejects it. */
function closeObjective(question: OpenQuestion, result: ImportResult): void {
  const body = question.body.trim();
  const problem = (message: string) =>
    result.problems.push({ line: question.line, message });
  if (body === "") {
    problem("Question has no body text.");
    return;
  }
  if (question.options.length < 2) {
    problem(`Question ${excerpt(body)} has fewer than 2 options.`);
    return;
  }
  if (question.answer === null) {
    problem(`Question ${excerpt(body)} is missing an Answer line.`);
    return;
  }
  if (!question.options.some((option) => option.label === question.answer)) {
    problem(
      `Answer "${question.answer}" doesn't match any option in ${excerpt(body)}`,
    );
    return;
  }
  const options = [...question.options]
    .sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : 0))
    .map((option) => ({
      label: option.label,
      body: option.body,
      isCorrect: option.label === question.answer,
    }));
  for (const warning of optionSetWarnings(
    body,
    options.map((option) => option.label),
  )) {
    problem(warning);
  }
  result.items.push({ body, questionType: "MCQ", filePrompt: null, options });
}

function closePractical(
  task: { line: number; body: string; filePrompt: string | null },
  result: ImportResult,
): void {
  const body = task.body.trim();
  if (body === "") {
    result.problems.push({
      line: task.line,
      message: "Practical task has no instruction or question body.",
    });
    return;
  }
  const filePrompt =
    task.filePrompt === null || task.filePrompt === "" ? null : task.filePrompt;
  result.items.push({
    body,
    questionType: "PRACTICAL",
    filePrompt,
    options: [],
  });
}

/** Multiple-choice questions, each closed by its answer line. */
export function importObjectivePaper(text: string): ImportResult {
  const result: ImportResult = { items: [], problems: [] };
  let open: OpenQuestion | null = null;
  for (const { line, text: row } of lines(text)) {
    const answer = answerLetter(row);
    if (answer !== null) {
      if (open !== null) open.answer = answer;
      continue;
    }
    const start = QUESTION_START.exec(row);
    const loose = start === null ? LOOSE_START.exec(row) : null;
    if (
      start !== null ||
      (loose !== null && (open === null || open.answer !== null))
    ) {
      if (open !== null) closeObjective(open, result);
      open = newQuestion(line, ((start ?? loose)?.[2] ?? "").trim());
      continue;
    }
    if (open === null) continue;
    if (takeOption(open, row)) continue;
    if (open.answer === null) continueQuestion(open, row);
  }
  if (open !== null) closeObjective(open, result);
  return result;
}

/** Practical tasks, each with an optional file line. */
export function importPracticalPaper(text: string): ImportResult {
  const result: ImportResult = { items: [], problems: [] };
  let open: { line: number; body: string; filePrompt: string | null } | null =
    null;
  for (const { line, text: row } of lines(text)) {
    const start = TASK_START.exec(row);
    if (start !== null) {
      if (open !== null) closePractical(open, result);
      open = { line, body: (start[1] ?? "").trim(), filePrompt: null };
      continue;
    }
    if (open === null) continue;
    const filePrompt = filePromptOf(row);
    if (filePrompt !== null) open.filePrompt = filePrompt;
    else open.body = joined(open.body, row);
  }
  if (open !== null) closePractical(open, result);
  return result;
}

type Section = "none" | "objective" | "practical";

interface OpenItem extends OpenQuestion {
  tag: "objective" | "practical" | null;
  section: Section;
  filePrompt: string | null;
}

function sectionOf(row: string): Section | null {
  if (row.length > 80 || !SECTION_HEADER.test(row)) return null;
  if (/practical|cbp|task/i.test(row)) return "practical";
  if (/mcq|cbt|choice|objective/i.test(row)) return "objective";
  return null;
}

const practicalLeaning = (item: OpenItem): boolean =>
  item.tag === "practical" ||
  item.section === "practical" ||
  item.filePrompt !== null;

function closeCombined(item: OpenItem, result: ImportResult): void {
  if (item.body.trim() === "" && item.options.length === 0) return;
  let practical: boolean;
  if (item.tag !== null) practical = item.tag === "practical";
  else if (item.filePrompt !== null || item.section === "practical")
    practical = true;
  else if (
    item.section === "objective" ||
    (item.options.length >= 2 && item.answer !== null)
  ) {
    practical = false;
  } else practical = item.options.length === 0;
  if (practical) closePractical(item, result);
  else closeObjective(item, result);
}

/** Objective questions and practical tasks in one paper, in sections or tagged. */
export function importCombinedPaper(text: string): ImportResult {
  const result: ImportResult = { items: [], problems: [] };
  let section: Section = "none";
  let open: OpenItem | null = null;
  for (const { line, text: row } of lines(text)) {
    const header = sectionOf(row);
    if (header !== null) {
      if (open !== null) closeCombined(open, result);
      open = null;
      section = header;
      continue;
    }
    const start = QUESTION_START.exec(row) ?? ITEM_START_TASK_OR_Q.exec(row);
    const loose: RegExpExecArray | null =
      start === null &&
      (open === null ||
        open.answer !== null ||
        (open.options.length === 0 && practicalLeaning(open)))
        ? LOOSE_START.exec(row)
        : null;
    if (start !== null || loose !== null) {
      if (open !== null) closeCombined(open, result);
      let body: string = (
        (start === null ? loose?.[2] : start[start.length - 1]) ?? ""
      ).trim();
      let tag: OpenItem["tag"] = null;
      const tagged = ITEM_TAG.exec(body);
      if (tagged !== null) {
        const word = (tagged[1] ?? "").toLowerCase();
        tag =
          word === "practical" || word === "cbp" ? "practical" : "objective";
        body = body.slice(tagged[0].length).trim();
      }
      const base: OpenQuestion =
        tag === "practical" || section === "practical"
          ? { line, body, options: [], answer: null }
          : newQuestion(line, body);
      open = { ...base, tag, section, filePrompt: null };
      continue;
    }
    if (open === null) continue;
    const filePrompt = filePromptOf(row);
    if (filePrompt !== null) {
      open.filePrompt = filePrompt;
      continue;
    }
    const answer = answerLetter(row);
    if (answer !== null) {
      open.answer = answer;
      continue;
    }
    if (
      open.tag !== "practical" &&
      open.section !== "practical" &&
      takeOption(open, row)
    ) {
      continue;
    }
    if (open.answer === null) continueQuestion(open, row);
    else open.body = joined(open.body, row);
  }
  if (open !== null) closeCombined(open, result);
  return result;
}

/** The importer of an assessment's format. */
export function importPaperText(
  format: AssessmentFormat,
  text: string,
): ImportResult {
  if (format === "CBP") return importPracticalPaper(text);
  if (format === "CBE") return importCombinedPaper(text);
  return importObjectivePaper(text);
}

/**
 * The text of converted Word HTML: a line for each paragraph, heading, list
 * item and table cell, and for each line break inside a paragraph.
 */
export function wordHtmlToText(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/(p|h[1-6]|li|td|th|tr|table|ul|ol|blockquote)>/gi, "\n")
    .replace(/<[^>]*>/g, "")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, "&");
}

/**
 * The text of a Word (.docx) file, a line for each paragraph and for each
 * line break. The converter's own plain-text output runs lines that a
 * teacher split with a line break into one, so the text is taken from its
 * HTML, without pictures.
 */
export async function wordFileText(bytes: ArrayBuffer): Promise<string> {
  const { default: mammoth } = await import("mammoth");
  // The browser build of the converter reads `arrayBuffer`; its Node build
  // (the unit tests) reads `buffer`. Both take the same bytes.
  const input: { arrayBuffer: ArrayBuffer } = {
    arrayBuffer: bytes,
    ...{ buffer: bytes },
  };
  const converted = await mammoth.convertToHtml(input, {
    convertImage: mammoth.images.imgElement(() => Promise.resolve({ src: "" })),
  });
  return wordHtmlToText(converted.value);
}

/** A Word file's paper, read by the importer of the assessment's format. */
export async function importWordPaper(
  format: AssessmentFormat,
  bytes: ArrayBuffer,
): Promise<ImportResult> {
  let text: string;
  try {
    text = await wordFileText(bytes);
  } catch (error) {
    console.warn("[CBT] Word paper could not be read:", error);
    return { items: [], problems: [{ line: 0, message: DOCX_EXTRACT_FAILED }] };
  }
  return importPaperText(format, text);
}
