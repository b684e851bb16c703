// The integrity monitor of the practical workspace: it records what may be a
// candidate reaching outside the exam (copying, pasting, leaving the window,
// printing, screenshot keys, developer tools) and scores it into a risk level
// shown before submitting. It blocks nothing except F12.
import { useCallback, useEffect, useRef } from "react";

export type IntegrityEventType =
  | "copy"
  | "cut"
  | "paste"
  | "right_click"
  | "drag"
  | "window_blur"
  | "visibility_hidden"
  | "print_attempt"
  | "fullscreen_exit"
  | "devtools_open"
  | "screenshot_attempt";

export interface IntegrityEvent {
  type: IntegrityEventType;
  /** ISO text of the moment it was recorded. */
  timestamp: string;
  detail?: string;
}

export type RiskLevel = "low" | "medium" | "high";

export interface IntegritySummary {
  copyCount: number;
  cutCount: number;
  pasteCount: number;
  /** Times the page became hidden. */
  tabBlurCount: number;
  windowBlurCount: number;
  printCount: number;
  screenshotAttempts: number;
  devtoolsOpenCount: number;
  totalFlags: number;
  riskLevel: RiskLevel;
}

export interface IntegrityReport {
  events: IntegrityEvent[];
  summary: IntegritySummary;
}

/** How often the window's outer and inner sizes are compared. */
export const DEVTOOLS_POLL_MS = 2000;
/** A docked developer-tools pane widens the gap between them beyond this. */
export const DEVTOOLS_GAP_PX = 160;
const PASTE_DETAIL_CHARS = 80;

export const HIGH_RISK_FLAGS = 20;
export const MEDIUM_RISK_FLAGS = 8;

export function summariseIntegrity(
  events: readonly IntegrityEvent[],
): IntegritySummary {
  const count = (type: IntegrityEventType) =>
    events.filter((event) => event.type === type).length;
  const copyCount = count("copy");
  const cutCount = count("cut");
  const pasteCount = count("paste");
  const tabBlurCount = count("visibility_hidden");
  const windowBlurCount = count("window_blur");
  const printCount = count("print_attempt");
  const screenshotAttempts = count("screenshot_attempt");
  const devtoolsOpenCount = count("devtools_open");
  const totalFlags =
    copyCount +
    cutCount +
    pasteCount +
    2 * tabBlurCount +
    3 * printCount +
    5 * screenshotAttempts +
    4 * devtoolsOpenCount;
  const riskLevel: RiskLevel =
    totalFlags >= HIGH_RISK_FLAGS
      ? "high"
      : totalFlags >= MEDIUM_RISK_FLAGS
        ? "medium"
        : "low";
  return {
    copyCount,
    cutCount,
    pasteCount,
    tabBlurCount,
    windowBlurCount,
    printCount,
    screenshotAttempts,
    devtoolsOpenCount,
    totalFlags,
    riskLevel,
  };
}

const RISK_LABELS: Record<RiskLevel, string> = {
  low: "Low Risk",
  medium: "Medium Risk",
  high: "High Risk",
};

export function riskLabel(level: RiskLevel): string {
  return RISK_LABELS[level];
}

/** The heading of the report in the submission review. */
export function integrityReportHeading(level: RiskLevel): string {
  return `Integrity Report — ${riskLabel(level)}`;
}

export function integrityReportRows(
  summary: IntegritySummary,
): { label: string; value: number }[] {
  return [
    { label: "Copy events", value: summary.copyCount },
    { label: "Cut events", value: summary.cutCount },
    { label: "Paste events", value: summary.pasteCount },
    {
      label: "Tab/Window switches",
      value: summary.tabBlurCount + summary.windowBlurCount,
    },
    { label: "Print attempts", value: summary.printCount },
    { label: "Screenshot attempts", value: summary.screenshotAttempts },
    { label: "DevTools opens", value: summary.devtoolsOpenCount },
  ];
}

/** The detail of a paste: its first characters, quoted. */
export function pasteDetail(text: string): string | undefined {
  if (text === "") return undefined;
  return `"${text.slice(0, PASTE_DETAIL_CHARS)}"…`;
}

/** The screenshot and developer-tools keys one key press stands for. */
export function keyFlags(
  event: Pick<
    KeyboardEvent,
    "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey"
  >,
): { type: IntegrityEventType; detail: string }[] {
  const flags: { type: IntegrityEventType; detail: string }[] = [];
  const key = event.key.toLowerCase();
  if (event.key === "PrintScreen") {
    flags.push({ type: "screenshot_attempt", detail: "PrintScreen key" });
  }
  if ((event.ctrlKey || event.metaKey) && event.shiftKey && key === "s") {
    flags.push({ type: "screenshot_attempt", detail: "Ctrl+Shift+S" });
  }
  if (event.metaKey && event.shiftKey && (key === "s" || key === "x")) {
    flags.push({
      type: "screenshot_attempt",
      detail: `Win+Shift+${key.toUpperCase()}`,
    });
  }
  if (event.key === "F12") {
    flags.push({ type: "devtools_open", detail: "F12 blocked" });
  }
  return flags;
}

export interface IntegrityMonitor {
  report(): IntegrityReport;
  stop(): void;
}

/** Starts recording on `target` (the page's window); `stop` removes everything. */
export function startIntegrityMonitor(
  target: Window = window,
): IntegrityMonitor {
  const events: IntegrityEvent[] = [];
  const record = (type: IntegrityEventType, detail?: string) => {
    const event: IntegrityEvent = { type, timestamp: new Date().toISOString() };
    if (detail !== undefined) event.detail = detail;
    events.push(event);
  };
  const doc = target.document;
  const removers: (() => void)[] = [];
  const on = <K extends keyof DocumentEventMap>(
    type: K,
    handler: (event: DocumentEventMap[K]) => void,
  ) => {
    doc.addEventListener(type, handler);
    removers.push(() => {
      doc.removeEventListener(type, handler);
    });
  };
  const onWindow = <K extends keyof WindowEventMap>(
    type: K,
    handler: (event: WindowEventMap[K]) => void,
  ) => {
    target.addEventListener(type, handler);
    removers.push(() => {
      target.removeEventListener(type, handler);
    });
  };

  on("copy", () => {
    record("copy");
  });
  on("cut", () => {
    record("cut");
  });
  on("paste", (event) => {
    record("paste", pasteDetail(event.clipboardData?.getData("text") ?? ""));
  });
  on("contextmenu", () => {
    record("right_click");
  });
  on("dragstart", () => {
    record("drag");
  });
  onWindow("blur", () => {
    record("window_blur");
  });
  on("visibilitychange", () => {
    if (doc.visibilityState === "hidden") record("visibility_hidden");
  });
  onWindow("beforeprint", () => {
    record("print_attempt");
  });
  on("fullscreenchange", () => {
    // Some engines leave the property undefined rather than null.
    const element = doc.fullscreenElement as Element | null | undefined;
    if (element === null || element === undefined) record("fullscreen_exit");
  });
  on("keydown", (event) => {
    const flags = keyFlags(event);
    for (const flag of flags) record(flag.type, flag.detail);
    if (event.key === "F12") event.preventDefault();
  });

  let devtoolsSeen = false;
  const poll = target.setInterval(() => {
    const open =
      target.outerWidth - target.innerWidth > DEVTOOLS_GAP_PX ||
      target.outerHeight - target.innerHeight > DEVTOOLS_GAP_PX;
    if (open && !devtoolsSeen) record("devtools_open");
    devtoolsSeen = open;
  }, DEVTOOLS_POLL_MS);
  removers.push(() => {
    target.clearInterval(poll);
  });

  return {
    report: () => ({
      events: [...events],
      summary: summariseIntegrity(events),
    }),
    stop: () => {
      for (const remove of removers.splice(0)) remove();
    },
  };
}

const EMPTY_REPORT: IntegrityReport = {
  events: [],
  summary: summariseIntegrity([]),
};

/** Runs the monitor while `enabled`; returns a getter of the current report. */
export function useIntegrityMonitor(enabled: boolean): () => IntegrityReport {
  const monitor = useRef<IntegrityMonitor | null>(null);
  const last = useRef<IntegrityReport>(EMPTY_REPORT);
  useEffect(() => {
    if (!enabled) return undefined;
    const running = startIntegrityMonitor();
    monitor.current = running;
    last.current = EMPTY_REPORT;
    return () => {
      last.current = running.report();
      running.stop();
      if (monitor.current === running) monitor.current = null;
    };
  }, [enabled]);
  return useCallback(() => monitor.current?.report() ?? last.current, []);
}
