import { describe, expect, it } from "vitest";

import { parameterSlots, splitStatements } from "./sqlText";

describe("splitStatements", () => {
  it.each([
    ["one statement", "SELECT 1", ["SELECT 1"]],
    ["two statements", "SELECT 1; SELECT 2", ["SELECT 1;", " SELECT 2"]],
    [
      "a semicolon in a string",
      "SELECT 'a;b'; SELECT 2;",
      ["SELECT 'a;b';", " SELECT 2;"],
    ],
    [
      "a doubled quote",
      "SELECT 'it''s;'; SELECT 2",
      ["SELECT 'it''s;';", " SELECT 2"],
    ],
    [
      "quoted names",
      'SELECT "a;b", [c;d], `e;f`;',
      ['SELECT "a;b", [c;d], `e;f`;'],
    ],
    [
      "a line comment",
      "SELECT 1 -- no; split\n;",
      ["SELECT 1 -- no; split\n;"],
    ],
    ["a block comment", "SELECT /* ; */ 1;", ["SELECT /* ; */ 1;"]],
  ])("splits %s", (_what, sql, pieces) => {
    expect(splitStatements(sql).map((piece) => piece.text)).toEqual(pieces);
  });

  it("marks pieces that hold only blanks and comments", () => {
    expect(
      splitStatements("SELECT 1; -- done\n  /* end */").map((p) => p.blank),
    ).toEqual([false, true]);
  });

  it("finds parameters outside literals, names and comments only", () => {
    const [piece] = splitStatements(
      "SELECT $1, ?, ?3, :name, @at, 'no $2', \"no ?\", a$b /* $9 */ -- ?\n",
    );
    expect(piece?.parameters.map((p) => p.text)).toEqual([
      "$1",
      "?",
      "?3",
      ":name",
      "@at",
    ]);
  });
});

describe("parameterSlots", () => {
  it("numbers parameters as SQLite does", () => {
    const [piece] = splitStatements("SELECT $2, ?, $2, ?5, ?, :x");
    expect(
      parameterSlots(piece?.parameters ?? []).map((slot) => [
        slot.index,
        slot.name,
        slot.tokens.length,
      ]),
    ).toEqual([
      [1, "$2", 2],
      [2, null, 1],
      [5, "?5", 1],
      [6, null, 1],
      [7, ":x", 1],
    ]);
  });
});
