// The work document: the one JSON text per practical task that holds a
// candidate's answer (word-processor HTML, a workbook, a presentation and an
// attached file), and how the player reads it.

export interface WorkAttachment {
  name: string;
  dataUrl: string;
  size: number;
  type: string;
  uploadedAt: string;
}

export interface WorkDocument {
  __multiTool: true;
  word: string;
  spreadsheet: string;
  presentation: string;
  fileAttachment: WorkAttachment | null;
}

export const EMPTY_WORK_DOCUMENT: WorkDocument = {
  __multiTool: true,
  word: "",
  spreadsheet: "",
  presentation: "",
  fileAttachment: null,
};

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string =>
  typeof value === "string" ? value : "";

function attachmentOf(value: unknown): WorkAttachment | null {
  if (!isRecord(value)) return null;
  return {
    name: text(value.name),
    dataUrl: text(value.dataUrl),
    size:
      typeof value.size === "number" && Number.isFinite(value.size)
        ? value.size
        : 0,
    type: text(value.type),
    uploadedAt: text(value.uploadedAt),
  };
}

/** The JSON value of a text; undefined when it is not JSON. */
export function parsed(stored: string): unknown {
  try {
    return JSON.parse(stored) as unknown;
  } catch {
    return undefined;
  }
}

const SPREADSHEET_KEY = /^[A-Z]{1,3}\d+$/;

/**
 * A stored text as a work document: blank text is an empty document; an
 * object marked __multiTool gives its parts; a JSON array is a
 * presentation; an object with cell keys (A1, AB12) is a workbook; anything
 * else is word-processor HTML.
 */
export function readWorkDocument(
  stored: string | null | undefined,
): WorkDocument {
  const raw = stored ?? "";
  if (raw.trim() === "") return { ...EMPTY_WORK_DOCUMENT };
  const value = parsed(raw);
  if (isRecord(value) && Boolean(value.__multiTool)) {
    return {
      __multiTool: true,
      word: text(value.word),
      spreadsheet: text(value.spreadsheet),
      presentation: text(value.presentation),
      fileAttachment: attachmentOf(value.fileAttachment),
    };
  }
  if (Array.isArray(value))
    return { ...EMPTY_WORK_DOCUMENT, presentation: raw };
  if (
    isRecord(value) &&
    Object.keys(value).some((k) => SPREADSHEET_KEY.test(k))
  )
    return { ...EMPTY_WORK_DOCUMENT, spreadsheet: raw };
  return { ...EMPTY_WORK_DOCUMENT, word: raw };
}

export function writeWorkDocument(document: WorkDocument): string {
  return JSON.stringify({
    __multiTool: true,
    word: document.word,
    spreadsheet: document.spreadsheet,
    presentation: document.presentation,
    fileAttachment: document.fileAttachment,
  });
}

/**
 * The attachment of a stored text when it is a work document (an object
 * marked __multiTool), as stored; null for anything else.
 */
export function storedAttachment(
  stored: string | null | undefined,
): Record<string, unknown> | null {
  if (stored === null || stored === undefined) return null;
  const value = parsed(stored);
  if (!isRecord(value) || !value.__multiTool) return null;
  return isRecord(value.fileAttachment) ? value.fileAttachment : null;
}

/** A file is attached: a name, and either a data URL or a size above 0. */
export function hasAttachedFile(stored: string | null | undefined): boolean {
  const attachment = storedAttachment(stored);
  if (attachment === null) return false;
  const name = text(attachment.name);
  const dataUrl = text(attachment.dataUrl);
  const size = typeof attachment.size === "number" ? attachment.size : 0;
  return name !== "" && (dataUrl !== "" || size > 0);
}

const stripTags = (html: string) => html.replace(/<[^>]*>/g, "");

/** The task has an answer worth reviewing (the review's attempted rule). */
export function isAttempted(stored: string | null | undefined): boolean {
  let document: WorkDocument;
  try {
    document = readWorkDocument(stored);
  } catch {
    return false;
  }
  const word = stripTags(document.word)
    .replace(/&nbsp;/gi, " ")
    .trim();
  return (
    word.length > 3 ||
    (document.spreadsheet.length > 5 && document.spreadsheet !== "{}") ||
    (document.presentation.length > 5 && document.presentation !== "[]") ||
    document.fileAttachment !== null
  );
}

/** Practical work that counts as the practical part having been entered. */
export function isNonBlankWork(stored: string | null | undefined): boolean {
  const trimmed = (stored ?? "").trim();
  return trimmed !== "" && trimmed !== "{}" && trimmed !== "[]";
}

const ENTITIES: Readonly<Record<string, string>> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: " ",
};

function decodeEntities(text: string): string {
  return text.replace(
    /&(#x[0-9a-f]+|#\d+|[a-z]+);/gi,
    (whole, name: string) => {
      const lower = name.toLowerCase();
      if (lower.startsWith("#")) {
        const code = lower.startsWith("#x")
          ? parseInt(lower.slice(2), 16)
          : parseInt(lower.slice(1), 10);
        return code > 0 && code <= 0x10ffff
          ? String.fromCodePoint(code)
          : whole;
      }
      return ENTITIES[lower] ?? whole;
    },
  );
}

/**
 * Word-processor HTML as one line of plain text: blocks and line breaks
 * become spaces, tags go, entities are read, runs of white space shrink.
 */
export function plainTextOf(html: string): string {
  const spaced = html.replace(
    /<(br|hr)\b[^>]*>|<\/(p|div|h[1-6]|li|tr|td|th|blockquote|pre)\s*>/gi,
    " ",
  );
  return decodeEntities(spaced.replace(/<[^>]*>/g, ""))
    .replace(/\s+/g, " ")
    .trim();
}
