// The notifications tab of every workspace: the shared list with its
// filters, search and the actions of each item.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";

import { requestBlob } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import type { ScopeSession } from "../data/sectionScopes";
import { LineIcon, Spinner } from "../kit";
import {
  documentViewer,
  type DocumentFetcher,
  type DocumentRequest,
} from "./documentViewerService";
import {
  notificationCentre,
  type NotificationCentre,
} from "./notificationCentre";
import {
  DIRECTOR_CIRCULAR,
  FILTERS,
  isNotice,
  itemLabel,
  matchesFilter,
  matchesSearch,
  openTarget,
  PANEL_TEXTS,
  shownTime,
  subLine,
  type NotificationFilter,
  type NotificationItem,
} from "./notificationRules";
import { useNotificationCentre } from "./useNotificationCentre";

import "./NotificationCentrePanel.css";

/** Opens an attachment in the document viewer; `download` saves it once ready. */
export type OpenDocument = (
  request: DocumentRequest,
  fetcher: DocumentFetcher,
  options: { download: boolean },
) => void;

export interface NotificationCentrePanelProps {
  session: ScopeSession;
  onNavigate: (tab: string) => void;
  onUnreadCount?: (count: number) => void;
  onOpenDocument?: OpenDocument;
  centre?: NotificationCentre;
}

const openInViewer: OpenDocument = (request, fetcher, { download }) => {
  if (download) documentViewer.armAutoSave();
  documentViewer.open(request, fetcher);
};

function BellIcon() {
  return (
    <LineIcon size={24}>
      <path d="M5 14.5V9a5 5 0 0110 0v5.5l1.5 1.5h-13L5 14.5zM8.5 17.5a1.8 1.8 0 003 0" />
    </LineIcon>
  );
}

function SearchIcon() {
  return (
    <LineIcon className="kv-notif__search-icon">
      <circle cx="9" cy="9" r="5.5" />
      <path d="M13 13l4 4" />
    </LineIcon>
  );
}

function ClipIcon() {
  return (
    <LineIcon size={14}>
      <path d="M13.5 7.5l-5.8 5.8a2.2 2.2 0 01-3.1-3.1l6.2-6.2a3.4 3.4 0 014.8 4.8l-6.5 6.5" />
    </LineIcon>
  );
}

function attachmentRequest(
  session: ScopeSession,
  item: NotificationItem,
  inline: boolean,
): { request: DocumentRequest; fetcher: DocumentFetcher } {
  const fileName = item.attachment?.fileName ?? "";
  const filename = fileName === "" ? "attachment" : fileName;
  const table = endpoints();
  const url =
    item.source === DIRECTOR_CIRCULAR
      ? table.DIRECTOR_ANNOUNCEMENT_DOWNLOAD(item.id, { inline })
      : table.ANNOUNCEMENT_DOWNLOAD(item.id, { inline });
  return {
    request: {
      title: item.title,
      subtitle: filename,
      filename,
      mimeType: item.attachment?.mimeType ?? "application/octet-stream",
      offlineBlobId: `notif_att:${item.id}`,
      offlineScope: `notif:${session.user.id}`,
    },
    fetcher: () => requestBlob(url, { token: session.token }),
  };
}

export function NotificationCentrePanel({
  session,
  onNavigate,
  onUnreadCount,
  onOpenDocument = openInViewer,
  centre = notificationCentre(),
}: NotificationCentrePanelProps) {
  const state = useNotificationCentre(centre);
  const [filter, setFilter] = useState<NotificationFilter>("ALL");
  const [query, setQuery] = useState("");
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const baseId = useId();

  // The caller hears the unread count once the list is known.
  const report = useRef(onUnreadCount);
  useEffect(() => {
    report.current = onUnreadCount;
  });
  useEffect(
    () =>
      centre.subscribe((next) => {
        if (next.lastSyncedAt !== null) report.current?.(next.unreadCount);
      }),
    [centre],
  );
  useEffect(() => {
    void centre.refresh({ showLoading: true });
  }, [centre]);

  const items = state.notifications;
  const counts: Record<NotificationFilter, number> = {
    ALL: items.length,
    UNREAD: items.filter((item) => !item.isRead).length,
    ALERTS: items.filter((item) => !isNotice(item)).length,
    NOTICES: items.filter(isNotice).length,
  };
  const shown = items.filter(
    (item) => matchesFilter(item, filter) && matchesSearch(item, query),
  );

  function onTabKey(event: KeyboardEvent<HTMLButtonElement>, index: number) {
    const last = FILTERS.length - 1;
    const next =
      event.key === "ArrowRight"
        ? index === last
          ? 0
          : index + 1
        : event.key === "ArrowLeft"
          ? index === 0
            ? last
            : index - 1
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? last
              : null;
    if (next === null) return;
    event.preventDefault();
    const target = FILTERS[next];
    if (target === undefined) return;
    setFilter(target.id);
    tabs.current[next]?.focus();
  }

  function openAttachment(item: NotificationItem, download: boolean) {
    const { request, fetcher } = attachmentRequest(session, item, !download);
    onOpenDocument(request, fetcher, { download });
  }

  function body() {
    if (items.length === 0 && state.loading) {
      return (
        <div className="kv-notif__state">
          <Spinner label={PANEL_TEXTS.loading} size={36} />
          <p aria-hidden="true">{PANEL_TEXTS.loading}</p>
        </div>
      );
    }
    if (items.length === 0 && state.error !== null) {
      return (
        <div className="kv-notif__state kv-notif__state--error" role="alert">
          <p>{state.error}</p>
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={() => void centre.refresh({ showLoading: true })}
          >
            Retry
          </button>
        </div>
      );
    }
    if (shown.length === 0) {
      return (
        <div className="kv-notif__state kv-notif__empty">
          <span className="kv-notif__empty-icon">
            <BellIcon />
          </span>
          <p>{PANEL_TEXTS.empty}</p>
        </div>
      );
    }
    return (
      <ul className="kv-notif__list" aria-label={PANEL_TEXTS.heading}>
        {shown.map((item) => {
          const target = openTarget(item);
          const titleId = `${baseId}-${item.id}`;
          return (
            <li
              key={item.id}
              className={
                item.isRead ? "kv-notif__item" : "kv-notif__item is-unread"
              }
              aria-labelledby={titleId}
              data-testid="notification-item"
            >
              <span className="kv-notif__dot" aria-hidden="true" />
              <div className="kv-notif__content">
                <div className="kv-notif__meta">
                  <span
                    className={
                      isNotice(item)
                        ? "kv-notif__label kv-notif__label--notice"
                        : "kv-notif__label"
                    }
                  >
                    {itemLabel(item)}
                  </span>
                  {item.senderName !== undefined && (
                    <span className="kv-notif__sender">{item.senderName}</span>
                  )}
                  <time className="kv-notif__time" dateTime={item.createdAt}>
                    {shownTime(item.createdAt)}
                  </time>
                  {!item.isRead && (
                    <span className="visually-hidden">Unread</span>
                  )}
                </div>
                <h3 id={titleId} className="kv-notif__title">
                  {item.title}
                </h3>
                <p className="kv-notif__body">{item.body}</p>
                {item.attachment !== undefined && (
                  <p className="kv-notif__file">
                    <ClipIcon />
                    <span>{item.attachment.fileName ?? "attachment"}</span>
                  </p>
                )}
              </div>
              <div className="kv-notif__actions">
                {!item.isRead && (
                  <button
                    type="button"
                    className="kv-button kv-button--ghost"
                    onClick={() => void centre.markRead(item.id)}
                  >
                    {PANEL_TEXTS.markRead}
                  </button>
                )}
                {target !== null && (
                  <button
                    type="button"
                    className="kv-button kv-button--secondary"
                    onClick={() => {
                      if (!item.isRead) void centre.markRead(item.id);
                      onNavigate(target);
                    }}
                  >
                    {PANEL_TEXTS.open}
                  </button>
                )}
                {item.attachment !== undefined && (
                  <>
                    <button
                      type="button"
                      className="kv-button kv-button--secondary"
                      onClick={() => {
                        openAttachment(item, false);
                      }}
                    >
                      {PANEL_TEXTS.preview}
                    </button>
                    <button
                      type="button"
                      className="kv-button kv-button--secondary"
                      onClick={() => {
                        openAttachment(item, true);
                      }}
                    >
                      {PANEL_TEXTS.download}
                    </button>
                  </>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <section
      className="kv-notif"
      aria-labelledby={`${baseId}-heading`}
      data-testid="notification-centre"
    >
      <header className="kv-notif__header">
        <div>
          <h2 id={`${baseId}-heading`} className="kv-notif__heading">
            {PANEL_TEXTS.heading}
          </h2>
          <p className="kv-notif__sub tabular-nums" aria-live="polite">
            {subLine(state.unreadCount)}
          </p>
        </div>
        {state.unreadCount > 0 && (
          <button
            type="button"
            className="kv-button kv-button--primary"
            onClick={() => void centre.markAllRead()}
          >
            {PANEL_TEXTS.markAllRead}
          </button>
        )}
      </header>

      <div className="kv-notif__tools">
        <div
          className="kv-notif__filters"
          role="tablist"
          aria-label={PANEL_TEXTS.filters}
        >
          {FILTERS.map((entry, index) => {
            const selected = entry.id === filter;
            return (
              <button
                key={entry.id}
                ref={(element) => {
                  tabs.current[index] = element;
                }}
                type="button"
                role="tab"
                id={`${baseId}-tab-${entry.id}`}
                aria-selected={selected}
                aria-controls={`${baseId}-panel`}
                tabIndex={selected ? 0 : -1}
                className="kv-notif__filter"
                onClick={() => {
                  setFilter(entry.id);
                }}
                onKeyDown={(event) => {
                  onTabKey(event, index);
                }}
              >
                {entry.label}{" "}
                <span className="kv-notif__count tabular-nums">
                  ({counts[entry.id]})
                </span>
              </button>
            );
          })}
        </div>
        <label className="kv-notif__search">
          <SearchIcon />
          <span className="visually-hidden">{PANEL_TEXTS.search}</span>
          <input
            type="search"
            placeholder={PANEL_TEXTS.search}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
            }}
          />
        </label>
      </div>

      <div
        id={`${baseId}-panel`}
        role="tabpanel"
        aria-labelledby={`${baseId}-tab-${filter}`}
        className="kv-notif__panel"
      >
        {body()}
      </div>
    </section>
  );
}
