// The workbook document of the spreadsheet tab: its types, cell references,
// and how the stored text is read (including the older flat cell map) and
// written back.
import { isRecord, parsed } from "./playerWork";

export const SHEET_COLUMNS = 26;
export const SHEET_ROWS = 50;

export type NumberFormat = "" | "0.00" | "#,##0" | "currency" | "percent";

export interface CellStyle {
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  align?: "left" | "center" | "right";
  color?: string;
  bgColor?: string;
  numberFormat?: NumberFormat;
}

export interface Cell {
  v: string;
  style?: CellStyle;
}

export interface Sheet {
  id: string;
  name: string;
  cells: Record<string, Cell>;
}

export interface Workbook {
  version: 2;
  sheets: Sheet[];
  activeSheet: number;
  meta: { createdAt: string; updatedAt: string };
}

/** 0-based; A1 is {row: 0, col: 0}. */
export interface CellPos {
  row: number;
  col: number;
}

/** Inclusive and normalised (top <= bottom, left <= right). */
export interface CellRange {
  top: number;
  left: number;
  bottom: number;
  right: number;
}

export const FIRST_SHEET_ID = "sheet-1";
export const FIRST_SHEET_NAME = "Sheet 1";

const systemNow = () => new Date();

/** A column's letters: 0 → A, 25 → Z, 26 → AA. */
export function columnLetters(col: number): string {
  let letters = "";
  let rest = col + 1;
  while (rest > 0) {
    const digit = (rest - 1) % 26;
    letters = String.fromCharCode(65 + digit) + letters;
    rest = Math.floor((rest - 1) / 26);
  }
  return letters;
}

export function cellRef(pos: CellPos): string {
  return `${columnLetters(pos.col)}${pos.row + 1}`;
}

const CELL_REF = /^([A-Z]+)([1-9]\d*)$/;

/** Any column letters and a 1-based row; cells outside the grid parse too. */
export function parseCellRef(ref: string): CellPos | null {
  const match = CELL_REF.exec(ref);
  if (match === null) return null;
  let col = 0;
  const [, letters = "", digits = ""] = match;
  for (const letter of letters) col = col * 26 + (letter.charCodeAt(0) - 64);
  return { row: Number(digits) - 1, col: col - 1 };
}

export function rangeText(range: CellRange): string {
  const first = cellRef({ row: range.top, col: range.left });
  const last = cellRef({ row: range.bottom, col: range.right });
  return first === last ? first : `${first}:${last}`;
}

export function normaliseRange(a: CellPos, b: CellPos): CellRange {
  return {
    top: Math.min(a.row, b.row),
    left: Math.min(a.col, b.col),
    bottom: Math.max(a.row, b.row),
    right: Math.max(a.col, b.col),
  };
}

export function isInGrid(pos: CellPos): boolean {
  return (
    pos.row >= 0 &&
    pos.row < SHEET_ROWS &&
    pos.col >= 0 &&
    pos.col < SHEET_COLUMNS
  );
}

export function newSheet(id: string, name: string): Sheet {
  return { id, name, cells: {} };
}

export function newWorkbook(now: () => Date = systemNow): Workbook {
  const at = now().toISOString();
  return {
    version: 2,
    sheets: [newSheet(FIRST_SHEET_ID, FIRST_SHEET_NAME)],
    activeSheet: 0,
    meta: { createdAt: at, updatedAt: at },
  };
}

const LEGACY_KEY = /^[A-Z]{1,3}\d+$/;
const ALIGNS: readonly string[] = ["left", "center", "right"];
const NUMBER_FORMATS: readonly string[] = [
  "",
  "0.00",
  "#,##0",
  "currency",
  "percent",
];

function styleOf(value: unknown): CellStyle | undefined {
  if (!isRecord(value)) return undefined;
  const style: CellStyle = {};
  for (const key of ["bold", "italic", "underline"] as const)
    if (typeof value[key] === "boolean") style[key] = value[key];
  if (typeof value.align === "string" && ALIGNS.includes(value.align))
    style.align = value.align as "left" | "center" | "right";
  if (typeof value.color === "string") style.color = value.color;
  if (typeof value.bgColor === "string") style.bgColor = value.bgColor;
  if (
    typeof value.numberFormat === "string" &&
    NUMBER_FORMATS.includes(value.numberFormat)
  )
    style.numberFormat = value.numberFormat as NumberFormat;
  return Object.keys(style).length > 0 ? style : undefined;
}

/** A stored value as cell text: text as is, numbers and booleans written out. */
function valueText(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value === "boolean") return value ? "TRUE" : "FALSE";
  return null;
}

function cellOf(value: unknown): Cell | null {
  const plain = valueText(value);
  if (plain !== null) return plain === "" ? null : { v: plain };
  if (!isRecord(value)) return null;
  const v = valueText(value.v) ?? valueText(value.value) ?? "";
  const style = styleOf(value.style);
  if (v === "" && style === undefined) return null;
  return style === undefined ? { v } : { v, style };
}

function cellsOf(value: unknown): Record<string, Cell> {
  const cells: Record<string, Cell> = {};
  if (!isRecord(value)) return cells;
  for (const [key, stored] of Object.entries(value)) {
    if (parseCellRef(key) === null) continue;
    const cell = cellOf(stored);
    if (cell !== null) cells[key] = cell;
  }
  return cells;
}

const isoText = (value: unknown, fallback: string) =>
  typeof value === "string" && value !== "" ? value : fallback;

function readVersion2(
  value: Record<string, unknown>,
  sheets: unknown[],
  now: () => Date,
): Workbook {
  const at = now().toISOString();
  const ids = new Set<string>();
  const read: Sheet[] = [];
  sheets.forEach((stored, position) => {
    if (!isRecord(stored)) return;
    let id =
      typeof stored.id === "string" && stored.id !== ""
        ? stored.id
        : `sheet-${position + 1}`;
    // Sheet ids name the sheets apart; a repeated one gets a suffix.
    for (let k = 2; ids.has(id); k++) id = `${id}-${k}`;
    ids.add(id);
    const name =
      typeof stored.name === "string" ? stored.name : `Sheet ${position + 1}`;
    read.push({ id, name, cells: cellsOf(stored.cells) });
  });
  if (read.length === 0) read.push(newSheet(FIRST_SHEET_ID, FIRST_SHEET_NAME));
  const active =
    typeof value.activeSheet === "number" && Number.isFinite(value.activeSheet)
      ? Math.trunc(value.activeSheet)
      : 0;
  const meta = isRecord(value.meta) ? value.meta : {};
  return {
    version: 2,
    sheets: read,
    activeSheet: Math.min(Math.max(active, 0), read.length - 1),
    meta: {
      createdAt: isoText(meta.createdAt, at),
      updatedAt: isoText(meta.updatedAt, at),
    },
  };
}

/**
 * The stored text as a workbook: a version 2 document as it is (its shape
 * checked), the older flat cell map (A1, AB12 keys with text values) as one
 * sheet "Sheet 1", anything else a new workbook.
 */
export function readWorkbook(
  text: string | null | undefined,
  now: () => Date = systemNow,
): Workbook {
  const raw = text ?? "";
  if (raw.trim() === "") return newWorkbook(now);
  const value = parsed(raw);
  if (!isRecord(value)) return newWorkbook(now);
  if (value.version === 2 && Array.isArray(value.sheets))
    return readVersion2(value, value.sheets, now);
  const keys = Object.keys(value).filter((key) => LEGACY_KEY.test(key));
  if (keys.length === 0) return newWorkbook(now);
  const book = newWorkbook(now);
  const cells: Record<string, Cell> = {};
  for (const key of keys) {
    if (parseCellRef(key) === null) continue;
    const cell = cellOf(value[key]);
    if (cell !== null) cells[key] = cell;
  }
  return {
    ...book,
    sheets: [{ id: FIRST_SHEET_ID, name: FIRST_SHEET_NAME, cells }],
  };
}

export function writeWorkbook(
  book: Workbook,
  now: () => Date = systemNow,
): string {
  return JSON.stringify({
    ...book,
    meta: { ...book.meta, updatedAt: now().toISOString() },
  });
}
