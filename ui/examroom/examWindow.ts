// When an exam may be sat: its window opens at `startAt` (else `startTime`)
// and closes at `endAt` (else `endTime`). A value that does not read as a
// date counts as absent.

export interface ExamWindowFields {
  startAt?: unknown;
  startTime?: unknown;
  endAt?: unknown;
  endTime?: unknown;
}

function present(value: unknown): boolean {
  return value !== null && value !== undefined && value !== "";
}

function time(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value.trim() === "") return null;
  const at = Date.parse(value);
  return Number.isNaN(at) ? null : at;
}

export function windowStart(exam: ExamWindowFields): number | null {
  return time(present(exam.startAt) ? exam.startAt : exam.startTime);
}

export function windowEnd(exam: ExamWindowFields): number | null {
  return time(present(exam.endAt) ? exam.endAt : exam.endTime);
}

/** An end exists and lies before `now`. */
export function isWindowClosed(exam: ExamWindowFields, now: number): boolean {
  const end = windowEnd(exam);
  return end !== null && end < now;
}

/** Not closed, and a start exists and lies after `now`. */
export function isWindowNotYetOpen(
  exam: ExamWindowFields,
  now: number,
): boolean {
  const start = windowStart(exam);
  return !isWindowClosed(exam, now) && start !== null && start > now;
}

const START_FORMAT = new Intl.DateTimeFormat("en-GB", {
  day: "2-digit",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

/** The start as a candidate reads it ("05 Jan, 09:30"), else "Scheduled Time". */
export function formatWindowStart(
  exam: ExamWindowFields,
  format: Intl.DateTimeFormat = START_FORMAT,
): string {
  const start = windowStart(exam);
  return start === null ? "Scheduled Time" : format.format(start);
}
