import { describe, expect, it } from "vitest";

import type { DownloadProgress } from "./packageRules";
import {
  ALREADY_SUBMITTED_ALERT,
  countdownLabel,
  countLabel,
  durationText,
  NO_QUESTIONS_ALERT,
  pointsText,
  skippedExamsNotice,
  splitExams,
  startCheck,
  syncPanelState,
  unsubmitted,
  WINDOW_CLOSED_ALERT,
  type SyncPanelInput,
} from "./portalRules";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const at = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString();

describe("card figures", () => {
  it.each([
    [45, "45m"],
    [1, "1m"],
    [0, "Untimed"],
    [null, "Untimed"],
    [undefined, "Untimed"],
    [Number.NaN, "Untimed"],
  ])("duration %j reads %j", (minutes, text) => {
    expect(durationText(minutes)).toBe(text);
  });

  it.each([
    ["CBP", "test", "Tasks"],
    ["CBT", "test", "Questions"],
    ["CBE", "test", "Questions"],
    // Tests count tasks only for the bare practical type.
    ["EXAM_CBP", "test", "Questions"],
    ["ASSIGNMENT_CBP", "assignment", "Tasks"],
    ["assignment_cbp", "assignment", "Tasks"],
    ["ASSIGNMENT_CBT", "assignment", "Questions"],
    ["ASSIGNMENT", "assignment", "Questions"],
    [null, "test", "Questions"],
  ] as const)("%j as a %s counts %s", (type, kind, label) => {
    expect(countLabel(type, kind)).toBe(label);
  });

  it("gives points as the total score", () => {
    expect(pointsText(40)).toBe("40 pts");
    expect(pointsText(2.5)).toBe("2.5 pts");
  });

  it.each([
    [0.5, "Opens in 1m"],
    [59, "Opens in 59m"],
    [59.01, "Opens in 1h"],
    [60, "Opens in 1h"],
    [90, "Opens in 1h 30m"],
    [89.99, "Opens in 1h 30m"],
    [23 * 60 + 59, "Opens in 23h 59m"],
    [24 * 60, "Opens in 1d"],
    [3 * 24 * 60 + 600, "Opens in 3d"],
  ])("a start %j minutes ahead reads %j", (minutes, label) => {
    expect(countdownLabel({ startAt: at(minutes) }, NOW)).toBe(label);
  });

  it("has no countdown without a start ahead", () => {
    expect(countdownLabel({}, NOW)).toBe("Scheduled");
    expect(countdownLabel({ startTime: at(-1) }, NOW)).toBe("Scheduled");
  });
});

describe("the lists of a tab", () => {
  const exam = (
    id: string,
    assessmentType: string | null,
    window: { startTime?: string; endTime?: string } = {},
  ) => ({ id, assessmentType, ...window });
  const exams = [
    exam("open-test", "CBT"),
    exam("open-cbp", "CBP", { startTime: at(-10), endTime: at(10) }),
    exam("soon-test", "CBE", { startTime: at(90) }),
    exam("closed-test", "CBT", { endTime: at(-1) }),
    exam("open-hw", "ASSIGNMENT_CBT"),
    exam("soon-hw", "ASSIGNMENT_CBP", { startTime: at(5), endTime: at(60) }),
    exam("closed-hw", "ASSIGNMENT_CBE", {
      startTime: at(-60),
      endTime: at(-5),
    }),
    exam("untyped", null),
  ];
  const ids = (list: { id: string }[]) => list.map((e) => e.id);

  it("splits tests and assignments into open and upcoming, leaving closed ones out", () => {
    const tests = splitExams(exams, "test", NOW);
    expect(ids(tests.available)).toEqual(["open-test", "open-cbp", "untyped"]);
    expect(ids(tests.upcoming)).toEqual(["soon-test"]);
    const work = splitExams(exams, "assignment", NOW);
    expect(ids(work.available)).toEqual(["open-hw"]);
    expect(ids(work.upcoming)).toEqual(["soon-hw"]);
  });

  it("moves exams as the time passes", () => {
    const later = NOW + 90 * 60_000;
    expect(ids(splitExams(exams, "test", later).available)).toContain(
      "soon-test",
    );
    // open-cbp closed ten minutes after NOW.
    expect(ids(splitExams(exams, "test", later).available)).not.toContain(
      "open-cbp",
    );
    expect(ids(splitExams(exams, "assignment", later).available)).toEqual([
      "open-hw",
    ]);
  });

  it("drops the exams the candidate has submitted", () => {
    expect(
      ids(
        unsubmitted(exams, [{ examId: "open-test " }, { examId: "soon-hw" }]),
      ),
    ).toEqual([
      "open-cbp",
      "soon-test",
      "closed-test",
      "open-hw",
      "closed-hw",
      "untyped",
    ]);
  });
});

describe("start checks", () => {
  const listed = (fields: Record<string, unknown> = {}) => ({
    questionCount: 3,
    ...fields,
  });
  const start = new Date(NOW + 2 * 86_400_000);
  const startDisplay = new Intl.DateTimeFormat("en-GB", {
    day: "2-digit",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  }).format(start);

  it.each([
    ["an open exam", listed(), false, { kind: "open" }],
    [
      "one without questions",
      listed({ questionCount: 0, endTime: at(-5) }),
      true,
      { kind: "alert", message: NO_QUESTIONS_ALERT, then: null },
    ],
    [
      "a closed one, even when submitted",
      listed({ endTime: at(-5) }),
      true,
      { kind: "alert", message: WINDOW_CLOSED_ALERT, then: "refresh-time" },
    ],
    [
      "one not open yet",
      listed({ startAt: start.toISOString() }),
      false,
      {
        kind: "alert",
        message: `This assessment has not started yet. Scheduled start: ${startDisplay}.`,
        then: "refresh-time",
      },
    ],
    [
      "a submitted one",
      listed(),
      true,
      { kind: "alert", message: ALREADY_SUBMITTED_ALERT, then: "reload" },
    ],
    // Not in the list (a retake from a toast): only the submission counts.
    ["an unlisted one", undefined, false, { kind: "open" }],
    [
      "an unlisted submitted one",
      undefined,
      true,
      { kind: "alert", message: ALREADY_SUBMITTED_ALERT, then: "reload" },
    ],
  ])("%s", (_name, exam, submitted, result) => {
    expect(startCheck(exam, submitted, NOW)).toEqual(result);
  });
});

describe("the sync panel", () => {
  const progress = (fields: Partial<DownloadProgress>): DownloadProgress => ({
    stage: "fetching",
    percent: 25,
    message: "Downloading bundled assessment packages...",
    totalExams: 0,
    completedExams: 0,
    totalQuestionsVerified: 0,
    ...fields,
  });
  const input = (fields: Partial<SyncPanelInput>): SyncPanelInput => ({
    syncing: false,
    progress: null,
    isOnline: true,
    examsAvailable: false,
    completedAt: null,
    now: NOW,
    ...fields,
  });

  it.each([
    [
      "a running download names its stage",
      input({ syncing: true, progress: progress({}) }),
      {
        kind: "progress",
        message: "Downloading bundled assessment packages...",
        percent: 25,
        detail: "Bundling...",
      },
    ],
    [
      "the percent is at least 8 and the exams are named",
      input({
        progress: progress({
          stage: "bundling",
          percent: 2,
          totalExams: 3,
          message: "",
        }),
      }),
      {
        kind: "progress",
        message: "Syncing assessment packages...",
        percent: 8,
        detail: "Bundling assessments...",
      },
    ],
    [
      "a missing percent reads 15, a high one 100",
      input({ syncing: true, progress: null }),
      {
        kind: "progress",
        message: "Syncing assessment packages...",
        percent: 15,
        detail: "Bundling...",
      },
    ],
    [
      "percent over 100",
      input({ progress: progress({ stage: "verifying", percent: 140 }) }),
      expect.objectContaining({ kind: "progress", percent: 100 }),
    ],
    [
      "a completed sync for 7 seconds",
      input({
        progress: progress({ stage: "completed", percent: 100 }),
        completedAt: NOW - 6999,
      }),
      { kind: "completed" },
    ],
    [
      "and the button after them",
      input({
        progress: progress({ stage: "completed", percent: 100 }),
        completedAt: NOW - 7000,
        examsAvailable: true,
      }),
      {
        kind: "idle",
        label: "Sync Assessments",
        note: "Assessments Synced & Ready",
        disabled: false,
      },
    ],
    [
      "an error with its message",
      input({
        progress: progress({
          stage: "error",
          percent: 0,
          message: "Sync interrupted: x.",
        }),
      }),
      { kind: "error", message: "Sync interrupted: x.", retryDisabled: false },
    ],
    [
      "an error without one, offline",
      input({
        isOnline: false,
        progress: progress({ stage: "error", percent: 0, message: "" }),
      }),
      {
        kind: "error",
        message: "Network issue. Existing offline vault safe.",
        retryDisabled: true,
      },
    ],
    [
      "online with nothing to sit",
      input({}),
      {
        kind: "idle",
        label: "Sync Assessments",
        note: "All Assessments Synced",
        disabled: false,
      },
    ],
    [
      "offline",
      input({ isOnline: false, examsAvailable: true }),
      { kind: "idle", label: "Offline Mode", note: null, disabled: true },
    ],
  ])("%s", (_name, state, shown) => {
    expect(syncPanelState(state)).toEqual(shown);
  });
});

describe("the skipped-exams notice", () => {
  it("counts and names the skipped exams", () => {
    expect(
      skippedExamsNotice([
        { title: "Algebra Quiz", reason: "0 questions received from portal" },
        { title: "Essay", reason: "Storage verification failed" },
      ]),
    ).toBe(
      "2 assessment(s) skipped: Algebra Quiz, Essay. Tap 'Sync' again or check network.",
    );
  });
});
