// The spreadsheet's grid: the A1–Z50 cells with their column and row
// headers, the current cell and the range, the fill handle and the cell
// being edited. The grid only draws and reports pointer events; what they
// mean is the editor's business. Cells are memoised: a change repaints only
// the cells whose text, style or selection changed.
import {
  memo,
  useLayoutEffect,
  useRef,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type Ref,
} from "react";

import {
  cellRef,
  columnLetters,
  SHEET_COLUMNS,
  SHEET_ROWS,
  type CellPos,
  type CellRange,
  type CellStyle,
} from "./workbook";
import type { ShownCell } from "./workbookEval";

/** Fixed sizes, so frozen rows and columns know where to stick. */
export const COLUMN_WIDTH = 96;
export const ROW_HEIGHT = 24;
export const HEADER_HEIGHT = 24;
export const ROW_HEADER_WIDTH = 44;

export const FILL_HANDLE_TITLE = "Drag to fill";

const COLUMNS = Array.from({ length: SHEET_COLUMNS }, (_, col) => col);
const ROWS = Array.from({ length: SHEET_ROWS }, (_, row) => row);

/** What a pointer event landed on. */
export type GridTarget =
  | { kind: "cell"; pos: CellPos }
  | { kind: "column"; col: number }
  | { kind: "row"; row: number }
  | { kind: "corner" }
  | { kind: "fill" };

function targetOf(element: EventTarget | null): GridTarget | null {
  if (!(element instanceof Element)) return null;
  // Pointer use inside the cell being edited belongs to its text field.
  if (element.closest(".kv-sheet-cell__input") !== null) return null;
  if (element.closest("[data-fill]") !== null) return { kind: "fill" };
  const found = element.closest<HTMLElement>(
    "[data-row],[data-col-head],[data-row-head],[data-corner]",
  );
  if (found === null) return null;
  const { row, col, colHead, rowHead } = found.dataset;
  if (row !== undefined && col !== undefined) {
    return { kind: "cell", pos: { row: Number(row), col: Number(col) } };
  }
  if (colHead !== undefined) return { kind: "column", col: Number(colHead) };
  if (rowHead !== undefined) return { kind: "row", row: Number(rowHead) };
  return { kind: "corner" };
}

function inRange(range: CellRange, row: number, col: number): boolean {
  return (
    row >= range.top &&
    row <= range.bottom &&
    col >= range.left &&
    col <= range.right
  );
}

function stickyStyle(
  row: number | null,
  col: number | null,
  frozenRows: number,
  frozenCols: number,
): { style?: CSSProperties; frozen: boolean; both?: boolean } {
  const top =
    row !== null && row < frozenRows
      ? HEADER_HEIGHT + row * ROW_HEIGHT
      : undefined;
  const left =
    col !== null && col < frozenCols
      ? ROW_HEADER_WIDTH + col * COLUMN_WIDTH
      : undefined;
  if (top === undefined && left === undefined) return { frozen: false };
  return {
    style: { top, left },
    frozen: true,
    both: top !== undefined && left !== undefined,
  };
}

interface CellProps {
  row: number;
  col: number;
  /** The shown value, its kind as plain values so equal cells stay equal. */
  text: string;
  numeric: boolean;
  error: boolean;
  style: CellStyle | undefined;
  selected: boolean;
  current: boolean;
  /** The selection's bottom-right cell carries the fill handle. */
  handle: boolean;
  frozenRows: number;
  frozenCols: number;
}

function cellLook(
  style: CellStyle | undefined,
  numeric: boolean,
): CSSProperties {
  const look: CSSProperties = {};
  if (style?.bold === true) look.fontWeight = 700;
  if (style?.italic === true) look.fontStyle = "italic";
  if (style?.underline === true) look.textDecoration = "underline";
  look.textAlign = style?.align ?? (numeric ? "right" : "left");
  if (style?.color !== undefined) look.color = style.color;
  if (style?.bgColor !== undefined) look.backgroundColor = style.bgColor;
  return look;
}

const GridCell = memo(function GridCell({
  row,
  col,
  text,
  numeric,
  error,
  style,
  selected,
  current,
  handle,
  frozenRows,
  frozenCols,
}: CellProps) {
  const sticky = stickyStyle(row, col, frozenRows, frozenCols);
  const classes = ["kv-sheet-cell"];
  if (selected) classes.push("is-selected");
  if (current) classes.push("is-current");
  if (error) classes.push("is-error");
  if (sticky.frozen) classes.push("is-frozen");
  if (sticky.both === true) classes.push("is-frozen-both");
  if (handle) classes.push("has-handle");
  const ref = cellRef({ row, col });
  return (
    <td
      role="gridcell"
      className={classes.join(" ")}
      data-row={row}
      data-col={col}
      data-cell={ref}
      aria-selected={selected || current}
      style={{ ...cellLook(style, numeric && !error), ...sticky.style }}
    >
      <span className="kv-sheet-cell__text">{text}</span>
      {handle ? (
        <span
          className="kv-sheet-cell__handle"
          data-fill=""
          title={FILL_HANDLE_TITLE}
          aria-label={FILL_HANDLE_TITLE}
          role="button"
        />
      ) : null}
    </td>
  );
});

interface EditingCellProps {
  row: number;
  col: number;
  text: string;
  style: CellStyle | undefined;
  frozenRows: number;
  frozenCols: number;
  onText: (text: string) => void;
  onKey: (event: KeyboardEvent<HTMLInputElement>) => void;
  onBlur: () => void;
}

function EditingCell({
  row,
  col,
  text,
  style,
  frozenRows,
  frozenCols,
  onText,
  onKey,
  onBlur,
}: EditingCellProps) {
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const field = input.current;
    if (field === null) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  }, []);
  const sticky = stickyStyle(row, col, frozenRows, frozenCols);
  const ref = cellRef({ row, col });
  return (
    <td
      role="gridcell"
      className={`kv-sheet-cell is-current is-editing${sticky.frozen ? " is-frozen" : ""}${sticky.both === true ? " is-frozen-both" : ""}`}
      data-row={row}
      data-col={col}
      data-cell={ref}
      aria-selected="true"
      style={{
        ...(style?.bgColor === undefined
          ? {}
          : { backgroundColor: style.bgColor }),
        ...sticky.style,
      }}
    >
      <input
        ref={input}
        className="kv-sheet-cell__input"
        aria-label={`Edit ${ref}`}
        autoComplete="off"
        spellCheck={false}
        value={text}
        style={{
          fontWeight: style?.bold === true ? 700 : undefined,
          fontStyle: style?.italic === true ? "italic" : undefined,
          color: style?.color,
        }}
        onChange={(event) => {
          onText(event.target.value);
        }}
        onKeyDown={onKey}
        onBlur={onBlur}
      />
    </td>
  );
}

/** Just below a cell's left edge, where a menu opened from the keyboard goes. */
export function menuPlace(
  grid: HTMLElement,
  pos: CellPos,
): { x: number; y: number } {
  const box = grid
    .querySelector(`[data-cell="${cellRef(pos)}"]`)
    ?.getBoundingClientRect();
  return box === undefined
    ? { x: 0, y: 0 }
    : { x: box.left + 8, y: box.bottom + 2 };
}

export interface SpreadsheetGridProps {
  /** The shown value of every grid cell, row by row. */
  shown: readonly (readonly ShownCell[])[];
  styles: (pos: CellPos) => CellStyle | undefined;
  current: CellPos;
  range: CellRange;
  editing: boolean;
  editText: string;
  gridlines: boolean;
  frozenRows: number;
  frozenCols: number;
  gridRef: Ref<HTMLTableElement>;
  onPointerDown: (
    target: GridTarget,
    event: MouseEvent<HTMLTableElement>,
  ) => void;
  onPointerOver: (target: GridTarget) => void;
  onDoubleClick: (target: GridTarget) => void;
  /** At the pointer, or below the current cell when opened from the keyboard. */
  onContextMenu: (
    target: GridTarget,
    at: { x: number; y: number },
    event: MouseEvent<HTMLTableElement>,
  ) => void;
  onKeyDown: (event: KeyboardEvent<HTMLTableElement>) => void;
  onEditText: (text: string) => void;
  onEditKey: (event: KeyboardEvent<HTMLInputElement>) => void;
  onEditBlur: () => void;
}

export function SpreadsheetGrid({
  shown,
  styles,
  current,
  range,
  editing,
  editText,
  gridlines,
  frozenRows,
  frozenCols,
  gridRef,
  onPointerDown,
  onPointerOver,
  onDoubleClick,
  onContextMenu,
  onKeyDown,
  onEditText,
  onEditKey,
  onEditBlur,
}: SpreadsheetGridProps) {
  const oneCell = range.top === range.bottom && range.left === range.right;
  return (
    <table
      ref={gridRef}
      role="grid"
      aria-label="Sheet cells"
      aria-multiselectable="true"
      tabIndex={0}
      className={`kv-sheet-grid${gridlines ? "" : " kv-sheet-grid--plain"}`}
      style={
        {
          "--kv-sheet-col": `${String(COLUMN_WIDTH)}px`,
          "--kv-sheet-row": `${String(ROW_HEIGHT)}px`,
          "--kv-sheet-head": `${String(HEADER_HEIGHT)}px`,
          "--kv-sheet-rowhead": `${String(ROW_HEADER_WIDTH)}px`,
        } as CSSProperties
      }
      onKeyDown={onKeyDown}
      onMouseDown={(event) => {
        const target = targetOf(event.target);
        if (target !== null) onPointerDown(target, event);
      }}
      onMouseOver={(event) => {
        const target = targetOf(event.target);
        if (target !== null) onPointerOver(target);
      }}
      onDoubleClick={(event) => {
        const target = targetOf(event.target);
        if (target !== null) onDoubleClick(target);
      }}
      onContextMenu={(event) => {
        // The menu key (or Shift+F10) on the focused grid opens the menu of
        // the current cell.
        if (event.target === event.currentTarget) {
          onContextMenu(
            { kind: "cell", pos: current },
            menuPlace(event.currentTarget, current),
            event,
          );
          return;
        }
        const target = targetOf(event.target);
        if (target !== null)
          onContextMenu(target, { x: event.clientX, y: event.clientY }, event);
      }}
    >
      <colgroup>
        <col className="kv-sheet-grid__rowhead-col" />
        {COLUMNS.map((col) => (
          <col key={col} className="kv-sheet-grid__col" />
        ))}
      </colgroup>
      <thead>
        <tr role="row">
          <th
            className="kv-sheet-grid__corner"
            data-corner=""
            role="columnheader"
            aria-label="Select all cells"
            title="Select all cells"
          />
          {COLUMNS.map((col) => {
            const sticky = stickyStyle(null, col, 0, frozenCols);
            return (
              <th
                key={col}
                role="columnheader"
                className={`kv-sheet-grid__colhead${
                  col >= range.left && col <= range.right ? " is-marked" : ""
                }${sticky.frozen ? " is-frozen" : ""}`}
                data-col-head={col}
                style={sticky.style}
              >
                {columnLetters(col)}
              </th>
            );
          })}
        </tr>
      </thead>
      <tbody>
        {ROWS.map((row) => {
          const rowSticky = stickyStyle(row, null, frozenRows, 0);
          return (
            <tr key={row} role="row">
              <th
                role="rowheader"
                className={`kv-sheet-grid__rowhead${
                  row >= range.top && row <= range.bottom ? " is-marked" : ""
                }${rowSticky.frozen ? " is-frozen" : ""}`}
                data-row-head={row}
                style={rowSticky.style}
              >
                {row + 1}
              </th>
              {COLUMNS.map((col) => {
                const isCurrent = row === current.row && col === current.col;
                const style = styles({ row, col });
                if (isCurrent && editing) {
                  return (
                    <EditingCell
                      key={col}
                      row={row}
                      col={col}
                      text={editText}
                      style={style}
                      frozenRows={frozenRows}
                      frozenCols={frozenCols}
                      onText={onEditText}
                      onKey={onEditKey}
                      onBlur={onEditBlur}
                    />
                  );
                }
                const cell = shown[row]?.[col] ?? EMPTY_SHOWN;
                return (
                  <GridCell
                    key={col}
                    row={row}
                    col={col}
                    text={cell.text}
                    numeric={cell.numeric !== null}
                    error={cell.error}
                    style={style}
                    selected={!oneCell && inRange(range, row, col)}
                    current={isCurrent}
                    handle={row === range.bottom && col === range.right}
                    frozenRows={frozenRows}
                    frozenCols={frozenCols}
                  />
                );
              })}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export const EMPTY_SHOWN: ShownCell = { text: "", numeric: null, error: false };
