// The exam portal's toasts: retakes, grades and the portal's own notices,
// stacked in a corner, each with its way back into the portal.
import type { ExamToast } from "./examNotifications";
import { TOAST_TEXTS, toastView } from "./historyRules";

import "./ExamHistory.css";

export interface ExamToastsProps {
  toasts: readonly ExamToast[];
  onDismiss: (id: string) => void;
  /** "Retake Now". */
  onRetake: (examId: string) => void;
  /** "View in History". */
  onViewHistory: (examId: string | null) => void;
}

function Toast({
  toast,
  onDismiss,
  onRetake,
  onViewHistory,
}: { toast: ExamToast } & Omit<ExamToastsProps, "toasts">) {
  const view = toastView(toast);
  const dismiss = () => {
    onDismiss(toast.id);
  };
  const examId = toast.examId;
  return (
    <div
      className={`kv-exam-toast kv-exam-toast--${view.kind.toLowerCase()}`}
      role="status"
      aria-atomic="true"
    >
      <div className="kv-exam-toast__text">
        {view.heading === null ? null : (
          <p className="kv-exam-toast__heading">{view.heading}</p>
        )}
        <p className="kv-exam-toast__title">{view.title}</p>
        <p className="kv-exam-toast__body">
          {view.noteLabel === null ? null : (
            <>
              <span className="kv-exam-toast__label">
                {view.noteLabel}
              </span>{" "}
            </>
          )}
          {view.body}
        </p>
        <div className="kv-exam-toast__actions">
          {view.kind === "RETAKE" && examId !== null ? (
            <button
              type="button"
              className="kv-button kv-button--primary kv-exam-toast__action"
              onClick={() => {
                dismiss();
                onRetake(examId);
              }}
            >
              {TOAST_TEXTS.retakeNow}
            </button>
          ) : null}
          {view.kind === "GRADED" ? (
            <button
              type="button"
              className="kv-button kv-button--primary kv-exam-toast__action"
              onClick={() => {
                dismiss();
                onViewHistory(examId);
              }}
            >
              {TOAST_TEXTS.viewHistory}
            </button>
          ) : null}
          <button
            type="button"
            className="kv-button kv-button--ghost kv-exam-toast__action"
            onClick={dismiss}
          >
            {TOAST_TEXTS.dismiss}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ExamToasts({ toasts, ...actions }: ExamToastsProps) {
  return (
    <div className="kv-exam-toasts">
      {toasts.map((toast) => (
        <Toast key={toast.id} toast={toast} {...actions} />
      ))}
    </div>
  );
}
