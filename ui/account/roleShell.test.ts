// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { STORE_MODES, openStore } from "../data/testing/storeHarness";
import { brandingUpdate, overviewOf } from "./overviewFacts";
import type { SchoolRecord, SessionRecord } from "./records";
import {
  navigationFor,
  navigationTabIds,
  unreadFallback,
} from "./roleNavigation";
import type { NavItem } from "./shellTypes";
import { STUDENT_MODE_PREFIX } from "./accountStorage";
import { createStudentModeStore, parseStudentMode } from "./studentMode";
import { examRoomStudent } from "./examRoomStudent";

const school: SchoolRecord = {
  schoolId: "sch_bfp",
  schoolName: "Brookfield Schools Group",
  subdomain: "brookfield",
  groupId: "grp_bf",
  groupName: "Brookfield Schools Group",
  isMultiCampus: true,
  campuses: [],
  themePrimary: "#141f52",
  themeSecondary: "#FFD633",
  logoUrl: null,
  cachedLogoDataUrl: null,
  offlineAuthMaxDays: 0,
};

function sessionOf(role: string, name = "Ngozi Okafor"): SessionRecord {
  return {
    token: "t",
    user: {
      id: "usr_1",
      role,
      name,
      schoolId: "sch_bfp",
      groupId: null,
      studentProfileId: null,
      admissionNumber: null,
      classId: null,
      classArmId: null,
      className: null,
      passportPhoto: null,
      classTeacherAssignments: [],
      children: [],
    },
    school,
    activeCampusId: "sch_bfp",
    activeClassId: null,
    signedInAt: 0,
    lastOnlineVerifiedAt: 0,
  };
}

const labels = (items: readonly NavItem[]) =>
  items.map((item) =>
    item.children === undefined
      ? item.label
      : `${item.label} (${item.children.map((c) => c.label).join(", ")})`,
  );

describe("role navigation", () => {
  it.each([
    [
      "DIRECTOR",
      null,
      [
        "Executive Overview",
        "Announcements",
        "Notifications",
        "Campuses",
        "Campus Personnel (Campus Administrators, Teachers & Class Teachers, Co-Admin Approvals)",
        "Academic Oversight (Exams & CBT Hub, Curriculum & Schemes, Lesson Notes, E-Notes Oversight, Master Broadsheets, Report Cards)",
        "Campus Analytics (Students & Enrollment, Academic Progress, CBT & Exams, Report Cards, Staff & Admins)",
        "Institution (Platform Settings)",
      ],
    ],
    [
      "TEACHER",
      { teacher: { isClassTeacher: false } },
      [
        "Dashboard",
        "Teaching Hub (My Classes, Upload Scores, Assessment Hub, Curriculum & Schemes, Lesson Note Studio, E-Notes)",
        "Notifications",
      ],
    ],
    [
      "TEACHER",
      { teacher: { isClassTeacher: true } },
      [
        "Dashboard",
        "Class Room (Students, Subjects, Class Scores, Report Sheets)",
        "Subject Teaching (My Classes, Upload Scores, Assessment Hub, Curriculum & Schemes, Lesson Note Studio, E-Notes)",
        "Notifications",
      ],
    ],
    [
      "PARENT",
      null,
      [
        "Dashboard",
        "Child Progress (Performance, Curriculum & Syllabus, Report Sheets, E-Notes)",
        "School Bills",
        "Notifications",
        "Privacy & Consents",
      ],
    ],
    [
      "STUDENT",
      null,
      [
        "Dashboard",
        "Academic Hub (Assessment / CBT, Curriculum & Syllabus, E-Notes, Report Cards, Notifications)",
      ],
    ],
  ])("%s with %j", (role, bootstrap, expected) => {
    expect(labels(navigationFor(role, bootstrap))).toEqual(expected);
  });

  it("takes the admin's badges from the stats, else from the lists", () => {
    const fromStats = navigationFor("ADMIN", {
      stats: {
        activeStudentsCount: 412,
        teachersCount: 31,
        pendingScoreApprovals: 3,
      },
      students: [{}],
      announcements: [{}, {}],
    });
    const fromLists = navigationFor("ADMIN", {
      stats: {},
      students: [{}, {}],
      teachers: [{}],
      scoreSubmissions: [{ status: "PENDING" }, { status: "APPROVED" }],
    });
    const badge = (items: NavItem[], id: string) =>
      items.flatMap((i) => [i, ...(i.children ?? [])]).find((i) => i.id === id)
        ?.badge;
    expect(
      ["students", "teachers", "submissions", "announcements"].map((id) =>
        badge(fromStats, id),
      ),
    ).toEqual([412, 31, 3, 2]);
    expect(
      ["students", "teachers", "submissions"].map((id) => badge(fromLists, id)),
    ).toEqual([2, 1, 1]);
  });

  it("lists the tabs a group opens, not the group itself", () => {
    expect(navigationTabIds(navigationFor("STUDENT", null))).toEqual([
      "overview",
      "cbt",
      "curriculum",
      "enotes",
      "reports",
      "notifications",
    ]);
  });

  it.each([
    ["PARENT", { unreadCount: 4, announcements: [{}] }, 4],
    ["TEACHER", { announcements: [{}, {}] }, 2],
    ["STUDENT", null, 0],
  ])("falls back for %s's unread count to %j → %d", (role, bootstrap, n) => {
    expect(unreadFallback(role, bootstrap)).toBe(n);
  });
});

describe("overview and branding", () => {
  it("names the campus and period and counts what the bootstrap carries", () => {
    const overview = overviewOf(sessionOf("ADMIN", "Grace Bello"), {
      school: { name: "Brookfield Primary", campusName: "Primary Campus" },
      activeSession: { name: "2026/2027" },
      activeTerm: { name: "First Term" },
      stats: { totalStudentsCount: 1280, teachersCount: 52, parentsCount: 900 },
      classes: [{}, {}, {}],
    });
    expect(overview.heading).toBe("Welcome, Grace Bello");
    expect(overview.place).toBe("Primary Campus");
    expect(overview.period).toBe("2026/2027 • First Term");
    expect(overview.facts.slice(0, 4)).toEqual([
      { label: "Students", value: (1280).toLocaleString() },
      { label: "Teachers", value: "52" },
      { label: "Parents", value: "900" },
      { label: "Class streams", value: "3" },
    ]);
  });

  it("reports only the branding that differs, and never a campus's name as the school's", () => {
    expect(
      brandingUpdate(school, {
        school: {
          name: "Primary Campus",
          themePrimary: "#141f52",
          themeSecondary: "#0ea5e9",
          offlineAuthMaxDays: 7,
        },
      }),
    ).toEqual({ themeSecondary: "#0ea5e9", offlineAuthMaxDays: 7 });
    expect(
      brandingUpdate(school, { group: { name: "Brookfield Schools Group" } }),
    ).toBeNull();
    expect(
      brandingUpdate(
        { ...school, isMultiCampus: false, schoolName: "Hillcrest" },
        { school: { name: "Hillcrest Academy" } },
      ),
    ).toEqual({ schoolName: "Hillcrest Academy" });
  });
});

describe.each(STORE_MODES)("student mode ($name store)", (mode) => {
  beforeEach(() => {
    mode.setUp();
  });
  afterEach(() => {
    mode.tearDown();
  });

  it("reads anything but the two modes as PORTAL", () => {
    expect(
      ["EXAM_ROOM", "PORTAL", "exam_room", "", null].map(parseStudentMode),
    ).toEqual(["EXAM_ROOM", "PORTAL", "PORTAL", "PORTAL", "PORTAL"]);
  });

  it("keeps the mode per user in web storage and in the store", async () => {
    const store = await openStore(mode);
    const modes = createStudentModeStore({ store });
    await modes.write("usr_a", "EXAM_ROOM");
    expect(await modes.read("usr_a")).toBe("EXAM_ROOM");
    expect(await modes.read("usr_b")).toBe("PORTAL");
    expect(localStorage.getItem(`${STUDENT_MODE_PREFIX}usr_a`)).toBe(
      "EXAM_ROOM",
    );
    if (mode.name === "host") {
      // The database's copy answers when web storage lost its keys.
      localStorage.clear();
      expect(await modes.read("usr_a")).toBe("EXAM_ROOM");
      // A stale web copy left by an exit before it reached the disk.
      await modes.write("usr_a", "PORTAL");
      localStorage.setItem(`${STUDENT_MODE_PREFIX}usr_a`, "EXAM_ROOM");
      expect(await modes.read("usr_a")).toBe("PORTAL");
    }
  });
});

describe("the student the Exam Room receives", () => {
  const base = sessionOf("STUDENT", "Chidi Okonkwo");
  it.each([
    [
      "a full profile",
      {
        studentProfileId: "stu_014",
        admissionNumber: "BFP/2021/014",
        className: "Primary 4",
        classArmName: "A",
        classId: "cls_p4",
        classArmId: "arm_p4a",
      },
      {
        cachedLogoDataUrl: "data:image/png;base64,AAAA",
        logoUrl: "https://x/logo.png",
      },
      {
        id: "stu_014",
        admissionNumber: "BFP/2021/014",
        class: "Primary 4 A",
        logoUrl: "data:image/png;base64,AAAA",
        schoolId: "sch_bfp",
      },
    ],
    [
      "no profile, number, arm or cached logo",
      { email: "chidi@example.com", className: "Primary 4", schoolId: null },
      { logoUrl: "https://x/logo.png" },
      {
        id: "usr_1",
        admissionNumber: "chidi@example.com",
        class: "Primary 4",
        logoUrl: "https://x/logo.png",
        schoolId: "sch_bfp",
      },
    ],
  ])("%s", (_, user, schoolFields, expected) => {
    const student = examRoomStudent({
      ...base,
      user: { ...base.user, ...user },
      school: { ...base.school, ...schoolFields },
    });
    expect(student).toMatchObject({
      ...expected,
      userId: "usr_1",
      name: "Chidi Okonkwo",
      schoolName: "Brookfield Schools Group",
      subdomain: "brookfield",
      token: "t",
    });
  });
});
