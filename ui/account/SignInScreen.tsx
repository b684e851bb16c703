// The sign-in screen of a known school: the saved profiles to tap, and the
// form (campus, identifier, password, remember me, second factor).
import {
  useCallback,
  useEffect,
  useId,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";

import { resolveMediaUrl } from "../data/endpoints";
import { Logo, Spinner, TextField, ThemeSelector } from "../kit";
import { PasswordInput } from "./PasswordInput";
import { initialsOf, type SavedProfile, type SchoolRecord } from "./records";
import { applySchoolColours } from "./schoolColours";
import {
  INVALID_CREDENTIALS_MESSAGE,
  isTwoFactorRequired,
  sessionService,
  TWO_FACTOR_MESSAGE,
  type LoginView,
  type ProfileTapOutcome,
  type SessionService,
} from "./sessionService";

import "./AccountPage.css";
import "./SignInScreen.css";

export const SIGNING_IN_TEXT = "Signing you in...";

/** Covers the screen while a sign-in runs. */
export function SigningInOverlay() {
  return (
    <div className="kv-account-loader" role="status" aria-live="polite">
      <Spinner label={SIGNING_IN_TEXT} size={72} />
      <p>{SIGNING_IN_TEXT}</p>
    </div>
  );
}
export const MULTI_CAMPUS_SUBTITLE =
  "Institutional Gateway — sign in to your campus or directorate.";
export const SINGLE_SCHOOL_SUBTITLE =
  "Everything you need for school, just a sign-in away.";

export interface SignInScreenProps {
  service?: SessionService;
  /** Opens the forgotten-password dialog with what was typed so far. */
  onForgotPassword?: (identifier: string) => void;
  /** Opens parent registration. */
  onRegisterParent?: () => void;
}

function defaultCampus(school: SchoolRecord): string {
  if (school.isMultiCampus) return "";
  return school.schoolId ?? school.campuses[0]?.id ?? "";
}

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message.trim() !== ""
    ? error.message
    : null;
}

interface Feedback {
  text: string;
  tone: "error" | "info";
}

function SchoolLogo({ school }: { school: SchoolRecord }) {
  const [broken, setBroken] = useState(false);
  const source = school.cachedLogoDataUrl ?? resolveMediaUrl(school.logoUrl);
  if (source === null || broken) return <Logo size={40} />;
  return (
    <img
      className="kv-signin__logo"
      src={source}
      alt={`${school.schoolName} logo`}
      onError={() => {
        setBroken(true);
      }}
    />
  );
}

function ProfileList({
  profiles,
  busy,
  onTap,
  onRemove,
}: {
  profiles: SavedProfile[];
  busy: boolean;
  onTap: (profile: SavedProfile) => void;
  onRemove: (profile: SavedProfile) => void;
}) {
  return (
    <ul className="kv-signin__profiles" aria-label="Saved Profiles">
      {profiles.map((profile) => (
        <li key={profile.userId} className="kv-signin__profile">
          <button
            type="button"
            className="kv-signin__profile-tap"
            disabled={busy}
            onClick={() => {
              onTap(profile);
            }}
          >
            <span className="kv-signin__initials" aria-hidden="true">
              {initialsOf(profile.name)}
            </span>
            <span className="kv-signin__profile-text">
              <span className="kv-signin__profile-name">{profile.name}</span>
              <span className="kv-signin__profile-meta">
                {profile.roleLabel} · {profile.subdomain}
              </span>
            </span>
          </button>
          <button
            type="button"
            className="kv-signin__profile-remove"
            aria-label="Remove saved profile"
            title="Remove saved profile"
            disabled={busy}
            onClick={() => {
              onRemove(profile);
            }}
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

export function SignInScreen({
  service = sessionService(),
  onForgotPassword,
  onRegisterParent,
}: SignInScreenProps) {
  const state = useSyncExternalStore(
    (listener) => service.subscribe(listener),
    () => service.getState(),
  );
  if (state.school === null) return null;
  // Each visit to the screen, and each school, starts from what it was handed.
  return (
    <SignInCard
      key={`${String(state.login.visit)}:${state.school.subdomain}`}
      service={service}
      school={state.school}
      savedProfiles={state.savedProfiles}
      login={state.login}
      onForgotPassword={onForgotPassword}
      onRegisterParent={onRegisterParent}
    />
  );
}

function SignInCard({
  service,
  school,
  savedProfiles,
  login,
  onForgotPassword,
  onRegisterParent,
}: {
  service: SessionService;
  school: SchoolRecord;
  savedProfiles: SavedProfile[];
  login: LoginView;
  onForgotPassword: ((identifier: string) => void) | undefined;
  onRegisterParent: (() => void) | undefined;
}) {
  const ids = useId();

  const [formOpen, setFormOpen] = useState(login.identifier !== null);
  const [identifier, setIdentifier] = useState(login.identifier ?? "");
  const [password, setPassword] = useState("");
  const [rememberMe, setRememberMe] = useState(true);
  const [campusId, setCampusId] = useState(defaultCampus(school));
  const [code, setCode] = useState("");
  const [showCode, setShowCode] = useState(false);
  const [busy, setBusy] = useState(false);
  const [feedback, setFeedback] = useState<Feedback | null>(
    login.notice === null ? null : { text: login.notice, tone: "info" },
  );
  const identifierField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  // Nothing handed in: the school's remembered credentials fill the form.
  const handedIn = login.identifier !== null;
  useEffect(() => {
    if (handedIn) return;
    let current = true;
    void service.rememberedCredentials(school.subdomain).then((remembered) => {
      if (!current || remembered === null) return;
      setIdentifier(remembered.identifier);
      if (remembered.password !== undefined) setPassword(remembered.password);
    });
    return () => {
      current = false;
    };
  }, [handedIn, service, school.subdomain]);

  // While a campus with colours of its own is selected, the screen wears them.
  const campus = school.campuses.find((entry) => entry.id === campusId);
  useEffect(() => {
    applySchoolColours({
      primary: campus?.themePrimary ?? school.themePrimary,
      secondary: campus?.themeSecondary ?? school.themeSecondary,
    });
  }, [campus, school]);

  useEffect(() => {
    if (showCode) codeField.current?.focus();
  }, [showCode]);

  const showList =
    savedProfiles.length > 0 && login.identifier === null && !formOpen;

  const openForm = useCallback(() => {
    setFormOpen(true);
    setFeedback(null);
    queueMicrotask(() => identifierField.current?.focus());
  }, []);

  const applyOutcome = useCallback(
    (outcome: ProfileTapOutcome) => {
      if (outcome.kind === "workspace") return;
      setFormOpen(true);
      setIdentifier(outcome.identifier);
      if (outcome.kind === "offline-limit") {
        setPassword("");
        setFeedback({ text: outcome.message, tone: "error" });
        return;
      }
      setPassword(outcome.password);
      setCampusId(
        school.isMultiCampus ? (outcome.campusId ?? "") : defaultCampus(school),
      );
      setShowCode(outcome.showCode);
      setFeedback(
        outcome.message === null
          ? null
          : { text: outcome.message, tone: outcome.isError ? "error" : "info" },
      );
    },
    [school],
  );

  async function tap(profile: SavedProfile) {
    setBusy(true);
    setFeedback(null);
    try {
      applyOutcome(await service.tapSavedProfile(profile));
    } catch (error) {
      setFeedback({
        text: messageOf(error) ?? INVALID_CREDENTIALS_MESSAGE,
        tone: "error",
      });
    } finally {
      setBusy(false);
    }
  }

  async function submit(event: { preventDefault(): void }) {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setFeedback(null);
    try {
      await service.signIn({
        subdomain: school.subdomain,
        identifier,
        password,
        campusId: school.isMultiCampus ? campusId : defaultCampus(school),
        rememberMe,
        totpCode: showCode ? code : null,
      });
    } catch (error) {
      if (isTwoFactorRequired(error)) {
        setShowCode(true);
        setFeedback({
          text: messageOf(error) ?? TWO_FACTOR_MESSAGE,
          tone: "info",
        });
      } else {
        setFeedback({
          text: messageOf(error) ?? INVALID_CREDENTIALS_MESSAGE,
          tone: "error",
        });
      }
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="kv-account-page kv-signin">
      <div className="kv-account-page__corner">
        <ThemeSelector />
      </div>
      <section
        className="kv-account-card kv-signin__card"
        aria-labelledby={`${ids}-title`}
      >
        <header className="kv-signin__header">
          <SchoolLogo school={school} />
          <div className="kv-signin__heading">
            <h1 id={`${ids}-title`}>Welcome to {school.schoolName}</h1>
            <p>
              {school.isMultiCampus
                ? MULTI_CAMPUS_SUBTITLE
                : SINGLE_SCHOOL_SUBTITLE}
            </p>
          </div>
          <div className="kv-signin__school-actions">
            <span className="kv-signin__badge">{school.subdomain}</span>
            <button
              type="button"
              className="kv-button kv-button--ghost"
              onClick={() => {
                service.showWelcome();
              }}
            >
              Switch School
            </button>
          </div>
        </header>

        {feedback !== null && (
          <p
            className={`kv-signin__feedback kv-signin__feedback--${feedback.tone}`}
            role={feedback.tone === "error" ? "alert" : "status"}
          >
            {feedback.text}
          </p>
        )}

        {showList ? (
          <div className="kv-signin__saved">
            <h2>Saved Profiles</h2>
            <ProfileList
              profiles={savedProfiles}
              busy={busy}
              onTap={(profile) => void tap(profile)}
              onRemove={(profile) =>
                void service.forgetSavedProfile(profile.userId)
              }
            />
            <button
              type="button"
              className="kv-button kv-button--secondary kv-signin__wide"
              onClick={openForm}
            >
              Sign in with another account
            </button>
            <div className="kv-signin__links">
              <button
                type="button"
                className="kv-link"
                onClick={() => onForgotPassword?.("")}
              >
                Forgot password?
              </button>
            </div>
          </div>
        ) : (
          <form
            className="kv-signin__form"
            onSubmit={(event) => void submit(event)}
          >
            {school.isMultiCampus && (
              <label className="kv-field">
                <span className="kv-field__label">
                  Select Campus{" "}
                  <span className="kv-field__hint">Directors may skip</span>
                </span>
                <select
                  value={campusId}
                  onChange={(event) => {
                    setCampusId(event.target.value);
                  }}
                >
                  <option value="">School Director</option>
                  {school.campuses.map((entry) => (
                    <option key={entry.id} value={entry.id}>
                      {entry.campusName ?? entry.name ?? entry.id}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <TextField
              label="Email or Admission Number"
              ref={identifierField}
              autoComplete="username"
              autoCapitalize="off"
              spellCheck={false}
              required
              value={identifier}
              onValueChange={setIdentifier}
            />
            <div className="kv-field">
              <label className="kv-field__label" htmlFor={`${ids}-password`}>
                Password
              </label>
              <PasswordInput
                id={`${ids}-password`}
                autoComplete="current-password"
                required
                value={password}
                onChange={(event) => {
                  setPassword(event.target.value);
                }}
              />
            </div>
            {showCode && (
              <TextField
                label="Authenticator / Backup Code"
                ref={codeField}
                inputMode="text"
                autoComplete="one-time-code"
                value={code}
                onValueChange={setCode}
              />
            )}
            <div className="kv-signin__row">
              <label className="kv-check">
                <input
                  type="checkbox"
                  checked={rememberMe}
                  onChange={(event) => {
                    setRememberMe(event.target.checked);
                  }}
                />
                Remember me
              </label>
              <button
                type="button"
                className="kv-link"
                onClick={() => onForgotPassword?.(identifier)}
              >
                Forgot Password?
              </button>
            </div>
            <button
              type="submit"
              className="kv-button kv-button--primary kv-signin__wide"
              disabled={busy}
            >
              Sign In
            </button>
            {savedProfiles.length > 0 && (
              <button
                type="button"
                className="kv-link kv-signin__back"
                onClick={() => {
                  setFormOpen(false);
                  setFeedback(null);
                  if (login.identifier !== null) service.showLogin();
                }}
              >
                ← View saved profiles ({savedProfiles.length})
              </button>
            )}
          </form>
        )}

        <footer className="kv-signin__links">
          <button
            type="button"
            className="kv-link"
            onClick={() => onRegisterParent?.()}
          >
            New Parent? Link child →
          </button>
        </footer>
      </section>

      {busy && <SigningInOverlay />}
    </main>
  );
}
