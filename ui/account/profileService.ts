// The profile and password page's work: reading the user's profile section
// and saving a change to it. Online a save goes straight to the portal;
// offline only the display name may change, and that change is stored in
// the section at once and queued for the sync engine.
import type { RequestOptions } from "../data/apiClient";
import { requestJson } from "../data/apiClient";
import { endpoints } from "../data/endpoints";
import { sectionCache, type SectionCache } from "../data/sectionCache";
import { syncEngine, type SyncEngine } from "../data/syncEngine";
import { asObject, type SessionRecord, type SessionUser } from "./records";
import { sessionService, type SessionService } from "./sessionService";
import type { ProfileUpdate } from "./shellTypes";

// ---------------------------------------------------------------------------
// Texts

export const PASSWORD_MISMATCH_MESSAGE =
  "New password and confirmation do not match.";
export const OFFLINE_PASSWORD_MESSAGE =
  "Changing your password requires an internet connection. You can still update your display name offline.";
export const OFFLINE_EMAIL_MESSAGE =
  "Changing your email address requires an internet connection. You can still update your display name offline.";
export const NAME_REQUIRED_MESSAGE = "Full name is required.";
export const SAVED_OFFLINE_MESSAGE =
  "Profile changes saved offline and queued for automatic sync.";
export const SAVED_MESSAGE =
  "Profile and security settings updated successfully.";
export const SAVE_FAILED_MESSAGE = "Failed to update profile.";

export const PROFILE_SECTION_KEY = "profile";
export const PROFILE_NAME_UPDATE = "PROFILE_NAME_UPDATE";

// ---------------------------------------------------------------------------
// Records and pure rules

/** The `profile` of the profile section. */
export interface ProfileRecord {
  id: string;
  name: string;
  email: string;
  role: string;
  roleTitle: string | null;
  mustChangePassword: boolean;
  isDemoLocked: boolean;
}

/** What the page shows of the profile, before the user edits it. */
export interface ProfileView {
  name: string;
  email: string;
  roleTitle: string | null;
  mustChangePassword: boolean;
  isDemoLocked: boolean;
}

export type RoleGroup = "staff" | "student" | "other";

const STAFF_ROLES: ReadonlySet<string> = new Set([
  "ADMIN",
  "TEACHER",
  "DIRECTOR",
  "SUPERADMIN",
]);

export function roleGroupOf(role: string | undefined): RoleGroup {
  if (role === "STUDENT") return "student";
  return role !== undefined && STAFF_ROLES.has(role) ? "staff" : "other";
}

export function profileScope(userId: string): string {
  return `profile:${userId}`;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** The view of a session before any copy of its profile arrived. */
export function viewOfSession(session: SessionRecord): ProfileView {
  const { user } = session;
  return {
    name: user.name ?? "",
    email: user.email ?? "",
    roleTitle: text(user.roleTitle),
    mustChangePassword: user.mustChangePassword === true,
    isDemoLocked: false,
  };
}

/**
 * The view after a copy of the profile section: its name and e-mail (else
 * the session's), its role title and demonstration lock, and its
 * temporary-password flag when it has one (else the one held).
 */
export function viewWithSection(
  previous: ProfileView,
  session: SessionRecord,
  section: unknown,
): ProfileView {
  const profile = asObject(asObject(section)?.profile);
  if (profile === null) return previous;
  return {
    name: text(profile.name) ?? session.user.name ?? "",
    email: text(profile.email) ?? session.user.email ?? "",
    roleTitle: text(profile.roleTitle),
    mustChangePassword:
      typeof profile.mustChangePassword === "boolean"
        ? profile.mustChangePassword
        : previous.mustChangePassword,
    isDemoLocked: profile.isDemoLocked === true,
  };
}

/** The first letter of a name for the avatar, else "U". */
export function avatarLetter(name: string): string {
  const first = Array.from(name.trim())[0];
  return first === undefined ? "U" : first.toUpperCase();
}

// ---------------------------------------------------------------------------
// The service

export interface SaveInput {
  session: SessionRecord;
  /** The browser's online flag. */
  online: boolean;
  /** The profile as last loaded (or saved). */
  loaded: ProfileView;
  name: string;
  email: string;
  newPassword: string;
  confirmPassword: string;
}

export type SaveResult =
  | {
      ok: true;
      /** True when the change waits in the outbox. */
      queued: boolean;
      message: string;
      view: ProfileView;
      update: ProfileUpdate;
    }
  | { ok: false; message: string };

export interface ProfileService {
  /**
   * Reads the profile section; `onView` gets the cached copy and every fresh
   * one. Resolves once the read has settled; failures are ignored.
   */
  load(
    session: SessionRecord,
    onView: (view: (previous: ProfileView) => ProfileView) => void,
  ): Promise<void>;
  save(input: SaveInput): Promise<SaveResult>;
}

export interface ProfileServiceDeps {
  cache?: SectionCache;
  engine?: SyncEngine;
  request?: typeof requestJson;
  sessions?: () => SessionService;
}

function requestOptions(session: SessionRecord): RequestOptions {
  return {
    token: session.token,
    campusId: session.activeCampusId,
    activeClassId: session.activeClassId,
  };
}

function messageOf(error: unknown): string {
  const message = error instanceof Error ? error.message : "";
  return message.trim() === "" ? SAVE_FAILED_MESSAGE : message;
}

function updateOf(view: ProfileView): ProfileUpdate {
  return {
    name: view.name,
    email: view.email,
    roleTitle: view.roleTitle,
    mustChangePassword: view.mustChangePassword,
  };
}

export function createProfileService(
  deps: ProfileServiceDeps = {},
): ProfileService {
  const cache = deps.cache ?? sectionCache;
  const engine = deps.engine ?? syncEngine;
  const request = deps.request ?? requestJson;
  const sessions = deps.sessions ?? sessionService;

  // The change is made by then: a session that could not be rewritten is
  // corrected by the next sign-in, and is no reason to report a failure.
  async function updateSessionUser(user: Partial<SessionUser>): Promise<void> {
    try {
      await sessions().updateSession({ user });
    } catch (error) {
      console.warn("[profile] could not update the session:", error);
    }
  }

  async function saveOffline(
    input: SaveInput,
    name: string,
  ): Promise<SaveResult> {
    const { session, loaded } = input;
    const scope = profileScope(session.user.id);
    const view: ProfileView = { ...loaded, name };
    const profile: ProfileRecord = {
      id: session.user.id,
      name,
      email: loaded.email,
      role: session.user.role ?? "",
      roleTitle: loaded.roleTitle,
      mustChangePassword: loaded.mustChangePassword,
      isDemoLocked: loaded.isDemoLocked,
    };
    // Queued first: a change that could not be queued leaves nothing behind
    // that claims it was made.
    await engine.enqueueAndMaybeSync({
      userId: session.user.id,
      role: session.user.role ?? "",
      campusId: session.activeCampusId,
      activeClassId: session.activeClassId,
      action: PROFILE_NAME_UPDATE,
      label: `Update profile name to ${name}`,
      payload: { name },
      token: session.token,
      snapshotPatches: [{ scope, key: PROFILE_SECTION_KEY }],
    });
    await cache.storeSectionLocal(scope, PROFILE_SECTION_KEY, { profile });
    await updateSessionUser({ name });
    return {
      ok: true,
      queued: true,
      message: SAVED_OFFLINE_MESSAGE,
      view,
      update: updateOf(view),
    };
  }

  async function saveOnline(
    input: SaveInput,
    name: string,
    password: string,
  ): Promise<SaveResult> {
    const { session, loaded } = input;
    const body: Record<string, string> = { name, email: input.email.trim() };
    if (password !== "") body.password = password;
    const reply = await request(endpoints().PROFILE(), {
      ...requestOptions(session),
      method: "PATCH",
      body: JSON.stringify(body),
    });
    const user = asObject(asObject(reply)?.user);
    // A reply that does not say what the profile now is confirms nothing.
    if (user === null) return { ok: false, message: SAVE_FAILED_MESSAGE };
    const profile: ProfileRecord = {
      id: text(user.id) ?? session.user.id,
      name: text(user.name) ?? name,
      email: text(user.email) ?? body.email ?? "",
      role: session.user.role ?? "",
      roleTitle: text(user.roleTitle),
      mustChangePassword: user.mustChangePassword === true,
      isDemoLocked: loaded.isDemoLocked,
    };
    await cache.storeSection(
      profileScope(session.user.id),
      PROFILE_SECTION_KEY,
      { profile },
      { source: "network" },
    );
    await updateSessionUser({
      name: profile.name,
      email: profile.email,
      mustChangePassword: profile.mustChangePassword,
    });
    const view: ProfileView = {
      name: profile.name,
      email: profile.email,
      roleTitle: profile.roleTitle,
      mustChangePassword: profile.mustChangePassword,
      isDemoLocked: loaded.isDemoLocked,
    };
    return {
      ok: true,
      queued: false,
      message: SAVED_MESSAGE,
      view,
      update: updateOf(view),
    };
  }

  return {
    async load(session, onView) {
      const fill = (data: unknown) => {
        onView((previous) => viewWithSection(previous, session, data));
      };
      try {
        const { data } = await cache.fetchSectionCached(
          profileScope(session.user.id),
          PROFILE_SECTION_KEY,
          endpoints().PROFILE(),
          requestOptions(session),
          fill,
        );
        fill(data);
      } catch {
        // The page keeps what the session knows.
      }
    },

    async save(input) {
      const student = roleGroupOf(input.session.user.role) === "student";
      // A student's password is the school's: never sent, whatever was typed.
      const password = student ? "" : input.newPassword;
      if (password !== "" && password !== input.confirmPassword) {
        return { ok: false, message: PASSWORD_MISMATCH_MESSAGE };
      }
      const name = input.name.trim();
      if (name === "") return { ok: false, message: NAME_REQUIRED_MESSAGE };
      try {
        if (input.online) return await saveOnline(input, name, password);
        if (password !== "") {
          return { ok: false, message: OFFLINE_PASSWORD_MESSAGE };
        }
        // The queued change carries the name alone, so a new address would
        // be lost on the way while the page said it was saved.
        if (input.email.trim() !== input.loaded.email.trim()) {
          return { ok: false, message: OFFLINE_EMAIL_MESSAGE };
        }
        return await saveOffline(input, name);
      } catch (error) {
        return { ok: false, message: messageOf(error) };
      }
    },
  };
}

let shared: ProfileService | undefined;

/** The application's profile service, created on first use. */
export function profileService(): ProfileService {
  shared ??= createProfileService();
  return shared;
}
