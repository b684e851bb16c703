// The Exam Room of a student: the Assessment Hub while no exam is open, the
// exam player once one is started, and back to the hub when it finishes.
// What spans both (the uploads' session, sending the queue when the
// connection returns) lives here.
import { useCallback, useEffect, useLayoutEffect, useState } from "react";

import { examPackageService, type ExamPackageService } from "./examPackages";
import { sharedExamStore, type ExamDetails, type ExamStore } from "./examStore";
import { isWindowClosed, isWindowNotYetOpen } from "./examWindow";
import { ExamPlayer } from "./ExamPlayer";
import {
  ExamPortal,
  type HistoryFilter,
  type PortalCandidate,
  type PortalTab,
} from "./ExamPortal";
import { notStartedAlert, WINDOW_CLOSED_ALERT } from "./portalRules";
import { submissionService, type SubmissionService } from "./submissionService";

export { NOT_STARTED_ALERT, WINDOW_CLOSED_ALERT } from "./portalRules";
export const UNPUBLISHED_ALERT =
  "This assessment has been unpublished or closed.";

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
  if (isWindowNotYetOpen(exam, now)) return notStartedAlert(exam);
  return null;
}

/** The student as the Exam Room needs them (the account layer's Exam Room student). */
export interface ExamRoomCandidate extends PortalCandidate {
  /** The student profile's id, else the user's. */
  id: string;
  admissionNumber: string;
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
  /** "Exit Exam Room": back to the student workspace. */
  onExit: () => void;
  /** Signs the student out (after the queue went up, when online). */
  onSignOut: () => void | Promise<void>;
  /** "Check Update": the update check screen. */
  onCheckUpdate: () => void;
}

export interface ExamRoomScreenOptions {
  store?: ExamStore;
  packages?: ExamPackageService;
  submissions?: SubmissionService;
  closeApplicationWindow?: () => Promise<void>;
  requestNotificationPermission?: () => Promise<boolean>;
  now?: () => number;
}

export function ExamRoomScreen({
  student,
  isOnline,
  runningExamId,
  onRunningExamChange,
  onAntiCheatChange,
  onExit,
  onSignOut,
  onCheckUpdate,
  store = sharedExamStore(),
  packages = examPackageService(),
  submissions = submissionService(),
  closeApplicationWindow,
  requestNotificationPermission,
  now = Date.now,
}: ExamRoomScreenProps & ExamRoomScreenOptions) {
  const [open, setOpen] = useState<ExamDetails | null>(null);
  // Kept across the player, so the student comes back where they left.
  const [tab, setTab] = useState<PortalTab>("tests");
  const [historyFilter, setHistoryFilter] = useState<HistoryFilter>("ALL");

  // Uploads made from this room carry the student's session, from before
  // the hub's first sync.
  useLayoutEffect(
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

  /** Opens the player, unless the exam may not be sat now (its alert). */
  const openExam = useCallback(
    async (examId: string): Promise<string | null> => {
      let details: ExamDetails | null;
      try {
        details = await store.getExamDetails(examId, student.id);
      } catch (error) {
        console.warn("[CBT] Exam could not be opened:", error);
        return null;
      }
      if (details === null) return null;
      const refusal = examStartRefusal(details.exam, now());
      if (refusal !== null) return refusal;
      setOpen(details);
      onRunningExamChange(details.exam.id);
      return null;
    },
    [store, student.id, now, onRunningExamChange],
  );

  const finish = useCallback(() => {
    setOpen(null);
    onRunningExamChange(null);
    onAntiCheatChange(false);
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
    <ExamPortal
      student={student}
      isOnline={isOnline}
      store={store}
      packages={packages}
      submissions={submissions}
      tab={tab}
      onTabChange={setTab}
      historyFilter={historyFilter}
      onHistoryFilterChange={setHistoryFilter}
      openExam={openExam}
      onExit={onExit}
      onSignOut={onSignOut}
      onCheckUpdate={onCheckUpdate}
      now={now}
      {...(closeApplicationWindow === undefined
        ? {}
        : { closeApplicationWindow })}
      {...(requestNotificationPermission === undefined
        ? {}
        : { requestNotificationPermission })}
    />
  );
}
