import "./MessageBanner.css";

export interface MessageBannerProps {
  message: string;
  onDismiss: () => void;
}

/** A full-width notice across the top of the window, until dismissed. */
export function MessageBanner({ message, onDismiss }: MessageBannerProps) {
  return (
    <div className="kv-banner" role="alert" data-testid="account-banner">
      <p className="kv-banner__message">{message}</p>
      <button
        type="button"
        className="kv-button kv-button--secondary kv-banner__dismiss"
        onClick={onDismiss}
      >
        Dismiss
      </button>
    </div>
  );
}
