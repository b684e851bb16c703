// The spreadsheet's commands as pure functions: each returns a new workbook
// (sheets it does not touch are shared) and never changes the one it is given.
import {
  cellRef,
  isInGrid,
  parseCellRef,
  SHEET_COLUMNS,
  SHEET_ROWS,
  type Cell,
  type CellPos,
  type CellRange,
  type CellStyle,
  type Sheet,
  type Workbook,
} from "./workbook";
import { isFormula, numberOf, type WorkbookEvaluator } from "./workbookEval";

type Cells = Record<string, Cell>;

export const isBlank = (cell: Cell | undefined) =>
  cell === undefined || cell.v.trim() === "";

/** The book with one sheet's cells replaced; an unknown sheet changes nothing. */
function withCells(
  book: Workbook,
  sheet: number,
  change: (cells: Cells) => Cells,
): Workbook {
  const target = book.sheets[sheet];
  if (target === undefined) return book;
  const sheets = [...book.sheets];
  sheets[sheet] = { ...target, cells: change(target.cells) };
  return { ...book, sheets };
}

/** Every position of a range, row by row. */
function* positions(range: CellRange): Generator<CellPos> {
  for (let row = range.top; row <= range.bottom; row++)
    for (let col = range.left; col <= range.right; col++) yield { row, col };
}

const remove = (cells: Cells, key: string) =>
  Reflect.deleteProperty(cells, key);

/** A cell is kept while it has text or a style. */
function put(cells: Cells, key: string, cell: Cell | undefined) {
  if (cell === undefined || (cell.v === "" && cell.style === undefined))
    remove(cells, key);
  else cells[key] = cell;
}

export function setCell(
  book: Workbook,
  sheet: number,
  pos: CellPos,
  v: string,
): Workbook {
  return withCells(book, sheet, (cells) => {
    const key = cellRef(pos);
    const style = cells[key]?.style;
    const next = { ...cells };
    put(next, key, style === undefined ? { v } : { v, style });
    return next;
  });
}

export function applyStyle(
  book: Workbook,
  sheet: number,
  range: CellRange,
  patch: Partial<CellStyle>,
): Workbook {
  return withCells(book, sheet, (cells) => {
    const next = { ...cells };
    for (const pos of positions(range)) {
      const key = cellRef(pos);
      const cell = cells[key];
      next[key] = {
        v: cell?.v ?? "",
        style: { ...cell?.style, ...patch },
      };
    }
    return next;
  });
}

export function clearRange(
  book: Workbook,
  sheet: number,
  range: CellRange,
): Workbook {
  return withCells(book, sheet, (cells) => {
    const next = { ...cells };
    for (const pos of positions(range)) remove(next, cellRef(pos));
    return next;
  });
}

/** Every cell moved by `move` (null drops it); cells outside the grid move too. */
function moveCells(
  book: Workbook,
  sheet: number,
  move: (pos: CellPos) => CellPos | null,
): Workbook {
  return withCells(book, sheet, (cells) => {
    const next: Cells = {};
    for (const [key, cell] of Object.entries(cells)) {
      const pos = parseCellRef(key);
      if (pos === null) continue;
      const to = move(pos);
      if (to !== null) next[cellRef(to)] = cell;
    }
    return next;
  });
}

export const insertRow = (book: Workbook, sheet: number, row: number) =>
  moveCells(book, sheet, (pos) =>
    pos.row >= row ? { ...pos, row: pos.row + 1 } : pos,
  );

export const deleteRow = (book: Workbook, sheet: number, row: number) =>
  moveCells(book, sheet, (pos) => {
    if (pos.row === row) return null;
    return pos.row > row ? { ...pos, row: pos.row - 1 } : pos;
  });

export const insertColumn = (book: Workbook, sheet: number, col: number) =>
  moveCells(book, sheet, (pos) =>
    pos.col >= col ? { ...pos, col: pos.col + 1 } : pos,
  );

export const deleteColumn = (book: Workbook, sheet: number, col: number) =>
  moveCells(book, sheet, (pos) => {
    if (pos.col === col) return null;
    return pos.col > col ? { ...pos, col: pos.col - 1 } : pos;
  });

/** Two values that both read as numbers compare as numbers, others as text. */
function compareValues(a: string, b: string): number {
  const x = numberOf(a);
  const y = numberOf(b);
  if (x !== null && y !== null) return x - y;
  return a.localeCompare(b);
}

/**
 * Sorts the non-blank cells of a column (rows 1 to 50), writes them back from
 * row 1 down with their styles and empties the rows below them.
 */
export function sortColumn(
  book: Workbook,
  sheet: number,
  col: number,
  direction: "asc" | "desc",
): Workbook {
  return withCells(book, sheet, (cells) => {
    const keys = Array.from({ length: SHEET_ROWS }, (_, row) =>
      cellRef({ row, col }),
    );
    const values: Cell[] = [];
    for (const key of keys) {
      const cell = cells[key];
      if (cell !== undefined && !isBlank(cell)) values.push(cell);
    }
    const sign = direction === "asc" ? 1 : -1;
    values.sort((a, b) => sign * compareValues(a.v, b.v));
    const next = { ...cells };
    keys.forEach((key, row) => {
      const cell = values[row];
      if (cell === undefined) remove(next, key);
      else next[key] = cell;
    });
    return next;
  });
}

/** The current cell sums the run of non-blank cells directly above it. */
export function autosum(book: Workbook, sheet: number, pos: CellPos): Workbook {
  const cells = book.sheets[sheet]?.cells;
  if (cells === undefined || pos.row === 0) return book;
  let first = pos.row - 1;
  while (
    first > 0 &&
    !isBlank(cells[cellRef({ row: first - 1, col: pos.col })])
  )
    first--;
  const from = cellRef({ row: first, col: pos.col });
  const to = cellRef({ row: pos.row - 1, col: pos.col });
  return setCell(book, sheet, pos, `=SUM(${from}:${to})`);
}

/** Each column of the range takes the value and style of its top cell. */
export function fillDown(
  book: Workbook,
  sheet: number,
  range: CellRange,
): Workbook {
  if (range.bottom <= range.top) return book;
  return withCells(book, sheet, (cells) => {
    const next = { ...cells };
    for (let col = range.left; col <= range.right; col++) {
      const source = cells[cellRef({ row: range.top, col })];
      for (let row = range.top + 1; row <= range.bottom; row++)
        put(next, cellRef({ row, col }), source);
    }
    return next;
  });
}

/** Each row of the range takes the value and style of its leftmost cell. */
export function fillRight(
  book: Workbook,
  sheet: number,
  range: CellRange,
): Workbook {
  if (range.right <= range.left) return book;
  return withCells(book, sheet, (cells) => {
    const next = { ...cells };
    for (let row = range.top; row <= range.bottom; row++) {
      const source = cells[cellRef({ row, col: range.left })];
      for (let col = range.left + 1; col <= range.right; col++)
        put(next, cellRef({ row, col }), source);
    }
    return next;
  });
}

/** Copied cells; keys are relative to the top-left corner ("A1"). */
export interface SheetClip {
  rows: number;
  cols: number;
  cells: Record<string, Cell>;
}

/**
 * The range's cells for the internal clipboard, and the text for the system
 * one: cells joined by tabs, rows by line breaks, formulas as shown.
 */
export function copyRange(
  book: Workbook,
  sheet: number,
  range: CellRange,
  evaluator: WorkbookEvaluator,
): { clip: SheetClip; tsv: string } {
  const source = book.sheets[sheet]?.cells ?? {};
  const clip: SheetClip = {
    rows: range.bottom - range.top + 1,
    cols: range.right - range.left + 1,
    cells: {},
  };
  const lines: string[] = [];
  for (let row = range.top; row <= range.bottom; row++) {
    const line: string[] = [];
    for (let col = range.left; col <= range.right; col++) {
      const cell = source[cellRef({ row, col })];
      if (cell !== undefined)
        clip.cells[cellRef({ row: row - range.top, col: col - range.left })] =
          cell;
      const v = cell?.v ?? "";
      line.push(isFormula(v) ? evaluator.shown(sheet, { row, col }).text : v);
    }
    lines.push(line.join("\t"));
  }
  return { clip, tsv: lines.join("\n") };
}

/**
 * Pastes the block with its top-left at `at`: it replaces the cells it
 * covers, and the part past column Z or row 50 is dropped.
 */
export function pasteClip(
  book: Workbook,
  sheet: number,
  at: CellPos,
  clip: SheetClip,
): Workbook {
  return withCells(book, sheet, (cells) => {
    const next = { ...cells };
    for (let row = 0; row < clip.rows; row++)
      for (let col = 0; col < clip.cols; col++) {
        const to = { row: at.row + row, col: at.col + col };
        if (!isInGrid(to)) continue;
        put(next, cellRef(to), clip.cells[cellRef({ row, col })]);
      }
    return next;
  });
}

const sameName = (a: string, b: string) =>
  a.trim().toLowerCase() === b.trim().toLowerCase();

/** Appends the next free "Sheet N" and makes it the active sheet. */
export function addSheet(
  book: Workbook,
  now: () => Date = () => new Date(),
): Workbook {
  let number = book.sheets.length + 1;
  while (book.sheets.some((sheet) => sameName(sheet.name, `Sheet ${number}`)))
    number++;
  let time = now().getTime();
  while (book.sheets.some((sheet) => sheet.id === `sheet-${time}`)) time++;
  const sheets = [
    ...book.sheets,
    { id: `sheet-${time}`, name: `Sheet ${number}`, cells: {} },
  ];
  return { ...book, sheets, activeSheet: sheets.length - 1 };
}

export const sheetNameTakenText = (name: string) =>
  `A sheet named "${name}" already exists. Please choose another name.`;

/**
 * Renames a sheet to the trimmed name: a blank name leaves the book as it is;
 * a name another sheet has (in any case) is refused.
 */
export function renameSheet(
  book: Workbook,
  sheet: number,
  name: string,
): { book: Workbook } | { error: string } {
  const trimmed = name.trim();
  const target = book.sheets[sheet];
  if (trimmed === "" || target === undefined) return { book };
  if (
    book.sheets.some((other, i) => i !== sheet && sameName(other.name, trimmed))
  )
    return { error: sheetNameTakenText(trimmed) };
  if (target.name === trimmed) return { book };
  const sheets = [...book.sheets];
  sheets[sheet] = { ...target, name: trimmed };
  return { book: { ...book, sheets } };
}

/** Deletes a sheet, never the last one; the active sheet stays in range. */
export function deleteSheet(book: Workbook, sheet: number): Workbook {
  if (book.sheets.length <= 1 || book.sheets[sheet] === undefined) return book;
  const sheets = book.sheets.filter((_, i) => i !== sheet);
  const active =
    book.activeSheet > sheet ? book.activeSheet - 1 : book.activeSheet;
  return {
    ...book,
    sheets,
    activeSheet: Math.min(Math.max(active, 0), sheets.length - 1),
  };
}

export interface ChartBar {
  label: string;
  value: number;
  heightPercent: number;
}

const CHART_ROWS = 8;
const MIN_BAR_PERCENT = 6;

/**
 * The bars of rows 1–8: label from column A (else "Row " + number), value
 * column B's shown number; rows not above 0 are left out.
 */
export function chartBars(
  book: Workbook,
  sheet: number,
  evaluator: WorkbookEvaluator,
): ChartBar[] {
  if (book.sheets[sheet] === undefined) return [];
  const rows: { label: string; value: number }[] = [];
  for (let row = 0; row < CHART_ROWS; row++) {
    const value = evaluator.shown(sheet, { row, col: 1 }).numeric;
    if (value === null || !(value > 0)) continue;
    const label = evaluator.shown(sheet, { row, col: 0 }).text;
    rows.push({ label: label.trim() === "" ? `Row ${row + 1}` : label, value });
  }
  const largest = Math.max(1, ...rows.map((bar) => bar.value));
  return rows.map((bar) => ({
    ...bar,
    heightPercent: Math.max(MIN_BAR_PERCENT, (bar.value / largest) * 100),
  }));
}

export const FORMULA_SUGGESTIONS: readonly string[] = [
  "SUM",
  "AVERAGE",
  "COUNT",
  "COUNTA",
  "MAX",
  "MIN",
  "IF",
  "AND",
  "OR",
  "ROUND",
  "ROUNDUP",
  "ROUNDDOWN",
  "COUNTIF",
  "COUNTIFS",
  "SUMIF",
  "SUMIFS",
  "AVERAGEIF",
  "AVERAGEIFS",
  "VLOOKUP",
  "HLOOKUP",
  "INDEX",
  "MATCH",
  "CONCATENATE",
  "TEXT",
  "LEFT",
  "RIGHT",
  "MID",
  "LEN",
  "TRIM",
  "UPPER",
  "LOWER",
  "TODAY",
  "NOW",
  "DATE",
  "YEAR",
  "MONTH",
  "DAY",
  "IFERROR",
  "ISBLANK",
  "ABS",
  "SQRT",
  "POWER",
  "MOD",
  "INT",
  "CEILING",
  "FLOOR",
  "PRODUCT",
];

export const MAX_SUGGESTIONS = 8;

/**
 * The names offered while the text is a formula: those beginning with the
 * text between "=" and the first "(", upper-cased; at most 8.
 */
export function formulaSuggestions(text: string): string[] {
  if (!isFormula(text)) return [];
  const typed = text.slice(1).split("(")[0]?.toUpperCase() ?? "";
  return FORMULA_SUGGESTIONS.filter((name) => name.startsWith(typed)).slice(
    0,
    MAX_SUGGESTIONS,
  );
}

/** Choosing a suggestion sets the cell to this. */
export const suggestionText = (name: string) => `=${name}(`;

/** The "Formulas" tab's quick-insert names. */
export const QUICK_FORMULAS: readonly string[] = [
  "SUM",
  "AVERAGE",
  "COUNT",
  "COUNTA",
  "MAX",
  "MIN",
  "IF",
  "ROUND",
  "COUNTIF",
  "SUMIF",
  "VLOOKUP",
  "HLOOKUP",
  "INDEX",
  "MATCH",
  "CONCATENATE",
  "TODAY",
  "IFERROR",
];

/** A quick-insert button sets the current cell to this. */
export const quickFormulaText = (name: string) => `=${name}(A1:A10)`;

/** The non-blank cells of the sheet's grid. */
export function usedCellCount(sheet: Sheet): number {
  let used = 0;
  for (const [key, cell] of Object.entries(sheet.cells)) {
    const pos = parseCellRef(key);
    if (pos !== null && isInGrid(pos) && !isBlank(cell)) used++;
  }
  return used;
}

/** The whole grid, A1:Z50. */
export const WHOLE_GRID: CellRange = {
  top: 0,
  left: 0,
  bottom: SHEET_ROWS - 1,
  right: SHEET_COLUMNS - 1,
};
