// Every kind of change that can be queued offline. Each travels through the
// sync endpoint, where the server dispatches on the name; the screens that
// queue them build their payloads. Kinds that carry staged files name the
// upload slot their files go through.
import type { UploadContext } from "./fileCache";

/** The authoring actions of an assessment, each queued as "CBT_" + action. */
export const CBT_AUTHORING_ACTIONS = [
  "UPDATE_EXAM",
  "TOGGLE_EXAM_STATUS",
  "SAVE_QUESTION",
  "UPDATE_QUESTION",
  "DELETE_QUESTION",
  "BULK_IMPORT_QUESTIONS",
] as const;

/** The grading actions of script review, each queued as "CBT_" + action. */
export const CBT_GRADING_ACTIONS = [
  "GRADE_SUBMISSION",
  "REJECT_SUBMISSION",
  "RESET_SUBMISSION",
  "BULK_RESET_SUBMISSIONS",
] as const;

/** The scheme-of-work actions, each queued as "CURRICULUM_" + action. */
export const CURRICULUM_ACTIONS = [
  "SAVE_CALENDAR",
  "SAVE_CURRICULUM",
  "COPY_CURRICULUM",
  "DELETE_CURRICULUM",
  "SAVE_SCHEME",
  "COPY_SCHEME",
  "SUBMIT_SCHEME",
  "INITIATE_SCHEME_REVISION",
  "REVIEW_SCHEME",
  "REVIEW_DEVIATION",
  "TOGGLE_PUBLICATION",
  "UPSERT_PROGRESS",
  "DELEGATE_ACTING_PLANNER",
] as const;

type CbtKind =
  | `CBT_${(typeof CBT_AUTHORING_ACTIONS)[number]}`
  | `CBT_${(typeof CBT_GRADING_ACTIONS)[number]}`;
type CurriculumKind = `CURRICULUM_${(typeof CURRICULUM_ACTIONS)[number]}`;

/** The kinds with fixed names. */
export const MUTATION_KINDS = [
  // Notification centre and parents.
  "NOTIFICATION_MARK_READ",
  "NOTIFICATION_MARK_ALL_READ",
  "PARENT_MESSAGE_READ",
  // Profile.
  "PROFILE_NAME_UPDATE",
  // Assessment authoring and script review.
  "CBT_CREATE_EXAM",
  ...CBT_AUTHORING_ACTIONS.map((action): CbtKind => `CBT_${action}`),
  "CBT_DELETE_EXAM",
  ...CBT_GRADING_ACTIONS.map((action): CbtKind => `CBT_${action}`),
  // Score entry.
  "SCORE_BULK_SAVE",
  "MOCK_SCORE_SAVE",
  "SCORE_SUBMIT",
  "MOCK_SUBMIT",
  // Scheme of work and director oversight.
  ...CURRICULUM_ACTIONS.map((action): CurriculumKind => `CURRICULUM_${action}`),
  "CURRICULUM_TOGGLE_SINGLE_ADMIN_OVERRIDE",
  // Lesson Note Studio.
  "LESSON_NOTE_SAVE",
  "LESSON_NOTE_SUBMIT",
  "LESSON_NOTE_DUPLICATE",
  "LESSON_NOTE_REVIEW",
  "LESSON_NOTE_BATCH_APPROVE",
  "LESSON_NOTE_PUSH_ENOTES",
  "LESSON_NOTE_SETTINGS_UPDATE",
  "LESSON_NOTE_TEMPLATE_SAVE",
  "LESSON_NOTE_DEPARTMENT_SAVE",
  // E-Notes.
  "ENOTE_CREATE",
  "ENOTE_DELETE",
  // Class-teacher tools and report sheets.
  "STUDENT_BIODATA_UPDATE",
  "SUBJECT_EXCLUSION_TOGGLE",
  "REPORT_DAYS_OPENED",
  "STUDENT_REPORT_DATA_UPSERT",
  "TERMLY_REPORT_SUBMIT",
  "CUSTOM_LOOKUP_ADD",
  // Grading and report settings.
  "GRADING_SYSTEM_CREATE",
  "GRADING_SYSTEM_UPDATE",
  "GRADING_SYSTEM_SET_DEFAULT",
  "GRADING_SYSTEM_DELETE",
  "GRADING_SETTINGS_SAVE",
  // Report cards and score approvals.
  "REPORT_PUBLISH_TOGGLE",
  "REPORT_BULK_PUBLISH_TOGGLE",
  "SCORE_SUBMISSION_STATUS",
  "SCORE_SUBMISSION_BULK_STATUS",
  // Enrolment, bills, branding.
  "STUDENT_ADMIN_UPDATE",
  "BILL_UPSERT",
  "SCHOOL_SETTINGS_UPDATE",
  // Administrative dispatch: the one renamed action code.
  "ANNOUNCEMENT_CREATE",
  // Director workspace and group branding.
  "DIRECTOR_ADMIN_DECISION",
  "DIRECTOR_CAMPUS_CREATE",
  "DIRECTOR_RENAME_CAMPUS",
  "DIRECTOR_CAMPUS_TOGGLE",
  "DIRECTOR_ANNOUNCEMENT_CREATE",
  "DIRECTOR_ANNOUNCEMENT_DELETE",
  "DIRECTOR_UPDATE_GROUP_BRANDING",
] as const;

export type MutationKind = (typeof MUTATION_KINDS)[number];

/**
 * What an administrative action code is queued as. Any code of the
 * administrative dispatch is a kind of its own; only the announcement
 * travels under another name.
 */
export function adminActionKind(code: string): string {
  return code === "CREATE_ANNOUNCEMENT" ? "ANNOUNCEMENT_CREATE" : code;
}

/** Where the staged files of a kind are uploaded before its batch is sent. */
export interface UploadRoute {
  /** The upload-slot endpoint's name in the endpoint table. */
  endpoint:
    | "ENOTE_PRESIGNED"
    | "ANNOUNCEMENT_PRESIGNED"
    | "DIRECTOR_ANNOUNCEMENT_PRESIGNED";
  context: UploadContext;
  /** The route reported with a storage alert. */
  route: string;
}

export const UPLOAD_ROUTES: Readonly<Record<string, UploadRoute>> = {
  ENOTE_CREATE: {
    endpoint: "ENOTE_PRESIGNED",
    context: "enote",
    route: "/korvane/enotes/offline-sync",
  },
  ANNOUNCEMENT_CREATE: {
    endpoint: "ANNOUNCEMENT_PRESIGNED",
    context: "announcement",
    route: "/korvane/announcements/offline-sync",
  },
  DIRECTOR_ANNOUNCEMENT_CREATE: {
    endpoint: "DIRECTOR_ANNOUNCEMENT_PRESIGNED",
    context: "announcement",
    route: "/korvane/director/announcements/offline-sync",
  },
};

/** The kinds whose upload also fills the payload's `attachment` object. */
export const ANNOUNCEMENT_KINDS: ReadonlySet<string> = new Set([
  "ANNOUNCEMENT_CREATE",
  "DIRECTOR_ANNOUNCEMENT_CREATE",
]);
