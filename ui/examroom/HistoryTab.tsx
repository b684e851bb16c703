// The "Submission History" tab of the exam portal: the candidate's figures,
// the filter with its count, and one card per submission with the score and
// grading state its format calls for.
import { useId } from "react";

import { LineIcon } from "../kit";
import type { SubmissionListing } from "./examStore";
import {
  countLine,
  HISTORY_FILTERS,
  HISTORY_TEXTS,
  historyCard,
  historyEmptyText,
  historyFigures,
  shownHistory,
  type HistoryCard,
  type HistoryFilter,
} from "./historyRules";

import "./ExamHistory.css";

export interface HistoryTabProps {
  submissions: readonly SubmissionListing[];
  filter: HistoryFilter;
  onFilterChange: (filter: HistoryFilter) => void;
}

function Figure({
  value,
  label,
  note = null,
}: {
  value: string;
  label: string;
  note?: string | null;
}) {
  return (
    <div className="kv-history__figure">
      <span className="kv-history__figure-value">{value}</span>
      <span className="kv-history__figure-label">{label}</span>
      {note === null ? null : (
        <span className="kv-history__figure-note">{note}</span>
      )}
    </div>
  );
}

function Card({ card }: { card: HistoryCard }) {
  return (
    <article
      className={`kv-history-card kv-history-card--${card.format.toLowerCase()}`}
      data-testid="history-card"
    >
      <div
        className={`kv-history-card__figure${card.figure === "MANUAL" ? " is-manual" : ""}`}
      >
        <span className="kv-history-card__figure-value">{card.figure}</span>
        {card.figureCaption === null ? null : (
          <span className="kv-history-card__figure-caption">
            {card.figureCaption}
          </span>
        )}
      </div>
      <div className="kv-history-card__main">
        <p className="kv-history-card__meta">
          <span className="kv-history-card__type">{card.typeLabel}</span>
          {card.subject === "" ? null : (
            <span className="kv-history-card__subject">{card.subject}</span>
          )}
        </p>
        <h3 className="kv-history-card__title">{card.title}</h3>
        <p className="kv-history-card__score">
          <span>{card.score.label}</span>
          <strong>{card.score.value}</strong>
          {card.score.note === null ? null : (
            <>
              {" "}
              <span className="kv-history-card__note">{card.score.note}</span>
            </>
          )}
        </p>
        <p className="kv-history-card__state">
          {card.detail === null ? null : (
            <>
              <span aria-hidden="true">•</span>{" "}
              <span className="kv-history-card__detail">
                {card.detail}
              </span>{" "}
            </>
          )}
          {card.dateLine === null ? null : <span>{card.dateLine}</span>}
        </p>
      </div>
      <ul className="kv-history-card__badges" aria-label="Grading state">
        {card.badges.map((badge) => (
          <li
            key={badge.text}
            className={`kv-history-badge kv-history-badge--${badge.tone}`}
          >
            {badge.text}
          </li>
        ))}
      </ul>
    </article>
  );
}

function EmptyHistory({ filter }: { filter: HistoryFilter }) {
  return (
    <div className="kv-history__empty">
      <span className="kv-history__empty-icon">
        <LineIcon size={24}>
          <path d="M5.5 2.5h6l3.5 3.5v10.5a1 1 0 0 1-1 1h-8.5a1 1 0 0 1-1-1v-13a1 1 0 0 1 1-1z" />
          <path d="M11.5 2.5V6h3.5M7.5 10h5M7.5 13h3" />
        </LineIcon>
      </span>
      <h3 className="kv-history__empty-title">{HISTORY_TEXTS.emptyTitle}</h3>
      <p className="kv-history__empty-text">{historyEmptyText(filter)}</p>
    </div>
  );
}

export function HistoryTab({
  submissions,
  filter,
  onFilterChange,
}: HistoryTabProps) {
  const ids = useId();
  const figures = historyFigures(submissions);
  const shown = shownHistory(submissions, filter);
  return (
    <div className="kv-history">
      <div className="kv-history__figures">
        <Figure
          value={String(figures.totalCompleted)}
          label={HISTORY_TEXTS.totalCompleted}
        />
        <Figure
          value={String(figures.examsTaken)}
          label={HISTORY_TEXTS.examsTaken}
        />
        <Figure
          value={String(figures.assignments)}
          label={HISTORY_TEXTS.assignments}
        />
        <Figure
          value={figures.meanAverage}
          label={HISTORY_TEXTS.meanAverage}
          note={figures.meanNote}
        />
      </div>
      <div className="kv-history__toolbar">
        <div className="kv-history__filter">
          <span id={`${ids}-filter`} className="kv-history__filter-label">
            {HISTORY_TEXTS.filter}
          </span>
          <div
            className="kv-history__filter-options"
            role="group"
            aria-labelledby={`${ids}-filter`}
          >
            {HISTORY_FILTERS.map((option) => (
              <button
                key={option.id}
                type="button"
                className="kv-history__filter-option"
                aria-pressed={filter === option.id}
                onClick={() => {
                  if (option.id !== filter) onFilterChange(option.id);
                }}
              >
                {option.label}
              </button>
            ))}
          </div>
        </div>
        <p className="kv-history__count" aria-live="polite">
          {countLine(shown.length, submissions.length)}
        </p>
      </div>
      {shown.length === 0 ? (
        <EmptyHistory filter={filter} />
      ) : (
        <ul className="kv-history__list">
          {shown.map((entry) => (
            <li key={entry.id}>
              <Card card={historyCard(entry)} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
