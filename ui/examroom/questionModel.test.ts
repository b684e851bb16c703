import { describe, expect, it } from "vitest";

import {
  assessmentFormat,
  combinedScoreSplit,
  defaultQuestionType,
  hasRichContent,
  instructionsWithoutMarker,
  isAssignmentType,
  isCombinedType,
  isPracticalType,
  needsManualGrading,
  optionLetter,
  optionSetNotice,
  scoreSplitMarker,
  shuffled,
  typeOnlyFormat,
  validateMultipleChoice,
  type FormatInput,
} from "./questionModel";

const mcq = (id: string) => ({ id, questionType: "MCQ" });
const task = (id: string) => ({ id, questionType: "PRACTICAL" });
const untyped = (id: string) => ({ id });

describe("format of an assessment", () => {
  const cases: [string, FormatInput, string][] = [
    ["combined type text", { assessmentType: " cbe " }, "CBE"],
    ["assignment combined", { assessmentType: "ASSIGNMENT_CBE" }, "CBE"],
    ["type naming combined", { assessmentType: "Combined Paper" }, "CBE"],
    ["absent type", {}, "CBT"],
    ["plain test", { assessmentType: "CBT", questions: [mcq("1")] }, "CBT"],
    [
      "assignment of objective questions",
      { assessmentType: "ASSIGNMENT_CBT", questions: [mcq("1"), untyped("2")] },
      "CBT",
    ],
    [
      "assignment test with a task added",
      { assessmentType: "ASSIGNMENT_CBT", questions: [mcq("1"), task("2")] },
      "CBE",
    ],
    [
      "practical assignment keeps its type",
      { assessmentType: "ASSIGNMENT_CBP", questions: [mcq("1"), task("2")] },
      "CBP",
    ],
    [
      "practical exam with both kinds",
      { assessmentType: "CBP", questions: [mcq("1"), task("2")] },
      "CBP",
    ],
    [
      "test with both kinds",
      { assessmentType: "CBT", questions: [mcq("1"), task("2")] },
      "CBE",
    ],
    [
      "test with file upload stays a test",
      { assessmentType: "CBT", allowFileUpload: true, questions: [mcq("1")] },
      "CBT",
    ],
    [
      "assignment test with file upload",
      { assessmentType: "ASSIGNMENT_CBT", allowFileUpload: 1 },
      "CBT",
    ],
    [
      "empty type with file upload",
      { assessmentType: "", allowFileUpload: true },
      "CBP",
    ],
    ["bare assignment", { assessmentType: "assignment" }, "CBP"],
    [
      "assignment of another kind",
      { assessmentType: "ASSIGNMENT_ESSAY" },
      "CBP",
    ],
    ["type naming practical", { assessmentType: "PRACTICAL" }, "CBP"],
    [
      "only tasks on a test",
      { assessmentType: "CBT", questions: [task("1")] },
      "CBP",
    ],
    [
      "objective questions answered with work",
      {
        assessmentType: "CBT",
        questions: [mcq("1"), mcq("2")],
        answers: [
          { questionId: "1", selectedOptionId: "o" },
          { questionId: "2", openAnswer: "{}" },
        ],
      },
      "CBE",
    ],
    [
      "answers' own question type",
      {
        assessmentType: "CBT",
        answers: [{ question: { questionType: "PRACTICAL" } }],
      },
      "CBP",
    ],
    [
      "a task known from the question list",
      {
        assessmentType: "CBT",
        questions: [task("7")],
        answers: [{ questionId: "7" }, { questionId: "8" }],
      },
      "CBE",
    ],
    [
      "file upload flags on answers",
      {
        assessmentType: "CBT",
        answers: [{ hasFileUpload: true }, { fileUploadName: "a.xlsx" }],
      },
      "CBP",
    ],
    [
      "empty answers count as objective",
      { assessmentType: "CBT", answers: [{ openAnswer: "" }] },
      "CBT",
    ],
  ];
  it.each(cases)("%s", (_name, input, format) => {
    expect(assessmentFormat(input)).toBe(format);
    expect(needsManualGrading(input)).toBe(format !== "CBT");
  });
});

describe("type tests", () => {
  const cases: [string | null, boolean, boolean, string, string][] = [
    // type, practical test, combined test, type-only format, untyped question
    [null, false, false, "CBT", "MCQ"],
    ["CBT", false, false, "CBT", "MCQ"],
    ["cbp", true, false, "CBP", "PRACTICAL"],
    ["CBE", false, true, "CBE", "MCQ"],
    ["ASSIGNMENT", true, false, "CBP", "PRACTICAL"],
    ["ASSIGNMENT_CBT", false, false, "CBT", "MCQ"],
    ["ASSIGNMENT_CBP", true, false, "CBP", "PRACTICAL"],
    // Both tests hold; the exam is combined and its untyped questions objective.
    ["ASSIGNMENT_CBE", true, true, "CBE", "MCQ"],
    ["MOCK_CBP", true, false, "CBP", "PRACTICAL"],
    ["COMBINED PRACTICAL", true, true, "CBE", "MCQ"],
  ];
  it.each(cases)("%s", (type, practical, combined, format, untypedType) => {
    expect(isPracticalType(type)).toBe(practical);
    expect(isCombinedType(type)).toBe(combined);
    expect(typeOnlyFormat(type)).toBe(format);
    expect(defaultQuestionType(type)).toBe(untypedType);
  });

  it("knows assignments by the start of the type", () => {
    expect(isAssignmentType(" assignment_cbt")).toBe(true);
    expect(isAssignmentType("CBT")).toBe(false);
    expect(isAssignmentType(undefined)).toBe(false);
  });
});

describe("option letters", () => {
  it.each([
    [0, "A"],
    [3, "D"],
    [25, "Z"],
    [26, "AA"],
    [27, "AB"],
    [51, "AZ"],
    [52, "BA"],
    [701, "ZZ"],
    [702, "AAA"],
  ])("position %i is %s", (position, letters) => {
    expect(optionLetter(position)).toBe(letters);
  });

  it("refuses positions that are not on screen", () => {
    expect(() => optionLetter(-1)).toThrow(RangeError);
    expect(() => optionLetter(1.5)).toThrow(RangeError);
  });
});

describe("shuffling", () => {
  it("swaps each place from the end with one drawn at or before it", () => {
    // Draws of 0 send every item to the front in turn: [a,b,c,d] -> [b,c,d,a].
    expect(shuffled(["a", "b", "c", "d"], () => 0)).toEqual([
      "b",
      "c",
      "d",
      "a",
    ]);
    // Draws just under 1 pick j = i each time: nothing moves.
    expect(shuffled(["a", "b", "c", "d"], () => 0.999999)).toEqual([
      "a",
      "b",
      "c",
      "d",
    ]);
  });

  it("leaves the input alone and keeps every item", () => {
    const input = [1, 2, 3, 4, 5];
    const out = shuffled(input);
    expect(input).toEqual([1, 2, 3, 4, 5]);
    expect([...out].sort()).toEqual(input);
  });

  it("gives every order of three items alike", () => {
    // A seeded generator, so the check is the same on every run.
    let seed = 12345;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const seen = new Map<string, number>();
    const runs = 60_000;
    for (let n = 0; n < runs; n++) {
      const key = shuffled(["a", "b", "c"], random).join("");
      seen.set(key, (seen.get(key) ?? 0) + 1);
    }
    expect(seen.size).toBe(6);
    for (const count of seen.values()) {
      expect(Math.abs(count - runs / 6)).toBeLessThan(runs / 6 / 10);
    }
  });
});

describe("combined score split", () => {
  const marker =
    '<p>Answer all.</p><!--CBE_SCORES:{"cbt": 30, "practical":70 }-->';
  it.each([
    [
      "marker wins over the total",
      marker,
      45,
      { objective: 30, practical: 70, total: 100 },
    ],
    [
      "decimal marks",
      '<!--CBE_SCORES:{"cbt":12.5,"practical":7.25}-->',
      0,
      { objective: 12.5, practical: 7.25, total: 19.75 },
    ],
    [
      "no marker halves the total",
      "<p>Answer all.</p>",
      45,
      { objective: 22.5, practical: 22.5, total: 45 },
    ],
    [
      "an odd total rounds the objective part",
      "",
      33.33,
      { objective: 16.67, practical: 16.66, total: 33.33 },
    ],
    [
      "no total means 100",
      null,
      0,
      { objective: 50, practical: 50, total: 100 },
    ],
    [
      "a negative mark is no marker",
      '<!--CBE_SCORES:{"cbt":-5,"practical":70}-->',
      40,
      { objective: 20, practical: 20, total: 40 },
    ],
    [
      "a marker with missing key is no marker",
      '<!--CBE_SCORES:{"cbt":30}-->',
      40,
      { objective: 20, practical: 20, total: 40 },
    ],
  ])("%s", (_name, instructions, total, split) => {
    expect(combinedScoreSplit(instructions, total)).toEqual(split);
  });

  it("writes a marker it reads back, and shows instructions without it", () => {
    const text = `  Read carefully. ${scoreSplitMarker(40, 60)}  `;
    expect(combinedScoreSplit(text, 10)).toEqual({
      objective: 40,
      practical: 60,
      total: 100,
    });
    expect(instructionsWithoutMarker(text)).toBe("Read carefully.");
    expect(instructionsWithoutMarker(marker)).toBe("<p>Answer all.</p>");
    expect(() => scoreSplitMarker(-1, 60)).toThrow(RangeError);
  });
});

describe("rich content", () => {
  it.each([
    ["", false],
    ["   ", false],
    ["<p></p>", false],
    ["<p>&nbsp; &NBSP;</p>", false],
    ["<p><br></p>", false],
    ["<p>x</p>", true],
    ['<img src="data:image/png;base64,AA">', true],
    ['<p><span class="ql-formula" data-value="x^2"></span></p>', true],
    ["<table><tr><td></td></tr></table>", true],
    [null, false],
  ])("%j has content: %s", (html, expected) => {
    expect(hasRichContent(html)).toBe(expected);
  });
});

describe("multiple-choice validation", () => {
  const opt = (
    label: string,
    body = `<p>${label}</p>`,
    isCorrect: boolean | number = false,
  ) => ({
    label,
    body,
    isCorrect,
  });
  it.each([
    [
      "one option",
      [opt("A", "x", true)],
      "A multiple-choice question needs at least 2 options.",
    ],
    // Fewer than 2 wins over the missing correct option.
    ["no options", [], "A multiple-choice question needs at least 2 options."],
    [
      "no correct option",
      [opt("A"), opt("B")],
      "Select exactly one correct option.",
    ],
    [
      "two correct options",
      [opt("A", "a", true), opt("B", "b", 1)],
      "Select exactly one correct option.",
    ],
    // The correct-option rule comes before the empty-body rule.
    [
      "empty and no correct",
      [opt("A", ""), opt("B")],
      "Select exactly one correct option.",
    ],
    [
      "empty option",
      [opt("A", "a", true), opt("B", "<p>&nbsp;</p>")],
      "Option B cannot be empty.",
    ],
    // Emptiness comes before the label rules.
    [
      "empty with bad label",
      [opt("A", "a", true), opt("E", " ")],
      "Option E cannot be empty.",
    ],
    [
      "label past D",
      [opt("A", "a", true), opt("E")],
      "Option labels must be A, B, C, or D.",
    ],
    [
      "lower-case label",
      [opt("A", "a", true), opt("b")],
      "Option labels must be A, B, C, or D.",
    ],
    [
      "gap in labels",
      [opt("A", "a", 1), opt("C")],
      "Options must be consecutive starting from A (e.g. A–D).",
    ],
    [
      "repeated label",
      [opt("A", "a", true), opt("A")],
      "Options must be consecutive starting from A (e.g. A–D).",
    ],
    [
      "not starting at A",
      [opt("B", "a", true), opt("C")],
      "Options must be consecutive starting from A (e.g. A–D).",
    ],
    ["unordered but complete", [opt("C"), opt("A", "a", true), opt("B")], null],
    [
      "formula-only and image-only options",
      [
        opt("A", '<span class="ql-formula" data-value="\\pi"></span>', true),
        opt("B", '<img src="x.png">'),
      ],
      null,
    ],
  ])("%s", (_name, options, message) => {
    expect(validateMultipleChoice(options)).toBe(message);
  });
});

describe("paper-list option notice", () => {
  const labels = (...list: string[]) => list.map((label) => ({ label }));
  it.each([
    [labels(), { level: "error", text: "No options" }],
    [null, { level: "error", text: "No options" }],
    [labels("A", "C"), { level: "error", text: "Missing option B (has A, C)" }],
    [
      labels("D", "A"),
      { level: "error", text: "Missing option B, C (has A, D)" },
    ],
    [
      labels("B", "C", "D"),
      { level: "error", text: "Missing option A (has B, C, D)" },
    ],
    [labels("A", "B", "C"), { level: "warning", text: "Only 3 options" }],
    [labels("A", "B"), null],
    [labels("B", "A", "D", "C"), null],
  ])("%j", (options, notice) => {
    expect(optionSetNotice(options)).toEqual(notice);
  });
});
