import { describe, expect, it } from "vitest";

import {
  embedAdmission,
  FORMULA_STRUCTURES,
  imageAdmission,
  linkChoice,
  SYMBOL_GROUPS,
} from "./questionEditorTools";
import { formulaToHtml } from "./questionSanitize";

describe("link addresses", () => {
  it.each([
    ["", { action: "remove" }],
    ["   ", { action: "remove" }],
    [
      "https://example.org/a?b=1",
      { action: "set", href: "https://example.org/a?b=1" },
    ],
    ["HTTP://EXAMPLE.ORG", { action: "set", href: "HTTP://EXAMPLE.ORG" }],
    [
      " mailto:head@school.ng ",
      { action: "set", href: "mailto:head@school.ng" },
    ],
    ["tel:+2348000000000", { action: "set", href: "tel:+2348000000000" }],
    [
      "school.edu.ng/notes#week-2",
      { action: "set", href: "https://school.edu.ng/notes#week-2" },
    ],
    ["127.0.0.1:8080/x", { action: "set", href: "https://127.0.0.1:8080/x" }],
    ["javascript:alert(1)", { action: "invalid" }],
    ["data:text/html,hi", { action: "invalid" }],
    ["file:///etc/passwd", { action: "invalid" }],
    ["just words", { action: "invalid" }],
    ["//evil.example", { action: "invalid" }],
  ])("%j", (typed, choice) => {
    expect(linkChoice(typed)).toEqual(choice);
  });
});

describe("picture limits", () => {
  const MB = 1024 * 1024;
  it.each([
    [{ size: MB, type: "image/png" }, null, null],
    [{ size: 2 * MB, type: "image/jpeg" }, null, null],
    [
      { size: 2 * MB + 1, type: "image/webp" },
      null,
      "Offline diagram embeds must be under 2MB. Connect online for automatic compression.",
    ],
    [
      { size: 10 * MB, type: "image/png" },
      null,
      "Offline diagram embeds must be under 2MB. Connect online for automatic compression.",
    ],
    [
      { size: 10 * MB + 1, type: "image/png" },
      "Image too large. Maximum size is 10MB.",
      "Offline diagram embeds must be under 2MB. Connect online for automatic compression.",
    ],
    [
      { size: 10, type: "image/svg+xml" },
      "Only PNG, JPEG and WebP pictures can be inserted.",
      null,
    ],
  ])("%j", (file, admission, embed) => {
    expect(imageAdmission(file)).toBe(admission);
    expect(embedAdmission(file)).toBe(embed);
  });
});

describe("palettes", () => {
  it("offers both Greek alphabets in order among the general symbols", () => {
    const general = SYMBOL_GROUPS.find(
      (group) => group.name === "General",
    )?.symbols.join("");
    expect(general).toBe(
      "©®™§¶†‡•…′″‣αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ",
    );
  });

  it("gives every structure LaTeX the renderer reads", () => {
    for (const structure of FORMULA_STRUCTURES) {
      expect(formulaToHtml(structure.latex), structure.label).not.toContain(
        "katex-error",
      );
    }
  });
});
