// The forgotten-password dialog of the sign-in screen: ask the portal for a
// reset link, then set a new password with the link or token from the
// e-mail. On success it hands the account's e-mail back to the sign-in
// screen.
import {
  useEffect,
  useEffectEvent,
  useId,
  useRef,
  useState,
  type KeyboardEvent,
} from "react";

import {
  CloseIcon,
  handleDialogKeys,
  Spinner,
  TextField,
  useDialogFocus,
} from "../kit";
import {
  PASSWORD_RESET_TEXTS as T,
  resetPassword,
  RESET_HANDOVER_MS,
  sendResetLink,
  type PortalRequest,
} from "./passwordReset";
import { PasswordRuleChips } from "./PasswordRuleChips";
import type { SchoolRecord } from "./records";

import "./AccountPage.css";
import "./ForgotPasswordDialog.css";

export interface ForgotPasswordDialogProps {
  school: SchoolRecord;
  /** What was typed on the sign-in screen so far. */
  identifier: string;
  onClose: () => void;
  /** After a completed reset, with the account's e-mail. */
  onPasswordReset: (email: string) => void;
  /** Sends the portal requests; the portal API client by default. */
  request?: PortalRequest;
}

type Notice = { tone: "error" | "success"; text: string } | null;

function ButtonSpinner({ label }: { label: string }) {
  return (
    <span className="kv-reset__button-spinner" aria-hidden="true">
      <Spinner label={label} size={18} />
    </span>
  );
}

function NoticeLine({ notice }: { notice: Notice }) {
  if (notice === null) return null;
  return (
    <p
      className={`kv-reset__notice kv-reset__notice--${notice.tone}`}
      role={notice.tone === "error" ? "alert" : "status"}
    >
      {notice.text}
    </p>
  );
}

export function ForgotPasswordDialog({
  school,
  identifier,
  onClose,
  onPasswordReset,
  request,
}: ForgotPasswordDialogProps) {
  const ids = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const firstFieldRef = useRef<HTMLInputElement>(null);

  const [step, setStep] = useState<"request" | "reset">("request");
  const [email, setEmail] = useState(
    identifier.includes("@") ? identifier.trim() : "",
  );
  const [sending, setSending] = useState(false);
  const [dispatched, setDispatched] = useState<string | null>(null);
  const [requestNotice, setRequestNotice] = useState<Notice>(null);

  const [token, setToken] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const [resetting, setResetting] = useState(false);
  const [resetNotice, setResetNotice] = useState<Notice>(null);
  // The e-mail of a completed reset, waiting for the hand-over.
  const [resetEmail, setResetEmail] = useState<string | null>(null);

  useDialogFocus(dialogRef);

  // Each step starts at its first field.
  useEffect(() => {
    firstFieldRef.current?.focus();
  }, [step]);

  // The hand-over runs once: after the pause, or at once when the user
  // closes the dialog during it.
  const handedOver = useRef(false);
  const handOver = (address: string) => {
    if (handedOver.current) return;
    handedOver.current = true;
    onClose();
    onPasswordReset(address);
  };
  const handOverAfterPause = useEffectEvent((address: string) => {
    handOver(address);
  });

  useEffect(() => {
    if (resetEmail === null) return;
    // The form is locked now; keep keyboard focus in the dialog.
    dialogRef.current?.focus();
    const timer = setTimeout(() => {
      handOverAfterPause(resetEmail);
    }, RESET_HANDOVER_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [resetEmail]);

  const close = () => {
    if (resetEmail !== null) handOver(resetEmail);
    else onClose();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    handleDialogKeys(event, dialogRef.current, close);
  };

  async function send(event: { preventDefault(): void }) {
    event.preventDefault();
    if (sending) return;
    setSending(true);
    setRequestNotice(null);
    const outcome = await sendResetLink(
      { email, subdomain: school.subdomain },
      request,
    );
    setSending(false);
    if (outcome.ok) setDispatched(outcome.message);
    else setRequestNotice({ tone: "error", text: outcome.message });
  }

  async function reset(event: { preventDefault(): void }) {
    event.preventDefault();
    if (resetting || resetEmail !== null) return;
    setResetting(true);
    setResetNotice(null);
    const outcome = await resetPassword(
      { token, newPassword, confirmPassword, email },
      request,
    );
    setResetting(false);
    if (outcome.ok) {
      setResetNotice({ tone: "success", text: outcome.message });
      setResetEmail(outcome.email);
    } else {
      setResetNotice({ tone: "error", text: outcome.message });
    }
  }

  const openReset = () => {
    setStep("reset");
    setResetNotice(null);
  };

  const title = step === "request" ? T.requestTitle : T.resetTitle;
  const done = resetEmail !== null;

  return (
    <div className="kv-reset-layer">
      <div
        className="kv-reset-layer__scrim"
        aria-hidden="true"
        onClick={close}
      />
      <div
        className="kv-reset"
        role="dialog"
        aria-modal="true"
        aria-labelledby={`${ids}-title`}
        ref={dialogRef}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <header className="kv-reset__header">
          <div className="kv-reset__titles">
            <h2 id={`${ids}-title`}>{title}</h2>
            <p className="kv-reset__school">
              <span>{school.schoolName}</span>
              <span className="kv-account-code">{school.subdomain}</span>
            </p>
          </div>
          <button
            type="button"
            className="kv-icon-button"
            aria-label={T.close}
            title={T.close}
            onClick={close}
          >
            <CloseIcon />
          </button>
        </header>

        {step === "request" ? (
          dispatched !== null ? (
            <div className="kv-reset__body">
              <div className="kv-reset__dispatched" role="status">
                <h3>{T.dispatchedTitle}</h3>
                <p>{dispatched}</p>
              </div>
              <button
                type="button"
                className="kv-button kv-button--primary kv-reset__wide"
                onClick={openReset}
              >
                {T.pasteToken}
              </button>
              <button
                type="button"
                className="kv-button kv-button--secondary kv-reset__wide"
                onClick={onClose}
              >
                {T.backToSignIn}
              </button>
            </div>
          ) : (
            <form
              className="kv-reset__body"
              onSubmit={(event) => void send(event)}
            >
              <p className="kv-reset__explain">{T.eligibility}</p>
              <TextField
                label={T.emailLabel}
                ref={firstFieldRef}
                type="email"
                autoComplete="email"
                autoCapitalize="off"
                spellCheck={false}
                required
                value={email}
                readOnly={sending}
                onValueChange={setEmail}
              />
              <NoticeLine notice={requestNotice} />
              <button
                type="submit"
                className="kv-button kv-button--primary kv-reset__wide"
                aria-disabled={sending}
                aria-busy={sending}
              >
                {sending && <ButtonSpinner label={T.sendBusy} />}
                {sending ? T.sendBusy : T.sendButton}
              </button>
              <button
                type="button"
                className="kv-link kv-reset__centre"
                onClick={openReset}
              >
                {T.haveToken}
              </button>
            </form>
          )
        ) : (
          <form
            className="kv-reset__body"
            onSubmit={(event) => void reset(event)}
          >
            <TextField
              label={T.tokenLabel}
              ref={firstFieldRef}
              autoComplete="off"
              autoCapitalize="off"
              spellCheck={false}
              required
              placeholder={T.tokenPlaceholder}
              value={token}
              readOnly={resetting || done}
              onValueChange={setToken}
            />
            <TextField
              label={T.newPasswordLabel}
              type="password"
              autoComplete="new-password"
              required
              value={newPassword}
              readOnly={resetting || done}
              onValueChange={setNewPassword}
            />
            <TextField
              label={T.confirmLabel}
              type="password"
              autoComplete="new-password"
              required
              value={confirmPassword}
              readOnly={resetting || done}
              onValueChange={setConfirmPassword}
            />
            <PasswordRuleChips password={newPassword} set="reset" />
            <NoticeLine notice={resetNotice} />
            <button
              type="submit"
              className="kv-button kv-button--primary kv-reset__wide"
              aria-disabled={resetting || done}
              aria-busy={resetting}
            >
              {resetting && <ButtonSpinner label={T.resetBusy} />}
              {resetting ? T.resetBusy : T.resetButton}
            </button>
            <button
              type="button"
              className="kv-link kv-reset__centre"
              disabled={done}
              onClick={() => {
                setStep("request");
                setDispatched(null);
                setRequestNotice(null);
              }}
            >
              {T.backToEmail}
            </button>
          </form>
        )}
      </div>
    </div>
  );
}
