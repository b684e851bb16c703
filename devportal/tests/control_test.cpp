// The control API: token and loopback checks, and its absence without a token.
#include "control.h"
#include "support.h"

namespace korvane::devportal::testing {
namespace {

// Calls controlAccess directly, since requests from a test on the same machine could not show how
// other peer addresses are treated.
TEST(ControlAccessTest, OnlyLoopbackPeersWithTheRightToken) {
  struct Case {
    const char* peer;
    const char* token;
    ControlAccess expected;
  };
  // The peer must be a real loopback address, plain or IPv4-mapped: "127.0.0.1.example.com" and
  // "1270.0.0.1" both start with "127" and are still refused. The token must match exactly, so
  // neither a longer one nor one in other letter case will do.
  const Case cases[] = {
      {"127.0.0.1", "secret", ControlAccess::kAllowed},
      {"127.8.9.10", "secret", ControlAccess::kAllowed},
      {"::1", "secret", ControlAccess::kAllowed},
      {"::ffff:127.0.0.1", "secret", ControlAccess::kAllowed},
      {"127.0.0.1", "", ControlAccess::kMissingToken},
      {"127.0.0.1", "secrets", ControlAccess::kWrongToken},
      {"127.0.0.1", "SECRET", ControlAccess::kWrongToken},
      {"10.0.0.7", "secret", ControlAccess::kNotLoopback},
      {"192.168.1.20", "secret", ControlAccess::kNotLoopback},
      {"::ffff:10.0.0.7", "secret", ControlAccess::kNotLoopback},
      {"fe80::1", "secret", ControlAccess::kNotLoopback},
      {"127.0.0.1.example.com", "secret", ControlAccess::kNotLoopback},
      {"1270.0.0.1", "secret", ControlAccess::kNotLoopback},
      {"", "secret", ControlAccess::kNotLoopback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controlAccess(c.peer, c.token, "secret"), c.expected) << c.peer << " " << c.token;
  }
}

TEST(ControlApiTest, RefusesCallsWithoutTheToken) {
  PortalFixture portal;
  auto c = portal.client();
  auto none = c.Get("/__control/mailbox");
  // Stops the test if the request itself failed, as `none` would then hold no response to
  // dereference.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 401);
  auto wrong = c.Get("/__control/mailbox", {{"X-Control-Token", "guess"}});
  EXPECT_EQ(wrong->status, 403);
  // Tries a call that would change data. A status of 403 alone would not prove that the handler
  // left the account untouched, hence the sign-in below.
  auto state = c.Post("/__control/account-state", {{"X-Control-Token", "guess"}},
                      R"({"userId":"usr_bfp_eze","state":"TERMINATED"})", "application/json");
  EXPECT_EQ(state->status, 403);
  // Nothing changed: the account still signs in.
  EXPECT_EQ(portal.post("/api/portal/auth", portal.signInBody("usr_bfp_eze")).status, 200);
  EXPECT_EQ(portal.control("GET", "/__control/mailbox").status, 200);
}

TEST(ControlApiTest, AbsentWithoutAControlToken) {
  Options o = testOptions();
  o.controlToken.clear();
  PortalFixture portal(o);
  // With no token configured, an empty header would equal the empty setting. The 404 shows that
  // the API is not served at all in that case.
  auto r = portal.client().Get("/__control/mailbox", {{"X-Control-Token", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST(ControlApiTest, OlderNotificationsThanTheListShowsCanStillBeMarkedRead) {
  PortalFixture portal;
  // Posts one notice to the parents of Hillcrest and returns its id, or an empty string if the
  // reply has none.
  auto post = [&](const std::string& title) {
    Reply r = portal.control("POST", "/__control/notifications",
                             {{"subdomain", "hillcrest"},
                              {"audience", {"PARENT"}},
                              {"title", title},
                              {"body", "Notice."}});
    EXPECT_EQ(r.status, 200);
    return r.body.value("id", "");
  };
  const std::string oldest = post("Oldest");
  // Puts 205 newer notices on top of the first, 206 in all, to push it off the end of the list.
  for (int i = 0; i < 205; ++i) post("Notice " + std::to_string(i));
  std::string token = portal.signIn("usr_par_asante");
  // The extra pair of braces makes `mutations` an array with one object in it.
  Reply marked = portal.post("/api/portal/sync",
                             {{"mutations",
                               {{{"mutationId", "old-1"},
                                 {"action", "NOTIFICATION_MARK_READ"},
                                 {"payload", {{"messageId", oldest}}}}}}},
                             token);
  ASSERT_EQ(marked.status, 200) << marked.raw;
  // The batch answers 200 as a whole, while each mutation reports its own outcome, so the status
  // alone would not show that the notice was marked.
  EXPECT_EQ(marked.body["results"][0]["status"], "APPLIED") << marked.raw;
}

TEST(ControlApiTest, PostsNotificationsThatTheirAudienceSees) {
  PortalFixture portal;
  Reply posted = portal.control("POST", "/__control/notifications",
                                {{"subdomain", "hillcrest"},
                                 {"audience", {"PARENT"}},
                                 {"title", "Fee Reminder"},
                                 {"body", "Fees are due Friday."},
                                 {"source", "FINANCE_ALERT"},
                                 {"routeTab", "bills"}});
  ASSERT_EQ(posted.status, 200);
  std::string id = posted.body["id"];
  // True only if the user's list has the notice, still unread and with its `routeTab` kept. It
  // signs the user in afresh on each call.
  auto has = [&](const std::string& userId) {
    Reply r = portal.get("/api/portal/notifications", portal.signIn(userId));
    for (const Json& n : r.body["notifications"]) {
      if (n["id"] == id) return !n["isRead"].get<bool>() && n["routeTab"] == "bills";
    }
    return false;
  };
  EXPECT_TRUE(has("usr_par_asante"));
  // A student of the same school, so the audience alone keeps the notice from him.
  EXPECT_FALSE(has("usr_stu_kwame"));
  EXPECT_FALSE(has("usr_par_obi"));  // another school
}

}  // namespace
}  // namespace korvane::devportal::testing
