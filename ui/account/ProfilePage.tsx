// The "My Profile & Password" page of every workspace: the user's name,
// e-mail address and (except for students) password. The work is done by
// the profile service; this file holds the layout and its wiring.
import {
  useEffect,
  useId,
  useRef,
  useState,
  type SubmitEvent,
  type JSX,
} from "react";

import { Spinner, TextField } from "../kit";
import {
  avatarLetter,
  profileService,
  roleGroupOf,
  viewOfSession,
  type ProfileService,
  type ProfileView,
} from "./profileService";
import { PasswordInput } from "./PasswordInput";
import type { SessionRecord } from "./records";
import type { ProfileUpdate } from "./shellTypes";

import "./ProfilePage.css";

export interface ProfilePageProps {
  session: SessionRecord;
  /** The browser's online flag. */
  isOnline: boolean;
  onProfileUpdated: (update: ProfileUpdate) => void;
  /** The application's profile service unless given. */
  service?: ProfileService;
}

interface FormState {
  /** The profile as last loaded or saved. */
  view: ProfileView;
  name: string;
  email: string;
}

function formOf(view: ProfileView): FormState {
  return { view, name: view.name, email: view.email };
}

export function ProfilePage(props: ProfilePageProps): JSX.Element {
  const { session, isOnline, onProfileUpdated } = props;
  const service = props.service ?? profileService();
  const ids = useId();
  const role = session.user.role ?? "";
  const group = roleGroupOf(session.user.role);

  const [form, setForm] = useState<FormState>(() =>
    formOf(viewOfSession(session)),
  );
  const [newPassword, setNewPassword] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  // Which read of the profile has settled: the user and token it was for.
  const [settledFor, setSettledFor] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  // The session as last rendered: a rewritten session record (a new object
  // for the same user) is no reason to read the profile again.
  const sessionRef = useRef(session);
  useEffect(() => {
    sessionRef.current = session;
  }, [session]);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const userId = session.user.id;
  const token = session.token;
  const readKey = `${userId}\n${token}`;
  const syncing = settledFor !== readKey;
  useEffect(() => {
    let live = true;
    void service
      .load(sessionRef.current, (update) => {
        if (!live) return;
        setForm((previous) => formOf(update(previous.view)));
      })
      .finally(() => {
        if (live) setSettledFor(`${userId}\n${token}`);
      });
    return () => {
      live = false;
    };
  }, [service, userId, token]);

  async function save(event: SubmitEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setSuccess(null);
    setBusy(true);
    const result = await service.save({
      session,
      online: isOnline,
      loaded: form.view,
      name: form.name,
      email: form.email,
      newPassword,
      confirmPassword,
    });
    if (!mounted.current) return;
    setBusy(false);
    if (!result.ok) {
      setError(result.message);
      return;
    }
    setForm(formOf(result.view));
    if (!result.queued) {
      setNewPassword("");
      setConfirmPassword("");
    }
    setSuccess(result.message);
    onProfileUpdated(result.update);
  }

  const { view } = form;
  const passwordType = showPassword ? "text" : "password";

  return (
    <section className="kv-profile" aria-label="My Profile & Password">
      <header className="kv-profile__card kv-profile__header">
        <span className="kv-profile__avatar" aria-hidden="true">
          {avatarLetter(view.name)}
        </span>
        <div className="kv-profile__identity">
          <p className="kv-profile__meta">
            <span className="kv-profile__badge">{role}</span>
            {view.roleTitle !== null && (
              <span className="kv-profile__title">• {view.roleTitle}</span>
            )}
            {syncing && (
              <span className="kv-profile__syncing">{" Syncing..."}</span>
            )}
          </p>
          <h2 className="kv-profile__name">{view.name}</h2>
          <p className="kv-profile__email">{view.email}</p>
        </div>
      </header>

      {view.mustChangePassword && group !== "student" && (
        <div className="kv-profile__notice" role="note">
          <strong>Security Notice: Temporary Password Active</strong>
          <p>
            Please choose a personal password below to clear this security alert
            across your portal account.
          </p>
        </div>
      )}

      <form
        className="kv-profile__card kv-profile__form"
        onSubmit={(event) => void save(event)}
        aria-busy={busy}
      >
        <fieldset className="kv-profile__section" disabled={busy}>
          <legend className="kv-profile__heading">Account Identity</legend>
          <div className="kv-profile__grid">
            <TextField
              label="Full Name"
              autoComplete="name"
              required
              value={form.name}
              onValueChange={(name) => {
                setForm((previous) => ({ ...previous, name }));
              }}
            />
            <TextField
              label="Email Address"
              type="email"
              autoComplete="email"
              value={form.email}
              onValueChange={(email) => {
                setForm((previous) => ({ ...previous, email }));
              }}
            />
          </div>
          {role === "ADMIN" && (
            <div className="kv-field">
              <label className="kv-field__label" htmlFor={`${ids}-title`}>
                Administrative Role Title
              </label>
              <input
                id={`${ids}-title`}
                type="text"
                readOnly
                aria-describedby={`${ids}-title-note`}
                value={view.roleTitle ?? "Campus Administrator"}
              />
              <span id={`${ids}-title-note`} className="kv-profile__note">
                Managed centrally by your School Director or Admin Directory.
              </span>
            </div>
          )}
        </fieldset>

        {group === "student" ? (
          <div className="kv-profile__section">
            <h3 className="kv-profile__heading">Login Password</h3>
            <p className="kv-profile__note">
              Student login PIN updates are managed by your school
              administrator. Contact your ICT officer or admin office if you
              need a reset.
            </p>
          </div>
        ) : view.isDemoLocked ? (
          <div className="kv-profile__section">
            <h3 className="kv-profile__heading">Login Password</h3>
            <p className="kv-profile__note kv-profile__note--locked">
              Password modification is locked on the public Demonstration
              institution.
            </p>
          </div>
        ) : (
          <fieldset className="kv-profile__section" disabled={busy}>
            <legend className="kv-profile__heading">
              Change Password (Optional)
            </legend>
            <div className="kv-profile__grid kv-profile__grid--stacked">
              <div className="kv-field">
                <label className="kv-field__label" htmlFor={`${ids}-new`}>
                  New Password
                </label>
                <PasswordInput
                  id={`${ids}-new`}
                  autoComplete="new-password"
                  placeholder="Leave blank to keep current password"
                  aria-describedby={`${ids}-policy`}
                  value={newPassword}
                  onChange={(event) => {
                    setNewPassword(event.target.value);
                  }}
                  shown={showPassword}
                  onShownChange={setShowPassword}
                />
              </div>
              <TextField
                label="Confirm New Password"
                type={passwordType}
                autoComplete="new-password"
                placeholder="Re-enter new password"
                value={confirmPassword}
                onValueChange={setConfirmPassword}
              />
            </div>
            <p id={`${ids}-policy`} className="kv-profile__note">
              {group === "staff"
                ? "Staff policy: minimum 8 characters with uppercase, lowercase, number, and symbol."
                : "Minimum 6 characters required."}
            </p>
          </fieldset>
        )}

        {error !== null && (
          <p
            className="kv-profile__feedback kv-profile__feedback--error"
            role="alert"
          >
            {error}
          </p>
        )}
        {success !== null && (
          <p
            className="kv-profile__feedback kv-profile__feedback--success"
            role="status"
          >
            {success}
          </p>
        )}

        <div className="kv-profile__actions">
          <button
            type="submit"
            className="kv-button kv-button--primary"
            disabled={busy}
            aria-busy={busy}
          >
            {busy && <Spinner label="Saving profile" size={16} thickness={5} />}
            Save Profile Changes
          </button>
        </div>
      </form>
    </section>
  );
}
