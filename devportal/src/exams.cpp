/*
 * Stores exams as JSON records, decides which student an exam is meant for, strips the answer key
 * for the student's copy and grades uploaded answers. putExam() normalises a record before writing
 * it, and loadExam() returns it with the key still in place, which gradeAnswers() needs and
 * studentPackage() removes. Grading first settles the mode with examMode(), since the mode decides
 * which maximum the earned marks are measured against. Ids from JSON pass through idText(), so
 * numeric and text forms compare equal. The functions keep no state of their own; what lasts is in
 * the Store.
 */
#include "exams.h"

#include "store.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <vector>

namespace korvane::devportal {

namespace {

constexpr std::int64_t kHourMs = 3600000;

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Blank types count as "CBT", so the tests below work on trimmed, upper-case, non-empty text.
std::string typeText(const std::string& assessmentType) {
  std::string t = upper(trim(assessmentType));
  return t.empty() ? "CBT" : t;
}

bool combinedType(const std::string& t) {
  return endsWith(t, "_CBE") || t == "CBE" || contains(t, "COMBINED");
}

// "ASSIGNMENT_ESSAY" is practical, but "ASSIGNMENT_CBT" is not, because the suffix overrides the
// prefix. A type that also matches combinedType() is taken as combined, since examMode() asks that
// first.
bool practicalType(const std::string& t) {
  return endsWith(t, "_CBP") || t == "CBP" || contains(t, "CBP") || contains(t, "PRACTICAL") ||
         t == "ASSIGNMENT" || (t.rfind("ASSIGNMENT", 0) == 0 && !endsWith(t, "_CBT"));
}

bool isPracticalQuestion(const Json& q) {
  return upper(trim(str(q, "questionType"))) == "PRACTICAL";
}

// A number member, or `fallback` when absent, null or not a number (numeric text counts).
double number(const Json& j, const char* key, double fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    try {
      std::size_t used = 0;
      // stod accepts a leading number, so "5 marks" gives 5. Text without a number, or one out of
      // range, throws and ends at the fallback, as do "inf" and "nan" through the finite test.
      double v = std::stod(it->get<std::string>(), &used);
      if (used > 0 && std::isfinite(v)) return v;
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

// Accepts the several ways a flag may be written: true, the number 1, "1" or "true" in any case.
// Other values, 2 and null among them, count as false.
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() == 1;
  if (v.is_string()) return v == "1" || lower(v.get<std::string>()) == "true";
  return false;
}

Json questionsOf(const Json& exam) {
  auto it = exam.find("questions");
  return it != exam.end() && it->is_array() ? *it : Json::array();
}

// A maximum of 0 or less gives 0 instead of a division by zero.
double percentOf(double score, double max) { return max > 0 ? round2(score / max * 100) : 0; }

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day falls at the end and January and February
  // belong to the year before. 1970-01-01 becomes year 1969, era 4, day 135080 of that era; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n digits and checks the bounds itself, so callers may pass a position past the
// end. After a false result, out may hold a partial number and must not be used.
bool digits(const std::string& s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Gives empty text, not a JSON null, when the member is absent or not a number; historyRecord()
// handles gradedAt separately for that reason.
std::string isoOrNull(const Json& row, const char* key) {
  return row.contains(key) && row[key].is_number() ? isoTime(row[key].get<std::int64_t>()) : "";
}

}  // namespace

// The epsilon lifts values stored just under a half: 1.005 is held slightly below that and would
// otherwise give 1 instead of 1.01. Negative halves also go up, so -0.125 gives -0.12.
double round2(double value) { return std::floor((value + DBL_EPSILON) * 100 + 0.5) / 100; }

ExamMode examMode(const std::string& assessmentType, const Json& questions) {
  const std::string t = typeText(assessmentType);
  bool hasPractical = false;
  bool hasObjective = false;
  for (const Json& q : questions.is_array() ? questions : Json::array()) {
    if (!q.is_object()) continue;
    (isPracticalQuestion(q) ? hasPractical : hasObjective) = true;
  }
  // The type text outranks the questions. A "CBT" paper with both kinds of question becomes
  // combined, while a "CBP" paper with the same questions stays practical. With no questions at
  // all the type alone decides.
  if (combinedType(t) || (hasPractical && hasObjective && !practicalType(t))) {
    return ExamMode::kCombined;
  }
  if (practicalType(t) || (hasPractical && !hasObjective)) return ExamMode::kPractical;
  return ExamMode::kObjective;
}

ScoreSplit combinedScoreSplit(const std::string& instructions, double totalScore) {
  static const std::regex kMarker(
      R"re(<!--CBE_SCORES:\{"cbt":\s*(\d+(?:\.\d+)?),\s*"practical":\s*(\d+(?:\.\d+)?)\s*\}-->)re");
  std::smatch m;
  if (std::regex_search(instructions, m, kMarker)) {
    ScoreSplit s;
    s.objective = std::stod(m[1].str());
    s.practical = std::stod(m[2].str());
    if (std::isfinite(s.objective) && std::isfinite(s.practical)) {
      // When the marker is found, its sum replaces totalScore: 30 and 70 give a total of 100
      // whatever the exam says.
      s.total = round2(s.objective + s.practical);
      return s;
    }
  }
  ScoreSplit s;
  s.total = totalScore > 0 ? totalScore : 100;
  s.objective = round2(s.total / 2);
  // Taken as the remainder, not as a second rounded half, so the parts add up to the total: 75.25
  // splits into 37.63 and 37.62.
  s.practical = round2(s.total - s.objective);
  return s;
}

Json gradeAnswers(const Json& exam, const Json& answers) {
  const Json questions = questionsOf(exam);
  const ExamMode mode = examMode(str(exam, "assessmentType"), questions);
  const double totalScore = number(exam, "totalScore", 0);

  // The last entry for a question is the candidate's answer to it.
  std::map<std::string, std::string> chosen;
  for (const Json& a : answers.is_array() ? answers : Json::array()) {
    if (!a.is_object()) continue;
    std::string q = idText(a.value("questionId", Json()));
    if (q.empty()) continue;
    // A later entry with a blank option also replaces an earlier choice, so the question then
    // counts as unanswered.
    chosen[q] = idText(a.value("selectedOptionId", Json()));
  }

  double objectiveMarks = 0;
  double allMarks = 0;
  double earned = 0;
  for (const Json& q : questions) {
    if (!q.is_object()) continue;
    const double marks = number(q, "scoreValue", 1);
    // Counted before the skip below, because a practical paper without a totalScore takes its
    // maximum from the marks of all its questions.
    allMarks += marks;
    if (mode == ExamMode::kPractical || isPracticalQuestion(q)) continue;
    objectiveMarks += marks;
    auto pick = chosen.find(idText(q.value("id", Json())));
    if (pick == chosen.end() || pick->second.empty()) continue;
    for (const Json& o : q.value("options", Json::array())) {
      // Ids are compared as text, so an option with id 7 matches an answer of "7". The break keeps
      // a repeated option id from earning the marks twice.
      if (o.is_object() && idText(o.value("id", Json())) == pick->second &&
          truthy(o.value("isCorrect", Json()))) {
        earned += marks;
        break;
      }
    }
  }
  earned = round2(earned);

  Json g;
  switch (mode) {
    case ExamMode::kObjective: {
      // The marks of the questions come first, then totalScore, then 100. Three questions of 2
      // marks with two right give 4 of 6, or 66.67 percent.
      const double max = objectiveMarks > 0 ? objectiveMarks : (totalScore > 0 ? totalScore : 100);
      const double pct = percentOf(earned, max);
      g = {{"score", earned},        {"maxScore", max},      {"percentage", pct},
           {"cbtScore", earned},     {"cbtMaxScore", max},   {"cbtPercentage", pct},
           {"practicalMaxScore", 0}, {"totalMaxScore", max}, {"isCbe", false}};
      break;
    }
    case ExamMode::kPractical: {
      // Here totalScore comes before the question marks, the reverse of the objective case. The
      // score stays null, not 0, as nothing in the script was graded.
      const double max = totalScore > 0 ? totalScore : (allMarks > 0 ? allMarks : 100);
      g = {{"score", nullptr},         {"maxScore", max},      {"percentage", nullptr},
           {"cbtScore", nullptr},      {"cbtMaxScore", 0},     {"cbtPercentage", nullptr},
           {"practicalMaxScore", max}, {"totalMaxScore", max}, {"isCbe", false}};
      break;
    }
    case ExamMode::kCombined: {
      const ScoreSplit split = combinedScoreSplit(str(exam, "instructions"), totalScore);
      // Measured against the objective share of the split, not the sum of question marks: 20
      // earned of a share of 40 is 50 percent, whatever the questions add up to.
      const double pct = percentOf(earned, split.objective);
      g = {{"score", earned},
           {"maxScore", split.objective},
           {"percentage", pct},
           {"cbtScore", earned},
           {"cbtMaxScore", split.objective},
           {"cbtPercentage", pct},
           {"practicalMaxScore", split.practical},
           {"totalMaxScore", split.total},
           {"isCbe", true}};
      break;
    }
  }
  return g;
}

std::optional<std::int64_t> parseClientTime(const std::string& raw) {
  const std::string s = trim(raw);
  int y, mo, d, h, mi, sec = 0;
  // The size test comes before the single-character reads and keeps them inside the text; 16 is
  // the length of "YYYY-MM-DDTHH:MM", the shortest form accepted.
  if (!digits(s, 0, 4, y) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi)) {
    return std::nullopt;
  }
  std::size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, sec)) return std::nullopt;
    i += 3;
  }
  int ms = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int scale = 100;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The scale runs 100, 10, 1 and then 0, so ".5" gives 500 and ".123456" gives 123; digits
      // past the third are read but add nothing.
      ms += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::int64_t offsetMin = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om = 0;
    const int sign = s[i] == '-' ? -1 : 1;
    if (!digits(s, i + 1, 2, oh)) return std::nullopt;
    i += 3;
    // The colon and the minutes are optional: "+05:30", "+0530" and "+05" are all read.
    if (i < s.size() && s[i] == ':') ++i;
    if (i < s.size()) {
      if (!digits(s, i, 2, om)) return std::nullopt;
      i += 2;
    }
    offsetMin = sign * (oh * 60 + om);
  }
  // Anything left after the zone makes the whole text invalid instead of being ignored.
  if (i != s.size()) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset is subtracted to reach UTC: 00:30 at +01:00 on 1 January is 23:30 on 31 December. A
  // second of 60 is let through and runs into the next minute.
  const std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - offsetMin * 60;
  return secs * 1000 + ms;
}

// Text is trimmed, so " 7 " and the number 7 name the same thing. An empty result stands for no
// id, which callers test for.
std::string idText(const Json& v) {
  if (v.is_string()) return trim(v.get<std::string>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number()) return v.dump();
  return {};
}

std::optional<ExamStudent> findExamStudent(Store& store, const std::string& idOrUserId) {
  if (idOrUserId.empty()) return std::nullopt;
  // One value is tried against both id columns, and the ordering prefers the profile id if two
  // students match. The inner join means that a student whose campus row is missing is not found.
  Json row = store.first(
      "SELECT st.id, st.user_id AS userId, st.school_id AS schoolId, sc.group_id AS groupId, "
      "st.class_id AS classId, st.class_arm_id AS armId FROM students st JOIN schools sc ON "
      "sc.id = st.school_id WHERE st.id = ?1 OR st.user_id = ?1 ORDER BY st.id = ?1 DESC LIMIT 1",
      idOrUserId);
  if (row.is_null()) return std::nullopt;
  return ExamStudent{row["id"],      row["userId"],       row["schoolId"],
                     row["groupId"], str(row, "classId"), str(row, "armId")};
}

std::optional<ExamStudent> examStudentOfUser(Store& store, const std::string& userId) {
  Json row = store.first("SELECT id FROM students WHERE user_id = ?", userId);
  if (row.is_null()) return std::nullopt;
  // Looked up again by profile id, so that both entry points build the student from one query.
  return findExamStudent(store, row["id"].get<std::string>());
}

Json loadExam(Store& store, const std::string& examId) {
  Json row = store.first("SELECT record_json AS r FROM cbt_exams WHERE id = ?", examId);
  if (row.is_null()) return nullptr;
  return Json::parse(row["r"].get<std::string>());
}

bool examAssignedTo(const Json& exam, const ExamStudent& student) {
  if (str(exam, "schoolId") != student.schoolId) return false;
  // A blank class or arm sets no limit. With targets a and b, a student in arm b passes and one in
  // arm c does not; classArmId and the list are alternatives, and matching either is enough.
  const std::string classId = idText(exam.value("classId", Json()));
  if (!classId.empty() && classId != student.classId) return false;
  const std::string armId = idText(exam.value("classArmId", Json()));
  std::vector<std::string> targets;
  for (const Json& t : exam.value("targetArmIds", Json::array())) {
    if (!idText(t).empty()) targets.push_back(idText(t));
  }
  if (armId.empty() && targets.empty()) return true;
  // Without this test a student with no arm would equal an empty classArmId below and be given an
  // exam that targets arms only through the list.
  if (student.armId.empty()) return false;
  if (armId == student.armId) return true;
  return std::find(targets.begin(), targets.end(), student.armId) != targets.end();
}

bool examSittable(const Json& exam) {
  std::string status = upper(trim(str(exam, "status", "PUBLISHED")));
  return status == "PUBLISHED" || status == "ACTIVE";
}

Json studentPackage(const Json& exam, const std::string& studentId, bool withQuestions) {
  Json p = exam;
  p.erase("window");
  p.erase("questionsInList");
  p["studentId"] = studentId;
  // Targeting and flags are always present, so a client never guesses between absent and off.
  for (const char* key : {"classId", "classArmId", "subjectId", "startAt", "endAt"}) {
    if (!p.contains(key)) p[key] = nullptr;
  }
  if (!p.contains("targetArmIds")) p["targetArmIds"] = Json::array();
  for (const char* key : {"shuffleItems", "allowFileUpload"}) {
    if (!p.contains(key)) p[key] = false;
  }
  if (!p.contains("assessmentType")) p["assessmentType"] = "CBT";
  // Runs after the defaults above, so subjectId is present by now, if only as null.
  if (!p.contains("subject") && p.contains("subjectName")) {
    p["subject"] = {{"id", p["subjectId"]}, {"name", p["subjectName"]}};
  }
  if (!withQuestions) {
    // The list form drops the questions whole, and the answer key goes with them.
    p.erase("questions");
    return p;
  }
  if (!p.contains("questions") || !p["questions"].is_array()) return p;
  for (Json& q : p["questions"]) {
    if (!q.is_object() || !q.contains("options") || !q["options"].is_array()) continue;
    for (Json& o : q["options"]) {
      // Only the flag is removed from the copy; the stored record keeps it for gradeAnswers().
      if (o.is_object()) o.erase("isCorrect");
    }
  }
  return p;
}

Result<Json> putExam(Store& store, Json exam) {
  if (!exam.is_object()) return fail("An exam must be a JSON object.");
  std::string id = idText(exam.value("id", Json()));
  if (id.empty()) id = newId("exm");
  // The id is written back as text, so a numeric id in the input and the table's key agree from
  // here on.
  exam["id"] = id;
  const std::string schoolId = str(exam, "schoolId");
  Json school = store.first("SELECT group_id AS g FROM schools WHERE id = ?", schoolId);
  if (school.is_null()) return fail("No such campus: " + schoolId);
  if (!exam.contains("status") || !exam["status"].is_string()) exam["status"] = "PUBLISHED";
  if (!exam.contains("targetArmIds") || exam["targetArmIds"].is_null()) {
    exam["targetArmIds"] = Json::array();
  } else if (exam["targetArmIds"].is_string()) {
    // JSON text of a list, as some records carry it.
    Json parsed = Json::parse(exam["targetArmIds"].get<std::string>(), nullptr, false);
    // The non-throwing parse yields a discarded value for bad text, which is not an array and so
    // becomes an empty list.
    exam["targetArmIds"] = parsed.is_array() ? parsed : Json::array();
  } else if (!exam["targetArmIds"].is_array()) {
    return fail("targetArmIds must be a list of arm ids.");
  }
  if (exam.contains("questions") && !exam["questions"].is_array() && !exam["questions"].is_null()) {
    return fail("questions must be a list.");
  }
  // A subject named by id only gets its name, as the portal's own records have it.
  const std::string subjectId = idText(exam.value("subjectId", Json()));
  if (!subjectId.empty() && !exam.contains("subjectName") && !exam.contains("subject")) {
    // The lookup is limited to the exam's campus; a subject not found there leaves the record
    // without a name and is not an error.
    Json sub = store.first("SELECT name FROM subjects WHERE id = ? AND school_id = ?", subjectId,
                           schoolId);
    if (!sub.is_null()) {
      exam["subjectName"] = sub["name"];
      exam["subject"] = {{"id", subjectId}, {"name", sub["name"]}};
    }
  }
  if (exam.contains("window") && exam["window"].is_object()) {
    const Json& w = exam["window"];
    const std::int64_t now = nowMs();
    // Each hour count is handled by itself and overwrites a startAt or endAt already in the
    // record. Fractions and negatives work: 0.5 is 1800000 ms ahead, and -1 is an hour ago.
    for (auto [key, field] : {std::pair{"opensInHours", "startAt"}, {"closesInHours", "endAt"}}) {
      if (w.contains(key) && w[key].is_number()) {
        exam[field] = isoTime(now + static_cast<std::int64_t>(w[key].get<double>() * kHourMs));
      }
    }
  }
  const std::int64_t now = nowMs();
  // On a conflict created_at is left out of the update, so replacing an exam keeps its first
  // creation time. Status and campus are copied into columns beside the full JSON and must be
  // written together with it.
  store
      .prepare(
          "INSERT INTO cbt_exams (id, group_id, school_id, status, record_json, created_at, "
          "updated_at) VALUES (?1,?2,?3,?4,?5,?6,?6) ON CONFLICT (id) DO UPDATE SET "
          "group_id = ?2, school_id = ?3, status = ?4, record_json = ?5, updated_at = ?6")
      .bind(id, school["g"].get<std::string>(), schoolId, str(exam, "status"), exam.dump(), now)
      .run();
  return exam;
}

void refreshExamWindows(Store& store) {
  // The LIKE pattern fits the compact form dump() writes, with no space after the colon. It may
  // also match a nested member, hence the check on the parsed record below.
  Json rows = store.rows(
      "SELECT record_json AS r FROM cbt_exams WHERE record_json LIKE "
      "'%\"window\":%'");
  for (const Json& row : rows) {
    // A record that does not parse is passed over, so one bad row does not stop the others.
    // putExam() does the recalculation from the window it kept.
    Json exam = Json::parse(row["r"].get<std::string>(), nullptr, false);
    if (exam.is_object() && exam.contains("window") && exam["window"].is_object()) {
      (void)putExam(store, exam);
    }
  }
}

// The aliases are the keys historyRecord() reads, so a column renamed or dropped here has to
// change there too.
const char* const kSubmissionColumns =
    "id, exam_id AS examId, student_id AS studentId, exam_title AS examTitle, "
    "subject_name AS subjectName, subject_id AS subjectId, assessment_type AS assessmentType, "
    "score, max_score AS maxScore, percentage, grading_json AS grading, status, "
    "submission_method AS submissionMethod, submitted_at AS submittedAt, graded_at AS gradedAt, "
    "remark, started_at AS startedAt";

Json historyRecord(const Json& row) {
  // Unreadable grading becomes an empty object: the mark fields taken from it are then null and
  // isCbe is false, while score and percentage still come from their own columns.
  Json grading = Json::parse(str(row, "grading", "{}"), nullptr, false);
  if (!grading.is_object()) grading = Json::object();
  const bool isCbe = grading.value("isCbe", false);
  Json r = {{"id", row["id"]},
            {"submissionId", row["id"]},
            {"examId", row["examId"]},
            {"studentId", row["studentId"]},
            {"examTitle", row["examTitle"]},
            {"subjectName", row["subjectName"]},
            {"subjectId", row["subjectId"]},
            {"assessmentType", row["assessmentType"]},
            {"score", row["score"]},
            {"maxScore", row["maxScore"]},
            {"percentage", row["percentage"]},
            {"cbtScore", grading.value("cbtScore", Json())},
            {"cbtMaxScore", grading.value("cbtMaxScore", Json())},
            {"practicalMaxScore", grading.value("practicalMaxScore", Json())},
            {"totalMaxScore", grading.value("totalMaxScore", Json())},
            {"isCbe", isCbe},
            {"status", row["status"]},
            {"submissionMethod", row["submissionMethod"]},
            {"startedAt", row["startedAt"]},
            {"submittedAt", isoOrNull(row, "submittedAt")},
            {"gradedAt", Json(nullptr)},
            {"remark", row["remark"]}};
  // Replaces the null set above only when there is a time, so an ungraded submission shows null,
  // not empty text.
  if (row["gradedAt"].is_number()) r["gradedAt"] = isoOrNull(row, "gradedAt");
  return r;
}

}  // namespace korvane::devportal
