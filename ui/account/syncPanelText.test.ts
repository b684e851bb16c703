import { describe, expect, it } from "vitest";

import {
  createPanelFormats,
  itemMeta,
  itemsOldestFirst,
  itemTitle,
  lastCheckedText,
  stagedAttachmentsText,
  subtitle,
  syncButtonText,
  tiles,
  type PanelProgress,
  type PanelStatus,
} from "./syncPanelText";

const UTC_GB = createPanelFormats("en-GB", "UTC");
// 5 March 2024, 14:05:09 UTC
const AT = Date.UTC(2024, 2, 5, 14, 5, 9);

const idleStatus: Pick<
  PanelStatus,
  "pendingCount" | "failedCount" | "isSyncing"
> = {
  pendingCount: 0,
  failedCount: 0,
  isSyncing: false,
};

const idleProgress: PanelProgress = {
  isPrewarming: false,
  isCheckingDigest: false,
  activeLabel: null,
  cachedSectionsCount: 0,
  lastDigestAt: null,
  lastDeltaUpdateAt: null,
};

describe("subtitle", () => {
  const cases: {
    name: string;
    status?: Partial<typeof idleStatus>;
    progress?: Partial<PanelProgress>;
    online?: boolean;
    busy?: boolean;
    expected: string;
  }[] = [
    {
      name: "offline wins over running work and failures",
      status: { isSyncing: true, failedCount: 2, pendingCount: 3 },
      progress: { isPrewarming: true, activeLabel: "Syncing bootstrap..." },
      online: false,
      busy: true,
      expected: "Working offline — changes saved locally",
    },
    {
      name: "a running flush without a label",
      status: { isSyncing: true, failedCount: 1 },
      expected: "Synchronizing with portal...",
    },
    {
      name: "Sync All Now running",
      status: { pendingCount: 4 },
      busy: true,
      expected: "Synchronizing with portal...",
    },
    {
      name: "a prefetch run shows the prefetcher's label",
      status: { failedCount: 1 },
      progress: { isPrewarming: true, activeLabel: "Syncing admins..." },
      expected: "Syncing admins...",
    },
    {
      name: "a digest check without a label",
      progress: { isCheckingDigest: true },
      expected: "Synchronizing with portal...",
    },
    {
      name: "a blank label counts as none",
      progress: { isCheckingDigest: true, activeLabel: "  " },
      expected: "Synchronizing with portal...",
    },
    {
      name: "a stale label while idle is not shown",
      status: { pendingCount: 1 },
      progress: { activeLabel: "Preparing offline workspace..." },
      expected: "1 change queued",
    },
    {
      name: "one failed item",
      status: { failedCount: 1, pendingCount: 5 },
      expected: "1 item need attention",
    },
    {
      name: "several failed items",
      status: { failedCount: 3 },
      expected: "3 items need attention",
    },
    {
      name: "one queued change",
      status: { pendingCount: 1 },
      expected: "1 change queued",
    },
    {
      name: "several queued changes",
      status: { pendingCount: 12 },
      expected: "12 changes queued",
    },
    { name: "all clear", expected: "All sections & edits up to date" },
  ];

  it.each(cases)("$name", (c) => {
    expect(
      subtitle(
        { ...idleStatus, ...c.status },
        { ...idleProgress, ...c.progress },
        c.online ?? true,
        c.busy ?? false,
      ),
    ).toBe(c.expected);
  });
});

describe("tiles", () => {
  it("shows cached sections, outbox and conflicts in that order", () => {
    expect(
      tiles(
        { pendingCount: 3, failedCount: 2 },
        { cachedSectionsCount: 14 },
      ).map(({ label, value, count }) => [label, value, count]),
    ).toEqual([
      ["Vault", "14 Cached", 14],
      ["Outbox", "3 Pending", 3],
      ["Conflicts", "2", 2],
    ]);
  });

  it("shows zeros as figures", () => {
    expect(
      tiles(
        { pendingCount: 0, failedCount: 0 },
        { cachedSectionsCount: 0 },
      ).map((tile) => tile.value),
    ).toEqual(["0 Cached", "0 Pending", "0"]);
  });
});

describe("times", () => {
  it.each([
    [null, "Delta sync ready"],
    [AT, "Last checked: 14:05:09"],
    [0, "Last checked: 00:00:00"],
  ])("last checked at %s", (at, expected) => {
    expect(lastCheckedText(at, UTC_GB)).toBe(expected);
  });

  it("writes times in the given zone", () => {
    const lagos = createPanelFormats("en-GB", "Africa/Lagos");
    expect(lastCheckedText(AT, lagos)).toBe("Last checked: 15:05:09");
  });

  it.each([
    [0, "5 Mar 2024, 14:05"],
    [1, "5 Mar 2024, 14:05 • Attempt 1"],
    [4, "5 Mar 2024, 14:05 • Attempt 4"],
  ])("meta line with %i attempts", (attempts, expected) => {
    expect(itemMeta({ createdAt: AT, attempts }, UTC_GB)).toBe(expected);
  });
});

describe("item texts", () => {
  it.each([
    [0, null],
    [1, "1 staged attachment"],
    [2, "2 staged attachments"],
    [11, "11 staged attachments"],
  ])("%i staged files", (count, expected) => {
    expect(stagedAttachmentsText(count)).toBe(expected);
  });

  it.each([
    ["Score sheet: JSS1 Maths", "SCORE_BULK_SAVE", "Score sheet: JSS1 Maths"],
    [null, "SCORE_BULK_SAVE", "SCORE_BULK_SAVE"],
    ["", "ENOTE_CREATE", "ENOTE_CREATE"],
    ["   ", "ENOTE_CREATE", "ENOTE_CREATE"],
  ])("label %j of %s reads %s", (label, action, expected) => {
    expect(itemTitle({ label, action })).toBe(expected);
  });

  it("names the button by whether a sync is running", () => {
    expect(syncButtonText(false)).toBe("Sync All Now");
    expect(syncButtonText(true)).toBe("Syncing...");
  });

  it("orders changes oldest first and keeps ties in their order", () => {
    const items = [
      { id: "c", createdAt: 30 },
      { id: "a", createdAt: 10 },
      { id: "b1", createdAt: 20 },
      { id: "b2", createdAt: 20 },
    ];
    expect(itemsOldestFirst(items).map((item) => item.id)).toEqual([
      "a",
      "b1",
      "b2",
      "c",
    ]);
    expect(items[0]?.id).toBe("c");
  });
});
