// The "Updates" entry of the frame: the version this device runs. The update
// check and download screen replace it.
import { useEffect, useId, useRef, useState } from "react";

import { app, isHost } from "../platform";
import { CloseIcon, LogoMark, PRODUCT_NAME, useDialogFocus } from "../kit";

import "./UpdatesDialog.css";

export function UpdatesDialog({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const title = useId();
  const [version, setVersion] = useState<string | null>(null);
  useDialogFocus(dialog);

  useEffect(() => {
    if (!isHost()) return;
    let current = true;
    void app
      .info()
      .then((info) => {
        if (current) setVersion(info.version);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, []);

  return (
    <div className="kv-updates__backdrop" onClick={onClose}>
      <div
        ref={dialog}
        className="kv-updates"
        role="dialog"
        aria-modal="true"
        aria-labelledby={title}
        onClick={(event) => {
          event.stopPropagation();
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape") onClose();
        }}
      >
        <button
          type="button"
          className="kv-icon-button kv-updates__close"
          aria-label="Close"
          onClick={onClose}
        >
          <CloseIcon />
        </button>
        <LogoMark size={48} decorative />
        <h2 id={title}>{PRODUCT_NAME}</h2>
        <p>
          {version === null
            ? "Version information is available in the desktop application."
            : `Version ${version}`}
        </p>
        <button
          type="button"
          className="kv-button kv-button--primary"
          onClick={onClose}
        >
          Close
        </button>
      </div>
    </div>
  );
}
