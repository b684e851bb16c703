// The formula engine behind the spreadsheet tab: every sheet of the workbook
// loaded by name as a 50 × 26 grid, kept in one engine that later changes
// update in place, and the shown text of each cell.
import {
  DetailedCellError,
  HyperFormula,
  type RawCellContent,
} from "hyperformula";
import {
  cellRef,
  isInGrid,
  parseCellRef,
  SHEET_COLUMNS,
  SHEET_ROWS,
  type Cell,
  type CellPos,
  type NumberFormat,
  type Sheet,
  type Workbook,
} from "./workbook";

/** A cell as shown: text already number-formatted per the cell's style. */
export interface ShownCell {
  text: string;
  numeric: number | null;
  error: boolean;
}

export interface WorkbookEvaluator {
  /** Loads or refreshes every sheet (by name) as a 50 × 26 grid of values. */
  update(book: Workbook): void;
  shown(sheetIndex: number, pos: CellPos): ShownCell;
  destroy(): void;
}

// The project is GPL-3.0-or-later, which the engine's GPL key covers.
const ENGINE_CONFIG = { licenseKey: "gpl-v3" };

/** Changing more cells of one sheet than this reloads the whole sheet. */
const RELOAD_SHEET_CELLS = 200;

const NUMBER_TEXT = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

/** The number a cell's text reads as (blanks around it allowed), else null. */
export function numberOf(text: string): number | null {
  const trimmed = text.trim();
  if (!NUMBER_TEXT.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

export const isFormula = (text: string) => text.startsWith("=");

/** What the engine is given for a cell's text. */
export function engineContent(text: string): RawCellContent {
  if (text === "") return null;
  if (!isFormula(text)) {
    const value = numberOf(text);
    if (value !== null) return value;
  }
  return text;
}

const grouped = (value: number, locale: string | undefined, decimals: number) =>
  value.toLocaleString(locale, { minimumFractionDigits: decimals });

export function formatShown(value: number, format: NumberFormat): string {
  switch (format) {
    case "currency":
      return `₦${grouped(value, "en-NG", 2)}`;
    case "percent":
      return `${(value * 100).toFixed(1)}%`;
    case "0.00":
      return value.toFixed(2);
    case "#,##0":
      return value.toLocaleString();
    case "":
      return String(value);
  }
}

const EMPTY: ShownCell = { text: "", numeric: null, error: false };

function shownValue(value: unknown, format: NumberFormat): ShownCell {
  if (value instanceof DetailedCellError)
    return { text: `#${value.type}`, numeric: null, error: true };
  if (typeof value === "number")
    return { text: formatShown(value, format), numeric: value, error: false };
  if (typeof value === "boolean")
    return { text: value ? "TRUE" : "FALSE", numeric: null, error: false };
  if (typeof value === "string")
    return { text: value, numeric: null, error: false };
  return EMPTY;
}

function shownPlain(cell: Cell): ShownCell {
  const value = numberOf(cell.v);
  if (value === null) return { text: cell.v, numeric: null, error: false };
  const format = cell.style?.numberFormat ?? "";
  return {
    text: format === "" ? cell.v : formatShown(value, format),
    numeric: value,
    error: false,
  };
}

function gridOf(sheet: Sheet): RawCellContent[][] {
  const grid: RawCellContent[][] = Array.from({ length: SHEET_ROWS }, () =>
    new Array<RawCellContent>(SHEET_COLUMNS).fill(null),
  );
  for (const [key, cell] of Object.entries(sheet.cells)) {
    const pos = parseCellRef(key);
    const row = pos === null ? undefined : grid[pos.row];
    if (pos !== null && row !== undefined && pos.col < SHEET_COLUMNS)
      row[pos.col] = engineContent(cell.v);
  }
  return grid;
}

/**
 * The names the engine knows the sheets by: their own, except that a name
 * already taken (the engine compares without case) is replaced by one no
 * formula can name, so a hand-edited document still loads.
 */
function engineNames(book: Workbook): string[] {
  const taken = new Set<string>();
  return book.sheets.map((sheet) => {
    const name = taken.has(sheet.name.toLowerCase())
      ? `\u2063${sheet.id}\u2063${taken.size}`
      : sheet.name;
    taken.add(name.toLowerCase());
    return name;
  });
}

const mentionsSheet = (text: string) => isFormula(text) && text.includes("!");

export function createWorkbookEvaluator(): WorkbookEvaluator {
  let engine: HyperFormula | null = null;
  let loaded: Workbook | null = null;
  let names: string[] = [];
  let engineIds: number[] = [];
  let failed = false;

  const drop = () => {
    engine?.destroy();
    engine = null;
  };

  function rebuild(book: Workbook) {
    drop();
    names = engineNames(book);
    const sheets: Record<string, RawCellContent[][]> = {};
    book.sheets.forEach((sheet, i) => {
      sheets[names[i] ?? ""] = gridOf(sheet);
    });
    const built = HyperFormula.buildFromSheets(sheets, ENGINE_CONFIG);
    engine = built;
    engineIds = names.map((name) => built.getSheetId(name) ?? -1);
  }

  function updateCells(
    hf: HyperFormula,
    id: number,
    before: Sheet,
    after: Sheet,
  ) {
    const changed: [CellPos, RawCellContent][] = [];
    const visit = (key: string) => {
      if (before.cells[key] === after.cells[key]) return;
      const pos = parseCellRef(key);
      if (pos === null || !isInGrid(pos)) return;
      const was = before.cells[key]?.v ?? "";
      const now = after.cells[key]?.v ?? "";
      if (was !== now) changed.push([pos, engineContent(now)]);
    };
    for (const key of Object.keys(after.cells)) visit(key);
    for (const key of Object.keys(before.cells))
      if (!(key in after.cells)) visit(key);
    if (changed.length > RELOAD_SHEET_CELLS) {
      hf.setSheetContent(id, gridOf(after));
      return;
    }
    for (const [pos, content] of changed)
      hf.setCellContents({ sheet: id, row: pos.row, col: pos.col }, content);
  }

  /** Brings the engine from `before` to `after`; false when a rebuild is simpler. */
  function updateInPlace(
    hf: HyperFormula,
    before: Workbook,
    after: Workbook,
  ): boolean {
    const ids = after.sheets.map((sheet) => sheet.id);
    const unique = (book: Workbook) =>
      new Set(book.sheets.map((sheet) => sheet.id)).size === book.sheets.length;
    if (!unique(before) || !unique(after)) return false;
    const nextNames = engineNames(after);
    const earlier = new Map(before.sheets.map((sheet, i) => [sheet.id, i]));
    const kept = new Set(ids.filter((id) => earlier.has(id)));
    const structural =
      kept.size !== before.sheets.length ||
      kept.size !== after.sheets.length ||
      after.sheets.some(
        (sheet, i) => names[earlier.get(sheet.id) ?? -1] !== nextNames[i],
      );
    const nextEngineIds: number[] = [];
    hf.batch(() => {
      before.sheets.forEach((sheet, i) => {
        if (!kept.has(sheet.id)) hf.removeSheet(engineIds[i] ?? -1);
      });
      after.sheets.forEach((sheet, i) => {
        const was = earlier.get(sheet.id);
        const name = nextNames[i] ?? "";
        if (was === undefined) {
          const id = hf.getSheetId(hf.addSheet(name)) ?? -1;
          hf.setSheetContent(id, gridOf(sheet));
          nextEngineIds.push(id);
          return;
        }
        const id = engineIds[was] ?? -1;
        if (names[was] !== name) hf.renameSheet(id, name);
        const previous = before.sheets[was];
        if (previous !== undefined && previous !== sheet)
          updateCells(hf, id, previous, sheet);
        nextEngineIds.push(id);
      });
      // The engine follows a renamed sheet inside the formulas that named it;
      // the workbook's formulas keep their text, so they are read again
      // against the sheets' current names.
      if (structural)
        after.sheets.forEach((sheet, i) => {
          for (const [key, cell] of Object.entries(sheet.cells)) {
            const pos = parseCellRef(key);
            if (pos !== null && isInGrid(pos) && mentionsSheet(cell.v))
              hf.setCellContents(
                { sheet: nextEngineIds[i] ?? -1, row: pos.row, col: pos.col },
                cell.v,
              );
          }
        });
    });
    names = nextNames;
    engineIds = nextEngineIds;
    return true;
  }

  return {
    update(book) {
      if (book === loaded) return;
      const before = loaded;
      loaded = book;
      failed = false;
      try {
        if (
          engine !== null &&
          before !== null &&
          updateInPlace(engine, before, book)
        )
          return;
      } catch {
        // A step the engine refused (a rename onto a name in use mid-way):
        // load the workbook afresh.
      }
      try {
        rebuild(book);
      } catch {
        drop();
        failed = true;
      }
    },

    shown(sheetIndex, pos) {
      const sheet = loaded?.sheets[sheetIndex];
      if (sheet === undefined || !isInGrid(pos)) return EMPTY;
      const cell = sheet.cells[cellRef(pos)];
      if (cell === undefined || cell.v === "") return EMPTY;
      if (!isFormula(cell.v)) return shownPlain(cell);
      if (failed || engine === null) return EMPTY;
      try {
        const value = engine.getCellValue({
          sheet: engineIds[sheetIndex] ?? -1,
          row: pos.row,
          col: pos.col,
        });
        return shownValue(value, cell.style?.numberFormat ?? "");
      } catch {
        return EMPTY;
      }
    },

    destroy() {
      drop();
      loaded = null;
    },
  };
}
