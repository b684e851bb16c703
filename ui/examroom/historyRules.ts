// The rules of the Exam Room's history and notification surfaces: the
// history figures and cards of each format, the history filter, the toasts'
// texts and their de-duplication, and the notification panel's filters,
// ages and score lines. Screens hold layout only; every text is here.
import { utcTimeText, type StoredNotification } from "./examStore";
import { isAssignmentEntry, portalPart, typeLabel } from "./portalTypes";
import { gradeLabel, showFigure } from "./reviewRules";

// ---------------------------------------------------------------------------
// Times

/**
 * A stored time text in milliseconds, or null when there is none or it does
 * not read. The store's "YYYY-MM-DD HH:MM:SS" (SQLite's CURRENT_TIMESTAMP)
 * is UTC.
 */
export function timeOf(value: string | null | undefined): number | null {
  if (typeof value !== "string" || value.trim() === "") return null;
  const text = utcTimeText(value.trim());
  const at = typeof text === "string" ? Date.parse(text) : NaN;
  return Number.isFinite(at) ? at : null;
}

// ---------------------------------------------------------------------------
// History

export type HistoryFilter = "ALL" | "TESTS" | "ASSIGNMENTS";

/** What the history reads of a submission (a row of `getSubmissions`). */
export interface HistoryEntry {
  id: string;
  examId: string;
  status: string | null;
  score: number | null;
  maxScore: number | null;
  percentage: number | null;
  createdAt: string | null;
  syncedAt: string | null;
  /** The server's submission time, where a record carries one. */
  submittedAt?: string | null;
  assessmentType: string | null;
  examTitle: string | null;
  subjectName: string | null;
  cbtMaxScore: number | null;
  practicalMaxScore: number | null;
}

export const HISTORY_TEXTS = {
  totalCompleted: "Total Completed",
  examsTaken: "Exams Taken",
  assignments: "Assignments",
  meanAverage: "Mean Average",
  noMean: "N/A",
  manualReview: "Manual review pending",
  filter: "Filter:",
  emptyTitle: "No Submissions Recorded",
  emptyFiltered: "No records found matching the selected filter.",
  emptyAll:
    "Your completed assessments and exam results will appear here once submitted.",
  awaiting: "Awaiting Teacher Grading",
  practicalPending: "Practical Pending",
  fullyGraded: "Fully Graded",
  practicalEvaluated: "Practical Part Evaluated",
} as const;

export const HISTORY_FILTERS: readonly { id: HistoryFilter; label: string }[] =
  [
    { id: "ALL", label: "All" },
    { id: "TESTS", label: "Tests & Exams" },
    { id: "ASSIGNMENTS", label: "Assignments" },
  ];

const given = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value);

const upper = (type: string | null | undefined) =>
  typeof type === "string" ? type.trim().toUpperCase() : "";

/** Combined: the type ends with "_CBE" or is "CBE". */
export function isCombinedType(type: string | null | undefined): boolean {
  return portalPart(type) === "CBE";
}

/**
 * Marked by a teacher alone, so without a figure of its own in the mean: the
 * wider reading (any "CBP" or "PRACTICAL" in the type), never a combined one.
 */
export function isPracticalOnlyType(type: string | null | undefined): boolean {
  const t = upper(type);
  if (isCombinedType(t)) return false;
  return (
    t.endsWith("_CBP") ||
    t === "CBP" ||
    t.includes("PRACTICAL") ||
    t.includes("CBP")
  );
}

const isGraded = (entry: HistoryEntry) => entry.status === "GRADED";

/** Whether a submission has a percentage of its own in the mean. */
export function countsInMean(entry: HistoryEntry): boolean {
  if (isPracticalOnlyType(entry.assessmentType)) return false;
  if (isCombinedType(entry.assessmentType)) {
    return isGraded(entry) && given(entry.percentage);
  }
  return true;
}

export interface HistoryFigures {
  totalCompleted: number;
  examsTaken: number;
  assignments: number;
  /** A whole percent ("72%"), or "N/A". */
  meanAverage: string;
  /** "Manual review pending" with "N/A", else null. */
  meanNote: string | null;
}

export function historyFigures(
  entries: readonly HistoryEntry[],
): HistoryFigures {
  const assignments = entries.filter((e) =>
    isAssignmentEntry(e.assessmentType),
  ).length;
  const counted = entries.filter(countsInMean);
  const sum = counted.reduce(
    (total, e) => total + (given(e.percentage) ? e.percentage : 0),
    0,
  );
  const none = counted.length === 0;
  return {
    totalCompleted: entries.length,
    examsTaken: entries.length - assignments,
    assignments,
    meanAverage: none
      ? HISTORY_TEXTS.noMean
      : `${String(Math.round(sum / counted.length))}%`,
    meanNote: none ? HISTORY_TEXTS.manualReview : null,
  };
}

export function matchesHistoryFilter(
  entry: HistoryEntry,
  filter: HistoryFilter,
): boolean {
  if (filter === "ALL") return true;
  const assignment = isAssignmentEntry(entry.assessmentType);
  return filter === "ASSIGNMENTS" ? assignment : !assignment;
}

/** The filter "View in History" sets for an exam: by its type. */
export function filterForType(type: string | null | undefined): HistoryFilter {
  return isAssignmentEntry(type) ? "ASSIGNMENTS" : "TESTS";
}

/** The time a card shows: synced, else submitted, else created. */
function entryTime(entry: HistoryEntry): number | null {
  return (
    timeOf(entry.syncedAt) ??
    timeOf(entry.submittedAt) ??
    timeOf(entry.createdAt)
  );
}

/**
 * The submissions the filter lets through, newest first; entries whose time
 * does not read keep their order after the dated ones.
 */
export function shownHistory<E extends HistoryEntry>(
  entries: readonly E[],
  filter: HistoryFilter,
): E[] {
  return entries
    .map((entry, index) => ({ entry, index, at: entryTime(entry) }))
    .filter(({ entry }) => matchesHistoryFilter(entry, filter))
    .sort((a, b) => {
      if (a.at === null || b.at === null) {
        if (a.at !== b.at) return a.at === null ? 1 : -1;
        return a.index - b.index;
      }
      return b.at - a.at || a.index - b.index;
    })
    .map(({ entry }) => entry);
}

export function countLine(shown: number, all: number): string {
  return `Showing ${String(shown)} of ${String(all)} submission${all === 1 ? "" : "s"}`;
}

export function historyEmptyText(filter: HistoryFilter): string {
  return filter === "ALL"
    ? HISTORY_TEXTS.emptyAll
    : HISTORY_TEXTS.emptyFiltered;
}

/** Day, short month and year in British English ("3 Jan 2026"). */
export function historyDate(entry: HistoryEntry): string | null {
  const at = entryTime(entry);
  if (at === null) return null;
  return new Date(at).toLocaleDateString("en-GB", {
    day: "numeric",
    month: "short",
    year: "numeric",
  });
}

export type BadgeTone = "pass" | "average" | "fail" | "pending" | "done";

export interface HistoryBadge {
  text: string;
  tone: BadgeTone;
}

export type CardFormat = "PRACTICAL" | "COMBINED" | "OTHER";

/** One history card as shown. */
export interface HistoryCard {
  id: string;
  examId: string;
  format: CardFormat;
  /** The large figure: a percent, or "MANUAL" for work still to be marked. */
  figure: string;
  /** The word under the figure ("PRACTICAL", "COMBINED", "CBT PART"), if any. */
  figureCaption: string | null;
  typeLabel: string;
  subject: string;
  title: string;
  /** The score line, in pieces: a label, the value, and a note after it. */
  score: { label: string; value: string; note: string | null };
  /** The grading state of the practical part of a combined submission. */
  detail: string | null;
  /** "• Submitted 3 Jan 2026" or "• Evaluated 3 Jan 2026"; null without a date. */
  dateLine: string | null;
  badges: HistoryBadge[];
}

const GRADE_TONES = { PASS: "pass", AVERAGE: "average", FAIL: "fail" } as const;

function gradeBadge(prefix: string, percentage: number): HistoryBadge {
  const label = gradeLabel(percentage);
  return { text: `${prefix}${label}`, tone: GRADE_TONES[label] };
}

function dateLine(word: string, entry: HistoryEntry): string | null {
  const date = historyDate(entry);
  return date === null ? null : `• ${word} ${date}`;
}

const titleOr = (title: string | null, fallback: string) =>
  typeof title === "string" && title.trim() !== "" ? title : fallback;

/** The objective part's maximum of a combined submission. */
export function objectiveMaximum(entry: HistoryEntry): number {
  if (given(entry.cbtMaxScore) && entry.cbtMaxScore > 0)
    return entry.cbtMaxScore;
  if (given(entry.maxScore) && entry.maxScore > 0)
    return Math.round(entry.maxScore / 2);
  return 100;
}

/** The practical part's maximum of a combined submission (at least 0). */
export function practicalMaximum(entry: HistoryEntry): number {
  if (given(entry.practicalMaxScore) && entry.practicalMaxScore > 0)
    return entry.practicalMaxScore;
  const total = given(entry.maxScore) ? entry.maxScore : 100;
  return Math.max(0, total - objectiveMaximum(entry));
}

function practicalCard(entry: HistoryEntry, base: CardBase): HistoryCard {
  const max = given(entry.maxScore) ? entry.maxScore : 100;
  const title = titleOr(entry.examTitle, "Practical Assessment");
  const graded =
    given(entry.score) && (isGraded(entry) || given(entry.percentage));
  if (!graded) {
    return {
      ...base,
      format: "PRACTICAL",
      title,
      figure: "MANUAL",
      figureCaption: null,
      score: {
        label: "Score: ",
        value: HISTORY_TEXTS.awaiting,
        note: `(${showFigure(max)} pts total)`,
      },
      detail: null,
      dateLine: dateLine("Submitted", entry),
      badges: [{ text: HISTORY_TEXTS.awaiting, tone: "pending" }],
    };
  }
  const score = entry.score ?? 0;
  const p = given(entry.percentage)
    ? entry.percentage
    : max === 0
      ? 0
      : Math.round((score / max) * 100);
  return {
    ...base,
    format: "PRACTICAL",
    title,
    figure: `${showFigure(p)}%`,
    figureCaption: "PRACTICAL",
    score: {
      label: "Practical Award: ",
      value: `${showFigure(score)} / ${showFigure(max)} pts (${showFigure(p)}%)`,
      note: null,
    },
    detail: null,
    dateLine: dateLine("Evaluated", entry),
    badges: [
      {
        text: `Graded (${gradeLabel(p)})`,
        tone: GRADE_TONES[gradeLabel(p)],
      },
    ],
  };
}

function combinedCard(entry: HistoryEntry, base: CardBase): HistoryCard {
  const title = titleOr(entry.examTitle, "Assessment");
  const score = entry.score ?? 0;
  if (isGraded(entry) && given(entry.percentage)) {
    const p = entry.percentage;
    const max = given(entry.maxScore) ? entry.maxScore : 100;
    return {
      ...base,
      format: "COMBINED",
      title,
      figure: `${showFigure(p)}%`,
      figureCaption: "COMBINED",
      score: {
        label: "Total: ",
        value: `${showFigure(score)} / ${showFigure(max)} pts (${showFigure(p)}%)`,
        note: null,
      },
      detail: HISTORY_TEXTS.practicalEvaluated,
      dateLine: dateLine("Evaluated", entry),
      badges: [
        gradeBadge("COMBINED: ", p),
        { text: HISTORY_TEXTS.fullyGraded, tone: "done" },
      ],
    };
  }
  const objective = objectiveMaximum(entry);
  const practical = practicalMaximum(entry);
  const p =
    objective === 0
      ? (entry.percentage ?? 0)
      : Math.round((score / objective) * 100);
  return {
    ...base,
    format: "COMBINED",
    title,
    figure: `${showFigure(p)}%`,
    figureCaption: "CBT PART",
    score: {
      label: "CBT Part: ",
      value: `${showFigure(score)} / ${showFigure(objective)} pts (${showFigure(p)}%)`,
      note: null,
    },
    detail: `Practical: ${HISTORY_TEXTS.awaiting}${
      practical > 0 ? ` (${showFigure(practical)} pts)` : ""
    }`,
    dateLine: dateLine("Submitted", entry),
    badges: [
      gradeBadge("CBT PART: ", p),
      { text: HISTORY_TEXTS.practicalPending, tone: "pending" },
    ],
  };
}

function otherCard(entry: HistoryEntry, base: CardBase): HistoryCard {
  const p = Math.round(given(entry.percentage) ? entry.percentage : 0);
  const max = given(entry.maxScore) ? showFigure(entry.maxScore) : "?";
  return {
    ...base,
    format: "OTHER",
    title: titleOr(entry.examTitle, "Assessment"),
    figure: `${String(p)}%`,
    figureCaption: null,
    score: {
      label: "Score: ",
      value: `${showFigure(entry.score ?? 0)} / ${max} pts`,
      note: null,
    },
    detail: null,
    dateLine: dateLine("Submitted", entry),
    badges: [gradeBadge("", p)],
  };
}

type CardBase = Pick<HistoryCard, "id" | "examId" | "typeLabel" | "subject">;

export function historyCard(entry: HistoryEntry): HistoryCard {
  const base: CardBase = {
    id: entry.id,
    examId: entry.examId,
    typeLabel: typeLabel(entry.assessmentType),
    subject: entry.subjectName ?? "",
  };
  switch (portalPart(entry.assessmentType)) {
    case "CBP":
      return practicalCard(entry, base);
    case "CBE":
      return combinedCard(entry, base);
    case "CBT":
      return otherCard(entry, base);
  }
}

// ---------------------------------------------------------------------------
// Toasts

/** A toast: a notification from the update check, or the portal's own INFO notice. */
export interface ExamToast {
  id: string;
  type: string;
  examId: string | null;
  title: string;
  message: string;
  reason?: string | null;
}

/** How long a toast stays unless dismissed. */
export const TOAST_LIFETIME_MS = 9_000;

export const TOAST_TEXTS = {
  retakeHeading: "Retake Required",
  gradedHeading: "Assessment Graded",
  examinerNote: "Examiner Note:",
  retakeNow: "Retake Now",
  viewHistory: "View in History",
  dismiss: "Dismiss",
} as const;

export const RETAKE_RESET = "RETAKE_RESET";
export const GRADED = "GRADED";
export const INFO = "INFO";

/** Text between curly quotes. */
export const curlyQuoted = (text: string) => `“${text}”`;

const filled = (text: string | null | undefined): text is string =>
  typeof text === "string" && text.trim() !== "";

export type ToastKind = "RETAKE" | "GRADED" | "INFO";

export interface ToastView {
  kind: ToastKind;
  /** The heading; null for a notice, whose title leads. */
  heading: string | null;
  title: string;
  /** "Examiner Note:" before the note of a retake, else null. */
  noteLabel: string | null;
  /** The quoted reason of a retake, or the message. */
  body: string;
}

export function toastView(toast: ExamToast): ToastView {
  if (toast.type === RETAKE_RESET) {
    return {
      kind: "RETAKE",
      heading: TOAST_TEXTS.retakeHeading,
      title: toast.title,
      noteLabel: TOAST_TEXTS.examinerNote,
      body: filled(toast.reason) ? curlyQuoted(toast.reason) : toast.message,
    };
  }
  if (toast.type === INFO) {
    return {
      kind: "INFO",
      heading: null,
      title: toast.title,
      noteLabel: null,
      body: toast.message,
    };
  }
  return {
    kind: "GRADED",
    heading: TOAST_TEXTS.gradedHeading,
    title: toast.title,
    noteLabel: null,
    body: toast.message,
  };
}

/** The second key a toast is known by: type + "_" + exam id. */
export const toastExamKey = (toast: Pick<ExamToast, "type" | "examId">) =>
  `${toast.type}_${toast.examId ?? ""}`;

/** Whether `toast` is already among the shown ones, by id or by type and exam. */
export function isToastShown(
  shown: readonly ExamToast[],
  toast: ExamToast,
): boolean {
  const key = toastExamKey(toast);
  return shown.some(
    (other) =>
      (toast.id !== "" && other.id === toast.id) || toastExamKey(other) === key,
  );
}

// ---------------------------------------------------------------------------
// The notification panel

export type InboxFilter = "ALL" | "RETAKES" | "GRADED";

export const INBOX_TEXTS = {
  heading: "Notification Center",
  subheading: "Assessment resets, retakes & grading alerts",
  markAllRead: "Mark read",
  clearAll: "Clear all notifications",
  deleteOne: "Delete notification",
  retakeBadge: "Retake Required",
  gradedBadge: "Graded",
  reasonLabel: "Reason for Retake",
  scoreLabel: "Score Obtained",
  retake: "Retake Assessment",
  viewHistory: "View in History",
  emptyTitle: "No Notifications",
  close: "Close",
  filters: "Notification filters",
} as const;

const INBOX_FILTER_LABELS: Record<InboxFilter, string> = {
  ALL: "All",
  RETAKES: "Retakes",
  GRADED: "Graded",
};

export const INBOX_FILTERS: readonly InboxFilter[] = [
  "ALL",
  "RETAKES",
  "GRADED",
];

type InboxItem = Pick<
  StoredNotification,
  "type" | "reason" | "message" | "score" | "maxScore" | "percentage"
>;

export function matchesInboxFilter(
  item: Pick<StoredNotification, "type">,
  filter: InboxFilter,
): boolean {
  if (filter === "RETAKES") return item.type === RETAKE_RESET;
  if (filter === "GRADED") return item.type === GRADED;
  return true;
}

/** "All (3)", "Retakes (1)", "Graded (2)". */
export function inboxFilterLabel(
  items: readonly Pick<StoredNotification, "type">[],
  filter: InboxFilter,
): string {
  const count = items.filter((item) => matchesInboxFilter(item, filter)).length;
  return `${INBOX_FILTER_LABELS[filter]} (${String(count)})`;
}

export function inboxEmptyText(filter: InboxFilter): string {
  switch (filter) {
    case "ALL":
      return "You're all caught up! Updates regarding assessment retakes and published grades will appear here.";
    case "RETAKES":
      return "No assessment retakes are currently required.";
    case "GRADED":
      return "No new graded assessment updates.";
  }
}

export const newCountText = (unread: number) => `${String(unread)} New`;

/** The bell's count text: "" for 0, "9+" above 9. */
export function unreadBadgeText(unread: number): string {
  if (!(unread > 0)) return "";
  return unread > 9 ? "9+" : String(unread);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago a notification came, as the panel shows it. */
export function ageText(createdAt: string | null | undefined, now: number) {
  const at = timeOf(createdAt);
  if (at === null) return "Recently";
  const age = now - at;
  if (age < MINUTE) return "Just now";
  if (age < HOUR) return `${String(Math.floor(age / MINUTE))}m ago`;
  if (age < DAY) return `${String(Math.floor(age / HOUR))}h ago`;
  return new Date(at).toLocaleString(undefined, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export const inboxBadge = (item: Pick<StoredNotification, "type">) =>
  item.type === RETAKE_RESET
    ? INBOX_TEXTS.retakeBadge
    : INBOX_TEXTS.gradedBadge;

/**
 * What an item says under its title: for a retake with a reason, the label
 * and the quoted reason; else the message.
 */
export function inboxBody(item: InboxItem): {
  label: string | null;
  text: string;
} {
  if (item.type === RETAKE_RESET && filled(item.reason)) {
    return { label: INBOX_TEXTS.reasonLabel, text: curlyQuoted(item.reason) };
  }
  return { label: null, text: item.message };
}

/** "7 / 10 (70%)" for a graded item with a score, else null. */
export function inboxScoreLine(item: InboxItem): string | null {
  if (item.type !== GRADED || !given(item.score)) return null;
  const max = given(item.maxScore) ? item.maxScore : 100;
  const percentage = given(item.percentage) ? item.percentage : 0;
  return `${showFigure(item.score)} / ${showFigure(max)} (${showFigure(percentage)}%)`;
}
