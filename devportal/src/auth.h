// Password hashing, session tokens, and the authentication of every REST call: bearer token,
// account state, tenant state and the campus, class, version and platform headers.
#pragma once

#include "common.h"
#include "crypto.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvane::devportal {

class Portal;
class Store;

// PBKDF2-HMAC-SHA256, stored as "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>". The cost
// travels with each hash, so a hash keeps verifying after the default cost is raised.
std::string hashPassword(const std::string& password, int iterations);
bool verifyPassword(const std::string& password, const std::string& stored);

// Rules a new password must meet. Staff and registration forms ask for the strong form.
enum class PasswordPolicy { kStrong, kBasic };
// The failure text, or empty when the password is acceptable.
std::string checkPassword(const std::string& password, PasswordPolicy policy);

// Derives the password hashes of seeded accounts on background threads right after start-up, so
// that the portal is ready at once; a sign-in that arrives before its account's hash is ready
// derives it on the spot (or waits for the thread already doing it).
class SeedPasswords {
 public:
  using Store_ = std::function<void(const std::string& userId, const std::string& hash)>;
  SeedPasswords(int iterations, Store_ store);
  ~SeedPasswords();
  SeedPasswords(const SeedPasswords&) = delete;
  SeedPasswords& operator=(const SeedPasswords&) = delete;

  void add(const std::string& userId, const std::string& password);
  void startBackground(unsigned threads);
  // The hash of a seeded account that has none yet; empty when the user was not seeded.
  std::string await(const std::string& userId);

 private:
  struct Pending {
    std::string userId;
    std::string password;
    std::once_flag once;
    std::string hash;
  };
  void derive(Pending& p);

  int iterations_;
  Store_ store_;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::unordered_map<std::string, Pending*> byUser_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// The signed-in user behind one request.
struct Principal {
  std::string userId;
  std::string sessionId;
  std::string role;
  std::string name;
  std::string email;
  std::string groupId;
  std::string schoolId;               // the user's own campus; empty for a director
  std::vector<std::string> campuses;  // campuses the user may act on
  std::string campusId;               // campus of this request (header or query), else own
  std::string activeClassId;          // validated X-Active-Class-Id, or empty

  [[nodiscard]] bool mayUseCampus(const std::string& campus) const;
};

// Authenticates a request. `queryCampus` (from a `campusId` query key) wins over the header.
ApiResult<Principal> authenticate(Portal& portal, const httplib::Request& req);

// The campus a user may act on from an explicit request, else the request's campus.
ApiResult<std::string> campusFor(const Principal& p, const std::string& requested);

// The role check for a workspace endpoint.
ApiResult<bool> requireRole(const Principal& p, std::initializer_list<const char*> roles);

// Issues a session and returns the bearer token (only its hash is stored).
std::string issueSession(Store& store, const std::string& userId, const std::string& campusId);
void revokeSessions(Store& store, const std::string& userId, const std::string& exceptSessionId);

// Checks of the client identification headers, pure: empty when acceptable.
std::string checkPlatformHeader(const std::string& value);
std::string checkVersionHeader(const std::string& value);

}  // namespace korvane::devportal
