// Workbooks as rows of cell texts, sheet by sheet. Loaded on the first
// spreadsheet preview.
import { read, utils, type WorkBook } from "@e965/xlsx";

import { SHEET_ROW_LIMIT } from "./viewerRules";

export interface SheetRows {
  name: string;
  /** At most SHEET_ROW_LIMIT rows; empty cells are empty texts. */
  rows: string[][];
}

function workbookOf(bytes: Uint8Array, csv: boolean): WorkBook {
  const options = { sheetRows: SHEET_ROW_LIMIT, dense: true } as const;
  // Comma-separated text is read as text, so its letters keep their encoding.
  if (csv) {
    return read(new TextDecoder().decode(bytes), {
      ...options,
      type: "string",
    });
  }
  return read(bytes, { ...options, type: "array" });
}

function cellText(cell: unknown): string {
  if (typeof cell === "string") return cell;
  if (typeof cell === "number" || typeof cell === "boolean")
    return String(cell);
  if (cell instanceof Date) return cell.toISOString();
  return "";
}

export function readSheets(bytes: Uint8Array, csv = false): SheetRows[] {
  const workbook = workbookOf(bytes, csv);
  return workbook.SheetNames.map((name) => {
    const sheet = workbook.Sheets[name];
    const raw =
      sheet === undefined
        ? []
        : utils.sheet_to_json<unknown[]>(sheet, {
            header: 1,
            defval: "",
            raw: false,
            blankrows: true,
          });
    const shown = raw.slice(0, SHEET_ROW_LIMIT);
    // Every row as wide as the widest, so blank rows hold empty texts too.
    const width = Math.max(0, ...shown.map((row) => row.length));
    const rows = shown.map((row) =>
      Array.from({ length: width }, (_, i) => cellText(row[i])),
    );
    return { name, rows };
  });
}
