// What the exam player hands over when an exam ends, and a submit function
// that only stores the submission on this device: the player's own when it
// is given none. The Exam Room gives it the submission service's, which
// also uploads (submissionService.ts).
import type { ExamStore } from "./examStore";
import type { IntegrityReport } from "./integrityMonitor";
import type { AnswerEntry, SubmissionMethod } from "./playerRules";

export interface Grading {
  score: number | null;
  maxScore?: number | null;
  percentage?: number | null;
  cbtScore?: number | null;
  cbtMaxScore?: number | null;
  cbtPercentage?: number | null;
  practicalMaxScore?: number | null;
  totalMaxScore?: number | null;
  isCbe?: boolean | null;
}

export interface FinishedExam {
  examId: string;
  studentId: string;
  answers: AnswerEntry[];
  startedAt: string;
  submissionMethod: SubmissionMethod;
  assessmentType: string;
  /** What the integrity monitor saw while the practical work was open. */
  integrityReport?: IntegrityReport;
}

export interface SubmitOutcome {
  synced: boolean;
  grading: Grading | null;
}

/**
 * Stores the finished exam and reports how it went. It rejects when the
 * submission could not be stored on this device.
 */
export type SubmitExam = (finished: FinishedExam) => Promise<SubmitOutcome>;

/** Queues the submission in the exam store; nothing is uploaded. */
export function queueOnlySubmit(store: ExamStore): SubmitExam {
  return async (finished) => {
    await store.queueSubmission({
      id: crypto.randomUUID(),
      examId: finished.examId,
      studentId: finished.studentId,
      answers: finished.answers,
      startedAt: finished.startedAt,
      createdAt: new Date().toISOString(),
      submissionMethod: finished.submissionMethod,
      assessmentType: finished.assessmentType || "CBT",
    });
    return { synced: false, grading: null };
  };
}
