// The word processor's fixed lists and small rules: styles, fonts, sizes,
// colours, symbols, page margins and colours, zoom steps, the page's size on
// screen, and what the link and picture prompts do with a typed address.
import { isKeptLinkAddress, isKeptPictureAddress } from "./wordSanitize";

export const WORD_PLACEHOLDER = "Start typing your document here…";

export const RIBBON_TABS = [
  "Home",
  "Insert",
  "Layout",
  "Review",
  "View",
] as const;
export type RibbonTab = (typeof RIBBON_TABS)[number];

/** Paragraph styles: 0 is normal text, 1 to 4 the heading levels. */
export const PARAGRAPH_STYLES = [
  { label: "Normal Text", level: 0 },
  { label: "Heading 1", level: 1 },
  { label: "Heading 2", level: 2 },
  { label: "Heading 3", level: 3 },
  { label: "Heading 4", level: 4 },
] as const;

export const DEFAULT_FONT = "Calibri";
export const FONT_FAMILIES = [
  "Calibri",
  "Times New Roman",
  "Arial",
  "Georgia",
  "Courier New",
  "Verdana",
  "Trebuchet MS",
] as const;

export const DEFAULT_SIZE_PT = 12;
export const FONT_SIZES_PT = [
  8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 72,
] as const;

export interface Swatch {
  name: string;
  value: string;
}

export const TEXT_COLOURS: readonly Swatch[] = [
  { name: "Black", value: "#000000" },
  { name: "Slate", value: "#1e293b" },
  { name: "Red", value: "#dc2626" },
  { name: "Orange", value: "#ea580c" },
  { name: "Amber", value: "#ca8a04" },
  { name: "Green", value: "#16a34a" },
  { name: "Teal", value: "#0891b2" },
  { name: "Blue", value: "#2563eb" },
  { name: "Violet", value: "#7c3aed" },
  { name: "Pink", value: "#db2777" },
];

export const HIGHLIGHTS: readonly Swatch[] = [
  { name: "Yellow", value: "#fef9c3" },
  { name: "Green", value: "#dcfce7" },
  { name: "Blue", value: "#dbeafe" },
  { name: "Purple", value: "#f3e8ff" },
  { name: "Pink", value: "#fce7f3" },
  { name: "Orange", value: "#ffedd5" },
  { name: "Sky", value: "#e0f2fe" },
  { name: "Gray", value: "#f1f5f9" },
];

/**
 * A colour as the palettes write it (#rrggbb, lower case): the page hands
 * styles back in rgb() notation. Other colours are returned as they are.
 */
export function paletteColour(colour: string): string {
  const rgb = /^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$/i.exec(
    colour.trim(),
  );
  if (rgb === null) return colour.trim().toLowerCase();
  return `#${rgb
    .slice(1, 4)
    .map((part) => Number(part).toString(16).padStart(2, "0"))
    .join("")}`;
}

/** Square tables offered by the Insert tab, each with a header row. */
export const TABLE_SIZES = [2, 3, 4, 5] as const;

/** The table bar: its text, tooltip and the editor command it runs. */
export const TABLE_COMMANDS = [
  ["+ Col Before", "Insert a column before", "addColumnBefore"],
  ["+ Col After", "Insert a column after", "addColumnAfter"],
  ["+ Row Before", "Insert a row above", "addRowBefore"],
  ["+ Row After", "Insert a row below", "addRowAfter"],
  ["✕ Col", "Delete the column", "deleteColumn"],
  ["✕ Row", "Delete the row", "deleteRow"],
  ["✕ Table", "Delete the table", "deleteTable"],
  ["Merge", "Merge the selected cells", "mergeCells"],
  ["Split", "Split the cell", "splitCell"],
] as const;
export type TableCommand = (typeof TABLE_COMMANDS)[number][2];

export const SYMBOLS = "π θ √ ∑ ± ≠ ≤ ≥ ÷ × ° ℃ ² ³".split(" ");

export const MARGINS = [
  { name: "Normal", px: 72 },
  { name: "Narrow", px: 36 },
  { name: "Wide", px: 108 },
] as const;
export type MarginName = (typeof MARGINS)[number]["name"];

export const PAGE_COLOURS: readonly Swatch[] = [
  { name: "White", value: "#ffffff" },
  { name: "Cream", value: "#fdfbf7" },
  { name: "Soft Gray", value: "#f8fafc" },
];

export const ZOOM_PRESETS = [75, 100, 125, 150] as const;
export const ZOOM_START = 100;
export const ZOOM_MIN = 50;
export const ZOOM_MAX = 200;
export const ZOOM_STEP = 10;

/** The zoom after stepping by `delta` percent, kept within 50 to 200 %. */
export function steppedZoom(zoom: number, delta: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom + delta));
}

const PX_PER_MM = 96 / 25.4;

/** The A4 page on screen in pixels: its width, least height and margin at a zoom. */
export function pageBox(
  zoomPercent: number,
  marginPx: number,
): { width: number; minHeight: number; padding: number } {
  const scale = zoomPercent / 100;
  return {
    width: 210 * PX_PER_MM * scale,
    minHeight: 297 * PX_PER_MM * scale,
    padding: marginPx * scale,
  };
}

export const LINK_PROMPT = "Enter URL:";
export const LINK_PREFILL = "https://";
export const IMAGE_PROMPT = "Image URL:";

export const LINK_REFUSED =
  "A link can lead to a web page (http:// or https://) or a mail address (mailto:) only.";
export const IMAGE_REFUSED =
  "A picture can come from a web address (http:// or https://) or be embedded as a data:image URL only.";

export type AddressChoice =
  | { action: "remove" }
  | { action: "set"; address: string }
  | { action: "refuse"; message: string };

function isWellFormed(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === "mailto:" || url.protocol === "data:"
      ? url.pathname !== ""
      : url.hostname !== "";
  } catch {
    return false;
  }
}

function addressChoice(
  typed: string,
  kept: (address: string) => boolean,
  refusal: string,
): AddressChoice {
  const address = typed.trim();
  if (address === "") return { action: "remove" };
  if (kept(address) && isWellFormed(address)) return { action: "set", address };
  return { action: "refuse", message: refusal };
}

/**
 * What the link prompt does with the typed address: nothing typed removes
 * the link; web and mail addresses are set; anything else is refused.
 */
export function linkAddressChoice(typed: string): AddressChoice {
  return addressChoice(typed, isKeptLinkAddress, LINK_REFUSED);
}

/** What the picture prompt does with the typed address; nothing typed inserts nothing. */
export function imageAddressChoice(typed: string): AddressChoice {
  return addressChoice(typed, isKeptPictureAddress, IMAGE_REFUSED);
}
