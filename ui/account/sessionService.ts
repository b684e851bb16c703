// The session service: who is signed in on this device, the school it
// serves, and the saved profiles people sign in again from. It signs in,
// writes and updates the session, restores it at start-up, ends it on
// sign-out or account switch, and tears it down when the portal reports the
// account terminated, suspended or revoked, or the school's portal deleted.
//
// It publishes one state object; the application root routes by its
// `screen`, the sign-in screen reads `login`, the frame shows `banner`.
import {
  isOfflineError,
  onAccountStateChange,
  onSessionAlive,
  onTenantPurged,
  requestJson,
  runtimeFetch,
  type AccountStateChange,
} from "../data/apiClient";
import { base64FromBytes } from "../data/base64";
import { endpoints } from "../data/endpoints";
import { portalStore, type PortalStore } from "../data/portalStore";
import { hostCommands, isHost } from "../platform";
import { createAccountStorage, type AccountStorage } from "./accountStorage";
import { INVALID_PORTAL_CODE_MESSAGE, normalisePortalCode } from "./portalCode";
import {
  asObject,
  buildSessionRecord,
  credentialsBelongTo,
  defaultIdentifier,
  mergeSchoolRecords,
  offlineLimitPassed,
  schoolFromProvision,
  schoolFromSignIn,
  withSavedProfile,
  type SavedProfile,
  type SchoolRecord,
  type SessionRecord,
  type SessionUser,
} from "./records";
import {
  applySchoolColours,
  resetSchoolColours,
  type SchoolColours,
} from "./schoolColours";
import { accountHooks } from "./teardownHooks";

// ---------------------------------------------------------------------------
// Texts

export const AUTH_FAILED_MESSAGE = "Authentication failed";
export const INVALID_CREDENTIALS_MESSAGE = "Invalid login credentials";
export const TWO_FACTOR_CODE = "TWO_FACTOR_REQUIRED";
export const TWO_FACTOR_MESSAGE =
  "Two-factor authentication is enabled. Enter your 6-digit authenticator or backup code.";
export const SAVED_PROFILE_TWO_FACTOR_MESSAGE =
  "Enter the 6-digit authenticator or backup code to sign in to this account.";
export const SAVED_CREDENTIALS_CHANGED_MESSAGE =
  "Saved credentials changed — please re-enter password.";
export const OFFLINE_LIMIT_MESSAGE =
  "Offline verification limit reached. Connect to the internet and sign in again to verify your account.";
export const OFFLINE_TIMEOUT_MESSAGE =
  "Offline verification timeout reached. Please connect to the internet and sign in again to verify your access.";
export const ACCESS_REVOKED_MESSAGE =
  "Your portal access has been revoked or suspended by school administration.";
export const TENANT_PURGED_MESSAGE =
  "This school portal was permanently deleted. Local offline data has been wiped.";
export const PASSWORD_UPDATED_MESSAGE =
  "Password updated! Sign in with your new password.";
export const EXAM_VAULT_WARNING = "[auth] CBT SQLite vault init warning:";

/** Largest logo kept as a data URL for offline display (350 KiB). */
export const MAX_CACHED_LOGO_BYTES = 358_400;

// ---------------------------------------------------------------------------
// State

export type AccountScreen =
  | "booting"
  | "welcome"
  | "register-school"
  | "register-parent"
  | "login"
  | "workspace";

export interface LoginView {
  /** An identifier handed to the sign-in screen; it opens the form with it. */
  identifier: string | null;
  /** A notice shown on the sign-in screen. */
  notice: string | null;
  /** Changes whenever the sign-in screen should start afresh. */
  visit: number;
}

export interface AccountState {
  screen: AccountScreen;
  session: SessionRecord | null;
  /** The school last connected. */
  school: SchoolRecord | null;
  /** Newest first. */
  savedProfiles: SavedProfile[];
  login: LoginView;
  /** The dismissible message of an ended session or a deleted portal. */
  banner: string | null;
}

export interface SignInInput {
  subdomain: string;
  identifier: string;
  password: string;
  campusId?: string | null;
  totpCode?: string | null;
  /** Default on. */
  rememberMe?: boolean;
}

/** What the sign-in screen does after a saved profile was tapped. */
export type ProfileTapOutcome =
  | { kind: "workspace" }
  | {
      kind: "form";
      identifier: string;
      password: string;
      /** null: no campus ("School Director"). */
      campusId: string | null;
      showCode: boolean;
      message: string | null;
      isError: boolean;
    }
  | { kind: "offline-limit"; identifier: string; message: string };

export interface SessionServiceDeps {
  storage?: AccountStorage;
  store?: PortalStore;
  now?: () => number;
  isOnline?: () => boolean;
  inHost?: () => boolean;
  /** Fetches a school logo (no token); the runtime's fetch by default. */
  fetchLogo?: (url: string) => Promise<Response>;
  colours?: {
    apply(colours: SchoolColours): void;
    reset(): void;
  };
  /** Clears the host's background notification session. */
  clearNotificationSession?: () => Promise<void>;
}

export interface SessionService {
  getState(): AccountState;
  subscribe(listener: () => void): () => void;
  /** Follows session-alive, account-state and purge signals; returns the undo. */
  attach(): () => void;

  restore(): Promise<void>;
  provision(code: string): Promise<SchoolRecord>;
  /**
   * Stores a school record built on the device (a newly registered portal
   * whose provisioning failed) as the school in use.
   */
  adoptSchool(record: SchoolRecord): Promise<SchoolRecord>;
  signIn(input: SignInInput): Promise<SessionRecord>;
  writeSession(session: SessionRecord): Promise<SessionRecord>;
  updateSession(patch: SessionPatch): Promise<SessionRecord | null>;
  setActiveClass(classId: string | null): Promise<SessionRecord | null>;
  recordSavedProfile(
    session: SessionRecord,
    identifier?: string | null,
    password?: string | null,
  ): Promise<SavedProfile[]>;
  forgetSavedProfile(userId: string): Promise<void>;
  clearActiveSession(): Promise<void>;
  tapSavedProfile(profile: SavedProfile): Promise<ProfileTapOutcome>;
  offlineSignIn(profile: SavedProfile): Promise<ProfileTapOutcome>;
  rememberedCredentials(
    subdomain: string,
  ): Promise<{ identifier: string; password?: string } | null>;
  signOut(): Promise<void>;
  switchAccount(): Promise<void>;
  /** The sign-in screen of the stored school, with a notice (e.g. after a password reset). */
  showLogin(options?: {
    identifier?: string | null;
    notice?: string | null;
  }): void;
  /** Back to the welcome screen with the default colours ("Switch School"). */
  showWelcome(): void;
  /** One of the self-service registration screens. */
  showRegistration(kind: "school" | "parent"): void;
  dismissBanner(): void;

  handleSessionAlive(): Promise<void>;
  handleAccountStateChange(change: AccountStateChange): Promise<void>;
  handleTenantPurge(message: string): Promise<void>;
}

export interface SessionPatch {
  token?: string;
  user?: Partial<SessionUser>;
  school?: Partial<SchoolRecord>;
  activeCampusId?: string | null;
  activeClassId?: string | null;
  lastOnlineVerifiedAt?: number;
}

// ---------------------------------------------------------------------------

function errorCode(error: unknown): string | undefined {
  const direct = asObject(error)?.code;
  if (typeof direct === "string") return direct;
  const data = asObject(asObject(error)?.data);
  return typeof data?.code === "string" ? data.code : undefined;
}

function messageOf(error: unknown): string | null {
  if (error instanceof Error && error.message.trim() !== "") {
    return error.message;
  }
  return null;
}

/** Whether a sign-in failed because the portal wants the second factor. */
export function isTwoFactorRequired(error: unknown): boolean {
  return errorCode(error) === TWO_FACTOR_CODE;
}

/** Where a signed-out user goes: the school's sign-in screen, else the welcome screen. */
function signInScreenFor(school: SchoolRecord | null): AccountScreen {
  return school === null ? "welcome" : "login";
}

/** The ids one person's exam work is kept under: the user's and the student profile's. */
function personIds(user: SessionRecord["user"]): string[] {
  const profile = user.studentProfileId;
  return profile === null || profile === user.id
    ? [user.id]
    : [user.id, profile];
}

function defaultIsOnline(): boolean {
  return typeof navigator === "undefined" ? true : navigator.onLine;
}

export function createSessionService(
  deps: SessionServiceDeps = {},
): SessionService {
  const store = deps.store ?? portalStore;
  const storage = deps.storage ?? createAccountStorage({ store });
  const now = deps.now ?? Date.now;
  const isOnline = deps.isOnline ?? defaultIsOnline;
  const inHost = deps.inHost ?? isHost;
  const fetchLogo =
    deps.fetchLogo ?? ((url: string) => runtimeFetch(url, { method: "GET" }));
  const colours = deps.colours ?? {
    apply: applySchoolColours,
    reset: resetSchoolColours,
  };
  const clearNotificationSession =
    deps.clearNotificationSession ??
    (() => hostCommands.clearNotificationSession());

  let state: AccountState = {
    screen: "booting",
    session: null,
    school: null,
    savedProfiles: [],
    login: { identifier: null, notice: null, visit: 0 },
    banner: null,
  };
  const listeners = new Set<() => void>();

  function publish(patch: Partial<AccountState>) {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  }

  function loginView(
    identifier: string | null = null,
    notice: string | null = null,
  ): LoginView {
    return { identifier, notice, visit: state.login.visit + 1 };
  }

  function applyColoursOf(school: SchoolRecord | null) {
    if (school === null) colours.reset();
    else
      colours.apply({
        primary: school.themePrimary,
        secondary: school.themeSecondary,
      });
  }

  // Read-modify-write of the stored records runs one at a time.
  let queue: Promise<unknown> = Promise.resolve();
  function serial<T>(task: () => Promise<T>): Promise<T> {
    const run = queue.then(task, task);
    queue = run.catch(() => undefined);
    return run;
  }

  // -------------------------------------------------------------------------
  // School records and their logo

  async function logoDataUrl(url: string): Promise<string | null> {
    if (url.startsWith("data:")) return url;
    try {
      const response = await fetchLogo(url);
      if (!response.ok) return null;
      const declared = Number(response.headers.get("content-length") ?? "");
      if (declared > MAX_CACHED_LOGO_BYTES) return null;
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (bytes.byteLength > MAX_CACHED_LOGO_BYTES) return null;
      const type = (response.headers.get("content-type") ?? "").split(";")[0];
      const mime =
        type === undefined || type.trim() === "" ? "image/png" : type.trim();
      return `data:${mime};base64,${base64FromBytes(bytes)}`;
    } catch {
      return null;
    }
  }

  async function mergeWithStored(
    previous: SchoolRecord | null,
    next: Partial<SchoolRecord>,
  ): Promise<SchoolRecord> {
    const merged = mergeSchoolRecords(previous, next);
    if (merged.logoUrl !== null && merged.cachedLogoDataUrl === null) {
      merged.cachedLogoDataUrl = await logoDataUrl(merged.logoUrl);
    }
    return merged;
  }

  // -------------------------------------------------------------------------
  // Writing sessions and profiles

  async function writeSessionNow(session: SessionRecord) {
    const stored = await storage.readSchool();
    const school = await mergeWithStored(stored, session.school);
    await storage.writeSchool(school);
    const written: SessionRecord = { ...session, school };
    await storage.writeSession(written);
    if (inHost() && written.user.role === "STUDENT") {
      const examStore = accountHooks().examStore;
      if (examStore !== undefined) {
        await examStore.open().catch((error: unknown) => {
          console.warn(EXAM_VAULT_WARNING, error);
        });
      }
    }
    publish({ school });
    return written;
  }

  async function recordProfileNow(
    session: SessionRecord,
    identifier?: string | null,
    password?: string | null,
  ) {
    const profiles = withSavedProfile(await storage.readProfiles(), session, {
      identifier,
      password,
      // A session the user did not ask to remember can never be resumed
      // from its profile: the profile keeps neither password nor session.
      keepLastSession: session.rememberMe !== false,
      now: now(),
    });
    await storage.writeProfiles(profiles);
    publish({ savedProfiles: profiles });
    return profiles;
  }

  function enterWorkspace(session: SessionRecord) {
    applyColoursOf(session.school);
    publish({
      session,
      school: session.school,
      screen: "workspace",
      banner: null,
    });
  }

  async function leaveSession(identifier: string | null) {
    accountHooks().examSession?.clearExamInProgress();
    // In line with every other session write, so an update still in flight
    // (a session-alive stamp, a bootstrap's branding) lands before the
    // removal and cannot write the signed-out session back.
    await serial(() => storage.clearSession());
    const [profiles, school] = await Promise.all([
      storage.readProfiles(),
      storage.readSchool(),
    ]);
    applyColoursOf(school);
    publish({
      session: null,
      school,
      savedProfiles: profiles,
      screen: signInScreenFor(school),
      login: loginView(identifier),
    });
  }

  async function quietlyClearNotificationSession() {
    if (!inHost()) return;
    try {
      await clearNotificationSession();
    } catch {
      // The background service may not be running.
    }
  }

  // -------------------------------------------------------------------------

  const service: SessionService = {
    getState: () => state,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    attach() {
      const undo = [
        onSessionAlive(() => void service.handleSessionAlive()),
        onAccountStateChange(
          (change) => void service.handleAccountStateChange(change),
        ),
        onTenantPurged((message) => void service.handleTenantPurge(message)),
      ];
      return () => {
        for (const off of undo) off();
      };
    },

    async restore() {
      try {
        await store.init();
      } catch {
        // The store falls back on its own; reads below still answer.
      }
      const [profiles, school, session] = await Promise.all([
        storage.readProfiles(),
        storage.readSchool(),
        storage.readSession(),
      ]);
      publish({ savedProfiles: profiles, school });
      applyColoursOf(school);

      const online = isOnline();
      if (session !== null) {
        if (!online && offlineLimitPassed(session, now())) {
          await storage.clearSession();
          await quietlyClearNotificationSession();
          publish({
            banner: OFFLINE_TIMEOUT_MESSAGE,
            screen: signInScreenFor(school),
            login: loginView(),
          });
        } else {
          enterWorkspace(session);
          if (online) {
            const campusId = session.activeCampusId;
            void requestJson(endpoints().SYNC_DIGEST({ campusId }), {
              token: session.token,
              campusId,
            }).catch(() => undefined);
          }
        }
      } else {
        publish({
          screen: signInScreenFor(school),
          login: loginView(),
        });
      }

      // Fresh branding; a failure keeps what is stored.
      const subdomain = state.session?.school.subdomain ?? school?.subdomain;
      if (!online || subdomain === undefined) return;
      try {
        const fresh = await service.provision(subdomain);
        if (state.session !== null) {
          const updated = await service.updateSession({ school: fresh });
          if (updated !== null && updated.user.id === state.session.user.id) {
            enterWorkspace(updated);
          }
        }
      } catch {
        // Offline branding stays.
      }
    },

    async provision(code) {
      const subdomain = normalisePortalCode(code);
      if (subdomain === "") throw new Error(INVALID_PORTAL_CODE_MESSAGE);
      const reply = await requestJson(endpoints().PROVISION(subdomain));
      const fresh = schoolFromProvision(reply, subdomain);
      return serial(async () => {
        const school = await mergeWithStored(await storage.readSchool(), fresh);
        await storage.writeSchool(school);
        publish({ school });
        return school;
      });
    },

    async adoptSchool(record) {
      return serial(async () => {
        const school = await mergeWithStored(
          await storage.readSchool(),
          record,
        );
        await storage.writeSchool(school);
        publish({ school });
        return school;
      });
    },

    async signIn(input) {
      const subdomain = normalisePortalCode(input.subdomain);
      if (subdomain === "") throw new Error(INVALID_PORTAL_CODE_MESSAGE);
      const identifier = input.identifier.trim();
      const rememberMe = input.rememberMe ?? true;
      const body: Record<string, string> = {
        subdomain,
        identifier,
        password: input.password,
      };
      const campusId = (input.campusId ?? "").trim();
      if (campusId !== "") body.campusId = campusId;
      const totpCode = (input.totpCode ?? "").trim();
      if (totpCode !== "") body.totpCode = totpCode;

      const reply = asObject(
        await requestJson(endpoints().PORTAL_AUTH(), {
          method: "POST",
          body: JSON.stringify(body),
        }),
      );
      const token = reply?.token;
      if (
        reply === null ||
        typeof token !== "string" ||
        token === "" ||
        asObject(reply.user) === null
      ) {
        const error = reply?.error;
        throw new Error(
          typeof error === "string" && error !== ""
            ? error
            : AUTH_FAILED_MESSAGE,
        );
      }

      const session = await serial(async () => {
        const school = schoolFromSignIn(
          reply,
          await storage.readSchool(),
          subdomain,
        );
        const built = buildSessionRecord({
          token,
          user: reply.user,
          school,
          chosenCampusId: campusId === "" ? null : campusId,
          now: now(),
          rememberMe,
        });
        const written = await writeSessionNow(built);
        if (rememberMe) {
          await recordProfileNow(written, identifier, input.password);
          await storage.writeCredentials({
            subdomain,
            identifier,
            password: input.password,
          });
        }
        return written;
      });
      enterWorkspace(session);
      return session;
    },

    writeSession: (session) => serial(() => writeSessionNow(session)),

    updateSession(patch) {
      return serial(async () => {
        const current = await storage.readSession();
        if (current === null) return null;
        const school =
          patch.school === undefined
            ? current.school
            : await mergeWithStored(current.school, patch.school);
        const next: SessionRecord = {
          ...current,
          ...(patch.token === undefined ? {} : { token: patch.token }),
          ...(patch.activeCampusId === undefined
            ? {}
            : { activeCampusId: patch.activeCampusId }),
          ...(patch.activeClassId === undefined
            ? {}
            : { activeClassId: patch.activeClassId }),
          ...(patch.lastOnlineVerifiedAt === undefined
            ? {}
            : { lastOnlineVerifiedAt: patch.lastOnlineVerifiedAt }),
          user: { ...current.user, ...patch.user },
          school,
        };
        const written = await writeSessionNow(next);
        await recordProfileNow(written, defaultIdentifier(written.user));
        if (state.session?.user.id === written.user.id) {
          publish({ session: written });
        }
        return written;
      });
    },

    setActiveClass: (classId) =>
      service.updateSession({ activeClassId: classId }),

    recordSavedProfile: (session, identifier, password) =>
      serial(() => recordProfileNow(session, identifier, password)),

    forgetSavedProfile(userId) {
      return serial(async () => {
        const profiles = (await storage.readProfiles()).filter(
          (profile) => profile.userId !== userId,
        );
        await storage.writeProfiles(profiles);
        publish({ savedProfiles: profiles });
      });
    },

    clearActiveSession: () => storage.clearSession(),

    async rememberedCredentials(subdomain) {
      const code = normalisePortalCode(subdomain);
      if (code === "") return null;
      return storage.readCredentials(code);
    },

    async tapSavedProfile(profile) {
      const last = profile.lastSession;
      const director = profile.role === "DIRECTOR";
      const campusId = director ? null : (last?.activeCampusId ?? null);
      const form = (
        password: string,
        message: string | null,
        isError: boolean,
        showCode = false,
      ): ProfileTapOutcome => ({
        kind: "form",
        identifier: profile.identifier,
        password,
        campusId,
        showCode,
        message,
        isError,
      });

      const password = profile.rememberedPassword;
      if (password === undefined) {
        if (!isOnline() && last !== undefined) {
          return service.offlineSignIn(profile);
        }
        return form("", null, false);
      }
      try {
        await service.signIn({
          subdomain: profile.subdomain,
          identifier: profile.identifier,
          password,
          campusId,
          rememberMe: true,
        });
        return { kind: "workspace" };
      } catch (error) {
        const offline = !isOnline() || isOfflineError(error);
        if (offline && last !== undefined)
          return service.offlineSignIn(profile);
        if (isTwoFactorRequired(error)) {
          return form(password, SAVED_PROFILE_TWO_FACTOR_MESSAGE, false, true);
        }
        return form(
          "",
          messageOf(error) ?? SAVED_CREDENTIALS_CHANGED_MESSAGE,
          true,
        );
      }
    },

    async offlineSignIn(profile) {
      const last = profile.lastSession;
      if (last === undefined) {
        return {
          kind: "form",
          identifier: profile.identifier,
          password: "",
          campusId: null,
          showCode: false,
          message: null,
          isError: false,
        };
      }
      if (offlineLimitPassed(last, now())) {
        applyColoursOf(last.school);
        publish({
          school: state.school ?? last.school,
          screen: "login",
          login: loginView(profile.identifier, OFFLINE_LIMIT_MESSAGE),
        });
        return {
          kind: "offline-limit",
          identifier: profile.identifier,
          message: OFFLINE_LIMIT_MESSAGE,
        };
      }
      const session = await service.writeSession(last);
      enterWorkspace(session);
      return { kind: "workspace" };
    },

    async signOut() {
      const user = state.session?.user;
      await leaveSession(
        user === undefined ? null : defaultIdentifier(user) || null,
      );
    },

    switchAccount: () => leaveSession(null),

    showLogin(options = {}) {
      applyColoursOf(state.school);
      publish({
        screen: signInScreenFor(state.school),
        login: loginView(options.identifier ?? null, options.notice ?? null),
      });
    },

    showWelcome() {
      colours.reset();
      publish({ screen: "welcome" });
    },

    showRegistration(kind) {
      publish({
        screen: kind === "school" ? "register-school" : "register-parent",
      });
    },

    dismissBanner() {
      publish({ banner: null });
    },

    async handleSessionAlive() {
      // The update is adopted only while its user is the one on screen.
      if (state.session === null) return;
      await service
        .updateSession({ lastOnlineVerifiedAt: now() })
        .catch(() => null);
    },

    async handleAccountStateChange(change) {
      await serial(async () => {
        // Nobody is signed in (a second copy of the signal, or a late reply
        // to a session already ended): there is nothing to tear down, and
        // the remembered credentials of whoever uses the school next stay.
        const session = state.session ?? (await storage.readSession());
        if (session === null) return;
        accountHooks().examSession?.clearExamInProgress();
        await quietlyClearNotificationSession();
        const user = session.user;
        const subdomain = session.school.subdomain;
        const profiles = await storage.readProfiles();
        const profile = profiles.find((p) => p.userId === user.id) ?? null;
        const credentials = await storage.readCredentials(subdomain);
        const credentialsAreTheirs =
          credentials !== null &&
          credentialsBelongTo(credentials, user, profile);
        await storage.clearSession();
        const hooks = accountHooks();

        let remaining = profiles;
        if (change.code === "ACCOUNT_TERMINATED") {
          remaining = profiles.filter((p) => p.userId !== user.id);
          await storage.writeProfiles(remaining);
          hooks.sectionCache?.dropUser(user.id, { mirror: true });
          if (credentialsAreTheirs) await storage.deleteCredentials(subdomain);
          if (remaining.length === 0) {
            hooks.sectionCache?.clearMemory();
            await store.wipeAllLocalData();
            if (inHost()) {
              await hooks.examStore
                ?.clearAll({ keepUnsentOfOthersThan: personIds(user) })
                .catch(() => undefined);
            }
          } else {
            await store.wipeUserScopedLocalData(user.id);
            if (inHost() && user.role === "STUDENT") {
              await hooks.examStore
                ?.clearStudentData({
                  userId: user.id,
                  studentId: user.studentProfileId ?? user.id,
                })
                .catch(() => undefined);
            }
          }
        } else {
          hooks.sectionCache?.dropUser(user.id, { mirror: false });
          if (profile !== null) {
            remaining = profiles.map((p) => {
              if (p.userId !== user.id) return p;
              const kept = { ...p };
              delete kept.rememberedPassword;
              delete kept.lastSession;
              return kept;
            });
            await storage.writeProfiles(remaining);
          }
          if (credentialsAreTheirs && credentials.password !== undefined) {
            await storage.writeCredentials({
              subdomain: credentials.subdomain,
              identifier: credentials.identifier,
            });
          }
        }

        const school = await storage.readSchool();
        const toWelcome =
          school === null ||
          (change.code === "ACCOUNT_TERMINATED" && remaining.length === 0);
        applyColoursOf(toWelcome ? null : school);
        publish({
          session: null,
          school,
          savedProfiles: remaining,
          screen: toWelcome ? "welcome" : "login",
          login: loginView(),
          banner:
            change.message.trim() === ""
              ? ACCESS_REVOKED_MESSAGE
              : change.message,
        });
      });
    },

    async handleTenantPurge(message) {
      accountHooks().examSession?.clearExamInProgress();
      await serial(async () => {
        const hooks = accountHooks();
        // Read before the wipe: whose unsent exam work goes with the school.
        const session =
          state.session ?? (await storage.readSession().catch(() => null));
        hooks.sectionCache?.clearMemory();
        await store.wipeAllLocalData();
        if (inHost()) {
          await hooks.examStore
            ?.clearAll({
              keepUnsentOfOthersThan:
                session === null ? [] : personIds(session.user),
            })
            .catch(() => undefined);
        }
        storage.removeWebKeys();
        colours.reset();
        publish({
          session: null,
          school: null,
          savedProfiles: [],
          screen: "welcome",
          banner: message.trim() === "" ? TENANT_PURGED_MESSAGE : message,
        });
      });
    },
  };
  return service;
}

let shared: SessionService | undefined;

/** The application's session service, created on first use. */
export function sessionService(): SessionService {
  shared ??= createSessionService();
  return shared;
}
