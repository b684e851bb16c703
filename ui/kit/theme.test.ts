import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

const read = (path: string) =>
  readFileSync(new URL(path, import.meta.url), "utf8");
const withoutComments = (css: string) => css.replace(/\/\*[\s\S]*?\*\//g, "");

function declarations(css: string, selector: string): string[] {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule for ${selector}`);
  const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
  return body
    .split(";")
    .map((part) => part.replace(/\s+/g, " ").trim())
    .filter(Boolean);
}

describe("theme tokens", () => {
  const tokens = withoutComments(read("./tokens.css"));

  it("uses the same Neon Dark values for the attribute and the system preference", () => {
    const chosen = declarations(tokens, ':root[data-theme="neon-dark"]');
    const preferred = declarations(tokens, ":root:not([data-theme])");
    expect(chosen.length).toBeGreaterThan(10);
    expect(preferred).toEqual(chosen);
  });

  it("defaults to the portal's colours", () => {
    const light = declarations(tokens, ":root");
    expect(light).toContain("--primary-color: #141f52");
    expect(light).toContain("--secondary-color: #ffd633");
  });

  it("overrides in the dark theme only variables the light theme defines", () => {
    const defined = new Set(
      declarations(tokens, ":root").map((line) => line.split(":")[0]),
    );
    const dark = declarations(tokens, ':root[data-theme="neon-dark"]').map(
      (line) => line.split(":")[0],
    );
    expect(dark.filter((name) => !defined.has(name))).toEqual([]);
  });
});

describe("logo files", () => {
  it.each(["../assets/logo-mark.svg", "../assets/logo.svg"])(
    "%s has a fallback for every variable, so it also stands alone",
    (path) => {
      const svg = read(path);
      const uses = [...svg.matchAll(/var\(([^)]*)\)/g)].map(
        (match) => match[1] ?? "",
      );
      expect(uses.length).toBeGreaterThan(0);
      expect(uses.filter((use) => !use.includes(","))).toEqual([]);
    },
  );
});
