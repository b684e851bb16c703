import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { StoredQuestion } from "./examStore";
import { readWorkDocument } from "./playerWork";
import { PracticalWorkspace } from "./PracticalWorkspace";
import { SpreadsheetEditor } from "./SpreadsheetEditor";
import { echoingParent } from "./testing/echoingParent";
import type { Cell, Workbook } from "./workbook";

/** A parent that keeps the reported text and hands it back, as the workspace does. */
const Harness = echoingParent(SpreadsheetEditor);

function bookText(
  cells: Record<string, string>,
  more: Workbook["sheets"] = [],
) {
  const book: Workbook = {
    version: 2,
    sheets: [
      {
        id: "sheet-1",
        name: "Sheet 1",
        cells: Object.fromEntries(
          Object.entries(cells).map(([ref, v]) => [ref, { v } satisfies Cell]),
        ),
      },
      ...more,
    ],
    activeSheet: 0,
    meta: {
      createdAt: "2026-01-01T00:00:00.000Z",
      updatedAt: "2026-01-01T00:00:00.000Z",
    },
  };
  return JSON.stringify(book);
}

const grid = () => screen.getByRole("grid", { name: "Sheet cells" });
const status = () => screen.getByRole("contentinfo", { name: "Sheet status" });
const formulaBar = () =>
  screen.getByRole<HTMLInputElement>("textbox", { name: "Formula bar" });

function cell(ref: string): HTMLElement {
  const found = grid().querySelector<HTMLElement>(`[data-cell="${ref}"]`);
  if (found === null) throw new Error(`no cell ${ref}`);
  return found;
}

const shownText = (ref: string) => cell(ref).textContent;

function click(ref: string, shiftKey = false) {
  fireEvent.mouseDown(cell(ref), { button: 0, shiftKey });
  fireEvent.mouseUp(cell(ref));
}

function key(key: string, options: Partial<KeyboardEventInit> = {}) {
  const target =
    document.activeElement instanceof HTMLElement &&
    document.activeElement !== document.body
      ? document.activeElement
      : grid();
  fireEvent.keyDown(target, { key, ...options });
}

const editor = (ref: string) =>
  screen.getByRole<HTMLInputElement>("textbox", { name: `Edit ${ref}` });

/** Types text into the current cell the way a keyboard does: the first character starts the edit. */
function typeInCell(ref: string, text: string) {
  fireEvent.keyDown(grid(), { key: text[0] });
  for (let end = 2; end <= text.length; end++) {
    fireEvent.change(editor(ref), { target: { value: text.slice(0, end) } });
  }
}

function press(name: string) {
  const button = screen.getByRole("button", { name });
  fireEvent.mouseDown(button);
  fireEvent.click(button);
}

function ribbonTab(name: string) {
  fireEvent.click(screen.getByRole("tab", { name }));
}

function lastBook(onChange: ReturnType<typeof vi.fn>): Workbook {
  const calls = onChange.mock.calls;
  const text: unknown = calls[calls.length - 1]?.[0];
  if (typeof text !== "string") throw new Error("nothing reported");
  return JSON.parse(text) as Workbook;
}

function cellsOf(book: Workbook, sheet = 0): Record<string, string> {
  return Object.fromEntries(
    Object.entries(book.sheets[sheet]?.cells ?? {}).map(([ref, c]) => [
      ref,
      c.v,
    ]),
  );
}

describe("spreadsheet editor", () => {
  let writeText: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText },
    });
  });
  afterEach(() => {
    Reflect.deleteProperty(navigator, "clipboard");
  });

  it("evaluates a formula typed into a cell and reports a version 2 workbook, never on mount", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    expect(onChange).not.toHaveBeenCalled();

    click("A1");
    typeInCell("A1", "2");
    key("Tab");
    typeInCell("B1", "3");
    key("Tab");
    typeInCell("C1", "=A1+B1");
    key("Enter");

    expect(shownText("C1")).toBe("5");
    expect(within(status()).getByText("Cell: C2")).toBeVisible();
    expect(within(status()).getByText("Used: 3")).toBeVisible();
    const book = lastBook(onChange);
    expect(book.version).toBe(2);
    expect(book.sheets.map((s) => s.name)).toEqual(["Sheet 1"]);
    expect(cellsOf(book)).toEqual({ A1: "2", B1: "3", C1: "=A1+B1" });

    // A word in B1 turns the sum into the engine's error.
    click("B1");
    typeInCell("B1", "x");
    key("Enter");
    expect(shownText("C1")).toMatch(/^#[A-Z]/);
  });

  it("moves, extends and edits with the keyboard", () => {
    const onChange = vi.fn();
    render(<Harness initial={bookText({ B2: "keep" })} onChange={onChange} />);
    click("B2");
    const steps: [string, Partial<KeyboardEventInit>, string, string | null][] =
      [
        ["ArrowRight", {}, "C2", null],
        ["ArrowDown", { shiftKey: true }, "C2", "C2:C3"],
        ["ArrowLeft", { shiftKey: true }, "C2", "B2:C3"],
        ["Escape", {}, "C2", null],
        ["Tab", { shiftKey: true }, "B2", null],
        ["Enter", {}, "B3", null],
        ["Enter", { shiftKey: true }, "B2", null],
        ["ArrowUp", {}, "B1", null],
        ["ArrowUp", {}, "B1", null], // the grid's edge holds
        ["a", { ctrlKey: true }, "A1", "A1:Z50"],
        ["ArrowLeft", {}, "A1", null],
      ];
    for (const [name, options, at, selected] of steps) {
      key(name, options);
      expect(within(status()).getByText(`Cell: ${at}`)).toBeVisible();
      const range = within(status()).queryByText(/^Selected: /);
      expect(range?.textContent ?? null).toBe(
        selected === null ? null : `Selected: ${selected}`,
      );
    }
    expect(onChange).not.toHaveBeenCalled();

    // F2 edits the text as it is; Escape stops and keeps what was typed.
    click("B2");
    key("F2");
    expect(editor("B2").value).toBe("keep");
    fireEvent.change(editor("B2"), { target: { value: "kept" } });
    key("Escape");
    expect(screen.queryByRole("textbox", { name: "Edit B2" })).toBeNull();
    expect(shownText("B2")).toBe("kept");
    expect(within(status()).getByText("Cell: B2")).toBeVisible();

    // Typing replaces the text; Tab commits and moves right.
    typeInCell("B2", "new");
    key("Tab");
    expect(shownText("B2")).toBe("new");
    expect(within(status()).getByText("Cell: C2")).toBeVisible();

    // Leaving the cell commits it.
    typeInCell("C2", "left");
    fireEvent.blur(editor("C2"));
    expect(screen.queryByRole("textbox", { name: "Edit C2" })).toBeNull();
    expect(shownText("C2")).toBe("left");

    // Delete clears the range.
    click("B2");
    click("C2", true);
    key("Delete");
    expect(cellsOf(lastBook(onChange))).toEqual({});
  });

  it("copies as TSV, pastes the internal clip clipped at the grid's edge, and undoes and redoes it", () => {
    const onChange = vi.fn();
    const nine = {
      A1: "1",
      B1: "2",
      C1: "=A1+B1",
      A2: "4",
      B2: "5",
      C2: "6",
      A3: "7",
      B3: "8",
      C3: "9",
    };
    render(<Harness initial={bookText(nine)} onChange={onChange} />);
    click("A1");
    click("C3", true);
    key("c", { ctrlKey: true });
    expect(writeText).toHaveBeenCalledWith("1\t2\t3\n4\t5\t6\n7\t8\t9");

    click("Y49");
    key("v", { metaKey: true });
    expect([
      shownText("Y49"),
      shownText("Z49"),
      shownText("Y50"),
      shownText("Z50"),
    ]).toEqual(["1", "2", "4", "5"]);
    const pasted = cellsOf(lastBook(onChange));
    expect(
      Object.keys(pasted)
        .filter((ref) => !(ref in nine))
        .sort(),
    ).toEqual(["Y49", "Y50", "Z49", "Z50"]);

    key("z", { ctrlKey: true });
    expect(shownText("Y49")).toBe("");
    expect(cellsOf(lastBook(onChange))).toEqual(nine);
    key("y", { ctrlKey: true });
    expect(shownText("Z50")).toBe("5");
    key("z", { ctrlKey: true });
    key("z", { ctrlKey: true, shiftKey: true });
    expect(shownText("Z50")).toBe("5");

    // Cut empties the range; the clip is still there to paste elsewhere.
    click("A1");
    click("A2", true);
    key("x", { ctrlKey: true });
    expect([shownText("A1"), shownText("A2")]).toEqual(["", ""]);
    click("E5");
    key("v", { ctrlKey: true });
    expect([shownText("E5"), shownText("E6")]).toEqual(["1", "4"]);
  });

  it("takes one undo step for a whole typed edit, and keeps its history when the parent echoes", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    click("B2");
    typeInCell("B2", "hello");
    key("Enter");
    typeInCell("B3", "=1+1");
    key("Enter");
    expect(onChange.mock.calls.length).toBeGreaterThan(5);
    // Every report has come back as the value: the cursor and the history stay.
    expect(within(status()).getByText("Cell: B4")).toBeVisible();
    expect(screen.getByRole("button", { name: "Undo" })).toBeEnabled();

    key("z", { ctrlKey: true });
    expect(shownText("B3")).toBe("");
    expect(shownText("B2")).toBe("hello");
    key("z", { ctrlKey: true });
    expect(shownText("B2")).toBe("");
    expect(screen.getByRole("button", { name: "Undo" })).toBeDisabled();
    press("Redo");
    press("Redo");
    expect(shownText("B3")).toBe("2");
    expect(screen.getByRole("button", { name: "Redo" })).toBeDisabled();
  });

  it("takes a different value from outside as a new workbook, the legacy flat map included", () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <SpreadsheetEditor value="" readOnly={false} onChange={onChange} />,
    );
    click("C3");
    typeInCell("C3", "x");
    key("Enter");
    const reported = onChange.mock.calls.at(-1)?.[0] as string;
    rerender(
      <SpreadsheetEditor
        value={reported}
        readOnly={false}
        onChange={onChange}
      />,
    );
    expect(within(status()).getByText("Cell: C4")).toBeVisible();

    const calls = onChange.mock.calls.length;
    rerender(
      <SpreadsheetEditor
        value={JSON.stringify({ A1: "5", A2: "=A1*2" })}
        readOnly={false}
        onChange={onChange}
      />,
    );
    expect(onChange).toHaveBeenCalledTimes(calls);
    expect(shownText("A2")).toBe("10");
    expect(shownText("C3")).toBe("");
    expect(within(status()).getByText("Cell: A1")).toBeVisible();
    expect(within(status()).getByText("Sheet 1")).toBeVisible();
    expect(screen.getByRole("button", { name: "Undo" })).toBeDisabled();

    click("B1");
    typeInCell("B1", "7");
    key("Enter");
    const saved = lastBook(onChange);
    expect(saved.version).toBe(2);
    expect(saved.sheets[0]?.id).toBe("sheet-1");
    expect(cellsOf(saved)).toEqual({ A1: "5", A2: "=A1*2", B1: "7" });
  });

  it("lists formula suggestions in the formula bar and sets the chosen one", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    click("B2");
    click("C3", true);
    expect(screen.getByLabelText("Selection")).toHaveTextContent("B2:C3");
    click("A1");
    expect(screen.getByLabelText("Selection")).toHaveTextContent("A1");

    act(() => {
      formulaBar().focus();
    });
    fireEvent.change(formulaBar(), { target: { value: "=" } });
    const list = () =>
      screen.getByRole("list", { name: "Formula suggestions" });
    expect(within(list()).getAllByRole("button")).toHaveLength(8);
    fireEvent.change(formulaBar(), { target: { value: "=su" } });
    expect(
      within(list())
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["SUM", "SUMIF", "SUMIFS"]);
    // The bar changes the cell as one types.
    expect(lastBook(onChange).sheets[0]?.cells.A1?.v).toBe("=su");
    expect(shownText("A1")).toMatch(/^#NAME/);
    press("SUMIF");
    expect(formulaBar().value).toBe("=SUMIF(");
    fireEvent.change(formulaBar(), { target: { value: "=SUM(4,5)" } });
    key("Enter");
    expect(shownText("A1")).toBe("9");
    expect(within(status()).getByText("Cell: A2")).toBeVisible();
    expect(
      screen.queryByRole("list", { name: "Formula suggestions" }),
    ).toBeNull();

    // The whole edit in the bar is one undo step.
    key("z", { ctrlKey: true });
    expect(shownText("A1")).toBe("");

    // In the cell, the arrows pick a suggestion (wrapping round) and Enter
    // takes it without ending the edit; without a pick Enter commits.
    click("B1");
    typeInCell("B1", "=co");
    const names = () =>
      within(list())
        .getAllByRole("button")
        .map((b) => b.textContent);
    expect(names()).toEqual([
      "COUNT",
      "COUNTA",
      "COUNTIF",
      "COUNTIFS",
      "CONCATENATE",
    ]);
    const picked = () =>
      within(list())
        .getAllByRole("button")
        .filter((b) => b.getAttribute("aria-current") === "true")
        .map((b) => b.textContent);
    key("ArrowUp");
    expect(picked()).toEqual(["CONCATENATE"]);
    key("ArrowDown");
    key("ArrowDown");
    expect(picked()).toEqual(["COUNTA"]);
    key("Enter");
    expect(editor("B1").value).toBe("=COUNTA(");
    expect(picked()).toEqual([]);
    fireEvent.change(editor("B1"), { target: { value: "=COUNTA(A1:A3)" } });
    key("Enter");
    expect(shownText("B1")).toBe("0");
    expect(within(status()).getByText("Cell: B2")).toBeVisible();
  });

  it("keeps the keyboard on the grid: clicks in the edited text, the menu key, undo mid-edit, the ribbon", () => {
    const onChange = vi.fn();
    render(<Harness initial={bookText({ A1: "one" })} onChange={onChange} />);
    click("A1");
    key("F2");
    // A click inside the cell's own text places the caret; the edit goes on.
    fireEvent.mouseDown(editor("A1"), { button: 0 });
    expect(editor("A1")).toHaveFocus();

    // Undo mid-edit ends the edit and gives the keyboard back to the grid.
    fireEvent.change(editor("A1"), { target: { value: "two" } });
    press("Undo");
    expect(screen.queryByRole("textbox", { name: "Edit A1" })).toBeNull();
    expect(grid()).toHaveFocus();
    expect(shownText("A1")).toBe("one");

    // The menu key, Shift+F10 or a context menu on the focused grid opens
    // the current cell's menu.
    for (const opening of [
      () => {
        key("ContextMenu");
      },
      () => {
        key("F10", { shiftKey: true });
      },
      () => {
        fireEvent.contextMenu(grid());
      },
    ]) {
      opening();
      const menu = screen.getByRole("menu", { name: "Cell menu" });
      expect(
        within(menu).getByRole("menuitem", { name: "Insert Row Above" }),
      ).toHaveFocus();
      key("Escape");
      expect(screen.queryByRole("menu")).toBeNull();
      expect(grid()).toHaveFocus();
    }
    key("F10");
    expect(screen.queryByRole("menu")).toBeNull();

    // A number format chosen from the list hands the keyboard back.
    const format = screen.getByRole("combobox", { name: "Number Format" });
    act(() => {
      format.focus();
    });
    fireEvent.change(format, { target: { value: "0.00" } });
    expect(grid()).toHaveFocus();
    key("Delete");
    expect(shownText("A1")).toBe("");
  });

  it("adds, renames and deletes sheets, refusing a name another sheet has", () => {
    const onChange = vi.fn();
    render(<Harness initial={bookText({ A1: "4" })} onChange={onChange} />);
    click("B2");
    press("Add sheet");
    const tabs = () =>
      within(screen.getByRole("tablist", { name: "Sheets" })).getAllByRole(
        "tab",
      );
    expect(tabs().map((t) => t.textContent)).toEqual(["Sheet 1", "Sheet 2"]);
    expect(tabs()[1]).toHaveAttribute("aria-selected", "true");
    expect(within(status()).getByText("Cell: A1")).toBeVisible();
    expect(grid()).toHaveFocus();

    typeInCell("A1", "='Sheet 1'!A1*3");
    key("Enter");
    expect(shownText("A1")).toBe("12");

    fireEvent.doubleClick(tabs()[1] as HTMLElement);
    const dialog = screen.getByRole("dialog", { name: "Rename sheet" });
    const input = within(dialog).getByLabelText("Rename sheet:");
    expect(input).toHaveFocus();
    expect(input).toHaveValue("Sheet 2");
    fireEvent.change(input, { target: { value: "  sheet 1 " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(within(dialog).getByRole("alert")).toHaveTextContent(/sheet 1/i);
    expect(tabs().map((t) => t.textContent)).toEqual(["Sheet 1", "Sheet 2"]);

    // A blank answer changes nothing.
    const reports = onChange.mock.calls.length;
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onChange).toHaveBeenCalledTimes(reports);

    // Formulas name a sheet by its current name.
    fireEvent.click(tabs()[0] as HTMLElement);
    press("Rename Sheet 1");
    fireEvent.change(screen.getByLabelText("Rename sheet:"), {
      target: { value: "Prices" },
    });
    fireEvent.submit(screen.getByLabelText("Rename sheet:"));
    expect(tabs().map((t) => t.textContent)).toEqual(["Prices", "Sheet 2"]);
    // Only the shown sheet's tab is in the Tab order; the arrows go along.
    expect(tabs().map((t) => t.tabIndex)).toEqual([0, -1]);
    act(() => {
      tabs()[0]?.focus();
    });
    fireEvent.keyDown(tabs()[0] as HTMLElement, { key: "ArrowLeft" });
    expect(tabs()[1]).toHaveFocus();
    fireEvent.click(tabs()[1] as HTMLElement);
    expect(shownText("A1")).toMatch(/^#/);
    typeInCell("A1", "=Prices!A1*3");
    key("Enter");
    expect(shownText("A1")).toBe("12");

    // The last sheet deleted shows the new last one; the only sheet cannot go.
    press("Delete Sheet 2");
    expect(tabs().map((t) => t.textContent)).toEqual(["Prices"]);
    expect(within(status()).getByText("Prices")).toBeVisible();
    expect(screen.queryByRole("button", { name: "Delete Prices" })).toBeNull();
  });

  it("keeps selection and copy but no edit when read-only", () => {
    const onChange = vi.fn();
    render(
      <Harness
        initial={bookText({ A1: "1", B1: "2" })}
        readOnly
        onChange={onChange}
      />,
    );
    click("A1");
    click("B1", true);
    expect(within(status()).getByText("Selected: A1:B1")).toBeVisible();
    key("c", { ctrlKey: true });
    expect(writeText).toHaveBeenCalledWith("1\t2");

    key("x");
    key("Delete");
    key("F2");
    key("v", { ctrlKey: true });
    key("b", { ctrlKey: true });
    fireEvent.doubleClick(cell("A1"));
    expect(screen.queryByRole("textbox", { name: /^Edit / })).toBeNull();
    expect(formulaBar()).toHaveAttribute("readonly");
    for (const name of ["Undo", "Cut", "Paste", "Bold", "Σ Autosum"]) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    expect(screen.getByRole("button", { name: "Copy" })).toBeEnabled();
    ribbonTab("Insert");
    expect(
      screen.getByRole("button", { name: "Insert Row Above" }),
    ).toBeDisabled();
    ribbonTab("Data");
    expect(screen.getByRole("button", { name: "Sort A→Z" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Add sheet" })).toBeNull();

    fireEvent.contextMenu(cell("A1"));
    const menu = screen.getByRole("menu", { name: "Cell menu" });
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .filter((item) => !(item as HTMLButtonElement).disabled)
        .map((item) => item.textContent),
    ).toEqual(["Copy"]);
    expect([shownText("A1"), shownText("B1")]).toEqual(["1", "2"]);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("runs the ribbon's and the context menu's commands on the current cell or range", () => {
    const onChange = vi.fn();
    render(
      <Harness
        initial={bookText({ A1: "10", A3: "9", A4: "x", B1: "b" })}
        onChange={onChange}
      />,
    );
    click("A1");
    fireEvent.contextMenu(cell("A1"));
    const menu = screen.getByRole("menu", { name: "Cell menu" });
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((item) => item.textContent),
    ).toEqual([
      "Insert Row Above",
      "Delete Row",
      "Insert Column Left",
      "Delete Column",
      "Copy",
      "Cut",
      "Paste",
      "Clear Cell(s)",
    ]);
    fireEvent.click(
      within(menu).getByRole("menuitem", { name: "Insert Row Above" }),
    );
    expect(screen.queryByRole("menu")).toBeNull();
    expect(cellsOf(lastBook(onChange))).toEqual({
      A2: "10",
      A4: "9",
      A5: "x",
      B2: "b",
    });

    ribbonTab("Data");
    press("Sort A→Z");
    expect(cellsOf(lastBook(onChange))).toEqual({
      A1: "9",
      A2: "10",
      A3: "x",
      B2: "b",
    });

    ribbonTab("Home");
    click("A1");
    click("A2", true);
    press("Bold");
    press("Cell Fill Yellow (#fef9c3)");
    fireEvent.change(screen.getByRole("combobox", { name: "Number Format" }), {
      target: { value: "currency" },
    });
    const styled = lastBook(onChange).sheets[0]?.cells;
    expect(styled?.A1?.style).toEqual({
      bold: true,
      bgColor: "#fef9c3",
      numberFormat: "currency",
    });
    expect(styled?.A2?.style).toEqual(styled?.A1?.style);
    expect(cell("A1")).toHaveStyle({ fontWeight: "700" });
    expect(shownText("A2")).toMatch(/^₦10\.00$/);
    key("b", { ctrlKey: true });
    key("i", { metaKey: true });
    const toggled = lastBook(onChange).sheets[0]?.cells.A2?.style;
    expect(toggled?.bold).not.toBe(true);
    expect(toggled?.italic).toBe(true);
    expect(screen.getByRole("button", { name: "Italic" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );

    click("A3");
    press("Σ Autosum");
    expect(lastBook(onChange).sheets[0]?.cells.A3?.v).toBe("=SUM(A1:A2)");
    expect(shownText("A3")).toBe("19");

    ribbonTab("Formulas");
    click("C1");
    press("VLOOKUP");
    expect(lastBook(onChange).sheets[0]?.cells.C1?.v).toBe("=VLOOKUP(A1:A10)");

    // The fill handle stretches the range one way at a time; Fill Down fills it.
    click("A1");
    const handle = screen.getByRole("button", { name: "Drag to fill" });
    fireEvent.mouseDown(handle, { button: 0 });
    fireEvent.mouseOver(cell("B4"));
    expect(within(status()).getByText("Selected: A1:A4")).toBeVisible();
    fireEvent.mouseOver(cell("D2"));
    expect(within(status()).getByText("Selected: A1:D1")).toBeVisible();
    fireEvent.mouseOver(cell("A3"));
    fireEvent.mouseUp(window);
    ribbonTab("Data");
    press("Fill Down (Ctrl+D)");
    expect(cellsOf(lastBook(onChange))).toMatchObject({
      A1: "9",
      A2: "9",
      A3: "9",
    });

    // Dragging over cells selects; headers and the corner select lines and the grid.
    fireEvent.mouseDown(cell("B2"), { button: 0 });
    fireEvent.mouseOver(cell("C4"));
    fireEvent.mouseUp(window);
    expect(within(status()).getByText("Selected: B2:C4")).toBeVisible();
    fireEvent.mouseDown(screen.getByRole("columnheader", { name: "C" }), {
      button: 0,
    });
    expect(within(status()).getByText("Selected: C1:C50")).toBeVisible();
    fireEvent.mouseDown(screen.getByRole("rowheader", { name: "3" }), {
      button: 0,
    });
    expect(within(status()).getByText("Selected: A3:Z3")).toBeVisible();
    fireEvent.mouseDown(
      screen.getByRole("columnheader", { name: "Select all cells" }),
      { button: 0 },
    );
    expect(within(status()).getByText("Selected: A1:Z50")).toBeVisible();
  });

  it("charts rows 1–8 of columns A and B, and toggles the view's gridlines and frozen panes", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    render(
      <Harness
        initial={bookText({
          A1: "Apples",
          B1: "10",
          B2: "=B1/2",
          A3: "None",
          B3: "0",
          B9: "99",
        })}
      />,
    );
    ribbonTab("Insert");
    press("Bar Chart (cols A & B)");
    const bars = within(
      screen.getByRole("list", { name: "Chart bars" }),
    ).getAllByRole("listitem");
    expect(bars.map((bar) => [bar.textContent, bar.dataset.height])).toEqual([
      ["Apples: 10", "100"],
      ["Row 2: 5", "50"],
    ]);
    press("Hide Chart");
    expect(screen.queryByRole("list", { name: "Chart bars" })).toBeNull();

    ribbonTab("View");
    press("Gridlines: ON");
    expect(grid()).toHaveClass("kv-sheet-grid--plain");
    press("Gridlines: OFF");
    click("C2");
    press("Freeze Rows Here");
    press("Freeze Columns Here");
    expect(within(status()).getByText("2R frozen")).toBeVisible();
    expect(within(status()).getByText("3C frozen")).toBeVisible();
    expect(cell("A2").style.top).toBe("48px");
    expect(cell("C9").style.left).toBe(`${String(44 + 2 * 96)}px`);
    expect(cell("D9").style.left).toBe("");
    press("Frozen (2 rows) — Click to Unfreeze");
    press("Frozen (3 cols) — Click to Unfreeze");
    expect(within(status()).queryByText(/frozen$/)).toBeNull();
    expect(cell("A2").style.top).toBe("");
  });

  it("shows Saving... then Saved ✓ after 300 ms, cleared after 2 s", () => {
    vi.useFakeTimers();
    try {
      render(<Harness />);
      click("A1");
      typeInCell("A1", "1");
      const note = within(status()).getByRole("status");
      expect(note).toHaveTextContent("Saving...");
      act(() => {
        vi.advanceTimersByTime(299);
      });
      expect(note).toHaveTextContent("Saving...");
      act(() => {
        vi.advanceTimersByTime(1);
      });
      expect(note).toHaveTextContent("Saved ✓");
      act(() => {
        vi.advanceTimersByTime(2000);
      });
      expect(note).toHaveTextContent("");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("spreadsheet in the practical workspace", () => {
  const task = (id: string): StoredQuestion => ({
    id,
    examId: "e1",
    body: `<p>Body of ${id}</p>`,
    imageUrl: null,
    orderIndex: 1,
    scoreValue: 4,
    questionType: "PRACTICAL",
    filePrompt: null,
    options: [],
  });

  function Workspace({
    onWorkChange,
  }: {
    onWorkChange: (taskId: string, text: string) => Promise<void>;
  }) {
    const [taskIndex, setTaskIndex] = useState(0);
    const [works, setWorks] = useState<Record<string, string>>({});
    return (
      <PracticalWorkspace
        tasks={[task("t1"), task("t2")]}
        works={works}
        taskIndex={taskIndex}
        onTaskChange={setTaskIndex}
        timeCritical={false}
        secondsLeft={null}
        candidateName="Ada Obi"
        examTitle="Mock"
        onWorkChange={async (taskId, text) => {
          setWorks((all) => ({ ...all, [taskId]: text }));
          await onWorkChange(taskId, text);
        }}
        onSubmit={vi.fn()}
      />
    );
  }

  it("saves the last keystroke when the task changes within the save's wait, and keeps the workbook per task", async () => {
    const saves = vi.fn<(taskId: string, text: string) => Promise<void>>(() =>
      Promise.resolve(),
    );
    render(<Workspace onWorkChange={saves} />);
    fireEvent.click(screen.getByRole("tab", { name: "Spreadsheet" }));
    await screen.findByRole("grid", { name: "Sheet cells" });
    click("A1");
    typeInCell("A1", "=6*7");
    expect(saves).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: /^Task 2/ }));
    expect(saves).toHaveBeenCalledOnce();
    const [taskId, text] = saves.mock.calls[0] ?? [];
    expect(taskId).toBe("t1");
    const book = JSON.parse(readWorkDocument(text).spreadsheet) as Workbook;
    expect(book.sheets[0]?.cells.A1?.v).toBe("=6*7");

    // The next task opens on the spreadsheet tab with its own empty workbook.
    await screen.findByText("Task 2 of 2");
    expect(shownText("A1")).toBe("");
    fireEvent.click(screen.getByRole("button", { name: /^Task 1/ }));
    expect(shownText("A1")).toBe("42");
    expect(
      within(screen.getByRole("tab", { name: /Spreadsheet/ })).getByRole(
        "img",
        {
          name: "Has content",
        },
      ),
    ).toBeInTheDocument();
  });
});
