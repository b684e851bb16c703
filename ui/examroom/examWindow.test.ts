import { describe, expect, it } from "vitest";

import { isWindowClosed, isWindowNotYetOpen } from "./examWindow";

const NOW = Date.parse("2026-03-10T12:00:00Z");

describe("exam window", () => {
  it.each([
    [{}, false, false],
    [{ endAt: "2026-03-10T11:59:59Z" }, true, false],
    [{ endAt: "2026-03-10T12:00:01Z" }, false, false],
    // endAt wins over endTime; startAt over startTime.
    [
      { endAt: "2026-03-11T00:00:00Z", endTime: "2026-03-01T00:00:00Z" },
      false,
      false,
    ],
    [{ endAt: null, endTime: "2026-03-01T00:00:00Z" }, true, false],
    [{ startTime: "2026-03-10T13:00:00Z" }, false, true],
    [
      { startAt: "2026-03-10T11:00:00Z", startTime: "2026-03-10T13:00:00Z" },
      false,
      false,
    ],
    // A closed window is not "not yet open", whatever its start says.
    [
      { startAt: "2026-03-11T00:00:00Z", endAt: "2026-03-09T00:00:00Z" },
      true,
      false,
    ],
    // Text that is no date counts as absent.
    [{ startAt: "soon", endAt: "tomorrow" }, false, false],
  ])("%j: closed %s, not yet open %s", (exam, closed, notYetOpen) => {
    expect(isWindowClosed(exam, NOW)).toBe(closed);
    expect(isWindowNotYetOpen(exam, NOW)).toBe(notYetOpen);
  });
});
