// The change digest moves when a write touches a section, and only for the sections touched and
// the readers affected.
#include "support.h"

namespace korvane::devportal::testing {
namespace {

// Takes snapshots of the sync digest before and after a write and compares them section by
// section. Each test gets its own portal from the fixture, signs seeded users in and keeps their
// first digests as baselines. Writes then go through the sync route, or through the control route
// for a campus announcement. Comparing the snapshots of several users shows both which sections
// moved and whose, so a baseline has to be read before the write it is meant to detect.
class DigestTest : public ::testing::Test {
 protected:
  Json digest(const std::string& token, const std::string& query = "") const {
    Reply r = portal.get("/api/portal/sync/digest" + query, token);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // Walks the sections of the later digest and looks each one up in the earlier one. A section
  // that is new counts as changed, because the lookup falls back to an empty string, while one
  // that disappeared is not reported. The tests compare the result as an ordered vector, so the
  // order in which items() yields the keys is part of their expectation.
  static std::vector<std::string> changed(const Json& before, const Json& after) {
    std::vector<std::string> out;
    for (const auto& [k, v] : after["sectionDigests"].items()) {
      if (before["sectionDigests"].value(k, "") != v) out.push_back(k);
    }
    return out;
  }
  Reply sync(const std::string& token, const Json& m) const {
    return portal.post("/api/portal/sync", {{"mutations", Json::array({m})}}, token);
  }

  PortalFixture portal;
};

TEST_F(DigestTest, ListsTheSectionsOfEachRole) {
  Json teacher = digest(portal.signIn("usr_bfp_okafor"));
  for (const char* k : {"bootstrap", "cbt", "enotes", "lesson_notes", "curriculum",
                        "reports_summary", "notifications", "profile"}) {
    EXPECT_TRUE(teacher["sectionDigests"].contains(k)) << k;
  }
  Json parent = digest(portal.signIn("usr_par_okonkwo"));
  EXPECT_TRUE(parent["sectionDigests"].contains("perf:stu_chidi"));
  EXPECT_TRUE(parent["sectionDigests"].contains("perf:stu_kelechi"));
  EXPECT_FALSE(parent["unchanged"].get<bool>());
  EXPECT_EQ(parent["overallDigest"].get<std::string>().size(), 24u);
}

TEST_F(DigestTest, UnchangedOnlyWhileNothingWasWritten) {
  std::string token = portal.signIn("usr_par_okonkwo");
  Json first = digest(token);
  std::string overall = first["overallDigest"];
  Json same = digest(token, "?digest=" + overall);
  EXPECT_TRUE(same["unchanged"].get<bool>());
  // A matching digest is answered without section digests, so such a reply cannot serve as a
  // baseline for changed(). That is why the comparison at the end of this test uses the first
  // reply.
  EXPECT_FALSE(same.contains("sectionDigests"));
  EXPECT_EQ(same["overallDigest"], overall);

  ASSERT_EQ(sync(token, {{"mutationId", "d-1"},
                         {"action", "PROFILE_NAME_UPDATE"},
                         {"payload", {{"name", "C. O."}}}})
                .status,
            200);
  Json after = digest(token, "?digest=" + overall);
  EXPECT_FALSE(after["unchanged"].get<bool>());
  EXPECT_NE(after["overallDigest"], overall);
  EXPECT_EQ(changed(first, after), (std::vector<std::string>{"bootstrap", "profile"}));
}

TEST_F(DigestTest, AWriteMovesOnlyItsSectionsAndItsReaders) {
  std::string parent = portal.signIn("usr_par_okonkwo");
  std::string otherParent = portal.signIn("usr_par_obi");
  std::string collegeStudent = portal.signIn("usr_stu_kelechi");
  std::string primaryStudent = portal.signIn("usr_stu_chidi");
  // All baselines are read before the first write, since a later one would already contain the
  // change. The other readers' baselines stay valid across the message read, which must not touch
  // them, while the parent's is replaced by p1 afterwards so that the announcement is measured on
  // its own.
  Json p0 = digest(parent), o0 = digest(otherParent), c0 = digest(collegeStudent),
       s0 = digest(primaryStudent);

  // Reading a message changes that parent's notifications and bootstrap (its messages), no one
  // else's.
  ASSERT_EQ(sync(parent, {{"mutationId", "d-2"},
                          {"action", "PARENT_MESSAGE_READ"},
                          {"payload", {{"messageId", "ntf_bfp_pta"}}}})
                .body["results"][0]["status"],
            "APPLIED");
  Json p1 = digest(parent);
  EXPECT_EQ(changed(p0, p1), (std::vector<std::string>{"bootstrap", "notifications"}));
  EXPECT_TRUE(changed(o0, digest(otherParent)).empty());

  // A college announcement reaches the college's readers only: its students, not the primary
  // campus's, and the parent with a child there.
  Json pc1 = digest(parent, "?campusId=sch_bfc");
  ASSERT_EQ(portal
                .control("POST", "/__control/notifications",
                         {{"subdomain", "brookfield"},
                          {"campusId", "sch_bfc"},
                          {"audience", {"STUDENT", "PARENT"}},
                          {"title", "Sports Day"},
                          {"body", "Sports day holds on Friday."}})
                .status,
            200);
  EXPECT_EQ(changed(c0, digest(collegeStudent)),
            (std::vector<std::string>{"bootstrap", "notifications"}));
  EXPECT_TRUE(changed(s0, digest(primaryStudent)).empty());
  EXPECT_EQ(changed(pc1, digest(parent, "?campusId=sch_bfc")),
            (std::vector<std::string>{"bootstrap", "notifications"}));
  // The parent's own views (messages in the bootstrap, the notification list) cover both
  // children's campuses, so the digest moves on the primary campus too.
  EXPECT_EQ(changed(p1, digest(parent)), (std::vector<std::string>{"bootstrap", "notifications"}));
}

// The campus belongs to a school where this parent has no child, so the request ends in a refusal
// with a code and not in an empty digest.
TEST_F(DigestTest, ACampusTheUserCannotSeeIsRefused) {
  Reply r =
      portal.get("/api/portal/sync/digest?campusId=sch_hca", portal.signIn("usr_par_okonkwo"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body["code"], "CAMPUS_FORBIDDEN");
}

}  // namespace
}  // namespace korvane::devportal::testing
