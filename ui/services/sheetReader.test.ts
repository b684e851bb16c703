import { utils, write } from "@e965/xlsx";
import { describe, expect, it } from "vitest";

import { readSheets } from "./sheetReader";
import { buildWorkbook } from "./testing/fixtures.mjs";

describe("reading workbooks for the preview", () => {
  it("reads every sheet as rows of cell texts, at most 300 rows each", () => {
    const sheets = readSheets(buildWorkbook({ rows: 350 }));
    expect(sheets.map((s) => s.name)).toEqual(["Scores", "Summary"]);
    const [scores, summary] = sheets;
    expect(scores?.rows).toHaveLength(300);
    expect(scores?.rows[0]).toEqual([
      "Row",
      "Student",
      "Class",
      "Test",
      "Exam",
      "Remark",
    ]);
    expect(scores?.rows[299]).toEqual([
      "299",
      "Student 299",
      "Primary 6",
      "39",
      "49",
      "Remark 299",
    ]);
    expect(summary?.rows).toEqual([
      ["Class", "Students", "Average"],
      ["Primary 1", "58", "71.5"],
      ["Primary 2", "61", "68.25"],
    ]);
  });

  it("keeps empty cells as empty texts and shows formatted values", () => {
    const sheet = utils.aoa_to_sheet([
      ["Name", "", "Score"],
      ["Ada", null, 0.5],
      [],
      ["", "Bola", true],
    ]);
    sheet.C2 = { t: "n", v: 0.5, z: "0%" };
    const book = utils.book_new();
    utils.book_append_sheet(book, sheet, "Gaps");
    const bytes = new Uint8Array(
      write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer,
    );
    expect(readSheets(bytes)[0]?.rows).toEqual([
      ["Name", "", "Score"],
      ["Ada", "", "50%"],
      ["", "", ""],
      ["", "Bola", "TRUE"],
    ]);
  });

  it("reads comma-separated text as UTF-8", () => {
    const csv = new TextEncoder().encode(
      "Name,Remark\nỌlámidé Adébáyọ̀,Très bien — 95%\n",
    );
    expect(readSheets(csv, true)[0]?.rows).toEqual([
      ["Name", "Remark"],
      ["Ọlámidé Adébáyọ̀", "Très bien — 95%"],
    ]);
  });

  it("fails on bytes that are no workbook", () => {
    expect(() =>
      readSheets(new Uint8Array([0x50, 0x4b, 3, 4, 0, 0])),
    ).toThrow();
  });
});
