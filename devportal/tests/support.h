// Test support: a real portal on 127.0.0.1 (port 0) with a fresh data folder and the demo seed,
// and a real HTTP client talking to it.
#pragma once

#include "server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

namespace korvane::devportal::testing {

constexpr const char* kControlToken = "test-control-token";

// The demo seed as the tests read it (passwords and secrets are settings of the seed).
const Json& demoSeed();
// The seed entry of a user by id.
const Json& seedUser(const std::string& userId);

struct Reply {
  int status = 0;
  Json body;
  httplib::Headers headers;
  std::string raw;
};

Options testOptions();

class PortalFixture {
 public:
  explicit PortalFixture(Options options = testOptions());
  ~PortalFixture();

  Portal& portal() { return *portal_; }
  [[nodiscard]] int port() const { return port_; }
  httplib::Client client() const;

  Reply get(const std::string& path, const std::string& token = {},
            const httplib::Headers& extra = {}) const;
  Reply post(const std::string& path, const Json& body, const std::string& token = {},
             const httplib::Headers& extra = {}) const;
  Reply patch(const std::string& path, const Json& body, const std::string& token = {}) const;
  Reply control(const std::string& method, const std::string& path,
                const Json& body = nullptr) const;

  // Signs a seed user in (with the seed's password) and returns the bearer token.
  std::string signIn(const std::string& userId, const Json& extra = Json::object()) const;
  Json signInBody(const std::string& userId) const;

 private:
  std::unique_ptr<Portal> portal_;
  int port_ = 0;
};

// Options for a test portal: port 0, the control token, a temporary data folder.
Options testOptions();

}  // namespace korvane::devportal::testing
