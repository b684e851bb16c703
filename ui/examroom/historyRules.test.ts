import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  ageText,
  countLine,
  historyCard,
  historyEmptyText,
  historyFigures,
  inboxBody,
  inboxEmptyText,
  inboxFilterLabel,
  inboxScoreLine,
  isToastShown,
  shownHistory,
  toastExamKey,
  toastView,
  unreadBadgeText,
  type ExamToast,
  type HistoryCard,
  type HistoryEntry,
} from "./historyRules";

// Local dates are read in a zone an hour east of UTC, so a UTC time text
// read as local time shows up.
let zone: string | undefined;
beforeAll(() => {
  zone = process.env.TZ;
  process.env.TZ = "Africa/Lagos";
});
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

let serial = 0;
function entry(fields: Partial<HistoryEntry> = {}): HistoryEntry {
  serial += 1;
  return {
    id: `s${String(serial)}`,
    examId: `e${String(serial)}`,
    status: "synced",
    score: null,
    maxScore: 100,
    percentage: null,
    createdAt: "2026-01-10T09:00:00.000Z",
    syncedAt: null,
    assessmentType: "CBT",
    examTitle: "Algebra Test",
    subjectName: "Mathematics",
    cbtMaxScore: null,
    practicalMaxScore: null,
    ...fields,
  };
}

describe("history figures", () => {
  it.each<[string, Partial<HistoryEntry>[], string, string | null]>([
    [
      "objective ones count, a missing percentage as 0",
      [{ percentage: 80 }, { percentage: null }, { percentage: 71 }],
      "50%",
      null,
    ],
    [
      "practical-only types are left out, however they are spelt",
      [
        { percentage: 60 },
        { assessmentType: "CBP", percentage: 100 },
        { assessmentType: "ASSIGNMENT_CBP", percentage: 100 },
        { assessmentType: "PRACTICAL", percentage: 100 },
        { assessmentType: "cbp_task", percentage: 100 },
      ],
      "60%",
      null,
    ],
    [
      "combined ones count only fully graded",
      [
        { percentage: 40 },
        {
          assessmentType: "CBE",
          status: "GRADED",
          score: 90,
          percentage: 90,
        },
        { assessmentType: "CBE", status: "synced", percentage: 100 },
        {
          assessmentType: "ASSIGNMENT_CBE",
          status: "GRADED",
          percentage: null,
        },
      ],
      "65%",
      null,
    ],
    [
      "the mean is a whole percent",
      [{ percentage: 66 }, { percentage: 67 }],
      "67%",
      null,
    ],
    [
      "none left: N/A, manual review pending",
      [
        { assessmentType: "CBP", percentage: 90 },
        { assessmentType: "CBE", status: "synced", score: 12 },
      ],
      "N/A",
      "Manual review pending",
    ],
    ["no submissions", [], "N/A", "Manual review pending"],
  ])("%s", (_, rows, mean, note) => {
    const figures = historyFigures(rows.map(entry));
    expect(figures.meanAverage).toBe(mean);
    expect(figures.meanNote).toBe(note);
  });

  it("counts everything, the exams and the assignments", () => {
    const figures = historyFigures(
      ["CBT", "CBE", "ASSIGNMENT_CBT", "assignment_cbp", "CBP"].map((type) =>
        entry({ assessmentType: type }),
      ),
    );
    expect(figures).toMatchObject({
      totalCompleted: 5,
      examsTaken: 3,
      assignments: 2,
    });
  });
});

/** What a card says, as one line per part. */
function said(card: HistoryCard) {
  return {
    figure: [card.figure, card.figureCaption].filter(Boolean).join(" "),
    head: `${card.typeLabel} | ${card.subject} | ${card.title}`,
    score: [card.score.label + card.score.value, card.score.note]
      .filter(Boolean)
      .join(" "),
    state: [card.detail, card.dateLine].filter(Boolean).join(" "),
    badges: card.badges.map((badge) => badge.text),
  };
}

describe("history cards", () => {
  it.each<[string, Partial<HistoryEntry>, ReturnType<typeof said>]>([
    [
      "practical without a score waits for the teacher, with its maximum",
      { assessmentType: "CBP", maxScore: 40, examTitle: null },
      {
        figure: "MANUAL",
        head: "CBP • Practical Exam | Mathematics | Practical Assessment",
        score: "Score: Awaiting Teacher Grading (40 pts total)",
        state: "• Submitted 10 Jan 2026",
        badges: ["Awaiting Teacher Grading"],
      },
    ],
    [
      "practical with a score but neither graded nor a percentage still waits",
      { assessmentType: "ASSIGNMENT_CBP", score: 12, status: "synced" },
      {
        figure: "MANUAL",
        head: "Assignment • CBP Practical | Mathematics | Algebra Test",
        score: "Score: Awaiting Teacher Grading (100 pts total)",
        state: "• Submitted 10 Jan 2026",
        badges: ["Awaiting Teacher Grading"],
      },
    ],
    [
      "practical graded: the award and its percentage from the score",
      {
        assessmentType: "CBP",
        status: "GRADED",
        score: 36,
        maxScore: 40,
        syncedAt: "2026-02-03 08:15:00",
      },
      {
        figure: "90% PRACTICAL",
        head: "CBP • Practical Exam | Mathematics | Algebra Test",
        score: "Practical Award: 36 / 40 pts (90%)",
        state: "• Evaluated 3 Feb 2026",
        badges: ["Graded (PASS)"],
      },
    ],
    [
      "practical graded with the server's percentage",
      { assessmentType: "CBP", score: 11, maxScore: 20, percentage: 55 },
      {
        figure: "55% PRACTICAL",
        head: "CBP • Practical Exam | Mathematics | Algebra Test",
        score: "Practical Award: 11 / 20 pts (55%)",
        state: "• Evaluated 10 Jan 2026",
        badges: ["Graded (AVERAGE)"],
      },
    ],
    [
      "combined partly graded: the objective part against cbtMaxScore",
      {
        assessmentType: "CBE",
        score: 15,
        maxScore: 60,
        cbtMaxScore: 20,
        percentage: 25,
      },
      {
        figure: "75% CBT PART",
        head: "CBE • Combined Exam | Mathematics | Algebra Test",
        score: "CBT Part: 15 / 20 pts (75%)",
        state:
          "Practical: Awaiting Teacher Grading (40 pts) • Submitted 10 Jan 2026",
        badges: ["CBT PART: PASS", "Practical Pending"],
      },
    ],
    [
      "combined partly graded without an objective maximum: half the total",
      {
        assessmentType: "ASSIGNMENT_CBE",
        score: 9,
        maxScore: 45,
        practicalMaxScore: 22,
      },
      {
        figure: "39% CBT PART",
        head: "Assignment • CBE Combined | Mathematics | Algebra Test",
        score: "CBT Part: 9 / 23 pts (39%)",
        state:
          "Practical: Awaiting Teacher Grading (22 pts) • Submitted 10 Jan 2026",
        badges: ["CBT PART: FAIL", "Practical Pending"],
      },
    ],
    [
      "combined whose objective part is all there is: no practical points",
      { assessmentType: "CBE", score: 10, maxScore: 10, cbtMaxScore: 10 },
      {
        figure: "100% CBT PART",
        head: "CBE • Combined Exam | Mathematics | Algebra Test",
        score: "CBT Part: 10 / 10 pts (100%)",
        state: "Practical: Awaiting Teacher Grading • Submitted 10 Jan 2026",
        badges: ["CBT PART: PASS", "Practical Pending"],
      },
    ],
    [
      "combined fully graded",
      {
        assessmentType: "CBE",
        status: "GRADED",
        score: 31,
        maxScore: 50,
        percentage: 62,
        cbtMaxScore: 20,
      },
      {
        figure: "62% COMBINED",
        head: "CBE • Combined Exam | Mathematics | Algebra Test",
        score: "Total: 31 / 50 pts (62%)",
        state: "Practical Part Evaluated • Evaluated 10 Jan 2026",
        badges: ["COMBINED: AVERAGE", "Fully Graded"],
      },
    ],
    [
      "objective: whole percent, '?' for an unknown maximum",
      { score: 7, maxScore: null, percentage: 69.6, examTitle: "" },
      {
        figure: "70%",
        head: "CBT • Objective Exam | Mathematics | Assessment",
        score: "Score: 7 / ? pts",
        state: "• Submitted 10 Jan 2026",
        badges: ["PASS"],
      },
    ],
    [
      "objective without a score",
      { assessmentType: "ASSIGNMENT_CBT" },
      {
        figure: "0%",
        head: "Assignment • CBT Objective | Mathematics | Algebra Test",
        score: "Score: 0 / 100 pts",
        state: "• Submitted 10 Jan 2026",
        badges: ["FAIL"],
      },
    ],
  ])("%s", (_, fields, expected) => {
    expect(said(historyCard(entry(fields)))).toEqual(expected);
  });

  it.each<[string, Partial<HistoryEntry>, string | null]>([
    [
      "synced time first",
      {
        syncedAt: "2026-03-05T10:00:00Z",
        submittedAt: "2026-03-04T10:00:00Z",
      },
      "• Submitted 5 Mar 2026",
    ],
    [
      "then the submission time",
      { submittedAt: "2026-03-04T10:00:00Z" },
      "• Submitted 4 Mar 2026",
    ],
    [
      "the store's UTC text, read as UTC: the next day here",
      { createdAt: "2026-01-31 23:30:00" },
      "• Submitted 1 Feb 2026",
    ],
    ["no readable time: no date line", { createdAt: "soon" }, null],
  ])("dates: %s", (_, fields, line) => {
    expect(historyCard(entry(fields)).dateLine).toBe(line);
  });
});

describe("history filter", () => {
  const rows = [
    entry({ id: "old", createdAt: "2026-01-01 08:00:00" }),
    entry({
      id: "task",
      assessmentType: "ASSIGNMENT_CBP",
      createdAt: "2026-01-03 08:00:00",
    }),
    entry({
      id: "new",
      assessmentType: "CBE",
      createdAt: "2026-01-01 08:00:00",
      syncedAt: "2026-01-05 08:00:00",
    }),
    entry({ id: "undated", createdAt: null }),
  ];

  it.each([
    ["ALL", ["new", "task", "old", "undated"], "Showing 4 of 4 submissions"],
    ["TESTS", ["new", "old", "undated"], "Showing 3 of 4 submissions"],
    ["ASSIGNMENTS", ["task"], "Showing 1 of 4 submissions"],
  ] as const)("%s, newest first", (filter, ids, line) => {
    const shown = shownHistory(rows, filter);
    expect(shown.map((row) => row.id)).toEqual(ids);
    expect(countLine(shown.length, rows.length)).toBe(line);
  });

  it("says 'submission' for one, and its empty texts", () => {
    expect(countLine(1, 1)).toBe("Showing 1 of 1 submission");
    expect(countLine(0, 0)).toBe("Showing 0 of 0 submissions");
    expect(historyEmptyText("ALL")).toBe(
      "Your completed assessments and exam results will appear here once submitted.",
    );
    expect(historyEmptyText("ASSIGNMENTS")).toBe(
      "No records found matching the selected filter.",
    );
  });
});

describe("toasts", () => {
  const toast = (fields: Partial<ExamToast>): ExamToast => ({
    id: "n1",
    type: "RETAKE_RESET",
    examId: "e1",
    title: "Algebra Test",
    message: "Your attempt was reset.",
    ...fields,
  });

  it.each<[string, Partial<ExamToast>, ReturnType<typeof toastView>]>([
    [
      "a retake quotes the examiner's reason",
      { reason: "Blank script" },
      {
        kind: "RETAKE",
        heading: "Retake Required",
        title: "Algebra Test",
        noteLabel: "Examiner Note:",
        body: "“Blank script”",
      },
    ],
    [
      "a retake without a reason gives the message",
      { reason: "  " },
      {
        kind: "RETAKE",
        heading: "Retake Required",
        title: "Algebra Test",
        noteLabel: "Examiner Note:",
        body: "Your attempt was reset.",
      },
    ],
    [
      "a grade",
      { type: "GRADED", message: "You scored 7 / 10." },
      {
        kind: "GRADED",
        heading: "Assessment Graded",
        title: "Algebra Test",
        noteLabel: null,
        body: "You scored 7 / 10.",
      },
    ],
    [
      "the portal's own notice leads with its title",
      {
        type: "INFO",
        examId: null,
        title: "Sync Diagnostic Notice",
        message: "1 assessment(s) skipped: Algebra.",
      },
      {
        kind: "INFO",
        heading: null,
        title: "Sync Diagnostic Notice",
        noteLabel: null,
        body: "1 assessment(s) skipped: Algebra.",
      },
    ],
  ])("%s", (_, fields, view) => {
    expect(toastView(toast(fields))).toEqual(view);
  });

  it("is known by its id, or by its type and exam", () => {
    const shown = [toast({})];
    expect(toastExamKey(toast({}))).toBe("RETAKE_RESET_e1");
    expect(toastExamKey(toast({ type: "INFO", examId: null }))).toBe("INFO_");
    expect(isToastShown(shown, toast({ examId: "e9" }))).toBe(true);
    expect(isToastShown(shown, toast({ id: "n2" }))).toBe(true);
    expect(isToastShown(shown, toast({ id: "n2", type: "GRADED" }))).toBe(
      false,
    );
    expect(isToastShown(shown, toast({ id: "n2", examId: "e2" }))).toBe(false);
  });
});

describe("notification panel", () => {
  const now = Date.parse("2026-01-10T12:00:00.000Z");

  it.each<[string, string | null, string]>([
    ["under a minute", "2026-01-10T11:59:01.000Z", "Just now"],
    ["a little in the future", "2026-01-10T12:00:30.000Z", "Just now"],
    ["59 minutes", "2026-01-10T11:01:00.000Z", "59m ago"],
    ["the store's UTC text", "2026-01-10 11:01:00", "59m ago"],
    ["an hour", "2026-01-10T11:00:00.000Z", "1h ago"],
    ["23 hours", "2026-01-09T12:00:01.000Z", "23h ago"],
    ["missing", null, "Recently"],
    ["unreadable", "yesterday-ish", "Recently"],
  ])("age, %s", (_, createdAt, text) => {
    expect(ageText(createdAt, now)).toBe(text);
  });

  it("gives the local date and time from a day on", () => {
    // 11:00 UTC is noon an hour east; the order of the parts is the locale's.
    const text = ageText("2026-01-09T11:00:00.000Z", now);
    expect(text).toMatch(/Jan/);
    expect(text).toMatch(/\b9\b/);
    expect(text).toMatch(/\b12:00\b/);
    expect(text).not.toMatch(/2026/);
    expect(ageText("2026-01-09 11:00:00", now)).toBe(text);
  });

  const item = (
    type: string,
    fields: Partial<Parameters<typeof inboxScoreLine>[0]> = {},
  ) => ({
    type,
    reason: null,
    message: "The message",
    score: null,
    maxScore: null,
    percentage: null,
    ...fields,
  });

  it("counts per filter and says what is empty", () => {
    const items = [item("RETAKE_RESET"), item("GRADED"), item("GRADED")];
    expect(
      (["ALL", "RETAKES", "GRADED"] as const).map((filter) =>
        inboxFilterLabel(items, filter),
      ),
    ).toEqual(["All (3)", "Retakes (1)", "Graded (2)"]);
    expect(inboxEmptyText("RETAKES")).toBe(
      "No assessment retakes are currently required.",
    );
    expect(inboxEmptyText("GRADED")).toBe("No new graded assessment updates.");
  });

  it("quotes a retake's reason and gives a grade's score line", () => {
    expect(inboxBody(item("RETAKE_RESET", { reason: "Left early" }))).toEqual({
      label: "Reason for Retake",
      text: "“Left early”",
    });
    expect(inboxBody(item("RETAKE_RESET"))).toEqual({
      label: null,
      text: "The message",
    });
    expect(inboxScoreLine(item("GRADED", { score: 7 }))).toBe("7 / 100 (0%)");
    expect(
      inboxScoreLine(
        item("GRADED", { score: 7.5, maxScore: 10, percentage: 75 }),
      ),
    ).toBe("7.5 / 10 (75%)");
    expect(inboxScoreLine(item("GRADED"))).toBeNull();
    expect(inboxScoreLine(item("RETAKE_RESET", { score: 3 }))).toBeNull();
  });

  it.each([
    [0, ""],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
  ])("bell count %i reads %j", (unread, text) => {
    expect(unreadBadgeText(unread)).toBe(text);
  });
});
