// The route layer: CORS for pages served from this machine, the error envelope, fault
// injection, bootstraps per role.
#include "support.h"

namespace korvane::devportal::testing {
namespace {

TEST(CorsTest, LoopbackOriginsOnly) {
  for (const char* ok :
       {"http://127.0.0.1:5173", "http://localhost:3000", "http://localhost", "http://127.0.0.1"}) {
    EXPECT_TRUE(isLoopbackOrigin(ok)) << ok;
  }
  // Hosts that merely begin with a loopback name must fail, and so must a colon without a port, a
  // port above 65535, anything after the port, and the literal "null" that browsers send for pages
  // without a usable origin.
  for (const char* bad :
       {"http://127.0.0.1.evil.example", "http://localhost.evil:80", "https://portal.example",
        "http://127.0.0.1:", "http://127.0.0.1:99999", "http://localhost:80/path", "null", ""}) {
    EXPECT_FALSE(isLoopbackOrigin(bad)) << bad;
  }
}

TEST(ServerTest, PreflightAndResponsesCarryCorsForLoopbackPages) {
  PortalFixture portal;
  auto c = portal.client();
  auto pre = c.Options("/api/portal/auth");
  // A preflight is built by hand because it needs the Origin and Access-Control-Request headers
  // that a browser would add.
  httplib::Request req;
  req.method = "OPTIONS";
  req.path = "/api/portal/sync";
  req.headers = {{"Origin", "http://127.0.0.1:5173"},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "authorization,x-portal-campus-id"}};
  httplib::Response res;
  httplib::Error err;
  ASSERT_TRUE(c.send(req, res, err));
  EXPECT_EQ(res.status, 204);
  // The reply names the asking page's origin itself, port included.
  EXPECT_EQ(res.get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
  // A browser sends a custom header across origins only if the preflight reply allows it; without
  // this entry the campus header would block each call that carries it.
  EXPECT_NE(res.get_header_value("Access-Control-Allow-Headers").find("X-Portal-Campus-Id"),
            std::string::npos);

  Reply got =
      portal.get("/api/portal/provision/hillcrest", "", {{"Origin", "http://localhost:4173"}});
  // Headers are a multimap, so the loop looks at each pair. The && binds tighter than |=, so one
  // matching pair is enough to set the flag.
  bool found = false;
  for (const auto& [k, v] : got.headers)
    found |= k == "Access-Control-Allow-Origin" && v == "http://localhost:4173";
  EXPECT_TRUE(found);
  Reply foreign =
      portal.get("/api/portal/provision/hillcrest", "", {{"Origin", "https://evil.example"}});
  // The request is still answered, but without this header a browser keeps the reply from the
  // foreign page.
  EXPECT_EQ(foreign.headers.count("Access-Control-Allow-Origin"), 0u);
}

TEST(ServerTest, ErrorRepliesCarryOneCopyOfTheCorsHeaders) {
  PortalFixture portal;
  // A route's own error and one the server makes up: browsers refuse a reply
  // whose Access-Control-Allow-Origin appears twice.
  Reply refused = portal.get("/api/portal/profile", "", {{"Origin", "http://127.0.0.1:5173"}});
  Reply missing = portal.get("/api/portal/nothing-here", "", {{"Origin", "http://127.0.0.1:5173"}});
  for (const Reply* reply : {&refused, &missing}) {
    EXPECT_GE(reply->status, 400);
    // A count of exactly one rules out both a missing header and a doubled one.
    EXPECT_EQ(reply->headers.count("Access-Control-Allow-Origin"), 1u);
    EXPECT_EQ(reply->headers.count("Vary"), 1u);
  }
}

TEST(ServerTest, UnknownPathsAndBadBodiesUseTheEnvelope) {
  PortalFixture portal;
  Reply missing = portal.get("/api/portal/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["code"], "NOT_FOUND");
  // Uses the plain client because the fixture's post serialises a Json value and so cannot send
  // broken text.
  auto bad = portal.client().Post("/api/portal/auth", "{not json", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(Json::parse(bad->body)["code"], "INVALID_JSON");
}

TEST(ServerTest, InjectedErrorRateIsRepeatableWithTheSameSeed) {
  PortalFixture portal;
  // Records 40 requests as a string, a dot for success and an x for a failure, so two runs can be
  // compared position by position.
  auto pattern = [&] {
    std::string out;
    for (int i = 0; i < 40; ++i) {
      out += portal.get("/api/portal/provision/hillcrest").status == 200 ? '.' : 'x';
    }
    return out;
  };
  // With a rate of 0.3, about 12 of the 40 requests should fail. The seed fixes which ones.
  Json plan = {{"errorRate", 0.3},
               {"errorStatus", 502},
               {"pathPrefix", "/api/portal/provision/"},
               {"seed", 7}};
  ASSERT_EQ(portal.control("POST", "/__control/faults", plan).status, 200);
  std::string first = pattern();
  // Posting the same plan again starts its sequence from the beginning, which is what lets the
  // second run match the first.
  ASSERT_EQ(portal.control("POST", "/__control/faults", plan).status, 200);
  std::string second = pattern();
  EXPECT_EQ(first, second);
  // Both marks must occur; two strings of nothing but dots would also be equal and prove nothing
  // about the faults.
  EXPECT_NE(first.find('x'), std::string::npos);
  EXPECT_NE(first.find('.'), std::string::npos);
  // Asks until a request fails. The loop has no limit of its own, so it relies on the fault plan
  // still being active, and it must come before the DELETE below.
  Reply failed = [&] {
    for (;;) {
      Reply r = portal.get("/api/portal/provision/hillcrest");
      if (r.status != 200) return r;
    }
  }();
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["code"], "INJECTED_FAULT");
  // Other paths and the control API are untouched; clearing ends the faults.
  EXPECT_EQ(portal.get("/api/korvane/version").status, 200);
  ASSERT_EQ(portal.control("DELETE", "/__control/faults").status, 200);
  EXPECT_EQ(pattern(), std::string(40, '.'));
}

TEST(ServerTest, DelayAndDroppedJsonReplies) {
  PortalFixture portal;
  ASSERT_EQ(portal
                .control("POST", "/__control/faults",
                         {{"delayMs", 300}, {"pathPrefix", "/api/korvane/"}, {"remaining", 1}})
                .status,
            200);
  // The clock starts after the fault is set, so only the delayed request is timed. Only a lower
  // bound is checked, so a slow machine does not fail the test.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(portal.get("/api/korvane/version").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_EQ(
      portal
          .control("POST", "/__control/faults",
                   {{"dropAfterBytes", 20}, {"pathPrefix", "/api/korvane/"}, {"remaining", 1}})
          .status,
      200);
  Reply cut = portal.get("/api/korvane/version");
  // The helper reports -1 when the client got no usable reply; otherwise at most the 20 bytes sent
  // before the cut may arrive.
  EXPECT_TRUE(cut.status == -1 || cut.raw.size() <= 20) << cut.status << " " << cut.raw.size();
  // The drop was set for one request, so the next is whole again.
  EXPECT_EQ(portal.get("/api/korvane/version").status, 200);
}

// The keys are those a role's first screen must contain; further keys in the reply are not an
// error.
struct BootstrapCase {
  const char* user;
  const char* path;
  std::vector<const char*> keys;
};

TEST(BootstrapTest, EachRoleGetsItsFirstScreenAndOnlyIts) {
  PortalFixture portal;
  const BootstrapCase cases[] = {
      {"usr_stu_chidi",
       "/api/portal/student/bootstrap",
       {"student", "school", "activeSession", "activeTerm", "allReportStatuses", "subjects",
        "announcements"}},
      {"usr_par_okonkwo",
       "/api/portal/parent/bootstrap",
       {"school", "children", "messages", "unreadCount"}},
      {"usr_bfp_okafor",
       "/api/portal/teacher/bootstrap",
       {"teacher", "classTeacherAssignments", "activeClassTeacher", "subjectAssignments",
        "students", "subjects", "lookups"}},
      {"usr_bfp_admin",
       "/api/portal/admin/bootstrap",
       {"school", "adminProfile", "stats", "students", "teachers", "classes", "scoreSubmissions",
        "bills"}},
      {"usr_bf_director",
       "/api/portal/director/bootstrap",
       {"group", "campuses", "admins", "announcements", "summary"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string token = portal.signIn(c.user);
    Reply r = portal.get(c.path, token);
    ASSERT_EQ(r.status, 200) << r.raw;
    for (const char* k : c.keys) EXPECT_TRUE(r.body.contains(k)) << k;
    for (const auto& other : cases) {
      // The pointers can be compared because both cases come from the same array and no two share
      // a path. The admin path is left out because a director may open it: without a campus it
      // answers 400 there, not 403. Each other role thus tries three foreign paths, and the admin
      // tries four.
      if (other.path != c.path && std::string(other.path) != "/api/portal/admin/bootstrap") {
        EXPECT_EQ(portal.get(other.path, token).status, 403) << other.path;
      }
    }
  }
}

TEST(BootstrapTest, ContentFollowsTheStore) {
  PortalFixture portal;
  Json parent = portal.get("/api/portal/parent/bootstrap", portal.signIn("usr_par_okonkwo")).body;
  // Stops the test here if the count is wrong, since the next lines index into the list.
  ASSERT_EQ(parent["children"].size(), 2u);
  EXPECT_EQ(parent["children"][0]["classTeacherName"], "Ngozi Okafor");
  EXPECT_EQ(parent["children"][0]["bills"][0]["totalAmount"], 287500.0);
  // The sync tests rely on the same three unread messages when this parent marks all as read.
  EXPECT_EQ(parent["unreadCount"], 3);

  Json teacher = portal.get("/api/portal/teacher/bootstrap", portal.signIn("usr_bfp_okafor")).body;
  EXPECT_TRUE(teacher["teacher"]["isClassTeacher"].get<bool>());
  EXPECT_EQ(teacher["activeClassTeacher"]["id"], "cta_bfp_p4a");
  EXPECT_EQ(teacher["students"].size(), 4u);  // P4 A (class teacher) and P4 B (Mathematics)

  // A director works across campuses, so the admin screen needs a campusId: it counts 4 students
  // for the College, while the director's own summary counts 9.
  std::string director = portal.signIn("usr_bf_director");
  Json admin = portal.get("/api/portal/admin/bootstrap?campusId=sch_bfc", director).body;
  EXPECT_EQ(admin["stats"]["totalStudentsCount"], 4);
  EXPECT_EQ(admin["stats"]["pendingScoreApprovals"], 1);
  EXPECT_EQ(portal.get("/api/portal/admin/bootstrap", director).status, 400);  // which campus?
  Json dir = portal.get("/api/portal/director/bootstrap", director).body;
  EXPECT_EQ(dir["summary"]["totalStudents"], 9);
  ASSERT_EQ(dir["announcements"].size(), 1u);
  EXPECT_EQ(dir["announcements"][0]["targetAdminIds"].size(), 2u);
}

}  // namespace
}  // namespace korvane::devportal::testing
