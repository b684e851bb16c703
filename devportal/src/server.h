// The demo portal: options, the HTTP server with its route layer (error envelope, CORS, fault
// injection), and the parts each handler file reaches through it.
#pragma once

#include "auth.h"
#include "common.h"
#include "crypto.h"
#include "faults.h"
#include "store.h"
#include "sync.h"

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::devportal {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8787;                // 0 picks a free port
  std::filesystem::path dataDir;  // empty: a fresh temporary folder, removed at exit
  std::string seed = "demo";      // a seed name from the seed folder, or a path to a .json file
  std::string controlToken;       // empty: no control API
  std::uint32_t faultSeed = 20260101;
  // Release downloads served from these files instead of generated ones, by manifest key
  // ("x64", "x86", "linux-x64", ...).
  std::map<std::string, std::filesystem::path> releaseFiles;
  int passwordIterations = 600000;
  unsigned hashThreads = 0;  // 0: a few, by the machine's cores
};

// One account of the seed, for the start-up listing and the README.
struct DemoAccount {
  std::string subdomain;
  std::string role;
  std::string name;
  std::string identifier;
  std::string password;
  std::string note;
};

// Messages the portal would e-mail (reset links, registration codes). They are kept for the
// control API and written to <data>/mail/ instead of being sent.
struct MailItem {
  std::string kind;  // "PASSWORD_RESET" or "REGISTRATION_CODE"
  std::string to;
  std::string subject;
  std::string secret;  // the token or code the message carries
  std::int64_t createdAt = 0;
};

class Portal;

// One REST call as the handlers see it.
struct Call {
  Call(Portal& p, const httplib::Request& q, httplib::Response& r, FaultDecision f)
      : portal(p), req(q), res(r), fault(f) {}

  Portal& portal;
  const httplib::Request& req;
  httplib::Response& res;
  FaultDecision fault;  // what fault injection asks of this reply (streamed replies honour it)

  // The JSON body; an empty body is an empty object.
  [[nodiscard]] ApiResult<Json> body() const;
  [[nodiscard]] std::string query(const char* key) const;
  [[nodiscard]] std::string header(const char* key) const;
  [[nodiscard]] std::string match(std::size_t i) const;
  // Authenticates once per call.
  ApiResult<Principal> user();

 private:
  std::optional<ApiResult<Principal>> user_;
};

enum class Method { kGet, kPost, kPatch, kPut, kDelete };

class Portal {
 public:
  using JsonHandler = std::function<ApiResult<Json>(Call&)>;
  // Writes the response itself; returns an error to answer with the envelope instead.
  using RawHandler = std::function<std::optional<ApiError>(Call&)>;

  explicit Portal(Options options);
  ~Portal();
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  // Prepares the data folder and the seed, binds and starts serving on a thread. Returns the
  // bound port.
  Result<int> start();
  void stop();
  // Blocks until the server stops.
  void wait();

  [[nodiscard]] const std::string& baseUrl() const { return baseUrl_; }
  [[nodiscard]] const Options& options() const { return options_; }
  [[nodiscard]] const std::filesystem::path& dataDir() const { return dataDir_; }
  [[nodiscard]] const std::vector<DemoAccount>& demoAccounts() const { return demoAccounts_; }
  // The seed the portal started from (its `release` section describes the published release).
  [[nodiscard]] const Json& seed() const { return seed_; }
  Store& store() { return *store_; }
  ActionTable& actions() { return actions_; }
  Faults& faults() { return faults_; }
  SeedPasswords& seedPasswords() { return *seedPasswords_; }
  // The server's own secret key (upload signatures, sealed two-factor secrets, backup codes).
  [[nodiscard]] const Bytes& serverKey() const { return serverKey_; }

  void mail(MailItem item);
  std::vector<MailItem> mailbox();
  // Release downloads as they were asked for (method, path, Range header), for the tests.
  void noteDownload(Json request);
  Json downloads();

  void route(Method method, const std::string& pattern, JsonHandler handler);
  void rawRoute(Method method, const std::string& pattern, RawHandler handler);

 private:
  void registerRoutes();
  void dispatch(const RawHandler& handler, const httplib::Request& req, httplib::Response& res);
  void addHandler(Method method, const std::string& pattern, httplib::Server::Handler h);
  Result<bool> prepareData();

  Options options_;
  std::filesystem::path dataDir_;
  bool ownsDataDir_ = false;
  std::string baseUrl_;
  Bytes serverKey_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<SeedPasswords> seedPasswords_;
  ActionTable actions_;
  Faults faults_;
  std::vector<DemoAccount> demoAccounts_;
  Json seed_;
  std::mutex mailMutex_;
  std::vector<MailItem> mail_;
  std::mutex downloadsMutex_;
  Json downloads_ = Json::array();
  httplib::Server http_;
  std::thread thread_;
};

// Writes a JSON reply.
void sendJson(httplib::Response& res, int status, const Json& body);

// True for an Origin of a page served from this machine: http://127.0.0.1[:port] or
// http://localhost[:port].
bool isLoopbackOrigin(const std::string& origin);
// True for a peer address on the loopback network (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool isLoopbackAddress(const std::string& address);

}  // namespace korvane::devportal
