// The navigation of each role's workspace, with the badges its bootstrap
// carries. A role's workspace owns its own list once it is built; until then
// the frame shows these.
import { asObject, finiteNumber as count, listOf as list } from "./records";
import type { NavItem } from "./shellTypes";

type Json = Record<string, unknown>;

function firstCount(...values: unknown[]): number | null {
  for (const value of values) {
    const n = count(value);
    if (n !== null) return n;
  }
  return null;
}

function pending(submissions: unknown): number {
  return list(submissions).filter(
    (entry) => asObject(entry)?.status === "PENDING",
  ).length;
}

const notifications = (unread: number | null): NavItem => ({
  id: "notifications",
  label: "Notifications",
  icon: "bell",
  badge: unread,
});

function directorNavigation(bootstrap: Json | null): NavItem[] {
  const summary = asObject(bootstrap?.summary);
  return [
    { id: "overview", label: "Executive Overview", icon: "dashboard" },
    { id: "announcements", label: "Announcements", icon: "megaphone" },
    notifications(null),
    { id: "campuses", label: "Campuses", icon: "building" },
    {
      id: "personnel",
      label: "Campus Personnel",
      icon: "people",
      children: [
        { id: "admins", label: "Campus Administrators" },
        { id: "teachers", label: "Teachers & Class Teachers" },
        {
          id: "approvals",
          label: "Co-Admin Approvals",
          badge: count(summary?.pendingAdminApprovals),
        },
      ],
    },
    {
      id: "oversight",
      label: "Academic Oversight",
      icon: "book",
      children: [
        { id: "exams", label: "Exams & CBT Hub" },
        { id: "curriculum", label: "Curriculum & Schemes" },
        { id: "lesson_notes", label: "Lesson Notes" },
        { id: "enotes", label: "E-Notes Oversight" },
        { id: "broadsheet", label: "Master Broadsheets" },
        { id: "report_cards", label: "Report Cards" },
      ],
    },
    {
      id: "analytics",
      label: "Campus Analytics",
      icon: "chart",
      children: [
        { id: "analytics_students", label: "Students & Enrollment" },
        { id: "analytics_academics", label: "Academic Progress" },
        { id: "analytics_cbt", label: "CBT & Exams" },
        { id: "analytics_reports", label: "Report Cards" },
        { id: "analytics_staff", label: "Staff & Admins" },
      ],
    },
    {
      id: "institution",
      label: "Institution",
      icon: "settings",
      children: [{ id: "settings", label: "Platform Settings" }],
    },
  ];
}

function adminNavigation(bootstrap: Json | null): NavItem[] {
  const stats = asObject(bootstrap?.stats);
  const students = firstCount(
    stats?.activeStudentsCount,
    stats?.totalStudentsCount,
    bootstrap === null ? null : list(bootstrap.students).length,
  );
  const teachers = firstCount(
    stats?.teachersCount,
    bootstrap === null ? null : list(bootstrap.teachers).length,
  );
  const approvals = firstCount(
    stats?.pendingScoreApprovals,
    bootstrap === null ? null : pending(bootstrap.scoreSubmissions),
  );
  const lengthOf = (field: string) =>
    bootstrap === null ? null : list(bootstrap[field]).length;
  return [
    { id: "overview", label: "Dashboard", icon: "dashboard" },
    {
      id: "announcements",
      label: "Announcements",
      icon: "megaphone",
      badge: lengthOf("announcements"),
    },
    {
      id: "personnel",
      label: "School Personnel",
      icon: "people",
      children: [
        { id: "students", label: "Students", badge: students },
        { id: "teachers", label: "Teachers", badge: teachers },
        { id: "parents", label: "Parents", badge: count(stats?.parentsCount) },
        { id: "administrators", label: "Administrators" },
      ],
    },
    {
      id: "academics_group",
      label: "Academics",
      icon: "book",
      children: [
        { id: "academics", label: "Academic Setup" },
        { id: "curriculum", label: "Curriculum & Schemes" },
        { id: "cbt", label: "Assessment Hub" },
        { id: "lesson_notes", label: "Lesson Notes" },
        { id: "enotes", label: "E-Notes" },
      ],
    },
    {
      id: "grades",
      label: "Grades & Reports",
      icon: "clipboard",
      children: [
        { id: "submissions", label: "Score Approvals", badge: approvals },
        { id: "broadsheet", label: "Broadsheet" },
        { id: "report_sheets", label: "Report Cards" },
        { id: "comments", label: "Management Comments" },
        { id: "reports_grading", label: "Grading Logic" },
      ],
    },
    {
      id: "management",
      label: "Management",
      icon: "settings",
      children: [
        { id: "bills", label: "School Bills", badge: lengthOf("bills") },
        { id: "notifications", label: "Notifications" },
        { id: "settings", label: "Portal Settings" },
      ],
    },
  ];
}

const SUBJECT_TEACHING = (assignments: number | null): NavItem[] => [
  { id: "my_classes", label: "My Classes", badge: assignments },
  { id: "upload_scores", label: "Upload Scores" },
  { id: "assessments", label: "Assessment Hub" },
  { id: "curriculum", label: "Curriculum & Schemes" },
  { id: "lesson_notes", label: "Lesson Note Studio" },
  { id: "enotes", label: "E-Notes" },
];

function teacherNavigation(
  bootstrap: Json | null,
  isClassTeacher: boolean,
): NavItem[] {
  const assignments =
    bootstrap === null ? null : list(bootstrap.subjectAssignments).length;
  const unread =
    bootstrap === null ? null : list(bootstrap.announcements).length;
  if (!isClassTeacher) {
    return [
      { id: "overview", label: "Dashboard", icon: "dashboard" },
      {
        id: "teaching",
        label: "Teaching Hub",
        icon: "book",
        children: SUBJECT_TEACHING(assignments),
      },
      notifications(unread),
    ];
  }
  const classSize = bootstrap === null ? null : list(bootstrap.students).length;
  return [
    { id: "overview", label: "Dashboard", icon: "dashboard" },
    {
      id: "classroom",
      label: "Class Room",
      icon: "people",
      children: [
        { id: "students", label: "Students", badge: classSize },
        { id: "subjects", label: "Subjects" },
        { id: "class_scores", label: "Class Scores" },
        { id: "report_sheets", label: "Report Sheets" },
      ],
    },
    {
      id: "teaching",
      label: "Subject Teaching",
      icon: "book",
      children: SUBJECT_TEACHING(assignments),
    },
    notifications(unread),
  ];
}

function parentNavigation(bootstrap: Json | null): NavItem[] {
  const children = bootstrap === null ? null : list(bootstrap.children).length;
  return [
    { id: "overview", label: "Dashboard", icon: "dashboard", badge: children },
    {
      id: "progress",
      label: "Child Progress",
      icon: "chart",
      children: [
        { id: "performance", label: "Performance" },
        { id: "curriculum", label: "Curriculum & Syllabus" },
        { id: "reports", label: "Report Sheets" },
        { id: "enotes", label: "E-Notes" },
      ],
    },
    { id: "bills", label: "School Bills", icon: "money" },
    notifications(count(bootstrap?.unreadCount)),
    { id: "consents", label: "Privacy & Consents", icon: "shield" },
  ];
}

function studentNavigation(bootstrap: Json | null): NavItem[] {
  const lengthOf = (field: string) =>
    bootstrap === null ? null : list(bootstrap[field]).length;
  return [
    { id: "overview", label: "Dashboard", icon: "dashboard" },
    {
      id: "academic",
      label: "Academic Hub",
      icon: "book",
      children: [
        { id: "cbt", label: "Assessment / CBT" },
        { id: "curriculum", label: "Curriculum & Syllabus" },
        {
          id: "enotes",
          label: "E-Notes",
          badge: lengthOf(
            bootstrap?.eNotes === undefined ? "enotes" : "eNotes",
          ),
        },
        {
          id: "reports",
          label: "Report Cards",
          badge: lengthOf("allReportStatuses"),
        },
        {
          id: "notifications",
          label: "Notifications",
          badge: lengthOf("announcements"),
        },
      ],
    },
  ];
}

/**
 * The navigation of a role's workspace. The bootstrap (null until it loads)
 * supplies the badges; a teacher's list depends on whether they head a class.
 */
export function navigationFor(
  role: string | undefined,
  bootstrap: unknown,
  options: { isClassTeacher?: boolean } = {},
): NavItem[] {
  const data = asObject(bootstrap);
  switch (role) {
    case "DIRECTOR":
      return directorNavigation(data);
    case "ADMIN":
      return adminNavigation(data);
    case "TEACHER": {
      const teacher = asObject(data?.teacher);
      const isClassTeacher =
        typeof teacher?.isClassTeacher === "boolean"
          ? teacher.isClassTeacher
          : (options.isClassTeacher ?? false);
      return teacherNavigation(data, isClassTeacher);
    }
    case "PARENT":
      return parentNavigation(data);
    case "STUDENT":
      return studentNavigation(data);
    default:
      return [{ id: "overview", label: "Dashboard", icon: "dashboard" }];
  }
}

/** Every tab id of a navigation, children included. */
export function navigationTabIds(items: readonly NavItem[]): string[] {
  return items.flatMap((item) =>
    item.children === undefined || item.children.length === 0
      ? [item.id]
      : item.children.map((child) => child.id),
  );
}

/**
 * The unread count shown until the notification centre has synced: the
 * parent bootstrap's count, else the number of announcements.
 */
export function unreadFallback(
  role: string | undefined,
  bootstrap: unknown,
): number {
  const data = asObject(bootstrap);
  if (data === null) return 0;
  if (role === "PARENT") return count(data.unreadCount) ?? 0;
  return list(data.announcements).length;
}

/**
 * The navigation with the notification centre's unread count on the
 * "notifications" entries that show a count.
 */
export function withCentreUnread(
  items: readonly NavItem[],
  unread: number | null,
): NavItem[] {
  if (unread === null) return [...items];
  const badged = (item: NavItem): NavItem => {
    const children = item.children?.map(badged);
    const own =
      item.id === "notifications" &&
      item.badge !== null &&
      item.badge !== undefined
        ? { ...item, badge: unread }
        : item;
    return children === undefined ? own : { ...own, children };
  };
  return items.map(badged);
}
