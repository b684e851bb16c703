// The presentation document of the slide editor: its shape, how a stored
// text is read (the current version, the older slide list, anything else as
// a new presentation), how it is written, and the changes the editor makes
// to it. Every change returns a new document; nothing here touches the page.
import { isRecord, parsed } from "./playerWork";
import {
  layoutElements,
  softColour,
  WHITE_THEME,
  type LayoutIds,
  type Theme,
} from "./slidesLayouts";
import { isKeptPictureAddress } from "./wordSanitize";

export type LayoutKey =
  | "titleContent"
  | "twoColumn"
  | "blank"
  | "titleOnly"
  | "imageText"
  | "sectionHeader";

export type Transition = "none" | "fade" | "slide" | "zoom";
export const TRANSITIONS: readonly Transition[] = [
  "none",
  "fade",
  "slide",
  "zoom",
];

export type TextAlign = "left" | "center" | "right";

export interface ElementStyle {
  /** Pixels on the 720 × 405 canvas. */
  fontSize: number;
  bold: boolean;
  /** Empty: the master's title colour. */
  color: string;
  align: TextAlign;
}

export interface SlideElement {
  id: string;
  type: "text" | "image";
  x: number;
  y: number;
  width: number;
  height: number;
  zIndex: number;
  /** The text, or the picture's address (empty: no picture). */
  content: string;
  style: ElementStyle;
}

export interface Slide {
  id: string;
  layout: LayoutKey;
  elements: SlideElement[];
  notes: string;
  transition: Transition;
}

export interface Master {
  bgColor: string;
  titleColor: string;
  fontFamily: string;
  slideNumbers: boolean;
}

export interface Presentation {
  version: 2;
  slides: Slide[];
  master: Master;
  meta: { createdAt: string; updatedAt: string };
}

export const CANVAS_WIDTH = 720;
export const CANVAS_HEIGHT = 405;

const DEFAULT_BG = "#ffffff";
const DEFAULT_TITLE = "#1e293b";

const LAYOUT_SET = new Set<string>([
  "titleContent",
  "twoColumn",
  "blank",
  "titleOnly",
  "imageText",
  "sectionHeader",
]);

const str = (value: unknown, fallback = ""): string =>
  typeof value === "string" ? value : fallback;
const num = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

function masterOf(bgColor: string, titleColor: string): Master {
  return { bgColor, titleColor, fontFamily: "Calibri", slideNumbers: true };
}

/** The document a task starts with: one title-and-content slide on white. */
export function newPresentation(now = new Date()): Presentation {
  const at = now.toISOString();
  return {
    version: 2,
    slides: [
      {
        id: "slide-1",
        layout: "titleContent",
        elements: [
          {
            id: "el-title-1",
            type: "text",
            x: 48,
            y: 32,
            width: 624,
            height: 48,
            zIndex: 1,
            content: "Click to add title",
            style: {
              fontSize: 32,
              bold: true,
              color: DEFAULT_TITLE,
              align: "left",
            },
          },
          {
            id: "el-body-1",
            type: "text",
            x: 48,
            y: 112,
            width: 624,
            height: 240,
            zIndex: 0,
            content: ["Click to add content", "• Point 1", "• Point 2"].join(
              "\n",
            ),
            style: {
              fontSize: 18,
              bold: false,
              color: "#475569",
              align: "left",
            },
          },
        ],
        notes: "",
        transition: "none",
      },
    ],
    master: masterOf(DEFAULT_BG, DEFAULT_TITLE),
    meta: { createdAt: at, updatedAt: at },
  };
}

// -------------------------------------------------------------- reading

function styleOf(value: unknown): ElementStyle {
  const style = isRecord(value) ? value : {};
  const align = style.align;
  return {
    fontSize: num(style.fontSize, 18),
    bold: style.bold === true,
    color: str(style.color),
    align: align === "center" || align === "right" ? align : "left",
  };
}

function elementOf(value: unknown, position: number): SlideElement | null {
  if (!isRecord(value)) return null;
  const type = value.type === "image" ? "image" : "text";
  return {
    id: str(value.id) || `el-${position + 1}`,
    type,
    x: num(value.x, 0),
    y: num(value.y, 0),
    width: num(value.width, 0),
    height: num(value.height, 0),
    zIndex: num(value.zIndex, 0),
    content: str(value.content),
    style: styleOf(value.style),
  };
}

function slideOf(value: unknown, position: number): Slide | null {
  if (!isRecord(value)) return null;
  const layout = str(value.layout);
  const transition = str(value.transition) as Transition;
  const elements = Array.isArray(value.elements) ? value.elements : [];
  return {
    id: str(value.id) || `slide-${position + 1}`,
    layout: LAYOUT_SET.has(layout) ? (layout as LayoutKey) : "titleContent",
    elements: elements
      .map(elementOf)
      .filter((e): e is SlideElement => e !== null),
    notes: str(value.notes),
    transition: TRANSITIONS.includes(transition) ? transition : "none",
  };
}

function currentVersion(value: Record<string, unknown>): Presentation | null {
  if (value.version !== 2 || !Array.isArray(value.slides)) return null;
  const slides = value.slides
    .map(slideOf)
    .filter((s): s is Slide => s !== null);
  const master = isRecord(value.master) ? value.master : {};
  const meta = isRecord(value.meta) ? value.meta : {};
  const fresh = newPresentation();
  return {
    version: 2,
    // A deck is never without a slide: the editor always has one to show.
    slides: slides.length > 0 ? slides : fresh.slides,
    master: {
      bgColor: str(master.bgColor) || DEFAULT_BG,
      titleColor: str(master.titleColor) || DEFAULT_TITLE,
      fontFamily: str(master.fontFamily) || "Calibri",
      slideNumbers:
        typeof master.slideNumbers === "boolean" ? master.slideNumbers : true,
    },
    meta: {
      createdAt: str(meta.createdAt) || fresh.meta.createdAt,
      updatedAt: str(meta.updatedAt) || fresh.meta.updatedAt,
    },
  };
}

/** The older format: a list of { id, title, content, notes, bgColor, titleColor }. */
function fromSlideList(list: unknown[], now: Date): Presentation | null {
  const slides = list.filter(isRecord);
  const first = slides[0];
  if (first === undefined) return null;
  const master = masterOf(
    str(first.bgColor) || DEFAULT_BG,
    str(first.titleColor) || DEFAULT_TITLE,
  );
  const at = now.toISOString();
  return {
    version: 2,
    slides: slides.map((old, position) => {
      const id = str(old.id) || `slide-${position + 1}`;
      const colour = str(old.titleColor) || master.titleColor;
      return {
        id,
        layout: "titleContent",
        elements: [
          {
            id: `${id}-title`,
            type: "text",
            x: 48,
            y: 32,
            width: 624,
            height: 48,
            zIndex: 1,
            content: str(old.title) || "Untitled Slide",
            style: { fontSize: 32, bold: true, color: colour, align: "left" },
          },
          {
            id: `${id}-body`,
            type: "text",
            x: 48,
            y: 112,
            width: 624,
            height: 240,
            zIndex: 0,
            content: str(old.content),
            style: {
              fontSize: 18,
              bold: false,
              color: `${colour}dd`,
              align: "left",
            },
          },
        ],
        notes: str(old.notes),
        transition: "none",
      };
    }),
    master,
    meta: { createdAt: at, updatedAt: at },
  };
}

/**
 * The presentation part of a work document as a presentation: the current
 * version as stored, an older slide list converted, anything else (empty,
 * broken, of another shape) a new presentation.
 */
export function readPresentation(
  stored: string | null | undefined,
  now = new Date(),
): Presentation {
  const raw = stored ?? "";
  const value = raw.trim() === "" ? undefined : parsed(raw);
  if (isRecord(value)) {
    const current = currentVersion(value);
    if (current !== null) return current;
  } else if (Array.isArray(value)) {
    const converted = fromSlideList(value, now);
    if (converted !== null) return converted;
  }
  return newPresentation(now);
}

/** The presentation as saved at `now`: its updatedAt is the time of the save. */
export function stampPresentation(
  deck: Presentation,
  now = new Date(),
): Presentation {
  return { ...deck, meta: { ...deck.meta, updatedAt: now.toISOString() } };
}

/** The stored text of a presentation, stamped with the time of the save. */
export function writePresentation(
  deck: Presentation,
  now = new Date(),
): string {
  return JSON.stringify(stampPresentation(deck, now));
}

// -------------------------------------------------------------- previews

const textsOf = (slide: Slide) =>
  slide.elements.filter((e) => e.type === "text");

/** A slide's title: its first bold text. */
export const slideTitle = (slide: Slide) =>
  textsOf(slide).find((e) => e.style.bold);

/** A slide's body: its first text that is not bold. */
export const slideBody = (slide: Slide) =>
  textsOf(slide).find((e) => !e.style.bold);

const firstLine = (text: string) => text.split("\n")[0] ?? "";

export function thumbnailTitle(slide: Slide): string {
  const line = firstLine(slideTitle(slide)?.content ?? "").trim();
  return line === "" ? "Untitled" : line;
}

export const thumbnailBody = (slide: Slide) =>
  firstLine(slideBody(slide)?.content ?? "");

/** A picture address that may be shown: the web, or an embedded picture. */
export function shownPicture(content: string): string | null {
  const address = content.trim();
  return address !== "" && isKeptPictureAddress(address) ? address : null;
}

// -------------------------------------------------------------- changes

/** A fresh id: the prefix, the time, four random base-36 characters. */
export function slideId(time: number, random: () => number): string {
  let tail = "";
  while (tail.length < 4) {
    tail += Math.floor(random() * 36).toString(36);
  }
  return `s-${time}-${tail}`;
}

export interface Clock {
  now: () => number;
  random: () => number;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  random: () => Math.random(),
};

const withSlides = (deck: Presentation, slides: Slide[]): Presentation => ({
  ...deck,
  slides,
});

const replaceSlide = (
  deck: Presentation,
  index: number,
  change: (slide: Slide) => Slide,
): Presentation =>
  withSlides(
    deck,
    deck.slides.map((slide, i) => (i === index ? change(slide) : slide)),
  );

export function newSlide(
  layout: LayoutKey,
  theme: Theme,
  clock: Clock = systemClock,
): Slide {
  const time = clock.now();
  const ids: LayoutIds = { time, random: clock.random };
  return {
    id: slideId(time, clock.random),
    layout,
    elements: layoutElements(layout, theme, ids),
    notes: "",
    transition: "none",
  };
}

/** The deck with `slide` inserted after position `after`. */
export function insertSlideAfter(
  deck: Presentation,
  after: number,
  slide: Slide,
): Presentation {
  const slides = [...deck.slides];
  slides.splice(after + 1, 0, slide);
  return withSlides(deck, slides);
}

/** A copy of the slide with new ids for it and its elements. */
export function duplicateSlide(
  slide: Slide,
  clock: Clock = systemClock,
): Slide {
  const time = clock.now();
  return {
    ...slide,
    id: slideId(time, clock.random),
    elements: slide.elements.map((element, position) => ({
      ...element,
      id: `${element.id}-copy-${time}-${position}`,
      style: { ...element.style },
    })),
  };
}

/** Removes a slide; the last remaining slide is never removed (null). */
export function deleteSlide(
  deck: Presentation,
  index: number,
): Presentation | null {
  if (deck.slides.length <= 1 || index < 0 || index >= deck.slides.length) {
    return null;
  }
  return withSlides(
    deck,
    deck.slides.filter((_, i) => i !== index),
  );
}

/** Moves a slide one place up (-1) or down (+1); null at the ends. */
export function moveSlide(
  deck: Presentation,
  index: number,
  by: -1 | 1,
): Presentation | null {
  const to = index + by;
  const moving = deck.slides[index];
  if (moving === undefined || to < 0 || to >= deck.slides.length) return null;
  const slides = deck.slides.filter((_, i) => i !== index);
  slides.splice(to, 0, moving);
  return withSlides(deck, slides);
}

export const setLayout = (
  deck: Presentation,
  index: number,
  layout: LayoutKey,
) => replaceSlide(deck, index, (slide) => ({ ...slide, layout }));

export const setNotes = (deck: Presentation, index: number, notes: string) =>
  replaceSlide(deck, index, (slide) => ({ ...slide, notes }));

export const setTransition = (
  deck: Presentation,
  index: number,
  transition: Transition,
) => replaceSlide(deck, index, (slide) => ({ ...slide, transition }));

/** Every slide takes the transition of slide `index`. */
export function applyTransitionToAll(
  deck: Presentation,
  index: number,
): Presentation {
  const transition = deck.slides[index]?.transition ?? "none";
  return withSlides(
    deck,
    deck.slides.map((slide) => ({ ...slide, transition })),
  );
}

/** The title of slide `index` aligned; a slide without a title is left as it is. */
export function alignTitle(
  deck: Presentation,
  index: number,
  align: TextAlign,
): Presentation {
  return replaceSlide(deck, index, (slide) => {
    const title = slideTitle(slide);
    if (title === undefined) return slide;
    return {
      ...slide,
      elements: slide.elements.map((e) =>
        e === title ? { ...e, style: { ...e.style, align } } : e,
      ),
    };
  });
}

/** A theme's effect: bold texts take its foreground, others a softer one; the master its colours. */
export function applyTheme(deck: Presentation, theme: Theme): Presentation {
  return {
    ...deck,
    master: { ...deck.master, bgColor: theme.bg, titleColor: theme.fg },
    slides: deck.slides.map((slide) => ({
      ...slide,
      elements: slide.elements.map((e) =>
        e.type === "text"
          ? {
              ...e,
              style: {
                ...e.style,
                color: e.style.bold ? theme.fg : softColour(theme.fg),
              },
            }
          : e,
      ),
    })),
  };
}

export function setElementContent(
  deck: Presentation,
  index: number,
  elementId: string,
  content: string,
): Presentation {
  return replaceSlide(deck, index, (slide) => ({
    ...slide,
    elements: slide.elements.map((e) =>
      e.id === elementId ? { ...e, content } : e,
    ),
  }));
}

const addElement = (deck: Presentation, index: number, element: SlideElement) =>
  replaceSlide(deck, index, (slide) => ({
    ...slide,
    elements: [...slide.elements, element],
  }));

export const TEXT_BOX_TEXT = "Text box — click to edit";

export function addTextBox(
  deck: Presentation,
  index: number,
  theme: Theme = WHITE_THEME,
  clock: Clock = systemClock,
): Presentation {
  const count = deck.slides[index]?.elements.length ?? 0;
  return addElement(deck, index, {
    id: `el-txt-${clock.now()}`,
    type: "text",
    x: 100,
    y: 150,
    width: 300,
    height: 80,
    zIndex: count + 1,
    content: TEXT_BOX_TEXT,
    style: { fontSize: 16, bold: false, color: theme.fg, align: "left" },
  });
}

/** A picture placed in the middle of the slide, at 4:3. */
export function addImage(
  deck: Presentation,
  index: number,
  address: string,
  clock: Clock = systemClock,
): Presentation {
  const count = deck.slides[index]?.elements.length ?? 0;
  const width = 360;
  const height = 270;
  return addElement(deck, index, {
    id: `el-img-${clock.now()}`,
    type: "image",
    x: Math.round((CANVAS_WIDTH - width) / 2),
    y: Math.round((CANVAS_HEIGHT - height) / 2),
    width,
    height,
    zIndex: count + 1,
    content: address,
    style: { fontSize: 16, bold: false, color: "", align: "left" },
  });
}

// -------------------------------------------------------------- the show

export type ShowStep = { index: number } | "close" | null;

/**
 * What a key does in the slideshow at slide `index` of `count`: Right,
 * Down or Space go on, Left or Up go back (never past the ends), Escape
 * closes; other keys do nothing (null).
 */
export function showKey(index: number, count: number, key: string): ShowStep {
  const last = Math.max(0, count - 1);
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
    case " ":
    case "Spacebar":
      return { index: Math.min(last, index + 1) };
    case "ArrowLeft":
    case "ArrowUp":
      return { index: Math.max(0, index - 1) };
    case "Escape":
    case "Esc":
      return "close";
    default:
      return null;
  }
}

export const positionText = (index: number, count: number) =>
  `${index + 1} / ${count}`;
