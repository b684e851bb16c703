// The exam player on a real exam store (SQLite behind the host double). The
// one-second countdown and the five-second progress writer run on faked
// intervals; everything else (the store, the screen's waits) runs on real
// time, except in the practical workspace's tests, which fake the debounced
// save's timeouts too.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
  within,
} from "@testing-library/react";
import {
  afterAll,
  afterEach,
  beforeAll,
  beforeEach,
  describe,
  expect,
  it,
  vi,
} from "vitest";

import type { HostDouble } from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import {
  createExamStore,
  type ExamPackage,
  type ExamStore,
  type PackageQuestion,
} from "./examStore";
import {
  ExamPlayer,
  QUEUED_TITLE,
  SUBMIT_FAILED_TITLE,
  type ExamPlayerProps,
} from "./ExamPlayer";
import { kioskSettled } from "./kiosk";
import { installPlayerHost } from "./testing/playerHost";
import { caretToEnd, putText, stubEditorLayout } from "./testing/wordTyping";
import { queueOnlySubmit } from "./playerSubmit";

/**
 * Types into the word processor of the current task as a candidate would:
 * the document then holds the text as one paragraph. Every test types
 * through here.
 */
/**
 * Types into the word processor, at the end of its text: `text` is what the
 * document reads afterwards, so it must begin with what it reads now.
 */
async function typeInDocument(text: string) {
  const page = screen.getByRole("textbox", { name: "Document" });
  const current = page.textContent;
  if (!text.startsWith(current))
    throw new Error(`"${text}" does not continue "${current}"`);
  act(() => {
    page.focus();
    caretToEnd(page);
  });
  putText(page, text.slice(current.length));
  // The editor's mutation observer runs as a microtask: no timer involved,
  // so this works under fake timers too.
  await act(async () => {
    await Promise.resolve();
  });
}

const documentText = () =>
  screen.getByRole("textbox", { name: "Document" }).textContent;

const candidate = { id: "stu-1", name: "Ada Obi", admissionNumber: "ADM/001" };

let folder: string;
let sqlite: SqliteHost;
let host: HostDouble;
let store: ExamStore;
let examCount = 0;

beforeAll(() => {
  stubEditorLayout();
  folder = mkdtempSync(join(tmpdir(), "korvane-exam-player-"));
  sqlite = createSqliteHost({ folder });
});

afterAll(() => {
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  host = installPlayerHost(sqlite);
  store = createExamStore();
  localStorage.clear();
});

afterEach(async () => {
  cleanup();
  await kioskSettled();
  vi.useRealTimers();
  host.uninstall();
});

// ---------------------------------------------------------------------------
// Fixtures

function objectiveQuestions(prefix: string, count: number): PackageQuestion[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}-q${i + 1}`,
    body: `<p>Question body ${i + 1}</p>`,
    orderIndex: i + 1,
    questionType: "MCQ",
    options: ["A", "B", "C", "D"].map((label) => ({
      id: `${prefix}-q${i + 1}-${label}`,
      label,
      body: `<p>Option ${label}${i + 1}</p>`,
      isCorrect: label === "A" ? 1 : 0,
    })),
  }));
}

function tasks(
  prefix: string,
  count: number,
  filePrompt: string | null = null,
): PackageQuestion[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `${prefix}-t${i + 1}`,
    body: `<p>Task body ${i + 1}</p>`,
    orderIndex: 100 + i,
    questionType: "PRACTICAL",
    filePrompt,
  }));
}

interface Sitting {
  examId: string;
  props: ExamPlayerProps;
  finish: ReturnType<typeof vi.fn>;
  close: ReturnType<typeof vi.fn>;
}

async function sitting(
  fields: Partial<ExamPackage>,
  questions: (examId: string) => PackageQuestion[],
  extra: Partial<ExamPlayerProps> = {},
): Promise<Sitting> {
  examCount += 1;
  const examId = `exam-${examCount}`;
  await store.saveExam(
    {
      id: examId,
      title: `Mock ${examCount}`,
      subjectName: "Basic Science",
      duration: 30,
      totalScore: 20,
      status: "PUBLISHED",
      ...fields,
    },
    questions(examId),
    candidate.id,
  );
  return reopen(examId, extra);
}

async function reopen(
  examId: string,
  extra: Partial<ExamPlayerProps> = {},
): Promise<Sitting> {
  const details = await store.getExamDetails(examId, candidate.id);
  if (details === null) throw new Error(`exam ${examId} not stored`);
  const finish = vi.fn();
  const close = vi.fn();
  return {
    examId,
    finish,
    close,
    props: {
      details,
      candidate,
      store,
      isOnline: false,
      onFinish: finish,
      closeApplicationWindow: close,
      ...extra,
    },
  };
}

async function open(s: Sitting) {
  const view = render(<ExamPlayer {...s.props} />);
  await eventually(() => screen.getByTestId("exam-player"));
  // The saved answers have been read once the header's submit control is
  // enabled (the practical workspace has a submit control of its own).
  await eventually(() => {
    expect(
      screen.getAllByRole("button", {
        name: /^(Submit Exam|Preview & Submit)$/,
      })[0],
    ).toBeEnabled();
  });
  return view;
}

/**
 * Retries a check until it passes, on real time. (The testing library's
 * own wait polls with setInterval, which these tests fake.)
 */
async function eventually(check: () => unknown, limit = 5000): Promise<void> {
  const started = Date.now();
  for (;;) {
    try {
      await check();
      return;
    } catch (error) {
      if (Date.now() - started > limit) throw error;
    }
    await pause();
  }
}

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const realPause = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
/** How `eventually` lets time pass: real time, or faked time where timeouts are faked. */
let pause = realPause;

/** Resolves once every store write asked for so far has run (they run in order). */
const writesDone = () =>
  store.saveLocalScore("no-such-submission", null, null, null);

const clock = () => screen.getByTestId("exam-clock").textContent;
const currentBody = () =>
  document.querySelector(".kv-player__question .kv-player__question-body")
    ?.textContent ?? "";
const optionButton = (text: string) =>
  screen
    .getAllByTestId("exam-option")
    .find((button) => button.textContent.includes(text)) as HTMLElement;

async function rows<T = Record<string, unknown>>(
  query: string,
  values: (string | number)[],
): Promise<T[]> {
  const db = await store.getDb();
  return db.select<T & Record<string, unknown>>(query, values);
}

const answerRows = (examId: string) =>
  rows<{
    questionId: string;
    selectedOptionId: string | null;
    openAnswer: string | null;
  }>(
    "SELECT questionId, selectedOptionId, openAnswer FROM answers WHERE examId = $1 AND studentId = $2",
    [examId, candidate.id],
  );
const sessionRows = (examId: string) =>
  rows<{
    lastActiveIndex: number;
    timeLeftSeconds: number | null;
    hasTransitionedToPractical: number;
  }>(
    "SELECT lastActiveIndex, timeLeftSeconds, hasTransitionedToPractical FROM exam_sessions WHERE examId = $1 AND studentId = $2",
    [examId, candidate.id],
  );
const submissionRows = (examId: string) =>
  rows<{
    submissionMethod: string;
    answers_json: string;
    status: string;
    assessmentType: string;
  }>(
    "SELECT submissionMethod, answers_json, status, assessmentType FROM submissions WHERE examId = $1",
    [examId],
  );

/** The navigator's entry of a task, by its number. */
const taskEntry = (number: number) =>
  screen.getByRole("button", { name: new RegExp(`^Task ${number}\\D`) });

/** The workspace's "Submit Exam", its review, and SUBMIT typed to confirm. */
async function confirmInWorkspaceReview() {
  fireEvent.click(
    within(
      screen.getByRole("region", { name: "Practical workspace" }),
    ).getByRole("button", { name: "Submit Exam" }),
  );
  const review = await screen.findByRole("dialog", {
    name: "Submission Review",
  });
  fireEvent.click(
    within(review).getByRole("button", { name: "Review & Submit" }),
  );
  const confirm = screen.getByRole("dialog", { name: "Final Confirmation" });
  fireEvent.change(within(confirm).getByPlaceholderText("Type SUBMIT"), {
    target: { value: "submit" },
  });
  fireEvent.click(
    within(confirm).getByRole("button", { name: "Confirm & Submit" }),
  );
}

// ---------------------------------------------------------------------------

describe("answering and resuming", () => {
  it("saves a choice at once, locks the window, and shows the header", async () => {
    const s = await sitting({}, (id) => objectiveQuestions(id, 3));
    await open(s);
    expect(screen.getByText("Question 1 of 3")).toBeInTheDocument();
    expect(screen.getByText("Ada Obi • ADM/001")).toBeInTheDocument();
    expect(screen.getByText("Anti-Cheat: Active")).toBeInTheDocument();
    expect(screen.getByText("Offline Mode Active")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Previous" })).toBeDisabled();

    fireEvent.click(optionButton("Option B1"));
    expect(optionButton("Option B1")).toHaveAttribute("aria-pressed", "true");
    await eventually(async () => {
      expect(await answerRows(s.examId)).toEqual([
        {
          questionId: `${s.examId}-q1`,
          selectedOptionId: `${s.examId}-q1-B`,
          openAnswer: null,
        },
      ]);
    });
    fireEvent.click(optionButton("Option C1"));
    await eventually(async () => {
      expect((await answerRows(s.examId))[0]?.selectedOptionId).toBe(
        `${s.examId}-q1-C`,
      );
    });
    expect(screen.getByTestId("exam-nav-1")).toHaveClass("is-answered");
    await kioskSettled();
    expect(host.callsTo("set_exam_active")).toContainEqual({ active: true });
  });

  it("resumes choices and position in a fresh order on every opening", async () => {
    const s = await sitting({ shuffleItems: true }, (id) =>
      objectiveQuestions(id, 12),
    );
    const orderOnScreen = () =>
      Array.from({ length: 12 }, (_, i) => {
        fireEvent.click(screen.getByTestId(`exam-nav-${i + 1}`));
        return currentBody();
      });

    const first = await open(s);
    const firstOrder = orderOnScreen();
    expect(new Set(firstOrder).size).toBe(12);
    fireEvent.click(screen.getByTestId("exam-nav-3"));
    const chosenBody = currentBody();
    const chosenNumber = chosenBody.replace("Question body ", "");
    fireEvent.click(optionButton(`Option D${chosenNumber}`));
    fireEvent.click(screen.getByTestId("exam-nav-5"));
    await tick(5000);
    await eventually(async () => {
      expect((await sessionRows(s.examId))[0]?.lastActiveIndex).toBe(4);
    });
    first.unmount();

    const again = await reopen(s.examId);
    await open(again);
    expect(screen.getByText("Question 5 of 12")).toBeInTheDocument();
    const secondOrder = orderOnScreen();
    expect(secondOrder).not.toEqual(firstOrder);
    const position = secondOrder.indexOf(chosenBody) + 1;
    fireEvent.click(screen.getByTestId(`exam-nav-${position}`));
    expect(optionButton(`Option D${chosenNumber}`)).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    expect(screen.getByTestId(`exam-nav-${position}`)).toHaveClass(
      "is-answered",
    );
  });

  it("starts the clock from the stored seconds and counts down", async () => {
    const s = await sitting({ duration: 30 }, (id) =>
      objectiveQuestions(id, 2),
    );
    await store.updateExamSession(candidate.id, s.examId, 0, 37, 0);
    await open(await reopen(s.examId));
    expect(clock()).toBe("00:37");
    await tick(2000);
    expect(clock()).toBe("00:35");
  });

  it("runs an untimed exam without a countdown and never times it out", async () => {
    const s = await sitting({ duration: 0 }, (id) => objectiveQuestions(id, 2));
    await open(s);
    expect(clock()).toBe("Untimed");
    await tick(10 * 60_000);
    expect(clock()).toBe("Untimed");
    expect(screen.getByText("Question 1 of 2")).toBeInTheDocument();
    expect(await submissionRows(s.examId)).toEqual([]);
    expect((await sessionRows(s.examId))[0]?.timeLeftSeconds).toBeNull();
  });
});

describe("combined exams", () => {
  const combined = (id: string) => [
    ...objectiveQuestions(id, 2),
    ...tasks(id, 1),
  ];

  it("keeps the practical part shut until every MCQ is answered, then locks them", async () => {
    const s = await sitting({ assessmentType: "CBE" }, combined);
    await open(s);
    const practicalTab = screen.getByRole("tab", { name: /Practical/ });
    expect(practicalTab).toHaveAttribute(
      "title",
      "Finish all MCQ questions first (0/2 answered)",
    );
    expect(
      screen.getByText("Answer all MCQs to unlock Practical (0/2)"),
    ).toBeInTheDocument();

    fireEvent.click(optionButton("Option A1"));
    fireEvent.click(practicalTab);
    const unanswered = screen.getByRole("dialog", {
      name: "Finish MCQ Part First",
    });
    expect(
      within(unanswered).getByText(
        "You must answer all 2 MCQ questions before you can switch to the Practical section.",
      ),
    ).toBeInTheDocument();
    expect(
      within(unanswered).getByText("1 answered • 1 remaining"),
    ).toBeInTheDocument();
    fireEvent.click(
      within(unanswered).getByRole("button", { name: "Go to Unanswered →" }),
    );
    expect(screen.getByText("Question 2 of 2")).toBeInTheDocument();

    fireEvent.click(optionButton("Option B2"));
    fireEvent.click(
      screen.getByRole("button", {
        name: "Finish MCQ & Proceed to Practical →",
      }),
    );
    const proceed = screen.getByRole("dialog", {
      name: "Proceed to Practical Part?",
    });
    expect(
      within(proceed).getByText("You have answered all 2 MCQ questions."),
    ).toBeInTheDocument();
    expect(
      within(proceed).getByText("Anti-Cheat will be deactivated"),
    ).toBeInTheDocument();
    expect(
      within(proceed).getByText("MCQ answers will be locked & finalized"),
    ).toBeInTheDocument();
    fireEvent.click(
      within(proceed).getByRole("button", {
        name: "Yes, Proceed to Practical",
      }),
    );

    expect(
      await screen.findByRole("textbox", { name: "Document" }),
    ).toBeInTheDocument();
    expect(screen.getByText("Anti-Cheat: Off")).toBeInTheDocument();
    expect(localStorage.getItem(`cbe_trans_${candidate.id}_${s.examId}`)).toBe(
      "true",
    );
    await eventually(async () => {
      expect((await sessionRows(s.examId))[0]?.hasTransitionedToPractical).toBe(
        1,
      );
    });
    await kioskSettled();
    expect(host.callsTo("set_exam_active").at(-1)).toEqual({ active: false });

    fireEvent.click(screen.getByRole("tab", { name: "MCQ (Locked)" }));
    expect(
      screen.getByText("MCQ Section Completed & Locked"),
    ).toBeInTheDocument();
    expect(screen.getByText("Answer Locked")).toBeInTheDocument();
    expect(screen.getByText("Anti-Cheat: Off")).toBeInTheDocument();
    const before = await answerRows(s.examId);
    fireEvent.click(optionButton("Option C2"));
    expect(optionButton("Option C2")).toBeDisabled();
    expect(optionButton("Option B2")).toHaveAttribute("aria-pressed", "true");
    expect(await answerRows(s.examId)).toEqual(before);
    expect(
      screen.getByRole("button", { name: "Return to Practical Part →" }),
    ).toBeInTheDocument();
  });

  it("opens in the practical part when practical work was saved, even unconfirmed", async () => {
    const s = await sitting({ assessmentType: "CBE" }, combined);
    await store.saveWork(
      candidate.id,
      s.examId,
      `${s.examId}-t1`,
      JSON.stringify({
        __multiTool: true,
        word: "<p>Draft answer</p>",
        spreadsheet: "",
        presentation: "",
        fileAttachment: null,
      }),
    );
    await open(await reopen(s.examId));
    expect(
      await screen.findByRole("textbox", { name: "Document" }),
    ).toHaveTextContent("Draft answer");
    expect(
      screen.getByRole("tab", { name: "MCQ (Locked)" }),
    ).toBeInTheDocument();
    expect(screen.getByText("Anti-Cheat: Off")).toBeInTheDocument();
    expect(localStorage.getItem(`cbe_trans_${candidate.id}_${s.examId}`)).toBe(
      "true",
    );
    await eventually(async () => {
      expect((await sessionRows(s.examId))[0]?.hasTransitionedToPractical).toBe(
        1,
      );
    });
  });
});

describe("submitting", () => {
  it("pauses the countdown while the CBT confirmation is open", async () => {
    const s = await sitting({ duration: 30 }, (id) =>
      objectiveQuestions(id, 3),
    );
    await open(s);
    await tick(2000);
    expect(clock()).toBe("29:58");
    fireEvent.click(screen.getByRole("button", { name: "Submit Exam" }));
    const dialog = screen.getByRole("dialog", { name: "Ready to Submit?" });
    expect(
      within(dialog).getByText("You answered 0 of 3 questions."),
    ).toBeInTheDocument();
    await tick(5000);
    expect(clock()).toBe("29:58");
    fireEvent.click(within(dialog).getByRole("button", { name: "Go Back" }));
    await tick(1000);
    expect(clock()).toBe("29:57");
  });

  it("submits at time-out with the pending practical text saved first", async () => {
    const s = await sitting({ assessmentType: "CBP" }, (id) => tasks(id, 2));
    await store.updateExamSession(candidate.id, s.examId, 0, 3, 0);
    const resumed = await reopen(s.examId);
    await open(resumed);
    expect(screen.getByText("Anti-Cheat: Off")).toBeInTheDocument();
    await typeInDocument("Last words <b>typed</b>");
    await tick(3000);

    expect(
      await screen.findByText("Awaiting Teacher Evaluation"),
    ).toBeInTheDocument();
    const [row] = await submissionRows(s.examId);
    expect(row).toMatchObject({
      submissionMethod: "TIMEOUT",
      status: "pending_sync",
      assessmentType: "CBP",
    });
    const answers = JSON.parse(row?.answers_json ?? "[]") as {
      questionId: string;
      openAnswer: string;
    }[];
    expect(answers).toHaveLength(1);
    expect(answers[0]?.questionId).toBe(`${s.examId}-t1`);
    expect(JSON.parse(answers[0]?.openAnswer ?? "{}")).toMatchObject({
      __multiTool: true,
      word: "<p>Last words &lt;b&gt;typed&lt;/b&gt;</p>",
    });
    // The exam's own rows went with the submission and stay gone.
    await tick(10_000);
    await writesDone();
    expect(await answerRows(s.examId)).toEqual([]);
    expect(await sessionRows(s.examId)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Back to Dashboard" }));
    expect(resumed.finish).toHaveBeenCalledOnce();
  });

  it("blocks a normal submission until demanded files are attached, but not the time-out", async () => {
    const s = await sitting({ assessmentType: "CBP" }, (id) =>
      tasks(id, 2, "Upload your workbook"),
    );
    await store.updateExamSession(candidate.id, s.examId, 0, 4, 0);
    await open(await reopen(s.examId));
    fireEvent.click(taskEntry(2));
    expect(screen.getByText("Task 2 of 2")).toBeInTheDocument();
    await confirmInWorkspaceReview();

    let alert = document.body;
    await eventually(() => {
      alert = screen.getByRole("alertdialog");
    });
    expect(alert.querySelector(".kv-player-dialog__alert")?.textContent).toBe(
      "Cannot Submit Assessment:\n\nYour examiner has mandated that a working file must be attached for:\nTask 1, Task 2\n\nPlease attach your file before submitting.",
    );
    expect(
      screen.queryByRole("dialog", { name: "Pre-Submission Review" }),
    ).toBeNull();
    expect(screen.getByText("Task 1 of 2")).toBeInTheDocument();
    expect(await submissionRows(s.examId)).toEqual([]);

    await tick(4000);
    expect(
      await screen.findByText("Awaiting Teacher Evaluation"),
    ).toBeInTheDocument();
    expect((await submissionRows(s.examId))[0]?.submissionMethod).toBe(
      "TIMEOUT",
    );
  });

  it("never reports a submission it could not store, and retries it", async () => {
    const s = await sitting({}, (id) => objectiveQuestions(id, 2));
    await open(s);
    fireEvent.click(optionButton("Option B1"));
    await eventually(async () => {
      expect(await answerRows(s.examId)).toHaveLength(1);
    });

    let failing = true;
    const execute = sqlite.handlers.sql_execute;
    host.handle("sql_execute", (args) => {
      if (failing && String(args.query).includes("INSERT INTO submissions"))
        throw "error returned from database: disk I/O error";
      return execute?.(args);
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Submit Exam" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, Submit" }));

    const failure = await screen.findByRole("alertdialog", {
      name: SUBMIT_FAILED_TITLE,
    });
    expect(within(failure).getByText(/disk I\/O error/)).toBeInTheDocument();
    expect(screen.queryByText(QUEUED_TITLE)).toBeNull();
    expect(error).toHaveBeenCalled();
    expect(await submissionRows(s.examId)).toEqual([]);
    expect(await answerRows(s.examId)).toHaveLength(1);

    failing = false;
    fireEvent.click(
      within(failure).getByRole("button", { name: "Retry Submission" }),
    );
    expect(await screen.findByText(QUEUED_TITLE)).toBeInTheDocument();
    const [row] = await submissionRows(s.examId);
    expect(row?.submissionMethod).toBe("NORMAL");
    expect(JSON.parse(row?.answers_json ?? "[]")).toEqual([
      {
        questionId: `${s.examId}-q1`,
        selectedOptionId: `${s.examId}-q1-B`,
        openAnswer: null,
        fileUploadUrl: null,
        fileUploadName: null,
      },
    ]);
  });

  it("submits once when two routes fire together", async () => {
    const submitted = vi.fn(queueOnlySubmit(store));
    const s = await sitting({}, (id) => objectiveQuestions(id, 2), {
      submitExam: submitted,
    });
    await open(s);
    fireEvent.click(screen.getByRole("button", { name: "Submit Exam" }));
    const yes = screen.getByRole("button", { name: "Yes, Submit" });
    act(() => {
      yes.click();
      yes.click();
    });
    expect(await screen.findByText(QUEUED_TITLE)).toBeInTheDocument();
    expect(submitted).toHaveBeenCalledOnce();
    expect(await submissionRows(s.examId)).toHaveLength(1);
  });

  it("submits with APP_EXIT and closes the window from the exit dialog", async () => {
    const s = await sitting({}, (id) => objectiveQuestions(id, 2));
    await open(s);
    fireEvent.click(screen.getByRole("button", { name: "Save & Close" }));
    const dialog = screen.getByRole("dialog", { name: "Anti-Cheat Warning" });
    expect(
      within(dialog).getByText(
        "Exiting during an active exam will automatically submit and grade your current progress.",
      ),
    ).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "No, Resume" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Save & Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, Submit & Exit" }));
    await eventually(() => {
      expect(s.close).toHaveBeenCalledOnce();
    });
    expect((await submissionRows(s.examId))[0]?.submissionMethod).toBe(
      "APP_EXIT",
    );
    expect(screen.queryByText(QUEUED_TITLE)).toBeNull();
  });

  it("carries the answers saved before even when the exit comes before they are read", async () => {
    const s = await sitting({}, (id) => objectiveQuestions(id, 2));
    await store.saveChoice(
      candidate.id,
      s.examId,
      `${s.examId}-q2`,
      `${s.examId}-q2-C`,
    );
    render(<ExamPlayer {...s.props} />);
    fireEvent.click(screen.getByRole("button", { name: "Save & Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, Submit & Exit" }));
    await eventually(() => {
      expect(s.close).toHaveBeenCalledOnce();
    });
    const [row] = await submissionRows(s.examId);
    expect(JSON.parse(row?.answers_json ?? "[]")).toMatchObject([
      { questionId: `${s.examId}-q2`, selectedOptionId: `${s.examId}-q2-C` },
    ]);
  });
  it("submits nothing while the answers saved earlier cannot be read, and keeps them", async () => {
    const s = await sitting({}, (id) => objectiveQuestions(id, 2));
    await store.saveChoice(
      candidate.id,
      s.examId,
      `${s.examId}-q2`,
      `${s.examId}-q2-C`,
    );
    let failing = true;
    const select = sqlite.handlers.sql_select;
    host.handle("sql_select", (args) => {
      if (failing && String(args.query).includes("FROM answers WHERE"))
        throw "error returned from database: database is locked";
      return select?.(args);
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    await open(s);
    fireEvent.click(optionButton("Option B1"));
    fireEvent.click(screen.getByRole("button", { name: "Submit Exam" }));
    fireEvent.click(screen.getByRole("button", { name: "Yes, Submit" }));

    const failure = await screen.findByRole("alertdialog", {
      name: SUBMIT_FAILED_TITLE,
    });
    expect(
      within(failure).getByText(
        /saved earlier on this device could not be read/,
      ),
    ).toBeInTheDocument();
    expect(await submissionRows(s.examId)).toEqual([]);
    failing = false;
    expect(await answerRows(s.examId)).toHaveLength(2);

    fireEvent.click(
      within(failure).getByRole("button", { name: "Retry Submission" }),
    );
    expect(await screen.findByText(QUEUED_TITLE)).toBeInTheDocument();
    const [row] = await submissionRows(s.examId);
    const entries = JSON.parse(row?.answers_json ?? "[]") as {
      selectedOptionId: string;
    }[];
    expect(entries.map((entry) => entry.selectedOptionId).sort()).toEqual([
      `${s.examId}-q1-B`,
      `${s.examId}-q2-C`,
    ]);
  });
});

describe("practical workspace", () => {
  beforeEach(() => {
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"],
    });
    pause = () => tick(20);
  });

  afterEach(() => {
    pause = realPause;
  });

  const workOf = async (examId: string, taskId: string) => {
    await writesDone();
    const row = (await answerRows(examId)).find(
      (answer) => answer.questionId === taskId,
    );
    return row?.openAnswer == null
      ? null
      : (JSON.parse(row.openAnswer) as Record<string, unknown>);
  };

  const submittedWork = async (examId: string, method: string) => {
    let row: { submissionMethod: string; answers_json: string } | undefined;
    await eventually(async () => {
      [row] = await submissionRows(examId);
      expect(row?.submissionMethod).toBe(method);
    });
    const answers = JSON.parse(row?.answers_json ?? "[]") as {
      questionId: string;
      openAnswer: string;
    }[];
    return answers.map((answer) => ({
      questionId: answer.questionId,
      word: (JSON.parse(answer.openAnswer) as { word: string }).word,
    }));
  };

  it("saves 1.5 s after the last change, only the last text, and shows the save state", async () => {
    const s = await sitting({ assessmentType: "CBP" }, (id) => tasks(id, 2));
    await open(s);
    const saves = vi.spyOn(store, "saveWork");
    const bar = within(
      screen.getByRole("region", { name: "Practical workspace" }),
    );
    expect(bar.getByText("In-App Practical Suite")).toBeInTheDocument();
    expect(screen.getByText("2 Practical Tasks")).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "Word Processor" })).toHaveAttribute(
      "aria-selected",
      "true",
    );

    await typeInDocument("Draft");
    expect(bar.getByText("Saving...")).toBeInTheDocument();
    await tick(1000);
    await typeInDocument("Draft two");
    await tick(1499);
    expect(saves).not.toHaveBeenCalled();
    expect(bar.getByText("Saving...")).toBeInTheDocument();
    await tick(1);
    expect(saves).toHaveBeenCalledOnce();
    expect((await workOf(s.examId, `${s.examId}-t1`))?.word).toBe(
      "<p>Draft two</p>",
    );
    await eventually(() => {
      expect(bar.getByText("Saved ✓")).toBeInTheDocument();
    });
    expect(taskEntry(1)).toHaveTextContent("DOC");
    expect(
      within(screen.getByRole("tab", { name: /Word Processor/ })).getByRole(
        "img",
        { name: "Has content" },
      ),
    ).toBeInTheDocument();
    await tick(2000);
    expect(bar.queryByText("Saved ✓")).toBeNull();
    expect(bar.queryByText("Saving...")).toBeNull();

    // Another tool tab keeps the stored word text untouched; the tab stays
    // chosen on the next task.
    fireEvent.click(screen.getByRole("tab", { name: "Spreadsheet" }));
    expect(
      screen.getByText("Loading spreadsheet editor..."),
    ).toBeInTheDocument();
    fireEvent.click(taskEntry(2));
    expect(screen.getByRole("tab", { name: "Spreadsheet" })).toHaveAttribute(
      "aria-selected",
      "true",
    );
    await tick(2000);
    expect(saves).toHaveBeenCalledOnce();
  });

  it.each([
    "switching task",
    "leaving through the exit dialog",
    "closing the player",
    "timing out",
  ])("keeps the last keystroke when %s within 1.5 s", async (route) => {
    const s = await sitting({ assessmentType: "CBP" }, (id) => tasks(id, 2));
    // Time runs out a second after the last keystroke.
    const seconds = route === "timing out" ? 2 : 600;
    await store.updateExamSession(candidate.id, s.examId, 0, seconds, 0);
    const resumed = await reopen(s.examId);
    const view = await open(resumed);
    await typeInDocument("First words");
    await tick(1000);
    await typeInDocument("First words and the last");
    await tick(1000);
    if (route !== "timing out") {
      expect(await workOf(s.examId, `${s.examId}-t1`)).toBeNull();
    }

    if (route === "switching task") {
      fireEvent.click(taskEntry(2));
      expect(screen.getByText("Task 2 of 2")).toBeInTheDocument();
      expect(documentText()).toBe("");
      // Saved at once: no time passes before the check.
      expect((await workOf(s.examId, `${s.examId}-t1`))?.word).toBe(
        "<p>First words and the last</p>",
      );
      // Back on the first task its editor opens afresh with the saved text.
      fireEvent.click(taskEntry(1));
      expect(documentText()).toBe("First words and the last");
    } else if (route === "leaving through the exit dialog") {
      fireEvent.click(screen.getByRole("button", { name: "Save & Close" }));
      fireEvent.click(
        screen.getByRole("button", { name: "Yes, Submit & Exit" }),
      );
      expect(await submittedWork(s.examId, "APP_EXIT")).toEqual([
        {
          questionId: `${s.examId}-t1`,
          word: "<p>First words and the last</p>",
        },
      ]);
      expect(resumed.close).toHaveBeenCalledOnce();
    } else if (route === "timing out") {
      expect(await submittedWork(s.examId, "TIMEOUT")).toEqual([
        {
          questionId: `${s.examId}-t1`,
          word: "<p>First words and the last</p>",
        },
      ]);
    } else {
      view.unmount();
      expect((await workOf(s.examId, `${s.examId}-t1`))?.word).toBe(
        "<p>First words and the last</p>",
      );
    }
  });

  it("reviews the tasks and submits only once SUBMIT is typed, with the last keystroke", async () => {
    const s = await sitting(
      { assessmentType: "CBP", title: "Office Skills" },
      (id) => tasks(id, 3),
    );
    await store.updateExamSession(candidate.id, s.examId, 0, 125, 0);
    await open(await reopen(s.examId));
    expect(screen.getByText("Time Critical")).toBeInTheDocument();
    await typeInDocument("Answer one");
    fireEvent.click(screen.getByRole("button", { name: "Submit Exam" }));

    const review = screen.getByRole("dialog", { name: "Submission Review" });
    expect(within(review).getByText("Office Skills")).toBeInTheDocument();
    expect(within(review).getByText("Ada Obi")).toBeInTheDocument();
    expect(within(review).getByText("2:05 left")).toBeInTheDocument();
    expect(within(review).getByText("1/3 attempted")).toBeInTheDocument();
    expect(within(review).getAllByText("EMPTY")).toHaveLength(2);
    expect(
      within(review).getByText("2 tasks appear to have no answer"),
    ).toBeInTheDocument();
    expect(
      within(review).getByText(
        "Tasks 2, 3 have no recorded work. If this is intentional, you may still submit.",
      ),
    ).toBeInTheDocument();
    expect(
      within(review).getByText("Integrity Report — Low Risk"),
    ).toBeInTheDocument();
    expect(within(review).getByText("Paste events")).toBeInTheDocument();
    fireEvent.click(
      within(review).getByRole("button", { name: "Review & Submit" }),
    );

    const confirm = screen.getByRole("dialog", { name: "Final Confirmation" });
    expect(confirm).toHaveTextContent(
      "2 tasks have no answer (Task 2, 3). You will receive zero marks for these.",
    );
    const field = within(confirm).getByPlaceholderText("Type SUBMIT");
    const go = within(confirm).getByRole("button", {
      name: "Confirm & Submit",
    });
    const enabledBy = (typed: string) => {
      fireEvent.change(field, { target: { value: typed } });
      return !(go as HTMLButtonElement).disabled;
    };
    expect(["SUBMITTED", "submi", " submit ", "Submit"].map(enabledBy)).toEqual(
      [false, false, true, true],
    );
    fireEvent.click(within(confirm).getByRole("button", { name: "Go Back" }));
    fireEvent.click(screen.getByRole("button", { name: "Review & Submit" }));
    expect(screen.getByPlaceholderText("Type SUBMIT")).toHaveValue("");
    // Nothing was saved yet: the last keystroke is less than 1.5 s old.
    expect(await workOf(s.examId, `${s.examId}-t1`)).toBeNull();

    fireEvent.change(screen.getByPlaceholderText("Type SUBMIT"), {
      target: { value: "submit" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Confirm & Submit" }));
    expect(await submittedWork(s.examId, "NORMAL")).toEqual([
      { questionId: `${s.examId}-t1`, word: "<p>Answer one</p>" },
    ]);
    await eventually(() => {
      expect(
        screen.getByText("Awaiting Teacher Evaluation"),
      ).toBeInTheDocument();
    });
  });

  it("gives a file task only the attachment panel, up to exactly 10 MiB", async () => {
    const s = await sitting({ assessmentType: "CBP" }, (id) => [
      ...tasks(id, 1),
      ...tasks(`${id}-f`, 1, "Upload your budget workbook"),
    ]);
    await open(s);
    const fileTaskId = `${s.examId}-f-t1`;
    await typeInDocument("Notes");
    fireEvent.click(screen.getByRole("tab", { name: /Presentation/ }));
    const fileEntry = taskEntry(2);
    expect(fileEntry).toHaveTextContent("FILE REQ");
    expect(
      within(fileEntry).getByLabelText("File attachment required"),
    ).toHaveAttribute("title", "File attachment required");
    fireEvent.click(fileEntry);

    expect(
      screen.getByText("File Submission Required • External Workspace"),
    ).toBeInTheDocument();
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual([
      "Attach File",
    ]);
    expect(screen.queryByRole("textbox", { name: "Document" })).toBeNull();
    expect(screen.getByText("File Required")).toBeInTheDocument();
    expect(
      screen.getByText("Click to select file to upload"),
    ).toBeInTheDocument();
    const picker = screen.getByLabelText("Choose file");
    expect(picker).toHaveAttribute(
      "accept",
      ".pdf,.docx,.doc,.xlsx,.xls,.pptx,.txt,.csv,.jpg,.jpeg,.png,.zip",
    );

    const choose = (name: string, bytes: number) => {
      fireEvent.change(picker, {
        target: {
          files: [
            new File([new Uint8Array(bytes)], name, {
              type: "application/pdf",
            }),
          ],
        },
      });
    };
    choose("budget.pdf", 10 * 1024 * 1024);
    await eventually(() => {
      expect(screen.getByText("10.00 MB · Attached")).toBeInTheDocument();
    });
    expect(screen.getByText("budget.pdf")).toBeInTheDocument();
    // (Role queries crawl over a 14 MB link address in the test DOM.)
    const link = screen.getByText("Download").closest("a");
    expect(link?.getAttribute("download")).toBe("budget.pdf");
    expect(link?.getAttribute("href")?.slice(0, 40)).toBe(
      "data:application/pdf;base64,AAAAAAAAAAAA",
    );
    // Saved at once, without the wait.
    await eventually(async () => {
      expect(
        (await workOf(s.examId, fileTaskId))?.fileAttachment,
      ).toMatchObject({
        name: "budget.pdf",
        size: 10 * 1024 * 1024,
        type: "application/pdf",
      });
    });
    expect(fileEntry).toHaveTextContent("FILE ✓");

    choose("too-big.pdf", 10 * 1024 * 1024 + 1);
    const alert = screen.getByRole("alertdialog");
    expect(alert).toHaveTextContent(
      "File size exceeds 10MB limit. Please choose a smaller file.",
    );
    fireEvent.click(within(alert).getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByText("budget.pdf")).toBeInTheDocument();

    choose("notes.txt", 1536);
    await eventually(() => {
      expect(screen.getByText("1.5 KB · Attached")).toBeInTheDocument();
    });
    // Inside the host the link saves the file to Downloads, never leaving the page.
    host.handle("save_download_file", () => "/downloads/notes.txt");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    screen.getByText("Download").dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await eventually(() => {
      expect(host.callsTo("save_download_file")).toEqual([
        { filename: "notes.txt", base64Data: "A".repeat(2048) },
      ]);
    });
    fireEvent.click(screen.getByRole("button", { name: "Remove file" }));
    expect(
      screen.getByText("Click to select file to upload"),
    ).toBeInTheDocument();
    await eventually(async () => {
      expect((await workOf(s.examId, fileTaskId))?.fileAttachment).toBeNull();
    });

    // Back on the first task the attachment tab gives way to the word processor.
    fireEvent.click(taskEntry(1));
    expect(screen.getByRole("tab", { name: /Word Processor/ })).toHaveAttribute(
      "aria-selected",
      "true",
    );
    expect(documentText()).toBe("Notes");
  });

  it("alerts in the page when a file cannot be read", async () => {
    const s = await sitting({ assessmentType: "CBP" }, (id) =>
      tasks(id, 1, "Upload a scan"),
    );
    await open(s);
    vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(
      function (this: FileReader) {
        this.onerror?.(new ProgressEvent("error") as ProgressEvent<FileReader>);
      },
    );
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fireEvent.change(screen.getByLabelText("Choose file"), {
      target: { files: [new File(["x"], "scan.png", { type: "image/png" })] },
    });
    let alert = document.body;
    await eventually(() => {
      alert = screen.getByRole("alertdialog");
    });
    expect(alert).toHaveTextContent("Failed to read file.");
    expect(await workOf(s.examId, `${s.examId}-t1`)).toBeNull();
  });
});

describe("load errors", () => {
  it("shows an exam without questions as not found", async () => {
    const s = await sitting({}, (id) => objectiveQuestions(id, 1));
    render(
      <ExamPlayer
        {...s.props}
        details={{ ...s.props.details, questions: [] }}
      />,
    );
    expect(screen.getByText("No Questions Found")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Back to Dashboard" }));
    expect(s.finish).toHaveBeenCalledOnce();
  });

  it("catches a render failure and offers the way back", async () => {
    const s = await sitting({}, (id) => objectiveQuestions(id, 1));
    const broken = {
      ...s.props.details,
      questions: [{ ...s.props.details.questions[0], options: 7 }],
    } as unknown as ExamPlayerProps["details"];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const antiCheat = vi.fn();
    render(
      <ExamPlayer
        {...s.props}
        details={broken}
        onAntiCheatChange={antiCheat}
      />,
    );
    expect(screen.getByText("Exam Load Error")).toBeInTheDocument();
    expect(
      screen.getByText(
        "An unexpected error occurred. Your saved answers are safe.",
      ),
    ).toBeInTheDocument();
    expect(antiCheat).toHaveBeenLastCalledWith(false);
    fireEvent.click(
      screen.getByRole("button", { name: "Return to Dashboard" }),
    );
    expect(s.finish).toHaveBeenCalledOnce();
  });
});
