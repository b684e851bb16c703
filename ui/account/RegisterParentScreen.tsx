// Parent registration: connect the school, confirm each ward by admission
// number, then create the parent's login linked to the confirmed wards.
import { useId, useRef, useState, type SyntheticEvent } from "react";

import { TextField } from "../kit";
import {
  FeedbackLine,
  PasswordField,
  PortalCodeField,
  RegistrationFrame,
} from "./RegisterSchoolScreen";
import {
  failureText,
  linkedWardsText,
  lookupWard,
  PARENT_TEXTS,
  registerParent,
  registerParentLabel,
  type ParentSchool,
  type Ward,
} from "./registration";
import { sessionService, type SessionService } from "./sessionService";

import "./AccountPage.css";
import "./Registration.css";

interface Feedback {
  text: string;
  tone: "error" | "info";
}

export function RegisterParentScreen({
  service = sessionService(),
}: {
  service?: SessionService;
}) {
  const ids = useId();
  const [school, setSchool] = useState<ParentSchool | null>(() => {
    const connected = service.getState().school;
    return connected === null
      ? null
      : { subdomain: connected.subdomain, schoolName: connected.schoolName };
  });
  const [code, setCode] = useState(school?.subdomain ?? "");
  const [connecting, setConnecting] = useState(false);
  const [schoolFeedback, setSchoolFeedback] = useState<Feedback | null>(null);

  const [wards, setWards] = useState<Ward[]>([]);
  const [admission, setAdmission] = useState("");
  const [checking, setChecking] = useState(false);
  const [wardFeedback, setWardFeedback] = useState<Feedback | null>(null);

  const [parentName, setParentName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [registering, setRegistering] = useState(false);
  const [accountFeedback, setAccountFeedback] = useState<Feedback | null>(null);
  const codeArea = useRef<HTMLDivElement>(null);

  async function connect(event: SyntheticEvent) {
    event.preventDefault();
    if (connecting) return;
    if (code.trim() === "") {
      setSchoolFeedback({ text: PARENT_TEXTS.emptyCode, tone: "error" });
      return;
    }
    setConnecting(true);
    setSchoolFeedback(null);
    try {
      const record = await service.provision(code);
      setSchool({ subdomain: record.subdomain, schoolName: record.schoolName });
      setWards([]);
      setWardFeedback(null);
    } catch (error) {
      setSchoolFeedback({
        text: failureText(error, PARENT_TEXTS.schoolNotFound),
        tone: "error",
      });
    } finally {
      setConnecting(false);
    }
  }

  function changeSchool() {
    setSchool(null);
    setWards([]);
    setWardFeedback(null);
    setSchoolFeedback(null);
    queueMicrotask(() => codeArea.current?.querySelector("input")?.focus());
  }

  async function verifyWard(event: SyntheticEvent) {
    event.preventDefault();
    if (checking || school === null) return;
    setChecking(true);
    setWardFeedback(null);
    try {
      const outcome = await lookupWard({
        school,
        admissionNumber: admission,
        wards,
      });
      if (outcome.kind === "added") {
        setWards((listed) => [...listed, outcome.ward]);
        setAdmission("");
        setWardFeedback({ text: outcome.message, tone: "info" });
      } else {
        setWardFeedback({ text: outcome.message, tone: "error" });
      }
    } finally {
      setChecking(false);
    }
  }

  function removeWard(ward: Ward) {
    setWards((listed) =>
      listed.filter((entry) => entry.studentId !== ward.studentId),
    );
    setWardFeedback(null);
  }

  async function register(event: SyntheticEvent) {
    event.preventDefault();
    if (registering) return;
    setRegistering(true);
    setAccountFeedback(null);
    try {
      const { email: identifier } = await registerParent({
        school,
        wards,
        form: { parentName, email, password },
      });
      service.showLogin({ identifier });
    } catch (error) {
      setAccountFeedback({
        text: failureText(error, PARENT_TEXTS.failed),
        tone: "error",
      });
      setRegistering(false);
    }
  }

  const canRegister = school !== null && wards.length > 0;

  return (
    <RegistrationFrame
      title={PARENT_TEXTS.title}
      titleId={`${ids}-title`}
      onBack={() => {
        service.showWelcome();
      }}
    >
      <div className="kv-reg__columns">
        <div className="kv-reg__stack">
          <section
            className="kv-reg__section"
            aria-labelledby={`${ids}-school`}
          >
            <h2 id={`${ids}-school`} className="kv-reg__legend">
              1. {PARENT_TEXTS.connectTitle}
            </h2>
            {school === null ? (
              <form
                className="kv-reg__inline-form"
                noValidate
                onSubmit={(event) => void connect(event)}
              >
                <div ref={codeArea}>
                  <PortalCodeField
                    label={PARENT_TEXTS.codeLabel}
                    value={code}
                    onChange={setCode}
                  />
                </div>
                <button
                  type="submit"
                  className="kv-button kv-button--primary"
                  disabled={connecting}
                >
                  {connecting ? PARENT_TEXTS.connecting : PARENT_TEXTS.connect}
                </button>
              </form>
            ) : (
              <div className="kv-reg__school">
                <div className="kv-reg__school-text">
                  <span className="kv-reg__school-name">
                    {school.schoolName}
                  </span>
                  <span className="kv-account-code">{school.subdomain}</span>
                </div>
                <button
                  type="button"
                  className="kv-button kv-button--ghost"
                  onClick={changeSchool}
                >
                  {PARENT_TEXTS.changeSchool}
                </button>
              </div>
            )}
            <FeedbackLine feedback={schoolFeedback} />
          </section>

          <section className="kv-reg__section" aria-labelledby={`${ids}-wards`}>
            <h2 id={`${ids}-wards`} className="kv-reg__legend">
              2. {PARENT_TEXTS.wardsTitle}
            </h2>
            <form
              className="kv-reg__inline-form"
              noValidate
              onSubmit={(event) => void verifyWard(event)}
            >
              <TextField
                label={PARENT_TEXTS.admissionLabel}
                autoComplete="off"
                autoCapitalize="characters"
                spellCheck={false}
                disabled={school === null}
                value={admission}
                onValueChange={setAdmission}
              />
              <button
                type="submit"
                className="kv-button kv-button--secondary"
                disabled={school === null || checking}
              >
                {checking ? PARENT_TEXTS.checkingWard : PARENT_TEXTS.verifyWard}
              </button>
            </form>
            <FeedbackLine feedback={wardFeedback} />
            {wards.length > 0 && (
              <ul className="kv-reg__wards" aria-label="Confirmed wards">
                {wards.map((ward) => (
                  <li key={ward.studentId} className="kv-reg__ward">
                    <span className="kv-reg__ward-text">
                      <span
                        className="kv-reg__ward-name"
                        id={`${ids}-ward-${ward.studentId}`}
                      >
                        {ward.studentName}
                      </span>
                      <span className="kv-reg__ward-meta">
                        {ward.admissionNumber} · {ward.classLabel} ·{" "}
                        {ward.campusName}
                      </span>
                    </span>
                    <button
                      type="button"
                      className="kv-button kv-button--ghost"
                      aria-describedby={`${ids}-ward-${ward.studentId}`}
                      onClick={() => {
                        removeWard(ward);
                      }}
                    >
                      {PARENT_TEXTS.removeWard}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>

        <section className="kv-reg__section" aria-labelledby={`${ids}-account`}>
          <h2 id={`${ids}-account`} className="kv-reg__legend">
            3. {PARENT_TEXTS.accountTitle}
          </h2>
          <p className="kv-reg__hint" aria-live="polite">
            {linkedWardsText(wards.length)}
          </p>
          <form
            className="kv-reg__form"
            noValidate
            onSubmit={(event) => void register(event)}
          >
            <TextField
              label={PARENT_TEXTS.nameLabel}
              autoComplete="name"
              value={parentName}
              onValueChange={setParentName}
            />
            <TextField
              label={PARENT_TEXTS.emailLabel}
              type="email"
              autoComplete="username"
              autoCapitalize="off"
              spellCheck={false}
              value={email}
              onValueChange={setEmail}
            />
            <PasswordField
              label={PARENT_TEXTS.passwordLabel}
              value={password}
              onChange={setPassword}
            />
            <FeedbackLine feedback={accountFeedback} />
            <button
              type="submit"
              className="kv-button kv-button--primary kv-reg__wide"
              disabled={!canRegister || registering}
            >
              {registering
                ? PARENT_TEXTS.registering
                : registerParentLabel(wards.length)}
            </button>
          </form>
        </section>
      </div>
    </RegistrationFrame>
  );
}
