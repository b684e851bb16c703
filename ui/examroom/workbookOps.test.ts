import { afterEach, describe, expect, it } from "vitest";

import {
  cellRef,
  newWorkbook,
  type Cell,
  type Sheet,
  type Workbook,
} from "./workbook";
import {
  createWorkbookEvaluator,
  type WorkbookEvaluator,
} from "./workbookEval";
import { createWorkbookHistory, HISTORY_LIMIT } from "./workbookHistory";
import {
  addSheet,
  applyStyle,
  autosum,
  chartBars,
  clearRange,
  copyRange,
  deleteColumn,
  deleteRow,
  deleteSheet,
  fillDown,
  fillRight,
  formulaSuggestions,
  insertColumn,
  insertRow,
  pasteClip,
  renameSheet,
  setCell,
  sortColumn,
  usedCellCount,
} from "./workbookOps";

const BOLD = { bold: true };

/** One sheet from cell texts; a "*" after the text makes the cell bold. */
function bookOf(cells: Record<string, string>, ...more: Sheet[]): Workbook {
  const book = newWorkbook(() => new Date(0));
  const parsedCells = Object.fromEntries(
    Object.entries(cells).map(([key, text]): [string, Cell] =>
      text.endsWith("*")
        ? [key, { v: text.slice(0, -1), style: BOLD }]
        : [key, { v: text }],
    ),
  );
  return {
    ...book,
    sheets: [{ id: "sheet-1", name: "Sheet 1", cells: parsedCells }, ...more],
  };
}

/** The first sheet's cells as texts, bold ones marked with "*". */
function textsOf(book: Workbook, sheet = 0): Record<string, string> {
  return Object.fromEntries(
    Object.entries(book.sheets[sheet]?.cells ?? {}).map(([key, cell]) => [
      key,
      cell.v + (cell.style?.bold === true ? "*" : ""),
    ]),
  );
}

const range = (top: number, left: number, bottom: number, right: number) => ({
  top,
  left,
  bottom,
  right,
});

const evaluators: WorkbookEvaluator[] = [];
function evaluated(book: Workbook): WorkbookEvaluator {
  const evaluator = createWorkbookEvaluator();
  evaluators.push(evaluator);
  evaluator.update(book);
  return evaluator;
}
afterEach(() => {
  for (const evaluator of evaluators.splice(0)) evaluator.destroy();
});

describe("commands leave their input alone", () => {
  it("returns new workbooks and shares the sheets it did not touch", () => {
    const other: Sheet = {
      id: "sheet-2",
      name: "Other",
      cells: { A1: { v: "x" } },
    };
    const book = bookOf({ A1: "1" }, other);
    const frozen = JSON.stringify(book);
    const changed = [
      setCell(book, 0, { row: 0, col: 0 }, "2"),
      applyStyle(book, 0, range(0, 0, 1, 1), BOLD),
      insertRow(book, 0, 0),
      sortColumn(book, 0, 0, "desc"),
      fillDown(book, 0, range(0, 0, 3, 0)),
    ];
    expect(JSON.stringify(book)).toBe(frozen);
    for (const next of changed) expect(next.sheets[1]).toBe(other);
  });
});

describe("cells and styles", () => {
  it("sets and empties a cell, keeping its style", () => {
    let book = bookOf({ A1: "1*", B1: "2" });
    book = setCell(book, 0, { row: 0, col: 0 }, "");
    book = setCell(book, 0, { row: 0, col: 1 }, "");
    expect(book.sheets[0]?.cells).toEqual({ A1: { v: "", style: BOLD } });
  });

  it("styles every cell of the range, merging with the style there", () => {
    const book = applyStyle(bookOf({ A1: "1*" }), 0, range(0, 0, 1, 1), {
      align: "center",
    });
    expect(book.sheets[0]?.cells).toEqual({
      A1: { v: "1", style: { bold: true, align: "center" } },
      B1: { v: "", style: { align: "center" } },
      A2: { v: "", style: { align: "center" } },
      B2: { v: "", style: { align: "center" } },
    });
  });

  it("clears a range's values and styles", () => {
    const book = clearRange(
      bookOf({ A1: "1*", B2: "2", C3: "3" }),
      0,
      range(0, 0, 1, 1),
    );
    expect(textsOf(book)).toEqual({ C3: "3" });
  });

  it("counts the non-blank cells of the grid", () => {
    const book = applyStyle(
      bookOf({ A1: "1", B1: " ", Z50: "z", AA1: "out" }),
      0,
      range(3, 3, 3, 3),
      BOLD,
    );
    expect(
      usedCellCount(book.sheets[0] ?? { id: "", name: "", cells: {} }),
    ).toBe(2);
  });
});

describe("rows and columns", () => {
  const grid = {
    A1: "a1",
    B2: "b2*",
    A50: "a50",
    Z3: "z3",
    AA3: "aa3",
    B51: "b51",
  };
  it.each([
    [
      "insert row 2",
      (b: Workbook) => insertRow(b, 0, 1),
      { A1: "a1", B3: "b2*", A51: "a50", Z4: "z3", AA4: "aa3", B52: "b51" },
    ],
    [
      "delete row 2",
      (b: Workbook) => deleteRow(b, 0, 1),
      { A1: "a1", A49: "a50", Z2: "z3", AA2: "aa3", B50: "b51" },
    ],
    [
      "insert column A",
      (b: Workbook) => insertColumn(b, 0, 0),
      { B1: "a1", C2: "b2*", B50: "a50", AA3: "z3", AB3: "aa3", C51: "b51" },
    ],
    [
      "delete column B",
      (b: Workbook) => deleteColumn(b, 0, 1),
      { A1: "a1", A50: "a50", Y3: "z3", Z3: "aa3" },
    ],
  ])(
    "%s moves every cell, those outside the grid too",
    (_, command, expected) => {
      expect(textsOf(command(bookOf(grid)))).toEqual(expected);
    },
  );

  it("keeps a cell pushed past row 50 in the document but out of evaluation", () => {
    const book = insertRow(bookOf({ A1: "=SUM(A2:A60)", A50: "7" }), 0, 1);
    expect(textsOf(book)).toEqual({ A1: "=SUM(A2:A60)", A51: "7" });
    expect(evaluated(book).shown(0, { row: 0, col: 0 }).text).toBe("0");
    const back = deleteRow(book, 0, 1);
    expect(evaluated(back).shown(0, { row: 0, col: 0 }).text).toBe("7");
  });
});

describe("sort", () => {
  it.each<
    [string, Record<string, string>, "asc" | "desc", Record<string, string>]
  >([
    [
      "numbers around a blank",
      { A1: "10", A3: "9" },
      "asc",
      { A1: "9", A2: "10" },
    ],
    [
      "numbers compare as numbers",
      { A1: "100", A2: "9", A3: "25.5" },
      "asc",
      { A1: "9", A2: "25.5", A3: "100" },
    ],
    [
      "descending",
      { A1: "100", A2: "9", A3: "25.5" },
      "desc",
      { A1: "100", A2: "25.5", A3: "9" },
    ],
    [
      "text after numbers, as text",
      { A1: "pear", A2: "10", A3: "Apple", A4: "9" },
      "asc",
      { A1: "9", A2: "10", A3: "Apple", A4: "pear" },
    ],
  ])("%s", (_, cells, direction, expected) => {
    expect(textsOf(sortColumn(bookOf(cells), 0, 0, direction))).toEqual(
      expected,
    );
  });

  it("carries styles, empties the rows below, and changes only that column", () => {
    const book = bookOf({
      B1: "3*",
      B2: "",
      B4: "1",
      B6: "2",
      A1: "left",
      C4: "right",
      B51: "outside",
    });
    const styled = applyStyle(book, 0, range(7, 1, 7, 1), { italic: true });
    expect(textsOf(sortColumn(styled, 0, 1, "asc"))).toEqual({
      B1: "1",
      B2: "2",
      B3: "3*",
      A1: "left",
      C4: "right",
      B51: "outside",
    });
  });
});

describe("autosum and fill", () => {
  it.each([
    [
      "the run above",
      { A1: "x", A3: "1", A4: "2", A5: "3" },
      { row: 5, col: 0 },
      "=SUM(A3:A5)",
    ],
    ["up to row 1", { B1: "1", B2: "2" }, { row: 2, col: 1 }, "=SUM(B1:B2)"],
  ])("autosum sums %s", (_, cells, pos, formula) => {
    const book = autosum(bookOf(cells), 0, pos);
    expect(book.sheets[0]?.cells[cellRef(pos)]?.v).toBe(formula);
  });

  it("autosum in row 1 changes nothing", () => {
    const book = bookOf({ A1: "1" });
    expect(autosum(book, 0, { row: 0, col: 0 })).toBe(book);
  });

  it("fill down copies each column's top cell, value and style", () => {
    const book = fillDown(
      bookOf({ A1: "=B1*", A2: "old", B3: "old", C1: "c" }),
      0,
      range(0, 0, 2, 1),
    );
    expect(textsOf(book)).toEqual({
      A1: "=B1*",
      A2: "=B1*",
      A3: "=B1*",
      C1: "c",
    });
  });

  it("fill right copies each row's leftmost cell", () => {
    const book = fillRight(
      bookOf({ A1: "1", A2: "2*", B2: "x" }),
      0,
      range(0, 0, 1, 2),
    );
    expect(textsOf(book)).toEqual({
      A1: "1",
      B1: "1",
      C1: "1",
      A2: "2*",
      B2: "2*",
      C2: "2*",
    });
  });

  it("fill needs a range", () => {
    const book = bookOf({ A1: "1" });
    expect(fillDown(book, 0, range(0, 0, 0, 3))).toBe(book);
    expect(fillRight(book, 0, range(0, 0, 3, 0))).toBe(book);
  });
});

describe("copy and paste", () => {
  it("copies relative cells and writes formulas as shown values in the text", () => {
    const book = bookOf({ B2: "2", C2: "=B2*10*", B3: "text" });
    const { clip, tsv } = copyRange(
      book,
      0,
      range(1, 1, 2, 3),
      evaluated(book),
    );
    expect(clip.rows).toBe(2);
    expect(clip.cols).toBe(3);
    expect(clip.cells).toEqual({
      A1: { v: "2" },
      B1: { v: "=B2*10", style: BOLD },
      A2: { v: "text" },
    });
    expect(tsv).toBe("2\t20\t\ntext\t\t");
  });

  it("pastes a 3 × 3 block at Y49 keeping only Y49, Z49, Y50 and Z50", () => {
    const source = bookOf({
      A1: "1",
      B1: "2",
      C1: "3",
      A2: "4",
      B2: "5",
      C2: "6",
      A3: "7",
      B3: "8",
      C3: "9",
    });
    const { clip } = copyRange(source, 0, range(0, 0, 2, 2), evaluated(source));
    const pasted = pasteClip(bookOf({}), 0, { row: 48, col: 24 }, clip);
    expect(textsOf(pasted)).toEqual({ Y49: "1", Z49: "2", Y50: "4", Z50: "5" });
  });

  it("replaces the cells the block covers, gaps included", () => {
    const source = bookOf({ A1: "new", B2: "new*" });
    const { clip } = copyRange(source, 0, range(0, 0, 1, 1), evaluated(source));
    const pasted = pasteClip(
      bookOf({ D4: "old", E4: "old", D5: "old", F6: "keep" }),
      0,
      { row: 3, col: 3 },
      clip,
    );
    expect(textsOf(pasted)).toEqual({ D4: "new", E5: "new*", F6: "keep" });
  });
});

describe("sheets", () => {
  it("adds Sheet N + 1 and shows it", () => {
    const added = addSheet(bookOf({}), () => new Date(1700000000000));
    expect(added.sheets.map((s) => [s.id, s.name])).toEqual([
      ["sheet-1", "Sheet 1"],
      ["sheet-1700000000000", "Sheet 2"],
    ]);
    expect(added.activeSheet).toBe(1);
  });

  it("skips a name already in use when adding, and keeps ids apart", () => {
    const result = renameSheet(bookOf({}), 0, "sheet 2");
    if (!("book" in result)) throw new Error(result.error);
    const clock = () => new Date(1700000000000);
    const twice = addSheet(addSheet(result.book, clock), clock);
    expect(twice.sheets.map((s) => s.name)).toEqual([
      "sheet 2",
      "Sheet 3",
      "Sheet 4",
    ]);
    expect(new Set(twice.sheets.map((s) => s.id)).size).toBe(3);
  });

  it.each([
    [
      "a name in use, in another case",
      "data",
      {
        error:
          'A sheet named "data" already exists. Please choose another name.',
      },
    ],
    ["a blank name", "   ", "unchanged"],
    ["its own name", " Sheet 1 ", "unchanged"],
    ["a new name, trimmed", "  Totals ", "Totals"],
    ["its own name in another case", "SHEET 1", "SHEET 1"],
  ])("renaming to %s", (_, name, outcome) => {
    const book = bookOf({}, { id: "sheet-2", name: "Data", cells: {} });
    const result = renameSheet(book, 0, name);
    if (typeof outcome === "object") expect(result).toEqual(outcome);
    else if (outcome === "unchanged") expect(result).toEqual({ book });
    else expect("book" in result && result.book.sheets[0]?.name).toBe(outcome);
  });

  it("never deletes the only sheet", () => {
    const book = bookOf({ A1: "1" });
    expect(deleteSheet(book, 0)).toBe(book);
  });

  it.each([
    ["the active last sheet shows the new last one", 2, 2, 1],
    ["a sheet before the active one keeps the active one", 0, 2, 1],
    ["the active middle sheet shows the one after it", 1, 1, 1],
    ["a sheet after the active one", 2, 0, 0],
  ])("deleting %s", (_, deleted, active, shown) => {
    const sheets = [2, 3].map((n) => ({
      id: `sheet-${n}`,
      name: `Sheet ${n}`,
      cells: {},
    }));
    const book = { ...bookOf({}, ...sheets), activeSheet: active };
    const after = deleteSheet(book, deleted);
    expect(after.sheets).toHaveLength(2);
    expect(after.activeSheet).toBe(shown);
  });
});

describe("chart bars", () => {
  it("takes rows 1–8 with a value above 0, heights relative to the largest", () => {
    const book = bookOf({
      A1: "Ada",
      B1: "50",
      B2: "=B1*2",
      A3: "none",
      B3: "0",
      A4: "neg",
      B4: "-5",
      A5: "word",
      B5: "many",
      A6: "tiny",
      B6: "1",
      B9: "1000",
    });
    expect(chartBars(book, 0, evaluated(book))).toEqual([
      { label: "Ada", value: 50, heightPercent: 50 },
      { label: "Row 2", value: 100, heightPercent: 100 },
      { label: "tiny", value: 1, heightPercent: 6 },
    ]);
  });

  it("measures small values against at least 1", () => {
    const book = bookOf({ B1: "0.5", B2: "0.25" });
    expect(
      chartBars(book, 0, evaluated(book)).map((bar) => bar.heightPercent),
    ).toEqual([50, 25]);
  });
});

describe("formula suggestions", () => {
  it.each([
    ["=S", ["SUM", "SUMIF", "SUMIFS", "SQRT"]],
    ["=sum(A1", ["SUM", "SUMIF", "SUMIFS"]],
    ["=COUNTIF(", ["COUNTIF", "COUNTIFS"]],
    ["=", ["SUM", "AVERAGE", "COUNT", "COUNTA", "MAX", "MIN", "IF", "AND"]],
    ["=XYZ", []],
    ["SUM", []],
  ])("%j offers %j", (text, names) => {
    expect(formulaSuggestions(text)).toEqual(names);
  });
});

describe("undo and redo", () => {
  const step = (n: number) =>
    setCell(bookOf({}), 0, { row: 0, col: 0 }, String(n));

  it("keeps the last 80 workbooks, dropping the oldest", () => {
    const history = createWorkbookHistory();
    for (let n = 0; n <= HISTORY_LIMIT; n++) history.push(step(n));
    let current = step(999);
    const undone: string[] = [];
    for (;;) {
      const previous = history.undo(current);
      if (previous === null) break;
      current = previous;
      undone.push(current.sheets[0]?.cells.A1?.v ?? "");
    }
    expect(undone).toHaveLength(HISTORY_LIMIT);
    expect(undone.at(-1)).toBe("1");
    expect(history.canUndo).toBe(false);
  });

  it("swaps whole workbooks both ways, and a new change empties redo", () => {
    const history = createWorkbookHistory();
    history.push(step(1));
    history.push(step(2));
    const back = history.undo(step(3));
    expect(back?.sheets[0]?.cells.A1?.v).toBe("2");
    expect(history.canRedo).toBe(true);
    expect(history.redo(back ?? step(0))?.sheets[0]?.cells.A1?.v).toBe("3");
    expect(history.undo(step(3))?.sheets[0]?.cells.A1?.v).toBe("2");
    history.push(step(4));
    expect(history.canRedo).toBe(false);
    expect(history.redo(step(5))).toBeNull();
  });
});
