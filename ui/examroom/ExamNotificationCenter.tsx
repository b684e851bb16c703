// The Exam Room's "Notification Center": the candidate's inbox of retakes
// and grades in a drawer over the portal, with its filters, reading,
// deleting and the ways back into the portal.
import {
  useId,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from "react";

import { CloseIcon, handleDialogKeys, LineIcon, useDialogFocus } from "../kit";
import type { StoredNotification } from "./examStore";
import type { ExamInbox } from "./examNotifications";
import {
  ageText,
  GRADED,
  INBOX_FILTERS,
  INBOX_TEXTS,
  inboxBadge,
  inboxBody,
  inboxEmptyText,
  inboxFilterLabel,
  inboxScoreLine,
  matchesInboxFilter,
  newCountText,
  RETAKE_RESET,
  type InboxFilter,
} from "./historyRules";

import "./ExamHistory.css";

export interface ExamNotificationCenterProps {
  inbox: ExamInbox;
  /** The portal's clock, for the ages. */
  now: number;
  onClose: () => void;
  /** After the item is marked read and the panel closed. */
  onRetake: (examId: string) => void;
  /** After the item is marked read and the panel closed. */
  onViewHistory: (examId: string | null) => void;
}

function TrashIcon() {
  return (
    <LineIcon>
      <path d="M4 6h12M8 6V4h4v2M5.5 6l.8 10a1 1 0 0 0 1 .9h5.4a1 1 0 0 0 1-.9l.8-10M8.5 9v5M11.5 9v5" />
    </LineIcon>
  );
}

function Item({
  item,
  now,
  onRead,
  onDelete,
  onRetake,
  onViewHistory,
}: {
  item: StoredNotification;
  now: number;
  onRead: (item: StoredNotification) => void;
  onDelete: (item: StoredNotification) => void;
  onRetake: (item: StoredNotification, examId: string) => void;
  onViewHistory: (item: StoredNotification) => void;
}) {
  const unread = item.isRead !== 1;
  const body = inboxBody(item);
  const score = inboxScoreLine(item);
  const retake = item.type === RETAKE_RESET;
  const examId = item.examId;
  const tone = retake ? "is-retake" : "is-graded";
  // The item's own click marks it read; its buttons do their own part only.
  const only = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
  return (
    <li
      className={`kv-exam-inbox__item ${tone}${unread ? " is-unread" : ""}`}
      data-testid="exam-notification"
      onClick={() => {
        onRead(item);
      }}
    >
      <div className="kv-exam-inbox__item-head">
        {unread ? (
          <span className="kv-exam-inbox__dot" title="Unread">
            <span className="visually-hidden">Unread</span>
          </span>
        ) : null}
        <span className={`kv-exam-inbox__badge ${tone}`}>
          {inboxBadge(item)}
        </span>
        <span className="kv-exam-inbox__age">
          {ageText(item.createdAt, now)}
        </span>
      </div>
      <h3 className="kv-exam-inbox__title">{item.title}</h3>
      {body.label === null ? (
        <p className="kv-exam-inbox__message">{body.text}</p>
      ) : (
        <div className="kv-exam-inbox__reason">
          <span className="kv-exam-inbox__label">{body.label}</span>
          <p className="kv-exam-inbox__quote">{body.text}</p>
        </div>
      )}
      {score === null ? null : (
        <div className="kv-exam-inbox__score">
          <span className="kv-exam-inbox__label">{INBOX_TEXTS.scoreLabel}</span>
          <strong>{score}</strong>
        </div>
      )}
      <div className="kv-exam-inbox__actions">
        {retake && examId !== null ? (
          <button
            type="button"
            className="kv-button kv-button--primary kv-exam-inbox__action"
            onClick={only(() => {
              onRetake(item, examId);
            })}
          >
            {INBOX_TEXTS.retake}
          </button>
        ) : null}
        {item.type === GRADED ? (
          <button
            type="button"
            className="kv-button kv-button--secondary kv-exam-inbox__action"
            onClick={only(() => {
              onViewHistory(item);
            })}
          >
            {INBOX_TEXTS.viewHistory}
          </button>
        ) : null}
        <button
          type="button"
          className="kv-exam-inbox__icon-button kv-exam-inbox__delete"
          title={INBOX_TEXTS.deleteOne}
          aria-label={INBOX_TEXTS.deleteOne}
          onClick={only(() => {
            onDelete(item);
          })}
        >
          <TrashIcon />
        </button>
      </div>
    </li>
  );
}

export function ExamNotificationCenter({
  inbox,
  now,
  onClose,
  onRetake,
  onViewHistory,
}: ExamNotificationCenterProps) {
  const ref = useRef<HTMLDivElement>(null);
  const ids = useId();
  const [filter, setFilter] = useState<InboxFilter>("ALL");
  useDialogFocus(ref);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, ref.current, onClose);
  };
  const all = inbox.notifications;
  const shown = all.filter((item) => matchesInboxFilter(item, filter));

  const read = (item: StoredNotification) => {
    if (item.isRead !== 1) void inbox.markRead(item.id);
  };
  // A control that goes away with its item leaves the focus on the panel.
  const keepFocusInside = () => {
    ref.current?.focus();
  };
  /** Reads the item and closes the panel before leaving for the portal. */
  const leave = (item: StoredNotification, then: () => void) => {
    read(item);
    onClose();
    then();
  };

  return (
    <div className="kv-exam-inbox-layer">
      <div
        className="kv-exam-inbox-layer__scrim"
        aria-hidden="true"
        onClick={onClose}
      />
      <div
        ref={ref}
        className="kv-exam-inbox"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        aria-describedby={`${ids}-sub`}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="kv-exam-inbox__header">
          <div className="kv-exam-inbox__heading">
            <h2 id={`${ids}-title`} className="kv-exam-inbox__heading-title">
              {INBOX_TEXTS.heading}
            </h2>
            <p id={`${ids}-sub`} className="kv-exam-inbox__sub">
              {INBOX_TEXTS.subheading}
            </p>
          </div>
          <button
            type="button"
            className="kv-exam-inbox__icon-button"
            aria-label={INBOX_TEXTS.close}
            title={INBOX_TEXTS.close}
            onClick={onClose}
          >
            <CloseIcon />
          </button>
        </header>
        <div className="kv-exam-inbox__bar">
          <span
            className={`kv-exam-inbox__new${inbox.unread > 0 ? " is-some" : ""}`}
          >
            {newCountText(inbox.unread)}
          </span>
          <div className="kv-exam-inbox__bar-actions">
            <button
              type="button"
              className="kv-button kv-button--ghost"
              onClick={() => {
                void inbox.markAllRead();
              }}
            >
              {INBOX_TEXTS.markAllRead}
            </button>
            <button
              type="button"
              className="kv-exam-inbox__icon-button kv-exam-inbox__delete"
              title={INBOX_TEXTS.clearAll}
              aria-label={INBOX_TEXTS.clearAll}
              onClick={() => {
                void inbox.clearAll();
              }}
            >
              <TrashIcon />
            </button>
          </div>
        </div>
        <div
          className="kv-exam-inbox__filters"
          role="group"
          aria-label={INBOX_TEXTS.filters}
        >
          {INBOX_FILTERS.map((option) => (
            <button
              key={option}
              type="button"
              className="kv-exam-inbox__filter"
              aria-pressed={filter === option}
              onClick={() => {
                setFilter(option);
              }}
            >
              {inboxFilterLabel(all, option)}
            </button>
          ))}
        </div>
        {shown.length === 0 ? (
          <div className="kv-exam-inbox__empty">
            <h3 className="kv-exam-inbox__empty-title">
              {INBOX_TEXTS.emptyTitle}
            </h3>
            <p className="kv-exam-inbox__empty-text">
              {inboxEmptyText(filter)}
            </p>
          </div>
        ) : (
          <ul className="kv-exam-inbox__list">
            {shown.map((item) => (
              <Item
                key={item.id}
                item={item}
                now={now}
                onRead={read}
                onDelete={(gone) => {
                  keepFocusInside();
                  void inbox.remove(gone.id);
                }}
                onRetake={(chosen, examId) => {
                  leave(chosen, () => {
                    onRetake(examId);
                  });
                }}
                onViewHistory={(chosen) => {
                  leave(chosen, () => {
                    onViewHistory(chosen.examId);
                  });
                }}
              />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
