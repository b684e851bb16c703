// Provisioning, school and parent registration, and the profile.
#include "accounts.h"
#include "support.h"

namespace korvane::devportal::testing {
namespace {

// GoogleTest builds a new fixture object for each test, so every test gets its own PortalFixture
// and may register schools or change profiles without affecting the next one.
class AccountsTest : public ::testing::Test {
 protected:
  PortalFixture portal;
};

TEST_F(AccountsTest, ProvisionReturnsIdentityAndBranding) {
  Reply multi = portal.get("/api/portal/provision/brookfield");
  ASSERT_EQ(multi.status, 200);
  EXPECT_EQ(multi.body["schoolId"], "sch_bfp");
  EXPECT_TRUE(multi.body["isMultiCampus"].get<bool>());
  EXPECT_EQ(multi.body["groupId"], "grp_brookfield");
  Reply single = portal.get("/api/portal/provision/hillcrest");
  EXPECT_FALSE(single.body["isMultiCampus"].get<bool>());
  EXPECT_TRUE(single.body["groupId"].is_null());
  EXPECT_EQ(single.body["themePrimary"], "#064e3b");
  EXPECT_EQ(portal.get("/api/portal/provision/nowhere").status, 404);
  // The logo is an image, not a JSON reply, so it is fetched with the plain HTTP client, which
  // gives access to the header and the raw body. The ASSERT that follows guards the dereferences
  // below against a failed request.
  auto logo = portal.client().Get(single.body["logoUrl"].get<std::string>());
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_NE(logo->body.find(">HA<"), std::string::npos);  // initials of Hillcrest Academy
}

// subdomainProblem answers with an empty string for a usable name and with some text otherwise.
// The refused names cover one that is too short, a leading dash, an underscore, a reserved word
// and one of 41 characters.
TEST(SubdomainRulesTest, FormatAndReservedNames) {
  EXPECT_EQ(subdomainProblem("greenwood"), "");
  EXPECT_EQ(subdomainProblem("st-marys-2"), "");
  EXPECT_NE(subdomainProblem("ab"), "");
  EXPECT_NE(subdomainProblem("-abc"), "");
  EXPECT_NE(subdomainProblem("abc_d"), "");
  EXPECT_NE(subdomainProblem("www"), "");
  EXPECT_NE(subdomainProblem(std::string(41, 'a')), "");
}

TEST_F(AccountsTest, SchoolRegistrationWithTheMailedCode) {
  EXPECT_FALSE(portal.get("/api/auth/register?subdomain=brookfield").body["available"].get<bool>());
  EXPECT_TRUE(portal.get("/api/auth/register?subdomain=greenwood").body["available"].get<bool>());
  Json form = {{"campusType", "MULTI"},
               {"schoolName", "Greenwood Schools"},
               {"subdomain", "greenwood"},
               {"schoolEmail", "Office@Greenwood.example"},
               {"adminName", "Ada Green"},
               {"adminRole", "School Director"},
               {"email", "ada@greenwood.example"},
               {"password", "Gr33n@wood"},
               {"termsAccepted", true},
               {"dpaAccepted", true},
               {"dpaVersion", "2026-12-20-v1"}};
  // The code has to be requested before the form is posted. The school's address is in small
  // letters here and in mixed case in the form, so the later success also shows that the two need
  // not match in letter case.
  ASSERT_EQ(portal
                .post("/api/auth/register/send-code", {{"schoolName", "Greenwood Schools"},
                                                       {"subdomain", "greenwood"},
                                                       {"schoolEmail", "office@greenwood.example"},
                                                       {"email", "ada@greenwood.example"}})
                .status,
            200);
  // The control mailbox stands in for reading the mail: the newest message is the last one, and
  // its `secret` is the code.
  Json mail = portal.control("GET", "/__control/mailbox").body["messages"].back();
  ASSERT_EQ(mail["kind"], "REGISTRATION_CODE");
  std::string code = mail["secret"];
  ASSERT_EQ(code.size(), 6u);

  // The wrong code is chosen to differ from the real one even if that happens to be 000000. The
  // refusal must not use up the mailed code, because the same form succeeds with it just below.
  form["verificationCode"] = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(portal.post("/api/auth/register", form).body["code"], "INVALID_VERIFICATION_CODE");
  form["verificationCode"] = code.substr(0, 3) + " - " + code.substr(3);  // typed with blanks
  Reply done = portal.post("/api/auth/register", form);
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.body["adminEmail"], "ada@greenwood.example");
  EXPECT_EQ(portal.post("/api/auth/register", form).status, 400);  // the code is spent

  Reply provision = portal.get("/api/portal/provision/greenwood");
  EXPECT_TRUE(provision.body["isMultiCampus"].get<bool>());
  Reply signIn = portal.post("/api/portal/auth", {{"subdomain", "greenwood"},
                                                  {"identifier", "ada@greenwood.example"},
                                                  {"password", "Gr33n@wood"}});
  ASSERT_EQ(signIn.status, 200);
  // The "School Director" of the form has become the role DIRECTOR, and the account can sign in
  // straight after registration.
  EXPECT_EQ(signIn.body["user"]["role"], "DIRECTOR");
}

TEST_F(AccountsTest, ParentRegistrationLinksVerifiedWards) {
  Reply linked =
      portal.get("/api/auth/register-parent?subdomain=brookfield&admissionNumber=BFP/2021/014");
  EXPECT_TRUE(linked.body["found"].get<bool>());
  EXPECT_TRUE(linked.body["alreadyLinked"].get<bool>());
  // %20 is an encoded blank, so the number arrives with blanks around it and in small letters, and
  // must still find BFC/2023/112.
  Reply free = portal.get(
      "/api/auth/register-parent?subdomain=brookfield&admissionNumber=%20bfc/2023/112%20");
  ASSERT_TRUE(free.body["found"].get<bool>()) << free.raw;
  EXPECT_EQ(free.body["studentName"], "Ifeoma Eze");
  EXPECT_EQ(free.body["classLabel"], "JSS 2 Gold");
  EXPECT_FALSE(free.body["alreadyLinked"].get<bool>());
  Reply missing = portal.get("/api/auth/register-parent?subdomain=brookfield&admissionNumber=XYZ");
  EXPECT_FALSE(missing.body["found"].get<bool>());

  Json form = {{"subdomain", "brookfield"},
               {"parentName", "Nkechi Eze"},
               {"email", "Nkechi.Eze@example.com"},
               {"password", "Par3nt!Pass"},
               {"admissionNumbers", "BFC/2023/112,BFP/2021/014"}};
  // One linked ward is enough to refuse the whole list. Nothing may be kept from the refused
  // request: the next one uses the same e-mail address and again names BFC/2023/112, and it has to
  // succeed.
  EXPECT_EQ(portal.post("/api/auth/register-parent", form).body["code"], "ALREADY_LINKED");
  form["admissionNumbers"] = "BFC/2023/112,BFC/2023/118";
  Reply done = portal.post("/api/auth/register-parent", form);
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.body["email"], "nkechi.eze@example.com");
  Reply signIn = portal.post("/api/portal/auth", {{"subdomain", "brookfield"},
                                                  {"identifier", "nkechi.eze@example.com"},
                                                  {"password", "Par3nt!Pass"}});
  ASSERT_EQ(signIn.status, 200);
  EXPECT_EQ(signIn.body["user"]["children"].size(), 2u);
  // By now both wards are linked as well, so this reply also fixes the order of the checks: the
  // e-mail address in use is reported before the linked wards.
  EXPECT_EQ(portal.post("/api/auth/register-parent", form).body["code"], "EMAIL_IN_USE");
}

// Follows one account from its temporary password through two refused patches to an accepted one.
// All the patches use the same token, so a refusal must leave the session usable.
TEST_F(AccountsTest, ProfilePatchClearsTheTemporaryPassword) {
  std::string token = portal.signIn("usr_bfc_adebayo");
  Reply before = portal.get("/api/portal/profile", token);
  ASSERT_EQ(before.status, 200);
  EXPECT_TRUE(before.body["profile"]["mustChangePassword"].get<bool>());
  Reply weak = portal.patch("/api/portal/profile",
                            {{"name", "Folake Adebayo"},
                             {"email", "folake.adebayo@brookfield.example"},
                             {"password", "short"}},
                            token);
  EXPECT_EQ(weak.status, 400);
  // No password is sent here, so the address, which belongs to another account, is the reason for
  // the refusal.
  Reply taken = portal.patch(
      "/api/portal/profile",
      {{"name", "Folake Adebayo"}, {"email", "ibrahim.musa@brookfield.example"}}, token);
  EXPECT_EQ(taken.status, 400);
  Reply ok = portal.patch("/api/portal/profile",
                          {{"name", " Folake A. Adebayo "},
                           {"email", "folake.adebayo@brookfield.example"},
                           {"password", "Perm@nent9"}},
                          token);
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // The name was sent with blanks at both ends and comes back trimmed.
  EXPECT_EQ(ok.body["user"]["name"], "Folake A. Adebayo");
  EXPECT_FALSE(ok.body["user"]["mustChangePassword"].get<bool>());
  EXPECT_EQ(portal.get("/api/portal/profile", token).status, 200);  // the current session stays
  // signInBody fills in the seeded password, which the patch has replaced, so the new one must be
  // put in before signing in.
  Json body = portal.signInBody("usr_bfc_adebayo");
  body["password"] = "Perm@nent9";
  EXPECT_EQ(portal.post("/api/portal/auth", body).status, 200);
}

TEST_F(AccountsTest, StudentsCannotChangeTheirPassword) {
  std::string token = portal.signIn("usr_stu_chidi");
  Reply r =
      portal.patch("/api/portal/profile",
                   {{"name", "Chidi Okonkwo"}, {"email", ""}, {"password", "Any@Pass1"}}, token);
  // The password alone causes this refusal: the patch below also sends an empty e-mail address and
  // a new name, and is accepted.
  EXPECT_EQ(r.status, 403);
  Reply name =
      portal.patch("/api/portal/profile", {{"name", "Chidiebere Okonkwo"}, {"email", ""}}, token);
  ASSERT_EQ(name.status, 200) << name.raw;
  // The profile takes one full name while the student record has a separate first name, so the
  // change must reach that record too: "Chidiebere Okonkwo" gives "Chidiebere".
  EXPECT_EQ(portal.get("/api/portal/student/bootstrap", token).body["student"]["firstName"],
            "Chidiebere");
}

}  // namespace
}  // namespace korvane::devportal::testing
