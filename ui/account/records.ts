// The records of the signed-in world: the active session, the school it
// belongs to, and the saved profiles a user signs in again from. Everything
// here is pure: how a server reply becomes a record, how two school records
// merge, which profile order and offline limit apply.
import { resolveMediaUrl } from "../data/endpoints";

export type Role = "STUDENT" | "PARENT" | "TEACHER" | "ADMIN" | "DIRECTOR";

export const DEFAULT_THEME_PRIMARY = "#141f52";
export const DEFAULT_THEME_SECONDARY = "#FFD633";
export const MAX_SAVED_PROFILES = 12;
export const DAY_MS = 86_400_000;

export interface Campus {
  id: string;
  name?: string | null;
  campusName?: string | null;
  themePrimary?: string | null;
  themeSecondary?: string | null;
  [field: string]: unknown;
}

export interface SchoolRecord {
  schoolId: string | null;
  schoolName: string;
  subdomain: string;
  groupId: string | null;
  groupName: string | null;
  isMultiCampus: boolean;
  campuses: Campus[];
  themePrimary: string;
  themeSecondary: string;
  logoUrl: string | null;
  cachedLogoDataUrl: string | null;
  offlineAuthMaxDays: number;
}

/** The server's user object, with the fields the client reads normalised. */
export interface SessionUser {
  id: string;
  name?: string;
  email?: string;
  role?: string;
  roleTitle?: string | null;
  hasClassTeacherRole?: boolean;
  mustChangePassword?: boolean;
  classArmName?: string | null;
  schoolId: string | null;
  groupId: string | null;
  studentProfileId: string | null;
  admissionNumber: string | null;
  classId: string | null;
  classArmId: string | null;
  className: string | null;
  passportPhoto: string | null;
  classTeacherAssignments: Record<string, unknown>[];
  children: Record<string, unknown>[];
  [field: string]: unknown;
}

export interface SessionRecord {
  token: string;
  user: SessionUser;
  school: SchoolRecord;
  activeCampusId: string | null;
  activeClassId: string | null;
  signedInAt: number;
  lastOnlineVerifiedAt: number;
  /**
   * Whether the user asked this device to remember the account. Records
   * written before the field existed lack it and count as remembered.
   */
  rememberMe?: boolean;
}

export interface SavedProfile {
  userId: string;
  name: string;
  email: string;
  identifier: string;
  role: string;
  roleLabel: string;
  subdomain: string;
  schoolName: string;
  logoUrl: string | null;
  themePrimary: string;
  themeSecondary: string;
  rememberedPassword?: string;
  lastSession?: SessionRecord;
  lastUsedAt: number;
}

export interface RememberedCredentials {
  subdomain: string;
  identifier: string;
  password?: string;
}

// ---------------------------------------------------------------------------
// Small readers of untyped JSON

type Json = Record<string, unknown>;

export function asObject(value: unknown): Json | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Json)
    : null;
}

/** A string with something other than blanks in it, as given; else null. */
export function nonBlankText(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

/** An array as given; anything else reads as empty. */
export function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** A finite number; anything else (a numeric text included) is null. */
export function finiteNumber(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

/** The first value that is neither missing, null nor empty text; else null. */
function firstOf(...values: unknown[]): unknown {
  for (const value of values) if (present(value)) return value;
  return null;
}

function idText(value: unknown): string | null {
  if (typeof value === "string" && value !== "") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return null;
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function list(value: unknown): Record<string, unknown>[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter((entry): entry is Json => asObject(entry) !== null);
}

function nonEmptyList(value: unknown): Record<string, unknown>[] | null {
  const entries = list(value);
  return entries !== null && entries.length > 0 ? entries : null;
}

function campusesOf(value: unknown): Campus[] | null {
  const entries = nonEmptyList(value);
  if (entries === null) return null;
  const campuses: Campus[] = [];
  for (const entry of entries) {
    const id = idText(entry.id);
    if (id !== null) campuses.push({ ...entry, id });
  }
  return campuses.length > 0 ? campuses : null;
}

function numberOf(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value);
    if (Number.isFinite(parsed)) return parsed;
  }
  return null;
}

// ---------------------------------------------------------------------------
// Users and sessions

/** A class as the server may send it: a name, or an object with one. */
function classNameOf(value: unknown): string | null {
  const name = text(value);
  if (name !== null) return name;
  const object = asObject(value);
  return object === null ? null : text(object.name);
}

/** The user object of a session with its normalised fields filled in. */
export function normaliseSessionUser(
  raw: unknown,
  school: Pick<SchoolRecord, "groupId"> | null = null,
): SessionUser {
  const user = asObject(raw) ?? {};
  const profile = asObject(user.studentProfile) ?? {};
  return {
    ...user,
    id: idText(user.id) ?? "",
    schoolId: idText(user.schoolId),
    groupId: idText(firstOf(user.groupId, school?.groupId)),
    studentProfileId: idText(firstOf(user.studentProfileId, profile.id)),
    admissionNumber: text(
      firstOf(user.admissionNumber, profile.admissionNumber),
    ),
    classId: idText(firstOf(user.classId, profile.classId)),
    classArmId: idText(firstOf(user.classArmId, profile.classArmId)),
    className: classNameOf(firstOf(user.className, profile.class)),
    passportPhoto: text(firstOf(user.passportPhoto, profile.passportPhoto)),
    classTeacherAssignments:
      list(user.classTeacherAssignments) ?? list(user.classTeacherRoles) ?? [],
    children: list(user.children) ?? list(user.parentChildren) ?? [],
  };
}

/**
 * The campus a session works in: none for a director; otherwise the user's
 * own campus, else the one chosen at sign-in, else the school's first
 * campus, else the school itself.
 */
export function activeCampusFor(
  user: Pick<SessionUser, "role" | "schoolId">,
  school: Pick<SchoolRecord, "campuses" | "schoolId">,
  chosenCampusId: string | null | undefined,
): string | null {
  if (user.role === "DIRECTOR") return null;
  return (
    idText(firstOf(user.schoolId, chosenCampusId, school.campuses[0]?.id)) ??
    school.schoolId
  );
}

export function buildSessionRecord(input: {
  token: string;
  user: unknown;
  school: SchoolRecord;
  chosenCampusId?: string | null;
  now: number;
  rememberMe: boolean;
}): SessionRecord {
  const user = normaliseSessionUser(input.user, input.school);
  const firstAssignment = user.classTeacherAssignments[0];
  return {
    token: input.token,
    user,
    school: input.school,
    activeCampusId: activeCampusFor(user, input.school, input.chosenCampusId),
    activeClassId: idText(firstAssignment?.id),
    signedInAt: input.now,
    lastOnlineVerifiedAt: input.now,
    rememberMe: input.rememberMe,
  };
}

/** Reads a stored session record; anything malformed counts as absent. */
export function parseSessionRecord(value: unknown): SessionRecord | null {
  const record = asObject(value);
  if (record === null) return null;
  const user = asObject(record.user);
  const school = parseSchoolRecord(record.school);
  if (user === null || school === null || typeof record.token !== "string") {
    return null;
  }
  const signedInAt = numberOf(record.signedInAt) ?? 0;
  const session: SessionRecord = {
    token: record.token,
    user: normaliseSessionUser(user, school),
    school,
    activeCampusId: idText(record.activeCampusId),
    activeClassId: idText(record.activeClassId),
    signedInAt,
    lastOnlineVerifiedAt: numberOf(record.lastOnlineVerifiedAt) ?? signedInAt,
  };
  if (typeof record.rememberMe === "boolean") {
    session.rememberMe = record.rememberMe;
  }
  return session;
}

// ---------------------------------------------------------------------------
// School records

/** The school record of a sign-in reply: its `school`, then its `user`, then the stored record. */
export function schoolFromSignIn(
  reply: { school?: unknown; user?: unknown },
  stored: SchoolRecord | null,
  subdomain: string,
): SchoolRecord {
  const school = asObject(reply.school) ?? {};
  const user = asObject(reply.user) ?? {};
  const campuses =
    campusesOf(school.campuses) ??
    campusesOf(user.campuses) ??
    stored?.campuses ??
    [];
  const logo = text(
    firstOf(school.logoUrl, user.schoolLogoUrl, stored?.logoUrl),
  );
  return {
    schoolId: idText(
      firstOf(school.id, user.schoolId, campuses[0]?.id, stored?.schoolId),
    ),
    schoolName:
      text(firstOf(school.name, user.schoolName, stored?.schoolName)) ??
      subdomain,
    subdomain: text(school.subdomain) ?? subdomain,
    groupId: idText(firstOf(school.groupId, user.groupId, stored?.groupId)),
    groupName: text(firstOf(school.groupName, stored?.groupName)),
    isMultiCampus:
      typeof school.isMultiCampus === "boolean"
        ? school.isMultiCampus
        : (stored?.isMultiCampus ?? campuses.length > 1),
    campuses,
    themePrimary:
      text(firstOf(school.themePrimary, stored?.themePrimary)) ??
      DEFAULT_THEME_PRIMARY,
    themeSecondary:
      text(firstOf(school.themeSecondary, stored?.themeSecondary)) ??
      DEFAULT_THEME_SECONDARY,
    logoUrl: resolveMediaUrl(logo),
    cachedLogoDataUrl: stored?.cachedLogoDataUrl ?? null,
    offlineAuthMaxDays:
      numberOf(school.offlineAuthMaxDays) ?? stored?.offlineAuthMaxDays ?? 0,
  };
}

/** The school record of a provisioning reply for the code `code`. */
export function schoolFromProvision(
  reply: unknown,
  code: string,
): SchoolRecord {
  const school = asObject(reply) ?? {};
  const campuses = campusesOf(school.campuses) ?? [];
  return {
    schoolId: idText(firstOf(school.schoolId, campuses[0]?.id)) ?? "",
    schoolName: text(firstOf(school.name, school.schoolName)) ?? code,
    subdomain: text(school.subdomain) ?? code,
    groupId: idText(school.groupId),
    groupName: text(school.groupName),
    isMultiCampus: school.isMultiCampus === true,
    campuses,
    themePrimary: text(school.themePrimary) ?? DEFAULT_THEME_PRIMARY,
    themeSecondary: text(school.themeSecondary) ?? DEFAULT_THEME_SECONDARY,
    logoUrl: resolveMediaUrl(text(school.logoUrl)),
    cachedLogoDataUrl: null,
    offlineAuthMaxDays: numberOf(school.offlineAuthMaxDays) ?? 0,
  };
}

/** Reads a stored school record; anything malformed counts as absent. */
export function parseSchoolRecord(value: unknown): SchoolRecord | null {
  const record = asObject(value);
  if (record === null) return null;
  const subdomain = text(record.subdomain);
  if (subdomain === null) return null;
  return {
    schoolId: idText(record.schoolId),
    schoolName: text(record.schoolName) ?? subdomain,
    subdomain,
    groupId: idText(record.groupId),
    groupName: text(record.groupName),
    isMultiCampus: record.isMultiCampus === true,
    campuses: campusesOf(record.campuses) ?? [],
    themePrimary: text(record.themePrimary) ?? DEFAULT_THEME_PRIMARY,
    themeSecondary: text(record.themeSecondary) ?? DEFAULT_THEME_SECONDARY,
    logoUrl: text(record.logoUrl),
    cachedLogoDataUrl: text(record.cachedLogoDataUrl),
    offlineAuthMaxDays: numberOf(record.offlineAuthMaxDays) ?? 0,
  };
}

/**
 * The new record's fields over the old. The logo URL is resolved, else the
 * old one is kept; the cached logo comes from the new record, else from the
 * old one while the logo URL is unchanged or absent. Fetching a missing
 * cached logo is the caller's part.
 */
export function mergeSchoolRecords(
  previous: SchoolRecord | null,
  next: Partial<SchoolRecord> & { subdomain?: string },
): SchoolRecord {
  const defined = Object.fromEntries(
    Object.entries(next as Record<string, unknown>).filter(
      ([, value]) => value !== undefined,
    ),
  ) as Partial<SchoolRecord>;
  const merged = { ...previous, ...defined } as SchoolRecord;
  const nextLogo = resolveMediaUrl(next.logoUrl ?? null);
  // Another school's logo is never carried over to this one.
  const sameSchool =
    next.subdomain === undefined || next.subdomain === previous?.subdomain;
  merged.logoUrl = nextLogo ?? (sameSchool ? previous?.logoUrl : null) ?? null;
  const sameLogo =
    sameSchool &&
    (nextLogo === null || nextLogo === (previous?.logoUrl ?? null));
  merged.cachedLogoDataUrl =
    text(next.cachedLogoDataUrl) ??
    (sameLogo ? (previous?.cachedLogoDataUrl ?? null) : null);
  return parseSchoolRecord(merged) ?? merged;
}

// ---------------------------------------------------------------------------
// Saved profiles

export function roleLabel(user: Partial<SessionUser>): string {
  switch (user.role) {
    case "DIRECTOR":
      return "School Director";
    case "ADMIN":
      return text(user.roleTitle) ?? "School Admin";
    case "TEACHER":
      return user.hasClassTeacherRole === true
        ? "Class Teacher & Subject Teacher"
        : "Teacher";
    case "STUDENT":
      return "Student";
    case "PARENT":
      return "Parent / Guardian";
    default:
      return user.role ?? "";
  }
}

/** What a user types to sign in when nothing else is known. */
export function defaultIdentifier(user: Partial<SessionUser>): string {
  return text(user.admissionNumber) ?? text(user.email) ?? "";
}

/**
 * The list after recording `session`'s user: the entry rebuilt and put
 * first, the others after it, at most twelve.
 */
export function withSavedProfile(
  profiles: readonly SavedProfile[],
  session: SessionRecord,
  options: {
    identifier?: string | null | undefined;
    password?: string | null | undefined;
    keepLastSession: boolean;
    now: number;
  },
): SavedProfile[] {
  const { user, school } = session;
  const old = profiles.find((entry) => entry.userId === user.id);
  const identifier =
    text(options.identifier) ??
    text(old?.identifier) ??
    defaultIdentifier(user);
  const password = text(options.password) ?? old?.rememberedPassword;
  const entry: SavedProfile = {
    userId: user.id,
    name: user.name ?? "",
    email: user.email ?? "",
    identifier,
    role: user.role ?? "",
    roleLabel: roleLabel(user),
    subdomain: school.subdomain,
    schoolName: school.schoolName,
    logoUrl: school.cachedLogoDataUrl ?? school.logoUrl,
    themePrimary: school.themePrimary,
    themeSecondary: school.themeSecondary,
    lastUsedAt: options.now,
  };
  if (password !== undefined) entry.rememberedPassword = password;
  if (options.keepLastSession) entry.lastSession = session;
  const others = profiles.filter((other) => other.userId !== user.id);
  return [entry, ...others].slice(0, MAX_SAVED_PROFILES);
}

export function sortProfiles(
  profiles: readonly SavedProfile[],
): SavedProfile[] {
  return [...profiles].sort((a, b) => b.lastUsedAt - a.lastUsedAt);
}

/** Reads a stored profile list; malformed entries are dropped. */
export function parseSavedProfiles(value: unknown): SavedProfile[] {
  if (!Array.isArray(value)) return [];
  const profiles: SavedProfile[] = [];
  for (const raw of value) {
    const entry = asObject(raw);
    const userId = idText(entry?.userId);
    if (entry === null || userId === null) continue;
    const profile: SavedProfile = {
      userId,
      name: text(entry.name) ?? "",
      email: text(entry.email) ?? "",
      identifier: text(entry.identifier) ?? "",
      role: text(entry.role) ?? "",
      roleLabel: text(entry.roleLabel) ?? "",
      subdomain: text(entry.subdomain) ?? "",
      schoolName: text(entry.schoolName) ?? "",
      logoUrl: text(entry.logoUrl),
      themePrimary: text(entry.themePrimary) ?? DEFAULT_THEME_PRIMARY,
      themeSecondary: text(entry.themeSecondary) ?? DEFAULT_THEME_SECONDARY,
      lastUsedAt: numberOf(entry.lastUsedAt) ?? 0,
    };
    if (typeof entry.rememberedPassword === "string") {
      profile.rememberedPassword = entry.rememberedPassword;
    }
    const lastSession = parseSessionRecord(entry.lastSession);
    if (lastSession !== null) profile.lastSession = lastSession;
    profiles.push(profile);
  }
  return profiles;
}

/** Two initials of a name ("Ngozi Okafor" gives "NO"; one word its first two letters). */
export function initialsOf(name: string): string {
  const words = name
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "");
  if (words.length === 0) return "?";
  const letters =
    words.length === 1
      ? Array.from(words[0] ?? "").slice(0, 2)
      : [Array.from(words[0] ?? "")[0], Array.from(words.at(-1) ?? "")[0]];
  return letters.join("").toUpperCase();
}

// ---------------------------------------------------------------------------
// Offline sign-in limit and remembered credentials

/**
 * Whether a session may no longer be used offline: its school sets a
 * positive limit in days and the last verified online moment (else the
 * sign-in) is further back than that.
 */
export function offlineLimitPassed(
  session: Pick<
    SessionRecord,
    "school" | "lastOnlineVerifiedAt" | "signedInAt"
  >,
  now: number,
): boolean {
  const days = session.school.offlineAuthMaxDays;
  if (typeof days !== "number" || !(days > 0)) return false;
  const verified =
    numberOf(session.lastOnlineVerifiedAt) ?? numberOf(session.signedInAt);
  if (verified === null || verified <= 0) return false;
  return now - verified > days * DAY_MS;
}

/**
 * Whether a school's remembered credentials are this user's: their
 * identifier equals, ignoring case, the admission number, else the e-mail,
 * else the saved profile's identifier; also when none of these is known.
 */
export function credentialsBelongTo(
  credentials: RememberedCredentials,
  user: Partial<SessionUser> | null,
  profile: SavedProfile | null,
): boolean {
  const known =
    text(user?.admissionNumber) ??
    text(user?.email) ??
    text(profile?.identifier);
  if (known === null) return true;
  return credentials.identifier.toLowerCase() === known.toLowerCase();
}
