import { describe, expect, it } from "vitest";

import {
  createEndpoints,
  withCacheBuster,
  endpoints,
  resolveMediaUrl,
  resolveSignedUrl,
  type EndpointTable,
} from "./endpoints";
import {
  DEFAULT_EXAM_SERVICE_BASE_URL,
  setDeploymentSettings,
  type DeploymentSettings,
} from "./settings";

const SETTINGS: DeploymentSettings = {
  portalBaseUrl: "https://portal.example.com",
  examServiceBaseUrl: "https://api.example.com",
  legacyPortalDomain: "legacy.example",
  currentPortalDomain: "current.example",
};

// A portal base URL with a path: the plain entries keep it, the extended
// entries use only the origin.
const WITH_PATH: DeploymentSettings = {
  ...SETTINGS,
  portalBaseUrl: "https://portal.example.com:8443/school",
};

const P = SETTINGS.portalBaseUrl;
const E = SETTINGS.examServiceBaseUrl;

interface Case {
  name: string;
  url: (table: EndpointTable) => string;
  expected: string;
  settings?: DeploymentSettings;
}

const cases: Case[] = [
  // Identifiers in paths are percent-encoded.
  {
    name: "GRADING_SYSTEM_BY_ID encodes the id",
    url: (t) => t.GRADING_SYSTEM_BY_ID("a/b c?d#e"),
    expected: `${P}/api/admin/reports/grading-systems/a%2Fb%20c%3Fd%23e`,
  },
  {
    name: "ENOTE_DOWNLOAD_INLINE",
    url: (t) => t.ENOTE_DOWNLOAD_INLINE("n/1"),
    expected: `${P}/api/enotes/n%2F1/download?inline=1`,
  },
  {
    name: "ENOTE_DOWNLOAD_FILE with a numeric id",
    url: (t) => t.ENOTE_DOWNLOAD_FILE(42),
    expected: `${P}/api/enotes/42/download`,
  },
  {
    name: "ANNOUNCEMENT_DOWNLOAD for preview",
    url: (t) => t.ANNOUNCEMENT_DOWNLOAD("a 1", { inline: true }),
    expected: `${P}/api/announcements/a%201/download?inline=1`,
  },
  {
    name: "DIRECTOR_ANNOUNCEMENT_DOWNLOAD to save",
    url: (t) => t.DIRECTOR_ANNOUNCEMENT_DOWNLOAD("d1"),
    expected: `${P}/api/director/announcements/d1/download`,
  },
  {
    name: "CBT_ANSWER_DOWNLOAD for preview",
    url: (t) => t.CBT_ANSWER_DOWNLOAD("ans&1", { inline: true }),
    expected: `${P}/api/cbt/answers/ans%261/download?inline=1`,
  },
  {
    name: "CBT_PAPER with a campus",
    url: (t) => t.CBT_PAPER("ex/9", { campusId: "c 1" }),
    expected: `${P}/api/cbt/exams/ex%2F9/paper?campusId=c+1`,
  },
  {
    name: "CURRICULUM_DOWNLOAD with a free query",
    url: (t) => t.CURRICULUM_DOWNLOAD("s/1", { inline: 1, campusId: "" }),
    expected: `${P}/api/portal/curriculum/s%2F1/download?inline=1`,
  },

  // Subdomains are trimmed and lower-cased; admission numbers trimmed.
  {
    name: "PROVISION trims and lower-cases the subdomain",
    url: (t) => t.PROVISION("  Green-HILL "),
    expected: `${P}/api/portal/provision/green-hill`,
  },
  {
    name: "CHECK_SUBDOMAIN trims and lower-cases the subdomain",
    url: (t) => t.CHECK_SUBDOMAIN(" Green Hill "),
    expected: `${P}/api/auth/register?subdomain=green+hill`,
  },
  {
    name: "CHECK_SUBDOMAIN sends its fixed key even when blank",
    url: (t) => t.CHECK_SUBDOMAIN("   "),
    expected: `${P}/api/auth/register?subdomain=`,
  },
  {
    name: "LOOKUP_PARENT_WARD",
    url: (t) =>
      t.LOOKUP_PARENT_WARD({
        subdomain: " GreenHill ",
        admissionNumber: "  ADM/2024 01 ",
      }),
    expected: `${P}/api/auth/register-parent?subdomain=greenhill&admissionNumber=ADM%2F2024+01`,
  },
  {
    name: "LOOKUP_PARENT_WARD sends both fixed keys when empty",
    url: (t) => t.LOOKUP_PARENT_WARD({ subdomain: "", admissionNumber: " " }),
    expected: `${P}/api/auth/register-parent?subdomain=&admissionNumber=`,
  },
  {
    name: "PARENT_LINK_CHILD trims the admission number",
    url: (t) => t.PARENT_LINK_CHILD({ admissionNumber: "  ADM 7 " }),
    expected: `${P}/api/portal/parent/link-child?admissionNumber=ADM+7`,
  },
  {
    name: "PARENT_LINK_CHILD drops a blank admission number",
    url: (t) => t.PARENT_LINK_CHILD({ admissionNumber: "   " }),
    expected: `${P}/api/portal/parent/link-child`,
  },

  // The query-string rule.
  {
    name: "SYNC_DIGEST with nothing has no query string",
    url: (t) => t.SYNC_DIGEST(),
    expected: `${P}/api/portal/sync/digest`,
  },
  {
    name: "SYNC_DIGEST drops a blank digest",
    url: (t) => t.SYNC_DIGEST({ campusId: "c1", digest: "   " }),
    expected: `${P}/api/portal/sync/digest?campusId=c1`,
  },
  {
    name: "SYNC_DIGEST with both keys",
    url: (t) => t.SYNC_DIGEST({ digest: "d=1/2", campusId: "c1" }),
    expected: `${P}/api/portal/sync/digest?campusId=c1&digest=d%3D1%2F2`,
  },
  {
    name: "ADMIN_BOOTSTRAP with no arguments",
    url: (t) => t.ADMIN_BOOTSTRAP(),
    expected: `${P}/api/portal/admin/bootstrap`,
  },
  {
    name: "ADMIN_BOOTSTRAP keeps its key order, not the caller's",
    url: (t) =>
      t.ADMIN_BOOTSTRAP({ sessionId: "s1", termId: null, campusId: "c1" }),
    expected: `${P}/api/portal/admin/bootstrap?campusId=c1&sessionId=s1`,
  },
  {
    name: "TEACHER_BOOTSTRAP keeps a zero",
    url: (t) => t.TEACHER_BOOTSTRAP({ termId: 0 }),
    expected: `${P}/api/portal/teacher/bootstrap?termId=0`,
  },
  {
    name: "TEACHER_ACTIONS keeps the caller's order and drops blanks",
    url: (t) =>
      t.TEACHER_ACTIONS({
        view: "broadsheet",
        classId: 12,
        draft: false,
        blank: "  ",
        none: null,
        gone: undefined,
        q: "a b&c",
      }),
    expected: `${P}/api/portal/teacher/actions?view=broadsheet&classId=12&draft=false&q=a+b%26c`,
  },
  {
    name: "ADMIN_ACTIONS with no query",
    url: (t) => t.ADMIN_ACTIONS(),
    expected: `${P}/api/portal/admin/actions`,
  },
  {
    name: "DIRECTOR_ACTIONS in insertion order",
    url: (t) => t.DIRECTOR_ACTIONS({ view: "analytics", tab: "campuses" }),
    expected: `${P}/api/portal/director/actions?view=analytics&tab=campuses`,
  },
  {
    name: "ADMIN_PERSONNEL_IMPACT",
    url: (t) => t.ADMIN_PERSONNEL_IMPACT({ userId: "u1", campusId: "" }),
    expected: `${P}/api/portal/admin/actions?view=personnel_impact&userId=u1`,
  },
  {
    name: "DIRECTOR_PERSONNEL_IMPACT",
    url: (t) => t.DIRECTOR_PERSONNEL_IMPACT({ userId: "u 2" }),
    expected: `${P}/api/portal/director/actions?view=personnel_impact&userId=u+2`,
  },
  {
    name: "CBT_ACTIONS",
    url: (t) => t.CBT_ACTIONS({ submissionId: "s1", campusId: "c1" }),
    expected: `${P}/api/portal/cbt/actions?campusId=c1&submissionId=s1`,
  },
  {
    name: "STUDENT_REPORT_DETAILS sends its fixed keys even when empty",
    url: (t) =>
      t.STUDENT_REPORT_DETAILS({
        studentId: "",
        termId: null,
        sessionId: "s1",
      }),
    expected: `${P}/api/student/reports/details?studentId=&termId=&sessionId=s1`,
  },
  {
    name: "STUDENT_REPORT_DETAILS with a campus",
    url: (t) =>
      t.STUDENT_REPORT_DETAILS({
        campusId: "c1",
        studentId: "st1",
        termId: "t1",
        sessionId: "s1",
      }),
    expected: `${P}/api/student/reports/details?studentId=st1&termId=t1&sessionId=s1&campusId=c1`,
  },
  {
    name: "ADMIN_REPORT_SHEETS_STUDENTS fixed keys, then the optional ones",
    url: (t) =>
      t.ADMIN_REPORT_SHEETS_STUDENTS({
        schoolId: "sch",
        classArmId: " ",
        classId: "cl1",
        termId: "",
        sessionId: "s1",
      }),
    expected: `${P}/api/admin/report-sheets/students?classId=cl1&termId=&sessionId=s1&schoolId=sch`,
  },
  {
    name: "CURRICULUM in its key order",
    url: (t) =>
      t.CURRICULUM({ departmentId: "d1", view: "schemes", classId: "c 1" }),
    expected: `${P}/api/portal/curriculum?view=schemes&classId=c+1&departmentId=d1`,
  },
  {
    name: "PARENT_CURRICULUM",
    url: (t) =>
      t.PARENT_CURRICULUM({ termId: "t1", childId: "k1", sessionId: "s1" }),
    expected: `${P}/api/portal/parent/curriculum?childId=k1&sessionId=s1&termId=t1`,
  },
  {
    name: "EXPORT_LESSON_NOTE_DOCX",
    url: (t) => t.EXPORT_LESSON_NOTE_DOCX({ noteId: "n1", campusId: "c1" }),
    expected: `${P}/api/export/lesson-note-docx?noteId=n1&campusId=c1`,
  },
  {
    name: "CBT_SAMPLE_DOWNLOAD",
    url: (t) => t.CBT_SAMPLE_DOWNLOAD({ type: "CBT", format: "xlsx" }),
    expected: `${P}/api/cbt/sample-download?format=xlsx&type=CBT`,
  },

  // The configured base URL against the origin of the extended entries.
  {
    name: "plain entries keep the configured path",
    url: (t) => t.PORTAL_AUTH(),
    expected: "https://portal.example.com:8443/school/api/portal/auth",
    settings: WITH_PATH,
  },
  {
    name: "bootstraps keep the configured path",
    url: (t) => t.STUDENT_BOOTSTRAP(),
    expected:
      "https://portal.example.com:8443/school/api/portal/student/bootstrap",
    settings: WITH_PATH,
  },
  {
    name: "attachmentPresign keeps the configured path",
    url: (t) => t.attachmentPresign,
    expected:
      "https://portal.example.com:8443/school/api/cbt/attachments/presigned",
    settings: WITH_PATH,
  },
  {
    name: "the portal's submissions fallback keeps the configured path",
    url: (t) => t.portalSubmissions,
    expected: "https://portal.example.com:8443/school/api/cbt/submissions",
    settings: WITH_PATH,
  },
  {
    name: "EXPORT_REPORT_PDF keeps the configured path",
    url: (t) => t.EXPORT_REPORT_PDF(),
    expected: "https://portal.example.com:8443/school/api/export/report-pdf",
    settings: WITH_PATH,
  },
  {
    name: "SYNC_DIGEST on the origin",
    url: (t) => t.SYNC_DIGEST({ campusId: "c1" }),
    expected:
      "https://portal.example.com:8443/api/portal/sync/digest?campusId=c1",
    settings: WITH_PATH,
  },
  {
    name: "TEACHER_REPORTS_SUMMARY (redefined) on the origin",
    url: (t) => t.TEACHER_REPORTS_SUMMARY(),
    expected: "https://portal.example.com:8443/api/teacher/reports/summary",
    settings: WITH_PATH,
  },
  {
    name: "ENOTES (redefined) on the origin",
    url: (t) =>
      t.ENOTES({ subjectId: "sub 1", campusId: "c1", studentId: null }),
    expected:
      "https://portal.example.com:8443/api/enotes?campusId=c1&subjectId=sub+1",
    settings: WITH_PATH,
  },
  {
    name: "CBT_EXPORT (redefined) on the origin",
    url: (t) =>
      t.CBT_EXPORT({ campusId: "c1", examId: "e1", classArmId: "a1" }),
    expected:
      "https://portal.example.com:8443/api/cbt/export?examId=e1&classArmId=a1&campusId=c1",
    settings: WITH_PATH,
  },

  // The exam service group.
  {
    name: "exams",
    url: (t) => t.exams,
    expected: `${E}/api/cbt/exams`,
  },
  {
    name: "examDetail",
    url: (t) => t.examDetail("ex/1"),
    expected: `${E}/api/cbt/exams/ex%2F1/full`,
  },
  {
    name: "studentHistory",
    url: (t) => t.studentHistory("st 1"),
    expected: `${E}/api/cbt/students/st%201/history`,
  },
  {
    name: "resets",
    url: (t) => t.resets("st/1"),
    expected: `${E}/api/cbt/resets/st%2F1`,
  },
  {
    name: "exam service: blanks, trailing slashes and the legacy domain",
    url: (t) => t.submissions,
    expected: "https://api.current.example/v1/api/cbt/submissions",
    settings: {
      ...SETTINGS,
      examServiceBaseUrl: "  https://api.LEGACY.Example/v1/// ",
    },
  },
  {
    name: "exam service: resets on the normalised base",
    url: (t) => t.resets("st1"),
    expected: "https://api.current.example/api/cbt/resets/st1",
    settings: {
      ...SETTINGS,
      examServiceBaseUrl: "https://api.Legacy.example/",
    },
  },
  {
    name: "exam service: nothing configured gives the default",
    url: (t) => t.examDetail("e1"),
    expected: `${DEFAULT_EXAM_SERVICE_BASE_URL}/api/cbt/exams/e1/full`,
    settings: { ...SETTINGS, examServiceBaseUrl: "  //  " },
  },
  {
    name: "exam service: untouched by the portal base path",
    url: (t) => t.exams,
    expected: `${E}/api/cbt/exams`,
    settings: WITH_PATH,
  },

  // The update check.
  {
    name: "version",
    url: (t) => t.version,
    expected: `${P}/api/korvane/version`,
  },
  {
    name: "KORVANE_VERSION is the version URL",
    url: (t) => t.KORVANE_VERSION(),
    expected: `${P}/api/korvane/version`,
  },
  {
    name: "the update check's cache-busting key",
    url: (t) => withCacheBuster(t.KORVANE_VERSION(), 1700000000123),
    expected: `${P}/api/korvane/version?t=1700000000123`,
  },
  {
    name: "the cache-busting key joins with & when the URL holds ?",
    url: (t) => withCacheBuster(t.KORVANE_VERSION(), 5),
    expected: "https://portal.example.com/?tenant=a/api/korvane/version&t=5",
    settings: {
      ...SETTINGS,
      portalBaseUrl: "https://portal.example.com/?tenant=a",
    },
  },
];

describe("endpoint table", () => {
  it.each(cases)("$name", ({ url, expected, settings }) => {
    expect(url(createEndpoints(settings ?? SETTINGS))).toBe(expected);
  });

  it("stamps the cache-busting key with the current time by default", () => {
    const table = createEndpoints(SETTINGS);
    const before = Date.now();
    const url = new URL(withCacheBuster(table.KORVANE_VERSION()));
    const after = Date.now();
    const t = Number(url.searchParams.get("t"));
    expect(t).toBeGreaterThanOrEqual(before);
    expect(t).toBeLessThanOrEqual(after);
  });

  it("builds the table of the settings in force once per settings object", () => {
    setDeploymentSettings(SETTINGS);
    const first = endpoints();
    expect(endpoints()).toBe(first);
    expect(first.PORTAL_AUTH()).toBe(`${P}/api/portal/auth`);

    setDeploymentSettings(WITH_PATH);
    const second = endpoints();
    expect(second).not.toBe(first);
    expect(second.PORTAL_AUTH()).toBe(
      "https://portal.example.com:8443/school/api/portal/auth",
    );
  });
});

describe("resolveMediaUrl", () => {
  it.each([
    [
      "a path with a leading slash",
      "/uploads/logo.png",
      `${P}/uploads/logo.png`,
    ],
    ["a path without one", "uploads/logo.png", `${P}/uploads/logo.png`],
    ["a path with blanks around it", "  /a/b.jpg \n", `${P}/a/b.jpg`],
    ["a data URL", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    [
      "a blob URL, even one naming the legacy domain",
      "blob:https://school.legacy.example/5f0c",
      "blob:https://school.legacy.example/5f0c",
    ],
    [
      "an absolute URL on the legacy domain in any letter case",
      "HTTPS://School.LEGACY.Example/files/Legacy.example.png",
      "HTTPS://School.current.example/files/current.example.png",
    ],
    [
      "an absolute http URL elsewhere",
      "Http://cdn.example.org/p.png",
      "Http://cdn.example.org/p.png",
    ],
    ["empty text", "", null],
    ["blanks", "   ", null],
    ["null", null, null],
    ["undefined", undefined, null],
  ])("%s", (_name, value, expected) => {
    expect(resolveMediaUrl(value, SETTINGS)).toBe(expected);
  });

  it("joins paths to the portal base URL as configured", () => {
    expect(resolveMediaUrl("logo.png", WITH_PATH)).toBe(
      "https://portal.example.com:8443/school/logo.png",
    );
  });

  it("uses the settings in force by default", () => {
    setDeploymentSettings(SETTINGS);
    expect(resolveMediaUrl("/x.png")).toBe(`${P}/x.png`);
  });
});

describe("resolveSignedUrl", () => {
  const origin = "https://portal.example.com:8443";
  it.each([
    ["empty", "", ""],
    [
      "a path",
      "/api/uploads/local?sig=a%20b",
      `${origin}/api/uploads/local?sig=a%20b`,
    ],
    [
      "a path without a leading slash",
      "api/uploads/x",
      `${origin}/api/uploads/x`,
    ],
    [
      "an absolute https URL",
      "https://storage.example.net/b/k?X-Sig=1",
      "https://storage.example.net/b/k?X-Sig=1",
    ],
    [
      "an absolute http URL",
      "http://127.0.0.1:9000/b/k",
      "http://127.0.0.1:9000/b/k",
    ],
    [
      "an upper-case scheme, taken as a path",
      "HTTPS://storage.example.net/k",
      `${origin}/HTTPS://storage.example.net/k`,
    ],
  ])("%s", (_name, value, expected) => {
    // On the origin, not the configured path.
    expect(resolveSignedUrl(value, WITH_PATH)).toBe(expected);
  });
});
