// The download's texts and percentages, the shapes of an exam list, and the
// inbox notifications made of resets and grades.
import { describe, expect, it } from "vitest";

import {
  bundlingMessage,
  bundlingPercent,
  completedMessage,
  DEFAULT_RESET_REASON,
  examListOf,
  gradeNotification,
  interruptedMessage,
  resetEntriesOf,
  resetNotification,
  unableToSaveMessage,
} from "./packageRules";

describe("exam list replies", () => {
  const exams = [{ id: "e1" }];
  it.each([
    ["a bare list", exams, exams],
    ["an object with an exams list", { exams }, exams],
    ["an empty bare list", [], []],
    ["an object with an empty list", { exams: [] }, []],
    ["an empty object", {}, null],
    ["exams that is not a list", { exams: { e1: {} } }, null],
    ["another member holding the list", { data: exams }, null],
    ["a body that was not JSON", undefined, null],
    ["text", "[]", null],
    ["null", null, null],
  ])("%s", (_name, reply, expected) => {
    expect(examListOf(reply)).toEqual(expected);
  });
});

describe("progress", () => {
  it("bundling runs from 30 towards 90 and never passes 92", () => {
    expect([0, 1, 2, 3].map((k) => bundlingPercent(k, 4))).toEqual([
      45, 60, 75, 90,
    ]);
    expect(bundlingPercent(0, 1)).toBe(90);
    for (let n = 1; n <= 60; n += 1) {
      for (let k = 0; k < n; k += 1) {
        expect(bundlingPercent(k, n)).toBeGreaterThanOrEqual(30);
        expect(bundlingPercent(k, n)).toBeLessThanOrEqual(92);
      }
    }
  });

  it.each([
    ["CBP", "Bundling Lab (3/3 tasks intact)..."],
    ["CBT", "Bundling Lab (3/3 questions intact)..."],
    ["CBE", "Bundling Lab (3/3 questions intact)..."],
    ["ASSIGNMENT_CBP", "Bundling Lab (3/3 questions intact)..."],
    [undefined, "Bundling Lab (3/3 questions intact)..."],
  ])("bundling a %s exam", (type, text) => {
    expect(bundlingMessage("Lab", 3, type)).toBe(text);
  });

  it("the end texts", () => {
    expect(completedMessage(2, 15, 2, [])).toBe(
      "100% Synced • 2 Assessment(s) with 15 Questions 100% Verified Intact!",
    );
    expect(
      completedMessage(1, 5, 3, [
        { title: "Algebra", reason: "0 questions received from portal" },
        { title: "Poetry", reason: "broken" },
      ]),
    ).toBe("Synced 1/3 assessments (2 failed: Algebra, Poetry)");
    expect(
      unableToSaveMessage([
        { title: "Algebra", reason: "0 questions received from portal" },
        { title: "Poetry", reason: "NOT NULL constraint failed: exams.title" },
      ]),
    ).toBe(
      'Unable to save assessments to local vault ("Algebra": 0 questions received from portal; "Poetry": NOT NULL constraint failed: exams.title).',
    );
    expect(unableToSaveMessage([])).toBe(
      "Unable to save assessments to local vault (verification failed).",
    );
  });

  it.each([
    [
      "Server returned status 503",
      "Sync interrupted: Server returned status 503. Existing verified questions preserved.",
    ],
    [
      "",
      "Sync interrupted: Network timeout. Existing verified questions preserved.",
    ],
    // A message with its own full stop does not get a second one.
    [
      "Unable to save assessments to local vault (verification failed).",
      "Sync interrupted: Unable to save assessments to local vault (verification failed). Existing verified questions preserved.",
    ],
  ])("interrupted by %j", (message, text) => {
    expect(interruptedMessage(message)).toBe(text);
  });
});

describe("retake notifications", () => {
  it("name the exam, subject and reason, with fallbacks for each", () => {
    const entry = {
      examId: " e1 ",
      examTitle: "Algebra",
      subjectName: "Mathematics",
      reason: "Answer script was blank",
    };
    expect(resetNotification("stu_1", entry)).toEqual({
      studentId: "stu_1",
      type: "RETAKE_RESET",
      examId: "e1",
      title: "Retake Required: Algebra",
      message:
        'Algebra (Mathematics) was reset by examiner: "Answer script was blank". Please retake your assessment.',
      reason: "Answer script was blank",
      metadata: entry,
    });
    expect(resetNotification("stu_1", { examId: "e2" })).toMatchObject({
      examId: "e2",
      title: "Retake Required: Assessment",
      message: `Assessment (Subject) was reset by examiner: "${DEFAULT_RESET_REASON}". Please retake your assessment.`,
      reason: DEFAULT_RESET_REASON,
    });
  });

  it("come from rejectedExams, else from each reset id alone", () => {
    const rejected = [{ examId: "e1", reason: "r" }];
    expect(resetEntriesOf(["e1", "e2"], rejected)).toEqual(rejected);
    for (const none of [[], undefined, null, "x"]) {
      expect(resetEntriesOf(["e1", "e2"], none)).toEqual([
        { examId: "e1" },
        { examId: "e2" },
      ]);
    }
  });
});

describe("grade notifications", () => {
  it("carry the score with the maximum and percentage, or their fallbacks", () => {
    const record = {
      examId: "e1",
      examTitle: "Algebra",
      subjectName: "Mathematics",
      score: 7.5,
      maxScore: 10,
      percentage: 75,
    };
    expect(gradeNotification("stu_1", record)).toEqual({
      studentId: "stu_1",
      type: "GRADED",
      examId: "e1",
      title: "Assessment Graded: Algebra",
      message:
        "Algebra (Mathematics) has been graded! Final Score: 7.5 / 10 (75%)",
      score: 7.5,
      maxScore: 10,
      percentage: 75,
      metadata: record,
    });
    expect(
      gradeNotification("stu_1", {
        examId: "e2",
        examTitle: "Essay",
        subjectName: "English",
        score: 0,
      }),
    ).toMatchObject({
      message: "Essay (English) has been graded! Final Score: 0 / 100 (0%)",
      score: 0,
      maxScore: null,
      percentage: null,
    });
  });

  it("are not made for records without a score", () => {
    for (const score of [null, undefined, "", "n/a"]) {
      expect(gradeNotification("stu_1", { examId: "e1", score })).toBeNull();
    }
  });
});
