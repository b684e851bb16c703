// The exam service: the exams listed to a student, the full paper, submissions with their grading,
// upload slots for practical attachments, retake resets and the student's history; and the
// control calls through which tests publish exams, grade scripts and reset attempts.
//
// Ids in paths are read from the request line as sent and percent-decoded, so an id holding an
// encoded "/" still names one exam. Every student call is answered for the student behind the
// bearer token; a `studentId` naming someone else is refused, except for a queued submission of
// another student of the same campus (several candidates sit on one device).
#include "control.h"
#include "exams.h"
#include "routes.h"
#include "server.h"
#include "uploads.h"

#include <set>

namespace korvane::devportal {

namespace {

// The refusal in submit states this number as a literal, so the two must change together.
constexpr std::size_t kMaxIdLength = 200;
// A client clock a little ahead of ours is still believed; beyond that the receipt time is used.
constexpr std::int64_t kClockSlackMs = 5 * 60 * 1000;

// Returns -1 for anything that is not a hex digit, which percentDecode takes as "leave the percent
// sign alone".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences decoded; a "%" not followed by two hex digits stays as it is, "+" stays "+".
std::string percentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound requires two more characters, so a trailing "%4" is copied unchanged. "%2F" gives
    // 2 * 16 + 15 = 47, a slash. Decoding is a single pass: "%252F" becomes "%2F" and is not
    // decoded again.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The id between `prefix` and `suffix` in the path as the client sent it, percent-decoded.
std::string pathId(const Call& call, const std::string& prefix, const std::string& suffix) {
  std::string raw = call.req.target;
  // The query has to go first, as the suffix is compared with the end of the string.
  if (auto q = raw.find('?'); q != std::string::npos) raw = raw.substr(0, q);
  // The strict ">" demands at least one character of id. For "/api/cbt/exams/a%2Fb/full?x=1" the
  // query is cut, "a%2Fb" remains between prefix and suffix, and the result is "a/b". Any path
  // that does not fit falls back to the route's own capture.
  if (raw.size() > prefix.size() + suffix.size() && raw.compare(0, prefix.size(), prefix) == 0 &&
      raw.compare(raw.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return trim(
        percentDecode(raw.substr(prefix.size(), raw.size() - prefix.size() - suffix.size())));
  }
  return trim(call.match(1));
}

ApiError notStudent() {
  return apiError(403, "The exam service answers signed-in students only.", "ROLE_FORBIDDEN");
}

ApiError otherStudent() {
  return apiError(403, "You may only use the exam service for your own student account.",
                  "STUDENT_FORBIDDEN");
}

ApiError examNotFound() { return apiError(404, "Exam not found.", "EXAM_NOT_FOUND"); }

// The student behind the bearer token.
ApiResult<ExamStudent> callerStudent(Call& call) {
  // Holds the store lock just for the lookup; the handlers that call this take the lock again for
  // their own queries. A STUDENT account without an exam student record is refused like any other
  // role.
  auto user = call.user();
  if (!user) return user.error();
  if (user->role != "STUDENT") return notStudent();
  Store& store = call.portal.store();
  auto lock = store.lock();
  auto student = examStudentOfUser(store, user->userId);
  if (!student) return notStudent();
  return *student;
}

// Clients may name a student by record id or by account id; both count as the caller.
bool isSelf(const ExamStudent& s, const std::string& id) { return id == s.id || id == s.userId; }

// The statuses a list asks for: PUBLISHED and ACTIVE unless `status` names others ("ALL": any).
std::set<std::string> listedStatuses(const std::string& query) {
  std::set<std::string> out;
  std::string q = upper(trim(query));
  if (q.empty()) return {"PUBLISHED", "ACTIVE"};
  std::size_t start = 0;
  // "<=" lets the loop handle the empty piece after a trailing comma, where substr at the very end
  // is still valid. "active, closed" gives ACTIVE and CLOSED; empty pieces are dropped, so a query
  // of commas alone names no status.
  while (start <= q.size()) {
    std::size_t comma = q.find(',', start);
    std::string part =
        trim(q.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!part.empty()) out.insert(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

ApiResult<Json> listExams(Call& call) {
  auto me = callerStudent(call);
  if (!me) return me.error();
  const std::string requested = trim(call.query("studentId"));
  if (!requested.empty() && !isSelf(me.value(), requested)) return otherStudent();
  const std::set<std::string> statuses = listedStatuses(call.query("status"));
  // "ALL" switches the status filter off even when other statuses stand beside it.
  const bool any = statuses.count("ALL") > 0;
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json rows = store.rows(
      "SELECT record_json AS r FROM cbt_exams WHERE school_id = ? ORDER BY created_at, rowid",
      me->schoolId);
  Json exams = Json::array();
  for (const Json& row : rows) {
    Json exam = Json::parse(row["r"].get<std::string>());
    // Assignment is decided from the exam's JSON in code; the SQL above narrows by campus alone.
    if (!examAssignedTo(exam, me.value())) continue;
    // An exam without a status counts as PUBLISHED. Both sides are upper-cased, so the stored
    // spelling does not matter.
    if (!any && !statuses.count(upper(trim(str(exam, "status", "PUBLISHED"))))) continue;
    // The package is made out to the id the client asked with, which may be the account id, and
    // otherwise to the record id.
    exams.push_back(studentPackage(exam, requested.empty() ? me->id : requested,
                                   exam.value("questionsInList", true)));
  }
  // The shape tests may ask for (control API): a bare list, or an object without `exams`.
  Json shape = store.first("SELECT value FROM cbt_settings WHERE key = 'listShape'");
  // controlListShape writes this setting; without a row the usual object is returned.
  const std::string listShape = shape.is_null() ? "object" : str(shape, "value");
  if (listShape == "list") return exams;
  if (listShape == "other") return Json{{"items", exams}};
  return Json{{"exams", exams}};
}

ApiResult<Json> fullExam(Call& call) {
  auto me = callerStudent(call);
  if (!me) return me.error();
  const std::string requested = trim(call.query("studentId"));
  if (!requested.empty() && !isSelf(me.value(), requested)) return otherStudent();
  const std::string id = pathId(call, "/api/cbt/exams/", "/full");
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json exam = loadExam(store, id);
  // One answer for unknown, unassigned and not currently sittable exams, so the reply does not
  // tell them apart.
  if (exam.is_null() || !examAssignedTo(exam, me.value()) || !examSittable(exam)) {
    return examNotFound();
  }
  Json package = studentPackage(exam, me->id, true);
  // The questions move out of the package to stand beside it. A missing or malformed list becomes
  // an empty array, so the reply keeps its shape.
  Json questions = package.contains("questions") && package["questions"].is_array()
                       ? package["questions"]
                       : Json::array();
  package.erase("questions");
  return Json{{"exam", package}, {"questions", questions}};
}

// The student a submission or an upload slot is for: the caller, or another student of the
// caller's campus (a queued script of a classmate who sat on the same device).
ApiResult<ExamStudent> subjectStudent(Store& store, const ExamStudent& me,
                                      const std::string& requested) {
  // An empty id means the caller. An unknown student and one of another school share the 403
  // below, so the caller cannot tell which it was.
  if (requested.empty() || isSelf(me, requested)) return me;
  auto other = findExamStudent(store, requested);
  if (!other || other->schoolId != me.schoolId) {
    return apiError(403, "This submission belongs to a student of another school.",
                    "STUDENT_FORBIDDEN");
  }
  return *other;
}

// `where` is pasted into the SQL, so it must be a fixed fragment from the code; values belong in
// `a` and `b`. An empty `b` selects the one-argument call, so a clause with two placeholders needs
// a non-empty second value.
Json submissionRow(Store& store, const std::string& where, const std::string& a,
                   const std::string& b = {}) {
  std::string sql = std::string("SELECT ") + kSubmissionColumns +
                    ", reset_at AS resetAt FROM cbt_submissions WHERE " + where;
  return b.empty() ? store.first(sql, a) : store.first(sql, a, b);
}

// Score and percentage come from the stored grading JSON, not from the score columns. controlGrade
// leaves that JSON alone, so after marking by hand a repeated submission still shows the first
// grading, with the new status.
Json submissionReply(const Json& row, bool duplicate) {
  // Parsing without exceptions yields a discarded value for bad text; it is not an object and
  // becomes {}, so the reply can still be built.
  Json grading = Json::parse(str(row, "grading", "{}"), nullptr, false);
  if (!grading.is_object()) grading = Json::object();
  Json reply = {{"success", true},
                {"submissionId", row["id"]},
                {"status", row["status"]},
                {"score", grading.value("score", Json())},
                {"percentage", grading.value("percentage", Json())},
                {"grading", grading}};
  if (duplicate) {
    reply["duplicate"] = true;
    reply["code"] = "DUPLICATE_SUBMISSION";
    reply["message"] = "This submission was already received.";
  }
  return reply;
}

// Keeps one row per submission id and counts every arrival on it. A script accepted with 200 and
// sent again with 409 ends as count 2, accepted 1, last_status 409, since MAX never takes an
// acceptance back. Exam, student and uploader stay as first recorded. In submit the row survives
// just because the transaction is committed afterwards.
void noteReceipt(Store& store, const std::string& submissionId, const std::string& examId,
                 const std::string& studentId, const std::string& uploader, int status,
                 bool accepted) {
  const std::int64_t now = nowMs();
  store
      .prepare(
          "INSERT INTO cbt_receipts (submission_id, exam_id, student_id, uploaded_by, count, "
          "accepted, last_status, first_at, last_at) VALUES (?1,?2,?3,?4,1,?5,?6,?7,?7) "
          "ON CONFLICT (submission_id) DO UPDATE SET count = count + 1, "
          "accepted = MAX(accepted, excluded.accepted), last_status = excluded.last_status, "
          "last_at = excluded.last_at")
      .bind(submissionId, examId, studentId, uploader, accepted, status, now)
      .run();
}

// Checks the body first, then works under one lock and one transaction: student, exam, assignment,
// repeated id, earlier attempt, grading, insert. Outcomes after the caller is known leave a
// receipt, refused ones included, while malformed bodies answer 400 without one. It writes its own
// responses and returns nullopt once it has done so.
std::optional<ApiError> submit(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  if (user->role != "STUDENT") return notStudent();
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  if (!b.is_object()) return apiError(400, "The submission must be a JSON object.", "INVALID_BODY");
  const std::string submissionId = idText(b.value("submissionId", Json()));
  const std::string examId = idText(b.value("examId", Json()));
  if (submissionId.empty() || examId.empty()) {
    return apiError(400, "submissionId and examId are required.", "MISSING_FIELDS");
  }
  if (submissionId.size() > kMaxIdLength || examId.size() > kMaxIdLength) {
    return apiError(400, "Ids are at most 200 characters.", "INVALID_ID");
  }
  // A missing list counts as no answers and is graded as such; an explicit null is not an array
  // and is refused.
  const Json answers = b.value("answers", Json::array());
  if (!answers.is_array()) return apiError(400, "answers must be a list.", "INVALID_ANSWERS");
  for (const Json& a : answers) {
    if (!a.is_object()) return apiError(400, "Each answer must be an object.", "INVALID_ANSWERS");
  }
  const std::string requested = idText(b.value("studentId", Json()));

  Store& store = call.portal.store();
  auto lock = store.lock();
  Transaction tx(store);
  auto me = examStudentOfUser(store, user->userId);
  if (!me) return notStudent();
  // A refusal commits as well; returning without it would lose the receipt just written.
  auto refuse = [&](const std::string& studentId, const ApiError& e) {
    noteReceipt(store, submissionId, examId, studentId, user->userId, e.status, false);
    tx.commit();
    return e;
  };
  auto target = subjectStudent(store, me.value(), requested);
  // No student was resolved here, so the receipt keeps the id as the client sent it.
  // controlSubmissions can still find it by that id.
  if (!target) return refuse(requested, target.error());
  const ExamStudent& student = target.value();
  Json exam = loadExam(store, examId);
  if (exam.is_null()) return refuse(student.id, examNotFound());
  if (!examAssignedTo(exam, student)) {
    return refuse(student.id, apiError(403, "This exam was not assigned to this student.",
                                       "EXAM_NOT_ASSIGNED"));
  }

  // The same script again: the first receipt's grading.
  Json existing = submissionRow(store, "id = ?", submissionId);
  // Looked up by id before the one-attempt rule, so a device that repeats an upload learns that it
  // was received. This holds for a reset attempt too: a retake has to come with a new submission
  // id.
  if (!existing.is_null()) {
    // The same id for another student or exam is a clash, not a repeat, and must not reveal the
    // other script's grading.
    if (existing["studentId"] != student.id || existing["examId"] != examId) {
      return refuse(student.id,
                    apiError(409, "This submission id is already in use.", "SUBMISSION_ID_IN_USE"));
    }
    noteReceipt(store, submissionId, examId, student.id, user->userId, 409, false);
    tx.commit();
    sendJson(call.res, 409, submissionReply(existing, true));
    return std::nullopt;
  }
  // One attempt per exam, until an examiner resets it.
  Json current = submissionRow(store, "exam_id = ? AND student_id = ? AND superseded_at IS NULL",
                               examId, student.id);
  // "Current" is the attempt not yet superseded. Without a reset it blocks a second one; with a
  // reset the code goes on and replaces it.
  if (!current.is_null() && current["resetAt"].is_null()) {
    noteReceipt(store, submissionId, examId, student.id, user->userId, 409, false);
    tx.commit();
    Json reply = submissionReply(current, false);
    reply["code"] = "ALREADY_SUBMITTED";
    reply["message"] = "This exam was already submitted.";
    sendJson(call.res, 409, reply);
    return std::nullopt;
  }
  const std::int64_t now = nowMs();
  if (!current.is_null()) {
    // Marking the old attempt before the insert keeps a single current row per exam and student,
    // which the queries on `superseded_at IS NULL` rely on. The old row stays for
    // controlSubmissions.
    store.prepare("UPDATE cbt_submissions SET superseded_at = ? WHERE id = ?")
        .bind(now, current["id"].get<std::string>())
        .run();
  }

  const Json grading = gradeAnswers(exam, answers);
  const bool objective = examMode(str(exam, "assessmentType"), exam.value("questions", Json())) ==
                         ExamMode::kObjective;
  const bool combined = grading.value("isCbe", false);
  // What the history shows until a teacher marks it: the objective score of a combined exam
  // stands against the whole exam's marks, without a percentage.
  Json score = grading["score"];
  // If the objective part gives 30 of 40 in an exam of 100 marks, the row stores score 30,
  // max_score 100 and no percentage.
  Json maxScore = combined ? grading["totalMaxScore"] : grading["maxScore"];
  Json percentage = combined ? Json(nullptr) : grading["percentage"];
  const std::string status = objective ? "GRADED" : "SUBMITTED";
  std::int64_t submittedAt = now;
  // A time that cannot be parsed leaves the receipt time. For a script received at 10:00, a client
  // time of 10:04 is kept and one of 10:06 is replaced by 10:00. Earlier times have no limit,
  // since queued scripts may arrive long after they were written.
  if (auto t = parseClientTime(str(b, "submittedAt")); t && *t <= now + kClockSlackMs) {
    submittedAt = *t;
  }
  const Json integrity = b.value("integrityReport", Json());
  // Subject name and id may stand at the top level of the exam or inside its `subject` object; the
  // top level wins.
  std::string subjectName = str(exam, "subjectName");
  if (subjectName.empty() && exam.contains("subject")) subjectName = str(exam["subject"], "name");
  std::string subjectId = idText(exam.value("subjectId", Json()));
  if (subjectId.empty() && exam.contains("subject")) {
    subjectId = idText(exam["subject"].value("id", Json()));
  }
  // Empty text goes into the table as NULL.
  auto textOrNull = [](const std::string& s) {
    return s.empty() ? std::optional<std::string>() : std::optional(s);
  };
  // A score that is not a number, such as the null percentage of a combined exam, is stored as
  // NULL rather than 0.
  auto real = [](const Json& v) -> std::optional<double> {
    return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
  };
  // Title, subject and type are copied from the exam into the row, so the submission keeps them
  // when the exam is later changed or deleted. The bound values follow the column list in order.
  store
      .prepare(
          "INSERT INTO cbt_submissions (id, exam_id, student_id, school_id, uploaded_by, "
          "exam_title, subject_name, subject_id, assessment_type, answers_json, integrity_json, "
          "submission_method, started_at, submitted_at, received_at, status, grading_json, "
          "score, max_score, percentage) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
      .bind(submissionId, examId, student.id, student.schoolId, user->userId,
            textOrNull(str(exam, "title")), textOrNull(subjectName), textOrNull(subjectId),
            str(exam, "assessmentType", "CBT"), answers.dump(),
            integrity.is_null() ? std::optional<std::string>() : std::optional(integrity.dump()),
            str(b, "submissionMethod", "NORMAL"), textOrNull(str(b, "startedAt")), submittedAt, now,
            status, grading.dump(), real(score), real(maxScore), real(percentage))
      .run();
  noteReceipt(store, submissionId, examId, student.id, user->userId, 200, true);
  tx.commit();
  // Read back from the table so that the reply is built from the stored row, by the same helper
  // that answers a repeat.
  Json reply = submissionReply(submissionRow(store, "id = ?", submissionId), false);
  reply["message"] = objective ? "Submission received and graded."
                               : "Submission received; awaiting teacher marking.";
  sendJson(call.res, 200, reply);
  return std::nullopt;
}

// Applies the student, campus and assignment rules of submit, so a slot cannot be had for an exam
// whose script would be refused on those grounds. No receipt is written here.
ApiResult<Json> attachmentSlot(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  if (user->role != "STUDENT") return notStudent();
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  auto size = uploadSizeOf(b.value("fileSize", Json()));
  if (!size) return size.error();
  std::string schoolId;
  {
    Store& store = call.portal.store();
    auto lock = store.lock();
    auto me = examStudentOfUser(store, user->userId);
    if (!me) return notStudent();
    auto target = subjectStudent(store, me.value(), idText(b.value("studentId", Json())));
    if (!target) return target.error();
    Json exam = loadExam(store, idText(b.value("examId", Json())));
    if (exam.is_null()) return examNotFound();
    if (!examAssignedTo(exam, target.value())) {
      return apiError(403, "This exam was not assigned to this student.", "EXAM_NOT_ASSIGNED");
    }
    // Copied out of the scope so that the lock is released before the slot is made.
    schoolId = target->schoolId;
  }
  return makeUploadSlot(call.portal, user.value(), "cbt", schoolId,
                        str(b, "fileName", "practical-work"), size.value());
}

// Tells a device which of the exams it believes submitted have been reset. It changes nothing: an
// exam keeps being reported until a retake supersedes the reset attempt.
ApiResult<Json> resets(Call& call) {
  auto me = callerStudent(call);
  if (!me) return me.error();
  if (!isSelf(me.value(), pathId(call, "/api/cbt/resets/", ""))) return otherStudent();
  auto body = call.body();
  if (!body) return body.error();
  const Json ids = body.value().value("submittedExamIds", Json::array());
  if (!ids.is_array()) {
    return apiError(400, "submittedExamIds must be a list of exam ids.", "INVALID_BODY");
  }
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json resetIds = Json::array();
  Json rejected = Json::array();
  std::set<std::string> seen;
  for (const Json& v : ids) {
    const std::string examId = idText(v);
    // insert().second is false for an id already seen, so a repeated exam id is reported once.
    if (examId.empty() || !seen.insert(examId).second) continue;
    Json row = store.first(
        "SELECT exam_title AS examTitle, subject_name AS subjectName, reset_reason AS reason "
        "FROM cbt_submissions WHERE exam_id = ? AND student_id = ? AND superseded_at IS NULL "
        "AND reset_at IS NOT NULL",
        examId, me->id);
    // No row means the attempt was not reset, was already replaced, or never existed; the exam is
    // simply left out of the reply.
    if (row.is_null()) continue;
    resetIds.push_back(examId);
    rejected.push_back({{"examId", examId},
                        {"examTitle", row["examTitle"]},
                        {"subjectName", row["subjectName"]},
                        {"reason", row["reason"]}});
  }
  return Json{{"resetExamIds", resetIds}, {"rejectedExams", rejected}};
}

// Students are matched by account, and an unknown id gets them the same refusal as a classmate's.
// Staff may learn that a student does not exist, and then need access to that student's campus.
ApiResult<Json> history(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  const std::string id = pathId(call, "/api/cbt/students/", "/history");
  Store& store = call.portal.store();
  auto lock = store.lock();
  auto student = findExamStudent(store, id);
  if (user->role == "STUDENT") {
    if (!student || student->userId != user->userId) return otherStudent();
  } else if (user->role == "TEACHER" || user->role == "ADMIN" || user->role == "DIRECTOR") {
    if (!student) return apiError(404, "Student not found.", "NOT_FOUND");
    if (!user->mayUseCampus(student->schoolId)) {
      return apiError(403, "This student is not on your campus.", "CAMPUS_FORBIDDEN");
    }
  } else {
    return apiError(403, "Exam history is available to the student and the school's staff.",
                    "ROLE_FORBIDDEN");
  }
  // A reset attempt is left out until the retake arrives, so that it is not imported again.
  Json rows = store.rows(std::string("SELECT ") + kSubmissionColumns +
                             " FROM cbt_submissions WHERE student_id = ? AND superseded_at IS "
                             "NULL AND reset_at IS NULL ORDER BY submitted_at DESC, received_at "
                             "DESC",
                         student->id);
  Json out = Json::array();
  for (const Json& row : rows) out.push_back(historyRecord(row));
  return out;
}

// --- Control calls -----------------------------------------------------------------------------

ApiResult<Json> controlPutExam(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  Json exam = body.value();
  if (!exam.is_object()) return apiError(400, "The exam must be a JSON object.", "INVALID_BODY");
  Store& store = call.portal.store();
  auto lock = store.lock();
  // Tests may name the campus indirectly. With a classId the campus is that of the class, provided
  // it belongs to the subdomain's group; without one it is the group's earliest created school.
  if (str(exam, "schoolId").empty()) {
    const std::string subdomain = lower(trim(str(exam, "subdomain")));
    const std::string classId = idText(exam.value("classId", Json()));
    Json campus =
        classId.empty()
            ? store.first(
                  "SELECT s.id FROM schools s JOIN groups g ON g.id = s.group_id WHERE "
                  "g.subdomain = ? ORDER BY s.created_at, s.id LIMIT 1",
                  subdomain)
            : store.first(
                  "SELECT s.id FROM classes c JOIN schools s ON s.id = c.school_id JOIN groups g "
                  "ON g.id = s.group_id WHERE g.subdomain = ? AND c.id = ?",
                  subdomain, classId);
    if (campus.is_null()) {
      return apiError(404, "Name the exam's campus with schoolId, or subdomain (and classId).",
                      "NOT_FOUND");
    }
    exam["schoolId"] = campus["id"];
  }
  // The subdomain serves to find the campus and is not kept in the stored exam.
  exam.erase("subdomain");
  auto saved = putExam(store, exam);
  if (!saved) return apiError(400, saved.error().message, "INVALID_EXAM");
  return Json{{"id", saved.value()["id"]}, {"exam", saved.value()}};
}

ApiResult<Json> controlPatchExam(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  if (!body.value().is_object()) {
    return apiError(400, "The changes must be a JSON object.", "INVALID_BODY");
  }
  const std::string id = pathId(call, "/__control/exams/", "");
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json exam = loadExam(store, id);
  if (exam.is_null()) return examNotFound();
  for (const auto& [key, value] : body.value().items()) {
    // The id is skipped, so a patch cannot turn the exam into another one.
    if (key == "id") continue;
    // Times set by hand replace a window kept relative to the start.
    if (key == "startAt" || key == "endAt" || key == "startTime" || key == "endTime") {
      exam.erase("window");
    }
    // Null removes a field and any other value replaces it whole. The merge is one level deep: a
    // patched `subject` object does not keep its old members.
    if (value.is_null()) {
      exam.erase(key);
    } else {
      exam[key] = value;
    }
  }
  // Nothing is stored before this call, so the merged exam is checked as a whole and a refused
  // change leaves the old one in place.
  auto saved = putExam(store, exam);
  if (!saved) return apiError(400, saved.error().message, "INVALID_EXAM");
  return saved.value();
}

ApiResult<Json> controlDeleteExam(Call& call) {
  const std::string id = pathId(call, "/__control/exams/", "");
  Store& store = call.portal.store();
  auto lock = store.lock();
  // run() gives the number of rows changed; 0 means there was no such exam. Submissions and
  // receipts of the exam are not deleted.
  if (store.prepare("DELETE FROM cbt_exams WHERE id = ?").bind(id).run() == 0) {
    return examNotFound();
  }
  return Json{{"id", id}, {"deleted", true}};
}

// The submission a control call names: `submissionId`, else the current one of `examId` and
// `studentId` (a student-profile or user id).
ApiResult<Json> namedSubmission(Store& store, const Json& b) {
  // An explicit submission id wins and can also name a superseded attempt; the search by exam and
  // student finds just the current one.
  const std::string submissionId = idText(b.value("submissionId", Json()));
  Json row;
  if (!submissionId.empty()) {
    row = submissionRow(store, "id = ?", submissionId);
  } else {
    auto student = findExamStudent(store, idText(b.value("studentId", Json())));
    if (student) {
      row = submissionRow(store, "exam_id = ? AND student_id = ? AND superseded_at IS NULL",
                          idText(b.value("examId", Json())), student->id);
    }
  }
  if (row.is_null()) return apiError(404, "No such submission.", "NOT_FOUND");
  return row;
}

// Marks a submission by hand. Score, maximum, percentage and remark go into their own columns,
// while grading_json keeps the automatic result.
ApiResult<Json> controlGrade(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  Store& store = call.portal.store();
  auto lock = store.lock();
  auto row = namedSubmission(store, b);
  if (!row) return row.error();
  if (!b.contains("score") || !b["score"].is_number() || b["score"].get<double>() < 0) {
    return apiError(400, "score must be a number of at least 0.", "INVALID_SCORE");
  }
  const double score = b["score"].get<double>();
  Json grading = Json::parse(str(row.value(), "grading", "{}"), nullptr, false);
  double max = 0;
  // The maximum comes from the request, else from the whole exam's marks for a combined exam, else
  // from the stored column. If none gives a positive number, 100 is used.
  if (b.contains("maxScore") && b["maxScore"].is_number()) {
    max = b["maxScore"].get<double>();
  } else if (grading.is_object() && grading.value("isCbe", false)) {
    max = grading.value("totalMaxScore", 0.0);
  } else if (row.value()["maxScore"].is_number()) {
    max = row.value()["maxScore"].get<double>();
  }
  if (max <= 0) max = 100;
  // Tested after the maximum is settled, so the percentage cannot pass 100.
  if (score > max) {
    return apiError(400, "score cannot exceed the maximum of " + Json(max).dump() + ".",
                    "INVALID_SCORE");
  }
  const std::string id = row.value()["id"];
  const std::string remark = trim(str(b, "remark"));
  store
      .prepare(
          "UPDATE cbt_submissions SET status = 'GRADED', score = ?, max_score = ?, "
          "percentage = ?, remark = ?, graded_at = ? WHERE id = ?")
      .bind(score, max, round2(score / max * 100),
            remark.empty() ? std::optional<std::string>() : std::optional(remark), nowMs(), id)
      .run();
  return historyRecord(submissionRow(store, "id = ?", id));
}

// Only marks the attempt; the row and its status stay. From then on history leaves it out, resets
// reports it with the reason, and submit lets a new attempt supersede it.
ApiResult<Json> controlReset(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  Store& store = call.portal.store();
  auto lock = store.lock();
  auto row = namedSubmission(store, b);
  if (!row) return row.error();
  const std::string id = row.value()["id"];
  const std::string reason = trim(str(b, "reason"));
  store.prepare("UPDATE cbt_submissions SET reset_at = ?, reset_reason = ? WHERE id = ?")
      .bind(nowMs(), reason.empty() ? std::optional<std::string>() : std::optional(reason), id)
      .run();
  return Json{{"submissionId", id},
              {"examId", row.value()["examId"]},
              {"studentId", row.value()["studentId"]},
              {"reason", reason.empty() ? Json(nullptr) : Json(reason)}};
}

// Starts from the receipts rather than the submissions, so refused uploads are listed too, with
// the submission's columns null.
ApiResult<Json> controlSubmissions(Call& call) {
  Store& store = call.portal.store();
  auto lock = store.lock();
  const std::string examId = trim(call.query("examId"));
  std::string studentId = trim(call.query("studentId"));
  // An account id is turned into the record id the receipts normally hold. An id that matches no
  // student is kept as sent, which finds refused receipts stored under it.
  if (auto s = findExamStudent(store, studentId)) studentId = s->id;
  Json rows = store.rows(
      "SELECT r.submission_id AS submissionId, r.exam_id AS examId, r.student_id AS studentId, "
      "r.uploaded_by AS uploadedBy, r.count, r.accepted, r.last_status AS lastStatus, "
      "s.status, s.score, s.max_score AS maxScore, s.percentage, s.grading_json AS grading, "
      "s.reset_at AS resetAt, s.reset_reason AS resetReason, s.superseded_at AS supersededAt, "
      "s.integrity_json AS integrity, s.answers_json AS answers, s.submission_method AS "
      "submissionMethod, s.received_at AS receivedAt, s.remark FROM cbt_receipts r LEFT JOIN "
      "cbt_submissions s ON s.id = r.submission_id WHERE (?1 = '' OR r.exam_id = ?1) AND "
      "(?2 = '' OR r.student_id = ?2) ORDER BY r.first_at, r.rowid",
      examId, studentId);
  Json out = Json::array();
  for (Json r : rows) {
    Json grading = Json::parse(str(r, "grading", "{}"), nullptr, false);
    // SQLite has no boolean type; the 0 or 1 of the receipt becomes true or false for the tests.
    r["accepted"] = r["accepted"] == 1;
    r["cbtScore"] = grading.is_object() ? grading.value("cbtScore", Json()) : Json();
    r["isCbe"] = grading.is_object() && grading.value("isCbe", false);
    // True while the retake is awaited. Once a new attempt arrives the old row has supersededAt
    // set and shows as superseded instead.
    r["reset"] = r["resetAt"].is_number() && r["supersededAt"].is_null();
    r["superseded"] = r["supersededAt"].is_number();
    r["integrityReport"] = Json::parse(str(r, "integrity", "null"), nullptr, false);
    r["answers"] = Json::parse(str(r, "answers", "null"), nullptr, false);
    r["receivedAt"] = r["receivedAt"].is_number() ? Json(isoTime(r["receivedAt"])) : Json();
    // These raw columns have been turned into the fields above and are dropped once nothing below
    // reads them.
    for (const char* k : {"grading", "integrity", "resetAt", "supersededAt"}) r.erase(k);
    out.push_back(std::move(r));
  }
  return Json{{"submissions", out}};
}

ApiResult<Json> controlListShape(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  const std::string shape = str(body.value(), "shape", "object");
  // "other" makes listExams answer with `items` in place of `exams`. Unknown names are refused
  // before anything is stored.
  if (shape != "object" && shape != "list" && shape != "other") {
    return apiError(400, "shape must be object, list or other.", "INVALID_SHAPE");
  }
  Store& store = call.portal.store();
  auto lock = store.lock();
  // The fixed key keeps a single row, so the last call wins and stays in force until the next one.
  store
      .prepare(
          "INSERT INTO cbt_settings (key, value) VALUES ('listShape', ?) ON CONFLICT (key) DO "
          "UPDATE SET value = excluded.value")
      .bind(shape)
      .run();
  return Json{{"shape", shape}};
}

// Wraps a handler so that access is checked on each request before the handler runs. Control calls
// should be registered through this function, as the handlers do not check access themselves.
void controlRoute(Portal& portal, Method method, const std::string& path,
                  Portal::JsonHandler handler) {
  portal.route(method, path, [handler = std::move(handler)](Call& call) -> ApiResult<Json> {
    if (auto denied = checkControlAccess(call)) return *denied;
    return handler(call);
  });
}

}  // namespace

// submit is a raw route because it sends 409 replies with a full body. The id captures use ".+",
// which also accepts slashes, and pathId then reads the id from the request line.
void registerExamRoutes(Portal& portal) {
  portal.route(Method::kGet, "/api/cbt/exams", listExams);
  portal.route(Method::kGet, R"(/api/cbt/exams/(.+)/full)", fullExam);
  portal.rawRoute(Method::kPost, "/api/cbt/submissions", submit);
  portal.route(Method::kPost, "/api/cbt/attachments/presigned", attachmentSlot);
  portal.route(Method::kPost, R"(/api/cbt/resets/(.+))", resets);
  portal.route(Method::kGet, R"(/api/cbt/students/(.+)/history)", history);

  // Without a control token the control paths are not registered at all. Routes for students and
  // staff must therefore stand above this line.
  if (portal.options().controlToken.empty()) return;
  // The fixed paths first: the id routes would match them too.
  controlRoute(portal, Method::kPost, "/__control/exams/grade", controlGrade);
  controlRoute(portal, Method::kPost, "/__control/exams/reset", controlReset);
  controlRoute(portal, Method::kGet, "/__control/exams/submissions", controlSubmissions);
  controlRoute(portal, Method::kPost, "/__control/exams/list-shape", controlListShape);
  controlRoute(portal, Method::kPost, "/__control/exams", controlPutExam);
  controlRoute(portal, Method::kPatch, R"(/__control/exams/(.+))", controlPatchExam);
  controlRoute(portal, Method::kDelete, R"(/__control/exams/(.+))", controlDeleteExam);
}

}  // namespace korvane::devportal
