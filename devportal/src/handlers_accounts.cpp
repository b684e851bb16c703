// School provisioning, registration of schools and parents, the profile (GET and PATCH, and
// the queued PROFILE_NAME_UPDATE), and the tenants' generated logos.
#include "accounts.h"
#include "records.h"
#include "routes.h"
#include "server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

namespace korvane::devportal {

namespace {

constexpr std::int64_t kCodeLifetimeMs = 10 * 60 * 1000;
// Wrong guesses a code allows. After the fifth, the stored count equals this limit and
// registerSchool refuses the row before comparing, so even the right digits fail.
constexpr int kMaxCodeAttempts = 5;

// Apostrophes pass through unchanged, so the result suits element text and double-quoted
// attributes, but not single-quoted ones.
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Accepts #rgb and #rrggbb. tenantLogo puts colours into SVG attributes without escaping, so this
// check is what keeps quotes and markup out of them.
bool isColour(const std::string& c) {
  static const std::regex re("^#[0-9a-fA-F]{3}([0-9a-fA-F]{3})?$");
  return std::regex_match(c, re);
}

// Takes the first letter of up to two words that begin with a letter; a word that begins with
// anything else is skipped whole. "3rd Grammar School" gives "GS", and a name with no such word
// gives "VP".
std::string initialsOf(const std::string& name) {
  std::string out;
  bool start = true;
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      start = true;
    } else if (start && std::isalpha(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      start = false;
      if (out.size() == 2) break;
    } else {
      start = false;
    }
  }
  return out.empty() ? "VP" : out;
}

bool subdomainTaken(Store& store, const std::string& code) {
  return !store.first("SELECT id FROM groups WHERE subdomain = ?", code).is_null();
}

std::string sixDigitCode() {
  // Rejection sampling keeps every code equally likely.
  while (true) {
    Bytes b = randomBytes(4);
    std::uint32_t v = (static_cast<std::uint32_t>(b[0]) << 24) |
                      (static_cast<std::uint32_t>(b[1]) << 16) |
                      (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
    // 4294000000 is the largest multiple of 1000000 that fits in 32 bits. Without the redraw, the
    // remainders 0 to 967295 would come up slightly more often than the rest.
    if (v >= 4294000000u) continue;
    std::string s = std::to_string(v % 1000000);
    // Pads with leading zeros, so 42 becomes "000042". registerSchool insists on exactly six
    // digits and hashes the text, so the padding has to be part of the code.
    return std::string(6 - s.size(), '0') + s;
  }
}

// The row id is part of the hashed text, so equal digits in two rows give different hashes, and a
// code checks out only against its own row. Both the sending and the checking side must build the
// text here in the same way.
std::string codeHash(const Bytes& key, const std::string& id, const std::string& code) {
  return hmacSha256Hex(key, "registration:" + id + ":" + code);
}

ApiResult<Json> provision(Call& call) {
  std::string code = lower(trim(call.match(1)));
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json group = store.first("SELECT id, status FROM groups WHERE subdomain = ?", code);
  if (group.is_null()) {
    return apiError(404, "Could not find an active school matching that code.", "SCHOOL_NOT_FOUND");
  }
  // A deleted portal gets its own answer, so a client can tell it from a mistyped code. Groups
  // with any other status are passed on to schoolRecord.
  if (group["status"] == "PURGED") {
    return apiError(410, "This school portal was permanently deleted.", "TENANT_PURGED");
  }
  return schoolRecord(store, group["id"]);
}

// A malformed or taken code is a normal reply with available set to false and a reason, not an
// error. The answer reserves nothing: the code can be taken right after it, so registerSchool
// tests it again before inserting.
ApiResult<Json> checkSubdomain(Call& call) {
  std::string code = lower(trim(call.query("subdomain")));
  if (auto problem = subdomainProblem(code); !problem.empty()) {
    return Json{{"available", false}, {"reason", problem}, {"subdomain", code}};
  }
  auto lock = call.portal.store().lock();
  if (subdomainTaken(call.portal.store(), code)) {
    return Json{{"available", false},
                {"reason", "That portal code is already in use."},
                {"subdomain", code}};
  }
  return Json{{"available", true}, {"reason", nullptr}, {"subdomain", code}};
}

// What the code request and the registration both check of the school's identity.
std::optional<ApiError> registrationIdentityProblem(const std::string& schoolEmail,
                                                    const std::string& email,
                                                    const std::string& code) {
  if (!looksLikeEmail(schoolEmail) || !looksLikeEmail(email)) {
    return apiError(400, "Enter valid e-mail addresses.", "INVALID_EMAIL");
  }
  if (auto problem = subdomainProblem(code); !problem.empty()) {
    return apiError(400, problem, "SUBDOMAIN_INVALID");
  }
  return std::nullopt;
}

ApiResult<Json> sendRegistrationCode(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  std::string schoolName = trim(str(b, "schoolName"));
  std::string code = lower(trim(str(b, "subdomain")));
  std::string schoolEmail = lower(trim(str(b, "schoolEmail")));
  std::string email = lower(trim(str(b, "email")));
  if (schoolName.empty() || code.empty() || schoolEmail.empty() || email.empty()) {
    return apiError(400, "Please fill in all required institution and administrator fields.",
                    "MISSING_FIELDS");
  }
  if (auto problem = registrationIdentityProblem(schoolEmail, email, code)) return *problem;
  Store& store = call.portal.store();
  auto lock = store.lock();
  if (subdomainTaken(store, code)) {
    return apiError(409, "That portal code is already in use.", "SUBDOMAIN_TAKEN");
  }
  std::string id = newId("reg");
  std::string digits = sixDigitCode();
  // Retiring the older codes and inserting the new one commit together, which leaves one unused
  // code for this pair of portal code and school e-mail. Codes requested for the same portal code
  // with another school e-mail are left alone.
  Transaction tx(store);
  store
      .prepare(
          "UPDATE registration_codes SET used_at = ? WHERE subdomain = ? AND school_email = ? "
          "AND used_at IS NULL")
      .bind(nowMs(), code, schoolEmail)
      .run();
  store
      .prepare(
          "INSERT INTO registration_codes (id, subdomain, school_email, code_hash, expires_at) "
          "VALUES (?,?,?,?,?)")
      .bind(id, code, schoolEmail, codeHash(call.portal.serverKey(), id, digits),
            nowMs() + kCodeLifetimeMs)
      .run();
  tx.commit();
  // Sent after the commit, so no mail goes out for a code that was not stored. The mail is the
  // only place the plain digits go; the table holds just their hash.
  call.portal.mail({"REGISTRATION_CODE", schoolEmail,
                    "Your " + schoolName + " portal confirmation code", digits, 0});
  return Json{
      {"success", true},
      {"message", "6-digit confirmation code sent to " + schoolEmail + " (expires in 10 minutes)."},
      {"expiresInSeconds", kCodeLifetimeMs / 1000}};
}

// Works in two locked sections with the slow password hash between them. The first finds the
// newest live code and compares the digits; the second spends the code and creates the group, its
// campus and the first user in one transaction. Input checks come before both, so a form with a
// missing field or weak password does not cost an attempt.
ApiResult<Json> registerSchool(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  std::string campusType = upper(trim(str(b, "campusType", "SINGLE")));
  std::string schoolName = trim(str(b, "schoolName"));
  std::string code = lower(trim(str(b, "subdomain")));
  std::string schoolEmail = lower(trim(str(b, "schoolEmail")));
  std::string adminName = trim(str(b, "adminName"));
  std::string adminRole = trim(str(b, "adminRole"));
  std::string email = lower(trim(str(b, "email")));
  std::string password = str(b, "password");
  // Keeps digits only, so a code typed as "123 456" or "123-456" is accepted.
  std::string digits;
  for (char c : str(b, "verificationCode")) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  if (campusType != "SINGLE" && campusType != "MULTI") {
    return apiError(400, "Choose a single-campus school or a multi-campus group.",
                    "INVALID_CAMPUS_TYPE");
  }
  if (schoolName.empty() || code.empty() || schoolEmail.empty() || adminName.empty() ||
      email.empty() || password.empty()) {
    return apiError(400, "Please fill in all required institution and administrator fields.",
                    "MISSING_FIELDS");
  }
  if (!flag(b, "termsAccepted") || !flag(b, "dpaAccepted")) {
    return apiError(400, "Please review and accept the Terms & Conditions to continue.",
                    "TERMS_REQUIRED");
  }
  if (auto problem = registrationIdentityProblem(schoolEmail, email, code)) return *problem;
  if (auto problem = registrationPasswordProblem(password); !problem.empty()) {
    return apiError(400, problem, "WEAK_PASSWORD");
  }
  if (digits.size() != 6) {
    return apiError(400, "Please enter the 6-digit verification code sent to your school email.",
                    "INVALID_VERIFICATION_CODE");
  }
  Store& store = call.portal.store();
  // One shared answer for a missing, expired, spent, exhausted or wrong code, so the reply does
  // not tell the caller which of these it was.
  ApiError badCode =
      apiError(400, "Invalid or expired verification code.", "INVALID_VERIFICATION_CODE");
  std::string codeId;
  {
    auto lock = store.lock();
    Json row = store.first(
        "SELECT id, code_hash AS hash, attempts FROM registration_codes WHERE subdomain = ? AND "
        "school_email = ? AND used_at IS NULL AND expires_at > ? ORDER BY expires_at DESC LIMIT 1",
        code, schoolEmail, nowMs());
    if (row.is_null() || row["attempts"].get<std::int64_t>() >= kMaxCodeAttempts) return badCode;
    codeId = row["id"];
    if (!constantTimeEquals(row["hash"].get<std::string>(),
                            codeHash(call.portal.serverKey(), codeId, digits))) {
      // Written before the transaction below is opened, so the failed attempt stays counted
      // although the registration is refused.
      store.prepare("UPDATE registration_codes SET attempts = attempts + 1 WHERE id = ?")
          .bind(codeId)
          .run();
      return badCode;
    }
  }
  // Hashed with the store lock released, because many iterations would hold up every other user of
  // the store. The data can change in the meantime, which is why the code and the portal code are
  // both tested again below.
  std::string hash = hashPassword(password, call.portal.options().passwordIterations);
  auto lock = store.lock();
  Transaction tx(store);
  // The used_at condition makes this the deciding step: if two requests passed the comparison with
  // the same code, the second one changes 0 rows here and is refused.
  if (store.prepare("UPDATE registration_codes SET used_at = ? WHERE id = ? AND used_at IS NULL")
          .bind(nowMs(), codeId)
          .run() == 0) {
    return badCode;
  }
  if (subdomainTaken(store, code)) {
    return apiError(409, "That portal code is already in use.", "SUBDOMAIN_TAKEN");
  }
  bool multi = campusType == "MULTI";
  std::string groupId = newId("grp");
  std::int64_t now = nowMs();
  store
      .prepare(
          "INSERT INTO groups (id, name, subdomain, email, theme_primary, theme_secondary, "
          "is_multi_campus, created_at) VALUES (?,?,?,?,?,?,?,?)")
      .bind(groupId, schoolName, code, schoolEmail, "#141f52", "#c8a84b", multi, now)
      .run();
  // Stays empty for a multi-campus group, which starts without a campus. The user is then a
  // DIRECTOR with no school id and a fixed title, and the reply carries a null schoolId. A single
  // school gets "Main Campus" and an ADMIN whose title is the submitted role, or "Admin" if that
  // was blank.
  std::optional<std::string> campusId;
  if (!multi) {
    campusId = newId("sch");
    store
        .prepare(
            "INSERT INTO schools (id, group_id, name, campus_name, created_at) VALUES (?,?,?,?,?)")
        .bind(*campusId, groupId, schoolName, "Main Campus", now)
        .run();
  }
  std::string userId = newId("usr");
  store
      .prepare(
          "INSERT INTO users (id, group_id, school_id, role, name, email, email_lc, role_title, "
          "password_hash, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)")
      .bind(userId, groupId, campusId, multi ? "DIRECTOR" : "ADMIN", adminName, email, email,
            multi ? "School Director" : (adminRole.empty() ? "Admin" : adminRole), hash, now)
      .run();
  tx.commit();
  return Json{{"success", true},
              {"schoolId", campusId ? Json(*campusId) : Json(nullptr)},
              {"groupId", groupId},
              {"subdomain", code},
              {"schoolName", schoolName},
              {"adminEmail", email},
              {"message", "Portal provisioned."}};
}

struct Ward {
  std::string studentId;
  std::string admissionNumber;
  std::string name;
  std::string classLabel;
  std::string campusName;
  std::string campusId;
  // True when any parent account has this student, not just the one asking.
  bool linked = false;
};

// Searches all campuses of the group for an active student, ignoring case in the admission number.
// The class joins are LEFT joins so that a student without a class is still found. TRIM removes
// the joining space when a part is missing: class "Grade 4" without an arm gives "Grade 4", and no
// class at all gives an empty label.
std::optional<Ward> findWard(Store& store, const std::string& groupId, const std::string& adm) {
  Json row = store.first(
      "SELECT st.id, st.admission_number AS adm, st.first_name || ' ' || st.last_name AS name, "
      "TRIM(COALESCE(c.name, '') || ' ' || COALESCE(a.name, '')) AS classLabel, "
      "sc.name AS campusName, sc.id AS campusId, "
      "EXISTS (SELECT 1 FROM parent_children pc WHERE pc.student_id = st.id) AS linked "
      "FROM students st JOIN schools sc ON sc.id = st.school_id "
      "LEFT JOIN classes c ON c.id = st.class_id LEFT JOIN class_arms a ON a.id = st.class_arm_id "
      "WHERE sc.group_id = ? AND st.admission_lc = ? AND st.status = 'ACTIVE'",
      groupId, lower(trim(adm)));
  if (row.is_null()) return std::nullopt;
  // Filled by position, so the values must follow the field order of Ward. The first six are all
  // strings, so a swapped pair would still compile.
  return Ward{row["id"],
              row["adm"],
              row["name"],
              row["classLabel"],
              row["campusName"],
              row["campusId"],
              row["linked"].get<std::int64_t>() != 0};
}

ApiResult<Json> lookupParentWard(Call& call) {
  std::string code = lower(trim(call.query("subdomain")));
  std::string adm = trim(call.query("admissionNumber"));
  if (adm.empty()) {
    return apiError(400, "Enter your ward's Student Admission ID before checking.",
                    "MISSING_ADMISSION_NUMBER");
  }
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json group =
      store.first("SELECT id, name FROM groups WHERE subdomain = ? AND status = 'ACTIVE'", code);
  if (group.is_null()) {
    return apiError(404, "Could not find an active school matching that code.", "SCHOOL_NOT_FOUND");
  }
  auto ward = findWard(store, group["id"], adm);
  // An unknown student is a normal reply with found set to false, while an unknown school is a
  // 404. A student who already has a parent is still found and only marked by alreadyLinked;
  // registerParent is what refuses it.
  if (!ward) {
    return Json{{"found", false},
                {"error", "No student with Admission ID \"" + adm + "\" was found in " +
                              group["name"].get<std::string>() + "."}};
  }
  return Json{{"found", true},
              {"studentId", ward->studentId},
              {"admissionNumber", ward->admissionNumber},
              {"studentName", ward->name},
              {"classLabel", ward->classLabel},
              {"campusName", ward->campusName},
              {"alreadyLinked", ward->linked}};
}

// Creates a parent account and its links to students as one unit. Every ward is looked up again
// here, whatever an earlier lookup said, and a single unknown or already linked one refuses the
// whole registration before anything is written. The lock is held from the first lookup to the
// commit, so a ward cannot be linked by another request in between.
ApiResult<Json> registerParent(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  std::string code = lower(trim(str(b, "subdomain")));
  std::string name = trim(str(b, "parentName"));
  std::string email = lower(trim(str(b, "email")));
  std::string password = str(b, "password");
  std::vector<std::string> numbers;
  {
    std::string list = str(b, "admissionNumbers");
    std::size_t start = 0;
    // The bound includes the size so that a list ending in a comma gets one last, empty piece
    // instead of an index past the end. Blank pieces are dropped: "A1, ,B2," gives A1 and B2.
    while (start <= list.size()) {
      std::size_t comma = list.find(',', start);
      std::string n =
          trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!n.empty()) numbers.push_back(n);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (code.empty())
    return apiError(400, "Connect to your school portal domain first.", "MISSING_SCHOOL");
  if (numbers.empty()) {
    return apiError(400,
                    "Verify and add at least one unlinked ward using their Student Admission ID.",
                    "MISSING_WARDS");
  }
  if (name.empty() || !looksLikeEmail(email)) {
    return apiError(400, "Enter your full name and a valid e-mail address.", "MISSING_FIELDS");
  }
  if (auto problem = checkPassword(password, PasswordPolicy::kStrong); !problem.empty()) {
    return apiError(400, problem, "WEAK_PASSWORD");
  }
  std::string hash = hashPassword(password, call.portal.options().passwordIterations);
  Store& store = call.portal.store();
  auto lock = store.lock();
  Json group =
      store.first("SELECT id, name FROM groups WHERE subdomain = ? AND status = 'ACTIVE'", code);
  if (group.is_null()) {
    return apiError(404, "Could not find an active school matching that code.", "SCHOOL_NOT_FOUND");
  }
  std::string groupId = group["id"];
  // Looks within this group only, so the same address may have an account at another school.
  if (!store.first("SELECT id FROM users WHERE group_id = ? AND email_lc = ?", groupId, email)
           .is_null()) {
    return apiError(409, "An account with this e-mail already exists. Sign in instead.",
                    "EMAIL_IN_USE");
  }
  std::vector<Ward> wards;
  for (const auto& n : numbers) {
    auto ward = findWard(store, groupId, n);
    if (!ward) {
      return apiError(404,
                      "No student with Admission ID \"" + n + "\" was found in " +
                          group["name"].get<std::string>() + ".",
                      "STUDENT_NOT_FOUND");
    }
    if (ward->linked) {
      return apiError(409,
                      ward->name + " (" + ward->admissionNumber +
                          ") is already linked to another parent account.",
                      "ALREADY_LINKED");
    }
    // "A1,a1" names one student twice, and neither lookup sees it as linked because nothing is
    // stored yet. Keeping one entry avoids inserting the same link twice and keeps linkedCount
    // right.
    if (std::none_of(wards.begin(), wards.end(),
                     [&](const Ward& w) { return w.studentId == ward->studentId; })) {
      wards.push_back(*ward);
    }
  }
  Transaction tx(store);
  std::string userId = newId("usr");
  // wards[0] exists: numbers was checked to be non-empty, and each number either returned an error
  // or left its ward in the list. The parent is placed at the campus of the first ward given, even
  // when the others attend elsewhere.
  store
      .prepare(
          "INSERT INTO users (id, group_id, school_id, role, name, email, email_lc, "
          "password_hash, created_at) VALUES (?,?,?,'PARENT',?,?,?,?,?)")
      .bind(userId, groupId, wards[0].campusId, name, email, email, hash, nowMs())
      .run();
  for (const Ward& w : wards) {
    store
        .prepare(
            "INSERT INTO parent_children (parent_user_id, student_id, created_at) VALUES (?,?,?)")
        .bind(userId, w.studentId, nowMs())
        .run();
  }
  tx.commit();
  return Json{{"success", true},
              {"userId", userId},
              {"email", email},
              {"linkedCount", wards.size()},
              {"message", "Parent account created."}};
}

ApiResult<Json> getProfile(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  auto lock = call.portal.store().lock();
  return Json{{"profile", profileOf(call.portal.store(), user->userId)}};
}

// Collects the requested changes first and writes them together at the end. An absent or empty
// password means no change, so the role, demo and strength checks apply only when one is sent.
ApiResult<Json> patchProfile(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  ProfileChange change;
  if (auto name = optStr(b, "name")) change.name = *name;
  if (auto email = optStr(b, "email")) change.email = *email;
  std::string password = str(b, "password");
  if (!password.empty()) {
    if (user->role == "STUDENT") {
      return apiError(403, "Student login PIN updates are managed by your school administrator.",
                      "PASSWORD_MANAGED_BY_SCHOOL");
    }
    {
      // This lock ends with the inner block, before the slow hash and before the lock is taken
      // again for the write.
      auto lock = call.portal.store().lock();
      Json g = call.portal.store().first("SELECT is_demo_locked AS l FROM groups WHERE id = ?",
                                         user->groupId);
      if (!g.is_null() && g["l"].get<std::int64_t>() != 0) {
        return apiError(403,
                        "Password modification is locked on the public Demonstration institution.",
                        "DEMO_LOCKED");
      }
    }
    // Students were turned away above, so the basic policy is left for roles outside these three,
    // such as parents.
    bool staff = user->role == "ADMIN" || user->role == "TEACHER" || user->role == "DIRECTOR";
    if (auto problem =
            checkPassword(password, staff ? PasswordPolicy::kStrong : PasswordPolicy::kBasic);
        !problem.empty()) {
      return apiError(400, problem, "WEAK_PASSWORD");
    }
    change.passwordHash = hashPassword(password, call.portal.options().passwordIterations);
  }
  Store& store = call.portal.store();
  auto lock = store.lock();
  // writeProfile may store the new name and only then refuse the e-mail. Returning before the
  // commit keeps such a half-made change from being committed.
  Transaction tx(store);
  auto profile = writeProfile(store, user.value(), change);
  if (!profile) return apiError(400, profile.error().message, "INVALID_PROFILE");
  // Shares the transaction with the new hash, so the password change and the revoking of sessions
  // are committed together.
  if (change.passwordHash) revokeSessions(store, user->userId, user->sessionId);
  tx.commit();
  // A copy, so removing the flag here leaves it in the "profile" part of the reply.
  Json u = profile.value();
  u.erase("isDemoLocked");
  return Json{{"user", u}, {"profile", profile.value()}};
}

// Uses only the name from the payload and goes through writeProfile, so a queued rename follows
// the same rules as the PATCH route. The name returned is the one stored after trimming, which can
// differ from the one sent.
Result<Json> profileNameUpdate(ActionContext& ctx, const Json& payload) {
  ProfileChange change;
  auto name = optStr(payload, "name");
  if (!name) return fail("Profile name is required.");
  change.name = *name;
  auto profile = writeProfile(ctx.store, ctx.user, change);
  if (!profile) return profile.error();
  return Json{{"id", ctx.user.userId}, {"name", profile.value()["name"]}};
}

// Draws the logo from the group's name and colours on each request. The lock covers only the
// query, since the SVG is built from the copied row.
std::optional<ApiError> tenantLogo(Call& call) {
  std::string groupId = call.match(1);
  Json g;
  {
    auto lock = call.portal.store().lock();
    g = call.portal.store().first(
        "SELECT name, theme_primary AS p, theme_secondary AS s FROM groups WHERE id = ? AND "
        "status = 'ACTIVE'",
        groupId);
  }
  if (g.is_null()) return apiError(404, "Logo not found.", "NOT_FOUND");
  // Each colour falls back on its own, so one missing or malformed value does not discard the
  // other.
  std::string primary = isColour(str(g, "p")) ? str(g, "p") : "#141f52";
  std::string secondary = isColour(str(g, "s")) ? str(g, "s") : "#FFD633";
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 "
      "128\"><rect width=\"128\" height=\"128\" rx=\"28\" fill=\"" +
      primary + "\"/><circle cx=\"64\" cy=\"64\" r=\"46\" fill=\"none\" stroke=\"" + secondary +
      "\" stroke-width=\"6\"/><text x=\"64\" y=\"78\" font-family=\"Inter, sans-serif\" "
      "font-size=\"40\" font-weight=\"700\" text-anchor=\"middle\" fill=\"#ffffff\">" +
      xmlEscape(initialsOf(g["name"])) + "</text></svg>";
  call.res.status = 200;
  // Caches may keep the picture for an hour, so a new name or colour can take that long to show.
  call.res.set_header("Cache-Control", "public, max-age=3600");
  call.res.set_content(svg, "image/svg+xml");
  return std::nullopt;
}

}  // namespace

// Returns an empty string when the code is acceptable, otherwise the message to show. Callers
// lower-case and trim first, as upper-case letters are refused here and not converted. It looks
// only at the form of the code; whether it is in use is a matter for subdomainTaken.
std::string subdomainProblem(const std::string& code) {
  static const std::array<const char*, 14> kReserved = {
      "www",    "api", "app",     "admin", "portal", "mail",    "login",
      "static", "cdn", "support", "help",  "status", "korvane", "localhost"};
  if (code.size() < 3) return "Portal code must be at least 3 characters.";
  if (code.size() > 40) return "Portal code must be at most 40 characters.";
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return "Use only lower-case letters, digits and hyphens.";
    }
  }
  // front and back need a non-empty string, which the length check above has already ensured.
  if (code.front() == '-' || code.back() == '-') {
    return "Portal code cannot start or end with a hyphen.";
  }
  for (const char* r : kReserved) {
    if (code == r) return "That portal code is reserved.";
  }
  return {};
}

bool looksLikeEmail(const std::string& email) {
  static const std::regex re(R"(^[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$)");
  return email.size() <= 254 && std::regex_match(email, re);
}

// Returns an empty string when the password is acceptable. Other symbols are allowed but do not
// count: "Abcdef1!" passes, while "Abcdef1#" fails for want of a listed symbol. This rule is
// separate from checkPassword, which the parent and profile routes use.
std::string registrationPasswordProblem(const std::string& password) {
  bool up = false, low = false, digit = false, symbol = false;
  for (char c : password) {
    if (c >= 'A' && c <= 'Z') up = true;
    if (c >= 'a' && c <= 'z') low = true;
    if (c >= '0' && c <= '9') digit = true;
    if (std::string("@$!%*?&").find(c) != std::string::npos) symbol = true;
  }
  if (password.size() >= 8 && up && low && digit && symbol) return {};
  return "Password must be at least 8 characters with uppercase, lowercase, a number, and a "
         "symbol (@$!%*?&).";
}

// Gives a null value for an unknown user. The two flags are stored as integers and turned into
// JSON booleans here, so callers must not read them as numbers.
Json profileOf(Store& store, const std::string& userId) {
  Json p = store.first(
      "SELECT u.id, u.name, u.email, u.role, u.role_title AS roleTitle, "
      "u.must_change_password AS mustChangePassword, g.is_demo_locked AS isDemoLocked "
      "FROM users u JOIN groups g ON g.id = u.group_id WHERE u.id = ?",
      userId);
  if (p.is_null()) return p;
  p["mustChangePassword"] = p["mustChangePassword"].get<std::int64_t>() != 0;
  p["isDemoLocked"] = p["isDemoLocked"].get<std::int64_t>() != 0;
  return p;
}

// Applies the fields that are set, in the order name, e-mail, password, and writes each as soon as
// it passes. A later refusal does not undo an earlier write, so a caller changing several fields
// has to wrap the call in a transaction, as patchProfile does.
Result<Json> writeProfile(Store& store, const Principal& user, const ProfileChange& change) {
  if (change.name) {
    std::string name = trim(*change.name);
    if (name.empty()) return fail("Full name is required.");
    if (name.size() > 120) return fail("Full name is too long.");
    store.prepare("UPDATE users SET name = ? WHERE id = ?").bind(name, user.userId).run();
    // A student's name lives on the student record too.
    std::size_t space = name.rfind(' ');
    // Splits at the last space: "Ada Mary Obi" becomes first name "Ada Mary" and last name "Obi".
    // A single word cannot be split, so it changes the account name and leaves the student record
    // as it was.
    if (user.role == "STUDENT" && space != std::string::npos) {
      store.prepare("UPDATE students SET first_name = ?, last_name = ? WHERE user_id = ?")
          .bind(trim(name.substr(0, space)), trim(name.substr(space + 1)), user.userId)
          .run();
    }
  }
  if (change.email) {
    std::string email = lower(trim(*change.email));
    Json current = store.first("SELECT email_lc AS e FROM users WHERE id = ?", user.userId);
    // A blank address is accepted, and nothing written, when the account has none, so a form can
    // send its empty field back. An account that has an address cannot clear it.
    if (email.empty()) {
      if (!current["e"].is_null()) return fail("Email address is required.");
    } else if (email != str(current, "e")) {
      if (!looksLikeEmail(email)) return fail("Enter a valid e-mail address.");
      // Leaves out the user's own row and looks only within the group, the same scope
      // registerParent uses.
      if (!store
               .first("SELECT id FROM users WHERE group_id = ? AND email_lc = ? AND id != ?",
                      user.groupId, email, user.userId)
               .is_null()) {
        return fail("Another account of this school already uses that e-mail address.");
      }
      // email keeps the letter case as typed for display, while email_lc is the form used for
      // comparing. They must be written together, or the uniqueness checks would look at an
      // outdated address.
      store.prepare("UPDATE users SET email = ?, email_lc = ? WHERE id = ?")
          .bind(trim(*change.email), email, user.userId)
          .run();
    }
  }
  if (change.passwordHash) {
    // Also lifts the demand for a new password, since setting one fulfils it.
    store.prepare("UPDATE users SET password_hash = ?, must_change_password = 0 WHERE id = ?")
        .bind(*change.passwordHash, user.userId)
        .run();
  }
  // Reached for an empty change too, but not after a refused field, as those return earlier.
  store.bump(user.userId, "*", {"profile", "bootstrap"});
  return profileOf(store, user.userId);
}

// In the two pattern routes the outer parentheses belong to the raw string, and the inner pair is
// the group that the handler reads with call.match(1). The logo uses rawRoute because tenantLogo
// writes the response itself, where the other handlers return JSON.
void registerAccountRoutes(Portal& portal) {
  portal.route(Method::kGet, R"(/api/portal/provision/([^/]+))", provision);
  portal.route(Method::kGet, "/api/auth/register", checkSubdomain);
  portal.route(Method::kPost, "/api/auth/register/send-code", sendRegistrationCode);
  portal.route(Method::kPost, "/api/auth/register", registerSchool);
  portal.route(Method::kGet, "/api/auth/register-parent", lookupParentWard);
  portal.route(Method::kPost, "/api/auth/register-parent", registerParent);
  portal.route(Method::kGet, "/api/portal/profile", getProfile);
  portal.route(Method::kPatch, "/api/portal/profile", patchProfile);
  portal.rawRoute(Method::kGet, R"(/media/logos/([A-Za-z0-9_]+)\.svg)", tenantLogo);
  portal.actions().add("PROFILE_NAME_UPDATE", profileNameUpdate);
}

}  // namespace korvane::devportal
