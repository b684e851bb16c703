// The Exam Room's toasts and notification panel over a real exam store on
// SQLite: de-duplication, the toasts' lifetime and desktop alerts, and the
// panel's reading, deleting, clearing and filters.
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
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { HostDouble } from "../platform/testing/hostDouble";
import {
  createSqliteHost,
  type SqliteHost,
} from "../platform/testing/sqliteHost";
import { ExamNotificationCenter } from "./ExamNotificationCenter";
import {
  setExamDesktopAlert,
  useExamInbox,
  useExamToasts,
  type DesktopAlert,
  type ExamToast,
  type ExamToastOptions,
  type ExamToasts as ToastsApi,
} from "./examNotifications";
import {
  createExamStore,
  type ExamStore,
  type NotificationInput,
} from "./examStore";
import { ExamToasts } from "./ExamToasts";
import { installPlayerHost } from "./testing/playerHost";

const STUDENT = "stu_1";
const NOW = Date.parse("2026-01-10T12:00:00.000Z");

let folder: string;
let sqlite: SqliteHost;
let host: HostDouble;
let store: ExamStore;
const pending: Promise<unknown>[] = [];

/** The store, with every call it is asked kept until the test ends. */
function tracked(inner: ExamStore): ExamStore {
  return new Proxy(inner, {
    get(target, key, receiver) {
      const value: unknown = Reflect.get(target, key, receiver);
      if (typeof value !== "function") return value;
      return (...args: unknown[]) => {
        const result: unknown = Reflect.apply(value, target, args);
        if (result instanceof Promise) pending.push(result);
        return result;
      };
    },
  });
}

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "korvane-examinbox-"));
  sqlite = createSqliteHost({ folder });
  host = installPlayerHost(sqlite);
  store = tracked(createExamStore());
});

afterEach(async () => {
  // The screens go first, then whatever they asked of the store settles,
  // then the host.
  vi.useRealTimers();
  cleanup();
  do {
    await Promise.allSettled(pending.splice(0));
    await new Promise((resolve) => setTimeout(resolve, 0));
  } while (pending.length > 0);
  setExamDesktopAlert(null);
  host.uninstall();
  sqlite.closeAll();
  rmSync(folder, { recursive: true, force: true });
});

const retake = (
  fields: Partial<NotificationInput> = {},
): NotificationInput => ({
  studentId: STUDENT,
  type: "RETAKE_RESET",
  examId: "exam_alg",
  title: "Algebra Test",
  message: "Your attempt was reset by your examiner.",
  reason: "Script was blank",
  createdAt: "2026-01-10T11:59:30.000Z",
  ...fields,
});

const graded = (
  fields: Partial<NotificationInput> = {},
): NotificationInput => ({
  studentId: STUDENT,
  type: "GRADED",
  examId: "exam_bio",
  title: "Biology Practical",
  message: "Your practical has been graded.",
  score: 18,
  maxScore: 20,
  percentage: 90,
  createdAt: "2026-01-10T10:30:00.000Z",
  ...fields,
});

async function addNotification(input: NotificationInput): Promise<ExamToast> {
  const id = await store.addNotification(input);
  if (id === null) throw new Error("the store refused the notification");
  return toastOf(id, input);
}

function toastOf(id: string, input: NotificationInput): ExamToast {
  return {
    id,
    type: input.type,
    examId: input.examId ?? null,
    title: input.title,
    message: input.message,
    reason: input.reason ?? null,
  };
}

async function storedRows() {
  const db = await store.getDb();
  return db.select<{ id: string; isRead: number; isDeleted: number }>(
    "SELECT id, isRead, isDeleted FROM notifications ORDER BY id",
  );
}

interface RoomProps {
  toastOptions?: ExamToastOptions;
  onRetake?: (examId: string) => void;
  onViewHistory?: (examId: string | null) => void;
  onPanelClose?: () => void;
  expose?: (toasts: ToastsApi) => void;
}

/** The portal's part: the bell, the toasts and the panel over one inbox. */
function Room({
  toastOptions = { inBackground: () => false },
  onRetake = () => undefined,
  onViewHistory = () => undefined,
  onPanelClose = () => undefined,
  expose,
}: RoomProps) {
  const inbox = useExamInbox(store, STUDENT);
  const toasts = useExamToasts(toastOptions);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    expose?.(toasts);
  }, [expose, toasts]);
  return (
    <>
      <button
        type="button"
        onClick={() => {
          setOpen(true);
        }}
      >
        Bell {inbox.unread}
      </button>
      <ExamToasts
        toasts={toasts.toasts}
        onDismiss={toasts.dismiss}
        onRetake={onRetake}
        onViewHistory={onViewHistory}
      />
      {open ? (
        <ExamNotificationCenter
          inbox={inbox}
          now={NOW}
          onClose={() => {
            onPanelClose();
            setOpen(false);
          }}
          onRetake={onRetake}
          onViewHistory={onViewHistory}
        />
      ) : null}
    </>
  );
}

function renderRoom(props: Omit<RoomProps, "expose"> = {}) {
  let api: ToastsApi | undefined;
  render(
    <Room
      {...props}
      expose={(toasts) => {
        api = toasts;
      }}
    />,
  );
  const push = (toast: ExamToast) => {
    if (api === undefined) throw new Error("the room has not rendered");
    act(() => {
      api?.push(toast);
    });
  };
  return { push };
}

async function openPanel() {
  fireEvent.click(await screen.findByRole("button", { name: /^Bell/ }));
  return screen.getByRole("dialog", { name: "Notification Center" });
}

describe("Exam Room notifications", () => {
  it("shows two retakes of one exam with the same reason once, as a toast and in the inbox", async () => {
    const first = await addNotification(retake());
    // The update check hands both on; the store already refused the second.
    expect(await store.addNotification(retake({ id: "again" }))).toBeNull();
    const { push } = renderRoom();
    push(first);
    push(toastOf("again", retake()));

    const toasts = screen.getAllByRole("status");
    expect(toasts).toHaveLength(1);
    const toast = within(toasts[0] as HTMLElement);
    expect(toast.getByText("Retake Required")).toBeInTheDocument();
    expect(toast.getByText("Algebra Test")).toBeInTheDocument();
    expect(toasts[0]).toHaveTextContent("Examiner Note: “Script was blank”");
    expect(toast.getByRole("button", { name: "Retake Now" })).toBeVisible();

    const panel = await openPanel();
    await waitFor(() => {
      expect(within(panel).getAllByTestId("exam-notification")).toHaveLength(1);
    });
    expect(within(panel).getByText("1 New")).toBeInTheDocument();
    expect(panel).toHaveTextContent("Reason for Retake“Script was blank”");
    expect(within(panel).getByText("Just now")).toBeInTheDocument();
  });

  it("renders server text as text", () => {
    const { push } = renderRoom();
    push({
      id: "x",
      type: "GRADED",
      examId: "e1",
      title: "<img src=x onerror=alert(1)>Quiz",
      message: "<b>bold</b>",
    });
    const toast = screen.getByRole("status");
    expect(toast.querySelector("img, b")).toBeNull();
    expect(toast).toHaveTextContent("<img src=x onerror=alert(1)>Quiz");
    expect(toast).toHaveTextContent("<b>bold</b>");
  });

  it("leads from a toast back to the portal", () => {
    const onRetake = vi.fn();
    const onViewHistory = vi.fn();
    const { push } = renderRoom({ onRetake, onViewHistory });
    push(toastOf("r1", retake()));
    push(toastOf("g1", graded()));
    push({
      id: "sync_notice",
      type: "INFO",
      examId: null,
      title: "Sync Diagnostic Notice",
      message:
        "1 assessment(s) skipped: Algebra. Tap 'Sync' again or check network.",
    });
    const [retakeToast, gradedToast, notice] = screen.getAllByRole("status");
    expect(gradedToast).toHaveTextContent(
      "Assessment GradedBiology PracticalYour practical has been graded.",
    );
    expect(notice).toHaveTextContent(
      "Sync Diagnostic Notice1 assessment(s) skipped",
    );
    expect(
      within(notice as HTMLElement)
        .getAllByRole("button")
        .map((button) => button.textContent),
    ).toEqual(["Dismiss"]);

    fireEvent.click(
      within(gradedToast as HTMLElement).getByRole("button", {
        name: "View in History",
      }),
    );
    expect(onViewHistory).toHaveBeenCalledWith("exam_bio");
    fireEvent.click(
      within(retakeToast as HTMLElement).getByRole("button", {
        name: "Retake Now",
      }),
    );
    expect(onRetake).toHaveBeenCalledWith("exam_alg");
    expect(screen.getAllByRole("status")).toEqual([notice]);
  });

  it("lets a toast go after 9 seconds, and a shown one is not shown again", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { push } = renderRoom();
    push(toastOf("r1", retake()));
    act(() => {
      vi.advanceTimersByTime(4_000);
    });
    push(toastOf("g1", graded()));
    push(toastOf("g1", graded()));
    expect(screen.getAllByRole("status")).toHaveLength(2);
    act(() => {
      vi.advanceTimersByTime(4_999);
    });
    expect(screen.getAllByRole("status")).toHaveLength(2);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.getAllByRole("status")).toHaveLength(1);
    expect(screen.getByRole("status")).toHaveTextContent("Biology Practical");
    act(() => {
      vi.advanceTimersByTime(4_000);
    });
    expect(screen.queryByRole("status")).toBeNull();
    // Gone, the same retake may come back.
    push(toastOf("r1", retake()));
    expect(screen.getAllByRole("status")).toHaveLength(1);
  });

  describe("desktop alerts", () => {
    let hidden = false;
    let focused = true;
    beforeEach(() => {
      hidden = false;
      focused = true;
      vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
      vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    });

    async function settle() {
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    }

    it("raises the registered alert once while the window is hidden", async () => {
      const alert = vi.fn<DesktopAlert>();
      setExamDesktopAlert(alert);
      const { push } = renderRoom({ toastOptions: {} });
      hidden = true;
      push(toastOf("r1", retake()));
      push(toastOf("r2", retake()));
      await settle();
      expect(alert).toHaveBeenCalledTimes(1);
      expect(alert).toHaveBeenCalledWith(
        expect.objectContaining({
          id: "r1",
          type: "RETAKE_RESET",
          examId: "exam_alg",
          reason: "Script was blank",
        }),
      );
      expect(screen.getAllByRole("status")).toHaveLength(1);
    });

    it("stays quiet in front, and speaks when unfocused or minimised", async () => {
      const alert = vi.fn<DesktopAlert>();
      let windowState = { visible: true, minimized: false, focused: true };
      host.handle("window_state", () => windowState);
      const { push } = renderRoom({ toastOptions: { desktopAlert: alert } });
      push(toastOf("g1", graded()));
      await settle();
      expect(alert).not.toHaveBeenCalled();

      focused = false;
      push(toastOf("r1", retake()));
      await settle();
      expect(alert).toHaveBeenCalledTimes(1);

      focused = true;
      windowState = { visible: true, minimized: true, focused: false };
      push({ ...toastOf("r9", retake()), examId: "exam_chem" });
      await settle();
      expect(alert).toHaveBeenCalledTimes(2);
      expect(alert).toHaveBeenLastCalledWith(
        expect.objectContaining({ id: "r9" }),
      );
    });
  });

  describe("the panel", () => {
    it("reads, filters, marks all read, deletes and clears softly", async () => {
      const r = await addNotification(retake());
      const g = await addNotification(graded());
      const onRetake = vi.fn();
      const onViewHistory = vi.fn();
      renderRoom({ onRetake, onViewHistory });
      const panel = await openPanel();
      const inside = within(panel);
      await waitFor(() => {
        expect(inside.getAllByTestId("exam-notification")).toHaveLength(2);
      });
      expect(
        inside.getByText("Assessment resets, retakes & grading alerts"),
      ).toBeInTheDocument();
      expect(inside.getByText("2 New")).toBeInTheDocument();
      const filters = inside
        .getByRole("group", { name: "Notification filters" })
        .querySelectorAll("button");
      expect([...filters].map((button) => button.textContent)).toEqual([
        "All (2)",
        "Retakes (1)",
        "Graded (1)",
      ]);

      // The graded one: age, badge and score line.
      const items = inside.getAllByTestId("exam-notification");
      const gradedItem = items.find((item) =>
        item.textContent.includes("Biology Practical"),
      ) as HTMLElement;
      expect(gradedItem).toHaveTextContent("Graded");
      expect(gradedItem).toHaveTextContent("1h ago");
      expect(gradedItem).toHaveTextContent("Score Obtained18 / 20 (90%)");

      // Clicking an item reads it.
      fireEvent.click(within(gradedItem).getByText("Biology Practical"));
      await waitFor(() => {
        expect(inside.getByText("1 New")).toBeInTheDocument();
      });
      expect((await storedRows()).find((row) => row.id === g.id)?.isRead).toBe(
        1,
      );

      fireEvent.click(inside.getByRole("button", { name: "Retakes (1)" }));
      expect(inside.getAllByTestId("exam-notification")).toHaveLength(1);
      expect(
        inside.getByRole("button", { name: "Retakes (1)" }),
      ).toHaveAttribute("aria-pressed", "true");

      fireEvent.click(inside.getByRole("button", { name: "Mark read" }));
      await waitFor(() => {
        expect(inside.getByText("0 New")).toBeInTheDocument();
      });
      expect((await storedRows()).map((row) => row.isRead)).toEqual([1, 1]);

      fireEvent.click(
        inside.getByRole("button", { name: "Delete notification" }),
      );
      await waitFor(() => {
        expect(inside.getByText("No Notifications")).toBeInTheDocument();
      });
      expect(
        inside.getByText("No assessment retakes are currently required."),
      ).toBeInTheDocument();
      expect(panel).toHaveFocus();
      fireEvent.click(inside.getByRole("button", { name: "All (1)" }));
      expect(inside.getAllByTestId("exam-notification")).toHaveLength(1);

      const clear = inside.getByRole("button", {
        name: "Clear all notifications",
      });
      expect(clear).toHaveAttribute("title", "Clear all notifications");
      fireEvent.click(clear);
      await waitFor(() => {
        expect(
          inside.getByText(
            "You're all caught up! Updates regarding assessment retakes and published grades will appear here.",
          ),
        ).toBeInTheDocument();
      });
      fireEvent.click(inside.getByRole("button", { name: "Graded (0)" }));
      expect(
        inside.getByText("No new graded assessment updates."),
      ).toBeInTheDocument();
      // Soft: the rows stay, marked deleted, so the update check cannot add them again.
      expect(await storedRows()).toEqual(
        [r.id, g.id].sort().map((id) => ({ id, isRead: 1, isDeleted: 1 })),
      );
      expect(await store.addNotification(retake())).toBeNull();
      expect(onRetake).not.toHaveBeenCalled();
      expect(onViewHistory).not.toHaveBeenCalled();
    });

    it("reads an item and closes before retaking or opening the history; Escape closes", async () => {
      const r = await addNotification(retake());
      await addNotification(graded());
      const seen: string[] = [];
      renderRoom({
        onRetake: (examId) => seen.push(`retake ${examId}`),
        onViewHistory: (examId) => seen.push(`history ${String(examId)}`),
        onPanelClose: () => seen.push("close"),
      });
      const bell = await screen.findByRole("button", { name: /^Bell/ });
      bell.focus();
      let panel = await openPanel();
      await waitFor(() => {
        expect(within(panel).getAllByTestId("exam-notification")).toHaveLength(
          2,
        );
      });
      fireEvent.click(
        within(panel).getByRole("button", { name: "Retake Assessment" }),
      );
      await waitFor(() => {
        expect(bell).toHaveTextContent("Bell 1");
      });
      expect((await storedRows()).find((row) => row.id === r.id)?.isRead).toBe(
        1,
      );
      expect(bell).toHaveFocus();

      panel = await openPanel();
      fireEvent.click(
        within(panel).getByRole("button", { name: "View in History" }),
      );
      await waitFor(() => {
        expect(bell).toHaveTextContent("Bell 0");
      });
      expect(seen).toEqual([
        "close",
        "retake exam_alg",
        "close",
        "history exam_bio",
      ]);
      expect(screen.queryByRole("dialog")).toBeNull();

      panel = await openPanel();
      expect(panel).toHaveFocus();
      fireEvent.keyDown(panel, { key: "Escape" });
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(bell).toHaveFocus();
    });
  });
});
