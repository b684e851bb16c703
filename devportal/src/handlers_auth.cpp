// Sign-in (PORTAL_AUTH) with two-factor codes and campus choice, and the password reset pair
// (FORGOT_PASSWORD, RESET_PASSWORD).
#include "records.h"
#include "routes.h"
#include "server.h"
#include "totp.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace korvane::devportal {

namespace {

// Serves portal sign-in and the two halves of a password reset. Sign-in finds the account inside
// one tenant, then checks password, account state, campus and second factor in that order, and
// issues a session only when all have passed. The reset pair shares the reset_tokens table: one
// handler stores the hash of a mailed token, the other spends it and replaces the password.
// Password hashing and waiting happen with the store lock released, so a handler that takes the
// lock again afterwards must allow for rows having changed meanwhile.
constexpr std::int64_t kResetLifetimeMs = 3600 * 1000;
const char* const kTwoFactorRequired =
    "Two-factor authentication is enabled. Enter your 6-digit authenticator or backup code.";
// Used both for an unknown account and for a wrong password, so the two replies read the same.
const char* const kInvalidCredentials = "Invalid login credentials";

// A snapshot of one user row, read under the store lock and used after the lock is released. An
// empty passwordHash sends portalAuth to the seed passwords, and an empty sealedSecret means the
// account has no second factor.
struct Account {
  std::string id;
  std::string role;
  std::string schoolId;
  std::string groupId;
  std::string passwordHash;
  std::string state;
  // The base32 TOTP key, sealed with the server key. Being non-empty is what turns the second
  // factor on.
  std::string sealedSecret;
  std::int64_t lastStep = -1;
  bool approved = true;
};

// Reads the column aliases set in kAccountColumns, so the two must change together.
Account accountFrom(const Json& row) {
  Account a;
  a.id = row["id"];
  a.role = row["role"];
  a.schoolId = str(row, "schoolId");
  a.groupId = row["groupId"];
  a.passwordHash = str(row, "passwordHash");
  a.state = row["state"];
  a.sealedSecret = str(row, "secret");
  a.lastStep = row["lastStep"].get<std::int64_t>();
  a.approved = row["approved"].get<std::int64_t>() != 0;
  return a;
}

// Shared by both lookups in findAccount. It ends in a space so that a WHERE or JOIN clause can be
// appended directly.
constexpr const char* kAccountColumns =
    "SELECT u.id, u.role, u.school_id AS schoolId, u.group_id AS groupId, "
    "u.password_hash AS passwordHash, u.account_state AS state, u.totp_secret_sealed AS secret, "
    "u.totp_last_step AS lastStep, u.is_approved AS approved FROM users u ";

// Finds the account an identifier names in a tenant: an e-mail address, or a student's
// admission number (narrowed to the chosen campus when two campuses share a number).
ApiResult<std::optional<Account>> findAccount(Store& store, const std::string& groupId,
                                              const std::string& identifier,
                                              const std::string& campusId) {
  // The e-mail match is tried first and takes no notice of campusId. The admission number is
  // looked up only when no e-mail matches.
  Json rows = store.rows(std::string(kAccountColumns) + "WHERE u.group_id = ? AND u.email_lc = ?",
                         groupId, lower(identifier));
  if (rows.empty()) {
    // An empty campusId switches the campus filter off, which is why it is bound twice. If two
    // campuses both use number "a12", a call without a campus finds two rows and ends in the 409
    // below; repeated with a campusId, it finds one.
    rows = store.rows(std::string(kAccountColumns) +
                          "JOIN students s ON s.user_id = u.id WHERE u.group_id = ? AND "
                          "s.admission_lc = ? AND (? = '' OR s.school_id = ?)",
                      groupId, lower(identifier), campusId, campusId);
  }
  // No match is an empty optional and not an error, so that portalAuth can still do the decoy
  // password work before it answers.
  if (rows.empty()) return std::optional<Account>();
  if (rows.size() > 1) {
    return apiError(409, "Select your campus to sign in with this admission number.",
                    "CAMPUS_REQUIRED");
  }
  return std::optional<Account>(accountFrom(rows[0]));
}

// Lists the campuses an account may choose at sign-in: the whole group for a director, otherwise
// its own school, plus the schools of linked children for a parent. The caller must hold the store
// lock. A parent's own school can appear twice, which does no harm to the membership test in
// portalAuth.
std::vector<std::string> campusesOf(Store& store, const Account& a) {
  std::vector<std::string> out;
  if (a.role == "DIRECTOR") {
    Stmt s = store.prepare("SELECT id FROM schools WHERE group_id = ?");
    s.bind(a.groupId);
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
  if (!a.schoolId.empty()) out.push_back(a.schoolId);
  if (a.role == "PARENT") {
    Stmt s = store.prepare(
        "SELECT DISTINCT st.school_id FROM parent_children pc JOIN students st ON "
        "st.id = pc.student_id WHERE pc.parent_user_id = ?");
    s.bind(a.id);
    while (s.step()) out.push_back(s.text(0));
  }
  return out;
}

// A hash of the right cost for an account that does not exist.
const std::string& decoyHash(int iterations) {
  static std::once_flag once;
  static std::string hash;
  std::call_once(once, [&] { hash = hashPassword(randomHex(16), iterations); });
  return hash;
}

// Checks a two-factor code: a TOTP code of the current step (+/- one), never one already used,
// or an unused backup code, which is then spent.
ApiResult<bool> checkSecondFactor(Portal& portal, const Account& a, const std::string& code) {
  Store& store = portal.store();
  ApiError invalid =
      apiError(401, "Invalid authenticator or backup code.", "INVALID_TWO_FACTOR_CODE");
  if (code.size() == 6 &&
      std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); })) {
    auto secret = unseal(portal.serverKey(), a.sealedSecret);
    if (!secret) return apiError(500, "Two-factor secret unreadable.", "INTERNAL_ERROR");
    auto key = base32Decode(secret.value());
    if (!key) return apiError(500, "Two-factor secret unreadable.", "INTERNAL_ERROR");
    auto lock = store.lock();
    // The last step is read again under the lock, because the account snapshot was taken earlier
    // and another sign-in may have used a code since.
    Json row = store.first("SELECT totp_last_step AS s FROM users WHERE id = ?", a.id);
    auto step = matchTotp(key.value(), code, nowMs() / 1000, row["s"].get<std::int64_t>());
    if (!step) return invalid;
    // The WHERE clause moves the step forward only. With 100 stored, a code of step 101 changes
    // one row; the same code again tests 101 < 101, changes none and is refused.
    int changed = store
                      .prepare(
                          "UPDATE users SET totp_last_step = ? WHERE id = ? AND "
                          "totp_last_step < ?")
                      .bind(*step, a.id, *step)
                      .run();
    if (changed == 0) return invalid;
    return true;
  }
  std::string normalised = normaliseBackupCode(code);
  if (normalised.empty()) return invalid;
  // The lock is held from the select to the update, so two requests going through it cannot both
  // find the same backup code unused.
  auto lock = store.lock();
  // Backup codes are stored as keyed hashes of their letters and digits.
  Stmt s =
      store.prepare("SELECT code_hash FROM backup_codes WHERE user_id = ? AND used_at IS NULL");
  s.bind(a.id);
  std::string match;
  std::string wanted = backupCodeHash(portal.serverKey(), normalised);
  // The scan goes on after a match, so the number of comparisons does not depend on which code was
  // given.
  while (s.step()) {
    if (constantTimeEquals(s.text(0), wanted)) match = s.text(0);
  }
  if (match.empty()) return invalid;
  store
      .prepare(
          "UPDATE backup_codes SET used_at = ? WHERE user_id = ? AND code_hash = ? AND "
          "used_at IS NULL")
      .bind(nowMs(), a.id, match)
      .run();
  return true;
}

// Each refusal returns before any session exists. The client repeats the whole request, password
// included, when it has to add a campus or a two-factor code, since nothing is kept between calls.
ApiResult<Json> portalAuth(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  std::string subdomain = lower(trim(str(body.value(), "subdomain")));
  std::string identifier = trim(str(body.value(), "identifier"));
  // The password is taken exactly as typed; the other fields are trimmed.
  std::string password = str(body.value(), "password");
  std::string campusId = trim(str(body.value(), "campusId"));
  std::string totpCode = trim(str(body.value(), "totpCode"));
  if (subdomain.empty() || identifier.empty() || password.empty()) {
    return apiError(400, "Enter your email or admission number and your password.",
                    "MISSING_CREDENTIALS");
  }
  Store& store = call.portal.store();
  std::optional<Account> account;
  std::string groupId;
  {
    // This lock covers only the lookups. It is released before the password check, so slow hashing
    // does not hold up other users of the store.
    auto lock = store.lock();
    Json group = store.first("SELECT id, status FROM groups WHERE subdomain = ?", subdomain);
    if (group.is_null()) {
      return apiError(404, "Could not find a school portal matching that address.",
                      "SCHOOL_NOT_FOUND");
    }
    if (group["status"] == "PURGED") {
      return apiError(410, "This school portal was permanently deleted.", "TENANT_PURGED");
    }
    groupId = group["id"];
    auto found = findAccount(store, groupId, identifier, campusId);
    if (!found) return found.error();
    account = found.value();
  }
  if (!account) {
    // Spend the same work as a real check, so timing does not tell which accounts exist.
    verifyPassword(password, decoyHash(call.portal.options().passwordIterations));
    return apiError(401, kInvalidCredentials, "INVALID_CREDENTIALS");
  }
  std::string hash = account->passwordHash;
  // An account with no stored hash gets one from the seed passwords, waited for outside the lock.
  // If that is empty too, the sign-in fails like a wrong password.
  if (hash.empty()) hash = call.portal.seedPasswords().await(account->id);
  if (hash.empty() || !verifyPassword(password, hash)) {
    return apiError(401, kInvalidCredentials, "INVALID_CREDENTIALS");
  }
  // The account state is told only after the password has matched, so a caller without it cannot
  // learn that an account is suspended, terminated or pending.
  if (account->state == "TERMINATED") {
    return apiError(403, "This portal account has been terminated by the school.",
                    "ACCOUNT_TERMINATED");
  }
  if (account->state == "SUSPENDED") {
    return apiError(403, "This portal account is suspended. Contact your school administrator.",
                    "ACCOUNT_SUSPENDED");
  }
  if (!account->approved) {
    return apiError(403, "Your administrator account is awaiting approval by the School Director.",
                    "ACCOUNT_PENDING_APPROVAL");
  }
  std::vector<std::string> campuses;
  {
    auto lock = store.lock();
    campuses = campusesOf(store, *account);
    // A chosen campus must first belong to the group (400) and then be one of the account's own
    // (403). Without a choice both tests are skipped. This comes before the second factor, so a
    // refused campus does not use up a code.
    if (!campusId.empty()) {
      Json c =
          store.first("SELECT id FROM schools WHERE id = ? AND group_id = ?", campusId, groupId);
      if (c.is_null()) {
        return apiError(400, "The selected campus does not belong to this school.",
                        "INVALID_CAMPUS");
      }
      if (std::find(campuses.begin(), campuses.end(), campusId) == campuses.end()) {
        return apiError(403, "Your account is not assigned to the selected campus.",
                        "CAMPUS_MISMATCH");
      }
    }
  }
  if (!account->sealedSecret.empty()) {
    if (totpCode.empty()) return apiError(401, kTwoFactorRequired, "TWO_FACTOR_REQUIRED");
    auto ok = checkSecondFactor(call.portal, *account, totpCode);
    if (!ok) return ok.error();
  }
  auto lock = store.lock();
  std::string sessionCampus = campusId;
  // Without a choice the session opens on the account's own school. A director's stays empty, and
  // activeCampusId is then null.
  if (sessionCampus.empty() && account->role != "DIRECTOR") sessionCampus = account->schoolId;
  std::string token = issueSession(store, account->id, sessionCampus);
  return Json{{"token", token},
              {"user", userRecord(store, account->id)},
              {"school", schoolRecord(store, groupId)},
              {"activeCampusId", sessionCampus.empty() ? Json(nullptr) : Json(sessionCampus)}};
}

// Stores only the SHA-256 of each token; the token itself goes out in the mail.
ApiResult<Json> forgotPassword(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  std::string email = lower(trim(str(body.value(), "email")));
  std::string subdomain = lower(trim(str(body.value(), "subdomain")));
  if (email.empty() || email.find('@') == std::string::npos) {
    return apiError(400, "Enter the e-mail address registered on your account.", "INVALID_EMAIL");
  }
  Store& store = call.portal.store();
  auto lock = store.lock();
  // Students reset through their school; other roles receive a one-hour link. The reply is the
  // same whether or not an account matched.
  Json accounts = store.rows(
      "SELECT u.id, u.email, g.subdomain FROM users u JOIN groups g ON g.id = u.group_id "
      "WHERE u.email_lc = ? AND u.role != 'STUDENT' AND u.account_state = 'ACTIVE' AND "
      "g.status = 'ACTIVE' AND (? = '' OR g.subdomain = ?)",
      email, subdomain, subdomain);
  for (const Json& a : accounts) {
    std::string token = randomHex(32);
    store.prepare("INSERT INTO reset_tokens (token_hash, user_id, expires_at) VALUES (?,?,?)")
        .bind(sha256Hex(token), a["id"].get<std::string>(), nowMs() + kResetLifetimeMs)
        .run();
    call.portal.mail({"PASSWORD_RESET", a["email"].get<std::string>(),
                      "Reset your " + a["subdomain"].get<std::string>() + " portal password", token,
                      0});
  }
  return Json{
      {"success", true},
      {"message",
       "If an eligible account with that email exists, a 1-hour reset link has been sent."}};
}

// The token of a pasted reset link: the `token` query value of a full address, else the text.
std::string tokenFromLink(const std::string& text) {
  std::string t = trim(text);
  auto pos = t.find("token=");
  if (pos != std::string::npos) {
    t = t.substr(pos + 6);
    auto end = t.find_first_of("&#");
    if (end != std::string::npos) t = t.substr(0, end);
  } else if (auto slash = t.rfind('/'); slash != std::string::npos) {
    t = t.substr(slash + 1);
  }
  return lower(t);
}

ApiResult<Json> resetPassword(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  std::string token = tokenFromLink(str(body.value(), "token"));
  std::string password = str(body.value(), "newPassword");
  ApiError invalid = apiError(400, "Invalid or expired reset link/token.", "INVALID_RESET_TOKEN");
  // 64 characters is the length of 32 bytes in hex, so other input is refused without a query.
  if (token.size() != 64) return invalid;
  // checkPassword returns an empty string when the password is accepted, otherwise the message to
  // show.
  if (auto e = checkPassword(password, PasswordPolicy::kStrong); !e.empty()) {
    return apiError(400, e, "WEAK_PASSWORD");
  }
  Store& store = call.portal.store();
  Json row;
  {
    // This first look avoids costly hashing for a bad token. It does not claim the token; the
    // update further down does.
    auto lock = store.lock();
    row = store.first(
        "SELECT t.user_id AS userId, u.email FROM reset_tokens t JOIN users u ON u.id = t.user_id "
        "WHERE t.token_hash = ? AND t.used_at IS NULL AND t.expires_at > ?",
        sha256Hex(token), nowMs());
    if (row.is_null()) return invalid;
  }
  std::string hash = hashPassword(password, call.portal.options().passwordIterations);
  auto lock = store.lock();
  // Spending the token, storing the password and ending the sessions are committed together. The
  // transaction is declared after the lock, so it is destroyed first, while the lock is still
  // held.
  Transaction tx(store);
  int spent = store
                  .prepare(
                      "UPDATE reset_tokens SET used_at = ? WHERE token_hash = ? AND used_at "
                      "IS NULL")
                  .bind(nowMs(), sha256Hex(token))
                  .run();
  // Zero rows means another request spent the token while this one was hashing. Only one of them
  // gets to set the password.
  if (spent == 0) return invalid;
  std::string userId = row["userId"];
  store.prepare("UPDATE users SET password_hash = ?, must_change_password = 0 WHERE id = ?")
      .bind(hash, userId)
      .run();
  // A reset ends every signed-in session of the account.
  revokeSessions(store, userId, "");
  store.bump(userId, "*", {"profile"});
  tx.commit();
  return Json{{"success", true},
              {"message", "Your password has been updated successfully."},
              {"email", row["email"]}};
}

}  // namespace

// The handlers sit in an unnamed namespace, so this registration is how the server reaches them.
void registerAuthRoutes(Portal& portal) {
  portal.route(Method::kPost, "/api/portal/auth", portalAuth);
  portal.route(Method::kPost, "/api/portal/forgot-password", forgotPassword);
  portal.route(Method::kPost, "/api/portal/reset-password", resetPassword);
}

}  // namespace korvane::devportal
