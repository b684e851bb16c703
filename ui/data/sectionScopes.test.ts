import { describe, expect, it } from "vitest";

import {
  cacheScopes,
  sectionCampus,
  type CacheScopes,
  type ScopeSession,
} from "./sectionScopes";

function session(
  role: string,
  fields: {
    schoolId?: string | null;
    activeCampusId?: string | null;
    activeClassId?: string | null;
  } = {},
): ScopeSession {
  return {
    token: "t",
    user: { id: "u7", role, schoolId: fields.schoolId ?? null },
    activeCampusId: fields.activeCampusId ?? null,
    activeClassId: fields.activeClassId ?? null,
  };
}

describe("sectionCampus", () => {
  it.each([
    ["the explicit campus first", "x", "a", "s", "x"],
    ["then the active campus", null, "a", "s", "a"],
    ["then the user's school", null, null, "s", "s"],
    ["else the word default", null, null, null, "default"],
    ["blank text counts as none", "  ", "", "s", "s"],
    ["an explicit undefined is none", undefined, "a", "s", "a"],
  ])("%s", (_, explicit, active, school, expected) => {
    const s = session("ADMIN", { activeCampusId: active, schoolId: school });
    expect(sectionCampus(s, explicit)).toBe(expected);
  });
});

describe("cacheScopes", () => {
  const cases: [string, ScopeSession, string | null, CacheScopes][] = [
    [
      "a director's own and shared scope are one, whatever the campus",
      session("DIRECTOR", { activeCampusId: "c1" }),
      "c2",
      { own: "director:u7", shared: "director:u7", campus: "c2" },
    ],
    [
      "an administrator's scope names the campus",
      session("ADMIN", { activeCampusId: "c1" }),
      null,
      { own: "admin:u7:c1", shared: "admin:u7:c1", campus: "c1" },
    ],
    [
      "an administrator with no campus at all",
      session("ADMIN"),
      null,
      {
        own: "admin:u7:default",
        shared: "admin:u7:default",
        campus: "default",
      },
    ],
    [
      "a teacher's own scope follows the class, the shared one the campus",
      session("TEACHER", { activeCampusId: "c1", activeClassId: "jss1" }),
      null,
      { own: "teacher:u7:jss1", shared: "teacher_hub:u7:c1", campus: "c1" },
    ],
    [
      "a teacher without a class uses default; the school is the campus",
      session("TEACHER", { schoolId: "s1" }),
      null,
      { own: "teacher:u7:default", shared: "teacher_hub:u7:s1", campus: "s1" },
    ],
    [
      "an explicit campus moves only a teacher's shared scope",
      session("TEACHER", { activeCampusId: "c1", activeClassId: "jss1" }),
      "c2",
      { own: "teacher:u7:jss1", shared: "teacher_hub:u7:c2", campus: "c2" },
    ],
    [
      "a student",
      session("STUDENT", { activeCampusId: "c1" }),
      null,
      { own: "student:u7", shared: "student:u7", campus: "c1" },
    ],
    [
      "a parent",
      session("PARENT", { schoolId: "s1" }),
      null,
      { own: "parent:u7", shared: "parent:u7", campus: "s1" },
    ],
    [
      "an unknown role gets a scope of its own",
      session("AUDITOR"),
      null,
      { own: "user:u7", shared: "user:u7", campus: "default" },
    ],
  ];
  it.each(cases)("%s", (_, s, explicit, expected) => {
    expect(cacheScopes(s, explicit)).toEqual(expected);
  });

  it("a teacher's class switch changes the own scope only", () => {
    const before = cacheScopes(
      session("TEACHER", { activeCampusId: "c1", activeClassId: "a" }),
    );
    const after = cacheScopes(
      session("TEACHER", { activeCampusId: "c1", activeClassId: "b" }),
    );
    expect(after.own).not.toBe(before.own);
    expect(after.shared).toBe(before.shared);
  });
});
