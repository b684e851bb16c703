import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

import type { MutationRecord } from "../data/portalStore";
import { SyncPanel, type SyncPanelProps } from "./SyncPanel";
import {
  createPanelFormats,
  type PanelProgress,
  type PanelStatus,
} from "./syncPanelText";

const FORMATS = createPanelFormats("en-GB", "UTC");
const T0 = Date.UTC(2024, 2, 5, 8, 30, 0);

function mutation(
  overrides: Partial<MutationRecord> & Pick<MutationRecord, "mutationId">,
): MutationRecord {
  return {
    userId: "u1",
    role: "TEACHER",
    campusId: "campus-1",
    activeClassId: null,
    action: "SCORE_BULK_SAVE",
    label: null,
    payload: {},
    status: "PENDING",
    error: null,
    attempts: 0,
    createdAt: T0,
    updatedAt: T0,
    clientTempId: null,
    dependsOnMutationId: null,
    ...overrides,
  };
}

const ITEMS: MutationRecord[] = [
  // Listed out of order on purpose: the panel shows the oldest first.
  mutation({
    mutationId: "m-failed",
    action: "ENOTE_CREATE",
    label: "E-Note: Photosynthesis",
    status: "FAILED",
    error: "Subject not found for this campus",
    attempts: 2,
    createdAt: T0 + 120_000,
    attachmentBlobIds: ["b1", "b2"],
  }),
  mutation({
    mutationId: "m-pending",
    label: "Scores: JSS1 Mathematics",
    createdAt: T0,
    attachmentBlobIds: ["b3"],
  }),
  mutation({
    mutationId: "m-syncing",
    action: "REPORT_PUBLISH_TOGGLE",
    status: "SYNCING",
    attempts: 1,
    createdAt: T0 + 60_000,
  }),
];

function statusOf(
  items: MutationRecord[],
  overrides: Partial<PanelStatus> = {},
): PanelStatus {
  return {
    pendingCount: items.filter((item) => item.status !== "FAILED").length,
    failedCount: items.filter((item) => item.status === "FAILED").length,
    isSyncing: false,
    lastSyncedAt: null,
    lastError: null,
    items,
    ...overrides,
  };
}

const PROGRESS: PanelProgress = {
  isPrewarming: false,
  isCheckingDigest: false,
  activeLabel: null,
  cachedSectionsCount: 9,
  lastDigestAt: Date.UTC(2024, 2, 5, 9, 15, 42),
  lastDeltaUpdateAt: null,
};

function renderPanel(overrides: Partial<SyncPanelProps> = {}) {
  const props: SyncPanelProps = {
    status: statusOf(ITEMS),
    progress: PROGRESS,
    isOnline: true,
    busy: false,
    busyItemIds: new Set(),
    onSyncAll: vi.fn(),
    onRetry: vi.fn(),
    onDiscard: vi.fn(),
    onClose: vi.fn(),
    formats: FORMATS,
    ...overrides,
  };
  const view = render(<SyncPanel {...props} />);
  return { ...view, props };
}

function itemNamed(name: string): HTMLElement {
  return screen.getByRole("listitem", { name });
}

describe("the sync panel", () => {
  it("is a modal dialog named by its title, described by its subtitle", () => {
    renderPanel();
    const dialog = screen.getByRole("dialog", {
      name: "Offline Vault & Sync Activity",
    });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveAccessibleDescription("1 item need attention");
  });

  it("shows the tiles and the last digest check", () => {
    renderPanel();
    const terms = screen.getAllByRole("term").map((term) => term.textContent);
    const figures = screen
      .getAllByRole("definition")
      .map((figure) => figure.textContent);
    expect(terms).toEqual(["Vault", "Outbox", "Conflicts"]);
    expect(figures).toEqual(["9 Cached", "2 Pending", "1"]);
    expect(screen.getByText("Last checked: 09:15:42")).toBeInTheDocument();
  });

  it("says the delta sync is ready before the first digest check", () => {
    renderPanel({ progress: { ...PROGRESS, lastDigestAt: null } });
    expect(screen.getByText("Delta sync ready")).toBeInTheDocument();
  });

  it("lists every change oldest first with its texts and badge", () => {
    renderPanel();
    const rows = within(screen.getByRole("list")).getAllByRole("listitem");
    expect(
      rows.map((row) => row.querySelector(".kv-sync__badge")?.textContent),
    ).toEqual(["PENDING", "SYNCING", "FAILED"]);

    const pending = itemNamed("Scores: JSS1 Mathematics");
    expect(pending).toBe(rows[0]);
    expect(within(pending).getByText("5 Mar 2024, 08:30")).toBeInTheDocument();
    expect(
      within(pending).getByText("1 staged attachment"),
    ).toBeInTheDocument();
    expect(within(pending).queryByRole("button")).toBeNull();

    // Without a label the action names the change.
    const syncing = itemNamed("REPORT_PUBLISH_TOGGLE");
    expect(
      within(syncing).getByText("5 Mar 2024, 08:31 • Attempt 1"),
    ).toBeInTheDocument();
    expect(within(syncing).queryByText(/staged attachment/)).toBeNull();
    expect(within(syncing).queryByRole("button")).toBeNull();

    const failed = itemNamed("E-Note: Photosynthesis");
    expect(
      within(failed).getByText("5 Mar 2024, 08:32 • Attempt 2"),
    ).toBeInTheDocument();
    expect(
      within(failed).getByText("2 staged attachments"),
    ).toBeInTheDocument();
    expect(
      within(failed).getByText("Subject not found for this campus"),
    ).toBeInTheDocument();
    expect(within(failed).getByText("FAILED")).toHaveClass(
      "kv-sync__badge--failed",
    );
  });

  it("retries and discards a failed change by its id", () => {
    const { props } = renderPanel();
    const failed = itemNamed("E-Note: Photosynthesis");
    const retry = within(failed).getByRole("button", { name: "Retry" });
    expect(retry).toHaveAccessibleDescription("E-Note: Photosynthesis");
    fireEvent.click(retry);
    expect(props.onRetry).toHaveBeenCalledExactlyOnceWith("m-failed");
    fireEvent.click(
      within(failed).getByRole("button", { name: "Discard Change" }),
    );
    expect(props.onDiscard).toHaveBeenCalledExactlyOnceWith("m-failed");
    expect(props.onSyncAll).not.toHaveBeenCalled();
  });

  it.each([
    { name: "offline", isOnline: false, busyIds: [] },
    {
      name: "while that change is retried",
      isOnline: true,
      busyIds: ["m-failed"],
    },
  ])(
    "disables Retry $name but keeps Discard Change",
    ({ isOnline, busyIds }) => {
      const { props } = renderPanel({
        isOnline,
        busyItemIds: new Set(busyIds),
      });
      const failed = itemNamed("E-Note: Photosynthesis");
      const retry = within(failed).getByRole("button", { name: "Retry" });
      expect(retry).toBeDisabled();
      fireEvent.click(retry);
      expect(props.onRetry).not.toHaveBeenCalled();
      expect(
        within(failed).getByRole("button", { name: "Discard Change" }),
      ).toBeEnabled();
    },
  );

  it("keeps Retry of other changes enabled while one is retried", () => {
    const second = mutation({
      mutationId: "m-failed-2",
      label: "Bill: Term fees",
      status: "FAILED",
      createdAt: T0 + 300_000,
    });
    renderPanel({
      status: statusOf([...ITEMS, second]),
      busyItemIds: new Set(["m-failed"]),
    });
    expect(
      within(itemNamed("Bill: Term fees")).getByRole("button", {
        name: "Retry",
      }),
    ).toBeEnabled();
  });

  it("runs Sync All Now when online and idle", () => {
    const { props } = renderPanel();
    fireEvent.click(screen.getByRole("button", { name: "Sync All Now" }));
    expect(props.onSyncAll).toHaveBeenCalledOnce();
  });

  it.each([
    { name: "offline", isOnline: false, busy: false, text: "Sync All Now" },
    { name: "while running", isOnline: true, busy: true, text: "Syncing..." },
  ])("disables the sync button $name", ({ isOnline, busy, text }) => {
    const { props } = renderPanel({ isOnline, busy });
    const button = screen.getByRole("button", { name: text });
    expect(button).toBeDisabled();
    fireEvent.click(button);
    expect(props.onSyncAll).not.toHaveBeenCalled();
  });

  it("tells what is running in the subtitle", () => {
    const { rerender, props } = renderPanel({
      progress: {
        ...PROGRESS,
        isPrewarming: true,
        activeLabel: "Syncing reports summary...",
      },
    });
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveAccessibleDescription("Syncing reports summary...");
    rerender(<SyncPanel {...props} isOnline={false} />);
    expect(dialog).toHaveAccessibleDescription(
      "Working offline — changes saved locally",
    );
  });

  it("shows the engine's last error as an alert", () => {
    renderPanel({
      status: statusOf(ITEMS, { lastError: "Sync interrupted" }),
    });
    expect(screen.getByRole("alert")).toHaveTextContent("Sync interrupted");
  });

  it("shows no alert without an error", () => {
    renderPanel();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the empty state when nothing is queued", () => {
    renderPanel({ status: statusOf([]) });
    expect(screen.queryByRole("list")).toBeNull();
    expect(screen.getByText("Sync Queue Empty")).toBeInTheDocument();
    expect(
      screen.getByText(
        "Any scores, report edits, assessments, e-notes, or admin actions performed offline will appear here and sync automatically once connected.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole("dialog")).toHaveAccessibleDescription(
      "All sections & edits up to date",
    );
  });
});

describe("closing and focus", () => {
  it("closes on Escape and with the close button", () => {
    const { props } = renderPanel();
    fireEvent.keyDown(screen.getByRole("button", { name: "Sync All Now" }), {
      key: "Escape",
    });
    expect(props.onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  function Opener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button
          type="button"
          onClick={() => {
            setOpen(true);
          }}
        >
          Synced
        </button>
        {open && (
          <SyncPanel
            status={statusOf([])}
            progress={PROGRESS}
            isOnline
            busy={false}
            busyItemIds={new Set()}
            onSyncAll={() => undefined}
            onRetry={() => undefined}
            onDiscard={() => undefined}
            onClose={() => {
              setOpen(false);
            }}
            formats={FORMATS}
          />
        )}
      </>
    );
  }

  it("takes focus when it opens and gives it back when it closes", () => {
    render(<Opener />);
    const pill = screen.getByRole("button", { name: "Synced" });
    pill.focus();
    fireEvent.click(pill);
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveFocus();
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(pill).toHaveFocus();
  });

  it("keeps Tab inside the panel", () => {
    renderPanel();
    const close = screen.getByRole("button", { name: "Close" });
    const discard = screen.getByRole("button", { name: "Discard Change" });
    discard.focus();
    fireEvent.keyDown(discard, { key: "Tab" });
    expect(close).toHaveFocus();
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(discard).toHaveFocus();
  });
});
