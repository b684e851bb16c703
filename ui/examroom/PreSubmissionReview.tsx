// The review a candidate of a practical or combined exam goes through
// before submitting: the counts of answers and of tasks with work, every
// task with the state and a summary of its work, and a stop while a file
// the examiner demands is missing.
import { useId, useRef, useState, type KeyboardEvent } from "react";

import { handleDialogKeys, useDialogFocus } from "../kit";
import { taskName } from "./playerRules";
import { QuestionHtml } from "./QuestionHtml";
import {
  attachTaskLabel,
  BLOCKED_ASK,
  BLOCKED_TEXT,
  BLOCKED_TITLE,
  blockedTaskNames,
  blockingTasks,
  demandsFile,
  reviewCounts,
  taskState,
  workSummary,
  type ReviewTask,
  type TaskState,
} from "./reviewRules";

import "./PreSubmissionReview.css";

export interface PreSubmissionReviewProps {
  /** The exam's type text. */
  assessmentType: string | null | undefined;
  /** Objective questions with a choice, and all of them. */
  answered: number;
  total: number;
  tasks: readonly ReviewTask[];
  /** The practical work text of each task by task id. */
  works: Readonly<Record<string, string>>;
  /** Shows the task at this position (the review closes). */
  onOpenTask: (position: number) => void;
  /** Submits (the review closes). */
  onConfirm: () => void;
  onClose: () => void;
}

const STATE_TONE: Readonly<Record<TaskState, string>> = {
  "File Attached": "done",
  "Work Saved": "done",
  "File Required": "missing",
  "No Work": "empty",
};

export function PreSubmissionReview({
  assessmentType,
  answered,
  total,
  tasks,
  works,
  onOpenTask,
  onConfirm,
  onClose,
}: PreSubmissionReviewProps) {
  const ref = useRef<HTMLDivElement>(null);
  const ids = useId();
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  useDialogFocus(ref);

  const counts = reviewCounts({
    assessmentType,
    answered,
    total,
    tasks,
    works,
  });
  const missing = blockingTasks(tasks, works);
  const firstMissing = missing[0];
  const missingSet = new Set(missing);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, ref.current, onClose);
  };

  const toggle = (id: string) => {
    setExpanded((open) => {
      const next = new Set(open);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };

  return (
    <div className="kv-player-layer">
      <div className="kv-player-layer__scrim" aria-hidden="true" />
      <div
        ref={ref}
        className="kv-player-dialog kv-review"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        aria-describedby={`${ids}-subtitle`}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="kv-review__head">
          <h2 id={`${ids}-title`} className="kv-player-dialog__title">
            Pre-Submission Review
          </h2>
          <p id={`${ids}-subtitle`} className="kv-review__subtitle">
            Review your work before final submission
          </p>
        </header>

        <div className="kv-review__body">
          <div className="kv-review__counts">
            {counts.objective === null ? null : (
              <div className="kv-review__count" data-testid="review-objective">
                <span className="kv-review__count-label">
                  {counts.objective.label}
                </span>
                <strong className="kv-review__count-figure">
                  {counts.objective.figure}
                </strong>
                <span className="kv-review__count-note">
                  {counts.objective.note}
                </span>
              </div>
            )}
            {counts.practical === null ? null : (
              <div className="kv-review__count" data-testid="review-practical">
                <span className="kv-review__count-label">
                  {counts.practical.label}
                </span>
                <strong className="kv-review__count-figure">
                  {counts.practical.figure}
                </strong>
                <span className="kv-review__count-note">
                  {counts.practical.note}
                </span>
              </div>
            )}
          </div>

          {firstMissing === undefined ? null : (
            <section className="kv-review__blocked" role="alert">
              <h3 className="kv-review__blocked-title">{BLOCKED_TITLE}</h3>
              <p>{BLOCKED_TEXT}</p>
              <p className="kv-review__blocked-tasks">
                {blockedTaskNames(missing)}
              </p>
              <p>{BLOCKED_ASK}</p>
            </section>
          )}

          <section
            className="kv-review__tasks"
            aria-labelledby={`${ids}-tasks`}
          >
            <h3 id={`${ids}-tasks`} className="kv-player-dialog__subtitle">
              Practical Task Summary
            </h3>
            <ul className="kv-review__list">
              {tasks.map((task, position) => {
                const state = taskState(task, works[task.id]);
                const open = expanded.has(task.id);
                const detailsId = `${ids}-task-${position}`;
                return (
                  <li
                    key={task.id}
                    className={`kv-review__task${open ? " is-open" : ""}`}
                    data-testid={`review-task-${position + 1}`}
                  >
                    <button
                      type="button"
                      className="kv-review__task-toggle"
                      aria-expanded={open}
                      aria-controls={detailsId}
                      onClick={() => {
                        toggle(task.id);
                      }}
                    >
                      <span className="kv-review__chevron" aria-hidden="true">
                        {open ? "▾" : "▸"}
                      </span>
                      <span className="kv-review__task-name">
                        {taskName(position)}
                      </span>
                      {demandsFile(task) ? (
                        <span className="kv-review__mandated">
                          Attachment Mandated
                        </span>
                      ) : null}
                      <span
                        className={`kv-review__state kv-review__state--${STATE_TONE[state]}`}
                      >
                        {state}
                      </span>
                    </button>
                    <QuestionHtml
                      html={task.body}
                      className={`kv-review__task-body${open ? "" : " is-clamped"}`}
                    />
                    <p
                      id={detailsId}
                      className="kv-review__summary"
                      hidden={!open}
                    >
                      {workSummary(task, works[task.id])}
                    </p>
                    {missingSet.has(position) ? (
                      <button
                        type="button"
                        className="kv-button kv-button--ghost kv-review__attach"
                        onClick={() => {
                          onOpenTask(position);
                        }}
                      >
                        {attachTaskLabel(position)}
                      </button>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          </section>
        </div>

        <div className="kv-player-dialog__actions">
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={onClose}
          >
            ← Continue Working
          </button>
          {firstMissing === undefined ? (
            <button
              type="button"
              className="kv-button kv-button--primary"
              onClick={onConfirm}
            >
              Confirm Submit
            </button>
          ) : (
            <button
              type="button"
              className="kv-button kv-button--primary kv-review__attach-main"
              onClick={() => {
                onOpenTask(firstMissing);
              }}
            >
              Attach File to Submit
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
