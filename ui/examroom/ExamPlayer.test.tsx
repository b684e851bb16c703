// The exam player on a real exam store (SQLite behind the host double). The
// one-second countdown and the five-second progress writer run on faked
// intervals; everything else (the store, the debounced practical save, the
// screen's waits) runs on real time.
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

import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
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
import { queueOnlySubmit } from "./playerSubmit";

const candidate = { id: "stu-1", name: "Ada Obi", admissionNumber: "ADM/001" };

let folder: string;
let sqlite: SqliteHost;
let host: HostDouble;
let store: ExamStore;
let examCount = 0;

beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), "korvane-exam-player-"));
  sqlite = createSqliteHost({ folder });
});

afterAll(() => {
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
});

const quiet = () => null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  host = installHostDouble({
    ...sqlite.handlers,
    set_exam_active: quiet,
    window_set_fullscreen: quiet,
    window_set_always_on_top: quiet,
    window_set_resizable: quiet,
    window_set_skip_taskbar: quiet,
    window_set_decorations: quiet,
    window_close: quiet,
  });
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
  await screen.findByTestId("exam-player");
  // The saved answers have been read once the submit control is enabled.
  await eventually(() => {
    expect(
      screen.getByRole("button", { name: /^(Submit Exam|Preview & Submit)$/ }),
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
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
  }
}

const tick = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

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

    expect(await screen.findByText("Task body 1")).toBeInTheDocument();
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
    expect(await screen.findByDisplayValue("Draft answer")).toBeInTheDocument();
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
    fireEvent.change(screen.getByRole("textbox"), {
      target: { value: "Last words <b>typed</b>" },
    });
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
    fireEvent.click(screen.getByRole("button", { name: "Task 2" }));
    fireEvent.change(screen.getByRole("textbox"), {
      target: { value: "Notes, but no file" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Preview & Submit" }));
    const review = await screen.findByRole("dialog", {
      name: "Pre-Submission Review",
    });
    expect(within(review).getByRole("alert")).toHaveTextContent(
      "Task 1, Task 2",
    );
    expect(
      within(review).queryByRole("button", { name: "Confirm Submit" }),
    ).toBeNull();
    fireEvent.click(
      within(review).getByRole("button", { name: "Attach File to Submit" }),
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
