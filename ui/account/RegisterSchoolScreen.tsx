// Registering a new school portal: the structure, the school's identity and
// its administrator, a six-digit code e-mailed to the school's address, and
// the new portal's address with the way into its sign-in screen.
import {
  useEffect,
  useId,
  useRef,
  useState,
  type SyntheticEvent,
  type ReactNode,
} from "react";

import { LineIcon, Logo, TextField, ThemeSelector } from "../kit";
import { hostCommands, isHost, opener } from "../platform";
import { PasswordInput } from "./PasswordInput";
import { PasswordRuleChips } from "./PasswordRuleChips";
import {
  AVAILABILITY_IDLE,
  builtInBrowserTitle,
  codePrompt,
  COPIED_FEEDBACK_MS,
  connectRegisteredPortal,
  createAvailabilityCheck,
  defaultRoleTitle,
  emptySchoolForm,
  failureText,
  firstSubmitProblem,
  portalDomainSuffix,
  readyTitle,
  registerSchool,
  SCHOOL_TEXTS,
  sendRegistrationCode,
  verificationCodeProblem,
  type AvailabilityCheck,
  type AvailabilityState,
  type CampusType,
  type RegisteredPortal,
  type SchoolRegistrationForm,
} from "./registration";
import { sessionService, type SessionService } from "./sessionService";
import { TermsDialog, type TermsSection } from "./TermsDialog";

import "./AccountPage.css";
import "./Registration.css";

type Step = "form" | "code" | "done";

interface Feedback {
  text: string;
  tone: "error" | "info";
}

/** Opens an address outside the application: the system browser, or a new tab. */
export async function openExternally(url: string): Promise<void> {
  if (isHost()) {
    await opener.openUrl(url);
    return;
  }
  window.open(url, "_blank", "noopener");
}

export function FeedbackLine({ feedback }: { feedback: Feedback | null }) {
  if (feedback === null) return null;
  return (
    <p
      className={`kv-reg__feedback kv-reg__feedback--${feedback.tone}`}
      role={feedback.tone === "error" ? "alert" : "status"}
    >
      {feedback.text}
    </p>
  );
}

/** The page, card and header the registration screens share. */
export function RegistrationFrame({
  title,
  titleId,
  onBack,
  children,
}: {
  title: string;
  titleId: string;
  onBack: () => void;
  children: ReactNode;
}) {
  return (
    <main className="kv-account-page kv-reg">
      <div className="kv-account-page__corner">
        <ThemeSelector />
      </div>
      <section
        className="kv-account-card kv-reg__card"
        aria-labelledby={titleId}
      >
        <header className="kv-reg__header">
          <Logo size={32} />
          <h1 id={titleId} className="kv-reg__title" tabIndex={-1}>
            {title}
          </h1>
          <button
            type="button"
            className="kv-button kv-button--ghost kv-reg__back"
            onClick={onBack}
          >
            ← Back
          </button>
        </header>
        {children}
      </section>
    </main>
  );
}

export function PasswordField({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const id = useId();
  return (
    <div className="kv-field">
      <label className="kv-field__label" htmlFor={id}>
        {label}
      </label>
      <PasswordInput
        id={id}
        autoComplete="new-password"
        aria-required="true"
        value={value}
        onChange={(event) => {
          onChange(event.target.value);
        }}
      />
      <PasswordRuleChips password={value} set="registration" />
    </div>
  );
}

/** A portal code field with the portal domain after it. */
export function PortalCodeField({
  label,
  value,
  onChange,
  describedBy,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  describedBy?: string;
}) {
  const id = useId();
  const suffixId = `${id}-suffix`;
  return (
    <div className="kv-field">
      <label className="kv-field__label" htmlFor={id}>
        {label}
      </label>
      <span className="kv-reg__suffixed">
        <input
          id={id}
          type="text"
          autoComplete="off"
          autoCapitalize="off"
          spellCheck={false}
          aria-required="true"
          aria-describedby={
            describedBy === undefined ? suffixId : `${suffixId} ${describedBy}`
          }
          value={value}
          onChange={(event) => {
            onChange(event.target.value);
          }}
        />
        <span id={suffixId} className="kv-reg__suffix">
          {portalDomainSuffix()}
        </span>
      </span>
    </div>
  );
}

function AvailabilityLine({
  id,
  state,
}: {
  id: string;
  state: AvailabilityState;
}) {
  if (state.status === "checking") {
    return (
      <p
        id={id}
        className="kv-reg__availability kv-reg__availability--checking"
        role="status"
      >
        {SCHOOL_TEXTS.checking}
      </p>
    );
  }
  if (state.status === "unavailable") {
    return (
      <p
        id={id}
        className="kv-reg__availability kv-reg__availability--unavailable"
        role="alert"
      >
        <strong>{SCHOOL_TEXTS.unavailable}</strong>
        {state.reason === null ? null : <span>: {state.reason}</span>}
      </p>
    );
  }
  return null;
}

function CheckIcon() {
  return (
    <LineIcon className="kv-reg__done-icon" size={18}>
      <path d="M4.5 10.5l3.5 3.5 7.5-8" />
    </LineIcon>
  );
}

export function RegisterSchoolScreen({
  service = sessionService(),
}: {
  service?: SessionService;
}) {
  const ids = useId();
  const [step, setStep] = useState<Step>("form");
  const [form, setForm] = useState<SchoolRegistrationForm>(emptySchoolForm);
  const [availability, setAvailability] =
    useState<AvailabilityState>(AVAILABILITY_IDLE);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  const [busy, setBusy] = useState<
    "sending" | "resending" | "confirming" | "connecting" | null
  >(null);
  const [code, setCode] = useState("");
  const [portal, setPortal] = useState<RegisteredPortal | null>(null);
  const [copied, setCopied] = useState(false);
  const [terms, setTerms] = useState<TermsSection | null>(null);
  const checkRef = useRef<AvailabilityCheck | null>(null);
  const stepHeading = useRef<HTMLHeadingElement>(null);
  const codeField = useRef<HTMLInputElement>(null);
  const firstStep = useRef(true);

  useEffect(() => {
    const check = createAvailabilityCheck({ onState: setAvailability });
    checkRef.current = check;
    return () => {
      check.dispose();
      checkRef.current = null;
    };
  }, []);

  // Each new step takes the focus: the code field, else its heading.
  useEffect(() => {
    if (firstStep.current) {
      firstStep.current = false;
      return;
    }
    if (step === "code") codeField.current?.focus();
    else if (step === "done") stepHeading.current?.focus();
    else document.getElementById(`${ids}-title`)?.focus();
  }, [ids, step]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => {
      setCopied(false);
    }, COPIED_FEEDBACK_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [copied]);

  const group = form.campusType === "MULTI";
  const schoolEmail = form.schoolEmail.trim().toLowerCase();

  function update(patch: Partial<SchoolRegistrationForm>) {
    setForm((current) => ({ ...current, ...patch }));
  }

  function chooseStructure(campusType: CampusType) {
    update({ campusType, roleTitle: defaultRoleTitle(campusType) });
  }

  function changeSubdomain(value: string) {
    update({ subdomain: value });
    checkRef.current?.change(value);
  }

  async function sendCode(event: SyntheticEvent) {
    event.preventDefault();
    if (busy !== null) return;
    const problem = firstSubmitProblem(form);
    if (problem !== null) {
      setFeedback({ text: problem, tone: "error" });
      return;
    }
    setBusy("sending");
    setFeedback(null);
    try {
      const message = await sendRegistrationCode(form);
      setCode("");
      setFeedback({ text: message, tone: "info" });
      setStep("code");
    } catch (error) {
      setFeedback({
        text: failureText(error, SCHOOL_TEXTS.sendFailed),
        tone: "error",
      });
    } finally {
      setBusy(null);
    }
  }

  async function resend() {
    if (busy !== null) return;
    setBusy("resending");
    setFeedback(null);
    try {
      setFeedback({ text: await sendRegistrationCode(form), tone: "info" });
    } catch (error) {
      setFeedback({
        text: failureText(error, SCHOOL_TEXTS.sendFailed),
        tone: "error",
      });
    } finally {
      setBusy(null);
    }
  }

  async function confirm(event: SyntheticEvent) {
    event.preventDefault();
    if (busy !== null) return;
    const problem = verificationCodeProblem(code);
    if (problem !== null) {
      setFeedback({ text: problem, tone: "error" });
      return;
    }
    setBusy("confirming");
    setFeedback(null);
    try {
      setPortal(await registerSchool(form, code));
      setStep("done");
    } catch (error) {
      setFeedback({
        text: failureText(error, SCHOOL_TEXTS.registerFailed),
        tone: "error",
      });
    } finally {
      setBusy(null);
    }
  }

  async function copyUrl(url: string) {
    try {
      await navigator.clipboard.writeText(url);
      setCopied(true);
    } catch {
      // Without a clipboard the address stays on screen to copy by hand.
    }
  }

  async function continueInApp(registered: RegisteredPortal) {
    if (busy !== null) return;
    setBusy("connecting");
    setFeedback(null);
    try {
      await connectRegisteredPortal(service, registered);
    } catch (error) {
      setFeedback({
        text: failureText(error, SCHOOL_TEXTS.connectFailed),
        tone: "error",
      });
      setBusy(null);
    }
  }

  function openOutside(action: () => Promise<void>) {
    setFeedback(null);
    action().catch((error: unknown) => {
      setFeedback({
        text: failureText(error, SCHOOL_TEXTS.openFailed),
        tone: "error",
      });
    });
  }

  const availabilityId = `${ids}-availability`;

  const termsLink = (section: TermsSection, label: string) => (
    <button
      type="button"
      className="kv-link"
      onClick={() => {
        setTerms(section);
      }}
    >
      {label}
    </button>
  );

  return (
    <RegistrationFrame
      title={SCHOOL_TEXTS.title}
      titleId={`${ids}-title`}
      onBack={() => {
        service.showWelcome();
      }}
    >
      {step === "form" && (
        <form
          className="kv-reg__form"
          noValidate
          onSubmit={(event) => void sendCode(event)}
        >
          <fieldset className="kv-reg__section">
            <legend className="kv-reg__legend">Institution Structure</legend>
            <div className="kv-reg__choices">
              {(["SINGLE", "MULTI"] as const).map((type) => (
                <label
                  key={type}
                  className={`kv-reg__choice${form.campusType === type ? " kv-reg__choice--selected" : ""}`}
                >
                  <input
                    type="radio"
                    name={`${ids}-structure`}
                    value={type}
                    checked={form.campusType === type}
                    onChange={() => {
                      chooseStructure(type);
                    }}
                  />
                  <span className="kv-reg__choice-title">
                    {type === "MULTI"
                      ? SCHOOL_TEXTS.multi
                      : SCHOOL_TEXTS.single}
                  </span>
                </label>
              ))}
            </div>
          </fieldset>

          <div className="kv-reg__columns">
            <fieldset className="kv-reg__section">
              <legend className="kv-reg__legend">School Identity</legend>
              <TextField
                label={
                  group
                    ? SCHOOL_TEXTS.groupNameLabel
                    : SCHOOL_TEXTS.schoolNameLabel
                }
                autoComplete="organization"
                aria-required="true"
                value={form.schoolName}
                onValueChange={(value) => {
                  update({ schoolName: value });
                }}
              />
              <TextField
                label={SCHOOL_TEXTS.schoolEmailLabel}
                type="email"
                autoComplete="email"
                aria-required="true"
                value={form.schoolEmail}
                onValueChange={(value) => {
                  update({ schoolEmail: value });
                }}
              />
              <div>
                <PortalCodeField
                  label={SCHOOL_TEXTS.subdomainLabel}
                  value={form.subdomain}
                  onChange={changeSubdomain}
                  {...(availability.status === "idle" ||
                  availability.status === "available"
                    ? {}
                    : { describedBy: availabilityId })}
                />
                <AvailabilityLine id={availabilityId} state={availability} />
              </div>
            </fieldset>

            <fieldset className="kv-reg__section">
              <legend className="kv-reg__legend">Administrator Account</legend>
              <TextField
                label={
                  group
                    ? SCHOOL_TEXTS.directorNameLabel
                    : SCHOOL_TEXTS.adminNameLabel
                }
                autoComplete="name"
                aria-required="true"
                value={form.adminName}
                onValueChange={(value) => {
                  update({ adminName: value });
                }}
              />
              <TextField
                label={SCHOOL_TEXTS.roleTitleLabel}
                readOnly={group}
                value={group ? SCHOOL_TEXTS.directorRoleTitle : form.roleTitle}
                onValueChange={(value) => {
                  update({ roleTitle: value });
                }}
              />
              <TextField
                label={SCHOOL_TEXTS.loginEmailLabel}
                type="email"
                autoComplete="username"
                autoCapitalize="off"
                spellCheck={false}
                aria-required="true"
                value={form.email}
                onValueChange={(value) => {
                  update({ email: value });
                }}
              />
              <PasswordField
                label={SCHOOL_TEXTS.passwordLabel}
                value={form.password}
                onChange={(password) => {
                  update({ password });
                }}
              />
            </fieldset>
          </div>

          <div className="kv-reg__terms">
            <input
              id={`${ids}-terms`}
              type="checkbox"
              aria-labelledby={`${ids}-terms-text`}
              checked={form.termsAccepted}
              onChange={(event) => {
                update({ termsAccepted: event.target.checked });
              }}
            />
            <span id={`${ids}-terms-text`}>
              <label htmlFor={`${ids}-terms`}>I have read and accept the</label>{" "}
              {termsLink("terms", SCHOOL_TEXTS.termsLink)},{" "}
              {termsLink("privacy", SCHOOL_TEXTS.privacyLink)} and{" "}
              {termsLink("dpa", SCHOOL_TEXTS.dpaLink)}.
            </span>
          </div>

          <FeedbackLine feedback={feedback} />

          <button
            type="submit"
            className="kv-button kv-button--primary kv-reg__wide"
            disabled={busy !== null}
          >
            {busy === "sending"
              ? SCHOOL_TEXTS.sendingCode
              : SCHOOL_TEXTS.sendCode}
          </button>
        </form>
      )}

      {step === "code" && (
        <form
          className="kv-reg__form kv-reg__form--narrow"
          noValidate
          onSubmit={(event) => void confirm(event)}
        >
          <h2 ref={stepHeading} tabIndex={-1} className="kv-reg__step-title">
            {SCHOOL_TEXTS.codeStepTitle}
          </h2>
          <FeedbackLine feedback={feedback} />
          <TextField
            label={codePrompt(schoolEmail)}
            ref={codeField}
            className="kv-reg__code-input"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={16}
            aria-required="true"
            value={code}
            onValueChange={setCode}
          />
          <button
            type="submit"
            className="kv-button kv-button--primary kv-reg__wide"
            disabled={busy !== null}
          >
            {busy === "confirming"
              ? SCHOOL_TEXTS.confirming
              : SCHOOL_TEXTS.confirm}
          </button>
          <div className="kv-reg__row">
            <button
              type="button"
              className="kv-button kv-button--secondary"
              disabled={busy !== null}
              onClick={() => void resend()}
            >
              {busy === "resending"
                ? SCHOOL_TEXTS.resending
                : SCHOOL_TEXTS.resend}
            </button>
            <button
              type="button"
              className="kv-button kv-button--ghost"
              disabled={busy !== null}
              onClick={() => {
                setFeedback(null);
                setStep("form");
              }}
            >
              {SCHOOL_TEXTS.editDetails}
            </button>
          </div>
        </form>
      )}

      {step === "done" && portal !== null && (
        <div className="kv-reg__done">
          <p className="kv-reg__eyebrow">
            <CheckIcon />
            {SCHOOL_TEXTS.provisioned}
          </p>
          <h2 ref={stepHeading} tabIndex={-1} className="kv-reg__step-title">
            {readyTitle(portal.schoolName)}
          </h2>
          <div className="kv-field">
            <span className="kv-field__label" id={`${ids}-url-label`}>
              {SCHOOL_TEXTS.portalUrlLabel}
            </span>
            <div className="kv-reg__url">
              <output
                className="kv-reg__url-text"
                aria-labelledby={`${ids}-url-label`}
              >
                {portal.portalUrl}
              </output>
              <button
                type="button"
                className="kv-tool-button"
                onClick={() => void copyUrl(portal.portalUrl)}
              >
                {copied ? SCHOOL_TEXTS.copied : SCHOOL_TEXTS.copy}
              </button>
            </div>
          </div>
          <FeedbackLine feedback={feedback} />
          <button
            type="button"
            className="kv-button kv-button--primary kv-reg__wide"
            disabled={busy !== null}
            onClick={() => void continueInApp(portal)}
          >
            {busy === "connecting"
              ? SCHOOL_TEXTS.connecting
              : SCHOOL_TEXTS.continueInApp}
          </button>
          <div className="kv-reg__row">
            <button
              type="button"
              className="kv-button kv-button--secondary"
              onClick={() => {
                openOutside(() => openExternally(portal.portalUrl));
              }}
            >
              {SCHOOL_TEXTS.openExternal}
            </button>
            {isHost() && (
              <button
                type="button"
                className="kv-button kv-button--secondary"
                onClick={() => {
                  openOutside(() =>
                    hostCommands.openInAppBrowser(
                      portal.portalUrl,
                      builtInBrowserTitle(portal.schoolName),
                    ),
                  );
                }}
              >
                {SCHOOL_TEXTS.openBuiltIn}
              </button>
            )}
          </div>
        </div>
      )}

      {terms !== null && (
        <TermsDialog
          section={terms}
          onClose={() => {
            setTerms(null);
          }}
        />
      )}
    </RegistrationFrame>
  );
}
