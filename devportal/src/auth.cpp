/*
 * Hashes and checks passwords, and works out who is behind a REST request and what that user may
 * touch. A session starts in issueSession, which hands out a token and stores its hash;
 * authenticate later hashes the presented token, finds that row and builds a Principal from it.
 * Handlers then narrow access with campusFor and requireRole, which look only at the Principal.
 * Seeded accounts take a separate path, where background workers and sign-ins share one list of
 * pending hashes and whoever comes first does the work.
 */
#include "auth.h"

#include "server.h"
#include "store.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace korvane::devportal {

namespace {

// 30 days is 2,592,000,000 ms, more than a 32-bit int holds, so the LL suffix on the first factor
// makes the whole product 64-bit.
constexpr std::int64_t kSessionLifetimeMs = 30LL * 24 * 3600 * 1000;

// Keeps empty parts in the middle but drops one at the end: "a$$b" gives three parts, "a$b$" gives
// two. A stored hash with nothing after its last "$" therefore fails the count of four in
// verifyPassword.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

}  // namespace

// A new salt for each call makes equal passwords give different strings. Base64 has no "$", so the
// four fields split cleanly again.
std::string hashPassword(const std::string& password, int iterations) {
  Bytes salt = randomBytes(16);
  Bytes hash = pbkdf2Sha256(password, salt, iterations, 32);
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + base64Encode(salt) + "$" +
         base64Encode(hash);
}

// Derives the hash again with the salt, cost and length taken from the stored text. A malformed
// record gives false, the same result as a wrong password.
bool verifyPassword(const std::string& password, const std::string& stored) {
  auto parts = split(stored, '$');
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  int iterations = 0;
  try {
    iterations = std::stoi(parts[1]);
  } catch (const std::exception&) {
    return false;
  }
  // Keeps a damaged record from demanding an absurd amount of work. It also means that a hash made
  // with fewer than 1000 iterations will not verify, so hashPassword must be given a cost within
  // this range.
  if (iterations < 1000 || iterations > 10000000) return false;
  auto salt = base64Decode(parts[2]);
  auto expected = base64Decode(parts[3]);
  // An empty expected hash would ask for a derivation of length zero, and two empty strings would
  // match whatever the password.
  if (!salt || !expected || expected.value().empty()) return false;
  Bytes actual = pbkdf2Sha256(password, salt.value(), iterations, expected.value().size());
  return constantTimeEquals(
      std::string_view(reinterpret_cast<const char*>(actual.data()), actual.size()),
      std::string_view(reinterpret_cast<const char*>(expected.value().data()),
                       expected.value().size()));
}

std::string checkPassword(const std::string& password, PasswordPolicy policy) {
  if (policy == PasswordPolicy::kBasic) {
    if (password.size() < 6) return "Password must be at least 6 characters.";
    return {};
  }
  bool upperCase = false, lowerCase = false, digit = false, special = false;
  // The unsigned type is needed because the cctype functions are undefined for negative char
  // values.
  for (unsigned char c : password) {
    if (std::isupper(c)) {
      upperCase = true;
    } else if (std::islower(c)) {
      lowerCase = true;
    } else if (std::isdigit(c)) {
      digit = true;
    } else if (!std::isspace(c)) {
      // Whatever is not a letter, digit or whitespace counts as special; a space adds to the
      // length only. "Passw0rd" is refused for lack of a special character, "Passw0rd!" passes.
      special = true;
    }
  }
  if (password.size() < 8 || !upperCase || !lowerCase || !digit || !special) {
    return "Password must be at least 8 characters with uppercase, lowercase, a number, and a "
           "special character.";
  }
  return {};
}

SeedPasswords::SeedPasswords(int iterations, Store_ store)
    : iterations_(iterations), store_(std::move(store)) {}

// Workers look at stop_ between hashes, so each finishes the one in hand and the rest stay
// underived. The join is required: destroying a joinable std::thread ends the process.
SeedPasswords::~SeedPasswords() {
  stop_ = true;
  for (auto& t : workers_) t.join();
}

// Call this before startBackground, since neither container is locked. Entries live on the heap,
// so the pointers in byUser_ stay valid while pending_ grows.
void SeedPasswords::add(const std::string& userId, const std::string& password) {
  auto p = std::make_unique<Pending>();
  p->userId = userId;
  p->password = password;
  byUser_[userId] = p.get();
  pending_.push_back(std::move(p));
}

// Runs the derivation once per account, whether a worker or a sign-in gets here first. A second
// caller blocks until the first is done, by which time the hash is set and has been passed to
// store_. The plain password is overwritten once it is no longer needed.
void SeedPasswords::derive(Pending& p) {
  std::call_once(p.once, [&] {
    p.hash = hashPassword(p.password, iterations_);
    std::fill(p.password.begin(), p.password.end(), '\0');
    p.password.clear();
    store_(p.userId, p.hash);
  });
}

void SeedPasswords::startBackground(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this] {
      while (!stop_) {
        // The atomic increment gives each index to a single worker, so they share the list without
        // a lock.
        std::size_t index = next_++;
        if (index >= pending_.size()) return;
        derive(*pending_[index]);
      }
    });
  }
}

std::string SeedPasswords::await(const std::string& userId) {
  auto it = byUser_.find(userId);
  if (it == byUser_.end()) return {};
  // Returns at once if the hash exists, otherwise derives it here or waits; only after this may
  // the hash be read.
  derive(*it->second);
  return it->second->hash;
}

bool Principal::mayUseCampus(const std::string& campus) const {
  return std::find(campuses.begin(), campuses.end(), campus) != campuses.end();
}

// A missing header arrives as an empty string and is accepted, so a client need not identify
// itself.
std::string checkPlatformHeader(const std::string& value) {
  if (value.empty() || value == "KORVANE_WIN" || value == "KORVANE_ANDROID" ||
      value == "KORVANE_WEB") {
    return {};
  }
  return "Unsupported client platform: " + value;
}

// Accepts groups of digits joined by single dots. digitSeen is reset at each dot, so "1.2.3"
// passes while ".1", "1..2" and "1." are refused.
std::string checkVersionHeader(const std::string& value) {
  if (value.empty()) return {};
  bool digitSeen = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digitSeen = true;
    } else if (c == '.' && digitSeen && i + 1 < value.size()) {
      digitSeen = false;
    } else {
      return "Invalid client version: " + value;
    }
  }
  if (!digitSeen || value.size() > 32) return "Invalid client version: " + value;
  return {};
}

// Goes from cheap to costly: headers first, then the session row, then the campuses and class. The
// store stays locked from the session lookup to the return, so the caller must not rely on it
// being held afterwards.
ApiResult<Principal> authenticate(Portal& portal, const httplib::Request& req) {
  std::string platform = req.get_header_value("X-Korvane-Platform");
  if (auto e = checkPlatformHeader(platform); !e.empty()) {
    return apiError(400, e, "UNSUPPORTED_PLATFORM");
  }
  std::string version = req.get_header_value("X-Korvane-Version");
  if (auto e = checkVersionHeader(version); !e.empty()) {
    return apiError(400, e, "INVALID_CLIENT_VERSION");
  }
  std::string authz = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The scheme is matched with its exact case, and at least one character must follow it.
  if (authz.size() <= prefix.size() || authz.compare(0, prefix.size(), prefix) != 0) {
    return apiError(401, "Authentication required. Please sign in.", "AUTH_REQUIRED");
  }
  std::string token = trim(authz.substr(prefix.size()));

  Store& store = portal.store();
  auto lock = store.lock();
  Json row = store.first(
      "SELECT s.id AS sessionId, s.revoked_at AS revokedAt, s.expires_at AS expiresAt, "
      "u.id AS userId, u.role AS role, u.name AS name, u.email AS email, u.group_id AS groupId, "
      "u.school_id AS schoolId, u.account_state AS state, g.status AS tenantStatus "
      "FROM auth_sessions s JOIN users u ON u.id = s.user_id JOIN groups g ON g.id = u.group_id "
      "WHERE s.token_hash = ?",
      sha256Hex(token));
  if (row.is_null()) {
    return apiError(401, "Your session has expired. Please sign in again.", "SESSION_REVOKED");
  }
  // Tenant and account state are tested before revocation and expiry, so a suspended user with an
  // old session learns of the suspension instead of being told to sign in again.
  if (row["tenantStatus"] == "PURGED") {
    return apiError(410, "This school portal was permanently deleted.", "TENANT_PURGED");
  }
  if (row["state"] == "TERMINATED") {
    return apiError(403, "Your portal account has been terminated by the school.",
                    "ACCOUNT_TERMINATED");
  }
  if (row["state"] == "SUSPENDED") {
    return apiError(403, "Your portal account is suspended. Contact your school administrator.",
                    "ACCOUNT_SUSPENDED");
  }
  if (!row["revokedAt"].is_null()) {
    return apiError(401, "Your session was revoked. Please sign in again.", "SESSION_REVOKED");
  }
  if (row["expiresAt"].get<std::int64_t>() < nowMs()) {
    return apiError(401, "Your session has expired. Please sign in again.", "SESSION_REVOKED");
  }

  Principal p;
  p.userId = row["userId"];
  p.sessionId = row["sessionId"];
  p.role = row["role"];
  p.name = row["name"];
  // E-mail and school may be null in the database; str turns that into an empty string, where a
  // direct assignment would throw.
  p.email = str(row, "email");
  p.groupId = row["groupId"];
  p.schoolId = str(row, "schoolId");
  if (p.role == "DIRECTOR") {
    Stmt s = store.prepare("SELECT id FROM schools WHERE group_id = ? ORDER BY created_at, id");
    s.bind(p.groupId);
    while (s.step()) p.campuses.push_back(s.text(0));
  } else {
    if (!p.schoolId.empty()) p.campuses.push_back(p.schoolId);
    if (p.role == "PARENT") {
      Stmt s = store.prepare(
          "SELECT DISTINCT st.school_id FROM parent_children pc JOIN students st ON "
          "st.id = pc.student_id WHERE pc.parent_user_id = ?");
      s.bind(p.userId);
      while (s.step()) {
        // A child at the parent's own campus would otherwise list that campus twice; DISTINCT only
        // removes repeats among the children.
        if (!p.mayUseCampus(s.text(0))) p.campuses.push_back(s.text(0));
      }
    }
  }

  // The query key wins, then X-Portal-Campus-Id, then X-Campus-Id. Whichever is used must be in
  // the user's campuses.
  std::string campus = trim(req.get_param_value("campusId"));
  if (campus.empty()) campus = trim(req.get_header_value("X-Portal-Campus-Id"));
  if (campus.empty()) campus = trim(req.get_header_value("X-Campus-Id"));
  if (!campus.empty() && !p.mayUseCampus(campus)) {
    return apiError(403, "You do not have access to this campus.", "CAMPUS_FORBIDDEN");
  }
  // A director who names no campus ends up with an empty campusId, so handlers must cope with
  // that.
  p.campusId = campus.empty() ? p.schoolId : campus;

  std::string activeClass = trim(req.get_header_value("X-Active-Class-Id"));
  // The value is the id of an assignment row, which must belong to this teacher. For other roles
  // the header is ignored and activeClassId stays empty.
  if (!activeClass.empty() && p.role == "TEACHER") {
    Json a =
        store.first("SELECT id FROM class_teacher_assignments WHERE id = ? AND teacher_user_id = ?",
                    activeClass, p.userId);
    if (a.is_null()) {
      return apiError(403, "You are not the class teacher of the selected class.",
                      "CLASS_FORBIDDEN");
    }
    p.activeClassId = activeClass;
  }

  // Reached only after the checks above, so a refused request does not count as activity. The
  // expiry is left alone: use does not prolong a session.
  store
      .prepare(
          "UPDATE auth_sessions SET last_seen_at = ?, client_version = ?, client_platform = ? "
          "WHERE id = ?")
      .bind(nowMs(), version, platform, p.sessionId)
      .run();
  return p;
}

ApiResult<std::string> campusFor(const Principal& p, const std::string& requested) {
  if (requested.empty()) return p.campusId;
  if (!p.mayUseCampus(requested)) {
    return apiError(403, "You do not have access to this campus.", "CAMPUS_FORBIDDEN");
  }
  return requested;
}

ApiResult<bool> requireRole(const Principal& p, std::initializer_list<const char*> roles) {
  for (const char* r : roles) {
    if (p.role == r) return true;
  }
  return apiError(403, "This workspace is not available for your role.", "ROLE_FORBIDDEN");
}

// The returned token cannot be read back from the store later, so the caller has to pass it on
// now. An empty campus is stored as NULL.
std::string issueSession(Store& store, const std::string& userId, const std::string& campusId) {
  std::string token = randomHex(32);
  std::int64_t now = nowMs();
  store
      .prepare(
          "INSERT INTO auth_sessions (id, user_id, token_hash, campus_id, created_at, "
          "expires_at, last_seen_at) VALUES (?,?,?,?,?,?,?)")
      .bind(newId("ses"), userId, sha256Hex(token),
            campusId.empty() ? std::optional<std::string>() : std::optional(campusId), now,
            now + kSessionLifetimeMs, now)
      .run();
  return token;
}

// Sessions already revoked keep their first revocation time. An empty exceptSessionId matches no
// session, since issued ids start with "ses_", and so revokes them all.
void revokeSessions(Store& store, const std::string& userId, const std::string& exceptSessionId) {
  store
      .prepare(
          "UPDATE auth_sessions SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL AND "
          "id != ?")
      .bind(nowMs(), userId, exceptSessionId)
      .run();
}

}  // namespace korvane::devportal
