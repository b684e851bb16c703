// The exam service against a real portal: what a student is listed, grading of uploaded scripts,
// idempotent and cross-student uploads, retake resets, grades through the control API, upload
// slots for attachments and ids with reserved characters in paths.
#include "exams.h"
#include "support.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace korvane::devportal::testing {
namespace {

// Primary campus (sch_bfp): Chidi and Adaeze in Primary 4 A, Zainab in Primary 4 B, Emeka in
// Primary 5. Kelechi is on the group's other campus (sch_bfc); Kwame at another school.
constexpr const char* kChidi = "usr_stu_chidi";
constexpr const char* kAdaeze = "usr_stu_adaeze";
constexpr const char* kZainab = "usr_stu_zainab";
constexpr const char* kEmeka = "usr_stu_emeka";
constexpr const char* kKelechi = "usr_stu_kelechi";
constexpr const char* kKwame = "usr_stu_kwame";

// An objective question with options <id>_a .. <id>_d; `correct` is the index of the right one.
// `marks` null leaves scoreValue out (worth 1); `flag` is how the right option says so.
Json objective(const std::string& id, const Json& marks, int correct, const Json& flag = true) {
  Json q = {{"id", id}, {"body", "<p>" + id + "</p>"}, {"questionType", "MCQ"}};
  if (!marks.is_null()) q["scoreValue"] = marks;
  Json options = Json::array();
  // The option ids follow from the question id, which is how the answers in the tests are written.
  // For q1 with correct = 1 the loop makes q1_a to q1_d labelled A to D, and q1_b is the right
  // one. The wrong options carry a plain false whatever flag is used for the right one.
  for (int i = 0; i < 4; ++i) {
    const std::string label(1, static_cast<char>('A' + i));
    options.push_back({{"id", id + "_" + std::string(1, static_cast<char>('a' + i))},
                       {"label", label},
                       {"body", label},
                       {"isCorrect", i == correct ? flag : Json(false)}});
  }
  q["options"] = options;
  return q;
}

// A question without options that is marked by a person. Its mere presence among the questions
// makes the portal treat an exam as a combined one, even when the exam's type says CBT.
Json practical(const std::string& id, double marks, const std::string& filePrompt = {}) {
  Json q = {{"id", id},
            {"body", "<p>Task " + id + "</p>"},
            {"questionType", "PRACTICAL"},
            {"scoreValue", marks},
            {"options", Json::array()}};
  if (!filePrompt.empty()) q["filePrompt"] = filePrompt;
  return q;
}

Json choice(const std::string& questionId, const std::string& optionId) {
  return {{"questionId", questionId}, {"selectedOptionId", optionId}};
}

// A Primary 4 exam of the primary campus, open now, for every arm unless `extra` says otherwise.
Json examRecord(const std::string& id, const std::string& type, const Json& questions,
                double totalScore, const Json& extra = Json::object()) {
  Json e = {{"id", id},
            {"title", "Exam " + id},
            {"subjectId", "sub_bfp_mth"},
            {"schoolId", "sch_bfp"},
            {"classId", "cls_bfp_p4"},
            {"assessmentType", type},
            {"duration", 30},
            {"totalScore", totalScore},
            {"status", "PUBLISHED"},
            {"window", {{"opensInHours", -1}, {"closesInHours", 24}}},
            {"questions", questions}};
  // The extra fields are applied last and therefore win over the defaults. A null value replaces
  // the default and does not remove the field, which is how a test makes an exam without a class.
  for (const auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// The paper is worth 2 + 1 + 3 = 6 marks, with q1_b, q2_a and q3_d as the right answers. The
// second question leaves out its marks and flags its right option with 1 in place of true, so
// every test that grades this paper covers both variations too.
const Json kObjectivePaper =
    Json::array({objective("q1", 2, 1), objective("q2", nullptr, 0, 1), objective("q3", 3, 3)});

class ExamsTest : public ::testing::Test {
 protected:
  // Signs a user in on first use and hands out the kept token after that, so a test that makes
  // many requests does not open a session for each. The returned reference stays valid while other
  // users are added, because inserting into a std::map does not move its existing entries.
  const std::string& token(const std::string& userId) {
    auto it = tokens_.find(userId);
    if (it == tokens_.end()) it = tokens_.emplace(userId, portal.signIn(userId)).first;
    return it->second;
  }

  // A fatal assertion leaves only the function it stands in. If the portal refuses the exam, the
  // failure is recorded here and the calling test goes on without that exam.
  void publish(const Json& exam) {
    Reply r = portal.control("POST", "/__control/exams", exam);
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_EQ(r.body["id"], exam["id"]);
  }

  // Sends a complete script with fixed start and submission times, so a test can compare the
  // stored time exactly. The user is the session that uploads and the student is the one who sat
  // the exam; they are separate arguments because one student's device may deliver the script of
  // another. Entries in extra replace or add body fields.
  Reply submit(const std::string& userId, const std::string& submissionId,
               const std::string& examId, const std::string& studentId, const Json& answers,
               const Json& extra = Json::object()) {
    Json body = {{"submissionId", submissionId},
                 {"examId", examId},
                 {"studentId", studentId},
                 {"answers", answers},
                 {"submittedAt", "2026-12-30T09:15:00.000Z"},
                 {"startedAt", "2026-12-30T08:45:00.000Z"},
                 {"submissionMethod", "NORMAL"}};
    for (const auto& [k, v] : extra.items()) body[k] = v;
    return portal.post("/api/cbt/submissions", body, token(userId));
  }

  std::set<std::string> listed(const std::string& userId, const std::string& query = "") {
    Reply r = portal.get("/api/cbt/exams" + query, token(userId));
    EXPECT_EQ(r.status, 200) << r.raw;
    std::set<std::string> ids;
    for (const Json& e : r.body.value("exams", Json::array())) ids.insert(e["id"]);
    return ids;
  }

  Json history(const std::string& userId, const std::string& studentId) {
    Reply r = portal.get("/api/cbt/students/" + studentId + "/history", token(userId));
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }

  Json receipt(const std::string& submissionId) {
    // The reply is kept in a named variable because the loop walks over a part of it. Iterating
    // over a member of a temporary reply would leave the loop with a destroyed object. When no
    // upload with this id was recorded the function returns null.
    const Reply all = portal.control("GET", "/__control/exams/submissions");
    for (const Json& s : all.body["submissions"]) {
      if (s["submissionId"] == submissionId) return s;
    }
    return nullptr;
  }

  PortalFixture portal;

 private:
  std::map<std::string, std::string> tokens_;
};

// A null expectation is a demand of its own: the value must be null and not zero, as with a script
// that nobody has marked yet. For numbers the type is asserted first, since reading another type
// as a double would throw. The small tolerance lets whole and fractional forms of a number compare
// equal.
void expectNumber(const Json& actual, const Json& expected, const std::string& what) {
  if (expected.is_null()) {
    EXPECT_TRUE(actual.is_null()) << what << ": " << actual;
  } else {
    ASSERT_TRUE(actual.is_number()) << what << ": " << actual;
    EXPECT_NEAR(actual.get<double>(), expected.get<double>(), 1e-9) << what;
  }
}

TEST_F(ExamsTest, GradesObjectiveAndCombinedScripts) {
  struct Case {
    const char* name;
    const char* type;
    std::string instructions;
    double totalScore;
    Json questions;
    Json answers;
    // score, maxScore, percentage, cbtMaxScore, practicalMaxScore, totalMaxScore
    Json expected;
    bool isCbe;
  };
  Json combinedPaper = kObjectivePaper;
  combinedPaper.push_back(practical("p1", 14));
  const Json allRight = {choice("q1", "q1_b"), choice("q2", "q2_a"), choice("q3", "q3_d")};
  // The open answer is a JSON text inside a string, not a nested object, and no option is
  // selected. It earns nothing in the automatic grading, so the combined cases below get their
  // marks from the objective questions alone.
  const Json essay = {{"questionId", "p1"},
                      {"selectedOptionId", nullptr},
                      {"openAnswer", "{\"text\":\"My answer\"}"}};
  // In the second case q1 is wrong, q2 is missing and q3 earns 3 of 6, which is 50 percent. In the
  // third the later entry for q1 earns 2, while q2 is answered with an option of q1 and gets
  // nothing, so 2 of 6 gives 33.33. With a total of 45 and no marker each part is worth 22.5, and
  // 6 of 22.5 makes 26.67 percent.
  const Case cases[] = {
      {"every answer right", "CBT", "", 6, kObjectivePaper, allRight, {6, 6, 100, 6, 0, 6}, false},
      {"one wrong, one unanswered",
       "CBT",
       "",
       6,
       kObjectivePaper,
       {choice("q1", "q1_c"), choice("q3", "q3_d")},
       {3, 6, 50, 6, 0, 6},
       false},
      {"last entry counts; another question's option earns nothing",
       "CBT",
       "",
       6,
       kObjectivePaper,
       {choice("q1", "q1_c"), choice("q1", "q1_b"), choice("q2", "q1_b"),
        choice("q3", "nonexistent")},
       {2, 6, 33.33, 6, 0, 6},
       false},
      {"the questions' marks, not the stated total, are the maximum",
       "ASSIGNMENT_CBT",
       "",
       60,
       kObjectivePaper,
       Json::array({choice("q3", "q3_d")}),
       {3, 6, 50, 6, 0, 6},
       false},
      {"combined: the marker splits the marks",
       "CBE",
       "<!--CBE_SCORES:{\"cbt\":6, \"practical\":14}-->Answer everything.",
       20,
       combinedPaper,
       {choice("q1", "q1_b"), choice("q2", "q2_b"), essay},
       {2, 6, 33.33, 6, 14, 20},
       true},
      {"combined without a marker: half of the total each",
       "CBE",
       "Part 1 and Part 2",
       45,
       combinedPaper,
       {allRight[0], allRight[1], allRight[2], essay},
       {6, 22.5, 26.67, 22.5, 22.5, 45},
       true},
      {"combined by its questions, no total: 100 split in two",
       "CBT",
       "",
       0,
       combinedPaper,
       Json::array(),
       {0, 50, 0, 50, 50, 100},
       true},
      {"practical: left for the teacher",
       "CBP",
       "",
       20,
       kObjectivePaper,
       allRight,
       {nullptr, 20, nullptr, 0, 20, 20},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own exam and submission id. The student is the same throughout, and a
    // second script for one exam would be answered with 409 and the earlier grading.
    const std::string examId = "exm_grading_" + std::to_string(++n);
    publish(
        examRecord(examId, c.type, c.questions, c.totalScore, {{"instructions", c.instructions}}));
    Reply r = submit(kChidi, "sub_grading_" + std::to_string(n), examId, "stu_chidi", c.answers);
    ASSERT_EQ(r.status, 200) << r.raw;
    const Json& g = r.body["grading"];
    const Json& e = c.expected;
    expectNumber(g["score"], e[0], "score");
    // For a combined script the automatic score covers the objective part alone, so its maximum is
    // that part's share and not the total. In the case with the marker this is 6 out of an exam
    // total of 20.
    expectNumber(g["maxScore"], c.isCbe ? e[3] : e[1], "maxScore");
    expectNumber(g["percentage"], e[2], "percentage");
    expectNumber(g["practicalMaxScore"], e[4], "practicalMaxScore");
    expectNumber(g["totalMaxScore"], e[5], "totalMaxScore");
    EXPECT_EQ(g["isCbe"], c.isCbe);
    if (c.isCbe) {
      expectNumber(g["cbtScore"], e[0], "cbtScore");
      expectNumber(g["cbtMaxScore"], e[3], "cbtMaxScore");
      expectNumber(g["cbtPercentage"], e[2], "cbtPercentage");
    }
    expectNumber(r.body["score"], g["score"], "top-level score");
    expectNumber(r.body["percentage"], g["percentage"], "top-level percentage");
    EXPECT_EQ(r.body["success"], true);
    // A script is GRADED at once only when nothing is left for a person to mark. A practical one,
    // recognised here by its null score, and a combined one both stay SUBMITTED.
    EXPECT_EQ(r.body["status"], e[0].is_null() || c.isCbe ? "SUBMITTED" : "GRADED");
  }
}

// Calls the parsing and splitting functions directly, so it is a plain test and starts no portal.
TEST(ExamRulesTest, ClientTimesAndScoreSplits) {
  struct TimeCase {
    const char* text;
    std::optional<std::string> iso;
  };
  // Accepted texts are normalised to UTC with three decimals. At an offset of +01:00 the time
  // 10:15 becomes 09:15, and .25 seconds becomes 250 milliseconds; 04:45 at -0430 also lands on
  // 09:15. A month 13, trailing words or an empty text must give no value at all, not a nearby
  // time.
  const TimeCase times[] = {
      {"2026-12-30T09:15:00.000Z", "2026-12-30T09:15:00.000Z"},
      {"2026-12-30T09:15:00Z", "2026-12-30T09:15:00.000Z"},
      // A queued row's createdAt: SQLite's UTC text without a zone mark.
      {"2026-12-30 09:15:07", "2026-12-30T09:15:07.000Z"},
      {"2026-12-30T10:15:00.25+01:00", "2026-12-30T09:15:00.250Z"},
      {"2026-12-30T04:45:00-0430", "2026-12-30T09:15:00.000Z"},
      {"2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59.999Z"},
      {"30/12/2026 09:15", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-30T09:15:00 tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : times) {
    auto ms = parseClientTime(c.text);
    // Asserting that both sides agree on having a value is what permits the dereference of the
    // expected text below, as only the parsed value is tested there.
    ASSERT_EQ(ms.has_value(), c.iso.has_value()) << c.text;
    if (ms) {
      EXPECT_EQ(isoTime(*ms), *c.iso) << c.text;
    }
  }

  struct SplitCase {
    const char* instructions;
    double total;
    double objective, practical, sum;
  };
  // Where the marker is present its two numbers count and the stated total is ignored, so 30 and
  // 70 give 100 although the exam says 45. Otherwise the total is halved, and a missing total
  // counts as 100. Half of 33.33 is 16.665: the objective part is rounded to 16.67 and the
  // practical part takes the remaining 16.66, so the parts still add up to the total.
  const SplitCase splits[] = {
      {"<!--CBE_SCORES:{\"cbt\":30,\"practical\":70}-->", 45, 30, 70, 100},
      {"Intro <!--CBE_SCORES:{\"cbt\": 12.5, \"practical\": 7.25 }--> more", 0, 12.5, 7.25, 19.75},
      {"", 45, 22.5, 22.5, 45},
      {"", 0, 50, 50, 100},
      {"", 33.33, 16.67, 16.66, 33.33},
      // Not the marker's exact form: the total is split.
      {"<!--CBE_SCORES:{\"cbt\":-5,\"practical\":70}-->", 40, 20, 20, 40},
  };
  for (const SplitCase& c : splits) {
    ScoreSplit s = combinedScoreSplit(c.instructions, c.total);
    EXPECT_DOUBLE_EQ(s.objective, c.objective) << c.instructions << " " << c.total;
    EXPECT_DOUBLE_EQ(s.practical, c.practical) << c.instructions << " " << c.total;
    EXPECT_DOUBLE_EQ(s.total, c.sum) << c.instructions << " " << c.total;
  }
}

TEST_F(ExamsTest, ARepeatedUploadAnswers409WithTheFirstGrading) {
  const std::string exam = "exm_bfp_p4_mth_cbt";  // seeded: 5 questions of 2 marks
  // The first answer is right and the second is wrong, which gives 2 of 10 marks. The retry
  // further down corrects the second one, so a portal that graded it afresh would return a higher
  // score and the comparison would fail.
  const Json answers = {choice("qst_bfp_mth_1", "qst_bfp_mth_1_b"),
                        choice("qst_bfp_mth_2", "qst_bfp_mth_2_a")};
  Reply first = submit(kChidi, "3f0c9a1e-0001", exam, "stu_chidi", answers);
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["grading"]["score"], 2);
  EXPECT_EQ(first.body["grading"]["maxScore"], 10);

  // The retry carries other answers (a client bug or a tampered body): the first receipt stands.
  Reply again = submit(
      kChidi, "3f0c9a1e-0001", exam, "stu_chidi",
      {choice("qst_bfp_mth_1", "qst_bfp_mth_1_b"), choice("qst_bfp_mth_2", "qst_bfp_mth_2_b")});
  ASSERT_EQ(again.status, 409) << again.raw;
  EXPECT_EQ(again.body["grading"], first.body["grading"]);
  EXPECT_EQ(again.body["score"], first.body["score"]);
  EXPECT_EQ(again.body["percentage"], first.body["percentage"]);

  // A second attempt under a new id is not a new script either.
  Reply other = submit(kChidi, "3f0c9a1e-0002", exam, "stu_chidi", Json::array());
  ASSERT_EQ(other.status, 409) << other.raw;
  EXPECT_EQ(other.body["code"], "ALREADY_SUBMITTED");
  EXPECT_EQ(other.body["grading"], first.body["grading"]);

  Json r = receipt("3f0c9a1e-0001");
  // The receipt counts both uploads under the first id, although one was accepted and the other
  // answered with 409. The attempt under the second id has a receipt of its own that is marked as
  // not accepted, and it does not appear in the history.
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["accepted"], true);
  EXPECT_EQ(r["score"], 2);
  EXPECT_EQ(receipt("3f0c9a1e-0002")["accepted"], false);
  Json h = history(kChidi, "stu_chidi");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["id"], "3f0c9a1e-0001");
  EXPECT_EQ(h[0]["score"], 2);
  EXPECT_EQ(h[0]["maxScore"], 10);
  EXPECT_EQ(h[0]["percentage"], 20);
  EXPECT_EQ(h[0]["status"], "GRADED");
  EXPECT_EQ(h[0]["submittedAt"], "2026-12-30T09:15:00.000Z");
  EXPECT_EQ(h[0]["examTitle"], "Mathematics Mid-Term Test");
  EXPECT_EQ(h[0]["subjectName"], "Mathematics");
  EXPECT_EQ(h[0]["assessmentType"], "CBT");
}

TEST_F(ExamsTest, QueuedScriptsOfClassmatesAreAcceptedAndOthersRefused) {
  const std::string exam = "exm_bfp_p4_mth_cbt";
  const Json answers = Json::array({choice("qst_bfp_mth_5", "qst_bfp_mth_5_d")});
  // Adaeze sat on Chidi's device; her script goes up under Chidi's session.
  Reply classmate = submit(kChidi, "q-adaeze", exam, "stu_adaeze", answers);
  ASSERT_EQ(classmate.status, 200) << classmate.raw;
  EXPECT_EQ(classmate.body["score"], 2);
  Json h = history(kAdaeze, "stu_adaeze");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["studentId"], "stu_adaeze");
  // The receipt keeps the uploader apart from the student. The script belongs to Adaeze's history
  // while the session was Chidi's, and his own history stays empty.
  EXPECT_EQ(receipt("q-adaeze")["uploadedBy"], kChidi);
  EXPECT_TRUE(history(kChidi, "stu_chidi").empty());

  struct Refusal {
    const char* submissionId;
    const char* examId;
    const char* studentId;
    int status;
  };
  // All of these go up under Chidi's session. What decides is whether the student named in the
  // body belongs to the exam's audience and shares his class, so another campus, another school,
  // the wrong arm and another class are refused with 403. An exam that does not exist gives 404.
  const Refusal refused[] = {
      {"q-kelechi", "exm_bfp_p4_mth_cbt", "stu_kelechi", 403},  // the group's other campus
      {"q-kwame", "exm_hca_g6_mth_cbt", "stu_kwame", 403},      // another school
      {"q-kwame-here", "exm_bfp_p4_mth_cbt", "stu_kwame", 403},
      {"q-zainab", "exm_bfp_p4a_cca_asg", "stu_zainab", 403},  // an arm-A assignment, she is in B
      {"q-emeka", "exm_bfp_p4_mth_cbt", "stu_emeka", 403},     // Primary 5
      {"q-nobody", "exm_bfp_p4_mth_cbt", "stu_nobody", 403},
      {"q-no-exam", "exm_missing", "stu_chidi", 404},
  };
  for (const Refusal& c : refused) {
    Reply r = submit(kChidi, c.submissionId, c.examId, c.studentId, answers);
    EXPECT_EQ(r.status, c.status) << c.submissionId << ": " << r.raw;
    // A refused upload still leaves a receipt, so the control API can show what was tried. It has
    // no status, because no script was stored that could be submitted or graded.
    Json rec = receipt(c.submissionId);
    EXPECT_EQ(rec["accepted"], false) << c.submissionId;
    EXPECT_TRUE(rec["status"].is_null()) << c.submissionId;
  }
  EXPECT_TRUE(history(kKwame, "stu_kwame").empty());
  EXPECT_TRUE(history(kEmeka, "stu_emeka").empty());
  // Zainab's own arm still gets her own exams.
  EXPECT_EQ(submit(kZainab, "z-own", exam, "stu_zainab", answers).status, 200);
  // A teacher's session cannot upload scripts.
  EXPECT_EQ(portal
                .post("/api/cbt/submissions",
                      {{"submissionId", "t-1"}, {"examId", exam}, {"answers", Json::array()}},
                      token("usr_bfp_okafor"))
                .status,
            403);
}

TEST_F(ExamsTest, ListsTheStudentsExamsWithoutTheAnswerKey) {
  const Json paper = Json::array({objective("lq1", 1, 2)});
  publish(examRecord("t_class", "CBT", paper, 1));
  publish(examRecord("t_arm_a", "CBT", paper, 1, {{"classArmId", "arm_bfp_p4a"}}));
  // The targets name an arm of Primary 4 and one of Primary 5, while the exam's class stays
  // Primary 4. Zainab in arm B is listed the exam; Emeka in Primary 5 is not, as the class limits
  // what the arm targets can reach.
  publish(examRecord("t_targets_b", "CBT", paper, 1,
                     {{"targetArmIds", {"arm_bfp_p4b", "arm_bfp_p5a"}}}));
  publish(examRecord("t_targets_text", "CBT", paper, 1, {{"targetArmIds", "[\"arm_bfp_p4a\"]"}}));
  publish(examRecord("t_whole_school", "CBT", paper, 1, {{"classId", nullptr}}));
  publish(examRecord("t_p5", "CBT", paper, 1, {{"classId", "cls_bfp_p5"}}));
  publish(examRecord("t_draft", "CBT", paper, 1, {{"status", "DRAFT"}}));
  publish(examRecord("t_closed", "CBT", paper, 1, {{"status", "CLOSED"}}));
  publish(examRecord("t_active", "CBT", paper, 1, {{"status", "ACTIVE"}}));
  publish(examRecord("t_other_campus", "CBT", paper, 1,
                     {{"schoolId", "sch_bfc"}, {"classId", "cls_bfc_js2"}}));

  // The portal comes with seeded exams, so the lists are cut down to the ids that start with t_,
  // the ones published here. The default query sends an empty studentId, which has to be treated
  // like leaving it out: the signed-in student is meant.
  auto ours = [&](const std::string& userId, const std::string& query = "?studentId=") {
    std::set<std::string> out;
    for (const std::string& id : listed(userId, query)) {
      if (id.rfind("t_", 0) == 0) out.insert(id);
    }
    return out;
  };
  using Ids = std::set<std::string>;
  EXPECT_EQ(ours(kChidi, "?studentId=stu_chidi"),
            (Ids{"t_class", "t_arm_a", "t_targets_text", "t_whole_school", "t_active"}));
  // A student may be named by the user id as well as by the student id, and naming nobody gives
  // the same list.
  EXPECT_EQ(ours(kChidi, ""), ours(kChidi, "?studentId=usr_stu_chidi"));
  EXPECT_EQ(ours(kZainab), (Ids{"t_class", "t_targets_b", "t_whole_school", "t_active"}));
  // Arm targets do not reach past the exam's class.
  EXPECT_EQ(ours(kEmeka), (Ids{"t_whole_school", "t_p5"}));
  EXPECT_EQ(ours(kKelechi), (Ids{"t_other_campus"}));
  // Drafts and closed exams are missing from the default list, which shows the published and
  // active ones. They appear when their status is asked for by name, and then the others are left
  // out.
  EXPECT_EQ(ours(kChidi, "?status=DRAFT,CLOSED"), (Ids{"t_draft", "t_closed"}));
  // The seed's Primary 4 exams, six of them for arm A.
  EXPECT_EQ(listed(kChidi).size() - ours(kChidi).size(), 6u);

  Reply list = portal.get("/api/cbt/exams?studentId=stu_chidi", token(kChidi));
  ASSERT_EQ(list.status, 200);
  // Searching the raw text finds the field at any depth, so the answer key cannot slip through
  // inside a nested option that a check of single fields would overlook.
  EXPECT_EQ(list.raw.find("isCorrect"), std::string::npos);
  for (const Json& e : list.body["exams"]) {
    for (const char* field :
         {"id", "title", "subjectName", "subject", "subjectId", "duration", "totalScore", "startAt",
          "endAt", "shuffleItems", "classId", "classArmId", "schoolId", "targetArmIds",
          "assessmentType", "allowFileUpload", "status", "questions"}) {
      EXPECT_TRUE(e.contains(field)) << e["id"] << " lacks " << field;
    }
    EXPECT_EQ(e["studentId"], "stu_chidi");
    // The relative window is an input of the control API. The student receives the fixed startAt
    // and endAt computed from it.
    EXPECT_FALSE(e.contains("window"));
  }
  Reply full = portal.get("/api/cbt/exams/t_arm_a/full", token(kChidi));
  ASSERT_EQ(full.status, 200) << full.raw;
  ASSERT_EQ(full.body["questions"].size(), 1u);
  EXPECT_EQ(full.body["questions"][0]["options"].size(), 4u);
  EXPECT_EQ(full.raw.find("isCorrect"), std::string::npos);

  // A package listed without its questions is fetched whole through /full.
  publish(examRecord("t_bare", "CBT", paper, 1, {{"questionsInList", false}}));
  const Reply bare = portal.get("/api/cbt/exams", token(kChidi));
  for (const Json& e : bare.body["exams"]) {
    if (e["id"] == "t_bare") {
      EXPECT_FALSE(e.contains("questions"));
    }
  }
  EXPECT_EQ(portal.get("/api/cbt/exams/t_bare/full", token(kChidi)).body["questions"].size(), 1u);

  struct Refusal {
    std::string path;
    std::string userId;  // empty: no token
    int status;
  };
  // An exam outside the student's reach is answered with 404 like one that does not exist, whether
  // it is for another arm, still a draft or on another campus. Asking for a classmate's list, or
  // asking as a teacher or parent, is a 403, and a request without a token is a 401.
  const Refusal refusals[] = {
      {"/api/cbt/exams?studentId=stu_adaeze", kChidi, 403},
      {"/api/cbt/exams", "usr_bfp_okafor", 403},
      {"/api/cbt/exams", "usr_par_asante", 403},
      {"/api/cbt/exams", "", 401},
      {"/api/cbt/exams/t_arm_a/full", kZainab, 404},
      {"/api/cbt/exams/t_draft/full", kChidi, 404},
      {"/api/cbt/exams/t_other_campus/full", kChidi, 404},
      {"/api/cbt/exams/nothing_here/full", kChidi, 404},
      {"/api/cbt/exams/t_class/full", "", 401},
  };
  for (const Refusal& c : refusals) {
    Reply r = portal.get(c.path, c.userId.empty() ? std::string() : token(c.userId));
    EXPECT_EQ(r.status, c.status) << c.path << " as " << c.userId << ": " << r.raw;
  }

  // The list in the other shapes a portal may answer with.
  ASSERT_EQ(portal.control("POST", "/__control/exams/list-shape", {{"shape", "list"}}).status, 200);
  Reply bareList = portal.get("/api/cbt/exams", token(kChidi));
  ASSERT_TRUE(bareList.body.is_array()) << bareList.raw;
  EXPECT_EQ(bareList.body.size(), bare.body["exams"].size());
  ASSERT_EQ(portal.control("POST", "/__control/exams/list-shape", {{"shape", "other"}}).status,
            200);
  EXPECT_FALSE(portal.get("/api/cbt/exams", token(kChidi)).body.contains("exams"));
  // The usual shape has to be restored before the remaining checks. They use listed(), which reads
  // the exams field and would see an empty list in either of the other shapes.
  ASSERT_EQ(portal.control("POST", "/__control/exams/list-shape", {{"shape", "object"}}).status,
            200);

  // Unpublishing through the control API takes it off the list.
  Reply patched = portal.control("PATCH", "/__control/exams/t_class", {{"status", "DRAFT"}});
  ASSERT_EQ(patched.status, 200) << patched.raw;
  EXPECT_EQ(patched.body["status"], "DRAFT");
  EXPECT_EQ(ours(kChidi).count("t_class"), 0u);
  EXPECT_EQ(portal.control("DELETE", "/__control/exams/t_active").status, 200);
  EXPECT_EQ(ours(kChidi).count("t_active"), 0u);
  EXPECT_EQ(portal.control("DELETE", "/__control/exams/t_active").status, 404);
}

TEST_F(ExamsTest, AResetIsReportedUntilTheRetakeArrives) {
  const std::string exam = "exm_bfp_p4_mth_cbt";
  const std::string resetsPath = "/api/cbt/resets/stu_chidi";
  ASSERT_EQ(submit(kChidi, "att-1", exam, "stu_chidi", Json::array()).status, 200);
  // The second exam is a control. It is submitted but not reset, so it must be absent from the
  // reported resets and remain in the history throughout.
  ASSERT_EQ(submit(kChidi, "att-other", "exm_bfp_p4a_cca_asg", "stu_chidi", Json::array()).status,
            200);
  // The list the device sends mixes the exam that will be reset, one that will not be, and one
  // that does not exist. The unknown id is simply passed over and does not turn the request into
  // an error.
  const Json asked = {{"submittedExamIds", {exam, "exm_bfp_p4a_cca_asg", "exm_unknown"}}};
  Reply none = portal.post(resetsPath, asked, token(kChidi));
  ASSERT_EQ(none.status, 200) << none.raw;
  EXPECT_EQ(none.body["resetExamIds"], Json::array());
  EXPECT_EQ(none.body["rejectedExams"], Json::array());

  Reply reset = portal.control("POST", "/__control/exams/reset",
                               {{"examId", exam},
                                {"studentId", "stu_chidi"},
                                {"reason", "Your answers were lost in a power cut"}});
  ASSERT_EQ(reset.status, 200) << reset.raw;
  EXPECT_EQ(reset.body["submissionId"], "att-1");

  for (int round = 0; round < 2; ++round) {  // reported for as long as it is pending
    Reply r = portal.post(resetsPath, asked, token(kChidi));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["resetExamIds"], Json::array({exam}));
    ASSERT_EQ(r.body["rejectedExams"].size(), 1u);
    const Json& entry = r.body["rejectedExams"][0];
    EXPECT_EQ(entry["examId"], exam);
    EXPECT_EQ(entry["examTitle"], "Mathematics Mid-Term Test");
    EXPECT_EQ(entry["subjectName"], "Mathematics");
    EXPECT_EQ(entry["reason"], "Your answers were lost in a power cut");
  }
  // Only for the exams the device says it submitted.
  EXPECT_EQ(portal.post(resetsPath, {{"submittedExamIds", Json::array()}}, token(kChidi))
                .body["resetExamIds"],
            Json::array());
  // The reset attempt is out of the history, so an import cannot bring it back.
  Json h = history(kChidi, "stu_chidi");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["id"], "att-other");

  // The reset makes room for one more script under a new submission id. Its arrival settles the
  // reset: the next request reports nothing, and the history has the retake in place of the first
  // attempt.
  Reply retake = submit(kChidi, "att-2", exam, "stu_chidi",
                        Json::array({choice("qst_bfp_mth_2", "qst_bfp_mth_2_b")}));
  ASSERT_EQ(retake.status, 200) << retake.raw;
  EXPECT_EQ(retake.body["score"], 2);
  EXPECT_EQ(portal.post(resetsPath, asked, token(kChidi)).body["resetExamIds"], Json::array());
  h = history(kChidi, "stu_chidi");
  std::set<std::string> ids;
  for (const Json& r : h) ids.insert(r["id"]);
  EXPECT_EQ(ids, (std::set<std::string>{"att-2", "att-other"}));
  // The replaced attempt's resend is still only a duplicate.
  EXPECT_EQ(submit(kChidi, "att-1", exam, "stu_chidi", Json::array()).status, 409);
  // The replaced attempt is kept and marked as superseded. Because its id is still known, a late
  // resend is answered as a duplicate and cannot take the place of the retake.
  EXPECT_EQ(receipt("att-1")["superseded"], true);

  // Chidi may upload a classmate's script, yet he may not ask for her resets. A list that is not
  // an array is a bad request, and an exam that the student has not submitted has nothing to reset
  // and gives 404.
  EXPECT_EQ(portal.post("/api/cbt/resets/stu_adaeze", asked, token(kChidi)).status, 403);
  EXPECT_EQ(portal.post(resetsPath, {{"submittedExamIds", "all"}}, token(kChidi)).status, 400);
  EXPECT_EQ(portal
                .control("POST", "/__control/exams/reset",
                         {{"examId", "exm_bfp_p4_eng_cbe"}, {"studentId", "stu_chidi"}})
                .status,
            404);
}

TEST_F(ExamsTest, GradesFromTheControlApiReachTheHistory) {
  const Json work = {{"questionId", "qst_bfp_bsc_2"},
                     {"openAnswer", "{\"fileAttachment\":{\"name\":\"plants.xlsx\"}}"},
                     {"fileUploadUrl", "/local-files/cbt/sch_bfp/up_x/plants.xlsx"},
                     {"fileUploadName", "plants.xlsx"}};
  // The integrity report is sent as an extra field beside the answers. It is read back from the
  // receipt, which shows that the portal keeps it unchanged enough for a nested value to be found.
  const Json integrity = {{"summary", {{"pasteCount", 3}, {"riskLevel", "medium"}}}};
  Reply sent = submit(kChidi, "prac-1", "exm_bfp_p4_bsc_cbp", "stu_chidi", Json::array({work}),
                      {{"integrityReport", integrity}});
  ASSERT_EQ(sent.status, 200) << sent.raw;
  EXPECT_TRUE(sent.body["score"].is_null());
  EXPECT_EQ(receipt("prac-1")["integrityReport"]["summary"]["riskLevel"], "medium");
  EXPECT_EQ(receipt("prac-1")["answers"][0]["fileUploadName"], "plants.xlsx");

  Json h = history(kChidi, "stu_chidi");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0]["score"].is_null());
  EXPECT_TRUE(h[0]["percentage"].is_null());
  EXPECT_EQ(h[0]["maxScore"], 20);
  EXPECT_EQ(h[0]["status"], "SUBMITTED");

  // The exam has 20 marks, so 21 is refused. The valid grade that follows names the exam and the
  // student in place of the submission, with the student given by user id, and 15 of 20 becomes 75
  // percent.
  EXPECT_EQ(
      portal.control("POST", "/__control/exams/grade", {{"submissionId", "prac-1"}, {"score", 21}})
          .status,
      400);
  Reply graded = portal.control("POST", "/__control/exams/grade",
                                {{"examId", "exm_bfp_p4_bsc_cbp"},
                                 {"studentId", "usr_stu_chidi"},
                                 {"score", 15},
                                 {"remark", "Good table"}});
  ASSERT_EQ(graded.status, 200) << graded.raw;
  h = history(kChidi, "stu_chidi");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["score"], 15);
  EXPECT_EQ(h[0]["maxScore"], 20);
  EXPECT_EQ(h[0]["percentage"], 75);
  EXPECT_EQ(h[0]["status"], "GRADED");
  EXPECT_EQ(h[0]["remark"], "Good table");
  EXPECT_TRUE(h[0]["gradedAt"].is_string());

  // A combined script shows its objective part until marked, then the whole exam's score.
  Reply cbe = submit(
      kChidi, "cbe-1", "exm_bfp_p4_eng_cbe", "stu_chidi",
      {choice("qst_bfp_eng_1", "qst_bfp_eng_1_c"), choice("qst_bfp_eng_2", "qst_bfp_eng_2_b"),
       choice("qst_bfp_eng_3", "qst_bfp_eng_3_a")});
  ASSERT_EQ(cbe.status, 200) << cbe.raw;
  EXPECT_EQ(cbe.body["grading"]["cbtScore"], 4);
  EXPECT_EQ(cbe.body["grading"]["cbtMaxScore"], 10);
  EXPECT_EQ(cbe.body["grading"]["totalMaxScore"], 30);
  // Looks a script up by its id, because the history now holds two and their order is not part of
  // this test. It returns a null value if the id is not there, so the checks on its fields then
  // fail as comparisons.
  auto record = [&](const std::string& id) {
    for (const Json& r : history(kChidi, "stu_chidi")) {
      if (r["id"] == id) return r;
    }
    return Json();
  };
  // Until it is marked, the record shows the 4 objective marks beside the maximum of the whole
  // exam, 30, and the objective maximum, 10. The percentage stays null, since 4 of 30 would look
  // like a final result. After marking, the score stands for the whole exam: 22.5 of 30 is 75
  // percent.
  Json pending = record("cbe-1");
  EXPECT_EQ(pending["score"], 4);
  EXPECT_TRUE(pending["percentage"].is_null());
  EXPECT_EQ(pending["maxScore"], 30);
  EXPECT_EQ(pending["cbtMaxScore"], 10);
  EXPECT_EQ(pending["status"], "SUBMITTED");
  ASSERT_EQ(
      portal.control("POST", "/__control/exams/grade", {{"submissionId", "cbe-1"}, {"score", 22.5}})
          .status,
      200);
  Json marked = record("cbe-1");
  EXPECT_EQ(marked["score"], 22.5);
  EXPECT_EQ(marked["maxScore"], 30);
  EXPECT_EQ(marked["percentage"], 75);
  EXPECT_EQ(marked["status"], "GRADED");

  // Who may read a history.
  struct Reader {
    const char* userId;
    int status;
  };
  // Staff of the campus and the director of the group may read the history; a teacher of the other
  // campus and a classmate may not. The parent in the list is refused too, although Chidi is one
  // of that parent's children.
  for (const Reader& r :
       {Reader{"usr_bfp_okafor", 200}, Reader{"usr_bfp_admin", 200}, Reader{"usr_bf_director", 200},
        Reader{"usr_bfc_musa", 403}, Reader{kAdaeze, 403}, Reader{"usr_par_okonkwo", 403}}) {
    Reply reply = portal.get("/api/cbt/students/stu_chidi/history", token(r.userId));
    EXPECT_EQ(reply.status, r.status) << r.userId << ": " << reply.raw;
  }
  EXPECT_EQ(portal.get("/api/cbt/students/stu_chidi/history").status, 401);
}

TEST_F(ExamsTest, IdsInPathsArePercentDecoded) {
  // The id contains a space, a slash, a question mark and a hash. Left as they are, the slash
  // would add a path segment and the last two would end the path, so the encoded form is used in
  // addresses while request bodies carry the plain id.
  const std::string id = "mock 2026/term 1?retake#A";
  const std::string encoded = "mock%202026%2Fterm%201%3Fretake%23A";
  publish(examRecord(id, "CBT", Json::array({objective("pq1", 4, 0)}), 4));
  Reply full = portal.get("/api/cbt/exams/" + encoded + "/full", token(kChidi));
  ASSERT_EQ(full.status, 200) << full.raw;
  EXPECT_EQ(full.body["exam"]["id"], id);
  ASSERT_EQ(submit(kChidi, "enc-1", id, "stu_chidi", Json::array({choice("pq1", "pq1_a")})).status,
            200);

  // An underscore needs no encoding, but an encoded one must mean the same. Here %5F turns
  // stu%5Fchidi back into stu_chidi, and the reset request below does the same with the user id.
  Reply h = portal.get("/api/cbt/students/stu%5Fchidi/history", token(kChidi));
  ASSERT_EQ(h.status, 200) << h.raw;
  ASSERT_EQ(h.body.size(), 1u);
  EXPECT_EQ(h.body[0]["examId"], id);
  ASSERT_EQ(portal
                .control("POST", "/__control/exams/reset",
                         {{"examId", id}, {"studentId", "stu_chidi"}, {"reason", "Retake"}})
                .status,
            200);
  Reply resets =
      portal.post("/api/cbt/resets/usr%5Fstu%5Fchidi", {{"submittedExamIds", {id}}}, token(kChidi));
  ASSERT_EQ(resets.status, 200) << resets.raw;
  EXPECT_EQ(resets.body["resetExamIds"], Json::array({id}));

  Reply patched = portal.control("PATCH", "/__control/exams/" + encoded, {{"title", "Renamed"}});
  ASSERT_EQ(patched.status, 200) << patched.raw;
  EXPECT_EQ(patched.body["title"], "Renamed");
  EXPECT_EQ(portal.control("DELETE", "/__control/exams/" + encoded).status, 200);
  EXPECT_EQ(portal.get("/api/cbt/exams/" + encoded + "/full", token(kChidi)).status, 404);
}

TEST_F(ExamsTest, PracticalAttachmentsGoToTheLocalStore) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(portal.port());
  // The space after the second escape matters: a hexadecimal escape takes in every hex digit that
  // follows, and the space ends it before the letter a. The two control bytes make this a check
  // that the content, 15 bytes in all, comes back unaltered.
  const std::string bytes = "PK\x03\x04 a workbook";
  Reply slot = portal.post("/api/cbt/attachments/presigned",
                           {{"examId", "exm_bfp_p4_bsc_cbp"},
                            {"studentId", "stu_chidi"},
                            {"fileName", "my plants.xlsx"},
                            {"fileSize", bytes.size()},
                            {"supportsBlobFailover", true}},
                           token(kChidi));
  ASSERT_EQ(slot.status, 200) << slot.raw;
  EXPECT_EQ(slot.body["provider"], "local");
  std::string url = slot.body["signedUrl"];
  // The slot has to point at this portal and at a folder of the exam's campus. Checking that
  // prefix also justifies cutting off the origin in the next request, which needs a bare path.
  ASSERT_EQ(url.rfind(origin + "/local-upload/cbt/sch_bfp/", 0), 0u) << url;
  // The client sends only the file's type and the signed headers.
  auto put = portal.client().Put(url.substr(origin.size()), bytes, "application/vnd.ms-excel");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
  const std::string publicUrl = Json::parse(put->body)["publicUrl"];
  auto back = portal.client().Get(publicUrl, {{"Authorization", "Bearer " + token(kChidi)}});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->body, bytes);
  // The marking teacher of the campus reads it too.
  EXPECT_EQ(
      portal.client().Get(publicUrl, {{"Authorization", "Bearer " + token("usr_bfp_eze")}})->status,
      200);

  struct Refusal {
    const char* userId;
    const char* examId;
    const char* studentId;
    int status;
  };
  // The slot route applies the same audience rules as the upload of a script: a missing exam gives
  // 404, a wrong arm or another school 403. A teacher is refused as well, although teachers of the
  // campus can read the stored file.
  for (const Refusal& c : {Refusal{kChidi, "exm_missing", "stu_chidi", 404},
                           Refusal{kZainab, "exm_bfp_p4a_cca_asg", "stu_zainab", 403},
                           Refusal{kChidi, "exm_hca_g6_ict_cbp", "stu_kwame", 403},
                           Refusal{"usr_bfp_okafor", "exm_bfp_p4_bsc_cbp", "stu_chidi", 403}}) {
    Reply r = portal.post(
        "/api/cbt/attachments/presigned",
        {{"examId", c.examId}, {"studentId", c.studentId}, {"fileName", "a.pdf"}, {"fileSize", 9}},
        token(c.userId));
    EXPECT_EQ(r.status, c.status) << c.userId << " " << c.examId << ": " << r.raw;
  }
}

TEST_F(ExamsTest, SeededWindowsFollowThePortalsStart) {
  Reply list = portal.get("/api/cbt/exams", token(kKwame));
  ASSERT_EQ(list.status, 200);
  const std::int64_t now = nowMs();
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> windows;
  for (const Json& e : list.body["exams"]) {
    // Both times are dereferenced directly, so each listed exam must have a start and an end that
    // parseClientTime accepts. The seeded exams meet this because the portal writes the times
    // itself.
    windows[e["id"]] = {*parseClientTime(e["startAt"]), *parseClientTime(e["endAt"])};
  }
  // Upcoming and closed exams are part of the list too, since status and not the window decides
  // what is listed. The count is asserted before the lookups, because the map would create an
  // entry of zeros for an id that is missing.
  ASSERT_EQ(windows.size(), 5u);
  auto [openStart, openEnd] = windows["exm_hca_g6_mth_cbt"];
  EXPECT_LT(openStart, now);
  EXPECT_GT(openEnd, now);
  EXPECT_GT(windows["exm_hca_g6_eng_asg"].first, now);    // upcoming
  EXPECT_LT(windows["exm_hca_g6_mth_past"].second, now);  // closed
}

TEST(ExamSeedTest, AKeptDataFolderGetsFreshWindowsButKeepsTimesSetByHand) {
  Options options = testOptions();
  // The folder name contains a fresh id, so runs at the same time do not share data. Both portals
  // in this test are given the same options and therefore the same folder.
  options.dataDir = std::filesystem::temp_directory_path() / ("korvane-exams-" + newId("t"));
  // Reads when an exam ends as the student sees it. An exam that is not listed gives 0, which lies
  // before any seeded end and so fails the comparison for a later one.
  auto endOf = [](PortalFixture& p, const std::string& token, const std::string& id) {
    const Reply list = p.get("/api/cbt/exams", token);
    for (const Json& e : list.body["exams"]) {
      if (e["id"] == id) return *parseClientTime(e["endAt"]);
    }
    return std::int64_t{0};
  };
  std::int64_t seededEnd = 0;
  {
    // The inner block matters: the first portal is destroyed at its end, before the second one
    // opens the same data folder. Only the end time that was read is carried over to the
    // comparison.
    PortalFixture first(options);
    ASSERT_EQ(first
                  .control("PATCH", "/__control/exams/exm_hca_g6_sci_cbe",
                           {{"endAt", "2030-01-01T00:00:00.000Z"}})
                  .status,
              200);
    std::string token = first.signIn(kKwame);
    seededEnd = endOf(first, token, "exm_hca_g6_mth_cbt");
  }
  // The seeded windows are computed from the portal's start and are compared in milliseconds. The
  // pause makes sure that the second start is measurably later, as the comparison below is strict.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    PortalFixture second(options);
    std::string token = second.signIn(kKwame);
    EXPECT_GT(endOf(second, token, "exm_hca_g6_mth_cbt"), seededEnd);
    EXPECT_EQ(isoTime(endOf(second, token, "exm_hca_g6_sci_cbe")), "2030-01-01T00:00:00.000Z");
  }
  std::error_code ec;
  // With an error code the removal does not throw, so leftover files cannot turn a finished test
  // into a failure.
  std::filesystem::remove_all(options.dataDir, ec);
}

TEST_F(ExamsTest, InjectedFaultsReachTheExamRoutes) {
  ASSERT_EQ(portal
                .control("POST", "/__control/faults",
                         {{"pathPrefix", "/api/cbt/exams"},
                          {"errorRate", 1},
                          {"errorStatus", 503},
                          {"remaining", 1}})
                .status,
            200);
  // The fault is limited to one request. The first call uses it up and gets the 503, and the
  // second one is served normally, which also shows that nothing of the fault lingers.
  EXPECT_EQ(portal.get("/api/cbt/exams", token(kChidi)).status, 503);
  EXPECT_EQ(portal.get("/api/cbt/exams", token(kChidi)).status, 200);
  ASSERT_EQ(
      portal
          .control("POST", "/__control/faults",
                   {{"pathPrefix", "/api/cbt/exams"}, {"dropAfterBytes", 200}, {"remaining", 1}})
          .status,
      200);
  Reply cut = portal.get("/api/cbt/exams", token(kChidi));
  // A connection cut after 200 bytes can surface in two ways: the client reports no response, seen
  // here as -1, or it returns the part that arrived. The test accepts both. The last request then
  // has to exceed 200 bytes, as otherwise the cut would have proved nothing.
  EXPECT_TRUE(cut.status == -1 || cut.raw.size() <= 200) << cut.status << " " << cut.raw.size();
  EXPECT_GT(portal.get("/api/cbt/exams", token(kChidi)).raw.size(), 200u);
}

}  // namespace
}  // namespace korvane::devportal::testing
