import { afterEach, describe, expect, it } from "vitest";

import {
  cellRef,
  parseCellRef,
  SHEET_COLUMNS,
  SHEET_ROWS,
  type Cell,
  type NumberFormat,
  type Workbook,
} from "./workbook";
import {
  createWorkbookEvaluator,
  formatShown,
  type WorkbookEvaluator,
} from "./workbookEval";
import {
  addSheet,
  deleteSheet,
  insertRow,
  renameSheet,
  setCell,
} from "./workbookOps";

/** A workbook from sheet names to cell texts (a text may carry a format after "|"). */
function bookOf(sheets: Record<string, Record<string, string>>): Workbook {
  return {
    version: 2,
    sheets: Object.entries(sheets).map(([name, cells], i) => ({
      id: `sheet-${i + 1}`,
      name,
      cells: Object.fromEntries(
        Object.entries(cells).map(([key, text]): [string, Cell] => {
          const [v = "", format] = text.split("|");
          return [
            key,
            format === undefined
              ? { v }
              : { v, style: { numberFormat: format as NumberFormat } },
          ];
        }),
      ),
    })),
    activeSheet: 0,
    meta: {
      createdAt: "2026-01-01T00:00:00.000Z",
      updatedAt: "2026-01-01T00:00:00.000Z",
    },
  };
}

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

const shownText = (
  evaluator: WorkbookEvaluator,
  sheet: number,
  ref: string,
) => {
  const pos = parseCellRef(ref);
  if (pos === null) throw new Error(ref);
  return evaluator.shown(sheet, pos).text;
};

const renamed = (book: Workbook, sheet: number, name: string) => {
  const result = renameSheet(book, sheet, name);
  if (!("book" in result)) throw new Error(result.error);
  return result.book;
};

describe("evaluation", () => {
  it.each([
    ["2", "3", "5", false],
    ["2", "three", "#VALUE", true],
    ["2", "0", "5", false],
  ])("A1=%s B1=%s: =A1+B1 shows %s", (a1, b1, shown, error) => {
    const formula = b1 === "0" ? "=A1+B1+3" : "=A1+B1";
    const evaluator = evaluated(
      bookOf({ "Sheet 1": { A1: a1, B1: b1, C1: formula } }),
    );
    expect(evaluator.shown(0, { row: 0, col: 2 })).toMatchObject({
      text: shown,
      error,
    });
  });

  it.each([
    ["=1/0", "#DIV_BY_ZERO"],
    ["=NOSUCH(1)", "#NAME"],
    ["='Nowhere'!A1", "#REF"],
    ["=C1", "#CYCLE"],
    ["=Z40", ""],
    ['="a"&"b"', "ab"],
    ["=1=1", "TRUE"],
    ["=SUM(A1:B1", "#ERROR"],
  ])("%s shows %j", (formula, shown) => {
    const evaluator = evaluated(
      bookOf({ "Sheet 1": { A1: "2", B1: "3", C1: formula } }),
    );
    expect(shownText(evaluator, 0, "C1")).toBe(shown);
  });

  it("shows plain cells as typed, and numbers in their format", () => {
    const evaluator = evaluated(
      bookOf({
        "Sheet 1": {
          A1: "007",
          B1: " 12 ",
          C1: "12%",
          D1: "0.5|percent",
          E1: "=D1|percent",
        },
      }),
    );
    expect(
      ["A1", "B1", "C1", "D1", "E1"].map((ref) => shownText(evaluator, 0, ref)),
    ).toEqual(["007", " 12 ", "12%", "50.0%", "50.0%"]);
    expect(evaluator.shown(0, { row: 0, col: 1 }).numeric).toBe(12);
    expect(evaluator.shown(0, { row: 0, col: 2 }).numeric).toBeNull();
  });

  it("loads only the 50 × 26 grid: a cell outside is neither shown nor counted", () => {
    const evaluator = evaluated(
      bookOf({
        "Sheet 1": { A1: "=SUM(A2:A60)", A2: "1", A51: "100", AA1: "5" },
      }),
    );
    expect(shownText(evaluator, 0, "A1")).toBe("1");
    expect(evaluator.shown(0, { row: 50, col: 0 }).text).toBe("");
    expect(evaluator.shown(0, { row: 0, col: 26 }).text).toBe("");
  });

  it("evaluates across sheets by their current names", () => {
    let book = bookOf({
      Data: { A1: "21" },
      Report: { A1: "='Data'!A1*2", A2: "=Data!A1+Report!A1" },
    });
    const evaluator = evaluated(book);
    expect([
      shownText(evaluator, 1, "A1"),
      shownText(evaluator, 1, "A2"),
    ]).toEqual(["42", "63"]);

    // After a rename the old name no longer resolves, and the new one does.
    book = renamed(book, 0, "Figures");
    evaluator.update(book);
    expect(shownText(evaluator, 1, "A1")).toBe("#REF");
    book = setCell(book, 1, { row: 0, col: 0 }, "='Figures'!A1*2");
    evaluator.update(book);
    expect(shownText(evaluator, 1, "A1")).toBe("42");

    // A sheet added later under the old name is the one the old formulas find.
    book = renamed(
      addSheet(book, () => new Date(5)),
      2,
      "Data",
    );
    book = setCell(book, 2, { row: 0, col: 0 }, "1");
    evaluator.update(book);
    expect(shownText(evaluator, 1, "A2")).toBe("43");

    book = setCell(book, 0, { row: 0, col: 0 }, "50");
    evaluator.update(book);
    expect([
      shownText(evaluator, 1, "A1"),
      shownText(evaluator, 1, "A2"),
    ]).toEqual(["100", "101"]);
  });

  it("still evaluates a hand-edited workbook with two sheets of one name", () => {
    const evaluator = evaluated(
      bookOf({
        Data: { A1: "1" },
        data: { A1: "2" },
        Sum: { A1: "=Data!A1+data!A1" },
      }),
    );
    expect(shownText(evaluator, 2, "A1")).toBe("2");
    expect(shownText(evaluator, 1, "A1")).toBe("2");
  });
});

/** A small deterministic random source (mulberry32) for the sequence test. */
function random(seed: number) {
  let state = seed;
  return (below: number) => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * below);
  };
}

describe("incremental updates", () => {
  it("show what a fresh load of the same workbook shows, through edits and sheet changes", () => {
    const next = random(16);
    let book = bookOf({ Data: {}, Calc: {} });
    const kept = createWorkbookEvaluator();
    evaluators.push(kept);
    kept.update(book);
    let time = 1000;
    const names = ["Data", "Calc", "Other", "data2"];
    for (let step = 0; step < 300; step++) {
      const sheet = next(book.sheets.length);
      const pos = { row: next(6), col: next(4) };
      const other = names[next(names.length)] ?? "Data";
      const choice = next(20);
      if (choice === 0) book = addSheet(book, () => new Date((time += 1)));
      else if (choice === 1) book = deleteSheet(book, sheet);
      else if (choice === 2) {
        const result = renameSheet(book, sheet, other);
        if ("book" in result) book = result.book;
      } else if (choice === 3) book = insertRow(book, sheet, next(6));
      else {
        const texts = [
          String(next(100)),
          "",
          "word",
          `=${cellRef({ row: next(6), col: next(4) })}+1`,
          `='${other}'!${cellRef({ row: next(6), col: next(4) })}*2`,
          `=SUM(A1:D6)`,
        ];
        book = setCell(book, sheet, pos, texts[next(texts.length)] ?? "");
      }
      kept.update(book);
      const fresh = createWorkbookEvaluator();
      fresh.update(book);
      book.sheets.forEach((_, i) => {
        for (let row = 0; row < 7; row++)
          for (let col = 0; col < 5; col++)
            expect(
              kept.shown(i, { row, col }),
              `step ${step} sheet ${i} ${cellRef({ row, col })}`,
            ).toEqual(fresh.shown(i, { row, col }));
      });
      fresh.destroy();
    }
  });

  it("follow sheets that swapped names, as a re-read stored text can have them", () => {
    const book = bookOf({
      Data: { A1: "1" },
      Calc: { A1: "2", B1: "=Data!A1*10" },
    });
    const evaluator = evaluated(book);
    const [data, calc] = book.sheets;
    if (data === undefined || calc === undefined) throw new Error("fixture");
    evaluator.update({
      ...book,
      sheets: [
        { ...data, name: "Calc" },
        { ...calc, name: "Data" },
      ],
    });
    expect(shownText(evaluator, 1, "B1")).toBe("20");
  });

  it("load afresh when sheet ids repeat", () => {
    const book = bookOf({ Data: { A1: "1" }, Calc: { A1: "=Data!A1+1" } });
    const twins = {
      ...book,
      sheets: book.sheets.map((sheet) => ({ ...sheet, id: "twin" })),
    };
    const evaluator = evaluated(twins);
    evaluator.update(setCell(twins, 0, { row: 0, col: 0 }, "41"));
    expect(shownText(evaluator, 1, "A1")).toBe("42");
    evaluator.update(book);
    expect(shownText(evaluator, 1, "A1")).toBe("2");
  });

  it("reloads a sheet changed wholesale", () => {
    let book = bookOf({ Data: {}, Calc: { A1: "=SUM(Data!A1:Z50)" } });
    const evaluator = evaluated(book);
    for (let row = 0; row < SHEET_ROWS; row++)
      for (let col = 0; col < SHEET_COLUMNS; col++)
        book = setCell(book, 0, { row, col }, "1");
    evaluator.update(book);
    expect(shownText(evaluator, 1, "A1")).toBe(
      String(SHEET_ROWS * SHEET_COLUMNS),
    );
  });
});

describe("number formats", () => {
  it.each<[number, NumberFormat, string]>([
    [1234.5, "currency", "₦1,234.50"],
    [1234567, "currency", "₦1,234,567.00"],
    [0.1234, "currency", "₦0.123"],
    [0.256, "percent", "25.6%"],
    [1, "percent", "100.0%"],
    [3.14159, "0.00", "3.14"],
    [2, "0.00", "2.00"],
    [1234567, "#,##0", (1234567).toLocaleString()],
    [1.5, "", "1.5"],
  ])("%d as %j is %s", (value, format, text) => {
    expect(formatShown(value, format)).toBe(text);
  });
});
