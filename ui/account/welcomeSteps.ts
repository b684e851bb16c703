// The steps of the welcome screen and the rules that move between them:
// where a device starts, what the header says, and where "back" goes.

export type WelcomeStep =
  | "guide"
  | "question-role"
  | "question-owner"
  | "question-parent"
  | "question-connect";

/** Who the device is being set up for, as answered on "question-role". */
export type SetupRole = "owner" | "member" | "parent";

/** A place on the welcome screen: a step, and for the guide its slide. */
export interface WelcomePlace {
  step: WelcomeStep;
  /** 0-based; only meaningful on the guide. */
  slide: number;
}

/** Web-storage key set once the guide was finished or skipped. */
export const GUIDE_COMPLETED_KEY = "korvane_guide_completed_v1";
export const GUIDE_COMPLETED_VALUE = "true";

export interface GuideSlide {
  title: string;
  text: string;
}

export const GUIDE_SLIDES: readonly GuideSlide[] = [
  {
    title: "Welcome to Varnel Korvane",
    text: "One calm desktop and mobile workspace built for schools, directors, teachers, parents, and students.",
  },
  {
    title: "Tailored for Every Role",
    text: "School owners manage campuses and reports, teachers grade offline with auto-sync, and students switch seamlessly into the Exam Room.",
  },
  {
    title: "Portal & Exam Room in One Place",
    text: "Connect your school portal code, register a brand-new school directly in-app, and access results, e-notes, bills, and CBT offline.",
  },
];

export const LAST_GUIDE_SLIDE = GUIDE_SLIDES.length - 1;

export const WELCOME_TEXTS = {
  skip: "Skip",
  back: "Back",
  next: "Next",
  getStarted: "Get Started",
  roleTitle: "Who are you setting up this device for?",
  roleSubtitle: "Choose your role so we can prepare the right setup step.",
  roleOwner: "School Owner (Admin / Director)",
  roleMember: "Teacher, Class Teacher or Student",
  roleParent: "Parent / Guardian",
  ownerTitle: "Are you a new user or an existing school?",
  ownerNew: "New User — Register School",
  ownerExisting: "Existing User — Connect School",
  parentTitle: "Are you registering as a new parent?",
  parentNew: "New Parent — Link Wards",
  parentExisting: "Existing Parent — Connect School",
  connectTitle: "Connect Workspace",
  connectSubtitle: "Enter your school portal domain",
  connectButton: "Connect & Continue to Sign In",
  connectBusy: "Verifying School Portal...",
  connectFailed: "Could not find a school portal matching that address.",
  quickResume: "Quick Resume Saved Profiles",
  registerSchool: "Register New School",
  registerParent: "Parent Registration",
  welcomeGuide: "Welcome Guide",
  alreadyConnected: "Already connected? Sign in",
} as const;

/** Where the welcome screen opens. */
export function initialWelcomeStep(input: {
  hasSavedProfiles: boolean;
  guideCompleted: boolean;
}): WelcomeStep {
  return input.hasSavedProfiles || input.guideCompleted
    ? "question-connect"
    : "guide";
}

/** The header line of a step ("Guide 2 of 3", "Question 1 of 2", ...). */
export function welcomeHeader(step: WelcomeStep, slide = 0): string {
  switch (step) {
    case "guide":
      return `Guide ${String(clampSlide(slide) + 1)} of ${String(GUIDE_SLIDES.length)}`;
    case "question-role":
      return "Question 1 of 2";
    case "question-owner":
    case "question-parent":
      return "Question 2 of 2";
    case "question-connect":
      return "Connect School";
  }
}

/** The step an answer on "question-role" opens. */
export function stepForRole(role: SetupRole): WelcomeStep {
  switch (role) {
    case "owner":
      return "question-owner";
    case "parent":
      return "question-parent";
    case "member":
      return "question-connect";
  }
}

/**
 * Where "back" goes from a place; null on the first guide slide, which has
 * nothing before it. From "question-connect" it returns to the question of
 * the role chosen (the role question itself when none was, or the member
 * role was chosen).
 */
export function backTarget(
  place: WelcomePlace,
  role: SetupRole | null,
): WelcomePlace | null {
  switch (place.step) {
    case "guide": {
      const slide = clampSlide(place.slide);
      return slide === 0 ? null : { step: "guide", slide: slide - 1 };
    }
    case "question-role":
      return { step: "guide", slide: LAST_GUIDE_SLIDE };
    case "question-owner":
    case "question-parent":
      return { step: "question-role", slide: 0 };
    case "question-connect":
      return {
        step:
          role === "owner"
            ? "question-owner"
            : role === "parent"
              ? "question-parent"
              : "question-role",
        slide: 0,
      };
  }
}

export function clampSlide(slide: number): number {
  if (!Number.isFinite(slide)) return 0;
  return Math.min(Math.max(Math.trunc(slide), 0), LAST_GUIDE_SLIDE);
}
