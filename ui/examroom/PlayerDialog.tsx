// The exam player's dialog: a card over a scrim, focus kept inside, Escape
// closes. The practical workspace's own dialogs sit one level lower, so the
// player's (the submission in progress, a blocked submission) show above them.
import { useId, useRef, type KeyboardEvent, type ReactNode } from "react";

import { handleDialogKeys, useDialogFocus } from "../kit";

import "./ExamPlayer.css";

export interface PlayerDialogProps {
  /** The heading; without one, `label` names the dialog. */
  title?: string;
  label?: string;
  onClose: () => void;
  children: ReactNode;
  actions: ReactNode;
  tone?: "default" | "warning";
  role?: "dialog" | "alertdialog";
  wide?: boolean;
  /** "workspace" places the dialog below the player's own. */
  level?: "player" | "workspace";
}

export function PlayerDialog({
  title,
  label,
  onClose,
  children,
  actions,
  tone = "default",
  role = "dialog",
  wide = false,
  level = "player",
}: PlayerDialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  const ids = useId();
  useDialogFocus(ref);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, ref.current, onClose);
  };
  return (
    <div
      className={`kv-player-layer${level === "workspace" ? " kv-player-layer--workspace" : ""}`}
    >
      <div className="kv-player-layer__scrim" aria-hidden="true" />
      <div
        ref={ref}
        className={`kv-player-dialog kv-player-dialog--${tone}${wide ? " kv-player-dialog--wide" : ""}`}
        role={role}
        aria-modal="true"
        {...(title === undefined
          ? { "aria-label": label }
          : { "aria-labelledby": `${ids}-title` })}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {title === undefined ? null : (
          <h2 id={`${ids}-title`} className="kv-player-dialog__title">
            {title}
          </h2>
        )}
        <div className="kv-player-dialog__body">{children}</div>
        <div className="kv-player-dialog__actions">{actions}</div>
      </div>
    </div>
  );
}
