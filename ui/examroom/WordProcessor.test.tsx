import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  caretAfter,
  caretToEnd,
  stubEditorLayout,
  typeText,
} from "./testing/wordTyping";
import { WordProcessor } from "./WordProcessor";
import { echoingParent } from "./testing/echoingParent";

beforeAll(stubEditorLayout);

/** A parent that keeps the reported text and hands it back, as the workspace does. */
const Harness = echoingParent(WordProcessor);

const documentBox = () => screen.getByRole("textbox", { name: "Document" });
const statusLine = () =>
  screen.getByRole("contentinfo", { name: "Document status" });

function ribbonTab(name: string) {
  fireEvent.click(screen.getByRole("tab", { name }));
}

/** Presses a button the way a mouse does: the text keeps the focus. */
function press(name: string) {
  const button = screen.getByRole("button", { name });
  fireEvent.mouseDown(button);
  fireEvent.click(button);
}

async function focusAtEnd() {
  act(() => {
    documentBox().focus();
    caretToEnd(documentBox());
  });
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

describe("word processor", () => {
  let host: HostDouble | undefined;
  afterEach(() => {
    host?.uninstall();
    host = undefined;
  });

  it("reports typing as clean HTML, from the first change and never on mount", async () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    expect(documentBox()).toHaveAttribute("contenteditable", "true");
    expect(documentBox()).toHaveAttribute("aria-multiline", "true");
    expect(documentBox().querySelector("[data-placeholder]")).toHaveAttribute(
      "data-placeholder",
      "Start typing your document here…",
    );
    await focusAtEnd();
    expect(onChange).not.toHaveBeenCalled();

    await typeText(documentBox(), "Hello world");
    await waitFor(() => {
      expect(onChange).toHaveBeenLastCalledWith("<p>Hello world</p>");
    });
    expect(onChange.mock.calls[0]).toEqual(["<p>Hello world</p>"]);
    expect(within(statusLine()).getByText("Words: 2")).toBeVisible();
    expect(within(statusLine()).getByText("Characters: 11")).toBeVisible();
    expect(within(statusLine()).getByText("Calibri 12pt")).toBeVisible();

    // The parent hands every report back; the cursor stays where it was.
    act(() => {
      caretAfter(documentBox(), "Hello");
    });
    await typeText(documentBox(), ",");
    await typeText(documentBox(), " dear");
    await waitFor(() => {
      expect(onChange).toHaveBeenLastCalledWith("<p>Hello, dear world</p>");
    });
  });

  it("reports nothing on mount or on a click, and takes a different value from outside", async () => {
    const onChange = vi.fn();
    const table = "<table><tbody><tr><td><p>a</p></td></tr></tbody></table>";
    const { rerender } = render(
      <WordProcessor value={table} readOnly={false} onChange={onChange} />,
    );
    // The editor adds a line after a closing table once the caret is in it.
    await focusAtEnd();
    expect(onChange).not.toHaveBeenCalled();
    rerender(
      <WordProcessor
        value={'<p>two <img src="x" onerror="steal()"></p>'}
        readOnly={false}
        onChange={onChange}
      />,
    );
    await waitFor(() => {
      expect(documentBox()).toHaveTextContent("two");
    });
    expect(documentBox().innerHTML).not.toMatch(/onerror/);
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(onChange).not.toHaveBeenCalled();
  });

  it("inserts a table with a header row and offers the table bar inside it", async () => {
    const onChange = vi.fn();
    render(<Harness initial="<p>Results</p>" onChange={onChange} />);
    await focusAtEnd();
    expect(screen.queryByRole("toolbar", { name: "Table" })).toBeNull();
    ribbonTab("Insert");
    press("Insert 3×3 Table");
    await waitFor(() => {
      expect(within(statusLine()).getByText("Inside Table")).toBeVisible();
    });
    const table = () =>
      parse(String(onChange.mock.lastCall?.[0])).querySelector("table");
    expect(table()?.querySelectorAll("tr")).toHaveLength(3);
    expect(table()?.querySelectorAll("tr:first-child th")).toHaveLength(3);
    expect(table()?.querySelectorAll("td")).toHaveLength(6);

    const bar = screen.getByRole("toolbar", { name: "Table" });
    expect(
      within(bar)
        .getAllByRole("button")
        .map((button) => button.textContent),
    ).toEqual([
      "+ Col Before",
      "+ Col After",
      "+ Row Before",
      "+ Row After",
      "✕ Col",
      "✕ Row",
      "✕ Table",
      "Merge",
      "Split",
    ]);
    expect(
      screen.getByRole("button", { name: "Insert 2×2 Table" }),
    ).toBeDisabled();
    press("+ Col After");
    await waitFor(() => {
      expect(table()?.querySelectorAll("tr:first-child th")).toHaveLength(4);
    });
    press("+ Row After");
    await waitFor(() => {
      expect(table()?.querySelectorAll("tr")).toHaveLength(4);
    });
    press("✕ Table");
    await waitFor(() => {
      expect(table()).toBeNull();
    });
    expect(screen.queryByRole("toolbar", { name: "Table" })).toBeNull();
    expect(within(statusLine()).queryByText("Inside Table")).toBeNull();
  });

  it("offers Split only in a merged cell, and splits it", async () => {
    const onChange = vi.fn();
    render(
      <Harness
        initial={
          '<table><tbody><tr><td colspan="2"><p>Total</p></td></tr><tr><td><p>1</p></td><td><p>2</p></td></tr></tbody></table>'
        }
        onChange={onChange}
      />,
    );
    act(() => {
      documentBox().focus();
      caretAfter(documentBox(), "Tot");
    });
    const split = await screen.findByRole("button", { name: "Split" });
    await waitFor(() => {
      expect(split).toBeEnabled();
    });
    expect(screen.getByRole("button", { name: "Merge" })).toBeDisabled();
    press("Split");
    await waitFor(() => {
      expect(onChange).toHaveBeenCalled();
    });
    const cells = parse(String(onChange.mock.lastCall?.[0])).querySelectorAll(
      "tr:first-child td",
    );
    expect(cells).toHaveLength(2);
    expect(
      [...cells].map((cell) => cell.getAttribute("colspan") ?? "1"),
    ).toEqual(["1", "1"]);
    expect(screen.getByRole("button", { name: "Split" })).toBeDisabled();
  });

  it("applies the exact colour, highlight and size", async () => {
    const onChange = vi.fn();
    render(<Harness initial="<p>Warning</p>" onChange={onChange} />);
    await focusAtEnd();
    fireEvent.keyDown(documentBox(), { key: "a", ctrlKey: true });
    press("Text Colour Red (#dc2626)");
    press("Highlight Yellow (#fef9c3)");
    fireEvent.change(screen.getByRole("combobox", { name: "Font Size" }), {
      target: { value: "14" },
    });
    await waitFor(() => {
      expect(String(onChange.mock.lastCall?.[0])).toContain("14pt");
    });
    const span = parse(
      String(onChange.mock.lastCall?.[0]),
    ).querySelector<HTMLElement>("p > span");
    // The page writes styles back in its own notation; the colour is the same.
    const expected = document.createElement("span");
    expected.style.color = "#dc2626";
    expected.style.backgroundColor = "#fef9c3";
    expect(span?.textContent).toBe("Warning");
    expect(span?.style.color).toBe(expected.style.color);
    expect(span?.style.backgroundColor).toBe(expected.style.backgroundColor);
    expect(span?.style.fontSize).toBe("14pt");
    expect(
      screen.getByRole("button", { name: "Text Colour Red (#dc2626)" }),
    ).toHaveAttribute("aria-pressed", "true");
    expect(
      screen.getByRole("button", { name: "Highlight Yellow (#fef9c3)" }),
    ).toHaveAttribute("aria-pressed", "true");
    expect(within(statusLine()).getByText("Calibri 14pt")).toBeVisible();
  });

  it("counts words, characters and top-level blocks", async () => {
    render(
      <Harness initial="<p>One two three</p><ul><li><p>Four</p></li><li><p>five</p></li></ul>" />,
    );
    ribbonTab("Review");
    const counts = screen.getByRole("group", { name: "Counts" });
    const count = (term: string) =>
      within(counts).getByText(term).nextElementSibling?.textContent;
    expect(count("Words")).toBe("5");
    expect(count("Characters")).toBe("21");
    expect(count("Paragraphs")).toBe("2");
    expect(within(statusLine()).getByText("Words: 5")).toBeVisible();
    expect(within(statusLine()).getByText("Characters: 21")).toBeVisible();

    press("Select All (Ctrl+A)");
    press("Clear Document");
    await waitFor(() => {
      expect(count("Words")).toBe("0");
    });
    expect(within(statusLine()).getByText("Characters: 0")).toBeVisible();
  });

  it("zooms by presets and steps within 50 to 200 %, scaling the page and margins", () => {
    render(<Harness />);
    const page = () => documentBox().closest<HTMLElement>(".kv-wp__page");
    const a4 = 210 * (96 / 25.4);
    expect(page()?.style.width).toBe(`${String(a4)}px`);
    ribbonTab("View");
    const zoom = () => screen.getByRole("status", { name: "Zoom" });
    expect(zoom()).toHaveTextContent("100%");
    for (let i = 0; i < 6; i++) press("Zoom Out");
    expect(zoom()).toHaveTextContent("50%");
    expect(screen.getByRole("button", { name: "Zoom Out" })).toBeDisabled();
    expect(page()?.style.width).toBe(`${String(a4 * 0.5)}px`);
    press("150%");
    expect(zoom()).toHaveTextContent("150%");
    expect(screen.getByRole("button", { name: "150%" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    for (let i = 0; i < 6; i++) press("Zoom In");
    expect(zoom()).toHaveTextContent("200%");
    expect(screen.getByRole("button", { name: "Zoom In" })).toBeDisabled();

    ribbonTab("Layout");
    expect(page()?.style.padding).toBe("144px");
    press("Narrow");
    expect(page()?.style.padding).toBe("72px");
    press("Cream");
    expect(page()?.style.background).toMatch(/#fdfbf7|rgb\(253, 251, 247\)/);
  });

  it("is read only: no editing, no commands, no reports", async () => {
    const onChange = vi.fn();
    render(
      <Harness initial="<p>Final answer</p>" readOnly onChange={onChange} />,
    );
    expect(documentBox()).toHaveAttribute("contenteditable", "false");
    expect(documentBox()).toHaveAttribute("aria-readonly", "true");
    for (const name of [
      "Bold",
      "Undo",
      "Text Colour Red (#dc2626)",
      "Bullet List",
    ]) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    expect(
      screen.getByRole("combobox", { name: "Font Family" }),
    ).toBeDisabled();
    ribbonTab("Insert");
    expect(
      screen.getByRole("button", { name: "Insert 3×3 Table" }),
    ).toBeDisabled();
    expect(screen.getByRole("button", { name: "Insert Link" })).toBeDisabled();
    ribbonTab("Review");
    expect(
      screen.getByRole("button", { name: "Clear Document" }),
    ).toBeDisabled();
    fireEvent.keyDown(documentBox(), { key: "b", ctrlKey: true });
    await typeText(documentBox(), " changed");
    expect(onChange).not.toHaveBeenCalled();
  });

  it("opens links through the system's handler, never in the window", async () => {
    host = installHostDouble({ opener_open_url: () => null });
    const tab = vi.spyOn(window, "open").mockReturnValue(null);
    for (const readOnly of [false, true]) {
      const { unmount } = render(
        <Harness
          readOnly={readOnly}
          initial={
            '<p><a href="https://example.org/notes">notes</a> <a href="mailto:office@school.test">mail</a> <a href="javascript:alert(1)">trap</a> <a href="/exam">inside</a></p>'
          }
        />,
      );
      const link = (name: string) =>
        within(documentBox()).getByRole("link", { name });
      expect(fireEvent.click(link("notes"))).toBe(false);
      expect(fireEvent.click(link("mail"))).toBe(false);
      // A middle click opens nothing and does not follow the link either.
      expect(fireEvent.click(link("notes"), { button: 1 })).toBe(false);
      // Addresses of other kinds never become links at all.
      expect(
        within(documentBox()).queryByRole("link", { name: "trap" }),
      ).toBeNull();
      expect(
        within(documentBox()).queryByRole("link", { name: "inside" }),
      ).toBeNull();
      unmount();
    }
    await waitFor(() => {
      expect(host?.callsTo("opener_open_url")).toEqual([
        { url: "https://example.org/notes" },
        { url: "mailto:office@school.test" },
        { url: "https://example.org/notes" },
        { url: "mailto:office@school.test" },
      ]);
    });
    expect(tab).not.toHaveBeenCalled();
  });

  it("asks for link and picture addresses in its own prompts and refuses other schemes", async () => {
    const onChange = vi.fn();
    render(<Harness initial="<p>See </p>" onChange={onChange} />);
    await focusAtEnd();
    ribbonTab("Insert");
    press("Insert Link");
    let dialog = screen.getByRole("dialog", { name: "Enter URL:" });
    const url = within(dialog).getByRole("textbox", { name: "Enter URL:" });
    expect(url).toHaveValue("https://");
    expect(url).toHaveFocus();
    fireEvent.change(url, { target: { value: "javascript:alert(1)" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(within(dialog).getByRole("alert")).toHaveTextContent(
      "A link can lead to a web page (http:// or https://) or a mail address (mailto:) only.",
    );
    fireEvent.change(url, { target: { value: "https://example.org/rubric" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => {
      expect(
        parse(String(onChange.mock.lastCall?.[0]))
          .querySelector("a")
          ?.getAttribute("href"),
      ).toBe("https://example.org/rubric");
    });

    press("Insert Image");
    dialog = screen.getByRole("dialog", { name: "Image URL:" });
    const src = within(dialog).getByRole("textbox", { name: "Image URL:" });
    expect(src).toHaveValue("");
    fireEvent.keyDown(src, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    press("Insert Image");
    const png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==";
    fireEvent.change(screen.getByRole("textbox", { name: "Image URL:" }), {
      target: { value: png },
    });
    fireEvent.submit(screen.getByRole("textbox", { name: "Image URL:" }));
    await waitFor(() => {
      expect(
        parse(String(onChange.mock.lastCall?.[0]))
          .querySelector("img")
          ?.getAttribute("src"),
      ).toBe(png);
    });
  });

  it("reaches the ribbon by Tab and moves between its tabs with the arrow keys", () => {
    render(<Harness />);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((tab) => tab.textContent)).toEqual([
      "Home",
      "Insert",
      "Layout",
      "Review",
      "View",
    ]);
    expect(tabs.filter((tab) => tab.tabIndex === 0)).toEqual([tabs[0]]);
    act(() => {
      tabs[0]?.focus();
    });
    fireEvent.keyDown(tabs[0] as HTMLElement, { key: "ArrowLeft" });
    expect(screen.getByRole("tab", { name: "View" })).toHaveFocus();
    expect(screen.getByRole("tab", { name: "View" })).toHaveAttribute(
      "aria-selected",
      "true",
    );
    expect(screen.getByRole("button", { name: "Zoom In" })).toHaveAttribute(
      "title",
      "Zoom In (10%)",
    );
  });
});
