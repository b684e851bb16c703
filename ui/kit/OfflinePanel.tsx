import { LineIcon } from "./LineIcon";

import "./StatePanel.css";

export const OFFLINE_PANEL_TITLE = "Not Downloaded for Offline Use Yet";
export const OFFLINE_PANEL_TEXT =
  "Connect briefly once to sync this section to your device database. After the first sync, it will open instantaneously even without internet.";
export const OFFLINE_RETRY_ONLINE = "Download Section Now";
export const OFFLINE_RETRY_WAITING = "Waiting for Internet...";

export interface OfflinePanelProps {
  online: boolean;
  onRetry: () => void;
  title?: string;
  text?: string;
}

/** Shown for a section that was never saved on this device. */
export function OfflinePanel({
  online,
  onRetry,
  title = OFFLINE_PANEL_TITLE,
  text = OFFLINE_PANEL_TEXT,
}: OfflinePanelProps) {
  return (
    <section className="kv-state-panel" aria-label={title}>
      <span className="kv-state-panel__icon">
        <LineIcon size={24}>
          <path d="M5.5 14.5a3.5 3.5 0 0 1 .4-7 4.5 4.5 0 0 1 8.6 1.2 3 3 0 0 1-.5 5.8" />
          <path d="M10 10v6M7.5 13.5 10 16l2.5-2.5" />
        </LineIcon>
      </span>
      <h2 className="kv-state-panel__title">{title}</h2>
      <p className="kv-state-panel__text">{text}</p>
      <div className="kv-state-panel__actions">
        <button
          type="button"
          className="kv-button kv-button--primary"
          disabled={!online}
          onClick={onRetry}
        >
          {online ? OFFLINE_RETRY_ONLINE : OFFLINE_RETRY_WAITING}
        </button>
      </div>
    </section>
  );
}
