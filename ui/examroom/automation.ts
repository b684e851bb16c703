// What automated tests may reach of the Exam Room in the running page: the
// question editor, the package download with its update check, the kiosk
// lockdown, and the submission queue. Published by the application's automation surface, which is
// loaded only when the page is driven by automation.
import { createElement, Fragment, useState } from "react";
import { createRoot } from "react-dom/client";

import {
  checkAssessmentUpdates,
  downloadExamPackages,
  type DownloadProgress,
  type DownloadResult,
  type ExamServiceStudent,
  type UpdateCheckResult,
} from "./examPackages";
import { sharedExamStore, type StoredSubmission } from "./examStore";
import { enterKiosk, exitKiosk, kioskSettled } from "./kiosk";
import type { FinishedExam, SubmitOutcome } from "./playerSubmit";
import { QuestionEditor, type QuestionEditorProps } from "./QuestionEditor";
import { QuestionHtml } from "./QuestionHtml";
import { submissionService } from "./submissionService";

export interface MountedQuestionEditor {
  /** The last HTML the editor handed out (the starting value before any change). */
  html(): string;
  /** The messages the editor asked to show. */
  errors(): string[];
  unmount(): void;
}

export interface QuestionEditorAutomation {
  /**
   * Renders an editor and, after it, the question as it will be shown,
   * into `container` (a new element at the end of the page when none is
   * given).
   */
  mountQuestionEditor(
    options?: { value?: string; compact?: boolean; placeholder?: string },
    container?: HTMLElement,
  ): MountedQuestionEditor;
}

export const questionEditorAutomation: QuestionEditorAutomation = {
  mountQuestionEditor(options = {}, container) {
    const target = container ?? document.createElement("div");
    if (container === undefined) document.body.append(target);
    let latest = options.value ?? "";
    const errors: string[] = [];

    function Bench() {
      const [value, setValue] = useState(latest);
      const props: QuestionEditorProps = {
        value,
        onChange: (html) => {
          latest = html;
          setValue(html);
        },
        onError: (message) => {
          errors.push(message);
        },
        compact: options.compact === true,
        ...(options.placeholder === undefined
          ? {}
          : { placeholder: options.placeholder }),
      };
      return createElement(
        Fragment,
        null,
        createElement(QuestionEditor, props),
        createElement(QuestionHtml, {
          html: value,
          className: "kv-qe-bench__shown",
        }),
      );
    }

    const root = createRoot(target);
    root.render(createElement(Bench));
    return {
      html: () => latest,
      errors: () => [...errors],
      unmount: () => {
        root.unmount();
        if (container === undefined) target.remove();
      },
    };
  },
};

/**
 * A student as a test has one at hand: the exam room's student record, or a
 * session user (whose student-profile id wins over the user id).
 */
export interface StudentLike {
  id?: string | null;
  studentProfileId?: string | null;
  userId?: string | null;
  token?: string | null;
  classId?: string | null;
  classArmId?: string | null;
}

export interface ExamPackagesAutomation {
  /** Runs a download; the result carries every progress record heard. */
  downloadExamPackages(
    student: StudentLike,
  ): Promise<DownloadResult & { progress: DownloadProgress[] }>;
  checkAssessmentUpdates(student: StudentLike): Promise<UpdateCheckResult>;
}

function packageStudent(like: StudentLike): ExamServiceStudent {
  const id = [like.studentProfileId, like.id, like.userId].find(
    (value): value is string =>
      typeof value === "string" && value.trim() !== "",
  );
  if (id === undefined) throw new Error("The student has no id.");
  return {
    id,
    token: like.token,
    classId: like.classId,
    classArmId: like.classArmId,
  };
}

export const examPackagesAutomation: ExamPackagesAutomation = {
  async downloadExamPackages(student) {
    const progress: DownloadProgress[] = [];
    const result = await downloadExamPackages(packageStudent(student), (p) =>
      progress.push(p),
    );
    return { ...result, progress };
  },
  checkAssessmentUpdates(student) {
    return checkAssessmentUpdates(packageStudent(student));
  },
};

/** The kiosk lockdown, driven directly: tests read the window it leaves. */
export const kioskAutomation = {
  enter: enterKiosk,
  exit: exitKiosk,
  /** Settles once the locks and releases the screens asked for have run. */
  settled: kioskSettled,
};

export interface SubmissionsAutomation {
  /** Submits as the player does: queued, then uploaded at once when online. */
  submitExam(finished: FinishedExam): Promise<SubmitOutcome>;
  /** One queue run (or waits for the one in progress), as the Exam Room starts it. */
  processQueue(): Promise<void>;
  /** The submissions still waiting on this device, of every student. */
  pending(): Promise<StoredSubmission[]>;
}

/** The application's submission service, under the session the Exam Room attached. */
export const submissionsAutomation: SubmissionsAutomation = {
  submitExam: (finished) => submissionService().submitExam(finished),
  processQueue: () => submissionService().processQueue(),
  pending: () => sharedExamStore().getPendingSubmissions(),
};
