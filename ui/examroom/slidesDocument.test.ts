import { describe, expect, it } from "vitest";

import { readWorkDocument, writeWorkDocument } from "./playerWork";
import { workSummary } from "./reviewRules";
import {
  addImage,
  addTextBox,
  alignTitle,
  applyTheme,
  applyTransitionToAll,
  deleteSlide,
  duplicateSlide,
  insertSlideAfter,
  moveSlide,
  newSlide,
  readPresentation,
  setLayout,
  setTransition,
  showKey,
  shownPicture,
  slideTitle,
  thumbnailBody,
  thumbnailTitle,
  writePresentation,
  type Clock,
  type LayoutKey,
  type Presentation,
  type Slide,
  type SlideElement,
} from "./slidesDocument";
import { LAYOUTS, THEMES, themeNamed, WHITE_THEME } from "./slidesLayouts";

const T = 1_700_000_000_000;
let draws = 0;
/** A fixed time, and fractions that differ on every draw. */
const clock: Clock = {
  now: () => T,
  random: () => ((draws += 1) % 8) / 8 + 0.01,
};
const NOW = new Date("2026-12-30T12:00:00.000Z");

/** An element as the table writes it: place, size, font size, colour, bold, align, text. */
const shape = (e: SlideElement) => [
  e.type,
  e.x,
  e.y,
  e.width,
  e.height,
  e.style.fontSize,
  e.style.color,
  e.style.bold,
  e.style.align,
  e.content,
];

const FG = WHITE_THEME.fg;
const SOFT = `${FG}cc`;
const TITLE = (text: string) => [
  "text",
  48,
  32,
  624,
  56,
  32,
  FG,
  true,
  "left",
  text,
];

describe("new slides of each layout", () => {
  const cases: [LayoutKey, unknown[][]][] = [
    ["blank", []],
    [
      "sectionHeader",
      [
        ["text", 0, 130, 720, 80, 42, FG, true, "center", "Section Title"],
        [
          "text",
          0,
          230,
          720,
          40,
          18,
          "#3b82f6",
          false,
          "center",
          "Subtitle or section description",
        ],
      ],
    ],
    ["titleOnly", [TITLE("Slide Title")]],
    [
      "twoColumn",
      [
        TITLE("Two Column Layout"),
        [
          "text",
          48,
          112,
          290,
          216,
          16,
          SOFT,
          false,
          "left",
          "• Left point A\n• Left point B\n• Left point C",
        ],
        [
          "text",
          382,
          112,
          290,
          216,
          16,
          SOFT,
          false,
          "left",
          "• Right point A\n• Right point B\n• Right point C",
        ],
      ],
    ],
    [
      "imageText",
      [
        TITLE("Image + Text Layout"),
        ["image", 48, 112, 290, 210, 16, "", false, "left", ""],
        [
          "text",
          382,
          112,
          290,
          210,
          16,
          SOFT,
          false,
          "left",
          "Describe the image here.\n\nAdd details, analysis, or bullet points.",
        ],
      ],
    ],
    [
      "titleContent",
      [
        TITLE("New Slide"),
        [
          "text",
          48,
          112,
          624,
          216,
          18,
          SOFT,
          false,
          "left",
          "• Click to edit content",
        ],
      ],
    ],
  ];

  it.each(cases)("%s", (layout, expected) => {
    const slide = newSlide(layout, WHITE_THEME, clock);
    expect(slide.layout).toBe(layout);
    expect(slide.id).toMatch(new RegExp(`^s-${T}-[0-9a-z]{4}$`));
    expect(slide.notes).toBe("");
    expect(slide.transition).toBe("none");
    expect(slide.elements.map(shape)).toEqual(expected);
    const title = slide.elements.find((e) => e.style.bold);
    if (title !== undefined) {
      expect(title.id).toBe(`el-t-${T}`);
      expect(title.zIndex).toBe(2);
    }
  });

  it("names the other elements by the time and uses the chosen theme", () => {
    const ids = (layout: LayoutKey) =>
      newSlide(layout, WHITE_THEME, clock).elements.map((e) => e.id);
    expect(ids("titleContent")).toEqual([`el-t-${T}`, `el-b-${T + 1}`]);
    expect(ids("imageText")).toEqual([
      `el-t-${T}`,
      `el-img-${T}`,
      `el-b-${T + 1}`,
    ]);
    const columns = ids("twoColumn").slice(1);
    for (const id of columns) {
      expect(id).toMatch(new RegExp(`^el-c-${T}-0\\.\\d+$`));
    }
    expect(new Set(columns).size).toBe(2);
    const sky = themeNamed("Sky");
    const colours = newSlide("sectionHeader", sky, clock).elements.map(
      (e) => e.style.color,
    );
    expect(colours).toEqual([sky.fg, sky.accent]);
    expect(LAYOUTS.map((l) => l.label)).toEqual([
      "Title + Content",
      "Two Column",
      "Blank",
      "Title Only",
      "Image + Text",
      "Section Header",
    ]);
    // Any other key is a title-and-content slide.
    expect(
      newSlide("unknown" as LayoutKey, WHITE_THEME, clock).elements.map(
        (e) => e.content,
      ),
    ).toEqual(["New Slide", "• Click to edit content"]);
  });
});

describe("reading the stored text", () => {
  it("starts a new presentation from anything that is not a deck", () => {
    for (const stored of [
      "",
      "   ",
      "[]",
      "{}",
      "not json",
      '{"version":1,"slides":[]}',
      '{"version":2}',
      "[1, 2]",
    ]) {
      const deck = readPresentation(stored, NOW);
      expect(deck.version).toBe(2);
      expect(deck.master).toEqual({
        bgColor: "#ffffff",
        titleColor: "#1e293b",
        fontFamily: "Calibri",
        slideNumbers: true,
      });
      const [slide] = deck.slides;
      expect(deck.slides).toHaveLength(1);
      expect(slide?.id).toBe("slide-1");
      expect(slide?.layout).toBe("titleContent");
      expect(slide?.elements.map((e) => [e.id, e.zIndex, ...shape(e)])).toEqual(
        [
          [
            "el-title-1",
            1,
            "text",
            48,
            32,
            624,
            48,
            32,
            "#1e293b",
            true,
            "left",
            "Click to add title",
          ],
          [
            "el-body-1",
            0,
            "text",
            48,
            112,
            624,
            240,
            18,
            "#475569",
            false,
            "left",
            "Click to add content\n• Point 1\n• Point 2",
          ],
        ],
      );
      expect(deck.meta.createdAt).toBe(NOW.toISOString());
    }
  });

  it("converts an older slide list with its titles, bodies and notes, and saves it back as version 2", () => {
    const older = JSON.stringify([
      {
        id: "a",
        title: "Photosynthesis",
        content: "Light\nWater",
        notes: "Say it slowly",
        bgColor: "#0f172a",
        titleColor: "#f1f5f9",
      },
      { id: "b", title: "", content: "Summary", notes: "", titleColor: "" },
    ]);
    // The work document takes a bare list as the presentation.
    const deck = readPresentation(readWorkDocument(older).presentation, NOW);
    expect(deck.master.bgColor).toBe("#0f172a");
    expect(deck.master.titleColor).toBe("#f1f5f9");
    expect(
      deck.slides.map((s) => [
        s.id,
        s.layout,
        s.notes,
        s.elements.map((e) => [e.id, e.zIndex, ...shape(e)]),
      ]),
    ).toEqual([
      [
        "a",
        "titleContent",
        "Say it slowly",
        [
          [
            "a-title",
            1,
            "text",
            48,
            32,
            624,
            48,
            32,
            "#f1f5f9",
            true,
            "left",
            "Photosynthesis",
          ],
          [
            "a-body",
            0,
            "text",
            48,
            112,
            624,
            240,
            18,
            "#f1f5f9dd",
            false,
            "left",
            "Light\nWater",
          ],
        ],
      ],
      [
        "b",
        "titleContent",
        "",
        [
          [
            "b-title",
            1,
            "text",
            48,
            32,
            624,
            48,
            32,
            "#f1f5f9",
            true,
            "left",
            "Untitled Slide",
          ],
          [
            "b-body",
            0,
            "text",
            48,
            112,
            624,
            240,
            18,
            "#f1f5f9dd",
            false,
            "left",
            "Summary",
          ],
        ],
      ],
    ]);
    const saved = JSON.parse(writePresentation(deck, NOW)) as Presentation;
    expect(saved.version).toBe(2);
    expect(saved.meta.updatedAt).toBe(NOW.toISOString());
    expect(readPresentation(JSON.stringify(saved))).toEqual(saved);
    // The review counts the slides of either form alike.
    const summary = (presentation: string) =>
      workSummary(
        { id: "t1" },
        writeWorkDocument({ ...readWorkDocument(""), presentation }),
      );
    expect(summary(JSON.stringify(saved))).toBe(
      "🖥️ Presentation: 2 slide(s) prepared",
    );
    expect(summary(older)).toBe(summary(JSON.stringify(saved)));
  });

  it("uses a version 2 deck as stored, mending only what cannot be drawn", () => {
    const stored = newDeck();
    expect(readPresentation(JSON.stringify(stored), NOW)).toEqual(stored);
    const mended = readPresentation(
      JSON.stringify({
        version: 2,
        slides: [
          null,
          {
            id: "x",
            layout: "mystery",
            transition: "spin",
            elements: [
              "junk",
              { id: "t", type: "text", content: 5, style: { bold: true } },
            ],
          },
        ],
        master: { bgColor: 3 },
      }),
      NOW,
    );
    expect(mended.master.bgColor).toBe("#ffffff");
    expect(mended.slides).toHaveLength(1);
    const [slide] = mended.slides;
    expect(slide?.layout).toBe("titleContent");
    expect(slide?.transition).toBe("none");
    expect(slide?.elements.map((e) => [e.id, e.content, e.style.bold])).toEqual(
      [["t", "", true]],
    );
    // A deck without any slide gets the first slide of a new one.
    const empty = readPresentation('{"version":2,"slides":[]}', NOW);
    expect(empty.slides.map((s) => s.id)).toEqual(["slide-1"]);
  });
});

function slideAt(deck: Presentation, index: number): Slide {
  const slide = deck.slides[index];
  if (slide === undefined) throw new Error(`no slide ${String(index)}`);
  return slide;
}

function newDeck(): Presentation {
  const base = readPresentation("", NOW);
  return insertSlideAfter(base, 0, newSlide("twoColumn", WHITE_THEME, clock));
}

describe("changes to a deck", () => {
  it("recolours every text with the theme: Sky gives #f0f9ff titles, #f0f9ffcc bodies on #0c4a6e", () => {
    const deck = applyTheme(
      addImage(newDeck(), 1, "https://example.org/a.png", clock),
      themeNamed("Sky"),
    );
    expect(deck.master.bgColor).toBe("#0c4a6e");
    expect(deck.master.titleColor).toBe("#f0f9ff");
    for (const slide of deck.slides) {
      for (const e of slide.elements) {
        if (e.type === "image") expect(e.style.color).toBe("");
        else expect(e.style.color).toBe(e.style.bold ? "#f0f9ff" : "#f0f9ffcc");
      }
    }
    expect(THEMES.map((t) => [t.name, t.bg, t.fg, t.accent])).toEqual([
      ["White", "#ffffff", "#1e293b", "#3b82f6"],
      ["Slate Night", "#0f172a", "#f1f5f9", "#38bdf8"],
      ["Emerald", "#064e3b", "#ecfdf5", "#34d399"],
      ["Crimson", "#7f1d1d", "#fef2f2", "#f87171"],
      ["Royal", "#1e1b4b", "#e0e7ff", "#818cf8"],
      ["Sunset", "#431407", "#fff7ed", "#fb923c"],
      ["Sky", "#0c4a6e", "#f0f9ff", "#38bdf8"],
      ["Cream", "#fdfbf7", "#292524", "#d97706"],
    ]);
  });

  it("never deletes the last slide, and moves only within the deck", () => {
    let deck: Presentation | null = newDeck();
    deck = deleteSlide(deck, 0);
    expect(deck?.slides.map((s) => s.layout)).toEqual(["twoColumn"]);
    expect(deleteSlide(deck as Presentation, 0)).toBeNull();
    const two = newDeck();
    expect(moveSlide(two, 0, -1)).toBeNull();
    expect(moveSlide(two, 1, 1)).toBeNull();
    expect(moveSlide(two, 1, -1)?.slides.map((s) => s.id)).toEqual([
      two.slides[1]?.id,
      "slide-1",
    ]);
  });

  it("duplicates with new ids after the slide, and changes only what each command names", () => {
    const deck = newDeck();
    const later: Clock = { now: () => T + 5000, random: () => 0.25 };
    const copy = duplicateSlide(slideAt(deck, 0), later);
    const three = insertSlideAfter(deck, 0, copy);
    expect(three.slides.map((s) => s.id)).toEqual([
      "slide-1",
      copy.id,
      deck.slides[1]?.id,
    ]);
    expect(copy.id).not.toBe("slide-1");
    const ids = three.slides.flatMap((s) => s.elements.map((e) => e.id));
    expect(new Set(ids).size).toBe(ids.length);
    expect(copy.elements.map((e) => e.content)).toEqual(
      deck.slides[0]?.elements.map((e) => e.content),
    );

    const relaid = setLayout(deck, 0, "blank");
    expect(relaid.slides[0]?.layout).toBe("blank");
    expect(relaid.slides[0]?.elements).toEqual(deck.slides[0]?.elements);

    const aligned = alignTitle(deck, 1, "right");
    expect(slideTitle(slideAt(aligned, 1))?.style.align).toBe("right");
    expect(
      aligned.slides[1]?.elements
        .filter((e) => !e.style.bold)
        .map((e) => e.style.align),
    ).toEqual(["left", "left"]);

    const faded = applyTransitionToAll(setTransition(deck, 1, "fade"), 1);
    expect(faded.slides.map((s) => s.transition)).toEqual(["fade", "fade"]);

    const boxed = addTextBox(deck, 1, WHITE_THEME, clock);
    const box = boxed.slides[1]?.elements.at(-1);
    expect(box && [box.id, box.zIndex, ...shape(box)]).toEqual([
      `el-txt-${T}`,
      4,
      "text",
      100,
      150,
      300,
      80,
      16,
      FG,
      false,
      "left",
      "Text box — click to edit",
    ]);
  });

  it("previews a slide by its title's and body's first lines", () => {
    const deck = newDeck();
    expect(thumbnailTitle(slideAt(deck, 1))).toBe("Two Column Layout");
    expect(thumbnailBody(slideAt(deck, 1))).toBe("• Left point A");
    expect(thumbnailTitle(newSlide("blank", WHITE_THEME, clock))).toBe(
      "Untitled",
    );
    expect(thumbnailBody(newSlide("blank", WHITE_THEME, clock))).toBe("");
  });

  it("shows a picture only from the web or embedded as data:image", () => {
    const cases: [string, string | null][] = [
      ["https://example.org/cell.png", "https://example.org/cell.png"],
      ["http://127.0.0.1:8080/a.jpg", "http://127.0.0.1:8080/a.jpg"],
      [
        "data:image/png;base64,iVBORw0KGgo=",
        "data:image/png;base64,iVBORw0KGgo=",
      ],
      ["  data:image/jpeg;base64,/9j/  ", "data:image/jpeg;base64,/9j/"],
      ["javascript:alert(1)", null],
      ["java\tscript:alert(1)", null],
      ["data:text/html,<script>alert(1)</script>", null],
      ["data:application/pdf;base64,JVBE", null],
      ["file:///etc/passwd", null],
      ["/relative.png", null],
      ["", null],
    ];
    for (const [content, shown] of cases) {
      expect(shownPicture(content), content).toBe(shown);
    }
  });
});

describe("slideshow keys", () => {
  it.each([
    // index, count, key, step
    [0, 3, "ArrowRight", { index: 1 }],
    [1, 3, "ArrowDown", { index: 2 }],
    [1, 3, " ", { index: 2 }],
    [2, 3, "ArrowRight", { index: 2 }],
    [2, 3, " ", { index: 2 }],
    [2, 3, "ArrowLeft", { index: 1 }],
    [1, 3, "ArrowUp", { index: 0 }],
    [0, 3, "ArrowLeft", { index: 0 }],
    [0, 3, "ArrowUp", { index: 0 }],
    [0, 1, "ArrowRight", { index: 0 }],
    [1, 3, "Escape", "close"],
    [1, 3, "Enter", null],
    [1, 3, "a", null],
  ] as const)("at %i of %i, %j gives %j", (index, count, key, step) => {
    expect(showKey(index, count, key)).toEqual(step);
  });
});
