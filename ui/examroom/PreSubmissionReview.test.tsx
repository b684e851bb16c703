// The pre-submission review inside the real exam player, on a real exam
// store (SQLite behind the host double). The player's one-second countdown
// and five-second progress writer run on faked intervals.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
  waitFor,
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
import { ExamPlayer } from "./ExamPlayer";
import { kioskSettled } from "./kiosk";
import { installPlayerHost } from "./testing/playerHost";
import { queueOnlySubmit } from "./playerSubmit";
import {
  EMPTY_WORK_DOCUMENT,
  writeWorkDocument,
  type WorkDocument,
} from "./playerWork";

const candidate = { id: "stu-7", name: "Bayo Eze", admissionNumber: "ADM/077" };

let folder: string;
let sqlite: SqliteHost;
let host: HostDouble;
let store: ExamStore;
let examCount = 0;

beforeAll(() => {
  folder = mkdtempSync(join(tmpdir(), "korvane-review-"));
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

const mcq = (examId: string, n: number): PackageQuestion => ({
  id: `${examId}-q${n}`,
  body: `<p>Question ${n}</p>`,
  orderIndex: n,
  questionType: "MCQ",
  options: ["A", "B"].map((label) => ({
    id: `${examId}-q${n}-${label}`,
    label,
    body: `<p>Option ${label}${n}</p>`,
    isCorrect: label === "A" ? 1 : 0,
  })),
});

const task = (
  examId: string,
  n: number,
  filePrompt: string | null = null,
): PackageQuestion => ({
  id: `${examId}-t${n}`,
  body: `<p>Task body ${n}</p>`,
  orderIndex: 100 + n,
  questionType: "PRACTICAL",
  filePrompt,
});

const work = (parts: Partial<WorkDocument>) =>
  writeWorkDocument({ ...EMPTY_WORK_DOCUMENT, ...parts });

const attached = (name: string, size: number) =>
  work({
    fileAttachment: {
      name,
      dataUrl: "data:application/pdf;base64,JVBERi0=",
      size,
      type: "application/pdf",
      uploadedAt: "2026-12-30T09:00:00.000Z",
    },
  });

async function sitting(
  fields: Partial<ExamPackage>,
  questions: (examId: string) => PackageQuestion[],
  saved: (examId: string) => Promise<void> = async () => {},
) {
  examCount += 1;
  const examId = `review-${examCount}`;
  await store.saveExam(
    {
      id: examId,
      title: `Review Mock ${examCount}`,
      subjectName: "Computer Studies",
      duration: 30,
      totalScore: 40,
      status: "PUBLISHED",
      ...fields,
    },
    questions(examId),
    candidate.id,
  );
  await saved(examId);
  const details = await store.getExamDetails(examId, candidate.id);
  if (details === null) throw new Error(`exam ${examId} not stored`);
  const submitted = vi.fn(queueOnlySubmit(store));
  render(
    <ExamPlayer
      details={details}
      candidate={candidate}
      store={store}
      isOnline={false}
      submitExam={submitted}
      onFinish={vi.fn()}
      closeApplicationWindow={vi.fn()}
    />,
  );
  await eventually(() => {
    expect(
      screen.getByRole("button", { name: "Preview & Submit" }),
    ).toBeEnabled();
  });
  return { examId, submitted };
}

/** Retries a check on real time (the library's own wait uses the faked interval). */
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

async function openReview() {
  fireEvent.click(screen.getByRole("button", { name: "Preview & Submit" }));
  return screen.findByRole("dialog", { name: "Pre-Submission Review" });
}

async function rows<T>(query: string, values: string[]): Promise<T[]> {
  const db = await store.getDb();
  return db.select<T & Record<string, unknown>>(query, values);
}

const submissionMethods = async (examId: string) =>
  (
    await rows<{ submissionMethod: string }>(
      "SELECT submissionMethod FROM submissions WHERE examId = $1",
      [examId],
    )
  ).map((row) => row.submissionMethod);

const transitionedInStore = async (examId: string) =>
  (
    await rows<{ hasTransitionedToPractical: number }>(
      "SELECT hasTransitionedToPractical FROM exam_sessions WHERE examId = $1 AND studentId = $2",
      [examId, candidate.id],
    )
  )[0]?.hasTransitionedToPractical;

// ---------------------------------------------------------------------------

describe("pre-submission review", () => {
  it("blocks a practical exam on a missing file and opens that task instead of submitting", async () => {
    const { examId, submitted } = await sitting(
      { assessmentType: "CBP" },
      (id) => [
        task(id, 1, "Attach your report"),
        task(id, 2),
        task(id, 3, "Attach the workbook"),
      ],
      async (id) => {
        await store.saveWork(
          candidate.id,
          id,
          `${id}-t1`,
          attached("report.pdf", 2600),
        );
        await store.saveWork(
          candidate.id,
          id,
          `${id}-t2`,
          work({ word: "<p>Chlorophyll absorbs light.</p>" }),
        );
        await store.saveWork(
          candidate.id,
          id,
          `${id}-t3`,
          work({ word: "<p>Notes, but no file</p>" }),
        );
      },
    );
    const review = await openReview();
    // The dialog takes the focus in its first effect, which a loaded
    // machine may run a moment after the dialog is found.
    await waitFor(() => {
      expect(review).toHaveFocus();
    });
    expect(
      within(review).getByText("Review your work before final submission"),
    ).toBeInTheDocument();
    expect(within(review).queryByTestId("review-objective")).toBeNull();
    const practical = within(review).getByTestId("review-practical");
    expect(practical).toHaveTextContent("Practical Tasks");
    expect(practical).toHaveTextContent("2 / 3");
    expect(practical).toHaveTextContent("1 with no work saved");

    const banner = within(review).getByRole("alert");
    expect(banner).toHaveTextContent(
      "Submission Blocked • Mandatory File Attachment Missing",
    );
    expect(banner).toHaveTextContent(
      "Your examiner has mandated that a working file must be attached for:",
    );
    expect(within(banner).getByText("Task 3")).toBeInTheDocument();

    const row = (n: number) => within(review).getByTestId(`review-task-${n}`);
    expect(row(1)).toHaveTextContent("Attachment Mandated");
    expect(row(1)).toHaveTextContent("File Attached");
    expect(row(2)).not.toHaveTextContent("Attachment Mandated");
    expect(row(2)).toHaveTextContent("Work Saved");
    expect(row(3)).toHaveTextContent("File Required");
    expect(
      within(row(3)).getByRole("button", { name: "Attach File for Task 3 →" }),
    ).toBeInTheDocument();
    expect(
      within(row(1)).queryByRole("button", { name: /Attach File for/ }),
    ).toBeNull();

    const summary = within(row(1)).getByText(
      "📎 Attached File: report.pdf (3 KB)",
    );
    expect(summary).not.toBeVisible();
    fireEvent.click(within(row(1)).getByRole("button", { name: /Task 1/ }));
    expect(summary).toBeVisible();
    expect(
      within(row(2)).getByText('📄 Word: "Chlorophyll absorbs light...."'),
    ).not.toBeVisible();

    expect(
      within(review).queryByRole("button", { name: "Confirm Submit" }),
    ).toBeNull();
    fireEvent.click(
      within(review).getByRole("button", { name: "Attach File to Submit" }),
    );
    expect(
      screen.queryByRole("dialog", { name: "Pre-Submission Review" }),
    ).toBeNull();
    expect(screen.getByText("Task 3 of 3")).toBeInTheDocument();
    expect(submitted).not.toHaveBeenCalled();
    expect(await submissionMethods(examId)).toEqual([]);
  });

  it("opens a combined exam's task straight into the locked practical part", async () => {
    const { examId } = await sitting(
      { assessmentType: "CBE" },
      (id) => [mcq(id, 1), mcq(id, 2), task(id, 1, "Attach the chart")],
      async (id) => {
        await store.saveChoice(candidate.id, id, `${id}-q1`, `${id}-q1-A`);
        await store.saveChoice(candidate.id, id, `${id}-q2`, `${id}-q2-B`);
      },
    );
    expect(screen.getByText("Anti-Cheat: Active")).toBeInTheDocument();
    const review = await openReview();
    const objective = within(review).getByTestId("review-objective");
    expect(objective).toHaveTextContent("MCQ Answers");
    expect(objective).toHaveTextContent("2 / 2");
    expect(objective).toHaveTextContent("0 unanswered");
    expect(within(review).getByTestId("review-practical")).toHaveTextContent(
      "0 / 1",
    );

    fireEvent.click(
      within(review).getByRole("button", { name: "Attach File for Task 1 →" }),
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(
      screen.getByRole("tab", { name: "MCQ (Locked)" }),
    ).toBeInTheDocument();
    expect(screen.getByText("Task 1 of 1")).toBeInTheDocument();
    expect(screen.getByText("Anti-Cheat: Off")).toBeInTheDocument();
    expect(localStorage.getItem(`cbe_trans_${candidate.id}_${examId}`)).toBe(
      "true",
    );
    await eventually(async () => {
      expect(await transitionedInStore(examId)).toBe(1);
    });
  });

  it("asks for the rest of a combined exam's objective answers first", async () => {
    const { examId } = await sitting(
      { assessmentType: "CBE" },
      (id) => [mcq(id, 1), mcq(id, 2), task(id, 1, "Attach the chart")],
      async (id) => {
        await store.saveChoice(candidate.id, id, `${id}-q2`, `${id}-q2-A`);
      },
    );
    const review = await openReview();
    expect(within(review).getByTestId("review-objective")).toHaveTextContent(
      "1 unanswered",
    );
    fireEvent.click(
      within(review).getByRole("button", { name: "Attach File to Submit" }),
    );
    const gate = screen.getByRole("dialog", { name: "Finish MCQ Part First" });
    expect(within(gate).getByText("1 answered • 1 remaining")).toBeVisible();
    expect(
      screen.queryByRole("dialog", { name: "Pre-Submission Review" }),
    ).toBeNull();
    expect(screen.getByRole("tab", { name: "MCQ" })).toBeInTheDocument();
    expect(screen.getByText("Anti-Cheat: Active")).toBeInTheDocument();
    expect(localStorage.getItem(`cbe_trans_${candidate.id}_${examId}`)).toBe(
      null,
    );
    expect(await transitionedInStore(examId)).not.toBe(1);
  });

  it("closes on Escape and on Continue Working, and submits once on Confirm Submit", async () => {
    const { examId, submitted } = await sitting(
      { assessmentType: "CBP" },
      (id) => [task(id, 1), task(id, 2)],
      async (id) => {
        await store.saveWork(
          candidate.id,
          id,
          `${id}-t1`,
          work({ presentation: '[{"id":"s1"},{"id":"s2"}]' }),
        );
      },
    );
    let review = await openReview();
    fireEvent.keyDown(review, { key: "Escape" });
    expect(
      screen.queryByRole("dialog", { name: "Pre-Submission Review" }),
    ).toBeNull();

    review = await openReview();
    fireEvent.click(
      within(review).getByRole("button", { name: "← Continue Working" }),
    );
    expect(
      screen.queryByRole("dialog", { name: "Pre-Submission Review" }),
    ).toBeNull();

    review = await openReview();
    const confirm = within(review).getByRole("button", {
      name: "Confirm Submit",
    });
    act(() => {
      confirm.click();
      confirm.click();
    });
    expect(
      await screen.findByText("Practical Exam Submitted!"),
    ).toBeInTheDocument();
    expect(screen.getByText("Tasks Completed: 1 / 2")).toBeInTheDocument();
    expect(submitted).toHaveBeenCalledOnce();
    expect(submitted.mock.calls[0]?.[0]).toMatchObject({
      examId,
      submissionMethod: "NORMAL",
      assessmentType: "CBP",
    });
    expect(await submissionMethods(examId)).toEqual(["NORMAL"]);
  });
});
