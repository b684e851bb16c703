// Sign-in: the matrix of identifiers, passwords and campus choices, two-factor codes, and the
// account-state replies of authenticated calls.
#include "crypto.h"
#include "support.h"
#include "totp.h"

namespace korvane::devportal::testing {
namespace {

// Each test starts its own portal, so suspended accounts, spent codes and purged schools do not
// carry over from one test to the next.
class AuthTest : public ::testing::Test {
 protected:
  PortalFixture portal;
};

// One row of the sign-in matrix: what is sent, then what must come back. `code` is compared only
// on failure and `sessionCampus` only on success, so the unused one of the two is left empty.
struct SignInCase {
  const char* name;
  const char* subdomain;
  const char* identifier;
  const char* password;
  // Empty means that the request has no `campusId` at all, not that it sends an empty one.
  const char* campusId;
  int status;
  const char* code;           // expected error code, or "" on success
  const char* sessionCampus;  // expected activeCampusId on success ("" = null)
};

TEST_F(AuthTest, SignInMatrix) {
  // All rows run against the same portal, so a row must not change an account that a later row
  // signs in with. The last two-factor row fixes the order of the checks: with a wrong password
  // and no code the answer is INVALID_CREDENTIALS, and only a correct password leads to
  // TWO_FACTOR_REQUIRED.
  const SignInCase cases[] = {
      {"teacher by e-mail", "brookfield", "ngozi.okafor@brookfield.example", "Teacher@2026", "",
       200, "", "sch_bfp"},
      {"e-mail in other letter case", "Brookfield", "NGOZI.Okafor@brookfield.example",
       "Teacher@2026", "", 200, "", "sch_bfp"},
      {"wrong password", "brookfield", "ngozi.okafor@brookfield.example", "teacher@2026", "", 401,
       "INVALID_CREDENTIALS", ""},
      {"unknown user", "brookfield", "nobody@brookfield.example", "Teacher@2026", "", 401,
       "INVALID_CREDENTIALS", ""},
      {"user of another school", "hillcrest", "ngozi.okafor@brookfield.example", "Teacher@2026", "",
       401, "INVALID_CREDENTIALS", ""},
      {"unknown school", "nowhere", "ngozi.okafor@brookfield.example", "Teacher@2026", "", 404,
       "SCHOOL_NOT_FOUND", ""},
      {"student by admission number", "brookfield", "bfp/2021/014", "Student@2026", "", 200, "",
       "sch_bfp"},
      {"director without campus", "brookfield", "director@brookfield.example", "Director@2026", "",
       200, "", ""},
      {"director choosing a campus", "brookfield", "director@brookfield.example", "Director@2026",
       "sch_bfc", 200, "", "sch_bfc"},
      {"teacher choosing own campus", "brookfield", "ngozi.okafor@brookfield.example",
       "Teacher@2026", "sch_bfp", 200, "", "sch_bfp"},
      {"teacher choosing another campus", "brookfield", "ngozi.okafor@brookfield.example",
       "Teacher@2026", "sch_bfc", 403, "CAMPUS_MISMATCH", ""},
      {"campus of another school", "brookfield", "ngozi.okafor@brookfield.example", "Teacher@2026",
       "sch_hca", 400, "INVALID_CAMPUS", ""},
      {"parent choosing a child's other campus", "brookfield", "chinedu.okonkwo@example.com",
       "Parent@2026", "sch_bfc", 200, "", "sch_bfc"},
      {"two-factor account without a code", "hillcrest", "admin@hillcrest.example", "Admin@2026",
       "", 401, "TWO_FACTOR_REQUIRED", ""},
      {"two-factor account, wrong password first", "hillcrest", "admin@hillcrest.example",
       "Admin@2027", "", 401, "INVALID_CREDENTIALS", ""},
      {"missing password", "brookfield", "ngozi.okafor@brookfield.example", "", "", 400,
       "MISSING_CREDENTIALS", ""},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure message below, as the line number is the same for all
    // rows.
    SCOPED_TRACE(c.name);
    Json body = {
        {"subdomain", c.subdomain}, {"identifier", c.identifier}, {"password", c.password}};
    if (*c.campusId) body["campusId"] = c.campusId;
    Reply r = portal.post("/api/portal/auth", body);
    // A wrong status ends the whole test here, because the checks below read fields that only the
    // expected kind of reply has.
    ASSERT_EQ(r.status, c.status) << r.raw;
    if (c.status == 200) {
      EXPECT_EQ(r.body["token"].get<std::string>().size(), 64u);
      EXPECT_TRUE(r.body["user"].is_object());
      // The reply carries the subdomain in small letters however it was typed: "Brookfield" comes
      // back as "brookfield".
      EXPECT_EQ(r.body["school"]["subdomain"], lower(c.subdomain));
      if (*c.sessionCampus) {
        EXPECT_EQ(r.body["activeCampusId"], c.sessionCampus);
      } else {
        // A session without a chosen campus, as for the director, has a JSON null here and not an
        // empty string.
        EXPECT_TRUE(r.body["activeCampusId"].is_null());
      }
    } else {
      EXPECT_EQ(r.body["code"], c.code);
      EXPECT_FALSE(r.body["error"].get<std::string>().empty());
      // An error reply carries the same text under both `error` and `message`.
      EXPECT_EQ(r.body["error"], r.body["message"]);
      EXPECT_FALSE(r.body.contains("token"));
    }
  }
}

TEST_F(AuthTest, WrongPasswordAndUnknownUserAnswerAlike) {
  Reply wrong = portal.post("/api/portal/auth", {{"subdomain", "brookfield"},
                                                 {"identifier", "ngozi.okafor@brookfield.example"},
                                                 {"password", "nope"}});
  Reply unknown = portal.post("/api/portal/auth", {{"subdomain", "brookfield"},
                                                   {"identifier", "ghost@brookfield.example"},
                                                   {"password", "nope"}});
  EXPECT_EQ(wrong.status, unknown.status);
  // Comparing the whole bodies also catches a difference in a field that no test names, which
  // could tell a caller whether the account exists.
  EXPECT_EQ(wrong.body, unknown.body);
  EXPECT_EQ(wrong.body["error"], "Invalid login credentials");
}

// Signs in one account of each kind and checks the nested records in the reply. Entries are read
// by index, so the order of children, campuses and assignments matters; where entries are read by
// index, the size is checked as well.
TEST_F(AuthTest, SignInReturnsTheRecordsTheClientNormalises) {
  Reply teacher = portal.post("/api/portal/auth", portal.signInBody("usr_bfp_okafor"));
  ASSERT_EQ(teacher.status, 200);
  const Json& u = teacher.body["user"];
  EXPECT_EQ(u["role"], "TEACHER");
  EXPECT_EQ(u["schoolId"], "sch_bfp");
  EXPECT_TRUE(u["hasClassTeacherRole"].get<bool>());
  ASSERT_EQ(u["classTeacherAssignments"].size(), 1u);
  EXPECT_EQ(u["classTeacherAssignments"][0]["id"], "cta_bfp_p4a");
  EXPECT_EQ(u["classTeacherAssignments"][0]["class"]["name"], "Primary 4");
  const Json& school = teacher.body["school"];
  EXPECT_TRUE(school["isMultiCampus"].get<bool>());
  EXPECT_EQ(school["campuses"].size(), 2u);
  EXPECT_EQ(school["campuses"][1]["themePrimary"], "#881337");

  Reply parent = portal.post("/api/portal/auth", portal.signInBody("usr_par_okonkwo"));
  ASSERT_EQ(parent.status, 200);
  ASSERT_EQ(parent.body["user"]["children"].size(), 2u);
  EXPECT_EQ(parent.body["user"]["children"][1]["schoolId"], "sch_bfc");

  Reply student = portal.post("/api/portal/auth", portal.signInBody("usr_stu_kwame"));
  ASSERT_EQ(student.status, 200);
  EXPECT_EQ(student.body["user"]["admissionNumber"], "HCA/2022/031");
  EXPECT_EQ(student.body["user"]["studentProfile"]["id"], "stu_kwame");
  EXPECT_EQ(student.body["school"]["offlineAuthMaxDays"], 7);
  EXPECT_FALSE(student.body["school"]["isMultiCampus"].get<bool>());

  Reply temp = portal.post("/api/portal/auth", portal.signInBody("usr_bfc_adebayo"));
  ASSERT_EQ(temp.status, 200);
  // A temporary password does not block the sign-in: the reply succeeds and carries the flag that
  // asks for a change.
  EXPECT_TRUE(temp.body["user"]["mustChangePassword"].get<bool>());
}

// Adds helpers for the seeded two-factor account. It inherits the portal of AuthTest, so each of
// its tests also starts with unused codes.
class TwoFactorTest : public AuthTest {
 protected:
  // The seeded password is correct, so the outcome depends on the code alone. Time-based and
  // backup codes both travel in `totpCode`.
  Json body(const std::string& code) const {
    Json b = portal.signInBody("usr_hca_admin");
    b["totpCode"] = code;
    return b;
  }
  // Computes the code as an authenticator app would, from the seeded secret and the present time.
  // The offset counts 30-second steps: -5 gives the code of 150 seconds ago.
  std::string currentCode(std::int64_t offsetSteps = 0) const {
    auto key = base32Decode(seedUser("usr_hca_admin")["twoFactor"]["secret"]);
    return totpAt(key.value(), nowMs() / 1000 + offsetSteps * 30);
  }
};

TEST_F(TwoFactorTest, ValidCodeSignsInOnceAndIsNotAcceptedTwice) {
  std::string code = currentCode();
  Reply first = portal.post("/api/portal/auth", body(code));
  // A step boundary may pass between computing and checking; the window allows one step.
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_TRUE(first.body["user"]["twoFactorEnabled"].get<bool>());
  // The code is most likely still within its time window here, so it must be refused for having
  // been used. matchTotp gives this effect by skipping steps up to `lastUsedStep`.
  Reply replay = portal.post("/api/portal/auth", body(code));
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.body["code"], "INVALID_TWO_FACTOR_CODE");
}

TEST_F(TwoFactorTest, WrongAndStaleCodesAreRefused) {
  std::string good = currentCode();
  std::string wrong = good == "000000" ? "111111" : "000000";
  // Five steps lie well outside a window of one, even if a step boundary passes during the test.
  // The last entry has only five digits. No sign-in succeeds in this loop, so no refusal comes
  // from a step already used.
  for (const std::string& code : {wrong, currentCode(-5), currentCode(+5), std::string("12345")}) {
    SCOPED_TRACE(code);
    Reply r = portal.post("/api/portal/auth", body(code));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body["code"], "INVALID_TWO_FACTOR_CODE");
  }
}

TEST_F(TwoFactorTest, BackupCodeWorksOnceInAnyFormatting) {
  const Json& codes = seedUser("usr_hca_admin")["twoFactor"]["backupCodes"];
  std::string code = codes[1];
  // The character at index 4 is the separator: substr(5) leaves it out and a blank takes its
  // place.
  std::string typed = lower(code.substr(0, 4)) + " " + code.substr(5);  // "hc4t 8W3Z"
  Reply first = portal.post("/api/portal/auth", body(typed));
  ASSERT_EQ(first.status, 200) << first.raw;
  // The code is now sent in its seeded form, not as it was typed above. Both forms must count as
  // the same code, otherwise it could be used twice.
  Reply reused = portal.post("/api/portal/auth", body(code));
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body["code"], "INVALID_TWO_FACTOR_CODE");
  // Another unused code still works.
  EXPECT_EQ(portal.post("/api/portal/auth", body(codes[2])).status, 200);
}

TEST_F(AuthTest, AccountStatesEndAuthenticatedCalls) {
  struct Case {
    const char* state;
    int status;
    const char* code;
  };
  // SESSION_REVOKED has to stay last. The sign-in after the loop does not set the account back to
  // ACTIVE first, and would be refused if a suspended or terminated state were left over.
  for (const Case& c :
       {Case{"SUSPENDED", 403, "ACCOUNT_SUSPENDED"}, Case{"TERMINATED", 403, "ACCOUNT_TERMINATED"},
        Case{"SESSION_REVOKED", 401, "SESSION_REVOKED"}}) {
    SCOPED_TRACE(c.state);
    // Undoes the state left by the previous round, as a suspended account could not sign in for a
    // new token.
    ASSERT_EQ(portal
                  .control("POST", "/__control/account-state",
                           {{"userId", "usr_bfp_eze"}, {"state", "ACTIVE"}})
                  .status,
              200);
    std::string token = portal.signIn("usr_bfp_eze");
    // Shows that the token works before the state changes, so the refusal below is due to the new
    // state.
    ASSERT_EQ(portal.get("/api/portal/profile", token).status, 200);
    ASSERT_EQ(portal
                  .control("POST", "/__control/account-state",
                           {{"userId", "usr_bfp_eze"}, {"state", c.state}})
                  .status,
              200);
    // The same token is used without signing in again: the state must take effect on sessions that
    // are already open.
    Reply r = portal.get("/api/portal/notifications", token);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["code"], c.code);
  }
  // A revoked session only ends that session: the account signs in again. A suspended account
  // cannot.
  Reply again = portal.post("/api/portal/auth", portal.signInBody("usr_bfp_eze"));
  EXPECT_EQ(again.status, 200);
  ASSERT_EQ(portal
                .control("POST", "/__control/account-state",
                         {{"userId", "usr_bfp_eze"}, {"state", "SUSPENDED"}})
                .status,
            200);
  again = portal.post("/api/portal/auth", portal.signInBody("usr_bfp_eze"));
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body["code"], "ACCOUNT_SUSPENDED");
}

TEST_F(AuthTest, PurgedTenantAnswers410) {
  // The token must be obtained before the purge, since signing in afterwards also answers 410. It
  // shows that an open session gets TENANT_PURGED and not a session error.
  std::string token = portal.signIn("usr_stu_kwame");
  ASSERT_EQ(portal.control("POST", "/__control/purge-tenant", {{"subdomain", "hillcrest"}}).status,
            200);
  Reply r = portal.get("/api/portal/student/bootstrap", token);
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.body["code"], "TENANT_PURGED");
  EXPECT_EQ(portal.get("/api/portal/provision/hillcrest").status, 410);
  EXPECT_EQ(portal.post("/api/portal/auth", portal.signInBody("usr_stu_kwame")).status, 410);
  // Other tenants carry on.
  EXPECT_EQ(portal.get("/api/portal/provision/brookfield").status, 200);
}

TEST_F(AuthTest, MissingOrUnknownTokensAndBadClientHeaders) {
  Reply none = portal.get("/api/portal/profile");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body["code"], "AUTH_REQUIRED");
  // This token has the 64 characters of a real one but was never issued. It is answered with
  // SESSION_REVOKED, while a missing token gives AUTH_REQUIRED.
  Reply unknown = portal.get("/api/portal/profile", std::string(64, 'a'));
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body["code"], "SESSION_REVOKED");

  std::string token = portal.signIn("usr_bfp_okafor");
  // From here on the token is valid and each request carries one extra header, so each refusal can
  // be traced to that header.
  Reply platform =
      portal.get("/api/portal/profile", token, {{"X-Korvane-Platform", "KORVANE_TOASTER"}});
  EXPECT_EQ(platform.status, 400);
  EXPECT_EQ(platform.body["code"], "UNSUPPORTED_PLATFORM");
  Reply version = portal.get("/api/portal/profile", token, {{"X-Korvane-Version", "0.1.x"}});
  EXPECT_EQ(version.status, 400);
  Reply campus = portal.get("/api/portal/profile", token, {{"X-Portal-Campus-Id", "sch_bfc"}});
  EXPECT_EQ(campus.status, 403);
  EXPECT_EQ(campus.body["code"], "CAMPUS_FORBIDDEN");
  // This class assignment is not one of the teacher's own. The request below names cta_bfp_p4a,
  // which her sign-in reply lists, and passes.
  Reply cls = portal.get("/api/portal/profile", token, {{"X-Active-Class-Id", "cta_bfc_js2g"}});
  EXPECT_EQ(cls.status, 403);
  EXPECT_EQ(cls.body["code"], "CLASS_FORBIDDEN");
  Reply ok = portal.get("/api/portal/profile", token, {{"X-Active-Class-Id", "cta_bfp_p4a"}});
  EXPECT_EQ(ok.status, 200);
}

// The low count of 1000 iterations keeps the test quick. The count is part of the stored text,
// which is how verifyPassword can check hashes made with different counts.
TEST(PasswordHashTest, StoredHashesAreSaltedSlowAndVerify) {
  std::string a = hashPassword("Teacher@2026", 1000);
  std::string b = hashPassword("Teacher@2026", 1000);
  EXPECT_NE(a, b);  // salted
  // rfind with position 0 tests only the start of the string, so this reads as "starts with".
  EXPECT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_EQ(a.find("Teacher"), std::string::npos);
  EXPECT_TRUE(verifyPassword("Teacher@2026", a));
  EXPECT_FALSE(verifyPassword("Teacher@2027", a));
  // A stored value that cannot be parsed must count as a failed match, without an exception.
  EXPECT_FALSE(verifyPassword("Teacher@2026", "pbkdf2-sha256$1000$garbage"));
  EXPECT_EQ(Options{}.passwordIterations, 600000);
}

TEST_F(AuthTest, SeededPasswordsAndTokensAreStoredHashed) {
  std::string token = portal.signIn("usr_bfp_okafor");
  // Held until the test ends, because the store is read directly from this thread. Sign in before
  // this line: a request whose handler needs the same lock would wait for a test that is itself
  // waiting for the reply.
  auto lock = portal.portal().store().lock();
  Json u = portal.portal().store().first("SELECT password_hash AS h FROM users WHERE id = ?",
                                         std::string("usr_bfp_okafor"));
  EXPECT_EQ(str(u, "h").rfind("pbkdf2-sha256$10000$", 0), 0u);
  // The token as the client holds it must find no row; only its SHA-256 hash does, in the query
  // below.
  EXPECT_TRUE(portal.portal()
                  .store()
                  .first("SELECT id FROM auth_sessions WHERE token_hash = ?", token)
                  .is_null());
  EXPECT_FALSE(portal.portal()
                   .store()
                   .first("SELECT id FROM auth_sessions WHERE token_hash = ?", sha256Hex(token))
                   .is_null());
}

TEST_F(AuthTest, ForgotAndResetPasswordThroughTheControlMailbox) {
  Reply forgot =
      portal.post("/api/portal/forgot-password",
                  {{"email", "Samuel.Eze@brookfield.example"}, {"subdomain", "brookfield"}});
  ASSERT_EQ(forgot.status, 200);
  Reply unknownForgot =
      portal.post("/api/portal/forgot-password",
                  {{"email", "ghost@brookfield.example"}, {"subdomain", "brookfield"}});
  EXPECT_EQ(unknownForgot.body, forgot.body);  // does not tell which addresses exist
  Reply mail = portal.control("GET", "/__control/reset-token?email=samuel.eze@brookfield.example");
  ASSERT_EQ(mail.status, 200);
  std::string token = mail.body["token"];
  // Opened with the old password before the reset, so that the end of the test can check that the
  // reset closed it.
  std::string oldSession = portal.signIn("usr_bfp_eze");

  Reply weak =
      portal.post("/api/portal/reset-password", {{"token", token}, {"newPassword", "weakpass"}});
  // Refusing the weak password must not spend the token, which is used again right below.
  EXPECT_EQ(weak.status, 400);
  // A pasted whole link works as well as the bare token.
  Reply reset =
      portal.post("/api/portal/reset-password",
                  {{"token", "  http://portal.example/reset-password?token=" + token + "  "},
                   {"newPassword", "N3w#Secret"}});
  ASSERT_EQ(reset.status, 200) << reset.raw;
  EXPECT_EQ(reset.body["email"], "samuel.eze@brookfield.example");
  // The new password is a strong one, so the spent token is the only reason left for the refusal.
  Reply again =
      portal.post("/api/portal/reset-password", {{"token", token}, {"newPassword", "An0ther#One"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["error"], "Invalid or expired reset link/token.");

  Json body = portal.signInBody("usr_bfp_eze");
  // The body still has the seeded password, which must stop working once the reset is done.
  EXPECT_EQ(portal.post("/api/portal/auth", body).status, 401);
  body["password"] = "N3w#Secret";
  EXPECT_EQ(portal.post("/api/portal/auth", body).status, 200);
  EXPECT_EQ(portal.get("/api/portal/profile", oldSession).body["code"], "SESSION_REVOKED");

  // Students reset through their school: no mail is sent for them.
  std::size_t before = portal.control("GET", "/__control/mailbox").body["messages"].size();
  // The reply is not examined, only the mailbox. Its count is compared with the one taken just
  // before, since the earlier reset mail may still be in it.
  portal.post("/api/portal/forgot-password", {{"email", "bfp/2021/014"}});
  EXPECT_EQ(portal.control("GET", "/__control/mailbox").body["messages"].size(), before);
}

}  // namespace
}  // namespace korvane::devportal::testing
