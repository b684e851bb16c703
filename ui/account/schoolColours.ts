// The school's colours on the page: the accent variables the theme reads.
// Light mode wears the school's (or the selected campus's) colours; Neon Dark
// uses a fixed palette, so every school reads well on the dark surfaces.
import { currentThemeMode, onThemeModeChange, type ThemeMode } from "../kit";
import { DEFAULT_THEME_PRIMARY, DEFAULT_THEME_SECONDARY } from "./records";

export interface SchoolColours {
  primary: string;
  secondary: string;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export type SchoolColourVariable =
  | "--primary-color"
  | "--primary-rgb"
  | "--primary-foreground"
  | "--primary-accent-rgb"
  | "--secondary-color"
  | "--secondary-rgb"
  | "--secondary-foreground";

export type SchoolColourVariables = Record<SchoolColourVariable, string>;

export const DARK_FOREGROUND = "#0f172a";
export const LIGHT_FOREGROUND = "#ffffff";

/** Neon Dark's fixed accents, whatever the school's colours. */
export const NEON_DARK_VARIABLES: Readonly<SchoolColourVariables> = {
  "--primary-color": "#4f46e5",
  "--primary-rgb": "79 70 229",
  "--primary-foreground": "#ffffff",
  "--primary-accent-rgb": "56 189 248",
  "--secondary-color": "#38bdf8",
  "--secondary-rgb": "56 189 248",
  "--secondary-foreground": "#090f24",
};

/**
 * "#rgb" and "#rrggbb" colours; "#rrggbbaa" drops its alpha. Anything else
 * (names, rgb(), missing "#") is not a colour here.
 */
export function parseHexColour(value: string | null | undefined): Rgb | null {
  if (typeof value !== "string") return null;
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(value.trim());
  if (match === null) return null;
  let digits = match[1] ?? "";
  if (digits.length === 3) digits = digits.replace(/./g, (d) => d + d);
  digits = digits.slice(0, 6);
  const channel = (at: number) => Number.parseInt(digits.slice(at, at + 2), 16);
  return { r: channel(0), g: channel(2), b: channel(4) };
}

/**
 * Perceived brightness from 0 to 1: (0.299 R + 0.587 G + 0.114 B) / 255,
 * summed in whole numbers so a grey on a threshold lands on it exactly.
 */
export function luminance({ r, g, b }: Rgb): number {
  return (299 * r + 587 * g + 114 * b) / 255_000;
}

/** Text colour that reads on the given background. */
export function foregroundFor(colour: Rgb): string {
  return luminance(colour) > 0.62 ? DARK_FOREGROUND : LIGHT_FOREGROUND;
}

/** Moves each channel `share` (0..1) of the way towards white. */
export function lighten({ r, g, b }: Rgb, share: number): Rgb {
  const towardsWhite = (c: number) => Math.round(c + (255 - c) * share);
  return { r: towardsWhite(r), g: towardsWhite(g), b: towardsWhite(b) };
}

/** The primary's accent (focus rings, highlights): dark primaries lighten. */
export function accentFor(primary: Rgb): Rgb {
  const light = luminance(primary);
  if (light < 0.2) return lighten(primary, 0.52);
  if (light < 0.45) return lighten(primary, 0.35);
  return primary;
}

function hexOf({ r, g, b }: Rgb): string {
  return `#${[r, g, b].map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

function channelsOf({ r, g, b }: Rgb): string {
  return `${r} ${g} ${b}`;
}

// The portal's own colours, for a school without usable ones.
const DEFAULT_PRIMARY_RGB: Rgb = parseHexColour(DEFAULT_THEME_PRIMARY) ?? {
  r: 20,
  g: 31,
  b: 82,
};
const DEFAULT_SECONDARY_RGB: Rgb = parseHexColour(DEFAULT_THEME_SECONDARY) ?? {
  r: 255,
  g: 214,
  b: 51,
};

/** The page variables for a school's colours in a theme mode. */
export function schoolColourVariables(
  colours: Partial<SchoolColours>,
  mode: ThemeMode,
): SchoolColourVariables {
  if (mode === "neon-dark") return { ...NEON_DARK_VARIABLES };
  const primary = parseHexColour(colours.primary) ?? DEFAULT_PRIMARY_RGB;
  const secondary = parseHexColour(colours.secondary) ?? DEFAULT_SECONDARY_RGB;
  return {
    "--primary-color": hexOf(primary),
    "--primary-rgb": channelsOf(primary),
    "--primary-foreground": foregroundFor(primary),
    "--primary-accent-rgb": channelsOf(accentFor(primary)),
    "--secondary-color": hexOf(secondary),
    "--secondary-rgb": channelsOf(secondary),
    "--secondary-foreground": foregroundFor(secondary),
  };
}

// The colours last applied, worn again whenever the theme mode changes.
let lastColours: Partial<SchoolColours> = {};
let followingTheme = false;

function setVariables(mode: ThemeMode): void {
  if (typeof document === "undefined") return;
  const style = document.documentElement.style;
  const variables = schoolColourVariables(lastColours, mode);
  for (const [name, value] of Object.entries(variables)) {
    style.setProperty(name, value);
  }
}

export function applySchoolColours(colours: Partial<SchoolColours>): void {
  lastColours = { ...colours };
  if (!followingTheme) {
    followingTheme = true;
    onThemeModeChange(setVariables);
  }
  setVariables(currentThemeMode());
}

export function resetSchoolColours(): void {
  applySchoolColours({});
}
