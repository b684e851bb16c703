import { describe, expect, it } from "vitest";

import {
  EMPTY_WORK_DOCUMENT,
  writeWorkDocument,
  type WorkDocument,
} from "./playerWork";
import type { PlayerMode } from "./playerRules";
import {
  blockedTaskNames,
  blockingTasks,
  combinedFigures,
  gradeLabel,
  hasReviewWork,
  objectiveFigures,
  resultHeading,
  reviewCounts,
  taskState,
  workSummary,
} from "./reviewRules";

const plain = { id: "t1", filePrompt: null };
const fileTask = { id: "t2", filePrompt: "Upload your workbook" };

const work = (parts: Partial<WorkDocument>) =>
  writeWorkDocument({ ...EMPTY_WORK_DOCUMENT, ...parts });

const file = (
  fields: Partial<{ name: string; dataUrl: string; size: number }>,
) =>
  work({
    fileAttachment: {
      name: "",
      dataUrl: "",
      size: 0,
      type: "application/pdf",
      uploadedAt: "2026-12-30T10:00:00.000Z",
      ...fields,
    },
  });

describe("has work", () => {
  it.each<
    [
      string,
      { id: string; filePrompt: string | null },
      string | undefined,
      boolean,
    ]
  >([
    [
      "file task, data URL",
      fileTask,
      file({ name: "a.pdf", dataUrl: "data:application/pdf;base64,AA==" }),
      true,
    ],
    [
      "file task, size only",
      fileTask,
      file({ name: "a.pdf", size: 2048 }),
      true,
    ],
    [
      "file task, name missing",
      fileTask,
      file({ dataUrl: "data:,x", size: 10 }),
      false,
    ],
    [
      "file task, words but no file",
      fileTask,
      work({ word: "<p>Notes</p>" }),
      false,
    ],
    ["file task, plain text", fileTask, "My answer", false],
    ["word with only tags", plain, work({ word: "<p></p><p><br></p>" }), false],
    [
      "word with a non-breaking space only",
      plain,
      work({ word: "<p>&nbsp;</p>" }),
      false,
    ],
    ["word with text", plain, work({ word: "<p><b>x</b></p>" }), true],
    ["empty workbook", plain, work({ spreadsheet: "{}" }), false],
    [
      "a workbook",
      plain,
      work({ spreadsheet: '{"version":2,"sheets":[]}' }),
      true,
    ],
    ["empty slide list", plain, work({ presentation: "[]" }), false],
    ["slides", plain, work({ presentation: '[{"id":"s1"}]' }), true],
    ["a document with nothing in it", plain, work({}), false],
    ['"{}"', plain, "{}", false],
    ['"[]"', plain, " [] ", false],
    ["blank", plain, "   ", false],
    ["nothing", plain, undefined, false],
    ["plain text", plain, "Photosynthesis needs light", true],
    ["tags only, not a document", plain, "<p></p>", true],
    ["a flat cell map", plain, '{"A1":"5"}', true],
  ])("%s", (_, task, text, expected) => {
    expect(hasReviewWork(task, text)).toBe(expected);
  });

  it("gives the task state from the same rule", () => {
    expect(taskState(fileTask, file({ name: "a.pdf", size: 1 }))).toBe(
      "File Attached",
    );
    expect(taskState(fileTask, work({ word: "<p>x</p>" }))).toBe(
      "File Required",
    );
    expect(taskState(plain, work({ word: "<p>x</p>" }))).toBe("Work Saved");
    expect(taskState(plain, work({ word: "<p> </p>" }))).toBe("No Work");
  });
});

describe("counts and the blocked rule", () => {
  const tasks = [plain, fileTask, { id: "t3", filePrompt: " " }];
  const works = { t1: work({ word: "<p>Done</p>" }), t3: "{}" };

  it.each<[string, string | null, string | null]>([
    ["CBT", "MCQ Answers", null],
    ["ASSIGNMENT_CBT", "Assignment Answers", null],
    ["CBE", "MCQ Answers", "Practical Tasks"],
    ["ASSIGNMENT_CBE", "Assignment Answers", "Practical Tasks"],
    ["CBP", null, "Practical Tasks"],
    ["ASSIGNMENT", null, "Practical Tasks"],
  ])("%s shows %s and %s", (type, objective, practical) => {
    const counts = reviewCounts({
      assessmentType: type,
      answered: 3,
      total: 5,
      tasks,
      works,
    });
    expect(counts.objective?.label ?? null).toBe(objective);
    expect(counts.practical?.label ?? null).toBe(practical);
    if (counts.objective !== null) {
      expect(counts.objective.figure).toBe("3 / 5");
      expect(counts.objective.note).toBe("2 unanswered");
    }
    if (counts.practical !== null) {
      expect(counts.practical.figure).toBe("1 / 3");
      expect(counts.practical.note).toBe("2 with no work saved");
    }
  });

  it("blocks on every task that demands a file and lacks one", () => {
    const demanding = [
      fileTask,
      plain,
      { id: "t4", filePrompt: "Attach the chart" },
      { id: "t5", filePrompt: "Attach the memo" },
    ];
    const missing = blockingTasks(demanding, {
      t2: work({ word: "<p>only words</p>" }),
      t5: file({ name: "memo.docx", size: 900 }),
    });
    expect(missing).toEqual([0, 2]);
    expect(blockedTaskNames(missing)).toBe("Task 1, Task 3");
  });
});

describe("work summary", () => {
  const long = "a".repeat(150) + " " + "b".repeat(40);

  it.each<
    [
      string,
      { id: string; filePrompt: string | null },
      string | undefined,
      string,
    ]
  >([
    [
      "attached file",
      fileTask,
      file({ name: "report.pdf", size: 2600 }),
      "📎 Attached File: report.pdf (3 KB)",
    ],
    [
      "file still missing",
      fileTask,
      work({ word: "<p>x</p>" }),
      "No file attached yet",
    ],
    [
      "word cut at 160 characters",
      plain,
      work({ word: `<p>${long}</p>` }),
      `📄 Word: "${long.slice(0, 160)}..."`,
    ],
    [
      "word blocks and entities",
      plain,
      work({ word: "<h1>Title</h1><p>Fish &amp; chips<br>today</p>" }),
      '📄 Word: "Title Fish & chips today..."',
    ],
    [
      "flat cell map",
      plain,
      work({ spreadsheet: '{"A1":"Name","B1":" ","C2":"7","A3":{"v":"=A1"}}' }),
      "📊 Spreadsheet: 3 cell(s) configured",
    ],
    [
      "workbook",
      plain,
      work({
        spreadsheet:
          '{"version":2,"sheets":[{"id":"sheet-1","name":"Sheet 1","cells":{"A1":{"v":"1"}}}],"activeSheet":0}',
      }),
      "📊 Spreadsheet: Data configured",
    ],
    [
      "slides of a presentation document",
      plain,
      work({ presentation: '{"version":2,"slides":[{"id":"a"},{"id":"b"}]}' }),
      "🖥️ Presentation: 2 slide(s) prepared",
    ],
    [
      "an older slide list",
      plain,
      '[{"id":"s1","title":"One"},{"id":"s2"},{"id":"s3"}]',
      "🖥️ Presentation: 3 slide(s) prepared",
    ],
    [
      "unreadable slides",
      plain,
      work({ presentation: "not json" }),
      "🖥️ Presentation: Slides recorded",
    ],
    [
      "a flat cell map stored as it is",
      plain,
      '{"A1":"5","B2":""}',
      "📊 Spreadsheet: 1 cell(s) configured",
    ],
    [
      "plain text stored as it is",
      plain,
      "Short note",
      '📄 Word: "Short note..."',
    ],
    ["nothing stored", plain, undefined, "Empty task"],
    ['"{}" stored', plain, "{}", "Empty task"],
    [
      "a document with nothing in it",
      plain,
      work({ word: "<p></p>" }),
      "No work saved",
    ],
  ])("%s", (_, task, text, expected) => {
    expect(workSummary(task, text)).toBe(expected);
  });

  it("joins the lines of several parts", () => {
    expect(
      workSummary(
        plain,
        work({
          word: "<p>Intro</p>",
          spreadsheet: '{"A1":"x"}',
          presentation: "[{}]",
        }),
      ),
    ).toBe(
      '📄 Word: "Intro..."\n📊 Spreadsheet: 1 cell(s) configured\n🖥️ Presentation: 1 slide(s) prepared',
    );
  });
});

describe("result screen", () => {
  it.each<[number, string]>([
    [49, "FAIL"],
    [49.99, "FAIL"],
    [50, "AVERAGE"],
    [65, "AVERAGE"],
    [69, "AVERAGE"],
    [70, "PASS"],
    [100, "PASS"],
  ])("%s %% grades %s", (percentage, label) => {
    expect(gradeLabel(percentage)).toBe(label);
  });

  it.each<[PlayerMode, boolean, string]>([
    ["CBP", false, "Practical Exam Submitted!"],
    ["CBP", true, "Practical Assignment Submitted!"],
    ["CBE", false, "Combined Exam Submitted!"],
    ["CBE", true, "Combined Assignment Submitted!"],
    ["CBT", false, "Exam Submitted!"],
    ["CBT", true, "Assignment Submitted!"],
  ])("%s, assignment %s: %s", (mode, assignment, heading) => {
    expect(resultHeading(mode, assignment)).toBe(heading);
  });

  it("takes the objective part's figures of a combined grading, with fallbacks", () => {
    expect(
      combinedFigures(
        {
          score: 30,
          maxScore: 100,
          percentage: 30,
          cbtScore: 18,
          cbtMaxScore: 40,
          cbtPercentage: 45,
          practicalMaxScore: 55,
          totalMaxScore: 95,
        },
        100,
      ),
    ).toEqual({
      score: 18,
      maxScore: 40,
      percentage: 45,
      practicalMaxScore: 55,
      totalMaxScore: 95,
    });
    expect(
      combinedFigures({ score: 12, maxScore: 30, cbtMaxScore: 30 }, 80),
    ).toEqual({
      score: 12,
      maxScore: 30,
      percentage: 0,
      practicalMaxScore: 50,
      totalMaxScore: 80,
    });
    // More objective marks than the exam's total: no negative practical part.
    expect(
      combinedFigures({ score: 5, maxScore: 60, percentage: 8 }, 40),
    ).toMatchObject({ percentage: 8, practicalMaxScore: 0, totalMaxScore: 40 });
    expect(combinedFigures({ score: 5, cbtMaxScore: 10 }, 0)).toMatchObject({
      practicalMaxScore: 0,
      totalMaxScore: 100,
    });
  });

  it("works out an objective percentage the server left out", () => {
    expect(
      objectiveFigures({ score: 13, maxScore: 20, percentage: 64 }, 20),
    ).toEqual({ score: 13, maxScore: 20, percentage: 64 });
    expect(objectiveFigures({ score: 14, maxScore: 20 }, 20)).toEqual({
      score: 14,
      maxScore: 20,
      percentage: 70,
    });
    expect(objectiveFigures({ score: 3 }, 0)).toEqual({
      score: 3,
      maxScore: 100,
      percentage: 3,
    });
  });
});
