// The application root with the real session service inside the host test
// double (real SQLite, HTTP and secrets behind it), against the demo portal:
// from a fresh device to a role's frame, a student's Exam Room mode across
// a restart, and the banner of an ended session.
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

import { createPortalStore, type PortalStore } from "../data/portalStore";
import { prefetcher } from "../data/prefetcher";
import { syncEngine } from "../data/syncEngine";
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
import { createSecretsHost } from "../platform/testing/secretsHost";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import { createAccountStorage, STUDENT_MODE_PREFIX } from "./accountStorage";
import { AppRoot, OPENING_EXAM_ROOM_TEXT } from "./AppRoot";
import { createHostVault } from "./secretVault";
import {
  createSessionService,
  EXAM_VAULT_WARNING,
  type SessionService,
} from "./sessionService";
import { pageLoader } from "../kit";
import {
  registerAccountHooks,
  type ExamRoomScreenProps,
  type NotificationHooks,
} from "./teardownHooks";

let portal: DemoPortal;
let folder: string;
let sqlite: SqliteHost;
let host: HostDouble;
let store: PortalStore;

beforeAll(async () => {
  portal = await startDemoPortal();
  pointSettingsAt(portal.baseUrl);
}, 30_000);
afterAll(() => portal.stop());

beforeEach(() => {
  localStorage.clear();
  folder = mkdtempSync(join(tmpdir(), "korvane-root-"));
  sqlite = createSqliteHost({ folder });
  host = installHostDouble({
    ...sqlite.handlers,
    ...createHttpHost().handlers,
    ...createSecretsHost().handlers,
    clear_notification_session: () => null,
  });
});

afterEach(() => {
  cleanup();
  // The services the frame attached stop with the session.
  syncEngine.attachSession(null, null);
  prefetcher.attachPrefetcher(null, false);
  host.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
  localStorage.clear();
});

/** A service as a page start makes it: a new store over the same database. */
async function newService(): Promise<SessionService> {
  store = createPortalStore();
  await store.init();
  return createSessionService({
    store,
    storage: createAccountStorage({ store, vault: createHostVault() }),
    inHost: () => true,
  });
}

function type(label: string | RegExp, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

async function signInThroughForm(
  identifier: string,
  password: string,
  landing = "workspace",
) {
  await screen.findByRole("heading", { name: /^Welcome to Brookfield/ });
  const another = screen.queryByRole("button", {
    name: "Sign in with another account",
  });
  if (another !== null) fireEvent.click(another);
  type("Email or Admission Number", identifier);
  type(/^Password/, password);
  fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
  return screen.findByTestId(landing, {}, { timeout: 8000 });
}

describe("application root", () => {
  it("takes a fresh device through the welcome screen to the teacher's frame and back out", async () => {
    const service = await newService();
    render(<AppRoot service={service} />);

    expect(await screen.findByText("Guide 1 of 3")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Skip" }));
    fireEvent.click(
      screen.getByRole("button", { name: /Teacher, Class Teacher or Student/ }),
    );
    fireEvent.change(screen.getByRole("textbox"), {
      target: { value: "  BROOKFIELD " },
    });
    fireEvent.click(
      screen.getByRole("button", { name: "Connect & Continue to Sign In" }),
    );

    const frame = await signInThroughForm(
      "ngozi.okafor@brookfield.example",
      "Teacher@2026",
    );
    expect(frame).toHaveAttribute("data-role", "TEACHER");
    const nav = within(frame).getByRole("navigation", {
      name: "Workspace navigation",
    });
    expect(within(nav).getByText("Class Room")).toBeInTheDocument();
    // The overview reads the bootstrap through the section cache.
    expect(
      await within(frame).findByRole(
        "heading",
        { name: "Welcome, Ngozi Okafor" },
        { timeout: 8000 },
      ),
    ).toBeInTheDocument();

    fireEvent.click(within(frame).getByRole("button", { name: "Log out" }));
    expect(
      await screen.findByRole("heading", { name: /^Welcome to Brookfield/ }),
    ).toBeInTheDocument();
    expect(screen.queryByTestId("workspace")).toBeNull();
  });

  it("brings a student in the Exam Room mode back to it after a restart, and the portal back on exit", async () => {
    let service = await newService();
    await service.provision("brookfield");
    const first = render(<AppRoot service={service} />);
    const frame = await signInThroughForm("BFP/2021/015", "Student@2026");
    fireEvent.click(
      await within(frame).findByRole(
        "button",
        { name: "Launch Offline CBT Exam Room" },
        { timeout: 8000 },
      ),
    );
    expect(await screen.findByTestId("exam-room")).toBeInTheDocument();
    const userId = service.getState().session?.user.id ?? "";
    expect(localStorage.getItem(STUDENT_MODE_PREFIX + userId)).toBe(
      "EXAM_ROOM",
    );
    first.unmount();

    // A restart: web storage lost, the database keeps the mode.
    localStorage.removeItem(STUDENT_MODE_PREFIX + userId);
    service = await newService();
    render(<AppRoot service={service} />);
    const room = await screen.findByTestId("exam-room", {}, { timeout: 8000 });
    expect(within(room).getByRole("heading")).toHaveTextContent(
      OPENING_EXAM_ROOM_TEXT,
    );
    // The candidate the Exam Room opens for.
    expect(room).toHaveTextContent(/Primary 4 A · Brookfield/);
    fireEvent.click(
      within(room).getByRole("button", { name: "Exit Exam Room" }),
    );
    expect(await screen.findByTestId("workspace")).toHaveAttribute(
      "data-role",
      "STUDENT",
    );
    expect(await store.getKv(STUDENT_MODE_PREFIX + userId)).toBe("PORTAL");
  });

  it("opens the exam store at a student's sign-in and on entering the Exam Room; a failure only logs", async () => {
    const examStore = {
      open: vi.fn(() => Promise.reject(new Error("vault unavailable"))),
      clearStudentData: vi.fn(() => Promise.resolve()),
      clearAll: vi.fn(() => Promise.resolve()),
    };
    registerAccountHooks({ examStore });
    const warn = vi.spyOn(console, "warn");
    try {
      const service = await newService();
      await service.provision("brookfield");
      render(<AppRoot service={service} />);
      const frame = await signInThroughForm("BFP/2021/015", "Student@2026");
      expect(examStore.open).toHaveBeenCalled();
      examStore.open.mockClear();
      fireEvent.click(
        await within(frame).findByRole(
          "button",
          { name: "Launch Offline CBT Exam Room" },
          { timeout: 8000 },
        ),
      );
      expect(await screen.findByTestId("exam-room")).toBeInTheDocument();
      expect(examStore.open).toHaveBeenCalled();
      expect(warn).toHaveBeenCalledWith(
        EXAM_VAULT_WARNING,
        new Error("vault unavailable"),
      );
    } finally {
      registerAccountHooks({ examStore: undefined });
    }
  });

  it("hands the Exam Room its student and the shell's update check and sign-out; while an exam's anti-cheat holds, no page loader, overlays or pop-ups, and sign-out ends the exam", async () => {
    const seen: ExamRoomScreenProps[] = [];
    const attached: boolean[] = [];
    const notifications: NotificationHooks = {
      attach: (_session, options) => {
        attached.push(options.suppressPopups);
      },
      refresh: () => Promise.resolve(),
      subscribe: () => () => undefined,
      hasSynced: () => false,
      unreadCount: () => 0,
      Panel: () => null,
    };
    registerAccountHooks({
      notifications,
      examRoom: {
        render(props) {
          seen.push(props);
          return (
            <main data-testid="exam-room">
              <p data-testid="running">{props.runningExamId ?? "none"}</p>
              <button
                type="button"
                onClick={() => {
                  props.onRunningExamChange("exam-7");
                  props.onAntiCheatChange(true);
                }}
              >
                Start
              </button>
            </main>
          );
        },
      },
    });
    let finishTask: () => void = () => undefined;
    try {
      const service = await newService();
      await service.provision("brookfield");
      render(
        <AppRoot
          service={service}
          overlays={<div data-testid="overlay">update screen</div>}
        />,
      );
      const frame = await signInThroughForm("BFP/2021/015", "Student@2026");
      fireEvent.click(
        await within(frame).findByRole(
          "button",
          { name: "Launch Offline CBT Exam Room" },
          { timeout: 8000 },
        ),
      );
      const room = await screen.findByTestId("exam-room");
      const latest = () => seen[seen.length - 1];
      expect(latest()?.student.name).toBe(
        service.getState().session?.user.name,
      );
      expect(latest()?.isOnline).toBe(true);
      expect(screen.getByTestId("overlay")).toBeInTheDocument();

      // A long task is running when the exam starts.
      void pageLoader.track(
        "Working...",
        () =>
          new Promise<void>((resolve) => {
            finishTask = resolve;
          }),
      );
      await waitFor(() => {
        expect(document.querySelector(".kv-page-loader")).not.toBeNull();
      });
      fireEvent.click(within(room).getByRole("button", { name: "Start" }));
      expect(await screen.findByTestId("running")).toHaveTextContent("exam-7");
      expect(document.querySelector(".kv-page-loader")).toBeNull();
      expect(screen.queryByTestId("overlay")).toBeNull();
      await waitFor(() => {
        expect(attached[attached.length - 1]).toBe(true);
      });

      // "Check Update" opens the update screen wherever it is mounted.
      const checks = vi.fn();
      window.addEventListener("korvane:check-for-updates", checks);
      latest()?.onCheckUpdate();
      window.removeEventListener("korvane:check-for-updates", checks);
      expect(checks).toHaveBeenCalledOnce();

      // The Exam Room's sign-out is the session's: it ends the exam and
      // lifts the flag.
      await act(async () => {
        await latest()?.onSignOut();
      });
      await screen.findByRole("heading", { name: /^Welcome to Brookfield/ });
      expect(screen.getByTestId("overlay")).toBeInTheDocument();
      expect(document.querySelector(".kv-page-loader")).not.toBeNull();
      expect(attached[attached.length - 1]).toBe(false);
      await service.provision("brookfield");
      // Back in, the student lands in the Exam Room with no exam running.
      await signInThroughForm("BFP/2021/015", "Student@2026", "exam-room");
      expect(screen.getByTestId("running")).toHaveTextContent("none");
    } finally {
      finishTask();
      registerAccountHooks({ examRoom: undefined, notifications: undefined });
    }
  });

  it("shows why a session ended in the banner until it is dismissed", async () => {
    const service = await newService();
    await service.provision("brookfield");
    render(<AppRoot service={service} />);
    await signInThroughForm("samuel.eze@brookfield.example", "Teacher@2026");

    await act(() =>
      service.handleAccountStateChange({
        code: "SESSION_REVOKED",
        message: "Your session was signed out by the school.",
      }),
    );
    const banner = await screen.findByTestId("account-banner");
    expect(banner).toHaveTextContent(
      "Your session was signed out by the school.",
    );
    expect(
      await screen.findByRole("heading", { name: /^Welcome to Brookfield/ }),
    ).toBeInTheDocument();
    fireEvent.click(within(banner).getByRole("button", { name: "Dismiss" }));
    await waitFor(() => {
      expect(screen.queryByTestId("account-banner")).toBeNull();
    });
  });
});
