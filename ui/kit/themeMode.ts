// The theme mode: "light" or "neon-dark", chosen by the user and kept on the
// device. The mode sits on <html> as data-theme, which tokens.css reads.
import { useCallback, useSyncExternalStore } from "react";

export type ThemeMode = "light" | "neon-dark";

export const THEME_MODE_KEY = "korvane_theme_mode_v1";
export const THEME_CHANGED_EVENT = "korvane:theme-changed";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** A stored value as a mode; older builds wrote "dark" or "neon". */
export function themeModeFromStored(value: string | null): ThemeMode | null {
  switch (value) {
    case "light":
      return "light";
    case "neon-dark":
    case "dark":
    case "neon":
      return "neon-dark";
    default:
      return null;
  }
}

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

function storedValue(): string | null {
  try {
    return storage()?.getItem(THEME_MODE_KEY) ?? null;
  } catch {
    return null;
  }
}

function systemPrefersDark(): boolean {
  try {
    if (
      typeof window === "undefined" ||
      typeof window.matchMedia !== "function"
    )
      return false;
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** The stored mode, else the system's colour preference. */
export function readThemeMode(): ThemeMode {
  return (
    themeModeFromStored(storedValue()) ??
    (systemPrefersDark() ? "neon-dark" : "light")
  );
}

export function applyThemeMode(mode: ThemeMode): void {
  if (typeof document === "undefined") return;
  document.documentElement.setAttribute("data-theme", mode);
}

// The mode in force on this page. Listeners and the hook read it, so a
// storage that refuses writes still switches the theme for this session.
let current: ThemeMode | null = null;
let followingSystem = false;
// Set once the user picks a mode, even when storage refused to keep it.
let chosen = false;

/** The mode in force on this page (the read mode until one is set). */
export function currentThemeMode(): ThemeMode {
  current ??= readThemeMode();
  return current;
}

/** Stores, applies and announces a mode; storage failures are ignored. */
export function setThemeMode(mode: ThemeMode): void {
  try {
    storage()?.setItem(THEME_MODE_KEY, mode);
  } catch {
    // Private windows and full storage: the choice lasts for this session.
  }
  current = mode;
  chosen = true;
  applyThemeMode(mode);
  if (typeof window !== "undefined") {
    window.dispatchEvent(
      new CustomEvent<ThemeMode>(THEME_CHANGED_EVENT, { detail: mode }),
    );
  }
}

/** While no mode was chosen, the page follows the system's preference as it changes. */
function followSystemPreference(): void {
  if (followingSystem || typeof window === "undefined") return;
  try {
    if (typeof window.matchMedia !== "function") return;
    window.matchMedia(DARK_QUERY).addEventListener("change", (event) => {
      if (chosen || themeModeFromStored(storedValue()) !== null) return;
      const mode: ThemeMode = event.matches ? "neon-dark" : "light";
      current = mode;
      applyThemeMode(mode);
      window.dispatchEvent(
        new CustomEvent<ThemeMode>(THEME_CHANGED_EVENT, { detail: mode }),
      );
    });
    followingSystem = true;
  } catch {
    // No preference to follow.
  }
}

/** Applies the saved (or system) mode at start and returns it. */
export function initThemeMode(): ThemeMode {
  current = readThemeMode();
  applyThemeMode(current);
  followSystemPreference();
  return current;
}

function isThemeMode(value: unknown): value is ThemeMode {
  return value === "light" || value === "neon-dark";
}

/** Calls `listener` with each new mode; returns the unsubscribe. */
export function onThemeModeChange(
  listener: (mode: ThemeMode) => void,
): () => void {
  if (typeof window === "undefined") return () => undefined;
  const handle = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (isThemeMode(detail)) {
      current = detail;
      listener(detail);
    }
  };
  window.addEventListener(THEME_CHANGED_EVENT, handle);
  return () => {
    window.removeEventListener(THEME_CHANGED_EVENT, handle);
  };
}

function serverMode(): ThemeMode {
  return "light";
}

function subscribe(onChange: () => void): () => void {
  return onThemeModeChange(onChange);
}

/** The current mode and a setter; every control using it follows changes. */
export function useThemeMode(): [ThemeMode, (mode: ThemeMode) => void] {
  const mode = useSyncExternalStore(subscribe, currentThemeMode, serverMode);
  const setMode = useCallback((next: ThemeMode) => {
    setThemeMode(next);
  }, []);
  return [mode, setMode];
}
