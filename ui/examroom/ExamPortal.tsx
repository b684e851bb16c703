// The Assessment Hub: what a student in the Exam Room sees while no exam is
// open. The exams and assignments downloaded for them (open now, or opening
// later with a countdown), their submission history, the retake and grade
// notifications, and the controls that sync packages, sign out or leave.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";

import { LineIcon, LogoMark } from "../kit";
import { hostWindow, OPEN_CBT_NOTIFICATIONS_EVENT } from "../platform";
import type {
  AddedNotification,
  DownloadProgress,
  ExamPackageService,
  ExamServiceStudent,
} from "./examPackages";
import type { ExamStore, OfflineExam, SubmissionListing } from "./examStore";
import { formatWindowStart } from "./examWindow";
import { ExamNotificationCenter } from "./ExamNotificationCenter";
import {
  useExamInbox,
  useExamToasts,
  type ExamToast,
} from "./examNotifications";
import { ExamToasts } from "./ExamToasts";
import { unreadBadgeText, type HistoryFilter } from "./historyRules";
import { HistoryTab } from "./HistoryTab";
import { PlayerDialog } from "./PlayerDialog";
import {
  countdownLabel,
  countLabel,
  durationText,
  initialOf,
  pointsText,
  skippedExamsNotice,
  splitExams,
  startCheck,
  SYNC_COMPLETED_SHOWN_MS,
  SYNC_FAILED_MESSAGE,
  SYNC_NOTICE_TITLE,
  syncPanelState,
  unsubmitted,
  type SyncPanelState,
} from "./portalRules";
import { isAssignmentEntry, typeLabel } from "./portalTypes";
import type { SubmissionService } from "./submissionService";
import "./ExamPortal.css";

export type { HistoryFilter };

export const CLOCK_INTERVAL_MS = 10_000;
export const UPDATE_CHECK_INTERVAL_MS = 90_000;

export type PortalTab = "tests" | "assignments" | "history";

/** The student as the portal shows them and the exam service knows them. */
export interface PortalCandidate {
  id: string;
  name: string;
  classId: string | null;
  classArmId: string | null;
  /** Class and arm names joined by a blank. */
  class: string;
  schoolName: string;
  /** The school's logo: its cached copy, else its address. */
  logoUrl?: string | null;
  token: string;
}

export interface ExamPortalProps {
  student: PortalCandidate;
  isOnline: boolean;
  store: ExamStore;
  packages: ExamPackageService;
  submissions: SubmissionService;
  tab: PortalTab;
  onTabChange: (tab: PortalTab) => void;
  historyFilter: HistoryFilter;
  onHistoryFilterChange: (filter: HistoryFilter) => void;
  /**
   * Opens the player for an exam that passed the portal's checks; resolves
   * with the alert that refused it, else null.
   */
  openExam: (examId: string) => Promise<string | null>;
  /** "Exit Exam Room": back to the student workspace. */
  onExit: () => void;
  /** Signs the student out (the queue has been flushed when online). */
  onSignOut: () => void | Promise<void>;
  /** Opens the update check screen. */
  onCheckUpdate: () => void;
  closeApplicationWindow?: () => Promise<void>;
  requestNotificationPermission?: () => Promise<boolean>;
  now?: () => number;
}

const SYNC_STARTING: DownloadProgress = {
  stage: "connecting",
  percent: 10,
  message: "Initiating cloud sync...",
  totalExams: 0,
  completedExams: 0,
  totalQuestionsVerified: 0,
};

/** Desktop notifications: granted already, or asked for unless refused. */
async function askNotificationPermission(): Promise<boolean> {
  if (typeof Notification === "undefined") return false;
  try {
    if (Notification.permission === "granted") return true;
    if (Notification.permission === "denied") return false;
    return (await Notification.requestPermission()) === "granted";
  } catch {
    return false;
  }
}

const closeMainWindow = () => hostWindow.close();

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : "";
}

function toastOf(notification: AddedNotification): ExamToast {
  return {
    id: notification.id,
    type: notification.type,
    examId: notification.examId ?? null,
    title: notification.title,
    message: notification.message,
    reason: notification.reason ?? null,
  };
}

// ---------------------------------------------------------------------------
// Pieces

/** "Cloud Connected" or "Offline Mode Active", as the connection goes. */
export function ConnectionBadge({ isOnline }: { isOnline: boolean }) {
  return (
    <span
      className={`kv-connection${isOnline ? " kv-connection--online" : " kv-connection--offline"}`}
    >
      <span className="kv-connection__dot" aria-hidden="true" />
      {isOnline ? "Cloud Connected" : "Offline Mode Active"}
    </span>
  );
}

function SchoolLogo({ source, name }: { source: string | null; name: string }) {
  const [broken, setBroken] = useState<string | null>(null);
  if (source === null || source === "" || source === broken) {
    return (
      <span className="kv-portal__logo">
        <LogoMark size={40} />
      </span>
    );
  }
  return (
    <img
      className="kv-portal__logo kv-portal__logo--school"
      src={source}
      alt={`${name} logo`}
      onError={() => {
        setBroken(source);
      }}
    />
  );
}

const ICONS = {
  door: (
    <>
      <path d="M8 3h7v14H8" />
      <path d="M11 10H3M6 7l-3 3 3 3" />
    </>
  ),
  refresh: (
    <>
      <path d="M16 10a6 6 0 1 1-1.8-4.3" />
      <path d="M16 3v4h-4" />
    </>
  ),
  bell: (
    <>
      <path d="M5 14V9a5 5 0 0 1 10 0v5l1.5 2h-13z" />
      <path d="M8.5 18a1.5 1.5 0 0 0 3 0" />
    </>
  ),
  signOut: (
    <>
      <path d="M12 3H4v14h8" />
      <path d="M9 10h8M14 7l3 3-3 3" />
    </>
  ),
  power: (
    <>
      <path d="M10 3v7" />
      <path d="M6 5.5a6 6 0 1 0 8 0" />
    </>
  ),
  clock: (
    <>
      <circle cx="10" cy="10" r="7" />
      <path d="M10 6v4l3 2" />
    </>
  ),
  cloud: (
    <>
      <path d="M6 15h8a3.5 3.5 0 0 0 .5-7A5 5 0 0 0 5 9a3 3 0 0 0 1 6z" />
      <path d="M10 9v5M8 12l2 2 2-2" />
    </>
  ),
  check: <path d="M4 10.5l4 4 8-9" />,
  warning: (
    <>
      <path d="M10 3l8 14H2z" />
      <path d="M10 8v4M10 14.5v.5" />
    </>
  ),
} satisfies Record<string, ReactNode>;

function Icon({ name }: { name: keyof typeof ICONS }) {
  return <LineIcon className="kv-portal__icon">{ICONS[name]}</LineIcon>;
}

function SyncPanel({
  state,
  onSync,
}: {
  state: SyncPanelState;
  onSync: () => void;
}) {
  switch (state.kind) {
    case "progress":
      return (
        <div
          className="kv-portal-sync kv-portal-sync--running"
          role="status"
          data-testid="portal-sync"
        >
          <div className="kv-portal-sync__line">
            <span className="kv-portal-sync__message">{state.message}</span>
            <span className="kv-portal-sync__percent tabular-nums">
              {state.percent}%
            </span>
          </div>
          <div className="kv-portal-sync__bar" aria-hidden="true">
            <span style={{ width: `${String(state.percent)}%` }} />
          </div>
          <div className="kv-portal-sync__line kv-portal-sync__detail">
            <span>Atomic Assessment Verification</span>
            <span>{state.detail}</span>
          </div>
        </div>
      );
    case "completed":
      return (
        <div
          className="kv-portal-sync kv-portal-sync--done"
          role="status"
          data-testid="portal-sync"
        >
          <Icon name="check" />
          <div>
            <strong>100% Synced &amp; Verified</strong>
            <span>Assessments Ready Offline</span>
          </div>
          <span className="kv-portal-sync__percent tabular-nums">100%</span>
        </div>
      );
    case "error":
      return (
        <div
          className="kv-portal-sync kv-portal-sync--error"
          role="alert"
          data-testid="portal-sync"
        >
          <Icon name="warning" />
          <div>
            <strong>Sync Interrupted</strong>
            <span>{state.message}</span>
          </div>
          <button
            type="button"
            className="kv-button kv-button--secondary"
            disabled={state.retryDisabled}
            onClick={onSync}
          >
            Retry
          </button>
        </div>
      );
    case "idle":
      return (
        <div
          className="kv-portal-sync kv-portal-sync--idle"
          data-testid="portal-sync"
        >
          <button
            type="button"
            className="kv-button kv-button--primary"
            disabled={state.disabled}
            onClick={onSync}
          >
            <Icon name="cloud" />
            {state.label}
          </button>
          {state.note === null ? null : (
            <span className="kv-portal-sync__note">{state.note}</span>
          )}
        </div>
      );
  }
}

interface CardFiguresProps {
  exam: OfflineExam;
  kind: "test" | "assignment";
}

function CardFigures({ exam, kind }: CardFiguresProps) {
  return (
    <dl className="kv-portal-card__figures">
      <div>
        <dt>{kind === "assignment" ? "Timer" : "Duration"}</dt>
        <dd className="tabular-nums">{durationText(exam.duration)}</dd>
      </div>
      <div>
        <dt>{countLabel(exam.assessmentType, kind)}</dt>
        <dd className="tabular-nums">{exam.questionCount}</dd>
      </div>
      <div>
        <dt>Total Marks</dt>
        <dd className="tabular-nums">{pointsText(exam.totalScore)}</dd>
      </div>
    </dl>
  );
}

function ExamCard({
  exam,
  kind,
  now,
  upcoming,
  onStart,
}: CardFiguresProps & {
  now: number;
  upcoming: boolean;
  onStart: (examId: string) => void;
}) {
  return (
    <li
      className={`kv-portal-card${upcoming ? " kv-portal-card--upcoming" : ""}`}
      data-testid={upcoming ? "exam-room-upcoming" : "exam-room-exam"}
    >
      <div className="kv-portal-card__top">
        <span className="kv-portal-card__type">
          {typeLabel(exam.assessmentType)}
        </span>
        {upcoming ? (
          <span className="kv-portal-card__countdown">
            <Icon name="clock" />
            {countdownLabel(exam, now)}
          </span>
        ) : null}
      </div>
      <h2 className="kv-portal-card__title">{exam.title}</h2>
      <p className="kv-portal-card__subject">{exam.subjectName}</p>
      {upcoming ? (
        <p className="kv-portal-card__opens">Opens {formatWindowStart(exam)}</p>
      ) : null}
      <CardFigures exam={exam} kind={kind} />
      {upcoming ? (
        <button
          type="button"
          className="kv-button kv-button--secondary kv-portal-card__action"
          disabled
        >
          Not Yet Open
        </button>
      ) : (
        <button
          type="button"
          className="kv-button kv-button--primary kv-portal-card__action"
          onClick={() => {
            onStart(exam.id);
          }}
        >
          {kind === "assignment" ? "Start Assignment" : "Start Examination"}
        </button>
      )}
    </li>
  );
}

const TAB_TEXTS = {
  tests: {
    name: "Test & Exam Hub",
    lead: "Scheduled CBT, practical, and combined examinations.",
    label: "CBT, CBP & CBE Schedule",
    emptyTitle: "No Exams Scheduled",
    emptyText:
      "No active examinations are currently assigned to your class. Tap “Sync Assessments” above to check for updates.",
  },
  assignments: {
    name: "Assignment Hub",
    lead: "Coursework, homework briefs, and practical coursework tasks.",
    label: "Coursework & Homework",
    emptyTitle: "No Assignments Pending",
    emptyText:
      "You have no active coursework assignments to complete. Check back when your teachers issue new homework.",
  },
} as const;

const TABS: readonly { id: PortalTab; name: string }[] = [
  { id: "tests", name: TAB_TEXTS.tests.name },
  { id: "assignments", name: TAB_TEXTS.assignments.name },
  { id: "history", name: "Submission History" },
];

function ExamTab({
  kind,
  exams,
  now,
  onStart,
}: {
  kind: "test" | "assignment";
  exams: readonly OfflineExam[];
  now: number;
  onStart: (examId: string) => void;
}) {
  const texts = kind === "test" ? TAB_TEXTS.tests : TAB_TEXTS.assignments;
  const { available, upcoming } = splitExams(exams, kind, now);
  return (
    <>
      <div className="kv-portal__intro">
        <div>
          <h2>{texts.name}</h2>
          <p>{texts.lead}</p>
        </div>
        <span className="kv-portal__eyebrow">{texts.label}</span>
      </div>
      {available.length === 0 && upcoming.length === 0 ? (
        <div className="kv-portal__empty">
          <h3>{texts.emptyTitle}</h3>
          <p>{texts.emptyText}</p>
        </div>
      ) : (
        <>
          {available.length > 0 ? (
            <ul
              className="kv-portal__cards"
              aria-label={`Available in ${texts.name}`}
            >
              {available.map((exam) => (
                <ExamCard
                  key={exam.id}
                  exam={exam}
                  kind={kind}
                  now={now}
                  upcoming={false}
                  onStart={onStart}
                />
              ))}
            </ul>
          ) : null}
          {upcoming.length > 0 ? (
            <ul
              className="kv-portal__cards"
              aria-label={`Upcoming in ${texts.name}`}
            >
              {upcoming.map((exam) => (
                <ExamCard
                  key={exam.id}
                  exam={exam}
                  kind={kind}
                  now={now}
                  upcoming
                  onStart={onStart}
                />
              ))}
            </ul>
          ) : null}
        </>
      )}
    </>
  );
}

/** Placeholder cards while the device's lists are first read. */
function LoadingCards() {
  return (
    <ul
      className="kv-portal__cards kv-portal__cards--loading"
      aria-hidden="true"
      data-testid="portal-loading"
    >
      {[0, 1, 2].map((n) => (
        <li key={n} className="kv-portal-card kv-portal-card--placeholder">
          <span className="kv-portal-placeholder kv-portal-placeholder--short" />
          <span className="kv-portal-placeholder kv-portal-placeholder--title" />
          <span className="kv-portal-placeholder" />
          <span className="kv-portal-placeholder kv-portal-placeholder--block" />
        </li>
      ))}
    </ul>
  );
}

type PortalDialog = "exit-app" | "sign-out" | "exit-room" | null;

// ---------------------------------------------------------------------------
// The portal

export function ExamPortal({
  student,
  isOnline,
  store,
  packages,
  submissions: submissionQueue,
  tab,
  onTabChange,
  historyFilter,
  onHistoryFilterChange,
  openExam,
  onExit,
  onSignOut,
  onCheckUpdate,
  closeApplicationWindow = closeMainWindow,
  requestNotificationPermission = askNotificationPermission,
  now: clock = Date.now,
}: ExamPortalProps) {
  const [exams, setExams] = useState<OfflineExam[]>([]);
  const [submissions, setSubmissions] = useState<SubmissionListing[]>([]);
  const [now, setNow] = useState(clock);
  const [syncing, setSyncing] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [completedAt, setCompletedAt] = useState<number | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [dialog, setDialog] = useState<PortalDialog>(null);
  const [signingOut, setSigningOut] = useState(false);
  const [alertText, setAlertText] = useState<string | null>(null);
  // Until the store first answers, the tab shows placeholders, not "empty".
  const [loaded, setLoaded] = useState(false);

  const inbox = useExamInbox(store, student.id);
  const { toasts, push: pushToast, dismiss: dismissToast } = useExamToasts();

  // What the timers and the async steps read at the time they run.
  const online = useRef(isOnline);
  const latest = useRef({ exams, submissions });
  const mounted = useRef(true);
  useEffect(() => {
    online.current = isOnline;
    latest.current = { exams, submissions };
  });
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const candidate: ExamServiceStudent = useMemo(
    () => ({
      id: student.id,
      token: student.token,
      classId: student.classId,
      classArmId: student.classArmId,
    }),
    [student.id, student.token, student.classId, student.classArmId],
  );

  const reloadInbox = inbox.reload;
  /** Reads the lists again; a failure keeps the previous ones. */
  const loadLists = useCallback(async (): Promise<OfflineExam[] | null> => {
    try {
      const [stored, listing] = await Promise.all([
        store.getOfflineExams(student.id, student.classId, student.classArmId),
        store.getSubmissions(student.id),
      ]);
      const listed = unsubmitted(stored, listing);
      // Read at once by whatever awaited this load, before the next render.
      latest.current = { exams: listed, submissions: listing };
      if (mounted.current) {
        setExams(listed);
        setSubmissions(listing);
      }
      return listed;
    } catch (error) {
      console.warn("[CBT] Exam Room lists could not be read:", error);
      return null;
    } finally {
      if (mounted.current) setLoaded(true);
      void reloadInbox();
    }
  }, [store, student.id, student.classId, student.classArmId, reloadInbox]);

  const notify = useCallback(
    (notification: AddedNotification) => {
      pushToast(toastOf(notification));
    },
    [pushToast],
  );

  const sync = useCallback(
    async (shown: boolean, opening = false) => {
      // Opening: what the device holds shows before the network is asked.
      if (opening) await loadLists();
      if (shown) {
        setSyncing(true);
        setCompletedAt(null);
        setProgress(SYNC_STARTING);
      }
      try {
        if (online.current) {
          await submissionQueue.processQueue().catch((error: unknown) => {
            console.warn("[CBT] Submission queue processing failed:", error);
          });
          await packages.checkAssessmentUpdates(candidate, notify);
          const result = await packages.downloadExamPackages(
            candidate,
            shown
              ? (next) => {
                  if (!mounted.current) return;
                  setProgress(next);
                  if (next.stage === "completed" && next.percent === 100) {
                    setCompletedAt(clock());
                  }
                }
              : undefined,
          );
          if (result.failedExams.length > 0) {
            pushToast({
              id: `sync-notice-${String(clock())}`,
              type: "INFO",
              examId: null,
              title: SYNC_NOTICE_TITLE,
              message: skippedExamsNotice(result.failedExams),
            });
          }
        }
        await loadLists();
      } catch (error) {
        console.warn("[CBT] Exam Room sync failed:", error);
        if (shown && mounted.current) {
          setProgress({
            ...SYNC_STARTING,
            stage: "error",
            percent: 0,
            message: messageOf(error) || SYNC_FAILED_MESSAGE,
          });
        }
      } finally {
        if (shown && mounted.current) setSyncing(false);
      }
    },
    [submissionQueue, packages, candidate, notify, pushToast, loadLists, clock],
  );

  // Opening: desktop notifications asked for, the lists, a quiet sync.
  useEffect(() => {
    void requestNotificationPermission().catch(() => false);
    // The lists are set once the store has answered, not in this pass.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void sync(false, true);
    // Once per opening of the portal.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The clock that moves exams between upcoming, open and closed.
  useEffect(() => {
    const timer = setInterval(() => {
      setNow(clock());
    }, CLOCK_INTERVAL_MS);
    return () => {
      clearInterval(timer);
    };
  }, [clock]);

  // Online and in view: retake resets and grades every 90 seconds. A reset
  // makes its exam downloadable again, so the packages follow it.
  useEffect(() => {
    const timer = setInterval(() => {
      if (!online.current || document.visibilityState === "hidden") return;
      void (async () => {
        try {
          const found = await packages.checkAssessmentUpdates(
            candidate,
            notify,
          );
          if (found.resetsCount > 0 && online.current) {
            await packages.downloadExamPackages(candidate);
          }
          if (found.resetsCount + found.newGradesCount > 0) await loadLists();
        } catch (error) {
          console.warn("[CBT] Assessment update check failed:", error);
        }
      })();
    }, UPDATE_CHECK_INTERVAL_MS);
    return () => {
      clearInterval(timer);
    };
  }, [packages, candidate, notify, loadLists]);

  // The completed state shows for its seconds, then the button is back.
  useEffect(() => {
    if (completedAt === null) return;
    const timer = setTimeout(
      () => {
        setCompletedAt(null);
      },
      Math.max(0, completedAt + SYNC_COMPLETED_SHOWN_MS - clock()),
    );
    return () => {
      clearTimeout(timer);
    };
  }, [completedAt, clock]);

  // A desktop notification clicked: the panel opens.
  useEffect(() => {
    const open = () => {
      setPanelOpen(true);
    };
    window.addEventListener(OPEN_CBT_NOTIFICATIONS_EVENT, open);
    return () => {
      window.removeEventListener(OPEN_CBT_NOTIFICATIONS_EVENT, open);
    };
  }, []);

  const startExam = useCallback(
    async (examId: string) => {
      const current = latest.current;
      const listed = current.exams.find((exam) => exam.id === examId);
      let submitted = current.submissions.some((s) => s.examId === examId);
      if (!submitted) {
        try {
          submitted = (await store.getSubmittedExamIds(student.id)).some(
            (id) => id.trim() === examId,
          );
        } catch (error) {
          console.warn("[CBT] Submitted exams could not be read:", error);
        }
      }
      const at = clock();
      const check = startCheck(listed, submitted, at);
      if (check.kind === "alert") {
        if (check.then === "refresh-time") setNow(at);
        // The submitted exam leaves the cards before the alert names it.
        if (check.then === "reload") await loadLists();
        if (mounted.current) setAlertText(check.message);
        return;
      }
      const refusal = await openExam(examId);
      if (refusal !== null && mounted.current) setAlertText(refusal);
    },
    [store, student.id, clock, loadLists, openExam],
  );

  const changeTab = useCallback(
    (next: PortalTab) => {
      onTabChange(next);
      void loadLists();
    },
    [onTabChange, loadLists],
  );

  // Arrow keys, Home and End move between the tabs and open the one reached.
  const onTabKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const at = TABS.findIndex((item) => item.id === tab);
    const next =
      event.key === "ArrowRight"
        ? (at + 1) % TABS.length
        : event.key === "ArrowLeft"
          ? (at + TABS.length - 1) % TABS.length
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? TABS.length - 1
              : null;
    if (next === null) return;
    event.preventDefault();
    const target = TABS[next];
    if (target === undefined) return;
    if (target.id !== tab) changeTab(target.id);
    document.getElementById(`kv-portal-tab-${target.id}`)?.focus();
  };

  const retake = useCallback(
    (examId: string) => {
      setPanelOpen(false);
      void (async () => {
        let listed = latest.current.exams.find((e) => e.id === examId);
        // A reset exam comes back with the next download: fetch it first.
        if (listed === undefined && online.current) {
          try {
            await packages.downloadExamPackages(candidate);
          } catch (error) {
            console.warn("[CBT] Retake download failed:", error);
          }
          listed = (await loadLists())?.find((e) => e.id === examId);
        }
        if (listed !== undefined) {
          changeTab(
            isAssignmentEntry(listed.assessmentType) ? "assignments" : "tests",
          );
        }
        await startExam(examId);
      })();
    },
    [packages, candidate, loadLists, changeTab, startExam],
  );

  const viewHistory = useCallback(
    (examId: string | null) => {
      setPanelOpen(false);
      changeTab("history");
      const match =
        examId === null
          ? undefined
          : latest.current.submissions.find((s) => s.examId === examId);
      if (match !== undefined) {
        onHistoryFilterChange(
          isAssignmentEntry(match.assessmentType) ? "ASSIGNMENTS" : "TESTS",
        );
      }
    },
    [changeTab, onHistoryFilterChange],
  );

  const signOut = async () => {
    setSigningOut(true);
    try {
      // Finished work goes up first; what cannot stays queued on the device.
      if (online.current) await submissionQueue.beforeSignOut();
      await onSignOut();
    } catch (error) {
      console.warn("[CBT] Sign-out failed:", error);
    } finally {
      if (mounted.current) {
        setSigningOut(false);
        setDialog(null);
      }
    }
  };

  // A dialog or the panel closed and the control that opened it is gone
  // (a card that left its list, say): the focus goes back to the open tab.
  const overlayOpen = dialog !== null || alertText !== null || panelOpen;
  const overlayWasOpen = useRef(false);
  useEffect(() => {
    if (overlayWasOpen.current && !overlayOpen) {
      const active = document.activeElement;
      if (active === null || active === document.body) {
        document.getElementById(`kv-portal-tab-${tab}`)?.focus();
      }
    }
    overlayWasOpen.current = overlayOpen;
  });

  const panelState = syncPanelState({
    syncing,
    progress,
    isOnline,
    examsAvailable: exams.length > 0,
    completedAt,
    now: clock(),
  });
  const badge = unreadBadgeText(inbox.unread);

  return (
    <main className="kv-portal" data-testid="exam-room">
      <header className="kv-portal__header">
        <div className="kv-portal__brand">
          <SchoolLogo
            source={student.logoUrl ?? null}
            name={student.schoolName}
          />
          <div className="kv-portal__titles">
            <h1>Assessment Hub</h1>
            <p className="kv-portal__school">{student.schoolName}</p>
          </div>
          <ConnectionBadge isOnline={isOnline} />
        </div>
        <div className="kv-portal__candidate">
          <span className="kv-portal__avatar" aria-hidden="true">
            {initialOf(student.name)}
          </span>
          <div>
            <strong>{student.name}</strong>
            <span>{student.class}</span>
          </div>
        </div>
        <div className="kv-portal__actions">
          <button
            type="button"
            className="kv-button kv-button--secondary"
            title="Exit Exam Room & return to Student Portal"
            onClick={() => {
              setDialog("exit-room");
            }}
          >
            <Icon name="door" />
            Exit Exam Room
          </button>
          <button
            type="button"
            className="kv-button kv-button--ghost"
            title="Check for App Updates"
            onClick={onCheckUpdate}
          >
            <Icon name="refresh" />
            Check Update
          </button>
          <button
            type="button"
            className="kv-icon-button kv-portal__bell"
            title="Notification Center"
            aria-label="Notification Center"
            onClick={() => {
              setPanelOpen(true);
            }}
          >
            <Icon name="bell" />
            {badge === "" ? null : (
              <span
                className="kv-portal__count tabular-nums"
                data-testid="portal-unread"
              >
                {badge}
              </span>
            )}
          </button>
          <button
            type="button"
            className="kv-button kv-button--ghost"
            onClick={() => {
              setDialog("sign-out");
            }}
          >
            <Icon name="signOut" />
            Sign Out
          </button>
          <button
            type="button"
            className="kv-icon-button kv-portal__exit"
            title="Exit Application"
            aria-label="Exit Application"
            onClick={() => {
              setDialog("exit-app");
            }}
          >
            <Icon name="power" />
          </button>
        </div>
      </header>

      <div className="kv-portal__bar">
        <div
          className="kv-portal__tabs"
          role="tablist"
          aria-label="Assessment Hub"
        >
          {TABS.map((item) => (
            <button
              key={item.id}
              type="button"
              role="tab"
              id={`kv-portal-tab-${item.id}`}
              aria-selected={tab === item.id}
              aria-controls="kv-portal-panel"
              tabIndex={tab === item.id ? 0 : -1}
              className="kv-portal__tab"
              onClick={() => {
                changeTab(item.id);
              }}
              onKeyDown={onTabKeyDown}
            >
              {item.name}
            </button>
          ))}
        </div>
        <SyncPanel state={panelState} onSync={() => void sync(true)} />
      </div>

      <section
        className="kv-portal__panel"
        role="tabpanel"
        id="kv-portal-panel"
        aria-labelledby={`kv-portal-tab-${tab}`}
        aria-busy={!loaded}
      >
        {!loaded ? (
          <LoadingCards />
        ) : tab === "history" ? (
          <HistoryTab
            submissions={submissions}
            filter={historyFilter}
            onFilterChange={onHistoryFilterChange}
          />
        ) : (
          <ExamTab
            kind={tab === "assignments" ? "assignment" : "test"}
            exams={exams}
            now={now}
            onStart={(examId) => void startExam(examId)}
          />
        )}
      </section>

      <ExamToasts
        toasts={toasts}
        onDismiss={dismissToast}
        onRetake={retake}
        onViewHistory={viewHistory}
      />

      {panelOpen ? (
        <ExamNotificationCenter
          inbox={inbox}
          now={now}
          onClose={() => {
            setPanelOpen(false);
          }}
          onRetake={retake}
          onViewHistory={viewHistory}
        />
      ) : null}

      {dialog === "exit-app" ? (
        <PlayerDialog
          title="Exit Application?"
          onClose={() => {
            setDialog(null);
          }}
          tone="warning"
          actions={
            <>
              <button
                type="button"
                className="kv-button kv-button--secondary"
                onClick={() => {
                  setDialog(null);
                }}
              >
                Cancel
              </button>
              <button
                type="button"
                className="kv-button kv-button--primary"
                onClick={() => {
                  setDialog(null);
                  closeApplicationWindow().catch((error: unknown) => {
                    console.warn(
                      "[CBT] The window could not be closed:",
                      error,
                    );
                  });
                }}
              >
                Yes, Exit
              </button>
            </>
          }
        >
          <p>
            Are you sure you want to close the application? Any active exam
            syncs will be interrupted.
          </p>
        </PlayerDialog>
      ) : null}

      {dialog === "sign-out" ? (
        <PlayerDialog
          title="Sign Out?"
          onClose={() => {
            if (!signingOut) setDialog(null);
          }}
          actions={
            <>
              <button
                type="button"
                className="kv-button kv-button--secondary"
                disabled={signingOut}
                onClick={() => {
                  setDialog(null);
                }}
              >
                Cancel
              </button>
              <button
                type="button"
                className="kv-button kv-button--primary"
                disabled={signingOut}
                aria-busy={signingOut}
                onClick={() => void signOut()}
              >
                Sign Out
              </button>
            </>
          }
        >
          <p>
            {`This will sign out ${student.name} and return to the login screen. The application will stay open for the next candidate.`}
          </p>
          <p className="kv-portal__dialog-note">
            {isOnline
              ? "Online — any pending submissions will sync automatically before sign-out."
              : "Offline — unsynced work is securely saved in local storage and will sync once connected."}
          </p>
        </PlayerDialog>
      ) : null}

      {dialog === "exit-room" ? (
        <PlayerDialog
          title="Exit Exam Room?"
          onClose={() => {
            setDialog(null);
          }}
          actions={
            <>
              <button
                type="button"
                className="kv-button kv-button--secondary"
                onClick={() => {
                  setDialog(null);
                }}
              >
                Stay in Exam Room
              </button>
              <button
                type="button"
                className="kv-button kv-button--primary"
                onClick={() => {
                  setDialog(null);
                  onExit();
                }}
              >
                Exit Exam Room
              </button>
            </>
          }
        >
          <p>
            Switch back to the Student Portal ecosystem for E-Notes, Published
            Report Cards, Academic Results, and Announcements. You can re-enter
            the Exam Room anytime.
          </p>
        </PlayerDialog>
      ) : null}

      {alertText === null ? null : (
        <PlayerDialog
          role="alertdialog"
          label={alertText}
          onClose={() => {
            setAlertText(null);
          }}
          actions={
            <button
              type="button"
              className="kv-button kv-button--primary"
              onClick={() => {
                setAlertText(null);
              }}
            >
              OK
            </button>
          }
        >
          <p>{alertText}</p>
        </PlayerDialog>
      )}
    </main>
  );
}
