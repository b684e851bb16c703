import { describe, expect, it } from "vitest";

import { setDeploymentSettings } from "../data/settings";
import { normalisePortalCode } from "./portalCode";
import {
  buildSessionRecord,
  credentialsBelongTo,
  DAY_MS,
  DEFAULT_THEME_PRIMARY,
  DEFAULT_THEME_SECONDARY,
  initialsOf,
  MAX_SAVED_PROFILES,
  mergeSchoolRecords,
  normaliseSessionUser,
  offlineLimitPassed,
  roleLabel,
  schoolFromSignIn,
  withSavedProfile,
  type SavedProfile,
  type SchoolRecord,
  type SessionRecord,
} from "./records";

const SETTINGS = {
  portalBaseUrl: "https://portal.example.test",
  examServiceBaseUrl: "https://exam.example.test",
  currentPortalDomain: "varnelportal.com",
  legacyPortalDomain: "varnelportal.net",
};
setDeploymentSettings(SETTINGS);

function school(overrides: Partial<SchoolRecord> = {}): SchoolRecord {
  return {
    schoolId: "sch-1",
    schoolName: "Brookfield",
    subdomain: "brookfield",
    groupId: "grp-1",
    groupName: "Brookfield Group",
    isMultiCampus: true,
    campuses: [
      { id: "cmp-a", name: "Primary" },
      { id: "cmp-b", name: "Secondary" },
    ],
    themePrimary: "#112233",
    themeSecondary: "#445566",
    logoUrl: "https://portal.example.test/logo.png",
    cachedLogoDataUrl: null,
    offlineAuthMaxDays: 0,
    ...overrides,
  };
}

describe("session user", () => {
  it.each([
    {
      name: "student fields from the student profile",
      raw: {
        id: "u1",
        role: "STUDENT",
        studentProfile: {
          id: "sp-9",
          admissionNumber: "BFP/2021/014",
          classId: "c4",
          classArmId: "arm-a",
          class: { name: "Primary 4" },
          passportPhoto: "/p.jpg",
        },
      },
      expected: {
        studentProfileId: "sp-9",
        admissionNumber: "BFP/2021/014",
        classId: "c4",
        classArmId: "arm-a",
        className: "Primary 4",
        passportPhoto: "/p.jpg",
      },
    },
    {
      name: "the user's own fields win over the student profile",
      raw: {
        id: "u1",
        admissionNumber: "OWN",
        className: "JSS 2",
        studentProfile: { admissionNumber: "PROFILE", class: "Other" },
      },
      expected: { admissionNumber: "OWN", className: "JSS 2" },
    },
    {
      name: "class-teacher roles and parent children under their other names",
      raw: {
        id: "u2",
        classTeacherRoles: [{ id: "cta-1" }],
        parentChildren: [{ id: "kid" }],
      },
      expected: {
        classTeacherAssignments: [{ id: "cta-1" }],
        children: [{ id: "kid" }],
      },
    },
    {
      name: "nothing known gives nulls and empty lists",
      raw: { id: "u3" },
      expected: {
        schoolId: null,
        groupId: "grp-1",
        studentProfileId: null,
        admissionNumber: null,
        className: null,
        classTeacherAssignments: [],
        children: [],
      },
    },
  ])("$name", ({ raw, expected }) => {
    expect(normaliseSessionUser(raw, { groupId: "grp-1" })).toMatchObject(
      expected,
    );
  });

  it.each([
    // role, user schoolId, chosen campus, campuses, expected
    ["DIRECTOR", "cmp-a", "cmp-b", true, null],
    ["TEACHER", "cmp-a", "cmp-b", true, "cmp-a"],
    ["TEACHER", null, "cmp-b", true, "cmp-b"],
    ["ADMIN", null, null, true, "cmp-a"],
    ["STUDENT", null, null, false, "sch-1"],
  ] as const)(
    "active campus of a %s (own %s, chosen %s)",
    (role, schoolId, chosen, withCampuses, expected) => {
      const session = buildSessionRecord({
        token: "t",
        user: { id: "u", role, schoolId },
        school: school(withCampuses ? {} : { campuses: [] }),
        chosenCampusId: chosen,
        now: 5,
        rememberMe: true,
      });
      expect(session.activeCampusId).toBe(expected);
    },
  );

  it("takes the first class-teacher assignment as the active class", () => {
    const session = buildSessionRecord({
      token: "t",
      user: {
        id: "u",
        role: "TEACHER",
        classTeacherRoles: [{ id: "a1" }, { id: "a2" }],
      },
      school: school(),
      now: 7,
      rememberMe: false,
    });
    expect(session).toMatchObject({
      activeClassId: "a1",
      signedInAt: 7,
      lastOnlineVerifiedAt: 7,
      rememberMe: false,
    });
  });

  it.each([
    [{ role: "DIRECTOR" }, "School Director"],
    [{ role: "ADMIN", roleTitle: "Principal" }, "Principal"],
    [{ role: "ADMIN" }, "School Admin"],
    [
      { role: "TEACHER", hasClassTeacherRole: true },
      "Class Teacher & Subject Teacher",
    ],
    [{ role: "TEACHER" }, "Teacher"],
    [{ role: "STUDENT" }, "Student"],
    [{ role: "PARENT" }, "Parent / Guardian"],
    [{ role: "BURSAR" }, "BURSAR"],
  ])("role label of %o", (user, label) => {
    expect(roleLabel(user)).toBe(label);
  });
});

describe("school records", () => {
  it("builds the sign-in school from the reply, then the user, then the stored record", () => {
    const stored = school({
      cachedLogoDataUrl: "data:image/png;base64,AA",
      offlineAuthMaxDays: 3,
    });
    const built = schoolFromSignIn(
      {
        school: { name: "Fresh Name", campuses: [] },
        user: { schoolId: "user-campus", schoolLogoUrl: "/uploads/logo.png" },
      },
      stored,
      "brookfield",
    );
    expect(built).toMatchObject({
      schoolId: "user-campus",
      schoolName: "Fresh Name",
      subdomain: "brookfield",
      campuses: stored.campuses,
      isMultiCampus: true,
      themePrimary: "#112233",
      logoUrl: "https://portal.example.test/uploads/logo.png",
      cachedLogoDataUrl: "data:image/png;base64,AA",
      offlineAuthMaxDays: 3,
    });
  });

  it("falls back to the subdomain and the default colours with nothing stored", () => {
    const built = schoolFromSignIn(
      { school: null, user: {} },
      null,
      "newschool",
    );
    expect(built).toMatchObject({
      schoolId: null,
      schoolName: "newschool",
      isMultiCampus: false,
      campuses: [],
      themePrimary: DEFAULT_THEME_PRIMARY,
      themeSecondary: DEFAULT_THEME_SECONDARY,
      logoUrl: null,
      offlineAuthMaxDays: 0,
    });
  });

  it.each([
    {
      name: "same logo keeps the cached copy",
      next: { logoUrl: "https://portal.example.test/logo.png" },
      cached: "data:old",
    },
    {
      name: "no logo in the update keeps it",
      next: { schoolName: "X" },
      cached: "data:old",
    },
    {
      name: "a new logo clears it",
      next: { logoUrl: "/other.png" },
      cached: null,
    },
    {
      name: "a new cached copy replaces it",
      next: { logoUrl: "/other.png", cachedLogoDataUrl: "data:new" },
      cached: "data:new",
    },
    {
      name: "another school never inherits it",
      next: { subdomain: "hillcrest", logoUrl: null },
      cached: null,
    },
  ])("merge: $name", ({ next, cached }) => {
    const merged = mergeSchoolRecords(
      school({ cachedLogoDataUrl: "data:old" }),
      next,
    );
    expect(merged.cachedLogoDataUrl).toBe(cached);
  });
});

describe("saved profiles", () => {
  function sessionOf(
    userId: string,
    extra: Record<string, unknown> = {},
  ): SessionRecord {
    return buildSessionRecord({
      token: `token-${userId}`,
      user: {
        id: userId,
        name: `User ${userId}`,
        role: "TEACHER",
        email: `${userId}@x.test`,
        ...extra,
      },
      school: school(),
      now: 1,
      rememberMe: true,
    });
  }

  it("puts the newest first and pushes the least recently used out at thirteen", () => {
    let profiles: SavedProfile[] = [];
    for (let i = 1; i <= MAX_SAVED_PROFILES + 1; i += 1) {
      profiles = withSavedProfile(profiles, sessionOf(`u${String(i)}`), {
        keepLastSession: true,
        now: i,
      });
    }
    expect(profiles).toHaveLength(MAX_SAVED_PROFILES);
    expect(profiles[0]?.userId).toBe("u13");
    expect(profiles.map((p) => p.userId)).not.toContain("u1");
  });

  it("moves a returning user to the top and keeps their remembered password", () => {
    let profiles = withSavedProfile([], sessionOf("a"), {
      identifier: "typed-a",
      password: "pw-a",
      keepLastSession: true,
      now: 1,
    });
    profiles = withSavedProfile(profiles, sessionOf("b"), {
      keepLastSession: true,
      now: 2,
    });
    profiles = withSavedProfile(profiles, sessionOf("a"), {
      keepLastSession: true,
      now: 3,
    });
    expect(profiles.map((p) => p.userId)).toEqual(["a", "b"]);
    expect(profiles[0]).toMatchObject({
      identifier: "typed-a",
      rememberedPassword: "pw-a",
      roleLabel: "Teacher",
      logoUrl: "https://portal.example.test/logo.png",
      lastUsedAt: 3,
    });
    expect(profiles[0]?.lastSession?.token).toBe("token-a");
  });

  it("keeps no last session for an account that was not remembered", () => {
    const [entry] = withSavedProfile(
      [],
      sessionOf("s", { admissionNumber: "ADM/1" }),
      {
        keepLastSession: false,
        now: 1,
      },
    );
    expect(entry?.identifier).toBe("ADM/1");
    expect(entry?.lastSession).toBeUndefined();
    expect(entry?.rememberedPassword).toBeUndefined();
  });

  it.each([
    ["Ngozi Okafor", "NO"],
    ["Chidi Emeka Okonkwo", "CO"],
    ["Kwame", "KW"],
    ["  ", "?"],
  ])("initials of %j", (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });
});

describe("offline limit", () => {
  const now = Date.UTC(2026, 5, 10);
  it.each([
    [7, 8 * DAY_MS, true],
    [7, 6 * DAY_MS, false],
    [0, 400 * DAY_MS, false],
    [undefined, 400 * DAY_MS, false],
    [-1, 400 * DAY_MS, false],
  ])(
    "limit %s days, last verified %s ms ago: passed %s",
    (days, ago, passed) => {
      const session = {
        school: school({ offlineAuthMaxDays: days as number }),
        signedInAt: now - ago - DAY_MS,
        lastOnlineVerifiedAt: now - ago,
      };
      expect(offlineLimitPassed(session, now)).toBe(passed);
    },
  );

  it("falls back to the sign-in time", () => {
    const session = {
      school: school({ offlineAuthMaxDays: 7 }),
      signedInAt: now - 8 * DAY_MS,
      lastOnlineVerifiedAt: undefined as unknown as number,
    };
    expect(offlineLimitPassed(session, now)).toBe(true);
  });
});

describe("remembered credentials", () => {
  it.each([
    [
      { admissionNumber: "bfp/2021/014", email: "x@y" },
      null,
      "BFP/2021/014",
      true,
    ],
    [
      { email: "Ngozi@Brookfield.example" },
      null,
      "ngozi@brookfield.example",
      true,
    ],
    [{ email: "someone@else" }, null, "ngozi@brookfield.example", false],
    [null, { identifier: "typed" }, "TYPED", true],
    [null, null, "anyone", true],
  ])(
    "user %o, profile %o, identifier %s: theirs %s",
    (user, profile, identifier, theirs) => {
      expect(
        credentialsBelongTo(
          { subdomain: "brookfield", identifier },
          user,
          profile as SavedProfile | null,
        ),
      ).toBe(theirs);
    },
  );
});

describe("portal code", () => {
  it.each([
    ["  Brookfield ", "brookfield"],
    ["https://www.brookfield.varnelportal.com:8443/login?x=1", "brookfield"],
    ["http://hillcrest.VARNELPORTAL.NET/", "hillcrest"],
    ["demo.localhost:5173", "demo"],
    ["st. mary's_academy!", "st"],
    ["Green Hill-Academy 2", "greenhill-academy2"],
    ["https://", ""],
  ])("%j becomes %j", (typed, code) => {
    expect(normalisePortalCode(typed, SETTINGS)).toBe(code);
  });
});
