// The student as the Exam Room knows them: who sits the exam, in which class
// and school, with the school's branding and the token its uploads use.
import { nonBlankText as given, type SessionRecord } from "./records";

export interface ExamRoomStudent {
  /** The student profile's id, else the user's. */
  id: string;
  userId: string;
  name: string;
  /** The admission number, else the e-mail. */
  admissionNumber: string;
  classId: string | null;
  /** Class and arm names joined by a blank. */
  class: string;
  className: string | null;
  classArmId: string | null;
  classArmName: string | null;
  schoolId: string | null;
  schoolName: string;
  subdomain: string;
  /** The cached logo (a data URL), else its address. */
  logoUrl: string | null;
  themePrimary: string;
  themeSecondary: string;
  token: string;
}

export function examRoomStudent(session: SessionRecord): ExamRoomStudent {
  const { user, school } = session;
  const className = given(user.className);
  const classArmName = given(user.classArmName);
  return {
    id: given(user.studentProfileId) ?? user.id,
    userId: user.id,
    name: user.name ?? "",
    admissionNumber: given(user.admissionNumber) ?? user.email ?? "",
    classId: given(user.classId),
    class: `${className ?? ""} ${classArmName ?? ""}`.trim(),
    className,
    classArmId: given(user.classArmId),
    classArmName,
    schoolId: given(user.schoolId) ?? given(school.schoolId),
    schoolName: school.schoolName,
    subdomain: school.subdomain,
    logoUrl: given(school.cachedLogoDataUrl) ?? given(school.logoUrl),
    themePrimary: school.themePrimary,
    themeSecondary: school.themeSecondary,
    token: session.token,
  };
}
