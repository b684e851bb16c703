// The exam service's records: exams as teachers publish them (with the answer key), the form a
// student's package takes (without it), the grading of an uploaded script, and the submissions
// with their receipts, grades and resets.
#pragma once

#include "common.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::devportal {

class Store;

// How a paper is sat and graded, from its type text and its questions.
enum class ExamMode { kObjective, kPractical, kCombined };

ExamMode examMode(const std::string& assessmentType, const Json& questions);

// The marks of a combined exam's two parts: the instructions' hidden
// <!--CBE_SCORES:{"cbt":N,"practical":M}--> marker, else half of the total (100 when the total is
// not above 0) each.
struct ScoreSplit {
  double objective = 0;
  double practical = 0;
  double total = 0;
};
ScoreSplit combinedScoreSplit(const std::string& instructions, double totalScore);

// Rounded to 2 decimals, halves upwards.
double round2(double value);

// The grading of one script: score, maxScore, percentage, cbtScore, cbtMaxScore, cbtPercentage,
// practicalMaxScore, totalMaxScore, isCbe. `score` is null for a practical paper.
Json gradeAnswers(const Json& exam, const Json& answers);

// Milliseconds since the epoch of an ISO 8601 date-time (a zone suffix, else UTC) or of SQLite's
// "YYYY-MM-DD HH:MM:SS" text (UTC); nothing when the text is neither.
std::optional<std::int64_t> parseClientTime(const std::string& text);

// An id in a JSON member: text as it is, a number as its decimal text, else empty.
std::string idText(const Json& v);

// A student as the exam service sees one.
struct ExamStudent {
  std::string id;  // student-profile id
  std::string userId;
  std::string schoolId;
  std::string groupId;
  std::string classId;
  std::string armId;
};

// By student-profile id or by the student's user id. The store must be locked.
std::optional<ExamStudent> findExamStudent(Store& store, const std::string& idOrUserId);
std::optional<ExamStudent> examStudentOfUser(Store& store, const std::string& userId);

// The stored exam (with the answer key), or null. The store must be locked.
Json loadExam(Store& store, const std::string& examId);

// Whether the exam is meant for the student: the student's campus, the class when the exam names
// one, and the arm when the exam targets arms (`classArmId` or `targetArmIds`).
bool examAssignedTo(const Json& exam, const ExamStudent& student);
// PUBLISHED or ACTIVE (absent counts as PUBLISHED).
bool examSittable(const Json& exam);

// The package a student receives: the record without the answer key and the control-only
// fields, with `studentId` set to the student it is for.
Json studentPackage(const Json& exam, const std::string& studentId, bool withQuestions);

// Writes an exam record (creates or replaces). `window` {opensInHours, closesInHours} sets
// startAt and endAt from now and is kept, so that refreshExamWindows() can move them again.
// Fails for an unknown campus. The store must be locked.
Result<Json> putExam(Store& store, Json exam);
// Sets the window of every exam written with `window` relative to now again.
void refreshExamWindows(Store& store);

// A submission as the history lists it.
Json historyRecord(const Json& row);
// The SELECT list historyRecord() reads, over cbt_submissions.
extern const char* const kSubmissionColumns;

}  // namespace korvane::devportal
