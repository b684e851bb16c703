import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";

import type { StoredQuestion } from "./examStore";
import { readWorkDocument } from "./playerWork";
import {
  PracticalWorkspace,
  type PracticalWorkspaceHandle,
} from "./PracticalWorkspace";
import type { Presentation } from "./slidesDocument";
import { SlidesEditor } from "./SlidesEditor";
import { echoingParent } from "./testing/echoingParent";

/** A parent that keeps the reported text and hands it back, as the workspace does. */
const Harness = echoingParent(SlidesEditor);

const lastDeck = (onChange: ReturnType<typeof vi.fn>) =>
  JSON.parse(String(onChange.mock.lastCall?.[0])) as Presentation;

const ribbonTab = (name: string) => {
  fireEvent.click(screen.getByRole("tab", { name }));
};
const press = (name: string) => {
  fireEvent.click(screen.getByRole("button", { name }));
};
const canvas = () => screen.getByRole("region", { name: "Slide canvas" });
const slideList = () => screen.getByRole("navigation", { name: "Slides" });
const position = () => screen.getByLabelText("Slide position");

const LEGACY = JSON.stringify([
  { id: "a", title: "Cells", content: "Rows and columns", notes: "Intro" },
  { id: "b", title: "Formulas", content: "=SUM(A1:A3)", notes: "" },
]);

describe("slides editor", () => {
  it("reports nothing on mount, then every change as a version 2 deck", () => {
    const onChange = vi.fn();
    render(<Harness initial={LEGACY} onChange={onChange} />);
    expect(position()).toHaveTextContent("1 / 2");
    expect(within(canvas()).getByText("Cells")).toBeVisible();
    expect(
      screen.getByRole("textbox", { name: "Speaker Notes — Slide 1" }),
    ).toHaveValue("Intro");
    expect(onChange).not.toHaveBeenCalled();

    const before = Date.now();
    press("New Slide");
    // A click elsewhere closes the chooser without adding anything.
    fireEvent.mouseDown(canvas());
    expect(screen.queryByRole("menu")).toBeNull();
    press("New Slide");
    const menu = screen.getByRole("menu", { name: "Choose Layout" });
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Blank" }));
    expect(onChange).toHaveBeenCalledTimes(1);
    const deck = lastDeck(onChange);
    expect(deck.version).toBe(2);
    expect(Date.parse(deck.meta.updatedAt)).toBeGreaterThanOrEqual(
      before - 1000,
    );
    expect(deck.slides.map((s) => s.layout)).toEqual([
      "titleContent",
      "blank",
      "titleContent",
    ]);
    // The new slide is the current one, after the one it was added to.
    expect(position()).toHaveTextContent("2 / 3");
    expect(
      within(canvas()).getByText(
        "Blank Slide — use Insert tab to add elements",
      ),
    ).toBeVisible();

    // The layout menu changes the key alone.
    fireEvent.change(screen.getByRole("combobox", { name: "Layout" }), {
      target: { value: "twoColumn" },
    });
    expect(lastDeck(onChange).slides[1]?.layout).toBe("twoColumn");
    expect(lastDeck(onChange).slides[1]?.elements).toEqual([]);

    const notes = screen.getByRole("textbox", {
      name: "Speaker Notes — Slide 2",
    });
    expect(notes).toHaveAttribute(
      "placeholder",
      "Add speaker notes for this slide here…",
    );
    fireEvent.change(notes, { target: { value: "Pause here" } });
    expect(lastDeck(onChange).slides[1]?.notes).toBe("Pause here");
  });

  it("edits a text in place, as text, and stops editing on a click outside", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    fireEvent.click(within(canvas()).getByText("Click to add title"));
    const field = screen.getByRole("textbox", { name: "Slide text" });
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: "<b>Cells</b> & rows" } });
    expect(
      lastDeck(onChange).slides[0]?.elements.find((e) => e.style.bold)?.content,
    ).toBe("<b>Cells</b> & rows");
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("textbox", { name: "Slide text" })).toBeNull();
    // Drawn as the characters typed, never as markup.
    const shown = within(canvas()).getByText("<b>Cells</b> & rows");
    expect(shown.querySelector("b")).toBeNull();
    expect(
      within(slideList()).getByRole("button", {
        name: "Slide 1: <b>Cells</b> & rows",
      }),
    ).toBeVisible();
  });

  it("recolours every text with a theme and draws the slide on its background", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    ribbonTab("Design");
    expect(screen.getByRole("button", { name: "White" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    press("Sky");
    const deck = lastDeck(onChange);
    expect(deck.master).toMatchObject({
      bgColor: "#0c4a6e",
      titleColor: "#f0f9ff",
    });
    expect(
      deck.slides[0]?.elements.map((e) => [e.style.bold, e.style.color]),
    ).toEqual([
      [true, "#f0f9ff"],
      [false, "#f0f9ffcc"],
    ]);
    const face = canvas().querySelector<HTMLElement>(".kv-sl-face__slide");
    expect(face?.style.background).toBe("rgb(12, 74, 110)");
    expect(within(canvas()).getByText("Click to add title").style.color).toBe(
      "rgb(240, 249, 255)",
    );
    expect(screen.getByRole("button", { name: "Sky" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    // A new slide takes the chosen theme's colours.
    ribbonTab("Insert");
    press("Section Header");
    const header = lastDeck(onChange).slides[1];
    expect(header?.elements.map((e) => e.style.color)).toEqual([
      "#f0f9ff",
      "#38bdf8",
    ]);
  });

  it("runs the slideshow with its keys, and Escape closes it", () => {
    render(<Harness initial={LEGACY} />);
    fireEvent.click(
      within(slideList()).getByRole("button", { name: "Slide 2: Formulas" }),
    );
    ribbonTab("SlideShow");
    expect(screen.getByText("← → or Space to navigate")).toBeVisible();
    press("From Current Slide");
    let show = screen.getByRole("dialog", { name: "Slideshow" });
    expect(within(show).getByText("2 / 2")).toBeVisible();
    expect(within(show).getByRole("button", { name: "Next →" })).toBeDisabled();
    const face = show.querySelector<HTMLElement>(".kv-sl-face");
    expect(face?.style.width).toBe("960px");
    expect(face?.style.height).toBe("540px");
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(within(show).getByText("2 / 2")).toBeVisible();
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(within(show).getByText("1 / 2")).toBeVisible();
    expect(within(show).getByText("Intro")).toBeVisible();
    expect(within(show).getByText("Speaker Notes")).toBeVisible();
    expect(
      within(show).getByRole("button", { name: "← Previous" }),
    ).toBeDisabled();
    fireEvent.keyDown(window, { key: " " });
    expect(within(show).getByText("2 / 2")).toBeVisible();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Slideshow" })).toBeNull();

    const start = screen.getByRole("button", { name: "From Beginning" });
    start.focus();
    fireEvent.click(start);
    show = screen.getByRole("dialog", { name: "Slideshow" });
    expect(within(show).getByText("1 / 2")).toBeVisible();
    expect(show).toHaveFocus();
    // Tab stays in the show, even once the focus has fallen out of it.
    const close = within(show).getByRole("button", { name: "Close Slideshow" });
    const next = within(show).getByRole("button", { name: "Next →" });
    next.focus();
    fireEvent.keyDown(next, { key: "Tab" });
    expect(close).toHaveFocus();
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(next).toHaveFocus();
    next.blur();
    fireEvent.keyDown(document.body, { key: "Tab" });
    expect(show).toHaveFocus();
    fireEvent.click(close);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(start).toHaveFocus();
  });

  it("is worked from the keyboard: the layout chooser, editing a text, deleting a slide", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    // Tab reaches the title before the body, which is drawn beneath it.
    const texts = within(canvas()).getAllByRole("button");
    expect(texts.map((t) => [t.textContent, t.style.zIndex])).toEqual([
      ["Click to add title", "1"],
      ["Click to add content\n• Point 1\n• Point 2", "0"],
    ]);
    const newSlide = screen.getByRole("button", { name: "New Slide" });
    newSlide.focus();
    fireEvent.click(newSlide);
    expect(newSlide).toHaveAttribute("aria-expanded", "true");
    const menu = screen.getByRole("menu", { name: "Choose Layout" });
    const items = within(menu).getAllByRole("menuitem");
    expect(items[0]).toHaveFocus();
    fireEvent.keyDown(items[0] as HTMLElement, { key: "ArrowUp" });
    expect(
      within(menu).getByRole("menuitem", { name: /Section Header/ }),
    ).toHaveFocus();
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(newSlide).toHaveFocus();
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(newSlide);
    fireEvent.keyDown(document.activeElement as HTMLElement, {
      key: "ArrowDown",
    });
    fireEvent.click(document.activeElement as HTMLElement);
    expect(lastDeck(onChange).slides[1]?.layout).toBe("twoColumn");
    expect(newSlide).toHaveFocus();

    // A text opens with Space, the caret at its end; Escape returns to it.
    const title = within(canvas()).getByText("Two Column Layout");
    fireEvent.keyDown(title, { key: " " });
    const field = screen.getByRole<HTMLTextAreaElement>("textbox", {
      name: "Slide text",
    });
    expect(field).toHaveFocus();
    expect(field.selectionStart).toBe("Two Column Layout".length);
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Slide text" })).toBeNull();
    expect(within(canvas()).getByText("Two Column Layout")).toHaveFocus();
    // Leaving the text for another control ends the editing too.
    fireEvent.keyDown(within(canvas()).getByText("Two Column Layout"), {
      key: "Enter",
    });
    const notes = screen.getByRole("textbox", {
      name: "Speaker Notes — Slide 2",
    });
    fireEvent.blur(screen.getByRole("textbox", { name: "Slide text" }), {
      relatedTarget: notes,
    });
    expect(screen.queryByRole("textbox", { name: "Slide text" })).toBeNull();

    // The delete button goes with its slide: the current slide takes the focus.
    const remove = screen.getByRole("button", { name: "Delete Slide 2" });
    remove.focus();
    fireEvent.click(remove);
    expect(
      within(slideList()).getByRole("button", {
        name: "Slide 1: Click to add title",
      }),
    ).toHaveFocus();
  });

  it("is read only: nothing changes, but the slideshow runs", () => {
    const onChange = vi.fn();
    render(<Harness initial={LEGACY} readOnly onChange={onChange} />);
    for (const name of ["New Slide", "Duplicate Slide", "Align Left"]) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    expect(screen.getByRole("combobox", { name: "Layout" })).toBeDisabled();
    for (const [tab, names] of [
      ["Insert", ["Text Box", "Image from File", "Image by URL", "Two Column"]],
      ["Design", ["Sky", "Cream"]],
      ["Transitions", ["Fade", "Apply to All Slides"]],
    ] as const) {
      ribbonTab(tab);
      for (const name of names) {
        expect(screen.getByRole("button", { name })).toBeDisabled();
      }
    }
    expect(
      screen.getByRole("button", { name: "Move Slide Down" }),
    ).toBeDisabled();
    expect(screen.queryByRole("button", { name: /^Delete Slide/ })).toBeNull();
    // Texts are shown, not offered for editing.
    fireEvent.click(within(canvas()).getByText("Cells"));
    expect(screen.queryByRole("textbox", { name: "Slide text" })).toBeNull();
    const notes = screen.getByRole("textbox", {
      name: "Speaker Notes — Slide 1",
    });
    expect(notes).toHaveAttribute("readonly");
    fireEvent.change(notes, { target: { value: "changed" } });

    ribbonTab("SlideShow");
    press("From Beginning");
    const show = screen.getByRole("dialog", { name: "Slideshow" });
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(within(show).getByText("2 / 2")).toBeVisible();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it("deletes, moves and duplicates slides, never deleting the last one", () => {
    const onChange = vi.fn();
    render(<Harness initial={LEGACY} onChange={onChange} />);
    const titles = () =>
      lastDeck(onChange).slides.map((s) => s.elements[0]?.content);
    press("Duplicate Slide");
    expect(titles()).toEqual(["Cells", "Cells", "Formulas"]);
    const ids = lastDeck(onChange).slides.map((s) => s.id);
    expect(new Set(ids).size).toBe(3);
    expect(position()).toHaveTextContent("2 / 3");
    press("Move Slide Down");
    expect(titles()).toEqual(["Cells", "Formulas", "Cells"]);
    expect(position()).toHaveTextContent("3 / 3");
    expect(
      screen.getByRole("button", { name: "Move Slide Down" }),
    ).toBeDisabled();
    press("Delete Slide 1");
    press("Delete Slide 1");
    expect(titles()).toEqual(["Cells"]);
    expect(position()).toHaveTextContent("1 / 1");
    expect(screen.queryByRole("button", { name: /^Delete Slide/ })).toBeNull();
  });

  it("aligns the title, marks transitions, and adds a text box", () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    press("Align Center");
    expect(lastDeck(onChange).slides[0]?.elements[0]?.style.align).toBe(
      "center",
    );
    ribbonTab("Transitions");
    press("Zoom");
    expect(lastDeck(onChange).slides[0]?.transition).toBe("zoom");
    expect(within(slideList()).getByText("Zoom")).toBeVisible();
    expect(within(position()).getByText("Zoom")).toBeVisible();
    ribbonTab("Insert");
    press("Text Box");
    expect(
      within(canvas()).getByText("Text box — click to edit"),
    ).toBeVisible();
  });

  it("asks for a picture address in its own prompt and shows only safe ones", () => {
    const onChange = vi.fn();
    const asked = vi.spyOn(window, "prompt");
    render(<Harness onChange={onChange} />);
    ribbonTab("Insert");
    press("Image by URL");
    const dialog = screen.getByRole("dialog", { name: "Image URL:" });
    const field = within(dialog).getByRole("textbox", { name: "Image URL:" });
    fireEvent.change(field, { target: { value: "javascript:alert(1)" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(within(dialog).getByRole("alert")).toHaveTextContent(
      "A picture can come from a web address (http:// or https://) or be embedded as a data:image URL only.",
    );
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();

    // Escape cancels, and the focus goes back to the button that asked.
    const ask = screen.getByRole("button", { name: "Image by URL" });
    ask.focus();
    fireEvent.click(ask);
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Image URL:" }), {
      key: "Escape",
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(ask).toHaveFocus();

    press("Image by URL");
    fireEvent.change(screen.getByRole("textbox", { name: "Image URL:" }), {
      target: { value: "https://example.org/cell.png" },
    });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    const image = canvas().querySelector("img");
    expect(image).toHaveAttribute("src", "https://example.org/cell.png");
    expect(asked).not.toHaveBeenCalled();
  });

  it("draws a stored picture only from a safe address", () => {
    const deck = JSON.parse(
      JSON.stringify({
        version: 2,
        master: { bgColor: "#ffffff", titleColor: "#1e293b" },
        meta: {},
        slides: [
          {
            id: "s",
            layout: "blank",
            notes: "",
            transition: "none",
            elements: [
              {
                id: "a",
                type: "image",
                x: 0,
                y: 0,
                width: 10,
                height: 10,
                content: "javascript:alert(1)",
              },
              {
                id: "b",
                type: "image",
                x: 0,
                y: 0,
                width: 10,
                height: 10,
                content: "",
              },
              {
                id: "c",
                type: "image",
                x: 0,
                y: 0,
                width: 10,
                height: 10,
                content: "data:image/png;base64,iVBORw0KGgo=",
              },
            ],
          },
        ],
      }),
    ) as unknown;
    render(<Harness initial={JSON.stringify(deck)} />);
    expect(within(canvas()).getAllByText("No Image")).toHaveLength(2);
    const images = canvas().querySelectorAll("img");
    expect([...images].map((i) => i.getAttribute("src"))).toEqual([
      "data:image/png;base64,iVBORw0KGgo=",
    ]);
  });

  it("takes a different value from outside, and keeps its place when handed its own", async () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <SlidesEditor value="" readOnly={false} onChange={onChange} />,
    );
    rerender(
      <SlidesEditor value={LEGACY} readOnly={false} onChange={onChange} />,
    );
    expect(position()).toHaveTextContent("1 / 2");
    fireEvent.click(
      within(slideList()).getByRole("button", { name: "Slide 2: Formulas" }),
    );
    fireEvent.click(within(canvas()).getByText("Formulas"));
    fireEvent.change(screen.getByRole("textbox", { name: "Slide text" }), {
      target: { value: "Sums" },
    });
    const reported = String(onChange.mock.lastCall?.[0]);
    rerender(
      <SlidesEditor value={reported} readOnly={false} onChange={onChange} />,
    );
    await act(async () => {
      await Promise.resolve();
    });
    // Still editing the same text on the same slide.
    expect(screen.getByRole("textbox", { name: "Slide text" })).toHaveValue(
      "Sums",
    );
    expect(position()).toHaveTextContent("2 / 2");
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

describe("the presentation tab of the workspace", () => {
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

  it("opens a stored slide list in the editor and saves the task's deck as version 2", async () => {
    const save = vi.fn(() => Promise.resolve());
    const workspace = createRef<PracticalWorkspaceHandle>();
    const props = {
      tasks: [task("t1"), task("t2")],
      works: { t1: LEGACY },
      onTaskChange: vi.fn(),
      timeCritical: false,
      secondsLeft: null,
      candidateName: "Ada Obi",
      examTitle: "Mock",
      onWorkChange: save,
      onSubmit: vi.fn(),
    };
    const view = render(
      <PracticalWorkspace {...props} taskIndex={0} ref={workspace} />,
    );
    fireEvent.click(screen.getByRole("tab", { name: /Presentation/ }));
    expect(within(canvas()).getByText("Cells")).toBeVisible();
    expect(position()).toHaveTextContent("1 / 2");
    press("Duplicate Slide");
    await act(async () => {
      await workspace.current?.flush();
    });
    expect(save).toHaveBeenCalledTimes(1);
    const [taskId, text] = save.mock.lastCall as unknown as [string, string];
    expect(taskId).toBe("t1");
    const deck = JSON.parse(
      readWorkDocument(text).presentation,
    ) as Presentation;
    expect(deck.version).toBe(2);
    expect(deck.slides.map((s) => s.elements[0]?.content)).toEqual([
      "Cells",
      "Cells",
      "Formulas",
    ]);

    // Each task has an editor of its own: the next one starts afresh.
    view.rerender(
      <PracticalWorkspace {...props} taskIndex={1} ref={workspace} />,
    );
    expect(within(canvas()).getByText("Click to add title")).toBeVisible();
    expect(position()).toHaveTextContent("1 / 1");
    expect(save).toHaveBeenCalledTimes(1);
  });
});
