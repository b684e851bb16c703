// Undo and redo of the spreadsheet: whole workbooks, at most 80 steps back.
import type { Workbook } from "./workbook";

export const HISTORY_LIMIT = 80;

export interface WorkbookHistory {
  /** Keeps the workbook as it was before a change; empties the redo stack. */
  push(before: Workbook): void;
  /** The workbook before the last change (`current` goes to redo), or null. */
  undo(current: Workbook): Workbook | null;
  redo(current: Workbook): Workbook | null;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  clear(): void;
}

// Commands never change a workbook in place, so the stacks hold the
// workbooks themselves.
export function createWorkbookHistory(
  limit: number = HISTORY_LIMIT,
): WorkbookHistory {
  const undoStack: Workbook[] = [];
  const redoStack: Workbook[] = [];
  const keep = (book: Workbook) => {
    undoStack.push(book);
    if (undoStack.length > limit) undoStack.shift();
  };
  return {
    push(before) {
      keep(before);
      redoStack.length = 0;
    },
    undo(current) {
      const previous = undoStack.pop();
      if (previous === undefined) return null;
      redoStack.push(current);
      return previous;
    },
    redo(current) {
      const next = redoStack.pop();
      if (next === undefined) return null;
      keep(current);
      return next;
    },
    get canUndo() {
      return undoStack.length > 0;
    },
    get canRedo() {
      return redoStack.length > 0;
    },
    clear() {
      undoStack.length = 0;
      redoStack.length = 0;
    },
  };
}
