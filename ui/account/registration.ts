// Self-service registration: a school owner's new portal and a parent's
// account linked to their wards. The checks the forms make before anything
// is sent, the request bodies, how the portal's answers read, and the
// debounced question whether a portal code is still free. Requests go
// through an injectable `request` (the portal API client by default).
import { requestJson, type RequestOptions } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { deploymentSettings, type DeploymentSettings } from "../data/settings";
import { passwordMeetsRules } from "./passwordRules";
import { normalisePortalCode } from "./portalCode";
import { asObject, nonBlankText as text, type SchoolRecord } from "./records";
import type { SessionService } from "./sessionService";

/** Sends one request and resolves with the decoded reply. */
export type RegistrationRequest = (
  url: string,
  options?: RequestOptions,
) => Promise<unknown>;

const defaultRequest: RegistrationRequest = (url, options) =>
  requestJson(url, options);

/** The version of the terms, privacy policy and DPA a registration accepts. */
export const TERMS_VERSION = "2026-12-20-v1";

/** Colours of a newly registered portal whose branding could not be fetched. */
export const FALLBACK_PORTAL_PRIMARY = "#1e293b";
export const FALLBACK_PORTAL_SECONDARY = "#c8a84b";

/** The availability of a portal code is asked this long after the last change. */
export const AVAILABILITY_DELAY_MS = 400;
/** Shorter codes are never asked about. */
export const MIN_CHECKED_CODE_LENGTH = 3;
export const VERIFICATION_CODE_LENGTH = 6;
/** How long the copy button says "Copied". */
export const COPIED_FEEDBACK_MS = 2500;

// ---------------------------------------------------------------------------
// Texts

export const SCHOOL_TEXTS = {
  title: "Register New School",
  single: "Single-Campus School",
  multi: "Multi-Campus Group",
  singleRoleTitle: "Principal / Administrator",
  directorRoleTitle: "School Director",
  groupNameLabel: "School Group / Network Name",
  schoolNameLabel: "Official School Name",
  schoolEmailLabel: "Official School Email",
  subdomainLabel: "Portal Subdomain Code",
  directorNameLabel: "Director Full Name",
  adminNameLabel: "Administrator Full Name",
  roleTitleLabel: "Role Title",
  loginEmailLabel: "Login Email Address",
  passwordLabel: "Account Password",
  termsLink: "Terms & Conditions",
  privacyLink: "Privacy Policy",
  dpaLink: "Standard DPA",
  checking: "Verifying domain availability...",
  unavailable: "Subdomain unavailable",
  sendCode: "Send 6-Digit Code to School Email",
  sendingCode: "Sending 6-Digit Verification Code...",
  missingFields:
    "Please fill in all required institution and administrator fields.",
  termsRequired: "Please review and accept the Terms & Conditions to continue.",
  weakPassword:
    "Please choose a stronger password meeting all 5 requirements above.",
  sendFailed: "Failed to send confirmation code.",
  codeStepTitle: "Step 2: Confirm School Email (10-Min Expiry)",
  resend: "Resend Code",
  resending: "Sending...",
  editDetails: "Edit Details",
  confirm: "Confirm Code & Get Dedicated Domain",
  confirming: "Verifying & Provisioning Portal...",
  codeMissing:
    "Please enter the 6-digit verification code sent to your school email.",
  registerFailed: "Failed to provision institutional portal",
  provisioned: " Portal Provisioned",
  portalUrlLabel: "Dedicated Web Portal URL",
  copy: "Copy",
  copied: "Copied",
  continueInApp: "Continue in App (Go to Login)",
  connecting: "Connecting Portal...",
  openExternal: "Open External Browser",
  openBuiltIn: "Open Built-In Browser",
  connectFailed: "The new portal could not be connected on this device.",
  openFailed: "The portal address could not be opened.",
} as const;

export function codeSentMessage(schoolEmail: string): string {
  return `6-digit confirmation code sent to ${schoolEmail} (expires in 10 minutes).`;
}

export function codePrompt(schoolEmail: string): string {
  return `Enter the 6-digit code sent to ${schoolEmail}`;
}

export function readyTitle(schoolName: string): string {
  return `${schoolName} Is Ready!`;
}

export function builtInBrowserTitle(schoolName: string): string {
  return `${schoolName} Web Portal`;
}

export const PARENT_TEXTS = {
  title: "Parent Registration",
  connectTitle: "Connect to School Domain",
  codeLabel: "School Portal Code",
  connect: "Connect School",
  connecting: "Connecting...",
  changeSchool: "Change School",
  emptyCode: "Please enter your school portal code (e.g. brookfield).",
  schoolNotFound: "Could not find an active school matching that code.",
  wardsTitle: "Confirm Ward Student ID(s)",
  admissionLabel: "Student Admission ID",
  verifyWard: "Verify & Add Ward",
  checkingWard: "Checking...",
  emptyAdmission: "Enter your ward's Student Admission ID before checking.",
  removeWard: "Remove ward",
  accountTitle: "Create Parent Login Account",
  noWards: "Verify at least 1 ward above to complete registration.",
  nameLabel: "Parent / Guardian Full Name",
  emailLabel: "Email Address",
  passwordLabel: "Account Password",
  registering: "Registering & Linking Wards...",
  noSchool: "Connect to your school portal domain first.",
  wardsRequired:
    "Verify and add at least one unlinked ward using their Student Admission ID.",
  failed: "Parent registration failed.",
} as const;

export function duplicateWardMessage(admissionNumber: string): string {
  return `Student ID "${admissionNumber}" is already added to your link list.`;
}

export function wardNotFoundMessage(
  admissionNumber: string,
  schoolName: string,
): string {
  return `No student with Admission ID "${admissionNumber}" was found in ${schoolName}.`;
}

export function wardLookupFailedMessage(
  admissionNumber: string,
  schoolName: string,
): string {
  return `Could not find Student ID "${admissionNumber}" in ${schoolName}.`;
}

export function wardLinkedMessage(ward: {
  studentName: string;
  admissionNumber: string;
}): string {
  return `${ward.studentName} (${ward.admissionNumber}) is already linked to another parent account.`;
}

export function wardConfirmedMessage(ward: {
  studentName: string;
  classLabel: string;
}): string {
  return `Confirmed ${ward.studentName} (${ward.classLabel}) — ready to link.`;
}

/** The account step's line about the wards listed so far. */
export function linkedWardsText(count: number): string {
  if (count === 0) return PARENT_TEXTS.noWards;
  return `Linking ${String(count)} confirmed ${count === 1 ? "ward" : "wards"} to this account.`;
}

export function registerParentLabel(count: number): string {
  return `Register & Link ${String(count)}${count === 1 ? " Ward" : " Wards"}`;
}

// ---------------------------------------------------------------------------
// Small readers

function idText(value: unknown): string | null {
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return text(value);
}

/** The error's own message, else `fallback`. */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message.trim() !== ""
    ? error.message
    : fallback;
}

/** A 2xx reply that still says it failed becomes an error with its text. */
function refuseFailedReply(reply: unknown): Record<string, unknown> {
  const object = asObject(reply) ?? {};
  if (object.success === false) {
    throw new Error(text(object.error) ?? text(object.message) ?? "");
  }
  return object;
}

function emailOf(input: string): string {
  return input.trim().toLowerCase();
}

/** The suffix a portal code is shown with (".varnelportal.com"). */
export function portalDomainSuffix(
  settings: DeploymentSettings = deploymentSettings(),
): string {
  return `.${settings.currentPortalDomain}`;
}

// ---------------------------------------------------------------------------
// School registration

export type CampusType = "SINGLE" | "MULTI";

export interface SchoolRegistrationForm {
  campusType: CampusType;
  schoolName: string;
  /** As typed; normalised before use. */
  subdomain: string;
  schoolEmail: string;
  adminName: string;
  roleTitle: string;
  email: string;
  password: string;
  termsAccepted: boolean;
}

/** The role title a structure starts with; a group's is fixed. */
export function defaultRoleTitle(campusType: CampusType): string {
  return campusType === "MULTI"
    ? SCHOOL_TEXTS.directorRoleTitle
    : SCHOOL_TEXTS.singleRoleTitle;
}

export function emptySchoolForm(): SchoolRegistrationForm {
  return {
    campusType: "SINGLE",
    schoolName: "",
    subdomain: "",
    schoolEmail: "",
    adminName: "",
    roleTitle: defaultRoleTitle("SINGLE"),
    email: "",
    password: "",
    termsAccepted: true,
  };
}

/** The role the administrator registers with. */
export function adminRoleFor(form: SchoolRegistrationForm): string {
  if (form.campusType === "MULTI") return SCHOOL_TEXTS.directorRoleTitle;
  return form.roleTitle.trim() === "" ? "Admin" : form.roleTitle.trim();
}

/** What keeps the form from asking for a code, in the order it is checked; null when nothing. */
export function firstSubmitProblem(
  form: SchoolRegistrationForm,
  settings?: DeploymentSettings,
): string | null {
  const filled =
    form.schoolName.trim() !== "" &&
    normalisePortalCode(form.subdomain, settings) !== "" &&
    form.schoolEmail.trim() !== "" &&
    form.adminName.trim() !== "" &&
    form.email.trim() !== "" &&
    form.password !== "";
  if (!filled) return SCHOOL_TEXTS.missingFields;
  if (!form.termsAccepted) return SCHOOL_TEXTS.termsRequired;
  if (!passwordMeetsRules(form.password, "registration")) {
    return SCHOOL_TEXTS.weakPassword;
  }
  return null;
}

export function sendCodeBody(
  form: SchoolRegistrationForm,
  settings?: DeploymentSettings,
) {
  return {
    schoolName: form.schoolName.trim(),
    subdomain: normalisePortalCode(form.subdomain, settings),
    schoolEmail: emailOf(form.schoolEmail),
    email: emailOf(form.email),
  };
}

/** The first six digits of what was typed; spaces, dashes and the rest are dropped. */
export function verificationDigits(input: string): string {
  return input.replace(/\D/g, "").slice(0, VERIFICATION_CODE_LENGTH);
}

/** Null when the input holds a whole code. */
export function verificationCodeProblem(input: string): string | null {
  return verificationDigits(input).length < VERIFICATION_CODE_LENGTH
    ? SCHOOL_TEXTS.codeMissing
    : null;
}

export function registerBody(
  form: SchoolRegistrationForm,
  verificationCode: string,
  settings?: DeploymentSettings,
) {
  const identity = sendCodeBody(form, settings);
  return {
    campusType: form.campusType,
    schoolName: identity.schoolName,
    subdomain: identity.subdomain,
    schoolEmail: identity.schoolEmail,
    adminName: form.adminName.trim(),
    adminRole: adminRoleFor(form),
    email: identity.email,
    password: form.password,
    verificationCode: verificationDigits(verificationCode),
    termsAccepted: true,
    dpaAccepted: true,
    dpaVersion: TERMS_VERSION,
  };
}

/**
 * Asks the portal to e-mail a confirmation code to the school's address;
 * resolves with the message to show.
 */
export async function sendRegistrationCode(
  form: SchoolRegistrationForm,
  request: RegistrationRequest = defaultRequest,
  settings?: DeploymentSettings,
): Promise<string> {
  const body = sendCodeBody(form, settings);
  refuseFailedReply(
    await request(endpoints().REGISTER_SEND_CODE(), {
      method: "POST",
      body: JSON.stringify(body),
    }),
  );
  return codeSentMessage(body.schoolEmail);
}

/** A registered portal, as the success screen shows it. */
export interface RegisteredPortal {
  schoolName: string;
  subdomain: string;
  portalUrl: string;
  adminEmail: string;
}

/** The school's sign-in address on the current portal domain. */
export function portalLoginUrl(
  subdomain: string,
  settings: DeploymentSettings = deploymentSettings(),
): string {
  return `https://${subdomain}.${settings.currentPortalDomain}/login`;
}

/** Registers the school with the e-mailed code. */
export async function registerSchool(
  form: SchoolRegistrationForm,
  verificationCode: string,
  request: RegistrationRequest = defaultRequest,
  settings: DeploymentSettings = deploymentSettings(),
): Promise<RegisteredPortal> {
  const problem = verificationCodeProblem(verificationCode);
  if (problem !== null) throw new Error(problem);
  const body = registerBody(form, verificationCode, settings);
  const reply = refuseFailedReply(
    await request(endpoints().REGISTER(), {
      method: "POST",
      body: JSON.stringify(body),
    }),
  );
  const subdomain =
    normalisePortalCode(text(reply.subdomain) ?? "", settings) ||
    body.subdomain;
  return {
    schoolName: text(reply.schoolName) ?? body.schoolName,
    subdomain,
    portalUrl: text(reply.portalUrl) ?? portalLoginUrl(subdomain, settings),
    adminEmail: text(reply.adminEmail) ?? body.email,
  };
}

/** The school record used when a new portal's branding cannot be fetched. */
export function fallbackSchoolRecord(portal: {
  schoolName: string;
  subdomain: string;
}): SchoolRecord {
  return {
    schoolId: "",
    schoolName: portal.schoolName,
    subdomain: portal.subdomain,
    groupId: null,
    groupName: null,
    isMultiCampus: false,
    campuses: [],
    themePrimary: FALLBACK_PORTAL_PRIMARY,
    themeSecondary: FALLBACK_PORTAL_SECONDARY,
    logoUrl: null,
    cachedLogoDataUrl: null,
    offlineAuthMaxDays: 0,
  };
}

/**
 * Connects the device to the new portal (its fetched branding, else the
 * fallback record) and opens its sign-in screen with the login e-mail.
 */
export async function connectRegisteredPortal(
  service: Pick<SessionService, "provision" | "adoptSchool" | "showLogin">,
  portal: RegisteredPortal,
): Promise<void> {
  try {
    await service.provision(portal.subdomain);
  } catch {
    await service.adoptSchool(fallbackSchoolRecord(portal));
  }
  service.showLogin({ identifier: portal.adminEmail });
}

// ---------------------------------------------------------------------------
// Portal code availability

export type AvailabilityState =
  | { status: "idle" }
  | { status: "checking"; subdomain: string }
  | { status: "available"; subdomain: string }
  | { status: "unavailable"; subdomain: string; reason: string | null };

export const AVAILABILITY_IDLE: AvailabilityState = Object.freeze({
  status: "idle",
});

/** Asks whether a normalised code is free; a reply that does not say fails. */
export async function checkSubdomainAvailability(
  subdomain: string,
  request: RegistrationRequest = defaultRequest,
): Promise<{ available: boolean; reason: string | null }> {
  const reply = asObject(await request(endpoints().CHECK_SUBDOMAIN(subdomain)));
  if (typeof reply?.available !== "boolean") {
    throw new Error("The availability answer was not understood.");
  }
  return { available: reply.available, reason: text(reply.reason) };
}

export interface AvailabilityCheck {
  /** The code field changed: cancels what is pending and plans a new check. */
  change(input: string): void;
  /** Cancels what is pending; later answers are dropped. */
  dispose(): void;
}

/**
 * The debounced availability check: `delayMs` after the last change, for a
 * normalised code of at least three characters. A newer change cancels the
 * pending check and drops the answer of one already sent; a failed check
 * leaves the state idle.
 */
export function createAvailabilityCheck(options: {
  onState: (state: AvailabilityState) => void;
  request?: RegistrationRequest;
  delayMs?: number;
  settings?: DeploymentSettings;
}): AvailabilityCheck {
  const request = options.request ?? defaultRequest;
  const delayMs = options.delayMs ?? AVAILABILITY_DELAY_MS;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let generation = 0;

  function cancel() {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    generation += 1;
  }

  return {
    change(input) {
      cancel();
      options.onState(AVAILABILITY_IDLE);
      const subdomain = normalisePortalCode(input, options.settings);
      if (subdomain.length < MIN_CHECKED_CODE_LENGTH) return;
      const mine = generation;
      timer = setTimeout(() => {
        timer = undefined;
        options.onState({ status: "checking", subdomain });
        checkSubdomainAvailability(subdomain, request).then(
          (answer) => {
            if (mine !== generation) return;
            options.onState(
              answer.available
                ? { status: "available", subdomain }
                : { status: "unavailable", subdomain, reason: answer.reason },
            );
          },
          () => {
            if (mine === generation) options.onState(AVAILABILITY_IDLE);
          },
        );
      }, delayMs);
    },
    dispose: cancel,
  };
}

// ---------------------------------------------------------------------------
// Parent registration

export interface Ward {
  studentId: string;
  admissionNumber: string;
  studentName: string;
  classLabel: string;
  campusName: string;
}

export type WardLookupOutcome =
  | { kind: "added"; ward: Ward; message: string }
  | { kind: "refused"; message: string };

/** The school a parent registers with. */
export interface ParentSchool {
  subdomain: string;
  schoolName: string;
}

/** Reads the portal's answer about one admission number. */
export function interpretWardLookup(
  reply: unknown,
  admissionNumber: string,
  school: ParentSchool,
): WardLookupOutcome {
  const answer = asObject(reply) ?? {};
  const studentId = idText(answer.studentId);
  const listedNumber = text(answer.admissionNumber);
  const studentName = text(answer.studentName);
  if (
    answer.found !== true ||
    studentId === null ||
    listedNumber === null ||
    studentName === null
  ) {
    return {
      kind: "refused",
      message:
        text(answer.error) ??
        wardNotFoundMessage(admissionNumber, school.schoolName),
    };
  }
  if (answer.alreadyLinked === true) {
    return {
      kind: "refused",
      message: wardLinkedMessage({
        studentName,
        admissionNumber: listedNumber,
      }),
    };
  }
  const ward: Ward = {
    studentId,
    admissionNumber: listedNumber,
    studentName,
    classLabel: text(answer.classLabel) ?? "Student",
    campusName: text(answer.campusName) ?? school.schoolName,
  };
  return { kind: "added", ward, message: wardConfirmedMessage(ward) };
}

export function wardListed(
  wards: readonly Ward[],
  admissionNumber: string,
): boolean {
  const wanted = admissionNumber.trim().toLowerCase();
  return wards.some((ward) => ward.admissionNumber.toLowerCase() === wanted);
}

/**
 * Verifies one admission number with the school. An empty or already
 * listed number is refused without a request.
 */
export async function lookupWard(
  input: {
    school: ParentSchool;
    admissionNumber: string;
    wards: readonly Ward[];
  },
  request: RegistrationRequest = defaultRequest,
): Promise<WardLookupOutcome> {
  const number = input.admissionNumber.trim();
  if (number === "") {
    return { kind: "refused", message: PARENT_TEXTS.emptyAdmission };
  }
  if (wardListed(input.wards, number)) {
    return { kind: "refused", message: duplicateWardMessage(number) };
  }
  let reply: unknown;
  try {
    reply = await request(
      endpoints().LOOKUP_PARENT_WARD({
        subdomain: input.school.subdomain,
        admissionNumber: number,
      }),
    );
  } catch (error) {
    return {
      kind: "refused",
      message: failureText(
        error,
        wardLookupFailedMessage(number, input.school.schoolName),
      ),
    };
  }
  return interpretWardLookup(reply, number, input.school);
}

export interface ParentRegistrationForm {
  parentName: string;
  email: string;
  password: string;
}

/** What keeps the parent form from being sent; null when nothing. */
export function parentRegistrationProblem(
  school: ParentSchool | null,
  wards: readonly Ward[],
): string | null {
  if (school === null) return PARENT_TEXTS.noSchool;
  if (wards.length === 0) return PARENT_TEXTS.wardsRequired;
  return null;
}

export function parentRegistrationBody(
  school: ParentSchool,
  wards: readonly Ward[],
  form: ParentRegistrationForm,
) {
  return {
    subdomain: school.subdomain,
    parentName: form.parentName.trim(),
    email: emailOf(form.email),
    password: form.password,
    admissionNumbers: wards.map((ward) => ward.admissionNumber).join(","),
  };
}

/**
 * Creates the parent account. The password rules are the portal's to
 * enforce. Resolves with the e-mail to sign in with.
 */
export async function registerParent(
  input: {
    school: ParentSchool | null;
    wards: readonly Ward[];
    form: ParentRegistrationForm;
  },
  request: RegistrationRequest = defaultRequest,
): Promise<{ email: string }> {
  const problem = parentRegistrationProblem(input.school, input.wards);
  if (problem !== null || input.school === null) {
    throw new Error(problem ?? PARENT_TEXTS.noSchool);
  }
  const body = parentRegistrationBody(input.school, input.wards, input.form);
  refuseFailedReply(
    await request(endpoints().REGISTER_PARENT(), {
      method: "POST",
      body: JSON.stringify(body),
    }),
  );
  return { email: body.email };
}
