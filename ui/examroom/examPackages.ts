// Exam packages: every exam published to a student is downloaded as a
// self-contained package, stored in the exam store and verified there before
// it can be sat offline; exams the portal no longer publishes leave the
// device. A lighter pass asks the portal for retake resets and grades and
// turns them into inbox notifications.
//
// Downloads run one at a time for the whole application. A second request
// for a student whose download is already under way joins it: its listener
// hears that download's progress and it gets that download's result.
import {
  createExamService,
  type ExamService,
  type ExamServiceDeps,
  type ExamServiceStudent,
} from "./examService";
import { sharedExamStore, type ExamStore } from "./examStore";
import {
  bundlingMessage,
  bundlingPercent,
  completedMessage,
  CONNECTING_MESSAGE,
  examListOf,
  examTitleOf,
  FETCHING_MESSAGE,
  gradeNotification,
  idOf,
  interruptedMessage,
  isRecord,
  NETWORK_TIMEOUT,
  NO_QUESTIONS_REASON,
  questionListOf,
  resetEntriesOf,
  resetNotification,
  serverStatusMessage,
  STORAGE_FAILED_REASON,
  unableToSaveMessage,
  UNRECOGNISED_LIST_MESSAGE,
  UP_TO_DATE_MESSAGE,
  VERIFYING_MESSAGE,
  type AddedNotification,
  type DownloadProgress,
  type DownloadResult,
  type FailedExam,
  type UpdateCheckResult,
} from "./packageRules";

export type {
  AddedNotification,
  DownloadProgress,
  DownloadResult,
  DownloadStage,
  FailedExam,
  UpdateCheckResult,
} from "./packageRules";
export type { ExamServiceStudent } from "./examService";

export type ProgressListener = (progress: DownloadProgress) => void;
export type NotificationListener = (notification: AddedNotification) => void;

export interface ExamPackageService {
  downloadExamPackages(
    student: ExamServiceStudent,
    onProgress?: ProgressListener,
  ): Promise<DownloadResult>;
  checkAssessmentUpdates(
    student: ExamServiceStudent,
    onNotification?: NotificationListener,
  ): Promise<UpdateCheckResult>;
}

export interface ExamPackageDeps extends ExamServiceDeps {
  store?: () => ExamStore;
  service?: ExamService;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

/** Who hears a download's progress, and the last progress they heard. */
interface ProgressChannel {
  listeners: Set<{ hear: ProgressListener }>;
  last: DownloadProgress | undefined;
}

interface RunningDownload {
  channel: ProgressChannel;
  result: Promise<DownloadResult>;
}

export function createExamPackageService(
  deps: ExamPackageDeps = {},
): ExamPackageService {
  const store = deps.store ?? sharedExamStore;
  const service = deps.service ?? createExamService(deps);

  // The download queue of the application, and the downloads in it by student.
  let queue: Promise<unknown> = Promise.resolve();
  const running = new Map<string, RunningDownload>();

  function tell(channel: ProgressChannel, progress: DownloadProgress): void {
    channel.last = progress;
    for (const listener of [...channel.listeners]) {
      try {
        listener.hear(progress);
      } catch (error) {
        console.warn("[CBT] A download progress listener failed:", error);
      }
    }
  }

  function join(channel: ProgressChannel, onProgress?: ProgressListener) {
    if (onProgress === undefined) return;
    channel.listeners.add({ hear: onProgress });
    // A late joiner sees where the download stands at once.
    if (channel.last !== undefined) {
      try {
        onProgress(channel.last);
      } catch (error) {
        console.warn("[CBT] A download progress listener failed:", error);
      }
    }
  }

  async function questionsFor(
    student: ExamServiceStudent,
    exam: Record<string, unknown>,
    examId: string,
    title: string,
  ): Promise<unknown[] | null> {
    const own = questionListOf(exam.questions);
    if (own !== null) return own;
    try {
      const reply = await service.fullPaper(student, examId);
      if (!reply.ok) {
        console.warn(
          `[CBT] Full paper of "${title}" (${examId}) answered ${String(reply.status)}.`,
        );
        return null;
      }
      return isRecord(reply.data) ? questionListOf(reply.data.questions) : null;
    } catch (error) {
      console.warn(
        `[CBT] Full paper of "${title}" (${examId}) could not be fetched:`,
        error,
      );
      return null;
    }
  }

  async function download(
    student: ExamServiceStudent,
    report: (progress: DownloadProgress) => void,
  ): Promise<DownloadResult> {
    const studentId = student.id;
    const vault = store();
    const failedExams: FailedExam[] = [];
    let saved = 0;
    let verified = 0;
    let processed = 0;
    const counts = () => ({
      totalExams: processed,
      completedExams: saved,
      totalQuestionsVerified: verified,
    });

    report({
      stage: "connecting",
      percent: 10,
      message: CONNECTING_MESSAGE,
      ...counts(),
    });
    report({
      stage: "fetching",
      percent: 25,
      message: FETCHING_MESSAGE,
      ...counts(),
    });
    try {
      const reply = await service.examList(student);
      if (!reply.ok) throw new Error(serverStatusMessage(reply.status));
      // Only a list says what is published: any other reply leaves the
      // device as it is.
      const listed = examListOf(reply.data);
      if (listed === null) throw new Error(UNRECOGNISED_LIST_MESSAGE);
      const exams = listed.filter(isRecord).flatMap((exam) => {
        const id = idOf(exam.id);
        if (id === null) {
          console.warn("[CBT] An exam without an id was left out:", exam);
          return [];
        }
        return [{ id, exam }];
      });

      await vault.reconcilePublishedExams(
        studentId,
        exams.map((e) => e.id),
      );

      const submitted = new Set(
        (await vault.getSubmittedExamIds(studentId)).map((id) => id.trim()),
      );
      const remaining = exams.filter((e) => !submitted.has(e.id));
      if (remaining.length === 0) {
        await vault.cleanBrokenExams(studentId);
        report({
          stage: "completed",
          percent: 100,
          message: UP_TO_DATE_MESSAGE,
          ...counts(),
        });
        return { success: true, count: 0, totalQuestions: 0, failedExams };
      }

      processed = remaining.length;
      for (const [k, { id, exam }] of remaining.entries()) {
        const title = examTitleOf(exam);
        const questions = await questionsFor(student, exam, id, title);
        if (questions === null) {
          failedExams.push({ title, reason: NO_QUESTIONS_REASON });
          continue;
        }
        report({
          stage: "bundling",
          percent: bundlingPercent(k, processed),
          message: bundlingMessage(
            title,
            questions.length,
            exam.assessmentType,
          ),
          totalExams: processed,
          completedExams: k,
          currentExamTitle: title,
          totalQuestionsVerified: verified,
        });
        try {
          // Skipped for a candidate who has it in progress: counts as saved.
          await vault.saveExam(exam, questions, studentId);
          saved += 1;
          verified += questions.length;
        } catch (error) {
          const reason = messageOf(error);
          failedExams.push({
            title,
            reason: reason === "" ? STORAGE_FAILED_REASON : reason,
          });
        }
      }

      if (saved === 0) throw new Error(unableToSaveMessage(failedExams));

      report({
        stage: "verifying",
        percent: 96,
        message: VERIFYING_MESSAGE,
        ...counts(),
      });
      await vault.cleanBrokenExams(studentId);
      report({
        stage: "completed",
        percent: 100,
        message: completedMessage(saved, verified, processed, failedExams),
        ...counts(),
      });
      return {
        success: true,
        count: saved,
        totalQuestions: verified,
        failedExams,
      };
    } catch (error) {
      const message = messageOf(error);
      console.error("[CBT] Exam package download failed:", error);
      report({
        stage: "error",
        percent: 0,
        message: interruptedMessage(message),
        ...counts(),
      });
      return {
        success: false,
        count: saved,
        totalQuestions: verified,
        failedExams,
        error: message === "" ? NETWORK_TIMEOUT : message,
      };
    }
  }

  async function addAll(
    vault: ExamStore,
    notifications: AddedNotification[],
    candidates: ReturnType<typeof resetNotification>[],
    onAdded: (added: AddedNotification) => void,
  ): Promise<number> {
    let added = 0;
    for (const candidate of candidates) {
      const id = await vault.addNotification(candidate);
      if (id === null) continue;
      const notification = { ...candidate, id };
      notifications.push(notification);
      added += 1;
      onAdded(notification);
    }
    return added;
  }

  return {
    downloadExamPackages(student, onProgress) {
      const key = student.id;
      const joined = running.get(key);
      if (joined !== undefined) {
        join(joined.channel, onProgress);
        return joined.result;
      }
      const channel: ProgressChannel = {
        listeners: new Set(),
        last: undefined,
      };
      join(channel, onProgress);
      const result = queue
        .then(() =>
          download(student, (progress) => {
            tell(channel, progress);
          }),
        )
        .finally(() => {
          // The listeners of a settled download go with it.
          channel.listeners.clear();
          if (running.get(key)?.channel === channel) running.delete(key);
        });
      queue = result.catch(() => undefined);
      running.set(key, { channel, result });
      return result;
    },

    async checkAssessmentUpdates(student, onNotification) {
      const vault = store();
      const studentId = student.id;
      const newNotifications: AddedNotification[] = [];
      const hear = (notification: AddedNotification) => {
        try {
          onNotification?.(notification);
        } catch (error) {
          console.warn("[CBT] A notification listener failed:", error);
        }
      };
      let resetsCount = 0;
      let newGradesCount = 0;

      try {
        const synced = [
          ...new Set(
            (await vault.getSyncedExamIds(studentId)).map((id) => id.trim()),
          ),
        ];
        if (synced.length > 0) {
          const reply = await service.resets(student, synced);
          if (!reply.ok) {
            console.warn(
              `[CBT] Retake resets answered ${String(reply.status)}.`,
            );
          } else if (isRecord(reply.data)) {
            const resetIds = Array.isArray(reply.data.resetExamIds)
              ? reply.data.resetExamIds.flatMap((id) => {
                  const text = idOf(id);
                  return text === null ? [] : [text];
                })
              : [];
            if (resetIds.length > 0) {
              for (const examId of resetIds) {
                await vault.clearSubmission(examId, studentId);
              }
              const entries = resetEntriesOf(
                resetIds,
                reply.data.rejectedExams,
              );
              resetsCount = await addAll(
                vault,
                newNotifications,
                entries.map((entry) => resetNotification(studentId, entry)),
                hear,
              );
            }
          }
        }
      } catch (error) {
        console.warn("[CBT] Retake reset check failed:", error);
      }

      try {
        const reply = await service.history(student);
        if (!reply.ok) {
          console.warn(`[CBT] History answered ${String(reply.status)}.`);
        } else if (Array.isArray(reply.data) && reply.data.length > 0) {
          // The history is the student's own: a record that does not say
          // whose it is belongs to the student asked for.
          const records = reply.data
            .filter(isRecord)
            .map((record) =>
              idOf(record.studentId) === null
                ? { ...record, studentId }
                : record,
            );
          await vault.importSubmissions(records);
          const grades = records.flatMap((record) => {
            const notification = gradeNotification(studentId, record);
            return notification === null ? [] : [notification];
          });
          newGradesCount = await addAll(vault, newNotifications, grades, hear);
        }
      } catch (error) {
        console.warn("[CBT] Grade check failed:", error);
      }

      return { resetsCount, newGradesCount, newNotifications };
    },
  };
}

// ---------------------------------------------------------------------------
// The application's service

let shared: ExamPackageService | undefined;

/** The application's package service (one download queue), created on first use. */
export function examPackageService(): ExamPackageService {
  shared ??= createExamPackageService();
  return shared;
}

/** Downloads and verifies every exam published to the student. */
export function downloadExamPackages(
  student: ExamServiceStudent,
  onProgress?: ProgressListener,
): Promise<DownloadResult> {
  return examPackageService().downloadExamPackages(student, onProgress);
}

/** Imports retake resets and grades into the student's inbox. */
export function checkAssessmentUpdates(
  student: ExamServiceStudent,
  onNotification?: NotificationListener,
): Promise<UpdateCheckResult> {
  return examPackageService().checkAssessmentUpdates(student, onNotification);
}
