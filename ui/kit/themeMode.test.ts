// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  currentThemeMode,
  initThemeMode,
  onThemeModeChange,
  readThemeMode,
  setThemeMode,
  THEME_CHANGED_EVENT,
  THEME_MODE_KEY,
  type ThemeMode,
} from "./themeMode";

const originalMatchMedia = Object.getOwnPropertyDescriptor(
  window,
  "matchMedia",
);

function preferDark(dark: boolean | null) {
  const matchMedia =
    dark === null
      ? undefined
      : vi.fn((query: string) => ({
          matches: dark && query === "(prefers-color-scheme: dark)",
          media: query,
        }));
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    writable: true,
    value: matchMedia,
  });
  return matchMedia;
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

afterEach(() => {
  if (originalMatchMedia === undefined) {
    Reflect.deleteProperty(window, "matchMedia");
  } else {
    Object.defineProperty(window, "matchMedia", originalMatchMedia);
  }
});

describe("reading the theme mode", () => {
  it.each<[string, ThemeMode, ThemeMode]>([
    // stored, with a light system, with a dark system
    ["light", "light", "light"],
    ["neon-dark", "neon-dark", "neon-dark"],
    ["dark", "neon-dark", "neon-dark"],
    ["neon", "neon-dark", "neon-dark"],
    ["LIGHT", "light", "neon-dark"],
    ["blue", "light", "neon-dark"],
    ["", "light", "neon-dark"],
  ])("stored %j reads as %s / %s", (stored, onLight, onDark) => {
    localStorage.setItem(THEME_MODE_KEY, stored);
    preferDark(false);
    expect(readThemeMode()).toBe(onLight);
    preferDark(true);
    expect(readThemeMode()).toBe(onDark);
  });

  it("falls back to the system's dark preference, else light", () => {
    const query = preferDark(true);
    expect(readThemeMode()).toBe("neon-dark");
    expect(query).toHaveBeenCalledWith("(prefers-color-scheme: dark)");
    preferDark(false);
    expect(readThemeMode()).toBe("light");
    preferDark(null);
    expect(readThemeMode()).toBe("light");
  });

  it("starts the page in the read mode", () => {
    localStorage.setItem(THEME_MODE_KEY, "dark");
    expect(initThemeMode()).toBe("neon-dark");
    expect(document.documentElement.dataset.theme).toBe("neon-dark");
    expect(currentThemeMode()).toBe("neon-dark");
  });
});

describe("setting the theme mode", () => {
  it("stores, applies and broadcasts the mode to every listener", () => {
    const seen: ThemeMode[] = [];
    const events: unknown[] = [];
    const record = (event: Event) => {
      events.push((event as CustomEvent<unknown>).detail);
    };
    window.addEventListener(THEME_CHANGED_EVENT, record);
    const stop = onThemeModeChange((mode) => seen.push(mode));

    setThemeMode("neon-dark");
    expect(localStorage.getItem(THEME_MODE_KEY)).toBe("neon-dark");
    expect(document.documentElement.dataset.theme).toBe("neon-dark");
    setThemeMode("light");
    stop();
    setThemeMode("neon-dark");
    window.removeEventListener(THEME_CHANGED_EVENT, record);

    expect(seen).toEqual(["neon-dark", "light"]);
    expect(events).toEqual(["neon-dark", "light", "neon-dark"]);
    expect(readThemeMode()).toBe("neon-dark");
  });

  it("ignores theme events that carry no mode", () => {
    const listener = vi.fn();
    const stop = onThemeModeChange(listener);
    window.dispatchEvent(
      new CustomEvent(THEME_CHANGED_EVENT, { detail: "sepia" }),
    );
    stop();
    expect(listener).not.toHaveBeenCalled();
  });
});

describe("storage that fails", () => {
  it("still switches the page when writes throw", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const listener = vi.fn();
    const stop = onThemeModeChange(listener);
    expect(() => {
      setThemeMode("neon-dark");
    }).not.toThrow();
    stop();
    expect(document.documentElement.dataset.theme).toBe("neon-dark");
    expect(listener).toHaveBeenCalledWith("neon-dark");
    expect(currentThemeMode()).toBe("neon-dark");
  });

  it("reads the system preference when reads throw", () => {
    localStorage.setItem(THEME_MODE_KEY, "light");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    preferDark(true);
    expect(readThemeMode()).toBe("neon-dark");
    preferDark(false);
    expect(initThemeMode()).toBe("light");
  });

  it("copes with a page where local storage cannot be reached at all", () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(() => window.localStorage).toThrow();
    preferDark(false);
    expect(readThemeMode()).toBe("light");
    expect(() => {
      setThemeMode("neon-dark");
    }).not.toThrow();
    expect(document.documentElement.dataset.theme).toBe("neon-dark");
  });
});
