/*
 * Starts a real portal inside the test process and lets tests talk to it over HTTP, with answers
 * turned into plain Reply values. A temporary home is put into the environment before the first
 * test, so it is in place when a fixture starts its portal. The request helpers add their headers,
 * send through a new client and pass the result to toReply. Sign-in takes its credentials from the
 * demo seed, which is read once and shared.
 */
#include "support.h"

#include "seed.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace korvane::devportal::testing {

namespace {

Reply toReply(const httplib::Result& r) {
  Reply out;
  // No HTTP reply at all becomes status -1, so tests can check a dropped connection like any other
  // status.
  if (!r) {
    out.status = -1;
    return out;
  }
  out.status = r->status;
  out.headers = r->headers;
  out.raw = r->body;
  // Parsing without exceptions marks bad text as discarded; it then becomes null, and the text
  // stays in raw.
  out.body = Json::parse(r->body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

// Every test runs with HOME and the XDG folders in a temporary folder.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string templ =
        (std::filesystem::temp_directory_path() / "korvane-dp-home-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a buffer it may change.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    home_ = templ;
    setenv("HOME", home_.c_str(), 1);
    // XDG variables take precedence over HOME, so inherited values would otherwise lead out of the
    // temporary folder.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR"}) {
      std::filesystem::path p = home_ / v;
      std::filesystem::create_directories(p);
      setenv(v, p.c_str(), 1);
    }
    // Temporary files made later land in the same folder and go with it.
    setenv("TMPDIR", home_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const kHome =
    ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace

const Json& demoSeed() {
  static const Json seed = [] {
    auto s = readSeed(seedPath("demo"));
    if (!s) throw std::runtime_error(s.error().message);
    return s.value();
  }();
  return seed;
}

// The reference points into the static seed and stays valid for the whole run.
const Json& seedUser(const std::string& userId) {
  for (const Json& t : demoSeed()["tenants"]) {
    for (const Json& u : t["users"]) {
      if (u["id"] == userId) return u;
    }
  }
  throw std::runtime_error("no seed user " + userId);
}

Options testOptions() {
  Options o;
  // Port 0 lets the system pick a free port; the fixture learns the real one from start().
  o.port = 0;
  o.controlToken = kControlToken;
  o.hashThreads = 2;
  // The real PBKDF2 at a lower work factor keeps each test's start-up and sign-ins quick; the
  // production default is checked by its own test.
  o.passwordIterations = 10000;
  return o;
}

PortalFixture::PortalFixture(Options options) : portal_(std::make_unique<Portal>(options)) {
  auto started = portal_->start();
  if (!started) throw std::runtime_error(started.error().message);
  port_ = started.value();
}

PortalFixture::~PortalFixture() { portal_->stop(); }

// A new client per call means that threads sharing a fixture share no connection.
httplib::Client PortalFixture::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  return c;
}

static httplib::Headers withAuth(const std::string& token, const httplib::Headers& extra) {
  httplib::Headers h = extra;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  // Headers are a multimap, so a default is added only when the caller gave none; otherwise both
  // would be sent.
  if (!h.count("X-Korvane-Version")) h.emplace("X-Korvane-Version", "0.1.2");
  if (!h.count("X-Korvane-Platform")) h.emplace("X-Korvane-Platform", "KORVANE_WEB");
  return h;
}

Reply PortalFixture::get(const std::string& path, const std::string& token,
                         const httplib::Headers& extra) const {
  return toReply(client().Get(path, withAuth(token, extra)));
}

Reply PortalFixture::post(const std::string& path, const Json& body, const std::string& token,
                          const httplib::Headers& extra) const {
  return toReply(client().Post(path, withAuth(token, extra), body.dump(), "application/json"));
}

Reply PortalFixture::patch(const std::string& path, const Json& body,
                           const std::string& token) const {
  return toReply(client().Patch(path, withAuth(token, {}), body.dump(), "application/json"));
}

// A null body is sent as an empty object. GET and DELETE ignore the body, and other method names
// fall through to POST.
Reply PortalFixture::control(const std::string& method, const std::string& path,
                             const Json& body) const {
  httplib::Headers h{{"X-Control-Token", kControlToken}};
  auto c = client();
  if (method == "GET") return toReply(c.Get(path, h));
  if (method == "DELETE") return toReply(c.Delete(path, h));
  if (method == "PATCH") {
    return toReply(c.Patch(path, h, body.is_null() ? "{}" : body.dump(), "application/json"));
  }
  return toReply(c.Post(path, h, body.is_null() ? "{}" : body.dump(), "application/json"));
}

Json PortalFixture::signInBody(const std::string& userId) const {
  const Json& u = seedUser(userId);
  std::string subdomain;
  for (const Json& t : demoSeed()["tenants"]) {
    for (const Json& x : t["users"]) {
      if (x["id"] == userId) subdomain = t["subdomain"];
    }
  }
  // Users with an admission number sign in with it, the others with their email.
  std::string identifier = u.contains("admissionNumber") ? u["admissionNumber"] : u["email"];
  return {{"subdomain", subdomain}, {"identifier", identifier}, {"password", u["password"]}};
}

std::string PortalFixture::signIn(const std::string& userId, const Json& extra) const {
  Json body = signInBody(userId);
  // Extra fields are applied last, so they can also replace a credential.
  for (const auto& [k, v] : extra.items()) body[k] = v;
  Reply r = post("/api/portal/auth", body);
  if (r.status != 200 || !r.body.contains("token")) {
    throw std::runtime_error("sign-in of " + userId + " failed: " + r.raw);
  }
  return r.body["token"];
}

}  // namespace korvane::devportal::testing
