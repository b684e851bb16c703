// The five workspace bootstraps: the whole first screen of each role, read from the store.
#include "records.h"
#include "routes.h"
#include "server.h"

#include <map>
#include <set>

namespace korvane::devportal {

namespace {

// Builds the first screen of each of five roles as one JSON reply. Every handler identifies the
// user, checks the role, then takes the store lock and keeps it until it returns, so writers using
// that lock cannot change data between its queries. The query helpers here take no lock and rely
// on the caller holding it. They return flat joined rows, which are then reshaped into nested
// objects, mostly by withNames, so the column aliases in the SQL are tied to the keys the client
// receives.
Json reportStatusesOf(Store& store, const std::string& studentId) {
  Json rows = store.rows(
      "SELECT r.id, r.is_published AS isPublished, r.term_id AS termId, r.session_id AS sessionId, "
      "t.name AS termName, t.end_date AS termEndDate, s.name AS sessionName "
      "FROM report_statuses r JOIN terms t ON t.id = r.term_id JOIN academic_sessions s ON "
      "s.id = r.session_id WHERE r.student_id = ? ORDER BY s.start_date DESC, t.ordinal DESC",
      studentId);
  // Moves the joined names into nested term and session objects and removes the flat copies.
  // termId and sessionId stay at the top level as well.
  for (Json& r : rows) {
    r["isPublished"] = r["isPublished"].get<std::int64_t>() != 0;
    r["term"] = {{"id", r["termId"]}, {"name", r["termName"]}, {"endDate", r["termEndDate"]}};
    r["session"] = {{"id", r["sessionId"]}, {"name", r["sessionName"]}};
    r.erase("termName");
    r.erase("termEndDate");
    r.erase("sessionName");
  }
  return rows;
}

// Returns the subjects of one class as seen from one arm. A placement without an arm counts for
// the whole class: with Maths placed class-wide and Art in arm B, a student of arm A gets Maths
// and a student of arm B gets both. A null armId is bound as an empty string, which leaves the
// class-wide placements.
Json subjectsOfClass(Store& store, const std::string& classId, const Json& armId) {
  return store.rows(
      "SELECT s.id, s.name, s.code, p.class_id AS classId, p.class_arm_id AS classArmId "
      "FROM subject_placements p JOIN subjects s ON s.id = p.subject_id WHERE p.class_id = ? AND "
      "(p.class_arm_id IS NULL OR p.class_arm_id = ?) ORDER BY s.name",
      classId, armId.is_string() ? armId.get<std::string>() : std::string());
}

// Lists a campus's bills, newest first; an empty classId drops the class filter. The left joins
// keep a bill that has no class, term or session, and its nested object then holds a null id and
// name instead of being null itself.
Json billsOf(Store& store, const std::string& campusId, const std::string& classId) {
  Json rows = store.rows(
      "SELECT b.id, b.title, b.description, b.status, b.items_json AS items, "
      "b.total_amount AS totalAmount, b.class_id AS classId, c.name AS className, "
      "t.id AS termId, t.name AS termName, s.id AS sessionId, s.name AS sessionName, "
      "sc.name AS campusName FROM bills b LEFT JOIN classes c ON c.id = b.class_id "
      "LEFT JOIN terms t ON t.id = b.term_id LEFT JOIN academic_sessions s ON s.id = b.session_id "
      "JOIN schools sc ON sc.id = b.school_id "
      "WHERE b.school_id = ? AND (? = '' OR b.class_id = ?) ORDER BY b.created_at DESC",
      campusId, classId, classId);
  for (Json& b : rows) {
    // Items are stored as JSON text. The last argument turns exceptions off, so malformed text
    // gives a discarded value and does not abort the whole reply.
    b["items"] = Json::parse(b["items"].get<std::string>(), nullptr, false);
    b["class"] = {{"id", b["classId"]}, {"name", b["className"]}};
    b["term"] = {{"id", b["termId"]}, {"name", b["termName"]}};
    b["session"] = {{"id", b["sessionId"]}, {"name", b["sessionName"]}};
  }
  return rows;
}

// Counts active students per class and per arm, with one further query for the arms of each class.
// The class count also includes students without an arm, so it can exceed the sum of its arms: 30
// in a class with arms of 14 and 15 means one student has none.
Json classesOf(Store& store, const std::string& campusId) {
  Json classes = store.rows(
      "SELECT c.id, c.name, c.ordinal, (SELECT COUNT(*) FROM students st WHERE "
      "st.class_id = c.id AND st.status = 'ACTIVE') AS studentCount FROM classes c "
      "WHERE c.school_id = ? ORDER BY c.ordinal",
      campusId);
  for (Json& c : classes) {
    c["arms"] = store.rows(
        "SELECT a.id, a.name, a.class_id AS classId, (SELECT COUNT(*) FROM students st WHERE "
        "st.class_arm_id = a.id AND st.status = 'ACTIVE') AS studentCount FROM class_arms a "
        "WHERE a.class_id = ? ORDER BY a.name",
        c["id"].get<std::string>());
  }
  return classes;
}

// Gives one row per placement, not per subject: a subject placed in three classes appears three
// times. Here id is the placement and subjectId the subject, while in subjectsOfClass id is the
// subject itself.
Json campusSubjects(Store& store, const std::string& campusId) {
  return store.rows(
      "SELECT p.id, p.subject_id AS subjectId, s.name, s.code, p.class_id AS classId, "
      "p.class_arm_id AS classArmId FROM subject_placements p JOIN subjects s ON "
      "s.id = p.subject_id WHERE p.school_id = ? ORDER BY s.name, p.class_id",
      campusId);
}

// Works on its own copy and reshapes whatever aliases a query happened to select, so one function
// serves many queries. A query that selects a name such as subjectName must select subjectId too,
// or the nested id comes out null. The flat columns stay, except createdAtMs.
Json withNames(Json rows) {
  for (Json& r : rows) {
    if (r.contains("subjectName"))
      r["subject"] = {{"id", r["subjectId"]}, {"name", r["subjectName"]}};
    if (r.contains("className")) r["class"] = {{"id", r["classId"]}, {"name", r["className"]}};
    if (r.contains("classArmName")) {
      // A null arm id means the row covers the whole class, so classArm becomes null and not an
      // object with empty fields.
      r["classArm"] = r["classArmId"].is_null()
                          ? Json(nullptr)
                          : Json{{"id", r["classArmId"]}, {"name", r["classArmName"]}};
    }
    if (r.contains("teacherName"))
      r["teacher"] = {{"id", r["teacherId"]}, {"name", r["teacherName"]}};
    // Replaces the millisecond time with ISO text. Since createdAtMs is erased, a second pass over
    // the same rows leaves createdAt alone.
    if (r.contains("createdAtMs")) {
      r["createdAt"] = isoTime(r["createdAtMs"].get<std::int64_t>());
      r.erase("createdAtMs");
    }
  }
  return rows;
}

// Serves both sides of score approval: a teacher's id gives that teacher's submissions, an empty
// one gives the whole campus. The arm is a left join, because a submission may have none and would
// otherwise be dropped.
Json scoreSubmissions(Store& store, const std::string& campusId, const std::string& teacherId) {
  return withNames(store.rows(
      "SELECT x.id, x.status, x.subject_id AS subjectId, s.name AS subjectName, "
      "x.class_id AS classId, c.name AS className, x.class_arm_id AS classArmId, "
      "a.name AS classArmName, x.teacher_user_id AS teacherId, u.name AS teacherName, "
      "x.term_id AS termId, x.session_id AS sessionId, x.created_at AS createdAtMs "
      "FROM score_submissions x JOIN subjects s ON s.id = x.subject_id JOIN classes c ON "
      "c.id = x.class_id LEFT JOIN class_arms a ON a.id = x.class_arm_id JOIN users u ON "
      "u.id = x.teacher_user_id WHERE x.school_id = ? AND (? = '' OR x.teacher_user_id = ?) "
      "ORDER BY x.created_at DESC",
      campusId, teacherId, teacherId));
}

// Keeps school announcements and director circulars and drops notifications from other sources.
// The text is copied to content, and body remains.
Json announcementsOf(Store& store, const Principal& user, const std::string& campusId) {
  Json out = Json::array();
  for (Json& n : notificationsFor(store, user, campusId)) {
    if (n["source"] == "SCHOOL_ANNOUNCEMENT" || n["source"] == "DIRECTOR_CIRCULAR") {
      n["content"] = n["body"];
      out.push_back(n);
    }
  }
  return out;
}

// Fixed choices, the same for every campus, sent with the teacher workspace.
Json lookups() {
  return {{"clubs", {"Science Club", "Debate Society", "Press Club", "Red Cross", "Chess Club"}},
          {"prefectPositions",
           {"Head Boy", "Head Girl", "Sports Prefect", "Library Prefect", "Labour Prefect"}},
          {"classPositionTitles", {"Class Captain", "Assistant Class Captain"}}};
}

// The campus comes from the student record and not from the session, so calendar, subjects and
// announcements all follow the school the student is enrolled in.
ApiResult<Json> studentBootstrap(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  if (auto ok = requireRole(user.value(), {"STUDENT"}); !ok) return ok.error();
  Store& store = call.portal.store();
  auto lock = store.lock();
  // The user id is not the student id, so the student row is found first. An account with the role
  // but no such row gets a 404.
  Json row = store.first("SELECT id FROM students WHERE user_id = ?", user->userId);
  if (row.is_null()) return apiError(404, "Student record not found.", "NOT_FOUND");
  Json student = studentRecord(store, row["id"]);
  std::string campus = student["schoolId"];
  Json session = activeSession(store, campus);
  Json term = activeTerm(store, campus);
  return Json{{"student", student},
              {"school", campusRecord(store, campus)},
              {"activeSession", session},
              {"activeTerm", term},
              {"sessions", calendarOf(store, campus)},
              {"allReportStatuses", reportStatusesOf(store, student["id"])},
              {"subjects", subjectsOfClass(store, student["classId"], student["classArmId"])},
              {"mockExams", Json::array()},
              {"eNotes", Json::array()},
              {"exams", Json::array()},
              {"announcements", announcementsOf(store, user.value(), campus)}};
}

// Finds the teacher who heads a student's class. The sort expression is 0 for an assignment to the
// arm and 1 for a class-wide one, so the arm's own teacher wins and the class-wide one is the
// fallback. A student without a class matches nothing and the result is null, which
// parentBootstrap tests for.
Json classTeacherOf(Store& store, const Json& student) {
  return store.first(
      "SELECT u.id, u.name, u.email FROM class_teacher_assignments a JOIN users u ON "
      "u.id = a.teacher_user_id WHERE a.class_id = ? AND (a.class_arm_id IS NULL OR "
      "a.class_arm_id = ?) ORDER BY a.class_arm_id IS NULL LIMIT 1",
      student["classId"].is_string() ? student["classId"].get<std::string>() : std::string(),
      student["classArmId"].is_string() ? student["classArmId"].get<std::string>() : std::string());
}

// Gathers the children first, since a parent account may have no school of its own and then
// borrows one from them.
ApiResult<Json> parentBootstrap(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  if (auto ok = requireRole(user.value(), {"PARENT"}); !ok) return ok.error();
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json children = Json::array();
  // Sorted by link time and then by id, so the order is stable; the first child in it can decide
  // which school is shown.
  Stmt s = store.prepare(
      "SELECT student_id FROM parent_children WHERE parent_user_id = ? ORDER BY created_at, "
      "student_id");
  s.bind(user->userId);
  // The ids are read out completely before the loop below runs several more queries for each
  // child.
  std::vector<std::string> ids;
  while (s.step()) ids.push_back(s.text(0));
  for (const auto& id : ids) {
    Json child = studentRecord(store, id);
    // A link whose student record cannot be loaded is left out, and the other children are still
    // shown.
    if (child.is_null()) continue;
    Json teacher = classTeacherOf(store, child);
    child["classTeacher"] = teacher;
    child["classTeacherName"] = teacher.is_null() ? Json(nullptr) : teacher["name"];
    child["allReportStatuses"] = reportStatusesOf(store, id);
    // Bills are looked up by the child's own school and class, so children at different campuses
    // each get their own.
    child["bills"] = billsOf(store, child["schoolId"], child["classId"]);
    children.push_back(child);
  }
  Json messages = Json::array();
  int unread = 0;
  // Unread messages are counted after the source filter, so the number agrees with the messages
  // actually sent. An unread notification of another kind does not add to it.
  for (Json& n : notificationsFor(store, user.value(), "")) {
    if (n["source"] != "SCHOOL_ANNOUNCEMENT") continue;
    unread += n["isRead"].get<bool>() ? 0 : 1;
    messages.push_back(n);
  }
  // The parent's own school is preferred, then that of the first child listed. With neither,
  // campus stays empty.
  std::string campus = user->schoolId.empty() && !children.empty()
                           ? children[0]["schoolId"].get<std::string>()
                           : user->schoolId;
  return Json{{"school", campusRecord(store, campus)},
              {"parent", {{"id", user->userId}, {"name", user->name}, {"email", user->email}}},
              {"children", children},
              {"messages", messages},
              {"unreadCount", unread}};
}

// Combines what the teacher heads with what the teacher teaches, and uses both to decide which
// students are sent.
ApiResult<Json> teacherBootstrap(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  if (auto ok = requireRole(user.value(), {"TEACHER"}); !ok) return ok.error();
  Store& store = call.portal.store();
  auto lock = store.lock();
  std::string campus = user->schoolId;
  Json me = userRecord(store, user->userId);
  Json assignments = me["classTeacherAssignments"];
  Json active = nullptr;
  // The class chosen in the session is used if the teacher still has it. Otherwise the first
  // assignment becomes active, and a teacher who heads no class gets null.
  for (const Json& a : assignments) {
    if (a["id"] == user->activeClassId) active = a;
  }
  if (active.is_null() && !assignments.empty()) active = assignments[0];

  Json subjectAssignments = withNames(store.rows(
      "SELECT x.id, x.subject_id AS subjectId, s.name AS subjectName, x.class_id AS classId, "
      "c.name AS className, x.class_arm_id AS classArmId, a.name AS classArmName "
      "FROM subject_assignments x JOIN subjects s ON s.id = x.subject_id JOIN classes c ON "
      "c.id = x.class_id LEFT JOIN class_arms a ON a.id = x.class_arm_id "
      "WHERE x.teacher_user_id = ? ORDER BY c.ordinal, s.name",
      user->userId));

  // Students of every class or arm the teacher heads or teaches.
  std::set<std::pair<std::string, std::string>> groups;
  // Each group is a pair of class and arm, with an empty arm standing for the whole class. Being a
  // set, it absorbs repeats, such as two subjects taught to the same arm.
  auto addGroup = [&](const Json& r) {
    groups.insert({r["classId"].get<std::string>(),
                   r["classArmId"].is_string() ? r["classArmId"].get<std::string>() : ""});
  };
  for (const Json& a : assignments) addGroup(a);
  for (const Json& a : subjectAssignments) addGroup(a);
  Json students = Json::array();
  for (const Json& st : studentsOfCampus(store, campus)) {
    std::string cls = str(st, "classId");
    std::string arm = str(st, "classArmId");
    // The first test finds the student's exact arm, the second a whole-class group. With {c1, ""}
    // every student of c1 is included; with {c1, a2} only those in arm a2. Going through the
    // students, and not the groups, adds each listed student once even when several groups match.
    if (groups.count({cls, arm}) || groups.count({cls, ""})) {
      Json copy = st;
      copy["subjectExclusions"] = Json::array();
      students.push_back(copy);
    }
  }
  Json session = activeSession(store, campus);
  Json term = activeTerm(store, campus);
  // A term or session named in the query string is reported as selected; otherwise the active one
  // is, or null when there is none. The choice changes only these two fields, since the queries in
  // this handler do not use it.
  std::string termId = trim(call.query("termId"));
  std::string sessionId = trim(call.query("sessionId"));
  return Json{
      {"teacher",
       {{"id", user->userId},
        {"name", user->name},
        {"email", user->email},
        {"isClassTeacher", !assignments.empty()}}},
      {"school", campusRecord(store, campus)},
      {"announcements", announcementsOf(store, user.value(), campus)},
      {"classTeacherAssignments", assignments},
      {"activeClassTeacher", active},
      {"subjectAssignments", subjectAssignments},
      {"classes", classesOf(store, campus)},
      {"sessions", calendarOf(store, campus)},
      {"activeTerm", term},
      {"activeSession", session},
      {"selectedTermId", !termId.empty() ? Json(termId) : (term.is_null() ? Json() : term["id"])},
      {"selectedSessionId",
       !sessionId.empty() ? Json(sessionId) : (session.is_null() ? Json() : session["id"])},
      {"mockExams", Json::array()},
      {"students", students},
      {"subjects", campusSubjects(store, campus)},
      {"scores", Json::array()},
      {"mockScores", Json::array()},
      {"scoreSubmissions", scoreSubmissions(store, campus, user->userId)},
      {"mockSubmissions", Json::array()},
      {"studentReportData", Json::array()},
      {"reportSheetSessions", Json::array()},
      {"termlyReportSubmissions", Json::array()},
      {"commentCategories", Json::array()},
      {"lookups", lookups()}};
}

// Open to administrators and directors. The statistics are mostly counted from the lists already
// loaded, so the figures agree with the rows sent beside them.
ApiResult<Json> adminBootstrap(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  if (auto ok = requireRole(user.value(), {"ADMIN", "DIRECTOR"}); !ok) return ok.error();
  // The campus the session is opened on, not the user's own school. It can be empty, and the
  // workspace covers exactly one campus, so the request is then refused before any query.
  std::string campus = user->campusId;
  if (campus.empty()) {
    return apiError(400, "Choose a campus to open its administration workspace.",
                    "CAMPUS_REQUIRED");
  }
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json students = studentsOfCampus(store, campus);
  Json teachers = store.rows(
      "SELECT u.id, u.id AS userId, u.name, u.email, u.phone, u.gender, "
      "u.account_state AS accessStatus, u.must_change_password AS mustChangePassword, "
      "u.created_at AS createdAtMs FROM users u WHERE u.school_id = ? AND u.role = 'TEACHER' "
      "ORDER BY u.name",
      campus);
  // Runs two more queries per teacher, one for classes headed and one for subjects taught. Both go
  // through withNames, so each role carries nested class and arm objects.
  for (Json& t : teachers) {
    std::string id = t["id"];
    t["mustChangePassword"] = t["mustChangePassword"].get<std::int64_t>() != 0;
    t["classRoles"] = withNames(store.rows(
        "SELECT a.id, a.class_id AS classId, c.name AS className, a.class_arm_id AS classArmId, "
        "r.name AS classArmName FROM class_teacher_assignments a JOIN classes c ON "
        "c.id = a.class_id LEFT JOIN class_arms r ON r.id = a.class_arm_id WHERE "
        "a.teacher_user_id = ?",
        id));
    t["subjects"] = withNames(store.rows(
        "SELECT x.id, x.subject_id AS subjectId, s.name AS subjectName, x.class_id AS classId, "
        "c.name AS className, x.class_arm_id AS classArmId, a.name AS classArmName FROM "
        "subject_assignments x JOIN subjects s ON s.id = x.subject_id JOIN classes c ON "
        "c.id = x.class_id LEFT JOIN class_arms a ON a.id = x.class_arm_id WHERE "
        "x.teacher_user_id = ?",
        id));
    // Derived from the roles just loaded, so it must come after them.
    t["isClassTeacher"] = !t["classRoles"].empty();
  }
  // This pass is for the teachers' own rows and turns createdAtMs into createdAt. The nested lists
  // were converted inside the loop.
  teachers = withNames(teachers);
  // The empty teacher id asks for the whole campus, which the pending count below depends on.
  Json submissions = scoreSubmissions(store, campus, "");
  int pending = 0;
  for (const Json& s : submissions) pending += s["status"] == "PENDING" ? 1 : 0;
  // Active students are counted apart, because the total in the reply is the size of the whole
  // list whatever the status.
  int active = 0;
  for (const Json& s : students) active += s["status"] == "ACTIVE" ? 1 : 0;
  // DISTINCT counts people and not links: a parent with two children at this campus counts once.
  Json parents = store.first(
      "SELECT COUNT(DISTINCT pc.parent_user_id) AS n FROM parent_children pc JOIN students st ON "
      "st.id = pc.student_id WHERE st.school_id = ?",
      campus);
  Json me =
      store.first("SELECT name, role_title AS roleTitle FROM users WHERE id = ?", user->userId);
  Json school = campusRecord(store, campus);
  Json announcements = Json::array();
  // Narrower than announcementsOf: director circulars are left out here, and school announcements
  // alone are kept.
  for (Json& n : notificationsFor(store, user.value(), campus)) {
    if (n["source"] != "SCHOOL_ANNOUNCEMENT") continue;
    n["content"] = n["body"];
    announcements.push_back(n);
  }
  return Json{
      {"school", school},
      {"adminProfile",
       {{"name", me["name"]},
        {"roleTitle", user->role == "DIRECTOR" ? Json("Executive Director") : me["roleTitle"]},
        {"permissions", {"FULL_ADMIN"}}}},
      {"stats",
       {{"activeStudentsCount", active},
        {"totalStudentsCount", students.size()},
        {"teachersCount", teachers.size()},
        {"parentsCount", parents["n"]},
        {"pendingScoreApprovals", pending},
        {"activeExamsCount", 0},
        {"examsCount", 0}}},
      {"students", students},
      {"teachers", teachers},
      {"classes", classesOf(store, campus)},
      {"subjects", campusSubjects(store, campus)},
      {"sessions", calendarOf(store, campus)},
      {"activeSession", activeSession(store, campus)},
      {"activeTerm", activeTerm(store, campus)},
      {"scoreSubmissions", submissions},
      {"bills", billsOf(store, campus, "")},
      {"announcements", announcements},
      {"recentExams", Json::array()}};
}

// Covers the whole group and so needs no chosen campus, unlike adminBootstrap.
ApiResult<Json> directorBootstrap(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  if (auto ok = requireRole(user.value(), {"DIRECTOR"}); !ok) return ok.error();
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json school = schoolRecord(store, user->groupId);
  // One row per campus with its figures as subqueries, so a campus without students, staff or an
  // active term is still listed, with zeros or nulls. adminName is the administrator created
  // first.
  Json campuses = store.rows(
      "SELECT s.id, s.name, s.campus_name AS campusName, s.status, s.created_at AS createdAtMs, "
      "(SELECT name FROM users WHERE school_id = s.id AND role = 'ADMIN' ORDER BY created_at "
      "LIMIT 1) AS adminName, "
      "(SELECT name FROM academic_sessions WHERE school_id = s.id AND is_active = 1) AS "
      "activeSession, "
      "(SELECT name FROM terms WHERE school_id = s.id AND is_active = 1) AS activeTerm, "
      "(SELECT COUNT(*) FROM students WHERE school_id = s.id AND status = 'ACTIVE') AS students, "
      "(SELECT COUNT(*) FROM users WHERE school_id = s.id AND role = 'TEACHER') AS teachers, "
      "(SELECT COUNT(*) FROM classes WHERE school_id = s.id) AS classes "
      "FROM schools s WHERE s.group_id = ? ORDER BY s.created_at, s.id",
      user->groupId);
  std::int64_t totalStudents = 0, totalTeachers = 0;
  // Moves the three counts into stats while adding up the group totals: campuses of 120 and 80
  // active students give 200. The flat keys are erased last because the sums read them.
  for (Json& c : campuses) {
    c["stats"] = {
        {"activeStudents", c["students"]}, {"teachers", c["teachers"]}, {"classes", c["classes"]}};
    totalStudents += c["students"].get<std::int64_t>();
    totalTeachers += c["teachers"].get<std::int64_t>();
    c.erase("students");
    c.erase("teachers");
    c.erase("classes");
  }
  campuses = withNames(campuses);
  Json admins = withNames(
      store.rows("SELECT u.id, u.id AS userId, u.name, u.email, u.role_title AS roleTitle, "
                 "u.school_id AS campusId, s.name AS campusName, u.is_approved AS isApproved, "
                 "u.created_at AS createdAtMs FROM users u JOIN schools s ON s.id = u.school_id "
                 "WHERE u.group_id = ? AND u.role = 'ADMIN' ORDER BY s.created_at, u.name",
                 user->groupId));
  int pending = 0;
  // The stored integer is replaced by a boolean before it is counted, so the second read asks for
  // a bool. Reading in the other order would fail on the type.
  for (Json& a : admins) {
    a["isApproved"] = a["isApproved"].get<std::int64_t>() != 0;
    pending += a["isApproved"].get<bool>() ? 0 : 1;
  }
  // Executive circulars: one notification per recipient administrator, gathered per circular.
  std::map<std::string, Json> circulars;
  // The map sorts by key, so this list remembers the order in which circulars were first met,
  // which is newest first.
  std::vector<std::string> order;
  Stmt s = store.prepare(
      "SELECT n.title, n.body, n.sender_name, n.created_at, n.user_id, u.name, n.id FROM "
      "notifications n JOIN users u ON u.id = n.user_id WHERE n.group_id = ? AND "
      "n.source = 'DIRECTOR_CIRCULAR' ORDER BY n.created_at DESC");
  s.bind(user->groupId);
  while (s.step()) {
    // Title and creation time identify a circular. One sent to three administrators is three rows
    // with the same key and becomes one entry with three targets, while the same title sent at
    // another time stays separate.
    std::string key = s.text(0) + "\n" + std::to_string(s.i64(3));
    if (!circulars.count(key)) {
      // The entry takes its id and text from the first row met, so the id is that of one
      // recipient's notification. Later rows with the same key add only their recipient.
      circulars[key] = {{"id", s.text(6)},
                        {"title", s.text(0)},
                        {"content", s.text(1)},
                        {"senderName", s.text(2)},
                        {"createdAt", isoTime(s.i64(3))},
                        {"targetAdminIds", Json::array()},
                        {"targetAdmins", Json::array()}};
      order.push_back(key);
    }
    circulars[key]["targetAdminIds"].push_back(s.text(4));
    circulars[key]["targetAdmins"].push_back({{"id", s.text(4)}, {"name", s.text(5)}});
  }
  Json announcements = Json::array();
  for (const auto& k : order) announcements.push_back(circulars[k]);
  return Json{{"group",
               {{"id", user->groupId},
                {"name", school["name"]},
                {"subdomain", school["subdomain"]},
                {"email", school["email"]},
                {"logoUrl", school["logoUrl"]},
                {"themePrimary", school["themePrimary"]},
                {"themeSecondary", school["themeSecondary"]},
                {"offlineAuthMaxDays", school["offlineAuthMaxDays"]}}},
              {"school", school},
              {"campuses", campuses},
              {"admins", admins},
              {"announcements", announcements},
              {"summary",
               {{"pendingAdminApprovals", pending},
                {"totalStudents", totalStudents},
                {"totalTeachers", totalTeachers}}}};
}

}  // namespace

// All five are plain reads and are registered for GET. Each handler checks the role itself, so
// registration carries no access rule.
void registerBootstrapRoutes(Portal& portal) {
  portal.route(Method::kGet, "/api/portal/student/bootstrap", studentBootstrap);
  portal.route(Method::kGet, "/api/portal/parent/bootstrap", parentBootstrap);
  portal.route(Method::kGet, "/api/portal/teacher/bootstrap", teacherBootstrap);
  portal.route(Method::kGet, "/api/portal/admin/bootstrap", adminBootstrap);
  portal.route(Method::kGet, "/api/portal/director/bootstrap", directorBootstrap);
}

}  // namespace korvane::devportal
