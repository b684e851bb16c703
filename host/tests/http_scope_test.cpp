// The HTTP facility's scope, decided on the host curl will really connect to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facilities/http.h"
#include "facilities/url.h"

namespace korvane {
namespace {

// Joins the two steps under test: parseUrl must accept the text before httpUrlInScope sees it.
// Text that does not parse counts as out of scope, so a false row does not tell which of the two
// steps refused it.
bool allowed(const std::string& url) {
  auto parsed = parseUrl(url);
  return parsed && httpUrlInScope(*parsed);
}

TEST(HttpScope, PlainHttpOnlyToLoopbackEmulatorAndPrivateLanLiterals) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      // HTTPS goes anywhere.
      {"https://example.com", true},
      {"https://portal.varnelportal.com/api/v1/auth?x=1", true},
      {"https://192.168.example.com/", true},
      {"https://[2001:db8::1]:8443/", true},
      {"HTTPS://EXAMPLE.COM/", true},
      // Plain HTTP to the listed hosts, any port.
      {"http://localhost", true},
      {"http://LOCALHOST:8787/api", true},
      {"http://127.0.0.1:8787/", true},
      {"http://127.0.0.5:1", true},
      {"http://127.255.255.255/", true},
      {"http://127.1/", true},       // curl reads it as 127.0.0.1
      {"http://2130706433/", true},  // 127.0.0.1 as one number
      {"http://10.0.2.2", true},
      {"http://10.0.2.2:3000/x", true},
      {"http://192.168.1.20", true},
      {"http://192.168.0.1:8080/", true},
      {"http://192.168.255.255/", true},
      // Everything else on plain HTTP.
      {"http://example.com", false},
      {"http://10.0.2.3", false},
      {"http://10.0.0.2", false},
      {"http://192.169.1.1/", false},
      {"http://192.167.1.1/", false},
      {"http://128.0.0.1/", false},
      {"http://0.0.0.0/", false},
      // Names that merely look like the listed hosts.
      {"http://192.168.example.com", false},
      {"http://192.168.1.1.evil.com/", false},
      {"http://127.0.0.1.nip.io/", false},
      {"http://localhost.evil.com/", false},
      {"http://evil-localhost/", false},
      {"http://localhost./", false},
      {"http://127.0.0.1@evil.com/", false},
      {"http://10.0.2.2.evil.com/", false},
      // IPv6 loopback is not in the list.
      {"http://[::1]/", false},
      {"http://[::1]:8787/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      // Other schemes, and text that is not an absolute URL.
      {"ftp://127.0.0.1/", false},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"ws://127.0.0.1/", false},
      {"gopher://127.0.0.1/", false},
      {"javascript:alert(1)", false},
      {"//127.0.0.1/", false},
      {"127.0.0.1/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.url), c.allowed) << c.url;
}

TEST(HttpScope, RefusalNamesTheUrl) {
  EXPECT_EQ(httpScopeRefusal("http://example.com/x"),
            "url not allowed on the configured scope: http://example.com/x");
}

TEST(HttpScope, RedirectKeepsOrChangesMethodAndDropsCredentialsAcrossOrigins) {
  // The redirects in the table all start from a. Against it, b differs only in port and s only in
  // scheme, so the rows that drop credentials show that either difference alone makes another
  // origin.
  const ParsedUrl a{"http", "127.0.0.1", 8000, "/"};
  const ParsedUrl aDefault{"http", "127.0.0.1", std::nullopt, "/"};
  const ParsedUrl a80{"http", "127.0.0.1", 80, "/other"};
  const ParsedUrl b{"http", "127.0.0.1", 8001, "/"};
  const ParsedUrl s{"https", "127.0.0.1", 8000, "/"};
  struct Case {
    long status;
    std::string method;
    ParsedUrl to;
    std::string method2;
    bool keepBody;
    bool dropCredentials;
  };
  // 301, 302 and 303 turn a POST into a GET without a body, and 303 does the same to PUT, whereas
  // 302 leaves PUT alone. HEAD stays HEAD even on 303, and 307 and 308 keep both method and body.
  const std::vector<Case> cases = {
      {301, "POST", a, "GET", false, false},   {302, "POST", a, "GET", false, false},
      {303, "POST", a, "GET", false, false},   {303, "PUT", a, "GET", false, false},
      {303, "HEAD", a, "HEAD", true, false},   {302, "GET", a, "GET", true, false},
      {302, "PUT", a, "PUT", true, false},     {307, "POST", a, "POST", true, false},
      {308, "PATCH", a, "PATCH", true, false}, {307, "POST", b, "POST", true, true},
      {302, "GET", s, "GET", true, true},
  };
  for (const auto& c : cases) {
    RedirectPlan plan = planRedirect(c.status, c.method, a, c.to);
    EXPECT_EQ(plan.method, c.method2) << c.status << " " << c.method;
    EXPECT_EQ(plan.keepBody, c.keepBody) << c.status << " " << c.method;
    // port.value() throws on an empty port, so a row needs a target with an explicit port;
    // aDefault would not do here.
    EXPECT_EQ(plan.dropCredentials, c.dropCredentials) << c.status << " " << c.to.port.value();
  }
  // The two paths differ as well, / and /other, so this also shows that the path is no part of the
  // origin.
  EXPECT_FALSE(planRedirect(302, "GET", aDefault, a80).dropCredentials)
      << "port 80 written out is the same origin as no port";
}

}  // namespace
}  // namespace korvane
