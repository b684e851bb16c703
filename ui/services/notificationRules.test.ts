// The centre's pure rules: the items it accepts from a reply, the labels and
// texts it shows, and the Exam Room's alert pop-ups.
import { describe, expect, it } from "vitest";

import {
  cbtAlertPopup,
  itemLabel,
  itemsOf,
  keptIds,
  matchesSearch,
  recentItems,
  subLine,
  type NotificationItem,
} from "./notificationRules";

const base: NotificationItem = {
  id: "n",
  title: "Sports Day",
  body: "Bring your kit.",
  isRead: false,
  createdAt: "2026-03-01T10:00:00.000Z",
  source: "SCHOOL_ANNOUNCEMENT",
};

describe("notification rules", () => {
  it("reads only the reply's notifications array and skips items without an id", () => {
    expect(itemsOf({ items: [base] })).toEqual([]);
    expect(itemsOf([base])).toEqual([]);
    expect(itemsOf(null)).toEqual([]);
    expect(
      itemsOf({
        notifications: [
          { ...base, id: "  " },
          { ...base, id: 42, isRead: "yes", category: "" },
          "junk",
        ],
      }),
    ).toEqual([{ ...base, id: "42", isRead: false }]);
  });

  it.each([
    [{}, "School Notice"],
    [{ source: "DIRECTOR_CIRCULAR" }, "Director Circular"],
    [{ source: "ASSESSMENT_ALERT" }, "Assessment"],
    [{ source: "FINANCE_ALERT" }, "Billing"],
    [{ source: "SOMETHING_NEW" }, "Portal Alert"],
    [{ source: "FINANCE_ALERT", category: "Fees" }, "Fees"],
  ])("labels %j as %s", (patch, label) => {
    expect(itemLabel({ ...base, ...patch })).toBe(label);
  });

  it.each([
    [0, "All caught up • System push active"],
    [1, "1 unread notification • System push active"],
    [7, "7 unread notifications • System push active"],
  ])("sums up %i unread as %s", (count, text) => {
    expect(subLine(count)).toBe(text);
  });

  it("searches title, body, sender and category, trimmed and in any case", () => {
    const item = { ...base, senderName: "Mrs Okafor", category: "Events" };
    for (const query of ["sports", " KIT ", "okafor", "events", ""]) {
      expect(matchesSearch(item, query)).toBe(true);
    }
    expect(matchesSearch(item, "exam")).toBe(false);
    // Fields are joined by blanks: a query across two of them matches.
    expect(matchesSearch(item, "kit. mrs")).toBe(true);
  });

  it("counts only parseable times within two minutes as recent", () => {
    const now = Date.parse("2026-03-01T10:02:00.000Z");
    const items = [
      { ...base, id: "edge", createdAt: "2026-03-01T10:00:00.000Z" },
      { ...base, id: "old", createdAt: "2026-03-01T09:59:59.000Z" },
      { ...base, id: "bad", createdAt: "yesterday" },
    ];
    expect(recentItems(items, now).map((i) => i.id)).toEqual(["edge"]);
  });

  it("keeps the last ids added", () => {
    expect(keptIds(["a", "b", "c", "d"], 2)).toEqual(["c", "d"]);
    expect(keptIds(["a"], 2)).toEqual(["a"]);
  });

  it.each([
    [
      {
        type: "RETAKE_RESET",
        examId: "e1",
        title: "Retake Required: Maths",
        message: "Reset.",
        reason: "Blank script",
      },
      {
        id: "RETAKE_RESET_e1_Retake Required: Maths",
        title: "Retake Required: Maths",
        body: 'Reset. — Reason: "Blank script"',
      },
    ],
    [
      { id: "g1", type: "GRADED", title: "", message: "" },
      {
        id: "g1",
        title: "VarnelPortal CBT Alert",
        body: "You have a new assessment notification.",
      },
    ],
  ])("turns the Exam Room alert %j into a pop-up", (alert, popup) => {
    expect(cbtAlertPopup(alert)).toEqual({
      ...popup,
      routeTab: "notifications",
    });
  });
});
