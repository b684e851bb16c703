// The welcome screen of a device that serves no school yet: a short guide,
// two questions about who is setting the device up, and connecting the
// device to a school by its portal code. School owners and parents go on to
// register from here; saved profiles resume from the connect step.
import {
  useEffect,
  useId,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";

import { deploymentSettings } from "../data/settings";
import { LineIcon, Logo, LogoMark, Spinner, ThemeSelector } from "../kit";
import { initialsOf, type SavedProfile } from "./records";
import { sessionService, type SessionService } from "./sessionService";
import { SigningInOverlay } from "./SignInScreen";
import {
  backTarget,
  clampSlide,
  GUIDE_COMPLETED_KEY,
  GUIDE_COMPLETED_VALUE,
  GUIDE_SLIDES,
  initialWelcomeStep,
  LAST_GUIDE_SLIDE,
  stepForRole,
  WELCOME_TEXTS as T,
  welcomeHeader,
  type SetupRole,
  type WelcomePlace,
  type WelcomeStep,
} from "./welcomeSteps";

import "./AccountPage.css";
import "./WelcomeScreen.css";

// ---------------------------------------------------------------------------
// The welcome flag in web storage; a storage failure counts as "not set".

function guideCompleted(): boolean {
  try {
    return localStorage.getItem(GUIDE_COMPLETED_KEY) === GUIDE_COMPLETED_VALUE;
  } catch {
    return false;
  }
}

function markGuideCompleted(): void {
  try {
    localStorage.setItem(GUIDE_COMPLETED_KEY, GUIDE_COMPLETED_VALUE);
  } catch {
    // Without web storage the guide simply shows again next time.
  }
}

function portalDomain(): string {
  try {
    return deploymentSettings().currentPortalDomain;
  } catch {
    return "";
  }
}

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message.trim() !== ""
    ? error.message
    : null;
}

// ---------------------------------------------------------------------------
// Icons

function SlideIcon({ slide }: { slide: number }) {
  if (slide === 0) return <LogoMark size={56} decorative />;
  if (slide === 1) return <RoleIcon role="member" size={40} />;
  return (
    <LineIcon size={40}>
      <rect x="2.5" y="3.5" width="15" height="10" rx="1.5" />
      <path d="M7 17h6M10 13.5V17M6 7.5l2 2 4-4" />
    </LineIcon>
  );
}

function RoleIcon({ role, size = 20 }: { role: SetupRole; size?: number }) {
  switch (role) {
    case "owner":
      return (
        <LineIcon size={size}>
          <path d="M3 17h14M4.5 17V8l5.5-4 5.5 4v9M8 17v-4h4v4M8.5 9.5h3" />
        </LineIcon>
      );
    case "member":
      return (
        <LineIcon size={size}>
          <path d="M2.5 7.5L10 4l7.5 3.5L10 11 2.5 7.5zM5.5 9v4c1.2 1.3 2.7 2 4.5 2s3.3-.7 4.5-2V9M17.5 7.5v4.5" />
        </LineIcon>
      );
    case "parent":
      return (
        <LineIcon size={size}>
          <circle cx="7" cy="6" r="2.5" />
          <circle cx="14" cy="8.5" r="2" />
          <path d="M2.5 16.5c0-2.8 2-4.5 4.5-4.5s4.5 1.7 4.5 4.5M11.5 16.5c.2-2 1.2-3.3 2.5-3.3s2.5 1.3 2.5 3.3" />
        </LineIcon>
      );
  }
}

function ConnectIcon() {
  return (
    <LineIcon size={20}>
      <path d="M8.5 11.5a3.5 3.5 0 0 0 5 0l2.5-2.5a3.5 3.5 0 0 0-5-5l-1 1M11.5 8.5a3.5 3.5 0 0 0-5 0L4 11a3.5 3.5 0 0 0 5 5l1-1" />
    </LineIcon>
  );
}

function ChevronIcon() {
  return (
    <LineIcon size={16} className="kv-welcome__chevron">
      <path d="M8 5l5 5-5 5" />
    </LineIcon>
  );
}

// ---------------------------------------------------------------------------

interface StepProps {
  headingId: string;
  headingRef: RefObject<HTMLHeadingElement | null>;
}

function StepHeading({
  headingId,
  headingRef,
  children,
}: StepProps & { children: ReactNode }) {
  return (
    <h1
      id={headingId}
      ref={headingRef}
      tabIndex={-1}
      className="kv-welcome__title"
    >
      {children}
    </h1>
  );
}

function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <button
      type="button"
      className="kv-button kv-button--ghost kv-welcome__back"
      onClick={onBack}
    >
      ← {T.back}
    </button>
  );
}

function Choice({
  role,
  label,
  onChoose,
}: {
  /** The role the answer stands for; "connect" for an existing account. */
  role: SetupRole | "connect";
  label: string;
  onChoose: () => void;
}) {
  return (
    <li>
      <button type="button" className="kv-welcome__choice" onClick={onChoose}>
        <span className="kv-welcome__choice-icon" aria-hidden="true">
          {role === "connect" ? <ConnectIcon /> : <RoleIcon role={role} />}
        </span>
        <span className="kv-welcome__choice-label">{label}</span>
        <ChevronIcon />
      </button>
    </li>
  );
}

function Guide({
  slide,
  onSlide,
  onFinish,
  ...heading
}: StepProps & {
  slide: number;
  onSlide: (slide: number) => void;
  onFinish: () => void;
}) {
  const current = GUIDE_SLIDES[clampSlide(slide)] ?? GUIDE_SLIDES[0];
  const last = slide >= LAST_GUIDE_SLIDE;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "ArrowRight" && !last) {
      event.preventDefault();
      onSlide(slide + 1);
    } else if (event.key === "ArrowLeft" && slide > 0) {
      event.preventDefault();
      onSlide(slide - 1);
    }
  };

  return (
    <div className="kv-welcome__guide" onKeyDown={onKeyDown}>
      <div className="kv-welcome__slide" aria-live="polite">
        <span className="kv-welcome__illustration" aria-hidden="true">
          <SlideIcon slide={slide} />
        </span>
        <StepHeading {...heading}>{current?.title}</StepHeading>
        <p className="kv-welcome__lead">{current?.text}</p>
      </div>
      <div className="kv-welcome__dots" role="group" aria-label="Guide slides">
        {GUIDE_SLIDES.map((entry, index) => (
          <button
            key={entry.title}
            type="button"
            className={`kv-welcome__dot${index === slide ? " kv-welcome__dot--active" : ""}`}
            aria-label={`Slide ${String(index + 1)}: ${entry.title}`}
            aria-current={index === slide ? "step" : undefined}
            onClick={() => {
              onSlide(index);
            }}
          />
        ))}
      </div>
      <div className="kv-welcome__controls">
        <button
          type="button"
          className="kv-button kv-button--ghost"
          disabled={slide === 0}
          onClick={() => {
            onSlide(slide - 1);
            // The button hides on the first slide; focus goes to the heading.
            if (slide === 1) heading.headingRef.current?.focus();
          }}
        >
          ← {T.back}
        </button>
        <span className="kv-welcome__controls-end">
          <button
            type="button"
            className="kv-button kv-button--ghost"
            onClick={onFinish}
          >
            {T.skip}
          </button>
          <button
            type="button"
            className="kv-button kv-button--primary"
            onClick={() => {
              if (last) onFinish();
              else onSlide(slide + 1);
            }}
          >
            {last ? T.getStarted : `${T.next} →`}
          </button>
        </span>
      </div>
    </div>
  );
}

function ProfileList({
  profiles,
  resuming,
  onResume,
}: {
  profiles: SavedProfile[];
  resuming: string | null;
  onResume: (profile: SavedProfile) => void;
}) {
  return (
    <ul className="kv-welcome__profiles" aria-label={T.quickResume}>
      {profiles.map((profile) => (
        <li key={profile.userId}>
          <button
            type="button"
            className="kv-welcome__profile"
            aria-disabled={resuming !== null}
            aria-busy={resuming === profile.userId}
            onClick={() => {
              onResume(profile);
            }}
          >
            <span className="kv-welcome__initials" aria-hidden="true">
              {initialsOf(profile.name)}
            </span>
            <span className="kv-welcome__profile-text">
              <span className="kv-welcome__profile-name">{profile.name}</span>
              <span className="kv-welcome__profile-meta">
                {profile.roleLabel} · {profile.schoolName || profile.subdomain}
              </span>
            </span>
            <ChevronIcon />
          </button>
        </li>
      ))}
    </ul>
  );
}

function Connect({
  service,
  profiles,
  onBack,
  ...heading
}: StepProps & {
  service: SessionService;
  profiles: SavedProfile[];
  onBack: () => void;
}) {
  const fieldId = useId();
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [resuming, setResuming] = useState<string | null>(null);
  const domain = portalDomain();

  async function connect(event: { preventDefault(): void }) {
    event.preventDefault();
    if (busy || resuming !== null) return;
    setBusy(true);
    setError(null);
    try {
      await service.provision(code);
      markGuideCompleted();
      service.showLogin();
    } catch (failure) {
      setError(messageOf(failure) ?? T.connectFailed);
    } finally {
      setBusy(false);
    }
  }

  async function resume(profile: SavedProfile) {
    if (busy || resuming !== null) return;
    setResuming(profile.userId);
    setError(null);
    try {
      const outcome = await service.tapSavedProfile(profile);
      // Signed in (online, or offline from the last session): the root
      // routes to the workspace.
      if (outcome.kind === "workspace") return;
      if (outcome.kind === "offline-limit") {
        setError(outcome.message);
        return;
      }
      // The form is needed: the sign-in screen of the profile's school,
      // freshly provisioned, with the identifier filled.
      try {
        await service.provision(profile.subdomain);
      } catch (failure) {
        if (service.getState().school?.subdomain !== profile.subdomain) {
          throw failure;
        }
      }
      service.showLogin({ identifier: outcome.identifier });
    } catch (failure) {
      setError(messageOf(failure) ?? T.connectFailed);
    } finally {
      setResuming(null);
    }
  }

  return (
    <div className="kv-welcome__connect">
      <StepHeading {...heading}>{T.connectTitle}</StepHeading>
      <form
        className="kv-welcome__form"
        onSubmit={(event) => void connect(event)}
      >
        <label className="kv-welcome__lead" htmlFor={fieldId}>
          {T.connectSubtitle}
        </label>
        <span className="kv-welcome__code">
          <input
            id={fieldId}
            type="text"
            inputMode="url"
            autoComplete="off"
            autoCapitalize="off"
            spellCheck={false}
            placeholder="yourschool"
            value={code}
            readOnly={busy}
            aria-invalid={error !== null}
            onChange={(event) => {
              setCode(event.target.value);
            }}
          />
          {domain !== "" && (
            <span className="kv-welcome__suffix" aria-hidden="true">
              .{domain}
            </span>
          )}
        </span>
        {error !== null && (
          <p className="kv-welcome__error" role="alert">
            {error}
          </p>
        )}
        <button
          type="submit"
          className="kv-button kv-button--primary kv-welcome__wide"
          aria-disabled={busy || resuming !== null}
          aria-busy={busy}
        >
          {busy && (
            <span className="kv-welcome__button-spinner" aria-hidden="true">
              <Spinner label={T.connectBusy} size={18} />
            </span>
          )}
          {busy ? T.connectBusy : T.connectButton}
        </button>
      </form>

      {profiles.length > 0 && (
        <section className="kv-welcome__resume">
          <h2>{T.quickResume}</h2>
          <ProfileList
            profiles={profiles}
            resuming={resuming}
            onResume={(profile) => void resume(profile)}
          />
        </section>
      )}

      <BackButton onBack={onBack} />

      {resuming !== null && <SigningInOverlay />}
    </div>
  );
}

// ---------------------------------------------------------------------------

export function WelcomeScreen({
  service = sessionService(),
}: {
  service?: SessionService;
}) {
  const state = useSyncExternalStore(
    (listener) => service.subscribe(listener),
    () => service.getState(),
  );
  const profiles = state.savedProfiles;
  const [place, setPlace] = useState<WelcomePlace>(() => ({
    step: initialWelcomeStep({
      hasSavedProfiles: profiles.length > 0,
      guideCompleted: guideCompleted(),
    }),
    slide: 0,
  }));
  const [role, setRole] = useState<SetupRole | null>(null);
  const headingId = useId();
  const headingRef = useRef<HTMLHeadingElement>(null);

  // Each step announces itself: focus moves to its heading.
  useEffect(() => {
    headingRef.current?.focus();
  }, [place.step]);

  const go = (step: WelcomeStep, slide = 0) => {
    setPlace({ step, slide });
  };
  const back = () => {
    const target = backTarget(place, role);
    if (target !== null) setPlace(target);
  };
  const heading = { headingId, headingRef };

  let body: ReactNode;
  switch (place.step) {
    case "guide":
      body = (
        <Guide
          {...heading}
          slide={place.slide}
          onSlide={(slide) => {
            go("guide", clampSlide(slide));
          }}
          onFinish={() => {
            markGuideCompleted();
            go("question-role");
          }}
        />
      );
      break;
    case "question-role":
      body = (
        <div className="kv-welcome__question">
          <StepHeading {...heading}>{T.roleTitle}</StepHeading>
          <p className="kv-welcome__lead">{T.roleSubtitle}</p>
          <ul className="kv-welcome__choices">
            {(
              [
                ["owner", T.roleOwner],
                ["member", T.roleMember],
                ["parent", T.roleParent],
              ] as const
            ).map(([choice, label]) => (
              <Choice
                key={choice}
                role={choice}
                label={label}
                onChoose={() => {
                  setRole(choice);
                  go(stepForRole(choice));
                }}
              />
            ))}
          </ul>
          <BackButton onBack={back} />
        </div>
      );
      break;
    case "question-owner":
    case "question-parent": {
      // Both ask the same thing: register something new, or connect to an existing school.
      const owner = place.step === "question-owner";
      body = (
        <div className="kv-welcome__question">
          <StepHeading {...heading}>
            {owner ? T.ownerTitle : T.parentTitle}
          </StepHeading>
          <ul className="kv-welcome__choices">
            <Choice
              role={owner ? "owner" : "parent"}
              label={owner ? T.ownerNew : T.parentNew}
              onChoose={() => {
                markGuideCompleted();
                service.showRegistration(owner ? "school" : "parent");
              }}
            />
            <Choice
              role="connect"
              label={owner ? T.ownerExisting : T.parentExisting}
              onChoose={() => {
                go("question-connect");
              }}
            />
          </ul>
          <BackButton onBack={back} />
        </div>
      );
      break;
    }
    case "question-connect":
      body = (
        <Connect
          {...heading}
          service={service}
          profiles={profiles}
          onBack={back}
        />
      );
      break;
  }

  return (
    <main className="kv-account-page kv-welcome">
      <div className="kv-account-page__corner">
        <ThemeSelector />
      </div>
      <section
        className={`kv-account-card kv-welcome__card kv-welcome__card--${place.step}`}
        aria-labelledby={headingId}
      >
        <header className="kv-welcome__header">
          <Logo size={28} />
          <span className="kv-welcome__progress">
            {welcomeHeader(place.step, place.slide)}
          </span>
        </header>
        {body}
        <footer className="kv-welcome__links">
          <button
            type="button"
            className="kv-link"
            onClick={() => {
              service.showRegistration("school");
            }}
          >
            {T.registerSchool}
          </button>
          <button
            type="button"
            className="kv-link"
            onClick={() => {
              service.showRegistration("parent");
            }}
          >
            {T.registerParent}
          </button>
          <button
            type="button"
            className="kv-link"
            onClick={() => {
              go("guide", 0);
            }}
          >
            {T.welcomeGuide}
          </button>
          <button
            type="button"
            className="kv-link"
            onClick={() => {
              go("question-connect");
            }}
          >
            {T.alreadyConnected}
          </button>
        </footer>
      </section>
    </main>
  );
}
