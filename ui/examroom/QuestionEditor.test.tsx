import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

import { QuestionEditor, type QuestionEditorProps } from "./QuestionEditor";
import { QuestionHtml } from "./QuestionHtml";
import {
  caretToEnd as caretToEndOf,
  stubEditorLayout,
  typeText,
} from "./testing/wordTyping";

stubEditorLayout();

function Harness(props: Partial<QuestionEditorProps> & { initial?: string }) {
  const { initial = "", onChange, ...rest } = props;
  const [value, setValue] = useState(initial);
  return (
    <>
      <QuestionEditor
        value={value}
        onChange={(html) => {
          setValue(html);
          onChange?.(html);
        }}
        {...rest}
      />
      <pre data-testid="value">{value}</pre>
    </>
  );
}

const content = () => screen.getByRole("textbox", { name: "Question content" });
const lastValue = () => screen.getByTestId("value").textContent;

/** The end of the writing area's text, made the caret. */
const caretToEnd = () => {
  caretToEndOf(content());
};

/** Types at the caret, as a browser does. */
const type = (text: string) => typeText(content(), text);

function tool(name: string) {
  return within(screen.getByRole("toolbar", { name: "Formatting" })).getByRole(
    "button",
    {
      name,
    },
  );
}

/** Presses a toolbar button the way a mouse does: the text keeps the focus. */
function press(name: string) {
  const button = tool(name);
  const kept = fireEvent.mouseDown(button);
  fireEvent.click(button);
  return kept;
}

function png(size: number, name = "diagram.png"): File {
  const bytes = new Uint8Array(size);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return new File([bytes], name, { type: "image/png" });
}

function pick(file: File) {
  const input = document.querySelector<HTMLInputElement>('input[type="file"]');
  if (input === null) throw new Error("no picture input");
  fireEvent.change(input, { target: { files: [file] } });
}

describe("question editor", () => {
  it("turns typing and formatting into question HTML", async () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    expect(content()).toHaveAttribute("aria-multiline", "true");
    expect(content().querySelector("[data-placeholder]")).toHaveAttribute(
      "data-placeholder",
      "Type question or answer content...",
    );
    act(() => {
      content().focus();
    });
    await type("Find x");
    await waitFor(() => {
      expect(lastValue()).toBe("<p>Find x</p>");
    });

    // Bold from the toolbar: the button keeps the focus off itself.
    expect(press("Bold")).toBe(false);
    expect(tool("Bold")).toHaveAttribute("aria-pressed", "true");
    await type(" now");
    await waitFor(() => {
      expect(lastValue()).toBe("<p>Find x<strong> now</strong></p>");
    });
    press("Superscript");
    await type("2");
    await waitFor(() => {
      expect(lastValue()).toBe(
        "<p>Find x<strong> now<sup>2</sup></strong></p>",
      );
    });
    expect(onChange).toHaveBeenCalled();
  });

  it("inserts an equation from the workspace and stores its source only", async () => {
    render(<Harness initial="<p>Solve</p>" />);
    act(() => {
      content().focus();
      caretToEnd();
    });
    press("Insert Equation");
    const dialog = screen.getByRole("dialog", { name: "Equation Workspace" });
    expect(dialog).toHaveAccessibleDescription(
      "Combine formula structures and Greek/math symbols with live preview.",
    );
    const insert = within(dialog).getByRole("button", {
      name: "Insert Equation",
    });
    expect(insert).toBeDisabled();
    expect(
      within(dialog).getByText("Your equation renders here as you type..."),
    ).toBeVisible();

    fireEvent.click(within(dialog).getByRole("button", { name: "Fraction" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Add π" }));
    const source = within(dialog).getByRole("textbox", {
      name: "LaTeX Expression",
    });
    expect(source).toHaveValue("\\frac{num}{den}π");
    fireEvent.change(source, {
      target: { value: "  \\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}  " },
    });
    expect(
      dialog.querySelector(".kv-qe-equation__preview .katex-display"),
    ).not.toBeNull();
    fireEvent.click(insert);

    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => {
      expect(lastValue()).toBe(
        '<p>Solve<span class="ql-formula" data-value="\\frac{-b \\pm \\sqrt{b^2-4ac}}{2a}"></span></p>',
      );
    });
    // Inside the editor the equation is drawn.
    const drawn = content().querySelector(".kv-qe-formula");
    expect(drawn?.querySelector(".katex .mfrac")).not.toBeNull();
    expect(drawn).toHaveAttribute("contenteditable", "false");
  });

  it("keeps the source of an equation with a LaTeX error and draws the error", async () => {
    render(
      <Harness initial='<p><span class="ql-formula" data-value="\frac{1"></span></p>' />,
    );
    expect(
      content().querySelector(".kv-qe-formula .katex-error"),
    ).not.toBeNull();
    act(() => {
      content().focus();
    });
    await type("x");
    await waitFor(() => {
      expect(lastValue()).toContain('data-value="\\frac{1"');
    });
  });

  it("edits an equation in place on a double click", async () => {
    render(
      <Harness initial='<p>a <span class="ql-formula" data-value="x^2"></span> b</p>' />,
    );
    const formula = content().querySelector(".kv-qe-formula");
    if (formula === null) throw new Error("no equation drawn");
    fireEvent.dblClick(formula);
    const dialog = screen.getByRole("dialog", { name: "Equation Workspace" });
    const source = within(dialog).getByRole("textbox", {
      name: "LaTeX Expression",
    });
    expect(source).toHaveValue("x^2");
    fireEvent.change(source, { target: { value: "x^3" } });
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Insert Equation" }),
    );
    await waitFor(() => {
      expect(lastValue()).toBe(
        '<p>a <span class="ql-formula" data-value="x^3"></span> b</p>',
      );
    });
  });

  it("inserts a symbol, a table and a link", async () => {
    render(<Harness initial="<p>Price</p>" />);
    act(() => {
      content().focus();
      caretToEnd();
    });
    press("Insert Special Symbol");
    const symbols = screen.getByRole("dialog", { name: "Insert Symbol" });
    expect(
      within(symbols).getByRole("region", { name: "Currency" }),
    ).toBeVisible();
    fireEvent.click(within(symbols).getByRole("button", { name: "Insert ₦" }));
    await waitFor(() => {
      expect(lastValue()).toBe("<p>Price₦</p>");
    });

    press("Insert Table");
    expect(screen.getByText("Insert Table", { selector: "p" })).toBeVisible();
    const cell = document.querySelector('[data-rows="2"][data-cols="3"]');
    if (cell === null) throw new Error("no grid");
    fireEvent.mouseEnter(cell);
    expect(screen.getByText("2 × 3 Table")).toBeVisible();
    fireEvent.click(cell);
    await waitFor(() => {
      expect(lastValue()).toMatch(/<table/);
    });
    const table = new DOMParser().parseFromString(lastValue(), "text/html");
    expect(table.querySelectorAll("tr")).toHaveLength(2);
    expect(table.querySelectorAll("tr:first-child td")).toHaveLength(3);
    expect(table.querySelector("th")).toBeNull();

    press("Insert Link");
    const linkDialog = screen.getByRole("dialog", { name: "Insert Link" });
    const url = within(linkDialog).getByRole("textbox", { name: "URL" });
    fireEvent.change(url, { target: { value: "javascript:alert(1)" } });
    fireEvent.click(within(linkDialog).getByRole("button", { name: "Apply" }));
    expect(within(linkDialog).getByRole("alert")).toHaveTextContent(
      "Enter a web, mail or phone address such as https://example.com.",
    );
    fireEvent.change(url, { target: { value: "example.org/notes" } });
    fireEvent.click(within(linkDialog).getByRole("button", { name: "Apply" }));
    await waitFor(() => {
      expect(lastValue()).toContain("<a ");
    });
    const link = new DOMParser()
      .parseFromString(lastValue(), "text/html")
      .querySelector("a");
    expect(link?.getAttribute("href")).toBe("https://example.org/notes");
    expect(link?.getAttribute("rel")).toBe("noopener noreferrer");
    expect(link?.hasAttribute("target")).toBe(false);
    expect(link?.textContent).toBe("https://example.org/notes");
  });

  it("embeds small pictures, refuses large ones, and uploads when it can", async () => {
    const onError = vi.fn();
    const { unmount } = render(<Harness onError={onError} />);
    pick(png(3 * 1024 * 1024));
    await waitFor(() => {
      expect(onError).toHaveBeenCalledWith(
        "Offline diagram embeds must be under 2MB. Connect online for automatic compression.",
      );
    });
    pick(png(11 * 1024 * 1024));
    await waitFor(() => {
      expect(onError).toHaveBeenLastCalledWith(
        "Image too large. Maximum size is 10MB.",
      );
    });
    pick(png(1024 * 1024));
    await waitFor(() => {
      expect(lastValue()).toMatch(
        /^<p><img src="data:image\/png;base64,iVBORw0KGgo[^"]+" alt="diagram.png"><\/p>$/,
      );
    });
    unmount();

    const upload = vi.fn(async (file: File) => {
      await Promise.resolve();
      return file.size > 4 * 1024 * 1024
        ? null
        : "https://files.example.org/q/diagram.png";
    });
    render(<Harness onError={onError} onUploadImage={upload} />);
    pick(png(3 * 1024 * 1024));
    await waitFor(() => {
      expect(lastValue()).toBe(
        '<p><img src="https://files.example.org/q/diagram.png" alt="diagram.png"></p>',
      );
    });
    // An upload that gives nothing falls back to the embed limit.
    pick(png(5 * 1024 * 1024));
    await waitFor(() => {
      expect(onError).toHaveBeenLastCalledWith(
        "Offline diagram embeds must be under 2MB. Connect online for automatic compression.",
      );
    });
  });

  it("shows its own message when no error callback is given", async () => {
    render(<Harness />);
    pick(new File(["x"], "notes.gif", { type: "image/gif" }));
    await waitFor(() => {
      expect(screen.getByRole("status")).toHaveTextContent(
        "Only PNG, JPEG and WebP pictures can be inserted.",
      );
    });
  });

  it("takes a new value only while it does not have the focus", async () => {
    const { rerender } = render(
      <QuestionEditor value="<p>one</p>" onChange={() => undefined} />,
    );
    rerender(<QuestionEditor value="<p>two</p>" onChange={() => undefined} />);
    await waitFor(() => {
      expect(content()).toHaveTextContent("two");
    });
    act(() => {
      content().focus();
    });
    rerender(
      <QuestionEditor value="<p>three</p>" onChange={() => undefined} />,
    );
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(content()).toHaveTextContent("two");
  });

  it("cleans what it is given and what it gives out", async () => {
    render(
      <Harness
        initial={
          '<p onclick="steal()">Hi<img src="x.png" onerror="steal()"></p><script>steal()</script>'
        }
      />,
    );
    expect(content().innerHTML).not.toMatch(/onclick|onerror|<script/);
    act(() => {
      content().focus();
      caretToEnd();
    });
    await type("!");
    await waitFor(() => {
      expect(lastValue()).toBe('<p>Hi!<img src="x.png"></p>');
    });
    expect(lastValue()).not.toMatch(/onclick|onerror|script/);
  });

  it("hides the list buttons in compact mode", () => {
    const { unmount } = render(<Harness />);
    expect(tool("Numbered List")).toBeVisible();
    expect(tool("Bullet List")).toBeVisible();
    unmount();
    render(<Harness compact label="Option A" />);
    const bar = screen.getByRole("toolbar", { name: "Formatting" });
    expect(
      within(bar).queryByRole("button", { name: "Numbered List" }),
    ).toBeNull();
    expect(
      within(bar).queryByRole("button", { name: "Bullet List" }),
    ).toBeNull();
    expect(screen.getByRole("textbox", { name: "Option A" })).toBeVisible();
  });

  it("moves along the toolbar with the arrow keys and one Tab stop", () => {
    render(<Harness />);
    const bar = screen.getByRole("toolbar", { name: "Formatting" });
    const buttons = within(bar).getAllByRole("button");
    expect(buttons.filter((button) => button.tabIndex === 0)).toEqual([
      buttons[0],
    ]);
    act(() => {
      buttons[0]?.focus();
    });
    fireEvent.keyDown(bar, { key: "ArrowRight" });
    expect(document.activeElement).toBe(buttons[1]);
    fireEvent.keyDown(bar, { key: "End" });
    expect(document.activeElement).toHaveAccessibleName("Clear Formatting");
    fireEvent.keyDown(bar, { key: "ArrowRight" });
    expect(document.activeElement).toBe(buttons[0]);
    expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual([
      "Bold",
      "Italic",
      "Underline",
      "Strikethrough",
      "Subscript",
      "Superscript",
      "Numbered List",
      "Bullet List",
      "Insert Link",
      "Insert Image (Max 2MB)",
      "Insert Table",
      "Insert Equation",
      "Insert Special Symbol",
      "Clear Formatting",
    ]);
  });

  it("clears marks and block formatting", async () => {
    render(
      <Harness initial="<ul><li><p><strong>Bold</strong> <em>item</em></p></li></ul>" />,
    );
    act(() => {
      content().focus();
    });
    // Select everything, then clear.
    fireEvent.keyDown(content(), { key: "a", ctrlKey: true });
    press("Clear Formatting");
    await waitFor(() => {
      expect(lastValue()).toBe("<p>Bold item</p>");
    });
  });
});

describe("shown question HTML", () => {
  it("draws formulas once and again when the HTML changes", () => {
    const html =
      '<p>Area <span class="ql-formula" data-value="\\pi r^2"></span></p>';
    const { container, rerender } = render(<QuestionHtml html={html} />);
    expect(container.querySelectorAll(".katex")).toHaveLength(1);
    rerender(<QuestionHtml html={html} />);
    expect(container.querySelectorAll(".katex")).toHaveLength(1);
    rerender(
      <QuestionHtml
        html={
          '<p><span class="ql-formula" data-value="e^x"></span> and <b>x</b></p>'
        }
      />,
    );
    expect(container.querySelectorAll(".katex")).toHaveLength(1);
    expect(container.querySelector("b")).toHaveTextContent("x");
    expect(container.querySelector(".ql-formula")).toHaveAttribute(
      "data-value",
      "e^x",
    );
  });

  it("never follows a link", () => {
    render(
      <QuestionHtml html='<p><a href="https://example.org">site</a></p>' />,
    );
    const link = screen.getByRole("link", { name: "site" });
    expect(fireEvent.click(link)).toBe(false);
  });
});
