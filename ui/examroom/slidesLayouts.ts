// The slide editor's layouts and themes: what a new slide of each layout
// holds (texts, places, sizes, colours) and the eight colour themes.
import type { LayoutKey, SlideElement, TextAlign } from "./slidesDocument";

export interface LayoutInfo {
  key: LayoutKey;
  label: string;
}

export const LAYOUTS: readonly LayoutInfo[] = [
  { key: "titleContent", label: "Title + Content" },
  { key: "twoColumn", label: "Two Column" },
  { key: "blank", label: "Blank" },
  { key: "titleOnly", label: "Title Only" },
  { key: "imageText", label: "Image + Text" },
  { key: "sectionHeader", label: "Section Header" },
];

export const LAYOUT_KEYS: readonly LayoutKey[] = LAYOUTS.map((l) => l.key);

export function layoutLabel(key: LayoutKey): string {
  return LAYOUTS.find((l) => l.key === key)?.label ?? key;
}

export interface Theme {
  name: string;
  bg: string;
  fg: string;
  accent: string;
}

export const WHITE_THEME: Theme = {
  name: "White",
  bg: "#ffffff",
  fg: "#1e293b",
  accent: "#3b82f6",
};

export const THEMES: readonly Theme[] = [
  WHITE_THEME,
  { name: "Slate Night", bg: "#0f172a", fg: "#f1f5f9", accent: "#38bdf8" },
  { name: "Emerald", bg: "#064e3b", fg: "#ecfdf5", accent: "#34d399" },
  { name: "Crimson", bg: "#7f1d1d", fg: "#fef2f2", accent: "#f87171" },
  { name: "Royal", bg: "#1e1b4b", fg: "#e0e7ff", accent: "#818cf8" },
  { name: "Sunset", bg: "#431407", fg: "#fff7ed", accent: "#fb923c" },
  { name: "Sky", bg: "#0c4a6e", fg: "#f0f9ff", accent: "#38bdf8" },
  { name: "Cream", bg: "#fdfbf7", fg: "#292524", accent: "#d97706" },
];

export function themeNamed(name: string): Theme {
  return THEMES.find((t) => t.name === name) ?? WHITE_THEME;
}

/** The colour of non-bold texts: the theme's foreground, slightly transparent. */
export const softColour = (fg: string) => `${fg}cc`;

/** The ids a new slide's elements take, from one clock reading. */
export interface LayoutIds {
  time: number;
  /** A random fraction for the column texts. */
  random: () => number;
}

function text(
  id: string,
  x: number,
  y: number,
  width: number,
  height: number,
  zIndex: number,
  content: string,
  fontSize: number,
  bold: boolean,
  color: string,
  align: TextAlign = "left",
): SlideElement {
  return {
    id,
    type: "text",
    x,
    y,
    width,
    height,
    zIndex,
    content,
    style: { fontSize, bold, color, align },
  };
}

function title(time: number, content: string, fg: string): SlideElement {
  return text(`el-t-${time}`, 48, 32, 624, 56, 2, content, 32, true, fg);
}

/** The elements of a new slide of `layout` in the colours of `theme`. */
export function layoutElements(
  layout: string,
  theme: Theme,
  { time, random }: LayoutIds,
): SlideElement[] {
  const { fg, accent } = theme;
  const soft = softColour(fg);
  const bodyId = `el-b-${time + 1}`;
  switch (layout) {
    case "blank":
      return [];
    case "sectionHeader":
      return [
        text(
          `el-t-${time}`,
          0,
          130,
          720,
          80,
          2,
          "Section Title",
          42,
          true,
          fg,
          "center",
        ),
        text(
          bodyId,
          0,
          230,
          720,
          40,
          1,
          "Subtitle or section description",
          18,
          false,
          accent,
          "center",
        ),
      ];
    case "titleOnly":
      return [title(time, "Slide Title", fg)];
    case "twoColumn":
      return [
        title(time, "Two Column Layout", fg),
        text(
          `el-c-${time}-${random()}`,
          48,
          112,
          290,
          216,
          1,
          ["• Left point A", "• Left point B", "• Left point C"].join("\n"),
          16,
          false,
          soft,
        ),
        text(
          `el-c-${time}-${random()}`,
          382,
          112,
          290,
          216,
          1,
          ["• Right point A", "• Right point B", "• Right point C"].join("\n"),
          16,
          false,
          soft,
        ),
      ];
    case "imageText":
      return [
        title(time, "Image + Text Layout", fg),
        {
          id: `el-img-${time}`,
          type: "image",
          x: 48,
          y: 112,
          width: 290,
          height: 210,
          zIndex: 1,
          content: "",
          style: { fontSize: 16, bold: false, color: "", align: "left" },
        },
        text(
          bodyId,
          382,
          112,
          290,
          210,
          1,
          [
            "Describe the image here.",
            "",
            "Add details, analysis, or bullet points.",
          ].join("\n"),
          16,
          false,
          soft,
        ),
      ];
    default:
      return [
        title(time, "New Slide", fg),
        text(
          bodyId,
          48,
          112,
          624,
          216,
          1,
          "• Click to edit content",
          18,
          false,
          soft,
        ),
      ];
  }
}
