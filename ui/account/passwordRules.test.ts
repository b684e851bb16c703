import { describe, expect, it } from "vitest";

import { passwordMeetsRules, passwordRuleChecks } from "./passwordRules";

const met = (password: string, set: "registration" | "reset") =>
  passwordRuleChecks(password, set)
    .filter((check) => check.met)
    .map((check) => check.label);

describe("password rule chips", () => {
  it.each([
    ["", "registration", []],
    ["abcdefgh", "registration", ["8+ chars", "Lowercase"]],
    [
      "Abcdef1@",
      "registration",
      ["8+ chars", "Uppercase", "Lowercase", "Number", "Symbol (@$!%*?&)"],
    ],
    // A symbol outside the six counts for the reset dialog only.
    [
      "Abcdef1#",
      "registration",
      ["8+ chars", "Uppercase", "Lowercase", "Number"],
    ],
    [
      "Abcdef1#",
      "reset",
      ["8+ chars", "Uppercase", "Lowercase", "Number", "Special char"],
    ],
    // A blank is not a special character.
    ["Abcdef1 ", "reset", ["8+ chars", "Uppercase", "Lowercase", "Number"]],
  ] as const)("%j (%s) meets %j", (password, set, labels) => {
    expect(met(password, set)).toEqual(labels);
  });

  it("passes only when every rule holds", () => {
    expect(passwordMeetsRules("Welcome@2026", "registration")).toBe(true);
    expect(passwordMeetsRules("Welcome2026", "registration")).toBe(false);
    expect(passwordMeetsRules("Welcome#2026", "reset")).toBe(true);
    expect(passwordMeetsRules("Welc@1", "reset")).toBe(false);
  });
});
