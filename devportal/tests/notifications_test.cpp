// The notification list: who sees a posted notification on which campus, and the two read-state
// actions as each user sees their effect.
#include "support.h"

#include <map>

namespace korvane::devportal::testing {
namespace {

// GoogleTest builds a new fixture object for each test, so each test starts its own portal and
// neither notices nor read state carry over from one test to the next.
class NotificationsTest : public ::testing::Test {
 protected:
  // Posts through the control API and returns the new id. The caller's fields are laid over a
  // default title and body, so {"title", "Term dates"} replaces the title and keeps the body. The
  // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value;
  // without an id in the reply the result is an empty string.
  std::string post(const Json& fields) const {
    Json body = {{"title", "Sports Day"}, {"body", "Sports day is on Friday."}};
    body.update(fields);
    Reply r = portal.control("POST", "/__control/notifications", body);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("id", "");
  }

  // The ids a user's list holds (on one campus when given), mapped to their read state.
  std::map<std::string, bool> listOf(const std::string& userId,
                                     const std::string& campusId = {}) const {
    // Without a campus the parameter is left out altogether, so the portal picks what to list from
    // the user alone.
    std::string path = "/api/portal/notifications";
    if (!campusId.empty()) path += "?campusId=" + campusId;
    Reply r = portal.get(path, token(userId));
    EXPECT_EQ(r.status, 200) << userId << " " << r.raw;
    std::map<std::string, bool> out;
    for (const Json& n : r.body["notifications"]) out[n["id"]] = n["isRead"].get<bool>();
    return out;
  }

  // Signs in on first use and then reuses the token. The right side of the assignment runs first,
  // so a sign-in that throws leaves no empty entry behind to be taken for a token later.
  std::string token(const std::string& userId) const {
    auto found = tokens.find(userId);
    if (found != tokens.end()) return found->second;
    return tokens[userId] = portal.signIn(userId);
  }

  Reply sync(const std::string& userId, const std::string& action, const Json& payload) const {
    // The counter gives each call its own mutation id (n-1, n-2, ...). A repeated id within one
    // portal would be answered as ALREADY_APPLIED without running the action.
    static int next = 0;
    return portal.post("/api/portal/sync",
                       {{"mutations",
                         {{{"mutationId", "n-" + std::to_string(++next)},
                           {"action", action},
                           {"payload", payload}}}}},
                       token(userId));
  }

  PortalFixture portal;
  // Mutable so that the const helpers can fill the cache while they read.
  mutable std::map<std::string, std::string> tokens;
};

TEST_F(NotificationsTest, ACampusNoticeReachesItsAudienceOnThatCampusOnly) {
  const std::string primary =
      post({{"subdomain", "brookfield"}, {"campusId", "sch_bfp"}, {"audience", {"student"}}});
  // Neither campus nor audience is named here, so each Brookfield user in the table is expected to
  // see it.
  const std::string everyone = post({{"subdomain", "brookfield"}, {"title", "Term dates"}});
  const std::string toOne = post({{"userId", "usr_stu_kelechi"}, {"title", "See the bursar"}});

  struct Case {
    const char* user;
    const char* campus;
    bool primary;
    bool everyone;
    bool toOne;
  };
  // Each row gives the expected presence of the three notices. The two director rows differ only
  // in campus: with sch_bfc the student notice is hidden, with sch_bfp it appears, although a
  // director is not in its audience.
  const Case cases[] = {
      {"usr_stu_chidi", "", true, true, false},            // Primary student
      {"usr_stu_kelechi", "", false, true, true},          // College student, and the addressee
      {"usr_bfc_musa", "", false, true, false},            // College teacher
      {"usr_bfp_okafor", "", false, true, false},          // Primary teacher: not the audience
      {"usr_par_okonkwo", "", false, true, false},         // a parent: not the audience
      {"usr_bf_director", "sch_bfc", false, true, false},  // director looking at the College
      {"usr_bf_director", "sch_bfp", true, true, false},   // director looking at the Primary
      {"usr_par_asante", "", false, false, false},         // another school
  };
  for (const Case& c : cases) {
    auto list = listOf(c.user, c.campus);
    EXPECT_EQ(list.contains(primary), c.primary) << c.user << " " << c.campus;
    EXPECT_EQ(list.contains(everyone), c.everyone) << c.user << " " << c.campus;
    EXPECT_EQ(list.contains(toOne), c.toOne) << c.user << " " << c.campus;
  }
  // A campus the user does not belong to is refused, not listed.
  Reply other = portal.get("/api/portal/notifications?campusId=sch_bfc", token("usr_stu_chidi"));
  // Chidi belongs to the Primary, so naming the College must give an error and not an empty list.
  EXPECT_EQ(other.status, 403);
}

TEST_F(NotificationsTest, TheControlApiRefusesCampusesOfOtherSchoolsAndOddAudiences) {
  // The whole list is kept, with ids and read states, so the comparison at the end shows that
  // neither refused post stored anything this user can see.
  const auto before = listOf("usr_hca_boateng");
  Reply foreign = portal.control("POST", "/__control/notifications",
                                 {{"subdomain", "hillcrest"},
                                  {"campusId", "sch_bfp"},
                                  {"title", "Wrong school"},
                                  {"body", "Never seen."}});
  EXPECT_EQ(foreign.status, 404) << foreign.raw;
  // The audience holds a number where a role name belongs, which is a malformed request (400),
  // unlike the campus above, which is not found within this school (404).
  Reply audience = portal.control(
      "POST", "/__control/notifications",
      {{"subdomain", "hillcrest"}, {"audience", {7}}, {"title", "Odd"}, {"body", "Odd."}});
  EXPECT_EQ(audience.status, 400) << audience.raw;
  EXPECT_EQ(listOf("usr_hca_boateng"), before);
}

TEST_F(NotificationsTest, MarkingReadChangesOnlyTheReadersOwnState) {
  // The role is written in capitals here and in small letters in the campus test; both spellings
  // reach their readers.
  const std::string notice = post({{"subdomain", "brookfield"}, {"audience", {"PARENT"}}});
  const std::string circular = post({{"subdomain", "brookfield"},
                                     {"audience", {"PARENT"}},
                                     {"source", "DIRECTOR_CIRCULAR"},
                                     {"title", "Circular"}});

  // Mark-read takes two payload shapes under one action: a plain messageId, and below it an inner
  // action with an announcementId for a circular.
  Reply one = sync("usr_par_okonkwo", "NOTIFICATION_MARK_READ", {{"messageId", notice}});
  ASSERT_EQ(one.body["results"][0]["status"], "APPLIED") << one.raw;
  Reply director = sync("usr_par_okonkwo", "NOTIFICATION_MARK_READ",
                        {{"action", "MARK_DIRECTOR_READ"}, {"announcementId", circular}});
  ASSERT_EQ(director.body["results"][0]["status"], "APPLIED") << director.raw;
  // Indexing the map yields false for an id that is not listed, so these two checks need the
  // notice to be both present and read.
  EXPECT_TRUE(listOf("usr_par_okonkwo")[notice]);
  EXPECT_TRUE(listOf("usr_par_okonkwo")[circular]);
  EXPECT_FALSE(listOf("usr_par_obi")[notice]);
  EXPECT_FALSE(listOf("usr_par_obi")[circular]);

  // Someone else's notification cannot be marked read.
  const std::string toChidi = post({{"userId", "usr_stu_chidi"}});
  Reply foreign = sync("usr_par_obi", "NOTIFICATION_MARK_READ", {{"messageId", toChidi}});
  EXPECT_EQ(foreign.body["results"][0]["status"], "REJECTED") << foreign.raw;
  EXPECT_FALSE(listOf("usr_stu_chidi")[toChidi]);

  Reply all = sync("usr_par_obi", "NOTIFICATION_MARK_ALL_READ", {{"markAll", true}});
  ASSERT_EQ(all.body["results"][0]["status"], "APPLIED") << all.raw;
  auto obi = listOf("usr_par_obi");
  // An empty list would let the loop below pass without checking a single entry.
  ASSERT_FALSE(obi.empty());
  for (const auto& [id, read] : obi) EXPECT_TRUE(read) << id;
  // A later notice is unread for both, and marking all read needs `markAll`.
  const std::string later = post({{"subdomain", "brookfield"}, {"audience", {"PARENT"}}});
  EXPECT_FALSE(listOf("usr_par_okonkwo")[later]);
  EXPECT_FALSE(listOf("usr_par_obi")[later]);
  Reply refused = sync("usr_par_obi", "NOTIFICATION_MARK_ALL_READ", Json::object());
  EXPECT_EQ(refused.body["results"][0]["status"], "REJECTED") << refused.raw;
  EXPECT_FALSE(listOf("usr_par_obi")[later]);
}

}  // namespace
}  // namespace korvane::devportal::testing
