// The integrity monitor: scoring as a table, and the live monitor on the
// page's real window and document (jsdom events, fake timers for the
// developer-tools poll).
import { act, fireEvent, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  DEVTOOLS_POLL_MS,
  integrityReportHeading,
  integrityReportRows,
  startIntegrityMonitor,
  summariseIntegrity,
  useIntegrityMonitor,
  type IntegrityEvent,
  type IntegrityEventType,
  type IntegrityMonitor,
} from "./integrityMonitor";

function events(counts: Partial<Record<IntegrityEventType, number>>) {
  const list: IntegrityEvent[] = [];
  for (const [type, count] of Object.entries(counts)) {
    for (let i = 0; i < count; i += 1) {
      list.push({
        type: type as IntegrityEventType,
        timestamp: "2026-01-01T00:00:00.000Z",
      });
    }
  }
  return list;
}

describe("summariseIntegrity", () => {
  it.each([
    {
      name: "3 pastes, 1 print, 1 screenshot",
      counts: { paste: 3, print_attempt: 1, screenshot_attempt: 1 },
      flags: 11,
      risk: "medium",
    },
    {
      name: "window blurs, right clicks, drags and full-screen exits alone",
      counts: {
        window_blur: 40,
        right_click: 10,
        drag: 10,
        fullscreen_exit: 10,
      },
      flags: 0,
      risk: "low",
    },
    {
      name: "7 copies",
      counts: { copy: 7 },
      flags: 7,
      risk: "low",
    },
    {
      name: "copy, cut and 3 hidden pages",
      counts: { copy: 1, cut: 1, visibility_hidden: 3 },
      flags: 8,
      risk: "medium",
    },
    {
      name: "4 devtools and 1 print",
      counts: { devtools_open: 4, print_attempt: 1 },
      flags: 19,
      risk: "medium",
    },
    {
      name: "4 screenshots",
      counts: { screenshot_attempt: 4 },
      flags: 20,
      risk: "high",
    },
  ] as const)("$name: $flags flags, $risk", ({ counts, flags, risk }) => {
    const summary = summariseIntegrity(events(counts));
    expect(summary.totalFlags).toBe(flags);
    expect(summary.riskLevel).toBe(risk);
  });

  it("gives the report rows and the heading", () => {
    const summary = summariseIntegrity(
      events({
        copy: 2,
        cut: 1,
        paste: 3,
        visibility_hidden: 2,
        window_blur: 5,
        print_attempt: 1,
        screenshot_attempt: 1,
        devtools_open: 1,
      }),
    );
    expect(integrityReportRows(summary)).toEqual([
      { label: "Copy events", value: 2 },
      { label: "Cut events", value: 1 },
      { label: "Paste events", value: 3 },
      { label: "Tab/Window switches", value: 7 },
      { label: "Print attempts", value: 1 },
      { label: "Screenshot attempts", value: 1 },
      { label: "DevTools opens", value: 1 },
    ]);
    // 2 + 1 + 3 + 2×2 + 3 + 5 + 4 = 22
    expect(summary.totalFlags).toBe(22);
    expect(integrityReportHeading(summary.riskLevel)).toBe(
      "Integrity Report — High Risk",
    );
    expect(integrityReportHeading("low")).toBe("Integrity Report — Low Risk");
    expect(integrityReportHeading("medium")).toBe(
      "Integrity Report — Medium Risk",
    );
  });
});

describe("the live monitor", () => {
  let monitor: IntegrityMonitor;

  beforeEach(() => {
    vi.useFakeTimers();
    monitor = startIntegrityMonitor(window);
  });

  afterEach(() => {
    monitor.stop();
    vi.useRealTimers();
  });

  const recorded = () =>
    monitor.report().events.map(({ type, detail }) => ({ type, detail }));

  it("records each page event with its type", () => {
    fireEvent.copy(document);
    fireEvent.cut(document.body);
    fireEvent.contextMenu(document.body);
    fireEvent.dragStart(document.body);
    fireEvent.blur(window);
    window.dispatchEvent(new Event("beforeprint"));
    Object.defineProperty(document, "visibilityState", {
      configurable: true,
      get: () => "hidden",
    });
    fireEvent(document, new Event("visibilitychange"));
    Reflect.deleteProperty(document, "visibilityState");
    fireEvent(document, new Event("fullscreenchange"));
    expect(recorded().map((event) => event.type)).toEqual([
      "copy",
      "cut",
      "right_click",
      "drag",
      "window_blur",
      "print_attempt",
      "visibility_hidden",
      "fullscreen_exit",
    ]);
    const [first] = monitor.report().events;
    expect(Number.isNaN(Date.parse(first?.timestamp ?? ""))).toBe(false);
  });

  it("quotes the first 80 characters of a paste", () => {
    const long = "x".repeat(100);
    const paste = (text: string) => {
      fireEvent.paste(document.body, {
        clipboardData: { getData: () => text },
      });
    };
    paste("hello");
    paste(long);
    paste("");
    expect(recorded()).toEqual([
      { type: "paste", detail: '"hello"…' },
      { type: "paste", detail: `"${"x".repeat(80)}"…` },
      { type: "paste", detail: undefined },
    ]);
  });

  it.each([
    {
      name: "PrintScreen",
      key: "PrintScreen",
      mods: {},
      expected: [["screenshot_attempt", "PrintScreen key"]],
    },
    {
      name: "Ctrl+Shift+S",
      key: "S",
      mods: { ctrlKey: true, shiftKey: true },
      expected: [["screenshot_attempt", "Ctrl+Shift+S"]],
    },
    {
      name: "Meta+Shift+S gives two events",
      key: "S",
      mods: { metaKey: true, shiftKey: true },
      expected: [
        ["screenshot_attempt", "Ctrl+Shift+S"],
        ["screenshot_attempt", "Win+Shift+S"],
      ],
    },
    {
      name: "Meta+Shift+X",
      key: "x",
      mods: { metaKey: true, shiftKey: true },
      expected: [["screenshot_attempt", "Win+Shift+X"]],
    },
    {
      name: "Ctrl+S alone",
      key: "s",
      mods: { ctrlKey: true },
      expected: [],
    },
    {
      name: "F12",
      key: "F12",
      mods: {},
      expected: [["devtools_open", "F12 blocked"]],
    },
  ])("key $name", ({ key, mods, expected }) => {
    const allowed = fireEvent.keyDown(document.body, { key, ...mods });
    expect(recorded().map((event) => [event.type, event.detail])).toEqual(
      expected,
    );
    // Only F12 is held back from the page.
    expect(allowed).toBe(key !== "F12");
  });

  it("records developer tools once while the gap holds, again after it cleared", () => {
    const setOuter = (width: number, height: number) => {
      Object.defineProperty(window, "outerWidth", {
        configurable: true,
        value: width,
      });
      Object.defineProperty(window, "outerHeight", {
        configurable: true,
        value: height,
      });
    };
    const { innerWidth, innerHeight } = window;
    setOuter(innerWidth + 160, innerHeight);
    vi.advanceTimersByTime(DEVTOOLS_POLL_MS * 3);
    expect(recorded()).toEqual([]);

    setOuter(innerWidth + 161, innerHeight);
    vi.advanceTimersByTime(DEVTOOLS_POLL_MS * 5);
    expect(recorded()).toEqual([{ type: "devtools_open", detail: undefined }]);

    setOuter(innerWidth, innerHeight);
    vi.advanceTimersByTime(DEVTOOLS_POLL_MS);
    setOuter(innerWidth, innerHeight + 300);
    vi.advanceTimersByTime(DEVTOOLS_POLL_MS * 4);
    expect(recorded()).toHaveLength(2);
    setOuter(innerWidth, innerHeight);
  });

  it("removes every listener and the poll on stop", () => {
    monitor.stop();
    fireEvent.copy(document);
    fireEvent.blur(window);
    fireEvent.keyDown(document.body, { key: "PrintScreen" });
    Object.defineProperty(window, "outerWidth", {
      configurable: true,
      value: window.innerWidth + 500,
    });
    vi.advanceTimersByTime(DEVTOOLS_POLL_MS * 3);
    Object.defineProperty(window, "outerWidth", {
      configurable: true,
      value: window.innerWidth,
    });
    expect(recorded()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("useIntegrityMonitor", () => {
  it("starts empty each time it is enabled and keeps the last report after", () => {
    const { result, rerender } = renderHook(
      ({ enabled }) => useIntegrityMonitor(enabled),
      { initialProps: { enabled: true } },
    );
    act(() => {
      fireEvent.copy(document);
    });
    expect(result.current().summary.copyCount).toBe(1);

    rerender({ enabled: false });
    fireEvent.copy(document);
    expect(result.current().summary.copyCount).toBe(1);

    rerender({ enabled: true });
    expect(result.current().events).toEqual([]);
  });
});
