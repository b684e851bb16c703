// The Exam Room list over a real exam store on SQLite: the downloaded exams,
// the empty state, the alerts that refuse an exam which may not be sat now,
// and leaving the room.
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
import { useState } from "react";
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
  pointSettingsAt,
  startDemoPortal,
  type DemoPortal,
} from "../data/testing/devportal";
import { createHttpHost } from "../platform/testing/httpHost";
import {
  installHostDouble,
  type HostDouble,
} from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import { createExamStore, type ExamStore } from "./examStore";
import { kioskSettled } from "./kiosk";
import {
  ExamRoomScreen,
  NO_EXAMS_TEXT,
  type ExamRoomCandidate,
  UNPUBLISHED_ALERT,
  WINDOW_CLOSED_ALERT,
} from "./ExamRoomScreen";
import { createSubmissionService } from "./submissionService";

const STUDENT: ExamRoomCandidate = {
  id: "stu_1",
  name: "Ada Obi",
  admissionNumber: "HCA/2022/034",
  classId: "cls_1",
  class: "JSS 2 A",
  classArmId: "arm_1",
  schoolName: "Hillcrest Academy",
  token: "",
};

let folder: string;
let sqlite: SqliteHost;
let host: HostDouble;
let store: ExamStore;
let windowCalls: string[];

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "korvane-examroom-"));
  sqlite = createSqliteHost({ folder });
  windowCalls = [];
  const recorder = (command: string) => (args: Record<string, unknown>) => {
    windowCalls.push(`${command} ${String(args.value ?? args.active)}`);
    return null;
  };
  host = installHostDouble({
    ...sqlite.handlers,
    ...createHttpHost().handlers,
    set_exam_active: recorder("set_exam_active"),
    window_set_fullscreen: recorder("window_set_fullscreen"),
    window_set_always_on_top: recorder("window_set_always_on_top"),
    window_set_resizable: recorder("window_set_resizable"),
    window_set_skip_taskbar: recorder("window_set_skip_taskbar"),
    window_set_decorations: recorder("window_set_decorations"),
  });
  store = createExamStore();
});

afterEach(async () => {
  // The player's lockdown is released as it unmounts, before the host goes.
  cleanup();
  await kioskSettled();
  host.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
});

async function saveExam(
  id: string,
  fields: Record<string, unknown> = {},
): Promise<void> {
  const questions = [1, 2].map((n) => ({
    id: `${id}-q${n}`,
    body: `<p>Question ${n}</p>`,
    orderIndex: n,
    scoreValue: 1,
    options: ["A", "B"].map((label) => ({
      id: `${id}-q${n}-${label}`,
      label,
      body: label,
      isCorrect: label === "A",
    })),
  }));
  const result = await store.saveExam(
    {
      id,
      title: `Exam ${id}`,
      subject: { name: "Mathematics" },
      duration: 45,
      totalScore: 2,
      classId: "cls_1",
      classArmId: "arm_1",
      status: "PUBLISHED",
      ...fields,
    },
    questions,
    STUDENT.id,
  );
  expect(result.status).toBe("saved");
}

function renderRoom(overrides: { alert?: (message: string) => void } = {}) {
  const props = {
    student: STUDENT,
    isOnline: false,
    runningExamId: null,
    onRunningExamChange: vi.fn(),
    onAntiCheatChange: vi.fn(),
    onExit: vi.fn(),
    store,
    alert: overrides.alert ?? vi.fn(),
  };
  render(<ExamRoomScreen {...props} />);
  return props;
}

describe("ExamRoomScreen", () => {
  it("lists the downloaded exams with subject and duration; an untimed one says so", async () => {
    await saveExam("e1");
    await saveExam("e2", { title: "Practical Typing", duration: 0 });
    renderRoom();
    const items = await screen.findAllByTestId("exam-room-exam");
    const texts = items.map((item) => item.textContent);
    expect(texts).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/Exam e1.*Mathematics · 45 min/),
        expect.stringMatching(/Practical Typing.*Mathematics · Untimed/),
      ]),
    );
    for (const item of items) {
      expect(within(item).getByRole("button", { name: "Start" })).toBeEnabled();
    }
  });

  it("shows its empty state and leaves through Exit Exam Room", async () => {
    const props = renderRoom();
    expect(await screen.findByText(NO_EXAMS_TEXT)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Exit Exam Room" }));
    expect(props.onExit).toHaveBeenCalledOnce();
  });

  it.each([
    {
      name: "closed by the school since it was listed",
      change: "UPDATE exams SET status = 'CLOSED' WHERE id = 'e1'",
      alert: () => UNPUBLISHED_ALERT,
    },
    {
      name: "whose window closed since it was listed",
      change: `UPDATE exams SET endTime = '${new Date(Date.now() - 60_000).toISOString()}' WHERE id = 'e1'`,
      alert: () => WINDOW_CLOSED_ALERT,
    },
  ])("refuses an exam $name", async ({ change, alert }) => {
    await saveExam("e1");
    const shown = vi.fn();
    const props = renderRoom({ alert: shown });
    const start = await screen.findByRole("button", { name: "Start" });
    const db = await store.getDb();
    await db.execute(change);
    fireEvent.click(start);
    await waitFor(() => {
      expect(shown).toHaveBeenCalledWith(alert());
    });
    expect(props.onRunningExamChange).not.toHaveBeenCalled();
    expect(screen.queryByTestId("exam-player")).toBeNull();
  });

  it("refuses an exam that has not started, naming its start", async () => {
    const start = new Date(Date.now() + 2 * 86_400_000);
    start.setSeconds(0, 0);
    await saveExam("e1", { startTime: start.toISOString() });
    const shown = vi.fn();
    renderRoom({ alert: shown });
    fireEvent.click(await screen.findByRole("button", { name: "Start" }));
    const when = new Intl.DateTimeFormat("en-GB", {
      day: "2-digit",
      month: "short",
      hour: "2-digit",
      minute: "2-digit",
    }).format(start);
    await waitFor(() => {
      expect(shown).toHaveBeenCalledWith(
        `This assessment has not started yet. Scheduled start: ${when}.`,
      );
    });
  });

  it("does nothing for an exam that is gone from the store", async () => {
    await saveExam("e1");
    const shown = vi.fn();
    const props = renderRoom({ alert: shown });
    const start = await screen.findByRole("button", { name: "Start" });
    const db = await store.getDb();
    await db.execute("DELETE FROM options");
    await db.execute("DELETE FROM questions");
    await db.execute("DELETE FROM exams");
    fireEvent.click(start);
    // Give the read its time; nothing may follow it.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(shown).not.toHaveBeenCalled();
    expect(props.onRunningExamChange).not.toHaveBeenCalled();
  });

  it("starts an exam in the player, locked down, and closes it when the root ends the exam", async () => {
    await saveExam("e1", { assessmentType: "CBT" });
    const antiCheat: boolean[] = [];
    let endExam: () => void = () => undefined;
    function Root() {
      const [running, setRunning] = useState<string | null>(null);
      endExam = () => {
        setRunning(null);
      };
      return (
        <ExamRoomScreen
          student={STUDENT}
          isOnline={false}
          runningExamId={running}
          onRunningExamChange={setRunning}
          onAntiCheatChange={(active) => antiCheat.push(active)}
          onExit={() => undefined}
          store={store}
          alert={() => undefined}
        />
      );
    }
    render(<Root />);
    fireEvent.click(await screen.findByRole("button", { name: "Start" }));
    const player = await screen.findByTestId("exam-player");
    expect(within(player).getByText("Exam e1")).toBeInTheDocument();
    await waitFor(() => {
      expect(antiCheat).toContain(true);
    });
    await kioskSettled();
    expect(windowCalls).toContain("window_set_fullscreen true");

    // Signing out ends the exam from the root: the player goes, and with it
    // the lockdown.
    windowCalls = [];
    act(() => {
      endExam();
    });
    expect(await screen.findByTestId("exam-room")).toBeInTheDocument();
    expect(screen.queryByTestId("exam-player")).toBeNull();
    await kioskSettled();
    expect(windowCalls.slice(-6)).toEqual([
      "set_exam_active false",
      "window_set_fullscreen false",
      "window_set_always_on_top false",
      "window_set_resizable true",
      "window_set_skip_taskbar false",
      "window_set_decorations true",
    ]);
  });
});

describe("ExamRoomScreen sync with the demo portal", () => {
  let portal: DemoPortal;
  beforeAll(async () => {
    portal = await startDemoPortal();
  }, 30_000);
  afterAll(() => portal.stop());

  /** Ama of Hillcrest Grade 6, as the Exam Room knows her after sign-in. */
  async function ama(): Promise<ExamRoomCandidate> {
    return {
      ...STUDENT,
      ...(await portal.signInStudent(
        "hillcrest",
        "HCA/2022/034",
        "Student@2026",
      )),
    };
  }

  it("downloads the published exams quietly on opening online, and again when asked, showing the progress", async () => {
    pointSettingsAt(portal.baseUrl);
    const student = await ama();
    render(
      <ExamRoomScreen
        student={student}
        isOnline
        runningExamId={null}
        onRunningExamChange={vi.fn()}
        onAntiCheatChange={vi.fn()}
        onExit={vi.fn()}
        store={store}
      />,
    );
    // No progress for the quiet sync: only the list fills (the five exams
    // of Grade 6 less the one whose window has closed).
    await waitFor(
      () => {
        expect(screen.getAllByTestId("exam-room-exam")).toHaveLength(4);
      },
      { timeout: 10_000 },
    );
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByText("Mathematics Weekly Quiz")).toBeTruthy();
    expect(screen.queryByText("Mathematics Diagnostic Test")).toBeNull();

    // Unpublished on the portal: the next sync the student asks for drops it.
    await portal.control("PATCH", "/__control/exams/exm_hca_g6_mth_cbt", {
      status: "DRAFT",
    });
    fireEvent.click(screen.getByRole("button", { name: "Sync Assessments" }));
    await waitFor(
      () => {
        expect(screen.getByRole("status").textContent).toMatch(
          /^100% Synced • 4 Assessment\(s\) with \d+ Questions 100% Verified Intact!$/,
        );
      },
      { timeout: 10_000 },
    );
    await waitFor(() => {
      expect(screen.getAllByTestId("exam-room-exam")).toHaveLength(3);
    });
    expect(screen.queryByText("Mathematics Weekly Quiz")).toBeNull();
  }, 30_000);

  it("shows an interrupted sync with a retry, and offline offers no sync", async () => {
    pointSettingsAt(portal.baseUrl);
    const student = await ama();
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/exams",
      errorRate: 1,
      errorStatus: 503,
    });
    try {
      const { rerender } = render(
        <ExamRoomScreen
          student={student}
          isOnline={false}
          runningExamId={null}
          onRunningExamChange={vi.fn()}
          onAntiCheatChange={vi.fn()}
          onExit={vi.fn()}
          store={store}
        />,
      );
      const offline = screen.getByRole("button", { name: "Offline Mode" });
      expect((offline as HTMLButtonElement).disabled).toBe(true);
      rerender(
        <ExamRoomScreen
          student={student}
          isOnline
          runningExamId={null}
          onRunningExamChange={vi.fn()}
          onAntiCheatChange={vi.fn()}
          onExit={vi.fn()}
          store={store}
        />,
      );
      fireEvent.click(screen.getByRole("button", { name: "Sync Assessments" }));
      const alert = await screen.findByRole("alert", {}, { timeout: 10_000 });
      expect(alert.textContent).toContain(
        "Sync Interrupted Sync interrupted: Server returned status 503. Existing verified questions preserved.",
      );
      expect(within(alert).getByRole("button", { name: "Retry" })).toBeTruthy();
    } finally {
      await portal.control("DELETE", "/__control/faults");
    }
  }, 30_000);

  describe("the submission queue", () => {
    const EXAM = "exm_room_queue";
    afterAll(async () => {
      await portal.control("DELETE", `/__control/exams/${EXAM}`);
    });

    /** Ama's finished work, waiting on the device for an exam of her class. */
    async function queued(student: ExamRoomCandidate, id: string) {
      await portal.control("POST", "/__control/exams", {
        id: EXAM,
        title: "Queue Drill",
        subdomain: "hillcrest",
        classId: student.classId,
        subjectName: "Mathematics",
        duration: 10,
        totalScore: 1,
        assessmentType: "CBT",
        status: "PUBLISHED",
        window: { opensInHours: -1, closesInHours: 24 },
        questions: [
          {
            id: `${EXAM}-q1`,
            body: "<p>One</p>",
            orderIndex: 1,
            scoreValue: 1,
            options: [
              { id: `${EXAM}-q1-A`, label: "A", body: "A", isCorrect: true },
              { id: `${EXAM}-q1-B`, label: "B", body: "B", isCorrect: false },
            ],
          },
        ],
      });
      await store.queueSubmission({
        id,
        examId: EXAM,
        studentId: student.id,
        answers: [
          {
            questionId: `${EXAM}-q1`,
            selectedOptionId: `${EXAM}-q1-A`,
            openAnswer: null,
            fileUploadUrl: null,
            fileUploadName: null,
          },
        ],
      });
    }

    function room(student: ExamRoomCandidate, isOnline: boolean) {
      return (
        <ExamRoomScreen
          student={student}
          isOnline={isOnline}
          runningExamId={null}
          onRunningExamChange={vi.fn()}
          onAntiCheatChange={vi.fn()}
          onExit={vi.fn()}
          store={store}
          submissions={createSubmissionService({ store: () => store })}
        />
      );
    }

    const requests = () =>
      host.callsTo("http_fetch").map((call) => ({
        line: `${String(call.method)} ${new URL(String(call.url)).pathname}`,
        auth: (call.headers as [string, string][]).find(
          ([name]) => name === "Authorization",
        )?.[1],
      }));

    it("opening online sends the queued work first, under the student's session, before the update check and the download", async () => {
      pointSettingsAt(portal.baseUrl);
      const student = await ama();
      await queued(student, "room-sub-open");
      render(room(student, true));

      await waitFor(
        async () => {
          expect(await store.getPendingSubmissions()).toEqual([]);
          // The download that follows has filled the list.
          expect(
            screen.getAllByTestId("exam-room-exam").length,
          ).toBeGreaterThan(0);
        },
        { timeout: 10_000 },
      );
      const sent = requests();
      expect(sent[0]).toEqual({
        line: "POST /api/cbt/submissions",
        auth: `Bearer ${student.token}`,
      });
      expect(sent.map((r) => r.line)).toContain("GET /api/cbt/exams");
      const [stored] = await store.getSubmissions(student.id);
      // Sent before the update check, which then imported its grade.
      expect(stored).toMatchObject({ status: "GRADED", score: 1 });
    }, 30_000);

    it("coming back online with the room open sends the queued work", async () => {
      pointSettingsAt(portal.baseUrl);
      const student = await ama();
      await portal.control("POST", "/__control/exams/reset", {
        examId: EXAM,
        studentId: student.id,
        reason: "Again",
      });
      await queued(student, "room-sub-online");
      render(room(student, false));
      await screen.findByRole("button", { name: "Offline Mode" });
      expect(requests()).toEqual([]);

      act(() => {
        window.dispatchEvent(new Event("online"));
      });

      await waitFor(
        async () => {
          expect(await store.getPendingSubmissions()).toEqual([]);
        },
        { timeout: 10_000 },
      );
      expect(requests().map((r) => r.line)).toEqual([
        "POST /api/cbt/submissions",
      ]);
    }, 30_000);
  });
});
