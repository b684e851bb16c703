import { describe, expect, it } from "vitest";

import {
  bottomBarItems,
  countBadge,
  frameTitle,
  initialsFor,
  navBadge,
  notificationsTarget,
  sidebarName,
  syncPillState,
  unreadToShow,
} from "./frameRules";
import { PROFILE_TAB, type NavItem } from "./shellTypes";

const NAV: NavItem[] = [
  { id: "overview", label: "Executive Overview", icon: "dashboard" },
  { id: "notifications", label: "Notifications", icon: "bell" },
  {
    id: "oversight",
    label: "Academic Oversight",
    icon: "book",
    children: [
      { id: "exams", label: "Exams & CBT Hub" },
      { id: "broadsheet", label: "Master Broadsheets" },
    ],
  },
  { id: "announcements", label: "Announcements", icon: "megaphone" },
];

describe("the header title", () => {
  it.each([
    ["an item", NAV, "overview", "Executive Overview"],
    ["a child", NAV, "broadsheet", "Academic Oversight — Master Broadsheets"],
    ["a group by its own id", NAV, "oversight", "Academic Oversight"],
    ["the profile page", NAV, PROFILE_TAB, "My Profile & Password"],
    [
      "the profile page without items",
      [],
      PROFILE_TAB,
      "My Profile & Password",
    ],
    ["an unknown tab", NAV, "nowhere", "Executive Overview"],
    ["no items", [], "overview", "Workspace"],
  ])("for %s", (_case, items: NavItem[], tab: string, title: string) => {
    expect(frameTitle(items, tab)).toBe(title);
  });
});

const IDLE = {
  isPrewarming: false,
  isCheckingDigest: false,
  activeLabel: null,
};
const PREWARMING = {
  isPrewarming: true,
  isCheckingDigest: false,
  activeLabel: "Syncing admins directory...",
};
const CHECKING = { ...IDLE, isCheckingDigest: true };

function status(pendingCount: number, failedCount: number, isSyncing = false) {
  return { pendingCount, failedCount, isSyncing };
}

describe("the sync pill", () => {
  it.each([
    // online
    [
      status(0, 0),
      IDLE,
      true,
      "Synced",
      "All sections synced locally — click for sync activity",
      "synced",
    ],
    [
      status(3, 0),
      IDLE,
      true,
      "3 Queued",
      "3 queued change(s) — click to inspect or sync",
      "queued",
    ],
    [
      status(1, 0),
      IDLE,
      true,
      "1 Queued",
      "1 queued change(s) — click to inspect or sync",
      "queued",
    ],
    [
      status(0, 1),
      IDLE,
      true,
      "1 Conflict",
      "1 sync conflict(s) need attention — click to inspect",
      "conflict",
    ],
    [
      status(4, 2, true),
      PREWARMING,
      true,
      "2 Conflicts",
      "2 sync conflict(s) need attention — click to inspect",
      "conflict",
    ],
    [
      status(2, 0, true),
      IDLE,
      true,
      "Syncing...",
      "Syncing with the portal — click for sync activity",
      "busy",
    ],
    [
      status(2, 0),
      CHECKING,
      true,
      "Syncing...",
      "Syncing with the portal — click for sync activity",
      "busy",
    ],
    [
      status(2, 0, true),
      PREWARMING,
      true,
      "Pre-warming...",
      "Syncing admins directory...",
      "busy",
    ],
    [
      status(0, 0),
      { ...PREWARMING, activeLabel: null },
      true,
      "Pre-warming...",
      "Syncing with the portal — click for sync activity",
      "busy",
    ],
    // offline: every waiting change counts, failed ones too
    [
      status(2, 1),
      IDLE,
      false,
      "Offline (3)",
      "Offline mode active — click to view local queue & vault",
      "offline",
    ],
    [
      status(0, 0),
      PREWARMING,
      false,
      "Offline",
      "Offline mode active — click to view local queue & vault",
      "offline",
    ],
    [
      status(0, 2, true),
      IDLE,
      false,
      "Offline (2)",
      "Offline mode active — click to view local queue & vault",
      "offline",
    ],
  ])(
    "%o with %o online=%s reads %s",
    (given, progress, online, label, title, tone) => {
      expect(syncPillState(given, progress, online)).toEqual({
        label,
        title,
        tone,
      });
    },
  );
});

describe("badges, initials and names", () => {
  it.each([
    [0, null],
    [-2, null],
    [Number.NaN, null],
    [null, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [4321, "99+"],
  ])("count %s shows %s", (count, text) => {
    expect(countBadge(count)).toBe(text);
  });

  it.each([
    [5, "5"],
    [0, null],
    ["New", "New"],
    ["  ", null],
    [undefined, null],
  ])("navigation badge %s shows %s", (badge, text) => {
    expect(navBadge(badge)).toBe(text);
  });

  it.each([
    ["Ngozi Okafor", "NO"],
    ["ngozi adaeze okafor", "NA"],
    ["Adaeze", "A"],
    ["  Émile   Zola ", "ÉZ"],
    ["", "U"],
    ["   ", "U"],
    [undefined, "U"],
  ])("initials of %j are %s", (name, initials) => {
    expect(initialsFor(name)).toBe(initials);
  });

  it.each([
    ["Brookfield Prep", "Lagos Group", "Brookfield Prep"],
    ["", "Lagos Group", "Lagos Group"],
    ["  ", null, "VarnelPortal"],
  ])("side bar name of %j / %j is %s", (schoolName, groupName, name) => {
    expect(sidebarName({ schoolName, groupName })).toBe(name);
  });

  it("the bell follows the notification centre once it has synced", () => {
    expect(unreadToShow(null, 7)).toBe(7);
    expect(unreadToShow(0, 7)).toBe(0);
    expect(unreadToShow(12, 7)).toBe(12);
  });
});

describe("routing", () => {
  it.each([
    ["announcements", "announcements"],
    ["exams", "exams"],
    ["oversight", "exams"],
    ["notifications", null],
    ["payments", null],
    ["", null],
    [undefined, null],
    [42, null],
  ])("a request for %j selects %s", (tab, target) => {
    expect(notificationsTarget(NAV, tab)).toBe(target);
  });

  it("the bottom bar offers the first three items, groups by their first child", () => {
    expect(bottomBarItems(NAV).map(({ item, tab }) => [item.id, tab])).toEqual([
      ["overview", "overview"],
      ["notifications", "notifications"],
      ["oversight", "exams"],
    ]);
    expect(bottomBarItems(NAV.slice(0, 1))).toHaveLength(1);
  });
});
