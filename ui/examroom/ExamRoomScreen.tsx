// The Exam Room of a student: the exams downloaded to this device, each ready
// to be sat offline, and the exam player once one is started.
import { useCallback, useEffect, useState } from "react";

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
  alert = (message) => {
    window.alert(message);
  },
  now = Date.now,
}: ExamRoomScreenProps & ExamRoomScreenOptions) {
  const [exams, setExams] = useState<OfflineExam[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [open, setOpen] = useState<ExamDetails | null>(null);
  const [listTick, setListTick] = useState(0);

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
