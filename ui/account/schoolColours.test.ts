// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";

import { setThemeMode } from "../kit";
import {
  applySchoolColours,
  parseHexColour,
  resetSchoolColours,
  schoolColourVariables,
} from "./schoolColours";

const DEFAULTS = {
  "--primary-color": "#141f52",
  "--primary-rgb": "20 31 82",
  "--primary-foreground": "#ffffff",
  "--primary-accent-rgb": "142 147 172",
  "--secondary-color": "#ffd633",
  "--secondary-rgb": "255 214 51",
  "--secondary-foreground": "#0f172a",
};

const NEON_DARK = {
  "--primary-color": "#4f46e5",
  "--primary-rgb": "79 70 229",
  "--primary-foreground": "#ffffff",
  "--primary-accent-rgb": "56 189 248",
  "--secondary-color": "#38bdf8",
  "--secondary-rgb": "56 189 248",
  "--secondary-foreground": "#090f24",
};

const grey = (v: number) => `#${v.toString(16).padStart(2, "0").repeat(3)}`;

describe("reading a school colour", () => {
  it.each([
    ["#abc", [170, 187, 204]],
    ["#ABCDEF", [171, 205, 239]],
    ["#0369a1", [3, 105, 161]],
    ["#11223344", [17, 34, 51]],
    [" #fff ", [255, 255, 255]],
  ])("%j is %j", (text, [r, g, b]) => {
    expect(parseHexColour(text)).toEqual({ r, g, b });
  });

  it.each([
    "blue",
    "abc",
    "#abcd",
    "#12345",
    "#1234567",
    "#ggg",
    "rgb(1, 2, 3)",
    "",
    undefined,
    null,
  ])("%j is no colour", (text) => {
    expect(parseHexColour(text)).toBeNull();
  });
});

describe("the page variables in light mode", () => {
  it("spell out the colour, its channels and its foreground", () => {
    const variables = schoolColourVariables(
      { primary: "#abc", secondary: "#11223344" },
      "light",
    );
    expect(variables["--primary-color"]).toBe("#aabbcc");
    expect(variables["--primary-rgb"]).toBe("170 187 204");
    expect(variables["--secondary-color"]).toBe("#112233");
    expect(variables["--secondary-rgb"]).toBe("17 34 51");
    expect(variables["--secondary-foreground"]).toBe("#ffffff");
  });

  it.each([
    [{}],
    [{ primary: "blue", secondary: "yellow" }],
    [{ primary: "#141f52", secondary: "#FFD633" }],
  ])("fall back to the portal's colours for %j", (colours) => {
    expect(schoolColourVariables(colours, "light")).toEqual(DEFAULTS);
  });

  it("replace only the colour that is unusable", () => {
    const variables = schoolColourVariables(
      { primary: "#0369a1", secondary: "gold" },
      "light",
    );
    expect(variables["--primary-rgb"]).toBe("3 105 161");
    expect(variables["--secondary-color"]).toBe("#ffd633");
  });

  it.each([
    // grey level, luminance just above or below 0.62
    [159, "#0f172a"],
    [158, "#ffffff"],
  ])("grey %i has the foreground %s", (level, foreground) => {
    const variables = schoolColourVariables(
      { primary: grey(level), secondary: grey(level) },
      "light",
    );
    expect(variables["--primary-foreground"]).toBe(foreground);
    expect(variables["--secondary-foreground"]).toBe(foreground);
  });

  it.each([
    // grey level (luminance), accent channel
    [50, 157], // 0.196: 52 % towards white
    [51, 122], // 0.2: 35 %
    [114, 163], // 0.447: 35 %
    [115, 115], // 0.451: the primary itself
    [240, 240],
  ])("grey %i has the accent channel %i", (level, accent) => {
    expect(
      schoolColourVariables({ primary: grey(level) }, "light")[
        "--primary-accent-rgb"
      ],
    ).toBe(`${accent} ${accent} ${accent}`);
  });
});

describe("the page variables in Neon Dark", () => {
  it.each([[{}], [{ primary: "#abc", secondary: "#fff" }]])(
    "are fixed whatever the school's colours (%j)",
    (colours) => {
      expect(schoolColourVariables(colours, "neon-dark")).toEqual(NEON_DARK);
    },
  );
});

describe("applying school colours to the page", () => {
  const onPage = (name: string) =>
    document.documentElement.style.getPropertyValue(name);

  beforeEach(() => {
    localStorage.clear();
    setThemeMode("light");
    document.documentElement.removeAttribute("style");
  });

  it("wears the last colours again whenever the theme mode changes", () => {
    applySchoolColours({ primary: "#881337", secondary: "#c8a84b" });
    expect(onPage("--primary-color")).toBe("#881337");
    expect(onPage("--primary-rgb")).toBe("136 19 55");

    setThemeMode("neon-dark");
    for (const [name, value] of Object.entries(NEON_DARK)) {
      expect(onPage(name)).toBe(value);
    }

    // Chosen while dark, the colours show once the page is light again.
    applySchoolColours({ primary: "#064e3b" });
    expect(onPage("--primary-color")).toBe("#4f46e5");
    setThemeMode("light");
    expect(onPage("--primary-color")).toBe("#064e3b");
    expect(onPage("--secondary-color")).toBe("#ffd633");
  });

  it("goes back to the portal's colours on reset, in either mode", () => {
    applySchoolColours({ primary: "#0369a1", secondary: "#f59e0b" });
    resetSchoolColours();
    for (const [name, value] of Object.entries(DEFAULTS)) {
      expect(onPage(name)).toBe(value);
    }
    setThemeMode("neon-dark");
    setThemeMode("light");
    expect(onPage("--primary-color")).toBe("#141f52");
  });
});
