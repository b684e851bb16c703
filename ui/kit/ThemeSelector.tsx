// The theme controls: a two-choice switch for the sign-in, welcome and
// registration screens, and a one-button toggle for the workspace header.
import "./ThemeSelector.css";

import { useThemeMode, type ThemeMode } from "./themeMode";

const CHOICES: readonly { mode: ThemeMode; label: string }[] = [
  { mode: "light", label: "Light" },
  { mode: "neon-dark", label: "Neon Dark" },
];

export interface ThemeSelectorProps {
  /** "end" sits it at the right-hand end of a flex or grid column. */
  align?: "start" | "end";
  className?: string;
}

/** "Light" / "Neon Dark" as two toggle buttons; the pressed one is current. */
export function ThemeSelector({ align, className }: ThemeSelectorProps) {
  const [mode, setMode] = useThemeMode();
  const classes = ["kv-theme-selector"];
  if (align === "end") classes.push("kv-theme-selector--end");
  if (className !== undefined) classes.push(className);
  return (
    <div
      role="group"
      aria-label="Theme mode selector"
      className={classes.join(" ")}
    >
      {CHOICES.map((choice) => (
        <button
          key={choice.mode}
          type="button"
          className="kv-theme-selector__choice"
          aria-pressed={mode === choice.mode}
          onClick={() => {
            setMode(choice.mode);
          }}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}

export interface ThemeToggleProps {
  className?: string;
}

/** One button naming the current mode; pressing it switches to the other. */
export function ThemeToggle({ className }: ThemeToggleProps) {
  const [mode, setMode] = useThemeMode();
  const dark = mode === "neon-dark";
  const title = dark ? "Switch to Light mode" : "Switch to Dark mode";
  return (
    <button
      type="button"
      className={
        className === undefined
          ? "kv-tool-button kv-theme-toggle"
          : `kv-tool-button kv-theme-toggle ${className}`
      }
      title={title}
      onClick={() => {
        setMode(dark ? "light" : "neon-dark");
      }}
    >
      <svg
        className="kv-theme-toggle__icon"
        viewBox="0 0 24 24"
        width="16"
        height="16"
        aria-hidden="true"
        focusable="false"
      >
        {dark ? (
          <path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5Z" />
        ) : (
          <>
            <circle cx="12" cy="12" r="4" />
            <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
          </>
        )}
      </svg>
      <span>{dark ? "Dark" : "Light"}</span>
    </button>
  );
}
