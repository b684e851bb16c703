// The sync panel, "Offline Vault & Sync Activity": a side panel over the
// workspace with what the device holds (cached sections, queued changes,
// conflicts), when the server was last asked for changes, "Sync All Now",
// and every queued change of the user with "Retry" and "Discard Change" for
// the ones the server rejected. It only draws what it is given; the
// workspace frame wires it to the sync engine and the prefetcher.
import { useId, useRef, type KeyboardEvent } from "react";

import { CloseIcon, handleDialogKeys, LineIcon, useDialogFocus } from "../kit";

import {
  defaultPanelFormats,
  itemMeta,
  itemsOldestFirst,
  itemTitle,
  lastCheckedText,
  offersActions,
  stagedAttachmentsText,
  stagedCount,
  subtitle,
  SYNC_PANEL_TEXTS,
  syncButtonText,
  tiles,
  type PanelFormats,
  type PanelItem,
  type PanelProgress,
  type PanelStatus,
} from "./syncPanelText";

import "./SyncPanel.css";

export interface SyncPanelProps {
  status: PanelStatus;
  progress: PanelProgress;
  isOnline: boolean;
  /** "Sync All Now" is running. */
  busy: boolean;
  /** Changes whose "Retry" is running. */
  busyItemIds: ReadonlySet<string>;
  onSyncAll: () => void;
  onRetry: (mutationId: string) => void;
  onDiscard: (mutationId: string) => void;
  onClose: () => void;
  /** How times are written; the device's locale and zone by default. */
  formats?: PanelFormats;
}

function SyncIcon() {
  return (
    <LineIcon className="kv-sync__icon">
      <path d="M16 8.5A6.2 6.2 0 0 0 4.6 6.4M4 11.5a6.2 6.2 0 0 0 11.4 2.1" />
      <path d="M4.2 3.5v3.2h3.2M15.8 16.5v-3.2h-3.2" />
    </LineIcon>
  );
}

function EmptyIcon() {
  return (
    <LineIcon size={24} grid={24}>
      <path d="M4 13.5l2.6-7a1.5 1.5 0 0 1 1.4-1h8a1.5 1.5 0 0 1 1.4 1l2.6 7" />
      <path d="M4 13.5V18a1.5 1.5 0 0 0 1.5 1.5h13A1.5 1.5 0 0 0 20 18v-4.5h-4.5l-1 2h-5l-1-2H4z" />
    </LineIcon>
  );
}

interface ItemRowProps {
  item: PanelItem;
  isOnline: boolean;
  itemBusy: boolean;
  formats: PanelFormats;
  onRetry: (mutationId: string) => void;
  onDiscard: (mutationId: string) => void;
}

function ItemRow({
  item,
  isOnline,
  itemBusy,
  formats,
  onRetry,
  onDiscard,
}: ItemRowProps) {
  const titleId = useId();
  const staged = stagedAttachmentsText(stagedCount(item));
  const status = item.status.toLowerCase();
  return (
    <li
      className={`kv-sync__item kv-sync__item--${status}`}
      aria-labelledby={titleId}
    >
      <div className="kv-sync__item-head">
        <p className="kv-sync__item-title" id={titleId}>
          {itemTitle(item)}
        </p>
        <span className={`kv-sync__badge kv-sync__badge--${status}`}>
          {item.status}
        </span>
      </div>
      <p className="kv-sync__item-meta tabular-nums">
        {itemMeta(item, formats)}
      </p>
      {staged !== null && (
        <p className="kv-sync__item-staged tabular-nums">{staged}</p>
      )}
      {item.error !== null && item.error !== "" && (
        <p className="kv-sync__item-error">{item.error}</p>
      )}
      {offersActions(item.status) && (
        <div className="kv-sync__item-actions">
          <button
            type="button"
            className="kv-tool-button kv-sync__action"
            aria-describedby={titleId}
            disabled={!isOnline || itemBusy}
            onClick={() => {
              onRetry(item.mutationId);
            }}
          >
            {SYNC_PANEL_TEXTS.retry}
          </button>
          <button
            type="button"
            className="kv-tool-button kv-sync__action kv-sync__action--danger"
            aria-describedby={titleId}
            onClick={() => {
              onDiscard(item.mutationId);
            }}
          >
            {SYNC_PANEL_TEXTS.discard}
          </button>
        </div>
      )}
    </li>
  );
}

export function SyncPanel({
  status,
  progress,
  isOnline,
  busy,
  busyItemIds,
  onSyncAll,
  onRetry,
  onDiscard,
  onClose,
  formats = defaultPanelFormats(),
}: SyncPanelProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const subtitleId = useId();

  // Focus moves into the panel when it opens and back where it was when it closes.
  useDialogFocus(dialogRef);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, dialogRef.current, onClose);
  };

  const running =
    busy ||
    status.isSyncing ||
    progress.isPrewarming ||
    progress.isCheckingDigest;
  const items = itemsOldestFirst(status.items);
  const lastError = status.lastError ?? "";

  return (
    <div className="kv-sync-layer">
      <div
        className="kv-sync-layer__scrim"
        aria-hidden="true"
        onClick={onClose}
      />
      <div
        className="kv-sync"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={subtitleId}
        ref={dialogRef}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="kv-sync__header">
          <span
            className={`kv-sync__mark${isOnline ? "" : " kv-sync__mark--offline"}${running && isOnline ? " kv-sync__mark--running" : ""}`}
            aria-hidden="true"
          >
            <SyncIcon />
          </span>
          <div className="kv-sync__titles">
            <h2 className="kv-sync__title" id={titleId}>
              {SYNC_PANEL_TEXTS.title}
            </h2>
            <p className="kv-sync__subtitle" id={subtitleId} aria-live="polite">
              {subtitle(status, progress, isOnline, busy)}
            </p>
          </div>
          <button
            type="button"
            className="kv-sync__close"
            aria-label={SYNC_PANEL_TEXTS.close}
            title={SYNC_PANEL_TEXTS.close}
            onClick={onClose}
          >
            <CloseIcon className="kv-sync__icon" />
          </button>
        </header>

        <div className="kv-sync__body">
          <dl className="kv-sync__tiles">
            {tiles(status, progress).map((tile) => (
              <div
                key={tile.id}
                className={`kv-sync__tile kv-sync__tile--${tile.id}${tile.count > 0 ? " kv-sync__tile--active" : ""}`}
              >
                <dt className="kv-sync__tile-label">{tile.label}</dt>
                <dd className="kv-sync__tile-value tabular-nums">
                  {tile.value}
                </dd>
              </div>
            ))}
          </dl>

          <div className="kv-sync__toolbar">
            <p className="kv-sync__checked tabular-nums">
              {lastCheckedText(progress.lastDigestAt, formats)}
            </p>
            <button
              type="button"
              className="kv-button kv-button--primary kv-sync__sync-all"
              disabled={!isOnline || busy}
              aria-busy={busy}
              onClick={onSyncAll}
            >
              <span
                className={`kv-sync__button-icon${busy ? " kv-sync__button-icon--running" : ""}`}
                aria-hidden="true"
              >
                <SyncIcon />
              </span>
              {syncButtonText(busy)}
            </button>
          </div>

          {lastError !== "" && (
            <p className="kv-sync__error" role="alert">
              {lastError}
            </p>
          )}

          {items.length === 0 ? (
            <div className="kv-sync__empty">
              <span className="kv-sync__empty-icon">
                <EmptyIcon />
              </span>
              <h3 className="kv-sync__empty-title">
                {SYNC_PANEL_TEXTS.emptyTitle}
              </h3>
              <p className="kv-sync__empty-text">
                {SYNC_PANEL_TEXTS.emptyText}
              </p>
            </div>
          ) : (
            <ul className="kv-sync__list">
              {items.map((item) => (
                <ItemRow
                  key={item.mutationId}
                  item={item}
                  isOnline={isOnline}
                  itemBusy={busyItemIds.has(item.mutationId)}
                  formats={formats}
                  onRetry={onRetry}
                  onDiscard={onDiscard}
                />
              ))}
            </ul>
          )}
        </div>
      </div>
    </div>
  );
}
