// The Exam Room of a student: the exams downloaded to this device, each ready
// to be sat offline, and the exam player once one is started.
import { useCallback, useEffect, useRef, useState } from "react";

import {
  examPackageService,
  type DownloadProgress,
  type ExamPackageService,
} from "./examPackages";

import {
  sharedExamStore,
  type ExamDetails,
  type ExamStore,
  type OfflineExam,
} from "./examStore";
import {
  formatWindowStart,
  isWindowClosed,
  isWindowNotYetOpen,
} from "./examWindow";
import { ExamPlayer } from "./ExamPlayer";
import { submissionService, type SubmissionService } from "./submissionService";
import "./ExamRoomScreen.css";

export const UNPUBLISHED_ALERT =
  "This assessment has been unpublished or closed.";
export const WINDOW_CLOSED_ALERT =
  "The scheduled window for this assessment has closed. It can no longer be taken.";
export const NOT_STARTED_ALERT =
  "This assessment has not started yet. Scheduled start: ";
export const NO_EXAMS_TEXT = "No exams downloaded to this device yet.";

const OPEN_STATUSES = new Set(["PUBLISHED", "ACTIVE"]);

/**
 * Why an exam may not be opened now, as the alert the candidate sees; null
 * when it may.
 */
export function examStartRefusal(
  exam: ExamDetails["exam"],
  now: number,
): string | null {
  const status = exam.status?.trim().toUpperCase() ?? "";
  if (status !== "" && !OPEN_STATUSES.has(status)) return UNPUBLISHED_ALERT;
  if (isWindowClosed(exam, now)) return WINDOW_CLOSED_ALERT;
  if (isWindowNotYetOpen(exam, now)) {
    return `${NOT_STARTED_ALERT}${formatWindowStart(exam)}.`;
  }
  return null;
}

const SYNC_STARTING: DownloadProgress = {
  stage: "connecting",
  percent: 10,
  message: "Initiating cloud sync...",
  totalExams: 0,
  completedExams: 0,
  totalQuestionsVerified: 0,
};

/** The sync button, or what the sync the student asked for is doing. */
function SyncPanel({
  isOnline,
  syncing,
  progress,
  onSync,
}: {
  isOnline: boolean;
  syncing: boolean;
  progress: DownloadProgress | null;
  onSync: () => void;
}) {
  if (syncing && progress !== null) {
    return (
      <div className="kv-examroom__sync" role="status">
        <p>{progress.message}</p>
        <progress
          max={100}
          value={Math.min(100, Math.max(8, progress.percent))}
        >
          {progress.percent}%
        </progress>
      </div>
    );
  }
  if (progress?.stage === "error") {
    return (
      <div className="kv-examroom__sync kv-examroom__sync--error" role="alert">
        <p>
          <strong>Sync Interrupted</strong> {progress.message}
        </p>
        <button
          type="button"
          className="kv-button kv-button--secondary"
          disabled={!isOnline}
          onClick={onSync}
        >
          Retry
        </button>
      </div>
    );
  }
  return (
    <div className="kv-examroom__sync">
      {progress?.stage === "completed" && (
        <p role="status">{progress.message}</p>
      )}
      <button
        type="button"
        className="kv-button kv-button--secondary"
        disabled={!isOnline}
        onClick={onSync}
      >
        {isOnline ? "Sync Assessments" : "Offline Mode"}
      </button>
    </div>
  );
}

export function durationText(minutes: number): string {
  return minutes > 0 ? `${minutes} min` : "Untimed";
}

/** The student as the Exam Room needs them (the account layer's Exam Room student). */
export interface ExamRoomCandidate {
  /** The student profile's id, else the user's. */
  id: string;
  name: string;
  admissionNumber: string;
  classId: string | null;
  classArmId: string | null;
  /** Class and arm names joined by a blank. */
  class: string;
  schoolName: string;
  /** The portal session's token, which the exam service's calls carry. */
  token: string;
}

export interface ExamRoomScreenProps {
  student: ExamRoomCandidate;
  isOnline: boolean;
  /** The exam being taken, or null while the list is shown. */
  runningExamId: string | null;
  onRunningExamChange: (examId: string | null) => void;
  onAntiCheatChange: (active: boolean) => void;
  onExit: () => void;
}

export interface ExamRoomScreenOptions {
  store?: ExamStore;
  packages?: ExamPackageService;
  submissions?: SubmissionService;
  alert?: (message: string) => void;
  now?: () => number;
}

export function ExamRoomScreen({
  student,
  isOnline,
  runningExamId,
  onRunningExamChange,
  onAntiCheatChange,
  onExit,
  store = sharedExamStore(),
  packages = examPackageService(),
  submissions = submissionService(),
  alert = (message) => {
    window.alert(message);
  },
  now = Date.now,
}: ExamRoomScreenProps & ExamRoomScreenOptions) {
  const [exams, setExams] = useState<OfflineExam[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [open, setOpen] = useState<ExamDetails | null>(null);
  const [listTick, setListTick] = useState(0);
  // The progress of a sync the student asked for; quiet syncs show none.
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [syncing, setSyncing] = useState(false);

  const sync = useCallback(
    async (shown: boolean) => {
      const candidate = {
        id: student.id,
        token: student.token,
        classId: student.classId,
        classArmId: student.classArmId,
      };
      if (shown) {
        setSyncing(true);
        setProgress(SYNC_STARTING);
      }
      try {
        // Finished work first: queued submissions go up before anything
        // comes down.
        await submissions.processQueue().catch((error: unknown) => {
          console.warn("[CBT] Submission queue processing failed:", error);
        });
        await packages.checkAssessmentUpdates(candidate);
        await packages.downloadExamPackages(
          candidate,
          shown ? setProgress : undefined,
        );
      } catch (error) {
        console.warn("[CBT] Exam Room sync failed:", error);
        if (shown) {
          setProgress({
            ...SYNC_STARTING,
            stage: "error",
            percent: 0,
            message:
              error instanceof Error && error.message !== ""
                ? error.message
                : "Sync encountered an error",
          });
        }
      } finally {
        if (shown) setSyncing(false);
        setListTick((tick) => tick + 1);
      }
    },
    [
      packages,
      submissions,
      student.id,
      student.token,
      student.classId,
      student.classArmId,
    ],
  );

  // Uploads made from this room carry the student's session.
  useEffect(
    () => submissions.attachSession(student.token),
    [submissions, student.token],
  );

  // Back online with the room open: the queued submissions go up.
  useEffect(() => {
    const onOnline = () => {
      submissions.processQueue().catch((error: unknown) => {
        console.warn("[CBT] Submission queue processing failed:", error);
      });
    };
    window.addEventListener("online", onOnline);
    return () => {
      window.removeEventListener("online", onOnline);
    };
  }, [submissions]);

  // A quiet sync when the room opens online.
  const openedOnline = useRef(isOnline);
  useEffect(() => {
    if (openedOnline.current) void sync(false);
  }, [sync]);

  useEffect(() => {
    let current = true;
    store.getOfflineExams(student.id, student.classId, student.classArmId).then(
      (list) => {
        if (!current) return;
        setExams(list);
        setListError(null);
      },
      (error: unknown) => {
        if (!current) return;
        console.warn("[CBT] Exam Room list could not be read:", error);
        setExams([]);
        setListError(
          error instanceof Error && error.message !== ""
            ? error.message
            : "Your downloaded exams could not be read.",
        );
      },
    );
    return () => {
      current = false;
    };
  }, [store, student.id, student.classId, student.classArmId, listTick]);

  const start = useCallback(
    async (examId: string) => {
      let details: ExamDetails | null;
      try {
        details = await store.getExamDetails(examId, student.id);
      } catch (error) {
        console.warn("[CBT] Exam could not be opened:", error);
        return;
      }
      if (details === null) return;
      const refusal = examStartRefusal(details.exam, now());
      if (refusal !== null) {
        alert(refusal);
        return;
      }
      setOpen(details);
      onRunningExamChange(details.exam.id);
    },
    [store, student.id, now, alert, onRunningExamChange],
  );

  const finish = useCallback(() => {
    setOpen(null);
    onRunningExamChange(null);
    onAntiCheatChange(false);
    setListTick((tick) => tick + 1);
  }, [onRunningExamChange, onAntiCheatChange]);

  // The root may end the exam itself (sign-out): the player then closes.
  if (open !== null && runningExamId === open.exam.id) {
    return (
      <ExamPlayer
        details={open}
        candidate={{
          id: student.id,
          name: student.name,
          admissionNumber: student.admissionNumber,
        }}
        store={store}
        submitExam={submissions.submitExam}
        isOnline={isOnline}
        onAntiCheatChange={onAntiCheatChange}
        onFinish={finish}
      />
    );
  }

  return (
    <main className="kv-examroom" data-testid="exam-room">
      <header className="kv-examroom__header">
        <div>
          <h1>CBT Exam Room</h1>
          <p className="kv-examroom__candidate">
            {[student.name, student.class, student.schoolName]
              .filter((part) => part !== "")
              .join(" · ")}
          </p>
        </div>
        <button
          type="button"
          className="kv-button kv-button--secondary"
          onClick={onExit}
        >
          Exit Exam Room
        </button>
      </header>
      <SyncPanel
        isOnline={isOnline}
        syncing={syncing}
        progress={progress}
        onSync={() => void sync(true)}
      />
      {listError !== null && (
        <p className="kv-examroom__error" role="alert">
          {listError}
        </p>
      )}
      {exams === null ? (
        <p className="kv-examroom__empty">Loading your exams...</p>
      ) : exams.length === 0 ? (
        <p className="kv-examroom__empty">{NO_EXAMS_TEXT}</p>
      ) : (
        <ul className="kv-examroom__list" aria-label="Downloaded exams">
          {exams.map((exam) => (
            <li
              key={exam.id}
              className="kv-examroom__exam"
              data-testid="exam-room-exam"
            >
              <div>
                <h2>{exam.title}</h2>
                <p>
                  {exam.subjectName} · {durationText(exam.duration)}
                </p>
              </div>
              <button
                type="button"
                className="kv-button kv-button--primary"
                onClick={() => void start(exam.id)}
              >
                Start
              </button>
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}
