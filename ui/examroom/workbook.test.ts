import { describe, expect, it } from "vitest";

import {
  cellRef,
  newWorkbook,
  parseCellRef,
  rangeText,
  readWorkbook,
  writeWorkbook,
  type Workbook,
} from "./workbook";

const at = (iso: string) => () => new Date(iso);
const OPENED = at("2026-03-01T08:00:00.000Z");
const SAVED = at("2026-03-01T09:30:00.000Z");

describe("cell references", () => {
  it.each([
    [{ row: 0, col: 0 }, "A1"],
    [{ row: 49, col: 25 }, "Z50"],
    [{ row: 50, col: 26 }, "AA51"],
    [{ row: 9, col: 701 }, "ZZ10"],
    [{ row: 0, col: 702 }, "AAA1"],
  ])("%o is %s and reads back", (pos, ref) => {
    expect(cellRef(pos)).toBe(ref);
    expect(parseCellRef(ref)).toEqual(pos);
  });

  it.each(["", "A", "1", "A0", "a1", "A1B", "A01", " A1"])(
    "%j is not a reference",
    (ref) => {
      expect(parseCellRef(ref)).toBeNull();
    },
  );

  it("names a range by its corners, a single cell by itself", () => {
    expect(rangeText({ top: 0, left: 0, bottom: 2, right: 2 })).toBe("A1:C3");
    expect(rangeText({ top: 4, left: 1, bottom: 4, right: 1 })).toBe("B5");
  });
});

describe("reading the stored text", () => {
  it.each([
    null,
    undefined,
    "",
    "  ",
    "not json",
    "[1,2]",
    '"A1"',
    "{}",
    '{"x":1}',
  ])("%j gives a new workbook with one empty Sheet 1", (text) => {
    expect(readWorkbook(text, OPENED)).toEqual<Workbook>({
      version: 2,
      sheets: [{ id: "sheet-1", name: "Sheet 1", cells: {} }],
      activeSheet: 0,
      meta: {
        createdAt: "2026-03-01T08:00:00.000Z",
        updatedAt: "2026-03-01T08:00:00.000Z",
      },
    });
  });

  it("uses a version 2 workbook as it is", () => {
    const stored: Workbook = {
      version: 2,
      sheets: [
        {
          id: "sheet-1",
          name: "Prices",
          cells: {
            A1: { v: "12", style: { bold: true, numberFormat: "currency" } },
            AB70: { v: "kept outside the grid" },
          },
        },
        {
          id: "sheet-1767000000000",
          name: "Totals",
          cells: { B2: { v: "=Prices!A1*2" } },
        },
      ],
      activeSheet: 1,
      meta: {
        createdAt: "2025-12-01T10:00:00.000Z",
        updatedAt: "2025-12-02T10:00:00.000Z",
      },
    };
    expect(readWorkbook(JSON.stringify(stored), OPENED)).toEqual(stored);
  });

  it("repairs a damaged version 2 workbook instead of failing", () => {
    const book = readWorkbook(
      JSON.stringify({
        version: 2,
        sheets: [
          "junk",
          {
            id: "s",
            name: "One",
            cells: {
              A1: { v: 5 },
              B1: "plain",
              Q: { v: "x" },
              C1: { v: "", style: { bold: "yes" } },
            },
          },
          { id: "s", name: 7, cells: [] },
        ],
        activeSheet: 9,
        meta: null,
      }),
      OPENED,
    );
    expect(book.sheets).toEqual([
      { id: "s", name: "One", cells: { A1: { v: "5" }, B1: { v: "plain" } } },
      { id: "s-2", name: "Sheet 3", cells: {} },
    ]);
    expect(book.activeSheet).toBe(1);
    expect(book.meta.createdAt).toBe("2026-03-01T08:00:00.000Z");
  });

  it("gives an empty sheet list its one sheet, and a negative active sheet the first", () => {
    const book = readWorkbook(
      '{"version":2,"sheets":[],"activeSheet":-3}',
      OPENED,
    );
    expect(book.sheets).toEqual([
      { id: "sheet-1", name: "Sheet 1", cells: {} },
    ]);
    expect(book.activeSheet).toBe(0);
  });

  it("opens an older flat cell map as Sheet 1 and saves it back as version 2", () => {
    const legacy =
      '{"A1":"Name","B1":"Score","A2":"Ada","B2":"91","ABC12":"far","C3":"","note":"x"}';
    const book = readWorkbook(legacy, OPENED);
    expect(book.sheets).toEqual([
      {
        id: "sheet-1",
        name: "Sheet 1",
        cells: {
          A1: { v: "Name" },
          B1: { v: "Score" },
          A2: { v: "Ada" },
          B2: { v: "91" },
          ABC12: { v: "far" },
        },
      },
    ]);
    const saved: unknown = JSON.parse(writeWorkbook(book, SAVED));
    expect(saved).toMatchObject({
      version: 2,
      activeSheet: 0,
      meta: {
        createdAt: "2026-03-01T08:00:00.000Z",
        updatedAt: "2026-03-01T09:30:00.000Z",
      },
    });
    expect(readWorkbook(JSON.stringify(saved), OPENED).sheets).toEqual(
      book.sheets,
    );
  });
});

describe("writing", () => {
  it("rewrites updatedAt and leaves the workbook given unchanged", () => {
    const book = newWorkbook(OPENED);
    const text = writeWorkbook(book, SAVED);
    expect(JSON.parse(text)).toEqual({
      ...book,
      meta: {
        createdAt: "2026-03-01T08:00:00.000Z",
        updatedAt: "2026-03-01T09:30:00.000Z",
      },
    });
    expect(book.meta.updatedAt).toBe("2026-03-01T08:00:00.000Z");
  });
});
