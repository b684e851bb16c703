// The school's colours on the page: the accent variables the theme reads.
// The application shell refines this (foregrounds, dark-theme palette).
import { DEFAULT_THEME_PRIMARY, DEFAULT_THEME_SECONDARY } from "./records";

export interface SchoolColours {
  primary: string;
  secondary: string;
}

function rgbOf(hex: string): string | null {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (match === null) return null;
  let digits = match[1] ?? "";
  if (digits.length === 3) digits = digits.replace(/./g, (d) => d + d);
  const value = Number.parseInt(digits, 16);
  return `${String((value >> 16) & 255)} ${String((value >> 8) & 255)} ${String(value & 255)}`;
}

function setAccent(name: "primary" | "secondary", colour: string) {
  if (typeof document === "undefined") return;
  const rgb = rgbOf(colour);
  if (rgb === null) return;
  const style = document.documentElement.style;
  style.setProperty(`--${name}-color`, colour);
  style.setProperty(`--${name}-rgb`, rgb);
}

export function applySchoolColours(colours: Partial<SchoolColours>): void {
  setAccent("primary", colours.primary ?? DEFAULT_THEME_PRIMARY);
  setAccent("secondary", colours.secondary ?? DEFAULT_THEME_SECONDARY);
}

export function resetSchoolColours(): void {
  applySchoolColours({});
}
