import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";

import { ThemeSelector, ThemeToggle } from "./ThemeSelector";
import { setThemeMode, THEME_MODE_KEY } from "./themeMode";

function pressed(group: HTMLElement): string[] {
  return within(group)
    .getAllByRole("button")
    .filter((button) => button.getAttribute("aria-pressed") === "true")
    .map((button) => button.textContent);
}

beforeEach(() => {
  localStorage.clear();
  act(() => {
    setThemeMode("light");
  });
});

describe("theme controls", () => {
  it("keep every open selector and the toggle on the same mode", () => {
    render(
      <>
        <ThemeSelector />
        <ThemeSelector align="end" />
        <ThemeToggle />
      </>,
    );
    const [first, second] = screen.getAllByRole("group", {
      name: "Theme mode selector",
    });
    if (first === undefined || second === undefined) throw new Error("two");
    expect(pressed(first)).toEqual(["Light"]);
    expect(pressed(second)).toEqual(["Light"]);

    fireEvent.click(within(first).getByRole("button", { name: "Neon Dark" }));
    expect(document.documentElement.dataset.theme).toBe("neon-dark");
    expect(localStorage.getItem(THEME_MODE_KEY)).toBe("neon-dark");
    expect(pressed(first)).toEqual(["Neon Dark"]);
    expect(pressed(second)).toEqual(["Neon Dark"]);
    const toggle = screen.getByRole("button", { name: "Dark" });
    expect(toggle).toHaveAttribute("title", "Switch to Light mode");

    fireEvent.click(toggle);
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(pressed(first)).toEqual(["Light"]);
    expect(pressed(second)).toEqual(["Light"]);
    expect(toggle).toHaveTextContent("Light");
    expect(toggle).toHaveAttribute("title", "Switch to Dark mode");
  });

  it("follow a mode set elsewhere on the page", () => {
    render(<ThemeToggle />);
    expect(screen.getByRole("button")).toHaveTextContent("Light");
    act(() => {
      setThemeMode("neon-dark");
    });
    expect(screen.getByRole("button")).toHaveTextContent("Dark");
  });
});
