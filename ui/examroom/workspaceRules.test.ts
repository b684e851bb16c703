import { describe, expect, it } from "vitest";

import {
  EMPTY_WORK_DOCUMENT,
  isAttempted,
  readWorkDocument,
  writeWorkDocument,
  type WorkDocument,
} from "./playerWork";
import {
  fileSizeText,
  hasWork,
  headerBadges,
  instructionsText,
  isSubmitConfirmed,
  MAX_ATTACHMENT_BYTES,
  navigatorDot,
  noAnswerText,
  noAnswerTitle,
  obtainableText,
  partsWithContent,
  practicalTaskCountText,
  tabOnSwitch,
  tabsFor,
  taskStatusPreview,
  taskTags,
  timeLeftText,
  unattemptedNumbers,
  zeroMarksText,
  type WorkspaceTab,
} from "./workspaceRules";

const doc = (parts: Partial<WorkDocument>): WorkDocument => ({
  ...EMPTY_WORK_DOCUMENT,
  ...parts,
});
const file = (name: string) => ({
  name,
  dataUrl: "data:text/plain;base64,aGk=",
  size: 2,
  type: "text/plain",
  uploadedAt: "2026-01-05T09:00:00.000Z",
});
const plainTask = { filePrompt: null };
const fileTask = { filePrompt: "Upload your workbook" };

describe("reading a stored text", () => {
  it.each<[string, string | null, Partial<WorkDocument>]>([
    ["nothing", null, {}],
    ["blank text", "  \n ", {}],
    [
      "a plain JSON array, as a presentation",
      '[{"id":"s1"}]',
      { presentation: '[{"id":"s1"}]' },
    ],
    ["an empty array, as a presentation", "[]", { presentation: "[]" }],
    [
      "an object with cell keys, as a spreadsheet",
      '{"A1":"x","B2":3}',
      { spreadsheet: '{"A1":"x","B2":3}' },
    ],
    [
      "three letters and digits count as a cell",
      '{"ABC12":1}',
      { spreadsheet: '{"ABC12":1}' },
    ],
    ["four letters do not", '{"ABCD1":1}', { word: '{"ABCD1":1}' }],
    ["lower-case keys do not", '{"a1":1}', { word: '{"a1":1}' }],
    ["other JSON, as word text", '{"title":"x"}', { word: '{"title":"x"}' }],
    ["a JSON number, as word text", "42", { word: "42" }],
    ["HTML, as word text", "<p>Essay</p>", { word: "<p>Essay</p>" }],
    ["broken JSON, as word text", '{"A1":', { word: '{"A1":' }],
  ])("%s", (_, stored, parts) => {
    expect(readWorkDocument(stored)).toEqual(doc(parts));
  });

  it("gives a work document's parts, absent ones empty, and writes it back whole", () => {
    const read = readWorkDocument(
      '{"__multiTool":true,"word":"<p>x</p>","spreadsheet":7}',
    );
    expect(read).toEqual(doc({ word: "<p>x</p>" }));
    const full = doc({
      word: "<p>a</p>",
      spreadsheet: '{"A1":1}',
      fileAttachment: file("a.pdf"),
    });
    expect(readWorkDocument(writeWorkDocument(full))).toEqual(full);
    expect(Object.keys(JSON.parse(writeWorkDocument(read)) as object)).toEqual([
      "__multiTool",
      "word",
      "spreadsheet",
      "presentation",
      "fileAttachment",
    ]);
  });
});

describe("content, dots and tags", () => {
  it.each<
    [string, Partial<WorkDocument>, [boolean, boolean, boolean, boolean]]
  >([
    ["empty", {}, [false, false, false, false]],
    [
      "tags only",
      { word: "<p><br></p>", spreadsheet: "{}", presentation: "[]" },
      [false, false, false, false],
    ],
    [
      "text in the word processor",
      { word: "<p>x</p>" },
      [true, false, false, false],
    ],
    [
      "a workbook and slides",
      { spreadsheet: '{"A1":1}', presentation: "[{}]" },
      [false, true, true, false],
    ],
    [
      "an attachment, even nameless",
      { fileAttachment: file("") },
      [false, false, false, true],
    ],
  ])("%s", (_, parts, [word, spreadsheet, presentation, attached]) => {
    expect(partsWithContent(doc(parts))).toEqual({
      word,
      spreadsheet,
      presentation,
      file: attached,
    });
  });

  it.each<
    [
      string,
      { filePrompt: string | null },
      Partial<WorkDocument>,
      string,
      string[],
      string[],
    ]
  >([
    ["untouched task", plainTask, {}, "none", [], []],
    [
      "word and slides",
      plainTask,
      { word: "<p>x</p>", presentation: "[{}]" },
      "done",
      ["DOC", "PPT"],
      ["Word Saved", "Slide Saved"],
    ],
    [
      "a workbook",
      plainTask,
      { spreadsheet: '{"A1":1}' },
      "done",
      ["XLS"],
      ["Sheet Saved"],
    ],
    [
      "file task without a file",
      fileTask,
      { word: "<p>notes</p>" },
      "missing",
      ["FILE REQ"],
      ["File Required"],
    ],
    [
      "file task with a nameless file",
      fileTask,
      { fileAttachment: file("") },
      "missing",
      ["FILE REQ"],
      ["File Attached"],
    ],
    [
      "file task with its file",
      fileTask,
      { fileAttachment: file("book.xlsx") },
      "done",
      ["FILE ✓"],
      ["File Attached"],
    ],
  ])("%s", (_, task, parts, dot, tags, badges) => {
    const document = doc(parts);
    expect(navigatorDot(task, document)).toBe(dot);
    expect(hasWork(task, document)).toBe(dot === "done");
    expect(taskTags(task, document)).toEqual(tags);
    expect(headerBadges(task, document)).toEqual(badges);
  });

  it("a blank file prompt is no demand", () => {
    expect(tabsFor({ filePrompt: "  " })).toEqual([
      "word",
      "spreadsheet",
      "presentation",
    ]);
    expect(tabsFor(fileTask)).toEqual(["attach"]);
  });

  it.each<[WorkspaceTab, boolean, WorkspaceTab]>([
    ["word", true, "attach"],
    ["spreadsheet", true, "attach"],
    ["spreadsheet", false, "spreadsheet"],
    ["presentation", false, "presentation"],
    ["attach", false, "word"],
    ["attach", true, "attach"],
  ])(
    "on switching from the %s tab to a task (file: %s) it opens %s",
    (from, isFile, to) => {
      expect(tabOnSwitch(from, isFile)).toBe(to);
    },
  );
});

describe("texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.00 MB"],
    [MAX_ATTACHMENT_BYTES, "10.00 MB"],
    [2.5 * 1024 * 1024 + 7000, "2.51 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(fileSizeText(bytes)).toBe(text);
  });

  it.each([
    [0, "0:00 left"],
    [59.9, "0:59 left"],
    [61, "1:01 left"],
    [3600, "60:00 left"],
    [7322, "122:02 left"],
    [-4, "0:00 left"],
  ])("%d seconds left read %s", (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });

  it("marks, counts and the no-answer sentences follow their plurals", () => {
    expect([
      instructionsText(1),
      instructionsText(0),
      instructionsText(5),
    ]).toEqual([
      "Task Instructions • 1 mark",
      "Task Instructions • 0 marks",
      "Task Instructions • 5 marks",
    ]);
    expect([obtainableText(1), obtainableText(2)]).toEqual([
      "1 Mark Obtainable",
      "2 Marks Obtainable",
    ]);
    expect([practicalTaskCountText(1), practicalTaskCountText(3)]).toEqual([
      "1 Practical Task",
      "3 Practical Tasks",
    ]);
    expect([noAnswerTitle(1), noAnswerTitle(2)]).toEqual([
      "1 task appears to have no answer",
      "2 tasks appear to have no answer",
    ]);
    expect(noAnswerText([1, 3])).toBe(
      "Tasks 1, 3 have no recorded work. If this is intentional, you may still submit.",
    );
    expect(zeroMarksText([2])).toEqual({
      bold: "1 task have no answer",
      rest: " (Task 2). You will receive zero marks for these.",
    });
    expect(zeroMarksText([1, 4]).bold).toBe("2 tasks have no answer");
  });

  it("previews a task by its first 80 characters of text", () => {
    const long = `<p>${"a".repeat(50)}</p><p>${"b".repeat(50)}</p>`;
    expect(taskStatusPreview(long)).toBe(
      `${"a".repeat(50)} ${"b".repeat(29)}…`,
    );
    expect(taskStatusPreview("<p>Build a <b>budget</b> &amp; chart</p>")).toBe(
      "Build a budget & chart…",
    );
  });

  it("counts the tasks not attempted, unreadable work among them", () => {
    const texts = [
      writeWorkDocument(doc({ word: "<p>abcd</p>" })),
      writeWorkDocument(
        doc({ word: "<p>abc</p>", spreadsheet: "{}", presentation: "[]" }),
      ),
      writeWorkDocument(doc({ spreadsheet: '{"A1":1}' })),
      writeWorkDocument(doc({ fileAttachment: file("a.pdf") })),
      undefined,
      '{"__multiTool":true,"word":',
    ];
    expect(texts.map((text) => isAttempted(text))).toEqual([
      true,
      false,
      true,
      true,
      false,
      true,
    ]);
    expect(unattemptedNumbers(texts)).toEqual([2, 5]);
  });

  it.each([
    ["SUBMIT", true],
    ["submit", true],
    [" Submit ", true],
    ["\tsUbMiT\n", true],
    ["SUBMITTED", false],
    ["SUB MIT", false],
    ["", false],
  ])("the confirmation %j enables submitting: %s", (typed, enabled) => {
    expect(isSubmitConfirmed(typed)).toBe(enabled);
  });
});
