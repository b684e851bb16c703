import { describe, expect, it } from "vitest";

import { escapeLike, matchesUserSegment } from "./userScope";

describe("matchesUserSegment", () => {
  it.each([
    ["parent:12:bootstrap", "12", true],
    ["12", "12", true],
    ["x:12", "12", true],
    ["12:y", "12", true],
    ["korvane_snap:parent:12:bootstrap", "12", true],
    ["parent:123:bootstrap", "12", false],
    ["x:112", "12", false],
    ["korvane_kv:session_12", "12", false],
    ["parent:1:2", "12", false],
    // An id with ":" in it matches the same run of parts.
    ["teacher:a:b:c3", "a:b", true],
    ["teacher:xa:b:c3", "a:b", false],
    ["parent:12:bootstrap", "", false],
    ["", "", false],
  ])("%j holds user %j: %s", (text, userId, expected) => {
    expect(matchesUserSegment(text, userId)).toBe(expected);
  });
});

describe("escapeLike", () => {
  it.each([
    ["12", "12"],
    ["a%b", "a\\%b"],
    ["a_b", "a\\_b"],
    ["a\\b", "a\\\\b"],
    ["%_\\", "\\%\\_\\\\"],
  ])("%j becomes %j", (text, escaped) => {
    expect(escapeLike(text)).toBe(escaped);
  });
});
