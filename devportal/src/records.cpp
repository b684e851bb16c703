/*
 * Builds the JSON records that endpoints send, straight from SQL rows. The column aliases are
 * already the JSON keys, so the code after a query mostly turns 0/1 columns into booleans, nests
 * related objects and removes helper columns. Renaming an alias therefore changes the API. Records
 * looked up by id come back as null when no row matches, which callers must test. userRecord
 * builds on studentRecord for a parent's children and for a student's own profile, so a change
 * there shows up in sign-in answers too.
 */
#include "records.h"

#include "auth.h"
#include "store.h"

namespace korvane::devportal {

// The fallback for groups without a logo URL of their own: group "g1" gets "/media/logos/g1.svg".
std::string logoPath(const std::string& groupId) { return "/media/logos/" + groupId + ".svg"; }

// Combines the group row with its campuses, oldest first. The first campus supplies `id` and
// `schoolId`, which are null when the group has none. `groupId` and `groupName` are filled in only
// for multi-campus groups.
Json schoolRecord(Store& store, const std::string& groupId) {
  Json g = store.first(
      "SELECT id, name, subdomain, email, logo_url AS logoUrl, theme_primary AS themePrimary, "
      "theme_secondary AS themeSecondary, offline_auth_max_days AS offlineAuthMaxDays, "
      "is_multi_campus AS multi, is_demo_locked AS demoLocked FROM groups WHERE id = ?",
      groupId);
  if (g.is_null()) return nullptr;
  Json campuses = store.rows(
      "SELECT id, name, campus_name AS campusName, theme_primary AS themePrimary, "
      "theme_secondary AS themeSecondary, status FROM schools WHERE group_id = ? "
      "ORDER BY created_at, id",
      groupId);
  // A campus without its own colour loses the key instead of carrying null. campusRecord differs:
  // it fills the gap with the group's colour.
  for (Json& c : campuses) {
    if (c["themePrimary"].is_null()) c.erase("themePrimary");
    if (c["themeSecondary"].is_null()) c.erase("themeSecondary");
  }
  bool multi = g["multi"].get<std::int64_t>() != 0;
  std::string firstCampus = campuses.empty() ? std::string() : campuses[0]["id"].get<std::string>();
  std::string logo = g["logoUrl"].is_string() ? g["logoUrl"].get<std::string>() : logoPath(groupId);
  return {
      {"id", firstCampus.empty() ? Json(nullptr) : Json(firstCampus)},
      {"schoolId", firstCampus.empty() ? Json(nullptr) : Json(firstCampus)},
      {"name", g["name"]},
      {"schoolName", g["name"]},
      {"subdomain", g["subdomain"]},
      {"email", g["email"]},
      {"groupId", multi ? Json(groupId) : Json(nullptr)},
      {"groupName", multi ? g["name"] : Json(nullptr)},
      {"isMultiCampus", multi},
      {"campuses", campuses},
      {"themePrimary", g["themePrimary"]},
      {"themeSecondary", g["themeSecondary"]},
      {"logoUrl", logo},
      {"offlineAuthMaxDays", g["offlineAuthMaxDays"]},
      {"isDemoLocked", g["demoLocked"].get<std::int64_t>() != 0},
  };
}

// Edits the joined row in place, so any column added to the query also appears in the answer.
// COALESCE picks the campus colour first: with a null campus colour and "#123456" on the group,
// the answer holds "#123456".
Json campusRecord(Store& store, const std::string& campusId) {
  Json c = store.first(
      "SELECT s.id, s.name, s.campus_name AS campusName, s.address, s.status, "
      "COALESCE(s.theme_primary, g.theme_primary) AS themePrimary, "
      "COALESCE(s.theme_secondary, g.theme_secondary) AS themeSecondary, g.id AS gid, "
      "g.name AS groupName, g.subdomain, g.is_multi_campus AS multi, "
      "g.offline_auth_max_days AS offlineAuthMaxDays, g.logo_url AS logoUrl "
      "FROM schools s JOIN groups g ON g.id = s.group_id WHERE s.id = ?",
      campusId);
  if (c.is_null()) return nullptr;
  bool multi = c["multi"].get<std::int64_t>() != 0;
  // Copied out before the helper column is erased below; `groupId` itself is exposed only for
  // multi-campus groups, as in schoolRecord.
  std::string gid = c["gid"];
  if (!c["logoUrl"].is_string()) c["logoUrl"] = logoPath(gid);
  c["schoolId"] = c["id"];
  c["groupId"] = multi ? Json(gid) : Json(nullptr);
  c["groupName"] = multi ? c["groupName"] : Json(nullptr);
  c["isMultiCampus"] = multi;
  c.erase("gid");
  c.erase("multi");
  return c;
}

// The inner join on users means that a student without a user account counts as not found. Class,
// arm and campus are left joins, so a student lacking one of them is still returned, with null
// names.
Json studentRecord(Store& store, const std::string& studentId) {
  Json s = store.first(
      "SELECT st.id, st.user_id AS userId, st.first_name AS firstName, st.last_name AS lastName, "
      "st.middle_name AS middleName, st.admission_number AS admissionNumber, st.gender, "
      "st.date_of_birth AS dateOfBirth, st.class_id AS classId, st.class_arm_id AS classArmId, "
      "st.school_id AS schoolId, st.status, st.passport_photo AS passportPhoto, "
      "st.parent_name AS parentName, st.parent_phone AS parentPhone, "
      "st.parent_email AS parentEmail, st.address, st.created_at AS createdAtMs, "
      "c.name AS className, a.name AS classArmName, sc.name AS campusName, u.email AS email "
      "FROM students st JOIN users u ON u.id = st.user_id "
      "LEFT JOIN classes c ON c.id = st.class_id LEFT JOIN class_arms a ON a.id = st.class_arm_id "
      "LEFT JOIN schools sc ON sc.id = st.school_id WHERE st.id = ?",
      studentId);
  if (s.is_null()) return nullptr;
  // Both name columns must hold text, as get<std::string>() throws on null.
  s["name"] = s["firstName"].get<std::string>() + " " + s["lastName"].get<std::string>();
  // A student without a class still gets a `class` object, with null id and name, whereas a
  // missing arm makes `classArm` itself null. The flat keys stay next to the nested ones.
  s["class"] = {{"id", s["classId"]}, {"name", s["className"]}};
  s["classArm"] = s["classArmId"].is_null()
                      ? Json(nullptr)
                      : Json{{"id", s["classArmId"]}, {"name", s["classArmName"]}};
  s["user"] = {{"id", s["userId"]}, {"email", s["email"]}};
  s["createdAt"] = isoTime(s["createdAtMs"].get<std::int64_t>());
  s.erase("createdAtMs");
  return s;
}

// Lists a campus in class order, then by last and first name. SQLite sorts nulls first, so
// students without a class lead the list. Each student costs one more query through studentRecord.
Json studentsOfCampus(Store& store, const std::string& campusId) {
  Json out = Json::array();
  Stmt s = store.prepare(
      "SELECT st.id FROM students st LEFT JOIN classes c ON c.id = st.class_id "
      "WHERE st.school_id = ? ORDER BY c.ordinal, st.last_name, st.first_name");
  s.bind(campusId);
  // The ids are read to the end first, so that the studentRecord queries do not run in the middle
  // of stepping this statement.
  std::vector<std::string> ids;
  while (s.step()) ids.push_back(s.text(0));
  for (const auto& id : ids) out.push_back(studentRecord(store, id));
  return out;
}

// Newest session first, each with its terms in ordinal order. The terms come from one query per
// session, and a session without any gets an empty list.
Json calendarOf(Store& store, const std::string& campusId) {
  Json sessions = store.rows(
      "SELECT id, name, is_active AS isActive, start_date AS startDate, end_date AS endDate "
      "FROM academic_sessions WHERE school_id = ? ORDER BY start_date DESC",
      campusId);
  for (Json& s : sessions) {
    s["isActive"] = s["isActive"].get<std::int64_t>() != 0;
    Json terms = store.rows(
        "SELECT id, name, ordinal, is_active AS isActive, start_date AS startDate, "
        "end_date AS endDate, session_id AS sessionId FROM terms WHERE session_id = ? "
        "ORDER BY ordinal",
        s["id"].get<std::string>());
    for (Json& t : terms) t["isActive"] = t["isActive"].get<std::int64_t>() != 0;
    s["terms"] = terms;
  }
  return sessions;
}

// Null when no session is active. The query has no ordering, so it relies on at most one active
// session per campus.
Json activeSession(Store& store, const std::string& campusId) {
  return store.first(
      "SELECT id, name, start_date AS startDate, end_date AS endDate FROM academic_sessions "
      "WHERE school_id = ? AND is_active = 1",
      campusId);
}

// Looks at the term's own flag and campus, not at the active session. Whether the two agree
// depends on how the flags were set; `sessionId` lets a caller compare them.
Json activeTerm(Store& store, const std::string& campusId) {
  return store.first(
      "SELECT id, name, session_id AS sessionId, start_date AS startDate, end_date AS endDate "
      "FROM terms WHERE school_id = ? AND is_active = 1",
      campusId);
}

// Starts from columns common to all roles and adds parts by role. `classTeacherAssignments` and
// `children` are present for everyone, as empty lists where they do not apply, while the student
// keys appear only for a student with a profile row. The query reports only whether a sealed TOTP
// secret exists, so the secret never enters the record.
Json userRecord(Store& store, const std::string& userId) {
  Json u = store.first(
      "SELECT u.id, u.name, u.email, u.role, u.role_title AS roleTitle, u.school_id AS schoolId, "
      "u.group_id AS groupId, u.phone, u.gender, u.must_change_password AS mustChangePassword, "
      "u.totp_secret_sealed IS NOT NULL AS twoFactorEnabled, s.name AS schoolName, "
      "s.campus_name AS campusName, g.is_multi_campus AS multi "
      "FROM users u JOIN groups g ON g.id = u.group_id LEFT JOIN schools s ON s.id = u.school_id "
      "WHERE u.id = ?",
      userId);
  if (u.is_null()) return nullptr;
  u["mustChangePassword"] = u["mustChangePassword"].get<std::int64_t>() != 0;
  u["twoFactorEnabled"] = u["twoFactorEnabled"].get<std::int64_t>() != 0;
  // A single-campus school does not show its group id, the same rule as in schoolRecord and
  // campusRecord.
  if (u["multi"].get<std::int64_t>() == 0) u["groupId"] = nullptr;
  u.erase("multi");
  std::string role = u["role"];

  Json assignments = Json::array();
  if (role == "TEACHER") {
    // A teacher may be assigned to a whole class; the arm is then null, and so is `classArm`.
    assignments = store.rows(
        "SELECT a.id, a.class_id AS classId, a.class_arm_id AS classArmId, c.name AS className, "
        "r.name AS classArmName FROM class_teacher_assignments a JOIN classes c ON "
        "c.id = a.class_id LEFT JOIN class_arms r ON r.id = a.class_arm_id "
        "WHERE a.teacher_user_id = ? ORDER BY c.ordinal, a.id",
        userId);
    for (Json& a : assignments) {
      a["class"] = {{"id", a["classId"]}, {"name", a["className"]}};
      a["classArm"] = a["classArmId"].is_null()
                          ? Json(nullptr)
                          : Json{{"id", a["classArmId"]}, {"name", a["classArmName"]}};
    }
  }
  u["classTeacherAssignments"] = assignments;
  u["hasClassTeacherRole"] = !assignments.empty();

  Json children = Json::array();
  if (role == "PARENT") {
    Stmt s = store.prepare(
        "SELECT student_id FROM parent_children WHERE parent_user_id = ? ORDER BY created_at, "
        "student_id");
    s.bind(userId);
    // Ids first, records second, for the same reason as in studentsOfCampus.
    std::vector<std::string> ids;
    while (s.step()) ids.push_back(s.text(0));
    for (const auto& id : ids) {
      Json st = studentRecord(store, id);
      // A link whose student record cannot be built is left out, so the list may be shorter than
      // the number of links.
      if (st.is_null()) continue;
      // Copies a chosen subset, so a field added to studentRecord, such as an address or birth
      // date, does not reach parents by itself.
      children.push_back({{"id", st["id"]},
                          {"firstName", st["firstName"]},
                          {"lastName", st["lastName"]},
                          {"name", st["name"]},
                          {"admissionNumber", st["admissionNumber"]},
                          {"schoolId", st["schoolId"]},
                          {"campusName", st["campusName"]},
                          {"classId", st["classId"]},
                          {"className", st["className"]},
                          {"classArmId", st["classArmId"]},
                          {"classArmName", st["classArmName"]}});
    }
  }
  u["children"] = children;

  if (role == "STUDENT") {
    Json st = store.first("SELECT id FROM students WHERE user_id = ?", userId);
    if (!st.is_null()) {
      // Not null here: the profile row was just found, and the user row its join needs was loaded
      // at the top of this function.
      Json rec = studentRecord(store, st["id"]);
      u["studentProfileId"] = rec["id"];
      u["admissionNumber"] = rec["admissionNumber"];
      u["classId"] = rec["classId"];
      u["classArmId"] = rec["classArmId"];
      u["className"] = rec["className"];
      u["classArmName"] = rec["classArmName"];
      u["passportPhoto"] = rec["passportPhoto"];
      u["studentProfile"] = {
          {"id", rec["id"]},           {"admissionNumber", rec["admissionNumber"]},
          {"classId", rec["classId"]}, {"classArmId", rec["classArmId"]},
          {"class", rec["class"]},     {"passportPhoto", rec["passportPhoto"]}};
    }
  }
  return u;
}

// Audiences are currently named exactly like roles. notificationsFor passes the user's role
// through here before matching it against the stored list.
std::string audienceOf(const std::string& role) { return role; }

// Selects the rows in SQL and then tidies them for the client. `campusId` is used as given,
// without comparing it to the user's campuses, so the caller must have settled that the user may
// view it.
Json notificationsFor(Store& store, const Principal& user, const std::string& campusId,
                      std::int64_t limit) {
  // A notification reaches a user when it names the user, or when it is addressed to the user's
  // audience on one of the campuses in view (a campus-less one reaches the whole group).
  std::vector<std::string> campuses;
  if (!campusId.empty()) {
    campuses.push_back(campusId);
  } else {
    campuses = user.campuses;
  }
  // Joins the campuses into one text parameter. The query wraps both the list and the searched id
  // in commas, so "c1" is not found inside "c10,c2": ",c1," does not occur in ",c10,c2,".
  std::string campusList;
  for (const auto& c : campuses) {
    if (!campusList.empty()) campusList += ',';
    campusList += c;
  }
  // The first branch takes notifications naming the user, from any campus when `campusId` is
  // empty. The second takes those naming nobody, filtered by campus and audience; ADMIN and
  // DIRECTOR pass every audience. The numbered parameters let one bound value serve several
  // places, so their order must match the arguments. Sorting by id after the time keeps the order
  // stable for equal times.
  Json rows = store.rows(
      "SELECT n.id, n.title, n.body, n.source, n.category, n.sender_name AS senderName, "
      "n.route_tab AS routeTab, n.attachment_json AS attachment, n.school_id AS campusId, "
      "n.created_at AS createdAtMs, (r.user_id IS NOT NULL) AS isRead "
      "FROM notifications n LEFT JOIN notification_reads r ON r.notification_id = n.id AND "
      "r.user_id = ?1 "
      "WHERE n.group_id = ?2 AND ("
      "  (n.user_id = ?1 AND (n.school_id IS NULL OR ?3 = '' OR instr(',' || ?4 || ',', "
      "   ',' || n.school_id || ',') > 0)) OR "
      "  (n.user_id IS NULL AND (n.school_id IS NULL OR instr(',' || ?4 || ',', "
      "   ',' || n.school_id || ',') > 0) AND "
      "   (n.audience IS NULL OR ?5 IN ('ADMIN', 'DIRECTOR') OR "
      "    instr(',' || n.audience || ',', ',' || ?5 || ',') > 0))) "
      "ORDER BY n.created_at DESC, n.id LIMIT ?6",
      user.userId, user.groupId, campusId, campusList, audienceOf(user.role), limit);
  for (Json& n : rows) {
    n["isRead"] = n["isRead"].get<std::int64_t>() != 0;
    n["createdAt"] = isoTime(n["createdAtMs"].get<std::int64_t>());
    n.erase("createdAtMs");
    if (n["attachment"].is_string()) {
      // With exceptions turned off, malformed JSON gives a discarded value. It becomes null and
      // the loop below drops the key, so one bad attachment does not fail the whole list.
      Json a = Json::parse(n["attachment"].get<std::string>(), nullptr, false);
      n["attachment"] = a.is_discarded() ? Json(nullptr) : a;
    }
    // Only these four optional keys are dropped when null; a notification without a campus keeps
    // `campusId` as null.
    for (const char* k : {"category", "senderName", "routeTab", "attachment"}) {
      if (n[k].is_null()) n.erase(k);
    }
  }
  return rows;
}

}  // namespace korvane::devportal
