// The practical workspace's own review before submitting: what each task
// holds, which tasks have no answer, the integrity report, and a final
// confirmation typed as SUBMIT. Also the workspace's small in-app alert.
import { useId, useState } from "react";

import { LineIcon } from "../kit";
import type { StoredQuestion } from "./examStore";
import { PlayerDialog, type PlayerDialogProps } from "./PlayerDialog";
import {
  integrityReportHeading,
  integrityReportRows,
  type IntegrityReport,
} from "./integrityMonitor";
import { formatClock } from "./playerRules";
import { isAttempted, readWorkDocument } from "./playerWork";
import {
  attemptedText,
  isSubmitConfirmed,
  noAnswerText,
  noAnswerTitle,
  partsWithContent,
  taskStatusPreview,
  timeLeftText,
  unattemptedNumbers,
  zeroMarksText,
  type PartsWithContent,
} from "./workspaceRules";

// ---------------------------------------------------------------------------
// Dialog frame

function WorkspaceDialog(props: Omit<PlayerDialogProps, "level">) {
  return <PlayerDialog {...props} level="workspace" />;
}

/** An alert shown in the page, never the browser's own. */
export function WorkspaceAlert({
  text,
  onClose,
}: {
  text: string;
  onClose: () => void;
}) {
  return (
    <WorkspaceDialog
      role="alertdialog"
      label={text}
      onClose={onClose}
      actions={
        <button
          type="button"
          className="kv-button kv-button--primary"
          onClick={onClose}
        >
          OK
        </button>
      }
    >
      <p className="kv-player-dialog__alert">{text}</p>
    </WorkspaceDialog>
  );
}

// ---------------------------------------------------------------------------
// The review

const PART_ICONS: {
  part: keyof PartsWithContent;
  label: string;
  path: string;
}[] = [
  {
    part: "word",
    label: "Word document",
    path: "M5 3h10v14H5zM7.5 7h5M7.5 10h5M7.5 13h3",
  },
  {
    part: "spreadsheet",
    label: "Spreadsheet",
    path: "M3 4h14v12H3zM3 8h14M3 12h14M8 4v12",
  },
  {
    part: "presentation",
    label: "Presentation",
    path: "M3 4h14v9H3zM10 13v3M7 17h6",
  },
  {
    part: "file",
    label: "Attached file",
    path: "M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15",
  },
];

function PartIcons({ parts }: { parts: PartsWithContent }) {
  const present = PART_ICONS.filter((icon) => parts[icon.part]);
  if (present.length === 0) {
    return <span className="kv-ws-review__empty">EMPTY</span>;
  }
  return (
    <span className="kv-ws-review__icons">
      {present.map((icon) => (
        <span
          key={icon.part}
          role="img"
          aria-label={icon.label}
          title={icon.label}
        >
          <LineIcon size={14}>
            <path d={icon.path} />
          </LineIcon>
        </span>
      ))}
    </span>
  );
}

export interface WorkspaceReviewProps {
  tasks: readonly StoredQuestion[];
  /** The current work text of each task, in task order. */
  texts: readonly (string | undefined)[];
  examTitle: string;
  candidateName: string;
  /** null for an untimed exam. */
  secondsLeft: number | null;
  report: IntegrityReport;
  onClose: () => void;
  /** Runs the pending saves and submits. */
  onConfirm: () => void;
}

export function WorkspaceReview({
  tasks,
  texts,
  examTitle,
  candidateName,
  secondsLeft,
  report,
  onClose,
  onConfirm,
}: WorkspaceReviewProps) {
  const [step, setStep] = useState<"review" | "confirm">("review");
  const [typed, setTyped] = useState("");
  const fieldId = useId();

  const missing = unattemptedNumbers(texts);
  const attempted = tasks.length - missing.length;
  const percent =
    tasks.length === 0 ? 0 : Math.round((attempted / tasks.length) * 100);

  if (step === "confirm") {
    const zero = zeroMarksText(missing);
    return (
      <WorkspaceDialog
        title="Final Confirmation"
        onClose={onClose}
        actions={
          <>
            <button
              type="button"
              className="kv-button kv-button--secondary"
              onClick={() => {
                setTyped("");
                setStep("review");
              }}
            >
              Go Back
            </button>
            <button
              type="button"
              className="kv-button kv-button--primary"
              disabled={!isSubmitConfirmed(typed)}
              onClick={onConfirm}
            >
              Confirm & Submit
            </button>
          </>
        }
      >
        <p className="kv-ws-review__ready">Ready to submit?</p>
        <p>
          Once submitted, <strong>your answers will be locked</strong> and you
          will not be able to make further changes.
        </p>
        {missing.length === 0 ? null : (
          <p className="kv-ws-review__warning">
            <strong>{zero.bold}</strong>
            {zero.rest}
          </p>
        )}
        <label className="kv-ws-review__field" htmlFor={fieldId}>
          <span>
            Type <strong>SUBMIT</strong> to confirm
          </span>
          <input
            id={fieldId}
            type="text"
            autoComplete="off"
            spellCheck={false}
            placeholder="Type SUBMIT"
            value={typed}
            onChange={(event) => {
              setTyped(event.target.value);
            }}
          />
        </label>
      </WorkspaceDialog>
    );
  }

  return (
    <WorkspaceDialog
      title="Submission Review"
      wide
      onClose={onClose}
      actions={
        <>
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={onClose}
          >
            Back to Exam
          </button>
          <button
            type="button"
            className="kv-button kv-button--primary"
            onClick={() => {
              setStep("confirm");
            }}
          >
            Review & Submit
          </button>
        </>
      }
    >
      <div className="kv-ws-review__head">
        <div>
          <p className="kv-ws-review__exam">{examTitle}</p>
          <p className="kv-ws-review__candidate">{candidateName}</p>
        </div>
        <span className="kv-ws-review__time">
          {secondsLeft === null ? formatClock(null) : timeLeftText(secondsLeft)}
        </span>
      </div>

      <section className="kv-ws-review__section" aria-label="Task completion">
        <div className="kv-ws-review__row">
          <h3>Task completion</h3>
          <span className="kv-ws-review__count">
            {attemptedText(attempted, tasks.length)}
          </span>
        </div>
        <div
          className="kv-ws-review__bar"
          role="progressbar"
          aria-label="Task completion"
          aria-valuemin={0}
          aria-valuemax={tasks.length}
          aria-valuenow={attempted}
        >
          <span style={{ width: `${percent}%` }} />
        </div>
      </section>

      <section className="kv-ws-review__section" aria-label="Task Status">
        <h3>Task Status</h3>
        <ul className="kv-ws-review__tasks">
          {tasks.map((task, position) => {
            const text = texts[position];
            return (
              <li
                key={task.id}
                className={isAttempted(text) ? "is-attempted" : undefined}
              >
                <span className="kv-ws-review__task-name">
                  Task {position + 1}
                </span>
                <span className="kv-ws-review__task-text">
                  {taskStatusPreview(task.body)}
                </span>
                <PartIcons parts={partsWithContent(readWorkDocument(text))} />
                <span className="kv-ws-review__task-marks">
                  {task.scoreValue} mk
                </span>
              </li>
            );
          })}
        </ul>
      </section>

      {missing.length === 0 ? null : (
        <div className="kv-ws-review__notice" role="note">
          <strong>{noAnswerTitle(missing.length)}</strong>
          <p>{noAnswerText(missing)}</p>
        </div>
      )}

      <section className="kv-ws-review__section" aria-label="Integrity Report">
        <h3>{integrityReportHeading(report.summary.riskLevel)}</h3>
        <table className="kv-ws-review__report">
          <tbody>
            {integrityReportRows(report.summary).map((row) => (
              <tr key={row.label}>
                <th scope="row">{row.label}</th>
                <td>{row.value}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="kv-ws-review__note">
          This report is included automatically with your submission.
        </p>
      </section>
    </WorkspaceDialog>
  );
}
