// The practical task's spreadsheet: a ribbon, the formula bar, the A1–Z50
// grid of the shown sheet, an optional bar chart, the sheet tabs and a
// status line. The workbook is the whole state; every change is reported as
// its stored text. One formula engine serves the editor for its lifetime.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type SyntheticEvent,
  type KeyboardEvent,
  type MouseEvent,
} from "react";

import { PlayerDialog } from "./PlayerDialog";
import { SheetChart } from "./SheetChart";
import {
  COLUMN_WIDTH,
  HEADER_HEIGHT,
  ROW_HEADER_WIDTH,
  ROW_HEIGHT,
  menuPlace,
  SpreadsheetGrid,
  type GridTarget,
} from "./SpreadsheetGrid";
import {
  SpreadsheetRibbon,
  type SheetCommand,
  type SheetRibbonState,
} from "./SpreadsheetRibbon";
import {
  cellRef,
  normaliseRange,
  rangeText,
  readWorkbook,
  SHEET_COLUMNS,
  SHEET_ROWS,
  writeWorkbook,
  type CellPos,
  type CellRange,
  type CellStyle,
  type Workbook,
} from "./workbook";
import { createWorkbookEvaluator, type ShownCell } from "./workbookEval";
import { createWorkbookHistory } from "./workbookHistory";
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
  suggestionText,
  usedCellCount,
  type SheetClip,
} from "./workbookOps";
import type { PartEditorProps } from "./WordProcessor";

import "./SpreadsheetEditor.css";

export const RENAME_PROMPT = "Rename sheet:";
export const ADD_SHEET_LABEL = "Add sheet";
export const CONTEXT_ENTRIES = [
  "Insert Row Above",
  "Delete Row",
  "Insert Column Left",
  "Delete Column",
  "Copy",
  "Cut",
  "Paste",
  "Clear Cell(s)",
] as const;
type ContextEntry = (typeof CONTEXT_ENTRIES)[number];

/** How long "Saving..." shows before "Saved ✓", and how long that stays. */
export const SAVING_NOTE_MS = 300;
export const SAVED_NOTE_MS = 2000;

const A1: CellPos = { row: 0, col: 0 };
const WHOLE_GRID: CellRange = {
  top: 0,
  left: 0,
  bottom: SHEET_ROWS - 1,
  right: SHEET_COLUMNS - 1,
};

/** The current cell, and the far corner of the range (the current cell when there is none). */
interface Selection {
  current: CellPos;
  end: CellPos;
}

const atCell = (pos: CellPos): Selection => ({ current: pos, end: pos });

function clampPos(pos: CellPos): CellPos {
  return {
    row: Math.min(SHEET_ROWS - 1, Math.max(0, pos.row)),
    col: Math.min(SHEET_COLUMNS - 1, Math.max(0, pos.col)),
  };
}

function moved(pos: CellPos, rows: number, cols: number): CellPos {
  return clampPos({ row: pos.row + rows, col: pos.col + cols });
}

const ARROWS: Record<string, [number, number]> = {
  ArrowUp: [-1, 0],
  ArrowDown: [1, 0],
  ArrowLeft: [0, -1],
  ArrowRight: [0, 1],
};

type EditSource = "cell" | "bar";
type SaveNote = "" | "saving" | "saved";
type Drag = "select" | "fill" | null;

interface ViewState {
  gridlines: boolean;
  frozenRows: number;
  frozenCols: number;
  chart: boolean;
}

interface RenameState {
  sheet: number;
  error: string | null;
}

export function SpreadsheetEditor({
  value,
  readOnly,
  onChange,
}: PartEditorProps) {
  const [book, setBook] = useState<Workbook>(() => readWorkbook(value));
  // The text last taken from the parent or reported to it: a value equal
  // to it is the parent echoing the workbook back, not a new workbook.
  const [known, setKnown] = useState(value);
  const [selection, setSelection] = useState<Selection>(() => atCell(A1));
  const [editing, setEditing] = useState<EditSource | null>(null);
  const [view, setView] = useState<ViewState>({
    gridlines: true,
    frozenRows: 0,
    frozenCols: 0,
    chart: false,
  });
  const [note, setNote] = useState<SaveNote>("");
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [rename, setRename] = useState<RenameState | null>(null);
  const [clip, setClip] = useState<SheetClip | null>(null);
  // The formula suggestion picked with the arrow keys (-1: none).
  const [hint, setHint] = useState(-1);
  const [evaluator] = useState(createWorkbookEvaluator);
  const [history] = useState(() => createWorkbookHistory());

  const gridRef = useRef<HTMLTableElement>(null);
  const barInput = useRef<HTMLInputElement>(null);
  // Whether the edit under way has put the workbook before it on the undo stack.
  const editSnapshot = useRef(false);
  const drag = useRef<{ kind: Drag; base: CellRange }>({
    kind: null,
    base: WHOLE_GRID,
  });
  const noteTimers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const onChangeRef = useRef(onChange);
  useLayoutEffect(() => {
    onChangeRef.current = onChange;
  });

  // The value as last given, so that only a change of it is looked at.
  const [given, setGiven] = useState(value);

  // A new text from outside (not our own echoed back) is a new workbook.
  if (value !== given) {
    setGiven(value);
    if (value !== known) {
      setKnown(value);
      setBook(readWorkbook(value));
      setSelection(atCell(A1));
      setEditing(null);
      history.clear();
    }
  }

  useEffect(
    () => () => {
      evaluator.destroy();
    },
    [evaluator],
  );

  useEffect(
    () => () => {
      for (const timer of noteTimers.current) clearTimeout(timer);
    },
    [],
  );

  useEffect(() => {
    const stop = () => {
      drag.current.kind = null;
    };
    window.addEventListener("mouseup", stop);
    return () => {
      window.removeEventListener("mouseup", stop);
    };
  }, []);

  const sheetIndex = Math.min(
    Math.max(0, book.activeSheet),
    book.sheets.length - 1,
  );
  const sheet = book.sheets[sheetIndex] ?? book.sheets[0];

  const shown = useMemo(() => {
    evaluator.update(book);
    const rows: ShownCell[][] = [];
    for (let row = 0; row < SHEET_ROWS; row++) {
      const line: ShownCell[] = [];
      for (let col = 0; col < SHEET_COLUMNS; col++) {
        line.push(evaluator.shown(sheetIndex, { row, col }));
      }
      rows.push(line);
    }
    return rows;
  }, [evaluator, book, sheetIndex]);

  const bars = useMemo(
    () =>
      view.chart && shown.length > 0
        ? chartBars(book, sheetIndex, evaluator)
        : [],
    [view.chart, shown, book, sheetIndex, evaluator],
  );

  const { current } = selection;
  const range = normaliseRange(selection.current, selection.end);
  const hasRange = range.top !== range.bottom || range.left !== range.right;
  const currentCell = sheet?.cells[cellRef(current)];
  const rawText = currentCell?.v ?? "";

  // -------------------------------------------------------------- changes

  const showNote = () => {
    for (const timer of noteTimers.current) clearTimeout(timer);
    setNote("saving");
    noteTimers.current = [
      setTimeout(() => {
        setNote("saved");
      }, SAVING_NOTE_MS),
      setTimeout(() => {
        setNote("");
      }, SAVING_NOTE_MS + SAVED_NOTE_MS),
    ];
  };

  const report = (next: Workbook) => {
    const text = writeWorkbook(next);
    setKnown(text);
    onChangeRef.current(text);
    showNote();
  };

  /** Shows and reports a changed workbook, the one before it kept for undo; false when nothing changed. */
  const change = (next: Workbook, snapshot = true): boolean => {
    if (readOnly || next === book) return false;
    if (snapshot) history.push(book);
    setBook(next);
    report(next);
    return true;
  };

  const focusGrid = () => {
    gridRef.current?.focus({ preventScroll: true });
  };

  const stopEditing = () => {
    editSnapshot.current = false;
    setEditing(null);
    setHint(-1);
  };

  /** Undo and redo end any edit under way; the grid takes the keyboard. */
  const restore = (next: Workbook | null) => {
    if (next === null) return;
    setBook(next);
    stopEditing();
    report(next);
    focusGrid();
  };

  const undo = () => {
    if (!readOnly) restore(history.undo(book));
  };
  const redo = () => {
    if (!readOnly) restore(history.redo(book));
  };

  /** Text typed into the current cell: one undo step for the whole edit. */
  const typeText = (text: string) => {
    if (readOnly || sheet === undefined) return;
    setHint(-1);
    const next = setCell(book, sheetIndex, current, text);
    if (change(next, !editSnapshot.current)) editSnapshot.current = true;
  };

  const startEditing = (source: EditSource, typed?: string) => {
    if (readOnly) return;
    editSnapshot.current = false;
    setMenu(null);
    setEditing(source);
    if (typed !== undefined) typeText(typed);
  };

  const select = (next: Selection) => {
    setSelection({ current: clampPos(next.current), end: clampPos(next.end) });
  };

  const moveTo = (pos: CellPos) => {
    select(atCell(pos));
  };

  /** Brings a cell reached from the keyboard into view (all cells are always there). */
  const reveal = (pos: CellPos) => {
    // Not every page (nor the test DOM) can scroll an element into view.
    const cell: Partial<HTMLElement> | null | undefined =
      gridRef.current?.querySelector<HTMLElement>(
        `[data-cell="${cellRef(clampPos(pos))}"]`,
      );
    cell?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  };

  /** Moves the cursor from the keyboard. */
  const step = (rows: number, cols: number) => {
    const next = moved(current, rows, cols);
    moveTo(next);
    reveal(next);
  };

  // ------------------------------------------------------------ commands

  const copy = () => {
    if (sheet === undefined) return;
    const copied = copyRange(book, sheetIndex, range, evaluator);
    setClip(copied.clip);
    // Without the system clipboard (or its permission) the internal one still holds the cells.
    const system = navigator.clipboard as Clipboard | undefined;
    system?.writeText(copied.tsv).catch(() => undefined);
  };

  const cut = () => {
    if (readOnly) return;
    copy();
    change(clearRange(book, sheetIndex, range));
  };

  const paste = () => {
    if (readOnly || clip === null) return;
    change(pasteClip(book, sheetIndex, current, clip));
  };

  const style = (patch: Partial<CellStyle>) => {
    change(applyStyle(book, sheetIndex, range, patch));
  };

  const toggle = (key: "bold" | "italic") => {
    style({ [key]: currentCell?.style?.[key] !== true });
  };

  const clearCells = () => {
    change(clearRange(book, sheetIndex, range));
  };

  const showSheet = (index: number) => {
    stopEditing();
    setMenu(null);
    moveTo(A1);
    focusGrid();
    if (index === sheetIndex) return;
    const next = { ...book, activeSheet: index };
    setBook(next);
    if (!readOnly) report(next);
  };

  const run = (command: SheetCommand) => {
    setMenu(null);
    switch (command.kind) {
      case "undo":
        undo();
        break;
      case "redo":
        redo();
        break;
      case "copy":
        copy();
        break;
      case "cut":
        cut();
        break;
      case "paste":
        paste();
        break;
      case "style":
        style(command.patch);
        break;
      case "autosum":
        change(autosum(book, sheetIndex, current));
        break;
      case "formula":
        change(setCell(book, sheetIndex, current, `=${command.name}(A1:A10)`));
        break;
      case "insertRow":
        change(insertRow(book, sheetIndex, current.row));
        break;
      case "deleteRow":
        change(deleteRow(book, sheetIndex, current.row));
        break;
      case "insertColumn":
        change(insertColumn(book, sheetIndex, current.col));
        break;
      case "deleteColumn":
        change(deleteColumn(book, sheetIndex, current.col));
        break;
      case "chart":
        setView((state) => ({ ...state, chart: !state.chart }));
        break;
      case "fillDown":
        if (hasRange) change(fillDown(book, sheetIndex, range));
        break;
      case "fillRight":
        if (hasRange) change(fillRight(book, sheetIndex, range));
        break;
      case "sort":
        change(sortColumn(book, sheetIndex, current.col, command.direction));
        break;
      case "clearSheet":
        change(clearRange(book, sheetIndex, WHOLE_GRID));
        break;
      case "gridlines":
        setView((state) => ({ ...state, gridlines: !state.gridlines }));
        break;
      case "freezeRows":
        setView((state) => ({
          ...state,
          frozenRows: state.frozenRows > 0 ? 0 : current.row + 1,
        }));
        break;
      case "freezeColumns":
        setView((state) => ({
          ...state,
          frozenCols: state.frozenCols > 0 ? 0 : current.col + 1,
        }));
        break;
    }
    // Outside an edit the keyboard goes back to the grid (the number format
    // list, or a ribbon button reached with Tab, would keep it otherwise).
    if (editing === null) focusGrid();
  };

  const runEntry = (entry: ContextEntry) => {
    const kinds: Record<ContextEntry, () => void> = {
      "Insert Row Above": () => {
        run({ kind: "insertRow" });
      },
      "Delete Row": () => {
        run({ kind: "deleteRow" });
      },
      "Insert Column Left": () => {
        run({ kind: "insertColumn" });
      },
      "Delete Column": () => {
        run({ kind: "deleteColumn" });
      },
      Copy: copy,
      Cut: cut,
      Paste: paste,
      "Clear Cell(s)": clearCells,
    };
    setMenu(null);
    kinds[entry]();
    focusGrid();
  };

  // ------------------------------------------------------------ keyboard

  const onGridKey = (event: KeyboardEvent<HTMLTableElement>) => {
    if (editing !== null) return;
    const mod = event.ctrlKey || event.metaKey;
    if (mod && !event.altKey) {
      const actions: Record<string, () => void> = {
        z: event.shiftKey ? redo : undo,
        y: redo,
        c: copy,
        x: cut,
        v: paste,
        b: () => {
          toggle("bold");
        },
        i: () => {
          toggle("italic");
        },
        a: () => {
          select({
            current: A1,
            end: { row: SHEET_ROWS - 1, col: SHEET_COLUMNS - 1 },
          });
        },
      };
      const action = actions[event.key.toLowerCase()];
      if (action === undefined) return;
      event.preventDefault();
      action();
      return;
    }
    const arrow = ARROWS[event.key];
    if (arrow !== undefined) {
      event.preventDefault();
      if (event.shiftKey) {
        const end = moved(selection.end, arrow[0], arrow[1]);
        select({ current, end });
        reveal(end);
      } else {
        step(arrow[0], arrow[1]);
      }
      return;
    }
    switch (event.key) {
      case "Tab":
        event.preventDefault();
        step(0, event.shiftKey ? -1 : 1);
        return;
      case "Enter":
        event.preventDefault();
        step(event.shiftKey ? -1 : 1, 0);
        return;
      case "Delete":
      case "Backspace":
        event.preventDefault();
        clearCells();
        return;
      case "F2":
        event.preventDefault();
        startEditing("cell");
        return;
      case "ContextMenu":
      case "F10":
        if (event.key === "F10" && !event.shiftKey) break;
        event.preventDefault();
        if (gridRef.current !== null)
          setMenu(menuPlace(gridRef.current, current));
        return;
      case "Escape":
        event.preventDefault();
        moveTo(current);
        setMenu(null);
        return;
    }
    if (event.key.length === 1 && !event.altKey && !readOnly) {
      event.preventDefault();
      startEditing("cell", event.key);
    }
  };

  const suggestions =
    editing !== null && !readOnly && rawText.startsWith("=")
      ? formulaSuggestions(rawText)
      : [];

  /**
   * Enter, Tab and Escape inside the cell being edited or the formula bar;
   * the up and down arrows pick among the formula suggestions, and Enter
   * then takes the picked one.
   */
  const onEditKey = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    const count = suggestions.length;
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && count > 0) {
      event.preventDefault();
      const down = event.key === "ArrowDown";
      setHint((at) => (down ? (at + 1) % count : at <= 0 ? count - 1 : at - 1));
      return;
    }
    const picked = suggestions[hint];
    if (event.key === "Enter" && picked !== undefined) {
      event.preventDefault();
      chooseSuggestion(picked);
      return;
    }
    if (event.key === "Enter" || event.key === "Tab") {
      event.preventDefault();
      stopEditing();
      const sign = event.shiftKey ? -1 : 1;
      if (event.key === "Enter") step(sign, 0);
      else step(0, sign);
      focusGrid();
    } else if (event.key === "Escape") {
      event.preventDefault();
      stopEditing();
      focusGrid();
    }
  };

  // ------------------------------------------------------------- pointer

  const onPointerDown = (
    target: GridTarget,
    event: MouseEvent<HTMLTableElement>,
  ) => {
    if (event.button !== 0) return;
    event.preventDefault();
    setMenu(null);
    if (editing !== null) stopEditing();
    focusGrid();
    switch (target.kind) {
      case "cell":
        if (event.shiftKey) {
          select({ current, end: target.pos });
        } else {
          moveTo(target.pos);
          drag.current = { kind: "select", base: WHOLE_GRID };
        }
        return;
      case "column":
        select({
          current: { row: 0, col: target.col },
          end: { row: SHEET_ROWS - 1, col: target.col },
        });
        return;
      case "row":
        select({
          current: { row: target.row, col: 0 },
          end: { row: target.row, col: SHEET_COLUMNS - 1 },
        });
        return;
      case "corner":
        select({
          current: A1,
          end: { row: SHEET_ROWS - 1, col: SHEET_COLUMNS - 1 },
        });
        return;
      case "fill":
        drag.current = { kind: "fill", base: range };
        return;
    }
  };

  const onPointerOver = (target: GridTarget) => {
    const kind = drag.current.kind;
    if (kind === null || target.kind !== "cell") return;
    const pos = target.pos;
    if (kind === "select") {
      if (pos.row !== selection.end.row || pos.col !== selection.end.col) {
        select({ current, end: pos });
      }
      return;
    }
    // The fill handle stretches the range one way only: down or right.
    const base = drag.current.base;
    const down = pos.row - base.bottom;
    const right = pos.col - base.right;
    const corner: CellPos =
      down > 0 && down >= right
        ? { row: pos.row, col: base.right }
        : right > 0
          ? { row: base.bottom, col: pos.col }
          : { row: base.bottom, col: base.right };
    select({ current: { row: base.top, col: base.left }, end: corner });
  };

  const onDoubleClick = (target: GridTarget) => {
    if (target.kind === "cell") startEditing("cell");
  };

  const onContextMenu = (
    target: GridTarget,
    at: { x: number; y: number },
    event: MouseEvent<HTMLTableElement>,
  ) => {
    event.preventDefault();
    if (editing !== null) stopEditing();
    if (target.kind === "cell") {
      const { row, col } = target.pos;
      const inside =
        row >= range.top &&
        row <= range.bottom &&
        col >= range.left &&
        col <= range.right;
      if (!inside) moveTo(target.pos);
    } else if (target.kind === "column") {
      select({
        current: { row: 0, col: target.col },
        end: { row: SHEET_ROWS - 1, col: target.col },
      });
    } else if (target.kind === "row") {
      select({
        current: { row: target.row, col: 0 },
        end: { row: target.row, col: SHEET_COLUMNS - 1 },
      });
    }
    setMenu(at);
  };

  // --------------------------------------------------------------- sheets

  const answerRename = (typed: string) => {
    if (rename === null) return;
    const result = renameSheet(book, rename.sheet, typed);
    if ("error" in result) {
      setRename({ ...rename, error: result.error });
      return;
    }
    setRename(null);
    change(result.book);
  };

  // ----------------------------------------------------------------- view

  const chooseSuggestion = (name: string) => {
    typeText(suggestionText(name));
    if (editing === "bar") barInput.current?.focus();
  };

  const ribbonState: SheetRibbonState = {
    style: currentCell?.style ?? {},
    canUndo: history.canUndo,
    canRedo: history.canRedo,
    canPaste: clip !== null,
    hasRange,
    chart: view.chart,
    gridlines: view.gridlines,
    frozenRows: view.frozenRows,
    frozenCols: view.frozenCols,
  };

  const cells = sheet?.cells ?? {};
  const styles = (pos: CellPos) => cells[cellRef(pos)]?.style;

  return (
    <div
      className={`kv-part-editor kv-sheet${readOnly ? " kv-sheet--read-only" : ""}`}
      data-testid="spreadsheet-editor"
    >
      <SpreadsheetRibbon
        state={ribbonState}
        readOnly={readOnly}
        onCommand={run}
      />

      <div className="kv-sheet-bar">
        <span className="kv-sheet-bar__ref" aria-label="Selection">
          {hasRange ? rangeText(range) : cellRef(current)}
        </span>
        <span className="kv-sheet-bar__fx" aria-hidden="true">
          fx
        </span>
        <div className="kv-sheet-bar__field">
          <input
            ref={barInput}
            className="kv-sheet-bar__input"
            aria-label="Formula bar"
            autoComplete="off"
            spellCheck={false}
            readOnly={readOnly}
            value={rawText}
            onFocus={() => {
              if (editing !== "bar") startEditing("bar");
            }}
            onChange={(event) => {
              typeText(event.target.value);
            }}
            onKeyDown={onEditKey}
            onBlur={() => {
              if (editing === "bar") stopEditing();
            }}
          />
          {suggestions.length > 0 ? (
            <ul
              className="kv-sheet-bar__suggestions"
              aria-label="Formula suggestions"
            >
              {suggestions.map((name, index) => (
                <li key={name}>
                  <button
                    type="button"
                    tabIndex={-1}
                    className={`kv-sheet-bar__suggestion${index === hint ? " is-picked" : ""}`}
                    {...(index === hint ? { "aria-current": true } : {})}
                    onMouseDown={(event) => {
                      event.preventDefault();
                    }}
                    onClick={() => {
                      chooseSuggestion(name);
                    }}
                  >
                    {name}
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
        </div>
      </div>

      <div className="kv-sheet__body">
        <div
          className="kv-sheet__scroll"
          style={{
            // Keyboard moves keep the cell clear of the headers and frozen panes.
            scrollPaddingTop: HEADER_HEIGHT + view.frozenRows * ROW_HEIGHT,
            scrollPaddingLeft:
              ROW_HEADER_WIDTH + view.frozenCols * COLUMN_WIDTH,
          }}
        >
          <SpreadsheetGrid
            shown={shown}
            styles={styles}
            current={current}
            range={range}
            editing={editing === "cell"}
            editText={rawText}
            gridlines={view.gridlines}
            frozenRows={view.frozenRows}
            frozenCols={view.frozenCols}
            gridRef={gridRef}
            onPointerDown={onPointerDown}
            onPointerOver={onPointerOver}
            onDoubleClick={onDoubleClick}
            onContextMenu={onContextMenu}
            onKeyDown={onGridKey}
            onEditText={typeText}
            onEditKey={onEditKey}
            onEditBlur={() => {
              if (editing === "cell") stopEditing();
            }}
          />
        </div>
        {view.chart ? <SheetChart bars={bars} /> : null}
      </div>

      <SheetTabs
        book={book}
        active={sheetIndex}
        readOnly={readOnly}
        onShow={showSheet}
        onRename={(index) => {
          if (!readOnly) setRename({ sheet: index, error: null });
        }}
        onDelete={(index) => {
          change(deleteSheet(book, index));
          moveTo(A1);
          focusGrid();
        }}
        onAdd={() => {
          change(addSheet(book));
          moveTo(A1);
          focusGrid();
        }}
      />

      <footer className="kv-sheet__status" aria-label="Sheet status">
        <span>{`Cell: ${cellRef(current)}`}</span>
        {hasRange ? <span>{`Selected: ${rangeText(range)}`}</span> : null}
        <span>{`Used: ${String(sheet === undefined ? 0 : usedCellCount(sheet))}`}</span>
        <span className="kv-sheet__status-name">{sheet?.name ?? ""}</span>
        {view.frozenRows > 0 ? (
          <span>{`${String(view.frozenRows)}R frozen`}</span>
        ) : null}
        {view.frozenCols > 0 ? (
          <span>{`${String(view.frozenCols)}C frozen`}</span>
        ) : null}
        <span className="kv-sheet__status-save" role="status">
          {note === "saving" ? "Saving..." : note === "saved" ? "Saved ✓" : ""}
        </span>
      </footer>

      {menu === null ? null : (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          readOnly={readOnly}
          canPaste={clip !== null}
          onChoose={runEntry}
          onClose={() => {
            setMenu(null);
            focusGrid();
          }}
        />
      )}

      {rename === null ? null : (
        <RenameDialog
          key={rename.sheet}
          initial={book.sheets[rename.sheet]?.name ?? ""}
          error={rename.error}
          onAnswer={answerRename}
          onCancel={() => {
            setRename(null);
          }}
        />
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------
// Sheet tabs

function SheetTabs({
  book,
  active,
  readOnly,
  onShow,
  onRename,
  onDelete,
  onAdd,
}: {
  book: Workbook;
  active: number;
  readOnly: boolean;
  onShow: (index: number) => void;
  onRename: (index: number) => void;
  onDelete: (index: number) => void;
  onAdd: () => void;
}) {
  const last = book.sheets.length <= 1;
  const shown = book.sheets[active];
  // The arrows, Home and End move between the tabs; Enter or Space shows one.
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const tabs = [
      ...event.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]'),
    ];
    const at = tabs.indexOf(document.activeElement as HTMLElement);
    if (at < 0) return;
    const moves: Record<string, number> = {
      ArrowRight: (at + 1) % tabs.length,
      ArrowLeft: (at - 1 + tabs.length) % tabs.length,
      Home: 0,
      End: tabs.length - 1,
    };
    const next = moves[event.key];
    if (next === undefined) return;
    event.preventDefault();
    tabs[next]?.focus();
  };
  return (
    <div className="kv-sheet-tabs">
      <div
        className="kv-sheet-tabs__list"
        role="tablist"
        aria-label="Sheets"
        onKeyDown={onKey}
      >
        {book.sheets.map((item, index) => (
          <button
            key={item.id}
            type="button"
            role="tab"
            aria-selected={index === active}
            tabIndex={index === active ? 0 : -1}
            className="kv-sheet-tabs__tab"
            title={readOnly ? item.name : "Double-click to rename"}
            onClick={() => {
              onShow(index);
            }}
            onDoubleClick={() => {
              onRename(index);
            }}
          >
            {item.name}
          </button>
        ))}
      </div>
      {readOnly || shown === undefined ? null : (
        <>
          <button
            type="button"
            className="kv-sheet-tabs__action"
            aria-label={`Rename ${shown.name}`}
            title="Rename sheet"
            onClick={() => {
              onRename(active);
            }}
          >
            ✎
          </button>
          {last ? null : (
            <button
              type="button"
              className="kv-sheet-tabs__action"
              aria-label={`Delete ${shown.name}`}
              title="Delete sheet"
              onClick={() => {
                onDelete(active);
              }}
            >
              ×
            </button>
          )}
          <button
            type="button"
            className="kv-sheet-tabs__add"
            title={ADD_SHEET_LABEL}
            onClick={onAdd}
          >
            <span className="kv-sheet-tabs__add-icon" aria-hidden="true">
              +
            </span>
            {ADD_SHEET_LABEL}
          </button>
        </>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------
// Context menu and the rename dialog

function ContextMenu({
  x,
  y,
  readOnly,
  canPaste,
  onChoose,
  onClose,
}: {
  x: number;
  y: number;
  readOnly: boolean;
  canPaste: boolean;
  onChoose: (entry: ContextEntry) => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useLayoutEffect(() => {
    close.current = onClose;
  });
  // Near the window's right or bottom edge the menu opens leftwards or upwards.
  useLayoutEffect(() => {
    const box = ref.current;
    if (box === null) return;
    const { width, height } = box.getBoundingClientRect();
    box.style.left = `${String(Math.max(0, Math.min(x, window.innerWidth - width - 4)))}px`;
    box.style.top = `${String(Math.max(0, Math.min(y, window.innerHeight - height - 4)))}px`;
  }, [x, y]);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>("button:not(:disabled)")?.focus();
    const away = (event: globalThis.MouseEvent) => {
      if (event.target instanceof Node && ref.current?.contains(event.target))
        return;
      close.current();
    };
    window.addEventListener("mousedown", away);
    return () => {
      window.removeEventListener("mousedown", away);
    };
  }, []);
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [
      ...(ref.current?.querySelectorAll<HTMLElement>("button:not(:disabled)") ??
        []),
    ];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    }
  };
  return (
    <div
      ref={ref}
      className="kv-sheet-menu"
      role="menu"
      aria-label="Cell menu"
      style={{ left: x, top: y }}
      onKeyDown={onKey}
      onContextMenu={(event) => {
        // A second menu key press, or a right click on the menu, keeps this menu.
        event.preventDefault();
      }}
    >
      {CONTEXT_ENTRIES.map((entry) => {
        const disabled =
          entry === "Copy"
            ? false
            : readOnly || (entry === "Paste" && !canPaste);
        return (
          <button
            key={entry}
            type="button"
            role="menuitem"
            className="kv-sheet-menu__item"
            disabled={disabled}
            onClick={() => {
              onChoose(entry);
            }}
          >
            {entry}
          </button>
        );
      })}
    </div>
  );
}

function RenameDialog({
  initial,
  error,
  onAnswer,
  onCancel,
}: {
  initial: string;
  error: string | null;
  onAnswer: (typed: string) => void;
  onCancel: () => void;
}) {
  const [typed, setTyped] = useState(initial);
  const ids = useId();
  const input = useRef<HTMLInputElement>(null);
  // After the dialog has taken the focus (its effect runs first).
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const submit = (event: SyntheticEvent) => {
    event.preventDefault();
    onAnswer(typed);
  };
  return (
    <PlayerDialog
      label="Rename sheet"
      level="workspace"
      onClose={onCancel}
      actions={
        <>
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={onCancel}
          >
            Cancel
          </button>
          <button
            type="submit"
            form={`${ids}-form`}
            className="kv-button kv-button--primary"
          >
            OK
          </button>
        </>
      }
    >
      <form id={`${ids}-form`} className="kv-sheet-rename" onSubmit={submit}>
        <label className="kv-sheet-rename__label" htmlFor={`${ids}-input`}>
          {RENAME_PROMPT}
        </label>
        <input
          ref={input}
          id={`${ids}-input`}
          className="kv-sheet-rename__input"
          type="text"
          autoComplete="off"
          spellCheck={false}
          value={typed}
          aria-invalid={error === null ? undefined : true}
          {...(error === null ? {} : { "aria-describedby": `${ids}-error` })}
          onChange={(event) => {
            setTyped(event.target.value);
          }}
        />
        {error === null ? null : (
          <p
            id={`${ids}-error`}
            className="kv-sheet-rename__error"
            role="alert"
          >
            {error}
          </p>
        )}
      </form>
    </PlayerDialog>
  );
}
