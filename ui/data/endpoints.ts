// The endpoint table: every portal URL the client calls, built from the
// deployment settings. Upper-case names are builders (functions of the
// endpoint's parameters); lower-case names are properties holding the URL.
//
// Most entries sit on the portal base URL exactly as configured. The extended
// entries sit on its origin (scheme, host, port), which matters only when the
// configured base carries a path. The exam service group sits on the
// normalised exam service base URL.
import {
  deploymentSettings,
  normaliseExamServiceBaseUrl,
  originOf,
  replaceLegacyDomain,
  type DeploymentSettings,
} from "./settings";

/** A value of a query key; null, undefined and blank text are left out. */
export type QueryValue = string | number | boolean | null | undefined;

/** A free query object: keys are sent in the order they were added. */
export type QueryParams = Readonly<Record<string, QueryValue>>;

/** A record id used in a path; percent-encoded as a URI component. */
export type Identifier = string | number;

export interface InlineOption {
  /** Ask for the file to be shown in place ("?inline=1") instead of saved. */
  inline?: boolean;
}

export interface CampusQuery {
  campusId?: QueryValue;
}

export interface SyncDigestQuery {
  campusId?: QueryValue;
  digest?: QueryValue;
}

export interface TermQuery {
  termId?: QueryValue;
  sessionId?: QueryValue;
}

export interface AdminBootstrapQuery {
  campusId?: QueryValue;
  termId?: QueryValue;
  sessionId?: QueryValue;
}

export interface AdminPersonnelImpactQuery {
  userId?: QueryValue;
  campusId?: QueryValue;
}

export interface DirectorPersonnelImpactQuery {
  userId?: QueryValue;
}

export interface CbtActionsQuery {
  campusId?: QueryValue;
  examId?: QueryValue;
  submissionId?: QueryValue;
}

export interface LookupParentWardQuery {
  subdomain: string;
  admissionNumber: string;
}

export interface ParentLinkChildQuery {
  admissionNumber?: string | null;
}

export interface StudentQuery {
  studentId?: QueryValue;
}

export interface ParentCurriculumQuery {
  childId?: QueryValue;
  sessionId?: QueryValue;
  termId?: QueryValue;
}

export interface StudentAssessmentsQuery {
  submissionId?: QueryValue;
}

export interface StudentCurriculumQuery {
  campusId?: QueryValue;
  sessionId?: QueryValue;
  termId?: QueryValue;
}

export interface StudentReportDetailsQuery {
  studentId: QueryValue;
  termId: QueryValue;
  sessionId: QueryValue;
  campusId?: QueryValue;
}

export interface ReportSheetsStudentsQuery {
  classId: QueryValue;
  termId: QueryValue;
  sessionId: QueryValue;
  classArmId?: QueryValue;
  schoolId?: QueryValue;
}

export interface EnotesQuery {
  campusId?: QueryValue;
  studentId?: QueryValue;
  subjectId?: QueryValue;
}

export interface LessonNotesQuery {
  campusId?: QueryValue;
  scope?: QueryValue;
}

export interface CurriculumQuery {
  view?: QueryValue;
  campusId?: QueryValue;
  sessionId?: QueryValue;
  termId?: QueryValue;
  classId?: QueryValue;
  departmentId?: QueryValue;
}

export interface LessonNoteExportQuery {
  noteId?: QueryValue;
  campusId?: QueryValue;
}

export interface CbtExportQuery {
  examId?: QueryValue;
  classArmId?: QueryValue;
  campusId?: QueryValue;
}

export interface CbtSampleDownloadQuery {
  format?: QueryValue;
  type?: QueryValue;
}

type Pairs = readonly (readonly [string, QueryValue])[];

function isSent(value: QueryValue): value is string | number | boolean {
  return value !== null && value !== undefined && String(value).trim() !== "";
}

/**
 * The query string of optional keys: the keys in the order given, blank ones
 * left out, the rest form-encoded; "" when no key is left.
 */
export function queryString(
  optional: Pairs | QueryParams = [],
  fixed: Pairs = [],
): string {
  const params = new URLSearchParams();
  for (const [key, value] of fixed) {
    params.append(
      key,
      value === null || value === undefined ? "" : String(value),
    );
  }
  const pairs: Pairs = Array.isArray(optional)
    ? (optional as Pairs)
    : Object.entries(optional as QueryParams);
  for (const [key, value] of pairs) {
    if (isSent(value)) params.append(key, String(value));
  }
  const text = params.toString();
  return text === "" ? "" : `?${text}`;
}

function segment(id: Identifier): string {
  return encodeURIComponent(String(id));
}

function subdomainOf(value: string): string {
  return value.trim().toLowerCase();
}

function inlineSuffix(options: InlineOption | undefined): string {
  return options?.inline === true ? "?inline=1" : "";
}

/** Builds the endpoint table for one set of deployment settings. */
export function createEndpoints(settings: DeploymentSettings) {
  // Used as configured.
  const base = settings.portalBaseUrl;
  // The extended entries: computed once per table.
  const origin = originOf(base);
  const exam = normaliseExamServiceBaseUrl(settings);
  const submissions = `${exam}/api/cbt/submissions`;
  const version = `${base}/api/korvane/version`;

  return Object.freeze({
    // Provisioning and registration.
    PROVISION: (subdomain: string) =>
      `${base}/api/portal/provision/${segment(subdomainOf(subdomain))}`,
    CHECK_SUBDOMAIN: (subdomain: string) =>
      `${base}/api/auth/register${queryString([], [["subdomain", subdomainOf(subdomain)]])}`,
    REGISTER_SEND_CODE: () => `${base}/api/auth/register/send-code`,
    REGISTER: () => `${base}/api/auth/register`,
    LOOKUP_PARENT_WARD: ({
      subdomain,
      admissionNumber,
    }: LookupParentWardQuery) =>
      `${base}/api/auth/register-parent${queryString(
        [],
        [
          ["subdomain", subdomainOf(subdomain)],
          ["admissionNumber", admissionNumber.trim()],
        ],
      )}`,
    REGISTER_PARENT: () => `${base}/api/auth/register-parent`,

    // Sign-in, account and synchronisation.
    PORTAL_AUTH: () => `${base}/api/portal/auth`,
    FORGOT_PASSWORD: () => `${base}/api/portal/forgot-password`,
    RESET_PASSWORD: () => `${base}/api/portal/reset-password`,
    PORTAL_SYNC: () => `${base}/api/portal/sync`,
    SYNC_DIGEST: ({ campusId, digest }: SyncDigestQuery = {}) =>
      `${origin}/api/portal/sync/digest${queryString([
        ["campusId", campusId],
        ["digest", digest],
      ])}`,
    PROFILE: () => `${base}/api/portal/profile`,
    NOTIFICATIONS: ({ campusId }: CampusQuery = {}) =>
      `${base}/api/portal/notifications${queryString([["campusId", campusId]])}`,
    STORAGE_ALERT: () => `${base}/api/portal/storage-alert`,

    // Workspace bootstraps.
    STUDENT_BOOTSTRAP: () => `${base}/api/portal/student/bootstrap`,
    PARENT_BOOTSTRAP: () => `${base}/api/portal/parent/bootstrap`,
    TEACHER_BOOTSTRAP: ({ termId, sessionId }: TermQuery = {}) =>
      `${base}/api/portal/teacher/bootstrap${queryString([
        ["termId", termId],
        ["sessionId", sessionId],
      ])}`,
    ADMIN_BOOTSTRAP: ({
      campusId,
      termId,
      sessionId,
    }: AdminBootstrapQuery = {}) =>
      `${base}/api/portal/admin/bootstrap${queryString([
        ["campusId", campusId],
        ["termId", termId],
        ["sessionId", sessionId],
      ])}`,
    DIRECTOR_BOOTSTRAP: () => `${base}/api/portal/director/bootstrap`,

    // Role actions.
    TEACHER_ACTIONS: (query: QueryParams = {}) =>
      `${origin}/api/portal/teacher/actions${queryString(query)}`,
    ADMIN_ACTIONS: (query: QueryParams = {}) =>
      `${origin}/api/portal/admin/actions${queryString(query)}`,
    ADMIN_PERSONNEL_IMPACT: ({
      userId,
      campusId,
    }: AdminPersonnelImpactQuery = {}) =>
      `${origin}/api/portal/admin/actions${queryString([
        ["view", "personnel_impact"],
        ["userId", userId],
        ["campusId", campusId],
      ])}`,
    DIRECTOR_ACTIONS: (query: QueryParams = {}) =>
      `${origin}/api/portal/director/actions${queryString(query)}`,
    DIRECTOR_PERSONNEL_IMPACT: ({
      userId,
    }: DirectorPersonnelImpactQuery = {}) =>
      `${origin}/api/portal/director/actions${queryString([
        ["view", "personnel_impact"],
        ["userId", userId],
      ])}`,
    DIRECTOR_CAMPUSES: () => `${base}/api/portal/director/campuses`,
    ADMIN_SCHOOL: () => `${base}/api/portal/admin/school`,
    CBT_ACTIONS: ({ campusId, examId, submissionId }: CbtActionsQuery = {}) =>
      `${origin}/api/portal/cbt/actions${queryString([
        ["campusId", campusId],
        ["examId", examId],
        ["submissionId", submissionId],
      ])}`,

    // Parent and student data.
    PARENT_LINK_CHILD: ({ admissionNumber }: ParentLinkChildQuery = {}) =>
      `${origin}/api/portal/parent/link-child${queryString([
        ["admissionNumber", admissionNumber?.trim()],
      ])}`,
    PARENT_PERFORMANCE: ({ studentId }: StudentQuery = {}) =>
      `${origin}/api/portal/parent/performance${queryString([["studentId", studentId]])}`,
    PARENT_CONSENTS: ({ studentId }: StudentQuery = {}) =>
      `${origin}/api/portal/parent/consents${queryString([["studentId", studentId]])}`,
    PARENT_CURRICULUM: ({
      childId,
      sessionId,
      termId,
    }: ParentCurriculumQuery = {}) =>
      `${origin}/api/portal/parent/curriculum${queryString([
        ["childId", childId],
        ["sessionId", sessionId],
        ["termId", termId],
      ])}`,
    STUDENT_ASSESSMENTS: ({ submissionId }: StudentAssessmentsQuery = {}) =>
      `${origin}/api/portal/student/assessments${queryString([["submissionId", submissionId]])}`,
    STUDENT_CURRICULUM: ({
      campusId,
      sessionId,
      termId,
    }: StudentCurriculumQuery = {}) =>
      `${origin}/api/portal/student/curriculum${queryString([
        ["campusId", campusId],
        ["sessionId", sessionId],
        ["termId", termId],
      ])}`,
    STUDENT_REPORT_DETAILS: ({
      studentId,
      termId,
      sessionId,
      campusId,
    }: StudentReportDetailsQuery) =>
      `${base}/api/student/reports/details${queryString(
        [["campusId", campusId]],
        [
          ["studentId", studentId],
          ["termId", termId],
          ["sessionId", sessionId],
        ],
      )}`,

    // Reports and grading.
    TEACHER_REPORTS_SUMMARY: () => `${origin}/api/teacher/reports/summary`,
    ADMIN_REPORT_SHEETS_STUDENTS: ({
      classId,
      termId,
      sessionId,
      classArmId,
      schoolId,
    }: ReportSheetsStudentsQuery) =>
      `${base}/api/admin/report-sheets/students${queryString(
        [
          ["classArmId", classArmId],
          ["schoolId", schoolId],
        ],
        [
          ["classId", classId],
          ["termId", termId],
          ["sessionId", sessionId],
        ],
      )}`,
    REPORT_STUDENT_TOGGLE: () =>
      `${origin}/api/admin/reports/publishing/student-toggle`,
    GRADING_SYSTEMS: ({ campusId }: CampusQuery = {}) =>
      `${origin}/api/admin/reports/grading-systems${queryString([["campusId", campusId]])}`,
    GRADING_SYSTEM_BY_ID: (id: Identifier) =>
      `${origin}/api/admin/reports/grading-systems/${segment(id)}`,

    // Teaching content and attachments.
    ENOTES: ({ campusId, studentId, subjectId }: EnotesQuery = {}) =>
      `${origin}/api/enotes${queryString([
        ["campusId", campusId],
        ["studentId", studentId],
        ["subjectId", subjectId],
      ])}`,
    ENOTE_PRESIGNED: () => `${origin}/api/enotes/presigned`,
    ENOTE_DOWNLOAD_INLINE: (id: Identifier) =>
      `${origin}/api/enotes/${segment(id)}/download?inline=1`,
    ENOTE_DOWNLOAD_FILE: (id: Identifier) =>
      `${origin}/api/enotes/${segment(id)}/download`,
    LESSON_NOTES: ({ campusId, scope }: LessonNotesQuery = {}) =>
      `${origin}/api/portal/lesson-notes${queryString([
        ["campusId", campusId],
        ["scope", scope],
      ])}`,
    LESSON_NOTE_UPLOAD_DIAGRAM: ({ campusId }: CampusQuery = {}) =>
      `${origin}/api/portal/lesson-notes/upload-diagram${queryString([["campusId", campusId]])}`,
    CURRICULUM: ({
      view,
      campusId,
      sessionId,
      termId,
      classId,
      departmentId,
    }: CurriculumQuery = {}) =>
      `${origin}/api/portal/curriculum${queryString([
        ["view", view],
        ["campusId", campusId],
        ["sessionId", sessionId],
        ["termId", termId],
        ["classId", classId],
        ["departmentId", departmentId],
      ])}`,
    CURRICULUM_REFERENCE_UPLOAD: ({ campusId }: CampusQuery = {}) =>
      `${origin}/api/portal/curriculum/reference-upload${queryString([["campusId", campusId]])}`,
    CURRICULUM_DOWNLOAD: (id: Identifier, query: QueryParams = {}) =>
      `${origin}/api/portal/curriculum/${segment(id)}/download${queryString(query)}`,
    ANNOUNCEMENT_PRESIGNED: () => `${origin}/api/announcements/presigned`,
    ANNOUNCEMENT_DOWNLOAD: (id: Identifier, options?: InlineOption) =>
      `${origin}/api/announcements/${segment(id)}/download${inlineSuffix(options)}`,
    DIRECTOR_ANNOUNCEMENT_PRESIGNED: () =>
      `${origin}/api/director/announcements/presigned`,
    DIRECTOR_ANNOUNCEMENT_DOWNLOAD: (id: Identifier, options?: InlineOption) =>
      `${origin}/api/director/announcements/${segment(id)}/download${inlineSuffix(options)}`,

    // Generated documents.
    EXPORT_REPORT_PDF: () => `${base}/api/export/report-pdf`,
    EXPORT_BILL_PDF: () => `${origin}/api/export/bill-pdf`,
    EXPORT_BROADSHEET_PDF: () => `${origin}/api/export/broadsheet-pdf`,
    EXPORT_STUDENTS_PDF: () => `${origin}/api/export/students-pdf`,
    EXPORT_TEACHERS_PDF: () => `${origin}/api/export/teachers-pdf`,
    EXPORT_LESSON_NOTE_PDF: ({
      noteId,
      campusId,
    }: LessonNoteExportQuery = {}) =>
      `${origin}/api/export/lesson-note-pdf${queryString([
        ["noteId", noteId],
        ["campusId", campusId],
      ])}`,
    EXPORT_LESSON_NOTE_DOCX: ({
      noteId,
      campusId,
    }: LessonNoteExportQuery = {}) =>
      `${origin}/api/export/lesson-note-docx${queryString([
        ["noteId", noteId],
        ["campusId", campusId],
      ])}`,
    EXPORT_LESSON_NOTE_COMPLIANCE: ({ campusId }: CampusQuery = {}) =>
      `${origin}/api/export/lesson-note-compliance${queryString([["campusId", campusId]])}`,

    // Assessments on the portal.
    CBT_PAPER: (examId: Identifier, { campusId }: CampusQuery = {}) =>
      `${origin}/api/cbt/exams/${segment(examId)}/paper${queryString([["campusId", campusId]])}`,
    CBT_EXPORT: ({ examId, classArmId, campusId }: CbtExportQuery = {}) =>
      `${origin}/api/cbt/export${queryString([
        ["examId", examId],
        ["classArmId", classArmId],
        ["campusId", campusId],
      ])}`,
    CBT_SAMPLE_DOWNLOAD: ({ format, type }: CbtSampleDownloadQuery = {}) =>
      `${origin}/api/cbt/sample-download${queryString([
        ["format", format],
        ["type", type],
      ])}`,
    CBT_ANSWER_DOWNLOAD: (id: Identifier, options?: InlineOption) =>
      `${origin}/api/cbt/answers/${segment(id)}/download${inlineSuffix(options)}`,
    attachmentPresign: `${base}/api/cbt/attachments/presigned`,

    // Exam service group.
    /** The student's exam bundle; the caller appends "?studentId=" + id. */
    exams: `${exam}/api/cbt/exams`,
    examDetail: (id: Identifier) => `${exam}/api/cbt/exams/${segment(id)}/full`,
    submissions,
    /** The portal's own submissions route, tried when the exam service fails. */
    portalSubmissions: `${base}/api/cbt/submissions`,
    /** Retake resets: the submissions URL with "/submissions" turned into "/resets/{studentId}". */
    resets: (studentId: Identifier) =>
      submissions.replace(/\/submissions$/, `/resets/${segment(studentId)}`),
    studentHistory: (id: Identifier) =>
      `${exam}/api/cbt/students/${segment(id)}/history`,

    // Update check.
    version,
    /** The release manifest; the update check adds `withCacheBuster`. */
    KORVANE_VERSION: () => version,
  });
}

export type EndpointTable = ReturnType<typeof createEndpoints>;

/**
 * The URL with the cache-busting key `t` (milliseconds), joined with "&"
 * when the URL already holds "?", else with "?".
 */
export function withCacheBuster(url: string, now: number = Date.now()): string {
  return `${url}${url.includes("?") ? "&" : "?"}t=${String(now)}`;
}

const tables = new WeakMap<DeploymentSettings, EndpointTable>();

/** The endpoint table of the settings in force, built once per settings object. */
export function endpoints(): EndpointTable {
  const settings = deploymentSettings();
  let table = tables.get(settings);
  if (table === undefined) {
    table = createEndpoints(settings);
    tables.set(settings, table);
  }
  return table;
}

const ABSOLUTE_ANY_CASE = /^https?:\/\//i;
const ABSOLUTE_LOWER_CASE = /^https?:\/\//;

function joinPath(root: string, path: string): string {
  return path.startsWith("/") ? `${root}${path}` : `${root}/${path}`;
}

/**
 * Where a media value (school logo, passport photo, attachment link) is
 * fetched from: null when blank; in-page data and blob URLs unchanged; an
 * absolute web address (scheme in any letter case) moved off the legacy
 * portal domain; anything else a path on the portal base URL.
 */
export function resolveMediaUrl(
  value: string | null | undefined,
  settings: DeploymentSettings = deploymentSettings(),
): string | null {
  const trimmed = (value ?? "").trim();
  if (trimmed === "") return null;
  // The page's own content, not an address on the portal: a blob URL is bound
  // to the exact text it was created with, so it is never rewritten.
  if (trimmed.startsWith("data:") || trimmed.startsWith("blob:"))
    return trimmed;
  if (ABSOLUTE_ANY_CASE.test(trimmed))
    return replaceLegacyDomain(trimmed, settings);
  return joinPath(settings.portalBaseUrl, trimmed);
}

/**
 * Where a signed upload link points: empty text and absolute http(s) links
 * (lower-case scheme) unchanged, anything else a path on the portal origin.
 */
export function resolveSignedUrl(
  value: string,
  settings: DeploymentSettings = deploymentSettings(),
): string {
  if (value === "" || ABSOLUTE_LOWER_CASE.test(value)) return value;
  return joinPath(originOf(settings.portalBaseUrl), value);
}
