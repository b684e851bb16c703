// The Exam Room over a real exam store on SQLite: the Assessment Hub's cards
// and clock, the alerts that refuse an exam which may not be sat now, the
// dialogs that leave the room, the application or the session, the player
// hand-off, and the syncs against the demo portal.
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
  type ExamRoomCandidate,
  UNPUBLISHED_ALERT,
  WINDOW_CLOSED_ALERT,
} from "./ExamRoomScreen";
import { ALREADY_SUBMITTED_ALERT } from "./portalRules";
import {
  createSubmissionService,
  type SubmissionService,
} from "./submissionService";

/** Two days ahead, on the minute: a start the alerts name. */
const LATER = new Date(Date.now() + 2 * 86_400_000);
LATER.setSeconds(0, 0);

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

interface RoomOptions {
  isOnline?: boolean;
  onSignOut?: () => void | Promise<void>;
  submissions?: SubmissionService;
}

function roomProps(options: RoomOptions = {}) {
  return {
    student: STUDENT,
    isOnline: options.isOnline ?? false,
    runningExamId: null,
    onRunningExamChange: vi.fn(),
    onAntiCheatChange: vi.fn(),
    onExit: vi.fn(),
    onSignOut: vi.fn(options.onSignOut ?? (() => undefined)),
    onCheckUpdate: vi.fn(),
    closeApplicationWindow: vi.fn(() => Promise.resolve()),
    requestNotificationPermission: vi.fn(() => Promise.resolve(false)),
    store,
    ...(options.submissions === undefined
      ? {}
      : { submissions: options.submissions }),
  };
}

function renderRoom(options: RoomOptions = {}) {
  const props = roomProps(options);
  render(<ExamRoomScreen {...props} />);
  return props;
}

const tab = (name: string) => screen.getByRole("tab", { name });
const cards = () => screen.queryAllByTestId("exam-room-exam");
const upcomingCards = () => screen.queryAllByTestId("exam-room-upcoming");
const cardOf = async (title: string) =>
  (await screen.findByRole("heading", { name: title })).closest(
    "li",
  ) as HTMLElement;

/** The in-app alert the portal shows, once it is there; closes it. */
async function shownAlert(): Promise<string> {
  const alert = await screen.findByRole("alertdialog");
  const text = alert.textContent;
  fireEvent.click(within(alert).getByRole("button", { name: "OK" }));
  return text.replace(/OK$/, "");
}

async function queue(id: string, examId: string, studentId = STUDENT.id) {
  await store.queueSubmission({
    id,
    examId,
    studentId,
    answers: [
      {
        questionId: `${examId}-q1`,
        selectedOptionId: `${examId}-q1-A`,
        openAnswer: null,
        fileUploadUrl: null,
        fileUploadName: null,
      },
    ],
  });
}

describe("ExamRoomScreen", () => {
  it("shows each tab's cards with their figures, and the empty states", async () => {
    await saveExam("e1");
    await saveExam("e2", {
      title: "Practical Typing",
      duration: 0,
      assessmentType: "CBP",
    });
    await saveExam("e3", {
      title: "Essay Homework",
      duration: 30,
      totalScore: 20,
      assessmentType: "ASSIGNMENT_CBP",
    });
    renderRoom();
    expect(await cardOf("Exam e1")).toHaveTextContent(
      /^CBT • Objective ExamExam e1MathematicsDuration45mQuestions2Total Marks2 ptsStart Examination$/,
    );
    expect(await cardOf("Practical Typing")).toHaveTextContent(
      /^CBP • Practical ExamPractical TypingMathematicsDurationUntimedTasks2Total Marks2 ptsStart Examination$/,
    );
    expect(
      screen.getByRole("heading", { name: "Test & Exam Hub" }),
    ).toBeInTheDocument();
    expect(
      screen.getByText("Scheduled CBT, practical, and combined examinations."),
    ).toBeInTheDocument();
    expect(screen.getByText("CBT, CBP & CBE Schedule")).toBeInTheDocument();
    expect(screen.queryByText("Essay Homework")).toBeNull();

    fireEvent.click(tab("Assignment Hub"));
    expect(tab("Assignment Hub")).toHaveAttribute("aria-selected", "true");
    expect(await cardOf("Essay Homework")).toHaveTextContent(
      /^Assignment • CBP PracticalEssay HomeworkMathematicsTimer30mTasks2Total Marks20 ptsStart Assignment$/,
    );
    expect(screen.getByText("Coursework & Homework")).toBeInTheDocument();

    // The submitted ones leave the cards at the next reload (a tab switch).
    await queue("s1", "e1");
    await queue("s2", "e2");
    await queue("s3", "e3");
    fireEvent.click(tab("Test & Exam Hub"));
    expect(await screen.findByText("No Exams Scheduled")).toBeInTheDocument();
    expect(
      screen.getByText(
        "No active examinations are currently assigned to your class. Tap “Sync Assessments” above to check for updates.",
      ),
    ).toBeInTheDocument();
    fireEvent.click(tab("Assignment Hub"));
    expect(
      await screen.findByText("No Assignments Pending"),
    ).toBeInTheDocument();
    expect(
      screen.getByText(
        "You have no active coursework assignments to complete. Check back when your teachers issue new homework.",
      ),
    ).toBeInTheDocument();
    // Offline the sync button says so and cannot be pressed.
    expect(screen.getByRole("button", { name: "Offline Mode" })).toBeDisabled();
    expect(screen.getByText("Offline Mode Active")).toBeInTheDocument();
  });

  describe("on the portal's clock", () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it("lists an exam 90 minutes ahead as upcoming and opens it within 10 seconds of its start", async () => {
      vi.useFakeTimers({
        toFake: ["setInterval", "clearInterval", "Date"],
        shouldAdvanceTime: true,
      });
      const start = Date.now() + 90 * 60_000;
      await saveExam("soon", {
        title: "Soon Quiz",
        startTime: new Date(start).toISOString(),
      });
      renderRoom();
      const card = await screen.findByTestId("exam-room-upcoming");
      expect(card).toHaveTextContent("Opens in 1h 30m");
      expect(card).toHaveTextContent(
        `Opens ${new Intl.DateTimeFormat("en-GB", { day: "2-digit", month: "short", hour: "2-digit", minute: "2-digit" }).format(start)}`,
      );
      expect(
        within(card).getByRole("button", { name: "Not Yet Open" }),
      ).toBeDisabled();
      expect(cards()).toEqual([]);

      vi.setSystemTime(start - 5_000);
      // Until the clock ticks the card stays where it was.
      expect(upcomingCards()).toHaveLength(1);
      act(() => {
        vi.advanceTimersByTime(10_000);
      });
      expect(upcomingCards()).toEqual([]);
      expect(
        within(cards()[0] as HTMLElement).getByRole("button", {
          name: "Start Examination",
        }),
      ).toBeEnabled();
    });

    it("drops an exam whose window closes while the portal is open within 10 seconds", async () => {
      vi.useFakeTimers({
        toFake: ["setInterval", "clearInterval", "Date"],
        shouldAdvanceTime: true,
      });
      const end = Date.now() + 60_000;
      await saveExam("closing", {
        title: "Closing Quiz",
        endTime: new Date(end).toISOString(),
      });
      renderRoom();
      expect(await cardOf("Closing Quiz")).toBeInTheDocument();
      vi.setSystemTime(end + 1);
      act(() => {
        vi.advanceTimersByTime(10_000);
      });
      expect(cards()).toEqual([]);
      expect(upcomingCards()).toEqual([]);
      expect(screen.getByText("No Exams Scheduled")).toBeInTheDocument();
    });
  });

  it.each([
    {
      name: "whose window closed since it was listed",
      change: `UPDATE exams SET endTime = '${new Date(Date.now() - 60_000).toISOString()}' WHERE id = 'e1'`,
      alert: WINDOW_CLOSED_ALERT,
      // The shell's own check reads the store again.
    },
    {
      name: "closed by the school since it was listed",
      change: "UPDATE exams SET status = 'CLOSED' WHERE id = 'e1'",
      alert: UNPUBLISHED_ALERT,
    },
    {
      name: "moved to a later start since it was listed",
      change: `UPDATE exams SET startTime = '${LATER.toISOString()}' WHERE id = 'e1'`,
      alert: `This assessment has not started yet. Scheduled start: ${new Intl.DateTimeFormat(
        "en-GB",
        { day: "2-digit", month: "short", hour: "2-digit", minute: "2-digit" },
      ).format(LATER)}.`,
    },
    {
      name: "already submitted (on another screen)",
      change:
        "INSERT INTO submissions (id, examId, studentId, status, answers_json, createdAt) VALUES ('x', 'e1', 'stu_1', 'SYNCED', '[]', '2026-01-01 00:00:00')",
      alert: ALREADY_SUBMITTED_ALERT,
    },
  ])(
    "refuses an exam $name with an in-app alert",
    async ({ change, alert }) => {
      await saveExam("e1");
      const props = renderRoom();
      const card = await cardOf("Exam e1");
      const db = await store.getDb();
      await db.execute(change);
      fireEvent.click(
        within(card).getByRole("button", { name: "Start Examination" }),
      );
      expect(await shownAlert()).toBe(alert);
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(props.onRunningExamChange).not.toHaveBeenCalled();
      expect(screen.queryByTestId("exam-player")).toBeNull();
    },
  );

  it("takes an exam the candidate has submitted off the cards once it says so", async () => {
    await saveExam("e1");
    renderRoom();
    const card = await cardOf("Exam e1");
    await queue("s1", "e1");
    const start = within(card).getByRole("button", {
      name: "Start Examination",
    });
    start.focus();
    fireEvent.click(start);
    expect(await shownAlert()).toBe(ALREADY_SUBMITTED_ALERT);
    expect(screen.getByText("No Exams Scheduled")).toBeInTheDocument();
    // Its button went with the card: the focus is back on the open tab.
    expect(tab("Test & Exam Hub")).toHaveFocus();
  });

  it("shows placeholders until the lists are read, and moves between the tabs by keyboard", async () => {
    renderRoom();
    expect(screen.getByTestId("portal-loading")).toBeInTheDocument();
    expect(screen.queryByText("No Exams Scheduled")).toBeNull();
    await screen.findByText("No Exams Scheduled");
    expect(screen.queryByTestId("portal-loading")).toBeNull();

    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    tabs[0]?.focus();
    for (const [key, name] of [
      ["ArrowRight", "Assignment Hub"],
      ["ArrowRight", "Submission History"],
      ["ArrowRight", "Test & Exam Hub"],
      ["ArrowLeft", "Submission History"],
      ["Home", "Test & Exam Hub"],
      ["End", "Submission History"],
    ] as const) {
      fireEvent.keyDown(document.activeElement as Element, { key });
      expect(tab(name)).toHaveFocus();
      expect(tab(name)).toHaveAttribute("aria-selected", "true");
      expect(tab(name).tabIndex).toBe(0);
    }
    expect(
      await screen.findByText("No Submissions Recorded"),
    ).toBeInTheDocument();
  });

  it("does nothing for an exam that is gone from the store", async () => {
    await saveExam("e1");
    const props = renderRoom();
    const card = await cardOf("Exam e1");
    const db = await store.getDb();
    await db.execute("DELETE FROM options");
    await db.execute("DELETE FROM questions");
    await db.execute("DELETE FROM exams");
    fireEvent.click(
      within(card).getByRole("button", { name: "Start Examination" }),
    );
    // Give the read its time; nothing may follow it.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(props.onRunningExamChange).not.toHaveBeenCalled();
  });

  it("asks before leaving the room or the application; Escape and the first button cancel", async () => {
    const props = renderRoom();
    await screen.findByText("No Exams Scheduled");
    expect(props.requestNotificationPermission).toHaveBeenCalledOnce();

    fireEvent.click(screen.getByRole("button", { name: "Exit Exam Room" }));
    let dialog = screen.getByRole("dialog", { name: "Exit Exam Room?" });
    expect(dialog).toHaveTextContent(
      "Switch back to the Student Portal ecosystem for E-Notes, Published Report Cards, Academic Results, and Announcements. You can re-enter the Exam Room anytime.",
    );
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Stay in Exam Room" }),
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Exit Exam Room" }));
    dialog = screen.getByRole("dialog", { name: "Exit Exam Room?" });
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Exit Exam Room" }),
    );
    expect(props.onExit).toHaveBeenCalledOnce();

    fireEvent.click(screen.getByRole("button", { name: "Exit Application" }));
    dialog = screen.getByRole("dialog", { name: "Exit Application?" });
    expect(dialog).toHaveTextContent(
      "Are you sure you want to close the application? Any active exam syncs will be interrupted.",
    );
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(props.closeApplicationWindow).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Exit Application" }));
    fireEvent.click(
      within(
        screen.getByRole("dialog", { name: "Exit Application?" }),
      ).getByRole("button", { name: "Yes, Exit" }),
    );
    expect(props.closeApplicationWindow).toHaveBeenCalledOnce();

    fireEvent.click(screen.getByRole("button", { name: "Check Update" }));
    expect(props.onCheckUpdate).toHaveBeenCalledOnce();
    expect(
      screen.getByRole("button", { name: "Check Update" }),
    ).toHaveAttribute("title", "Check for App Updates");
  });

  it("shows the candidate and the school, with the product logo when the school's fails", () => {
    render(
      <ExamRoomScreen
        {...roomProps()}
        student={{ ...STUDENT, logoUrl: "data:image/png;base64,broken" }}
      />,
    );
    expect(
      screen.getByRole("heading", { name: "Assessment Hub" }),
    ).toBeInTheDocument();
    expect(screen.getByText("Hillcrest Academy")).toBeInTheDocument();
    expect(screen.getByText("Ada Obi")).toBeInTheDocument();
    expect(screen.getByText("JSS 2 A")).toBeInTheDocument();
    const logo = screen.getByRole("img", { name: "Hillcrest Academy logo" });
    fireEvent.error(logo);
    expect(
      screen.queryByRole("img", { name: "Hillcrest Academy logo" }),
    ).toBeNull();
    expect(
      screen.getByRole("img", { name: "Varnel Korvane" }),
    ).toBeInTheDocument();
  });

  it("opens the notification panel from the bell, which counts the unread, and from a clicked desktop notification", async () => {
    await store.addNotification({
      studentId: STUDENT.id,
      type: "GRADED",
      examId: "e9",
      title: "Assessment Graded: Algebra",
      message:
        "Algebra (Mathematics) has been graded! Final Score: 8 / 10 (80%)",
      score: 8,
      maxScore: 10,
      percentage: 80,
    });
    renderRoom();
    const bell = screen.getByRole("button", { name: "Notification Center" });
    expect(bell).toHaveAttribute("title", "Notification Center");
    await waitFor(() => {
      expect(bell).toHaveTextContent("1");
    });
    fireEvent.click(bell);
    const panel = await screen.findByRole("dialog", {
      name: "Notification Center",
    });
    expect(panel).toHaveTextContent("Assessment Graded: Algebra");

    // A clicked desktop notification opens it too.
    cleanup();
    renderRoom();
    await screen.findByText("No Exams Scheduled");
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => {
      window.dispatchEvent(new Event("cbt:open-notification-center"));
    });
    expect(
      await screen.findByRole("dialog", { name: "Notification Center" }),
    ).toBeInTheDocument();
  });

  it("signs out offline at once, leaving the finished work queued on the device", async () => {
    await queue("off-1", "e1");
    await queue("off-2", "e2");
    const props = renderRoom({
      submissions: createSubmissionService({ store: () => store }),
    });
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    const dialog = screen.getByRole("dialog", { name: "Sign Out?" });
    expect(dialog).toHaveTextContent(
      "This will sign out Ada Obi and return to the login screen. The application will stay open for the next candidate.",
    );
    expect(dialog).toHaveTextContent(
      "Offline — unsynced work is securely saved in local storage and will sync once connected.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Sign Out" }));
    await waitFor(() => {
      expect(props.onSignOut).toHaveBeenCalledOnce();
    });
    expect(host.callsTo("http_fetch")).toEqual([]);
    expect(
      (await store.getPendingSubmissions()).map((s) => s.id).sort(),
    ).toEqual(["off-1", "off-2"]);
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
          {...roomProps()}
          runningExamId={running}
          onRunningExamChange={setRunning}
          onAntiCheatChange={(active) => antiCheat.push(active)}
        />
      );
    }
    render(<Root />);
    fireEvent.click(
      await screen.findByRole("button", { name: "Start Examination" }),
    );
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
    pointSettingsAt(portal.baseUrl);
    return {
      ...STUDENT,
      ...(await portal.signInStudent(
        "hillcrest",
        "HCA/2022/034",
        "Student@2026",
      )),
    };
  }

  function room(
    student: ExamRoomCandidate,
    isOnline: boolean,
    options: RoomOptions = {},
  ) {
    const props = {
      ...roomProps({
        submissions: createSubmissionService({ store: () => store }),
        ...options,
      }),
      student,
      isOnline,
    };
    return { props, element: <ExamRoomScreen {...props} /> };
  }

  const syncPanel = () => screen.getByTestId("portal-sync");

  it("downloads quietly on opening online; a sync the student asks for shows its progress and then, for 7 seconds, its completion", async () => {
    const student = await ama();
    render(room(student, true).element);
    // The quiet sync: the cards fill (Grade 6's three open tests), the
    // panel keeps its button.
    await waitFor(
      () => {
        expect(cards()).toHaveLength(3);
      },
      { timeout: 10_000 },
    );
    expect(syncPanel()).toHaveTextContent(
      /^Sync AssessmentsAssessments Synced & Ready$/,
    );
    expect(screen.getByText("Cloud Connected")).toBeInTheDocument();
    expect(screen.queryByText("Mathematics Diagnostic Test")).toBeNull();
    fireEvent.click(tab("Assignment Hub"));
    const homework = await screen.findByTestId("exam-room-upcoming");
    expect(homework).toHaveTextContent(
      "English Assignment: A Letter to a Pen Pal",
    );
    expect(homework).toHaveTextContent(/Opens in [12]d/);
    expect(
      within(homework).getByRole("button", { name: "Not Yet Open" }),
    ).toBeDisabled();
    fireEvent.click(tab("Test & Exam Hub"));

    // Unpublished on the portal, with a slow list: the progress shows, and
    // the next sync drops the exam.
    await portal.control("PATCH", "/__control/exams/exm_hca_g6_mth_cbt", {
      status: "DRAFT",
    });
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/exams",
      delayMs: 600,
    });
    try {
      fireEvent.click(screen.getByRole("button", { name: "Sync Assessments" }));
      expect(syncPanel()).toHaveTextContent("Atomic Assessment Verification");
      expect(syncPanel()).toHaveTextContent("Bundling...");
      expect(syncPanel()).toHaveTextContent(/^Initiating cloud sync\.\.\.10%/);
      await waitFor(
        () => {
          expect(syncPanel()).toHaveTextContent(
            /^100% Synced & VerifiedAssessments Ready Offline100%$/,
          );
        },
        { timeout: 15_000 },
      );
      const completed = Date.now();
      expect(cards()).toHaveLength(2);
      expect(screen.queryByText("Mathematics Weekly Quiz")).toBeNull();
      await waitFor(
        () => {
          expect(
            screen.getByRole("button", { name: "Sync Assessments" }),
          ).toBeEnabled();
        },
        { timeout: 10_000 },
      );
      expect(Date.now() - completed).toBeGreaterThan(6_000);
    } finally {
      await portal.control("DELETE", "/__control/faults");
      await portal.control("PATCH", "/__control/exams/exm_hca_g6_mth_cbt", {
        status: "ACTIVE",
      });
    }
  }, 40_000);

  it("shows an interrupted sync with a retry that is off while offline and works once the portal is back", async () => {
    const student = await ama();
    await portal.control("POST", "/__control/faults", {
      pathPrefix: "/api/cbt/exams",
      errorRate: 1,
      errorStatus: 503,
    });
    const offline = room(student, false);
    const online = room(student, true);
    try {
      const { rerender } = render(offline.element);
      await screen.findByText("No Exams Scheduled");
      rerender(online.element);
      fireEvent.click(screen.getByRole("button", { name: "Sync Assessments" }));
      const failed = await screen.findByRole("alert", {}, { timeout: 10_000 });
      expect(failed).toHaveTextContent(
        /^Sync InterruptedSync interrupted: Server returned status 503\. Existing verified questions preserved\.Retry$/,
      );
      rerender(offline.element);
      expect(
        within(failed).getByRole("button", { name: "Retry" }),
      ).toBeDisabled();
      rerender(online.element);
      await portal.control("DELETE", "/__control/faults");
      fireEvent.click(within(failed).getByRole("button", { name: "Retry" }));
      await waitFor(
        () => {
          expect(syncPanel()).toHaveTextContent("100% Synced & Verified");
        },
        { timeout: 10_000 },
      );
      expect(cards()).toHaveLength(3);
    } finally {
      await portal.control("DELETE", "/__control/faults");
    }
  }, 30_000);

  it("names the exams a sync had to skip in a notice", async () => {
    const student = await ama();
    const EMPTY = "exm_room_empty";
    await portal.control("POST", "/__control/exams", {
      id: EMPTY,
      title: "Empty Drill",
      subdomain: "hillcrest",
      classId: student.classId,
      subjectName: "Mathematics",
      duration: 10,
      totalScore: 1,
      assessmentType: "CBT",
      status: "PUBLISHED",
      window: { opensInHours: -1, closesInHours: 24 },
      questions: [],
    });
    try {
      render(room(student, true).element);
      const notice = await screen.findByText(
        "1 assessment(s) skipped: Empty Drill. Tap 'Sync' again or check network.",
        {},
        { timeout: 10_000 },
      );
      expect(notice.closest("[role=status], [role=alert]")).toHaveTextContent(
        "Sync Diagnostic Notice",
      );
      expect(cards()).toHaveLength(3);
    } finally {
      await portal.control("DELETE", `/__control/exams/${EMPTY}`);
    }
  }, 30_000);

  describe("the submission queue", () => {
    const created: string[] = [];
    afterAll(async () => {
      for (const id of created) {
        await portal.control("DELETE", `/__control/exams/${id}`);
      }
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    /** An exam of Ama's class on the portal, one question. */
    async function publish(student: ExamRoomCandidate, id: string) {
      created.push(id);
      await portal.control("POST", "/__control/exams", {
        id,
        title: `Queue Drill ${id}`,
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
            id: `${id}-q1`,
            body: "<p>One</p>",
            orderIndex: 1,
            scoreValue: 1,
            options: [
              { id: `${id}-q1-A`, label: "A", body: "A", isCorrect: true },
              { id: `${id}-q1-B`, label: "B", body: "B", isCorrect: false },
            ],
          },
        ],
      });
    }

    const requests = () =>
      host.callsTo("http_fetch").map((call) => ({
        line: `${String(call.method)} ${new URL(String(call.url)).pathname}`,
        auth: (call.headers as [string, string][]).find(
          ([name]) => name === "Authorization",
        )?.[1],
      }));

    /**
     * What `find` finds once it does, polling on the real clock (the
     * portal's intervals run on a fake one here).
     */
    async function eventually<T>(
      find: () => T,
      timeoutMs = 10_000,
    ): Promise<T> {
      const until = performance.now() + timeoutMs;
      for (;;) {
        try {
          return find();
        } catch (error) {
          if (performance.now() > until) throw error;
          await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
        }
      }
    }

    const received = async (studentId: string) =>
      (
        (await portal.control(
          "GET",
          `/__control/exams/submissions?studentId=${encodeURIComponent(studentId)}`,
        )) as { submissions: { examId: string; count: number }[] }
      ).submissions;

    it("opening online sends the queued work first, under the student's session, and its grade comes back as a notice", async () => {
      const student = await ama();
      const exam = "exm_room_open";
      await publish(student, exam);
      await queue("room-sub-open", exam, student.id);
      render(room(student, true).element);
      const graded = await screen.findByText(
        /^Queue Drill exm_room_open \(Mathematics\) has been graded! Final Score: 1 \/ 1/,
        {},
        { timeout: 10_000 },
      );
      expect(await store.getPendingSubmissions()).toEqual([]);
      const sent = requests();
      expect(sent[0]).toEqual({
        line: "POST /api/cbt/submissions",
        auth: `Bearer ${student.token}`,
      });
      expect(sent.map((r) => r.line)).toContain("GET /api/cbt/exams");

      // "View in History" opens the history, on the tests.
      fireEvent.click(
        within(
          graded.closest("[role=status], [role=alert]") as HTMLElement,
        ).getByRole("button", { name: "View in History" }),
      );
      expect(tab("Submission History")).toHaveAttribute(
        "aria-selected",
        "true",
      );
      expect(
        (
          await within(screen.getByRole("tabpanel")).findAllByText(
            `Queue Drill ${exam}`,
          )
        )[0],
      ).toBeInTheDocument();
      expect(
        screen.getByRole("button", { name: "Tests & Exams" }),
      ).toHaveAttribute("aria-pressed", "true");
    }, 30_000);

    it("coming back online with the room open sends the queued work", async () => {
      const student = await ama();
      const exam = "exm_room_online";
      await publish(student, exam);
      await queue("room-sub-online", exam, student.id);
      const { rerender } = render(room(student, false).element);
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
      rerender(room(student, true).element);
    }, 30_000);

    it("signing out online sends both queued submissions before the sign-out", async () => {
      const student = await ama();
      await publish(student, "exm_room_out_a");
      await publish(student, "exm_room_out_b");
      let atSignOut: { examId: string; count: number }[] = [];
      const options: RoomOptions = {
        onSignOut: async () => {
          atSignOut = await received(student.id);
        },
      };
      // Opened offline, so nothing has gone up before the sign-out.
      const offline = room(student, false, options);
      const { rerender } = render(offline.element);
      await screen.findByRole("button", { name: "Offline Mode" });
      await queue("room-out-a", "exm_room_out_a", student.id);
      await queue("room-out-b", "exm_room_out_b", student.id);
      rerender(<ExamRoomScreen {...offline.props} isOnline />);

      fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
      const dialog = screen.getByRole("dialog", { name: "Sign Out?" });
      expect(dialog).toHaveTextContent(
        "Online — any pending submissions will sync automatically before sign-out.",
      );
      fireEvent.click(within(dialog).getByRole("button", { name: "Sign Out" }));
      await waitFor(
        () => {
          expect(offline.props.onSignOut).toHaveBeenCalledOnce();
        },
        { timeout: 10_000 },
      );
      await waitFor(() => {
        expect(
          atSignOut
            .filter((s) => s.examId.startsWith("exm_room_out_"))
            .map((s) => [s.examId, s.count])
            .sort(),
        ).toEqual([
          ["exm_room_out_a", 1],
          ["exm_room_out_b", 1],
        ]);
      });
    }, 30_000);

    it("a reset found by the 90-second check comes back as a retake notice whose Retake Now opens the exam", async () => {
      vi.useFakeTimers({
        toFake: ["setInterval", "clearInterval"],
        shouldAdvanceTime: true,
      });
      const student = await ama();
      const exam = "exm_room_retake";
      await publish(student, exam);
      await queue("room-sub-retake", exam, student.id);
      const opened = room(student, true);
      render(opened.element);
      // Sent and graded on opening; the exam leaves the device.
      await eventually(() =>
        screen.getByText(
          `Queue Drill ${exam} (Mathematics) has been graded! Final Score: 1 / 1 (100%)`,
        ),
      );
      expect(screen.queryByText(`Queue Drill ${exam}`)).toBeNull();

      await portal.control("POST", "/__control/exams/reset", {
        examId: exam,
        studentId: student.id,
        reason: "Sit it again",
      });
      // Not while the page is hidden: the reset waits for a visible round.
      const seen = vi
        .spyOn(document, "visibilityState", "get")
        .mockReturnValue("hidden");
      act(() => {
        vi.advanceTimersByTime(90_000);
      });
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(screen.queryByRole("button", { name: "Retake Now" })).toBeNull();
      seen.mockRestore();
      act(() => {
        vi.advanceTimersByTime(90_000);
      });
      const retake = await eventually(() =>
        screen.getByRole("button", { name: "Retake Now" }),
      );
      expect(retake.closest("[role=status], [role=alert]")).toHaveTextContent(
        `Retake Required: Queue Drill ${exam}`,
      );
      fireEvent.click(retake);
      // The player opens for it (the root shows it once told).
      await eventually(() => {
        expect(opened.props.onRunningExamChange).toHaveBeenCalledWith(exam);
      });
    }, 30_000);
  });
});
