// What a role's plain overview shows of its bootstrap: who is signed in,
// where, and the headline counts the bootstrap carries. Also the branding a
// bootstrap hands to the shell.
import { resolveMediaUrl } from "../data/endpoints";
import {
  asObject,
  finiteNumber as number,
  listOf as list,
  nonBlankText,
  type SchoolRecord,
  type SessionRecord,
} from "./records";

type Json = Record<string, unknown>;

export interface OverviewFact {
  label: string;
  value: string;
}

export interface Overview {
  heading: string;
  /** The campus or school the workspace shows. */
  place: string;
  /** The academic session and term, when the bootstrap names them. */
  period: string | null;
  facts: OverviewFact[];
}

function text(value: unknown): string | null {
  return nonBlankText(value)?.trim() ?? null;
}

function nameOf(value: unknown): string | null {
  const record = asObject(value);
  return text(record?.name) ?? text(record?.termName) ?? text(record?.title);
}

const fact = (label: string, value: number | string): OverviewFact => ({
  label,
  value: typeof value === "number" ? value.toLocaleString() : value,
});

function periodOf(bootstrap: Json): string | null {
  const session = nameOf(bootstrap.activeSession);
  const term = nameOf(bootstrap.activeTerm);
  if (session === null && term === null) return null;
  return [session, term].filter((part) => part !== null).join(" • ");
}

function factsFor(role: string | undefined, b: Json): OverviewFact[] {
  switch (role) {
    case "DIRECTOR": {
      const summary = asObject(b.summary) ?? {};
      return [
        fact("Campuses", list(b.campuses).length),
        fact("Students", number(summary.totalStudents) ?? 0),
        fact("Teachers", number(summary.totalTeachers) ?? 0),
        fact("Campus administrators", list(b.admins).length),
        fact(
          "Co-admin approvals pending",
          number(summary.pendingAdminApprovals) ?? 0,
        ),
      ];
    }
    case "ADMIN": {
      const stats = asObject(b.stats) ?? {};
      return [
        fact(
          "Students",
          number(stats.activeStudentsCount) ??
            number(stats.totalStudentsCount) ??
            list(b.students).length,
        ),
        fact(
          "Teachers",
          number(stats.teachersCount) ?? list(b.teachers).length,
        ),
        fact("Parents", number(stats.parentsCount) ?? 0),
        fact("Class streams", list(b.classes).length),
        fact(
          "Score approvals pending",
          number(stats.pendingScoreApprovals) ?? 0,
        ),
      ];
    }
    case "TEACHER":
      return [
        fact("Subject assignments", list(b.subjectAssignments).length),
        fact("Classes headed", list(b.classTeacherAssignments).length),
        fact("Students", list(b.students).length),
        fact("Announcements", list(b.announcements).length),
      ];
    case "PARENT":
      return [
        fact("Children", list(b.children).length),
        fact("Messages", list(b.messages).length),
        fact("Unread", number(b.unreadCount) ?? 0),
      ];
    case "STUDENT": {
      const student = asObject(b.student) ?? {};
      const className = [nameOf(student.class), nameOf(student.classArm)]
        .filter((part) => part !== null)
        .join(" ");
      return [
        ...(className === "" ? [] : [fact("Class", className)]),
        fact("Subjects", list(b.subjects).length),
        fact("Report entries", list(b.allReportStatuses).length),
        fact("Announcements", list(b.announcements).length),
      ];
    }
    default:
      return [];
  }
}

export function overviewOf(
  session: SessionRecord,
  bootstrap: unknown,
): Overview {
  const b = asObject(bootstrap) ?? {};
  const school = asObject(b.school);
  const group = asObject(b.group);
  const place =
    text(school?.campusName) ??
    text(school?.name) ??
    text(group?.name) ??
    session.school.schoolName;
  const name = text(session.user.name) ?? "there";
  return {
    heading: `Welcome, ${name}`,
    place,
    period: periodOf(b),
    facts: factsFor(session.user.role, b),
  };
}

/**
 * The branding a bootstrap carries (the school's, or the group's for a
 * director): the fields that differ from the session's school record, or
 * null when nothing differs.
 */
export function brandingUpdate(
  current: SchoolRecord,
  bootstrap: unknown,
): Partial<SchoolRecord> | null {
  const b = asObject(bootstrap);
  const source = asObject(b?.group) ?? asObject(b?.school);
  if (source === null) return null;
  const candidate: Partial<SchoolRecord> = {};
  const primary = text(source.themePrimary);
  const secondary = text(source.themeSecondary);
  const givenLogo = text(source.logoUrl);
  const logo = givenLogo === null ? null : resolveMediaUrl(givenLogo);
  const days = number(source.offlineAuthMaxDays);
  if (primary !== null && primary !== current.themePrimary) {
    candidate.themePrimary = primary;
  }
  if (secondary !== null && secondary !== current.themeSecondary) {
    candidate.themeSecondary = secondary;
  }
  if (logo !== null && logo !== current.logoUrl) candidate.logoUrl = logo;
  if (days !== null && days !== current.offlineAuthMaxDays) {
    candidate.offlineAuthMaxDays = days;
  }
  // A campus's own name is not the school's: only a group or single school renames.
  const name =
    text(asObject(b?.group)?.name) ??
    (current.isMultiCampus ? null : text(source.name));
  if (name !== null && name !== current.schoolName) candidate.schoolName = name;
  return Object.keys(candidate).length === 0 ? null : candidate;
}
