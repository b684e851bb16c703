// The screen after a submission: what was handed in, the score when the
// server graded it at once, what still waits for a teacher or for the
// connection, and the way back to the exam portal.
import type { PlayerMode } from "./playerRules";
import type { Grading } from "./playerSubmit";
import {
  CBP_BADGE,
  CBP_TEXT,
  CBP_TITLE,
  combinedFigures,
  gradeLabel,
  obtainable,
  objectiveFigures,
  practicalPendingText,
  QUEUED_BADGE,
  QUEUED_TEXT,
  QUEUED_TITLE,
  resultHeading,
  showFigure,
  STORED_NOTE,
  tasksCompleted,
} from "./reviewRules";

import "./ResultScreen.css";

export interface ResultScreenProps {
  mode: PlayerMode;
  assignment: boolean;
  examTitle: string;
  totalScore: number | null | undefined;
  candidateName: string;
  tasks: readonly { id: string }[];
  /** The practical work text of each task by task id. */
  works: Readonly<Record<string, string>>;
  /** The submission is only stored on this device so far. */
  queued: boolean;
  /** The grading the server returned, or null. */
  result: Grading | null;
  /** Back to the exam portal. */
  onFinish: () => void;
}

function Grade({ percentage, prefix }: { percentage: number; prefix: string }) {
  const label = gradeLabel(percentage);
  return (
    <p className={`kv-result__grade kv-result__grade--${label.toLowerCase()}`}>
      {`${prefix}${label}`}
    </p>
  );
}

function Figure({
  value,
  caption,
  testId,
}: {
  value: string;
  caption: string;
  testId?: string;
}) {
  return (
    <div className="kv-result__figure">
      <p className="kv-result__figure-value" data-testid={testId}>
        {value}
      </p>
      <p className="kv-result__figure-caption">{caption}</p>
    </div>
  );
}

export function ResultScreen({
  mode,
  assignment,
  examTitle,
  totalScore,
  candidateName,
  tasks,
  works,
  queued,
  result,
  onFinish,
}: ResultScreenProps) {
  const done = tasksCompleted(tasks, works);
  const tasksLine = `Tasks Completed: ${done} / ${tasks.length}`;

  let body = null;
  if (mode === "CBP") {
    body = (
      <section className="kv-result__panel">
        <span className="kv-result__badge kv-result__badge--pending">
          {CBP_BADGE}
        </span>
        <h2 className="kv-result__panel-title">{CBP_TITLE}</h2>
        <p>{CBP_TEXT}</p>
        <div className="kv-result__facts">
          <span>{tasksLine}</span>
          <span>{`Total Obtainable: ${showFigure(obtainable(totalScore))} pts`}</span>
        </div>
      </section>
    );
  } else if (queued || result === null) {
    body = queued ? (
      <section className="kv-result__panel">
        <span className="kv-result__badge kv-result__badge--queued">
          {QUEUED_BADGE}
        </span>
        <h2 className="kv-result__panel-title">{QUEUED_TITLE}</h2>
        <p>{QUEUED_TEXT}</p>
      </section>
    ) : null;
  } else if (mode === "CBE") {
    const figures = combinedFigures(result, totalScore);
    body = (
      <>
        <section className="kv-result__panel">
          <h2 className="kv-result__panel-title">
            CBT (Objective) Part Performance
          </h2>
          <div className="kv-result__figures">
            <Figure
              value={`${showFigure(figures.score)} / ${showFigure(figures.maxScore)}`}
              caption="Score Obtained / Obtainable (CBT Part Only)"
              testId="exam-score"
            />
            <Figure
              value={`${showFigure(figures.percentage)}%`}
              caption="CBT Part Score Percentage"
            />
          </div>
          <Grade percentage={figures.percentage} prefix="CBT Part Grade: " />
        </section>
        <section className="kv-result__panel">
          <span className="kv-result__badge kv-result__badge--pending">
            Practical Section · Pending Teacher Grading
          </span>
          <p>{practicalPendingText(figures.practicalMaxScore)}</p>
          <div className="kv-result__facts">
            <span>{tasksLine}</span>
            <span>{`Combined Total: ${showFigure(figures.totalMaxScore)} pts`}</span>
          </div>
        </section>
      </>
    );
  } else {
    const figures = objectiveFigures(result, totalScore);
    body = (
      <section className="kv-result__panel">
        <div className="kv-result__figures">
          <Figure
            value={`${showFigure(figures.score)} / ${showFigure(figures.maxScore)}`}
            caption="Score Obtained / Score Obtainable"
            testId="exam-score"
          />
          <Figure
            value={`${showFigure(figures.percentage)}%`}
            caption="Score Percentage"
          />
        </div>
        <Grade percentage={figures.percentage} prefix="" />
      </section>
    );
  }

  return (
    <div className="kv-player kv-player--message" data-testid="exam-player">
      <section className="kv-result" role="status">
        <header className="kv-result__head">
          <span className="kv-result__check" aria-hidden="true">
            ✓
          </span>
          <h1 className="kv-result__title">
            {resultHeading(mode, assignment)}
          </h1>
          <p className="kv-result__subtitle">{`${examTitle} • ${candidateName}`}</p>
        </header>
        {body}
        <p className="kv-result__note">{STORED_NOTE}</p>
        <button
          type="button"
          className="kv-button kv-button--primary"
          onClick={onFinish}
        >
          Back to Dashboard
        </button>
      </section>
    </div>
  );
}
