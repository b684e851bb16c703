import { LineIcon } from "./LineIcon";

import "./StatePanel.css";

export interface ErrorPanelProps {
  message: string;
  onRetry: () => void;
  onSwitchAccount?: () => void;
}

/** Shown when a workspace could not be loaded. */
export function ErrorPanel({
  message,
  onRetry,
  onSwitchAccount,
}: ErrorPanelProps) {
  return (
    <section className="kv-state-panel kv-state-panel--error" role="alert">
      <span className="kv-state-panel__icon">
        <LineIcon size={24}>
          <circle cx="10" cy="10" r="7.5" />
          <path d="M10 6v5M10 14h.01" />
        </LineIcon>
      </span>
      <p className="kv-state-panel__text">{message}</p>
      <div className="kv-state-panel__actions">
        <button
          type="button"
          className="kv-button kv-button--primary"
          onClick={onRetry}
        >
          Retry
        </button>
        {onSwitchAccount !== undefined && (
          <button
            type="button"
            className="kv-button kv-button--secondary"
            onClick={onSwitchAccount}
          >
            Switch Account
          </button>
        )}
      </div>
    </section>
  );
}
