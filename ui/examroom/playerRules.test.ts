import { describe, expect, it } from "vitest";

import type { StoredQuestion } from "./examStore";
import {
  allowsFileUpload,
  buildAnswerEntries,
  formatClock,
  gateState,
  gateTexts,
  isAntiCheatActive,
  missingFilesAlert,
  modeBadge,
  playerMode,
  presentation,
  startIndex,
  startingSeconds,
  tasksMissingFiles,
  transitionFlagKey,
  type PlayerMode,
  type PlayerPhase,
  type PlayerSection,
} from "./playerRules";
import { EMPTY_WORK_DOCUMENT, writeWorkDocument } from "./playerWork";

const mcq = { questionType: "MCQ" };
const task = { questionType: "PRACTICAL" };
const untyped = { questionType: null };

describe("mode", () => {
  it.each<[string | null, { questionType: string | null }[], PlayerMode]>([
    [null, [untyped, mcq], "CBT"],
    ["cbt", [mcq, task], "CBE"],
    [" CBE ", [mcq], "CBE"],
    ["ASSIGNMENT_CBE", [mcq], "CBE"],
    ["COMBINED PAPER", [task], "CBE"],
    ["CBP", [mcq, task], "CBP"],
    ["ASSIGNMENT", [mcq], "CBP"],
    ["ASSIGNMENT_CBT", [mcq], "CBT"],
    ["ASSIGNMENT_CBT", [mcq, task], "CBE"],
    ["CBT", [task], "CBP"],
    ["PRACTICAL TEST", [], "CBP"],
  ])("type %j with %j is %s", (type, questions, mode) => {
    expect(playerMode(type, questions)).toBe(mode);
  });

  it.each([
    [1, true],
    ["yes", true],
    [true, true],
    [0, false],
    ["0", false],
    [false, false],
    ["false", false],
    ["", false],
    [null, false],
    [undefined, false],
  ])("allowFileUpload %j reads as %s", (value, allowed) => {
    expect(allowsFileUpload(value)).toBe(allowed);
  });

  it("names the badge, the assignment prefix and the local flag", () => {
    expect(modeBadge("CBT", "CBT")).toBe("CBT");
    expect(modeBadge("CBP", "CBP")).toBe("Practical (CBP)");
    expect(modeBadge("CBE", "CBE")).toBe("Combined (CBE)");
    expect(modeBadge("CBE", "assignment_cbe")).toBe("Assignment • CBE");
    expect(transitionFlagKey("stu-1", "ex-9")).toBe("cbe_trans_stu-1_ex-9");
  });
});

describe("countdown", () => {
  it.each<[number | null, number | null, number | null, string]>([
    [37, 30, 37, "00:37"],
    [0, 30, 1800, "30:00"],
    [null, 45, 2700, "45:00"],
    [null, null, 3600, "1:00:00"],
    [3661, 90, 3661, "1:01:01"],
    [-5, 1, 60, "01:00"],
    [500, 0, null, "Untimed"],
    [null, 0, null, "Untimed"],
  ])(
    "stored %j with duration %j starts at %j, shown as %s",
    (stored, duration, seconds, clock) => {
      const start = startingSeconds(stored, duration);
      expect(start).toBe(seconds);
      expect(formatClock(start)).toBe(clock);
    },
  );

  it("formats the last seconds and never goes below zero", () => {
    expect(formatClock(9)).toBe("00:09");
    expect(formatClock(0)).toBe("00:00");
    expect(formatClock(-3)).toBe("00:00");
    expect(formatClock(36_000)).toBe("10:00:00");
  });

  it("limits the stored position to the list", () => {
    expect(startIndex(3, 10)).toBe(3);
    expect(startIndex(25, 10)).toBe(9);
    expect(startIndex(-2, 10)).toBe(0);
    expect(startIndex(null, 10)).toBe(0);
    expect(startIndex(4, 0)).toBe(0);
  });
});

function question(
  id: string,
  orderIndex: number,
  questionType = "MCQ",
  labels: string[] = ["A", "B", "C", "D"],
): StoredQuestion {
  return {
    id,
    examId: "ex",
    body: `<p>${id}</p>`,
    imageUrl: null,
    orderIndex,
    scoreValue: 1,
    questionType,
    filePrompt: null,
    options: labels.map((label) => ({
      id: `${id}-${label}`,
      questionId: id,
      body: label,
      imageUrl: null,
      label,
      isCorrect: 0,
    })),
  };
}

describe("presentation order", () => {
  const paper = [
    question("q3", 3),
    question("t1", 2, "PRACTICAL", []),
    question("q1", 1),
    question("q2", 2),
  ];

  it("keeps paper order without shuffling, tasks apart, null options dropped", () => {
    const withNull = {
      ...question("q0", 0),
      options: [null, ...question("q0", 0).options],
    } as unknown as StoredQuestion;
    const lists = presentation([...paper, withNull], "CBE", false);
    expect(lists.objective.map((q) => q.id)).toEqual(["q0", "q1", "q2", "q3"]);
    expect(lists.objective[0]?.options.map((o) => o.label)).toEqual([
      "A",
      "B",
      "C",
      "D",
    ]);
    expect(lists.practical.map((q) => q.id)).toEqual(["t1"]);
  });

  it("makes every question a task in a practical exam", () => {
    const lists = presentation(paper, "CBP", true);
    expect(lists.objective).toEqual([]);
    expect(lists.practical.map((q) => q.id)).toEqual(["q1", "t1", "q2", "q3"]);
  });

  it("shuffles questions and their options with the given random source", () => {
    // A source that always picks index 0 gives a fixed, known order.
    const lists = presentation(paper, "CBT", true, () => 0);
    expect(lists.objective.map((q) => q.id)).toEqual(["q2", "q3", "q1"]);
    expect(lists.objective[0]?.options.map((o) => o.label)).toEqual([
      "B",
      "C",
      "D",
      "A",
    ]);
  });
});

describe("combined exam gate", () => {
  const objective = [{ id: "a" }, { id: "b" }, { id: "c" }];

  it("counts answers and names the first question left", () => {
    expect(gateState(objective, { a: "a1", c: "c2" })).toEqual({
      answered: 2,
      total: 3,
      remaining: 1,
      allAnswered: false,
      firstUnanswered: 1,
    });
    expect(gateState(objective, { a: "1", b: "2", c: "3" })).toMatchObject({
      allAnswered: true,
      firstUnanswered: -1,
    });
  });

  it("words the tabs and the footer before and after the transition", () => {
    const open = gateTexts(gateState(objective, { a: "1" }), false);
    expect(open).toEqual({
      mcqTab: "MCQ",
      practicalTab: "Practical",
      practicalCount: "1/3",
      practicalTooltip: "Finish all MCQ questions first (1/3 answered)",
      footerHint: "Answer all MCQs to unlock Practical (1/3)",
      footerAction: "Finish MCQ & Proceed to Practical →",
    });
    const done = gateTexts(
      gateState(objective, { a: "1", b: "2", c: "3" }),
      true,
    );
    expect(done).toMatchObject({
      mcqTab: "MCQ (Locked)",
      practicalCount: null,
      practicalTooltip: "Switch to Practical Section",
      footerHint: null,
      footerAction: "Return to Practical Part →",
    });
  });

  it.each<[PlayerMode, PlayerSection, boolean, PlayerPhase, boolean]>([
    ["CBT", "mcq", false, "playing", true],
    ["CBT", "mcq", false, "confirming", true],
    ["CBT", "mcq", false, "result", false],
    ["CBE", "mcq", false, "playing", true],
    ["CBE", "practical", false, "playing", false],
    ["CBE", "mcq", true, "playing", false],
    ["CBP", "practical", false, "playing", false],
  ])(
    "anti-cheat for %s in %s (transitioned %s, %s): %s",
    (mode, section, transitioned, phase, active) => {
      expect(isAntiCheatActive(mode, section, transitioned, phase)).toBe(
        active,
      );
    },
  );
});

const attached = (dataUrl: string, size = 0, name = "sheet.xlsx") =>
  writeWorkDocument({
    ...EMPTY_WORK_DOCUMENT,
    word: "<p>notes</p>",
    fileAttachment: {
      name,
      dataUrl,
      size,
      type: "application/octet-stream",
      uploadedAt: "2026-01-01T00:00:00.000Z",
    },
  });

describe("answer entries", () => {
  it("takes the union of choices, stored work and practical work", () => {
    const entries = buildAnswerEntries(
      { q1: "q1-B" },
      { t1: "old text", t2: "kept" },
      { t1: "new text", t3: "{}" },
    );
    expect(entries).toEqual([
      {
        questionId: "q1",
        selectedOptionId: "q1-B",
        openAnswer: null,
        fileUploadUrl: null,
        fileUploadName: null,
      },
      {
        questionId: "t1",
        selectedOptionId: null,
        openAnswer: "new text",
        fileUploadUrl: null,
        fileUploadName: null,
      },
      {
        questionId: "t2",
        selectedOptionId: null,
        openAnswer: "kept",
        fileUploadUrl: null,
        fileUploadName: null,
      },
      {
        questionId: "t3",
        selectedOptionId: null,
        openAnswer: "{}",
        fileUploadUrl: null,
        fileUploadName: null,
      },
    ]);
  });

  it("moves an inline file into the file fields and empties it in the document", () => {
    const [entry] = buildAnswerEntries(
      {},
      {},
      {
        t1: attached("data:text/plain;base64,aGk="),
      },
    );
    expect(entry?.fileUploadUrl).toBe("data:text/plain;base64,aGk=");
    expect(entry?.fileUploadName).toBe("sheet.xlsx");
    const document = JSON.parse(entry?.openAnswer ?? "") as {
      word: string;
      fileAttachment: { dataUrl: string; name: string };
    };
    expect(document.word).toBe("<p>notes</p>");
    expect(document.fileAttachment).toMatchObject({
      dataUrl: "",
      name: "sheet.xlsx",
    });
  });

  it("leaves a stored file URL in the document and copies it to the file fields", () => {
    const text = attached("https://files.example/sheet.xlsx", 10);
    const [entry] = buildAnswerEntries({}, { t1: text }, {});
    expect(entry).toMatchObject({
      openAnswer: text,
      fileUploadUrl: "https://files.example/sheet.xlsx",
      fileUploadName: "sheet.xlsx",
    });
  });
});

describe("the file check of a normal submission", () => {
  const tasks = [
    { id: "t1", filePrompt: "Upload your workbook" },
    { id: "t2", filePrompt: "   " },
    { id: "t3", filePrompt: "Upload the PDF" },
    { id: "t4", filePrompt: "Upload the diagram" },
  ];

  it("finds every task that demands a file and has none", () => {
    expect(
      tasksMissingFiles(
        tasks,
        { t3: attached("", 2048), t4: attached("data:x;base64,AA==") },
        // Practical work wins over the stored text.
        { t4: attached("", 0), t1: "plain text" },
      ),
    ).toEqual([0, 3]);
    expect(
      tasksMissingFiles(tasks, {}, { t1: attached("", 5, ""), t3: "", t4: "" }),
    ).toEqual([0, 2, 3]);
  });

  it("names the tasks in the alert", () => {
    expect(missingFilesAlert([0, 3])).toBe(
      "Cannot Submit Assessment:\n\nYour examiner has mandated that a working file must be attached for:\nTask 1, Task 4\n\nPlease attach your file before submitting.",
    );
  });
});
