// `http_fetch` against real HTTP servers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "facilities/http.h"
#include "tests/fake_shell.h"
#include "tests/local_server.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;

using testing::LocalServer;

using testing::closedPort;
using testing::FullListener;

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for bytes above 0x7F, so
  // each byte goes through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The request as the server saw it, as JSON.
void echo(const httplib::Request& req, httplib::Response& res) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    std::string key = lower(name);
    // cpp-httplib adds these entries to the request's headers itself. They were not sent by the
    // client and would distort what the tests see.
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port")
      continue;
    // The header map may hold a name several times. Repeats are joined with a comma, so X-Dup sent
    // as a and b reads "a,b".
    if (headers.contains(key))
      headers[key] = headers[key].get<std::string>() + "," + value;
    else
      headers[key] = value;
  }
  Json out = {{"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}};
  // Repeats the method in a header, because an answer to HEAD has no body to read it from.
  res.set_header("X-Method", req.method);
  res.set_content(out.dump(), "application/json");
}

// Reply headers are an array of [name, value] pairs. The first match is returned, ignoring case,
// and nullopt means the header is absent, which differs from an empty value.
std::optional<std::string> replyHeader(const Json& meta, const std::string& name) {
  for (const auto& pair : meta.at("headers"))
    if (lower(pair.at(0).get<std::string>()) == lower(name)) return pair.at(1).get<std::string>();
  return std::nullopt;
}

class HttpFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { registerHttpCommands(dispatcher); }

  // Binary bodies travel beside the JSON arguments, which then hold just a marker with the byte
  // count.
  CommandResult fetch(const Json& args, const Bytes& bytes = {}) {
    return dispatcher.invokeNow("http_fetch", args, fake.host, bytes);
  }
  // On failure the test is marked failed but goes on with an empty Reply, so a bodyJson call on it
  // throws a parse error.
  Reply fetchOk(const Json& args, const Bytes& bytes = {}) {
    auto r = fetch(args, bytes);
    EXPECT_TRUE(r.ok()) << args.dump() << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Reply();
  }
  // An unexpected success also marks the test failed and returns an empty string, which matches
  // none of the expected messages.
  std::string fetchError(const Json& args, const Bytes& bytes = {}) {
    auto r = fetch(args, bytes);
    EXPECT_FALSE(r.ok()) << args.dump() << " unexpectedly succeeded";
    return r.ok() ? std::string() : r.error();
  }
  static Json bodyJson(const Reply& r) {
    return Json::parse(std::string(r.bytes.begin(), r.bytes.end()));
  }

  FakeHost fake;
  Dispatcher dispatcher;
  LocalServer server;
};

TEST_F(HttpFetchTest, MethodsHeadersAndBodiesRoundTrip) {
  server.server.Get("/echo", echo);
  server.server.Post("/echo", echo);
  server.server.Put("/echo", echo);
  server.server.Patch("/echo", echo);
  server.server.Delete("/echo", echo);
  server.start();

  const CommandEntry* entry = dispatcher.find("http_fetch");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->async);

  for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    Json args = {{"url", server.url("/echo")},
                 {"method", method},
                 {"headers", {{"X-Trace", "t-1"}, {"Authorization", "Bearer secret"}}}};
    // The GET pass leaves the body key out altogether, and the echo must then show an empty body.
    if (method != "GET") args["body"] = "payload-" + method;
    Reply reply = fetchOk(args);
    EXPECT_EQ(reply.value["status"], 200) << method;
    EXPECT_EQ(reply.bytesKey, "body");
    Json seen = bodyJson(reply);
    EXPECT_EQ(seen["method"], method);
    EXPECT_EQ(seen["body"], method == "GET" ? "" : "payload-" + method);
    EXPECT_EQ(seen["headers"]["x-trace"], "t-1");
    EXPECT_EQ(seen["headers"]["authorization"], "Bearer secret");
    EXPECT_FALSE(seen["headers"].contains("user-agent")) << "no user agent of our own";
    // libcurl labels a POST body as form data unless told otherwise, and it can add an Expect
    // header that makes the client wait before sending the body. Neither may reach the server
    // unless the caller asked for it.
    EXPECT_FALSE(seen["headers"].contains("content-type")) << "no form type of curl's own";
    EXPECT_FALSE(seen["headers"].contains("expect"));
  }

  // Lower-case standard methods are sent upper-case; HEAD has no body.
  EXPECT_EQ(bodyJson(fetchOk({{"url", server.url("/echo")}, {"method", "post"}}))["method"],
            "POST");
  Reply head = fetchOk({{"url", server.url("/echo")}, {"method", "HEAD"}});
  EXPECT_EQ(head.value["status"], 200);
  // The HEAD answer comes from the Get route, and the method is read from the header that echo
  // sets.
  EXPECT_EQ(replyHeader(head.value, "X-Method"), "HEAD");
  EXPECT_TRUE(head.bytes.empty());

  // Headers as [name, value] pairs keep repeats.
  Json seen = bodyJson(fetchOk(
      {{"url", server.url("/echo")}, {"headers", Json::parse(R"([["X-Dup","a"],["X-Dup","b"],
                                   ["Content-Type","text/plain"]])")}}));
  // An object can't hold a name twice, so the pair form is the way to send repeats. The
  // Content-Type given by the caller arrives as written.
  EXPECT_EQ(seen["headers"]["x-dup"], "a,b");
  EXPECT_EQ(seen["headers"]["content-type"], "text/plain");
}

TEST_F(HttpFetchTest, BinaryBodiesTravelExactlyBothWays) {
  // Written by the handler on a server thread and read after fetchOk has returned, when the
  // handler has already produced its answer.
  Bytes received;
  server.server.Post("/binary", [&](const httplib::Request& req, httplib::Response& res) {
    received.assign(req.body.begin(), req.body.end());
    std::string reply = req.body;
    // Flipping bits makes the reply differ from the request, so getting the request bytes back by
    // mistake would be noticed.
    for (char& c : reply) c = static_cast<char>(c ^ 0x5A);
    res.set_content(reply, "application/octet-stream");
  });
  server.start();

  // Three MiB plus 17 bytes doesn't fit one network read and does not end on a round block size.
  Bytes payload(3 * 1024 * 1024 + 17);
  // The fixed seed gives the same payload on each run.
  std::mt19937 rng(7);
  for (auto& b : payload) b = static_cast<unsigned char>(rng());
  // A zero byte would cut a body treated as a C string, and a line break would upset code that
  // handles it as text, so these three are placed in front on purpose.
  payload[0] = 0;
  payload[1] = '\r';
  payload[2] = '\n';

  Reply reply = fetchOk({{"url", server.url("/binary")},
                         {"method", "POST"},
                         {"headers", {{"Content-Type", "application/octet-stream"}}},
                         {"body", {{"$bytes", payload.size()}}}},
                        payload);
  EXPECT_EQ(received, payload) << "request bytes arrive unchanged";
  Bytes expected = payload;
  for (auto& b : expected) b = static_cast<unsigned char>(b ^ 0x5A);
  ASSERT_EQ(reply.bytes.size(), expected.size());
  EXPECT_TRUE(reply.bytes == expected) << "response bytes come back unchanged";
  // This body was not compressed, so the length header still describes it and is kept.
  EXPECT_EQ(replyHeader(reply.value, "Content-Length"), std::to_string(payload.size()));

  // The marker announces 10 bytes but 9 are passed, and the call is refused instead of sending a
  // short body.
  EXPECT_EQ(
      fetchError({{"url", server.url("/binary")}, {"method", "POST"}, {"body", {{"$bytes", 10}}}},
                 Bytes(9, 1)),
      "invalid args: `body` announces 10 bytes but 9 arrived");
}

TEST_F(HttpFetchTest, StatusTextAndResponseHeadersComeBack) {
  server.server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Set-Cookie", "a=1");
    res.set_header("Set-Cookie", "b=2");
    // The header name contains the two UTF-8 bytes of an accented letter. The fetch must still
    // succeed and give well-formed pairs.
    res.set_header("X-Caf\xC3\xA9", "ok");
    res.set_content("status " + std::string(req.matches[1]), "text/plain");
  });
  server.start();

  struct Case {
    int status;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {200, "OK"}, {201, "Created"}, {404, "Not Found"}, {500, "Internal Server Error"}}) {
    const std::string url = server.url("/status/" + std::to_string(c.status));
    Reply reply = fetchOk({{"url", url}});
    EXPECT_EQ(reply.value["status"], c.status);
    EXPECT_EQ(reply.value["statusText"], c.text);
    // Without a redirect the reported url is the one that was asked for.
    EXPECT_EQ(reply.value["url"], url);
    EXPECT_EQ(std::string(reply.bytes.begin(), reply.bytes.end()),
              "status " + std::to_string(c.status));
    int cookies = 0;
    for (const auto& pair : reply.value["headers"]) {
      ASSERT_TRUE(pair.is_array() && pair.size() == 2);
      if (pair[0] == "Set-Cookie") ++cookies;
    }
    // Joining cookies with a comma, as echo does for request headers, would break them, because a
    // cookie's expiry date may itself contain a comma.
    EXPECT_EQ(cookies, 2) << "repeated headers stay separate pairs";
  }
}

// After 302 or 303 a POST becomes a GET and loses its body and its Content-Type, while 307 and 308
// repeat the method and the body. /echo is registered for both methods, so it reports whichever
// arrives.
TEST_F(HttpFetchTest, RedirectsInsideTheScopeAreFollowedWithFetchMethodRules) {
  server.server.Get("/echo", echo);
  server.server.Post("/echo", echo);
  server.server.Get("/hop1", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // Has to be resolved against the URL of the current hop.
    res.set_header("Location", "/hop2");  // relative
  });
  // Builds a handler for one status. status is captured by value because the outer call has ended
  // when the handler runs, and the target URL is made at request time, after start(), when the
  // server's port is known.
  auto absolute = [this](int status) {
    return [this, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", server.url("/echo"));
    };
  };
  server.server.Get("/hop2", absolute(301));
  server.server.Post("/see-other", absolute(303));
  server.server.Post("/found", absolute(302));
  server.server.Post("/temporary", absolute(307));
  server.server.Post("/permanent", absolute(308));
  server.server.Get("/nowhere", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;  // no Location: this answer is final
    res.set_content("stay", "text/plain");
  });
  server.start();

  Reply final302 = fetchOk({{"url", server.url("/nowhere")}});
  EXPECT_EQ(final302.value["status"], 302);
  EXPECT_EQ(std::string(final302.bytes.begin(), final302.bytes.end()), "stay");

  Reply chain = fetchOk({{"url", server.url("/hop1")}});
  EXPECT_EQ(chain.value["status"], 200);
  // The path is /hop1, /hop2, then /echo, and the reply reports the last address, not the first.
  EXPECT_EQ(chain.value["url"], server.url("/echo"));
  EXPECT_EQ(bodyJson(chain)["path"], "/echo");

  struct Case {
    std::string path;
    std::string method;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/see-other", "GET", ""},
                                         {"/found", "GET", ""},
                                         {"/temporary", "POST", "data"},
                                         {"/permanent", "POST", "data"}}) {
    Json seen = bodyJson(fetchOk({{"url", server.url(c.path)},
                                  {"method", "POST"},
                                  {"headers", {{"Content-Type", "text/plain"}}},
                                  {"body", "data"}}));
    EXPECT_EQ(seen["method"], c.method) << c.path;
    EXPECT_EQ(seen["body"], c.body) << c.path;
    // The expected body doubles as the rule for the header: an empty one means Content-Type must
    // be gone, "data" means it must still be there.
    EXPECT_EQ(seen["headers"].contains("content-type"), !c.body.empty()) << c.path;
  }
}

// The scope is checked again for the target of a redirect, and the error quotes that target rather
// than the address first asked for.
TEST_F(HttpFetchTest, RedirectOutOfTheScopeIsRefused) {
  std::atomic<int> hits{0};
  server.server.Get(R"(/away/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    res.status = 302;
    // The ftp target has an allowed host but the wrong scheme. The last one begins like a private
    // address but is an ordinary host name, so a check on the text's prefix would let it through.
    res.set_header("Location", req.matches[1].str() == "http"  ? "http://example.com/landing"
                               : req.matches[1].str() == "ftp" ? "ftp://127.0.0.1/file"
                                                               : "http://192.168.example.com/");
  });
  server.start();

  EXPECT_EQ(fetchError({{"url", server.url("/away/http")}}),
            "url not allowed on the configured scope: http://example.com/landing");
  EXPECT_EQ(fetchError({{"url", server.url("/away/ftp")}}),
            "url not allowed on the configured scope: ftp://127.0.0.1/file");
  EXPECT_EQ(fetchError({{"url", server.url("/away/name")}}),
            "url not allowed on the configured scope: http://192.168.example.com/");
  // Each fetch reached the local server once, so it was the redirect that was refused and not the
  // first request.
  EXPECT_EQ(hits.load(), 3);
}

TEST_F(HttpFetchTest, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  // A second server on the same address has another port, which is enough to make it another
  // origin.
  LocalServer other;
  other.server.Get("/echo", echo);
  // Started before the fetch, so that its port is known when /cross builds the Location.
  other.start();
  server.server.Get("/echo", echo);
  server.server.Get("/same", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/echo");
  });
  server.server.Get("/cross", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.url("/echo"));
  });
  server.start();

  const Json headers = {{"Authorization", "Bearer secret"}, {"Cookie", "s=1"}, {"X-Trace", "t"}};
  Json same = bodyJson(fetchOk({{"url", server.url("/same")}, {"headers", headers}}));
  EXPECT_EQ(same["headers"]["authorization"], "Bearer secret");
  EXPECT_EQ(same["headers"]["cookie"], "s=1");

  Json cross = bodyJson(fetchOk({{"url", server.url("/cross")}, {"headers", headers}}));
  // Authorization and Cookie are dropped when the origin changes, while the custom header stays.
  // The 307 does not explain the loss, since the redirect within the server keeps both.
  EXPECT_FALSE(cross["headers"].contains("authorization"));
  EXPECT_FALSE(cross["headers"].contains("cookie"));
  EXPECT_EQ(cross["headers"]["x-trace"], "t");
}

// A start at n needs n redirects and n + 1 requests.
TEST_F(HttpFetchTest, RedirectChainsStopAfterTenHops) {
  std::atomic<int> hits{0};
  server.server.Get(R"(/chain/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("end", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/chain/" + std::to_string(left - 1));
  });
  server.start();

  Reply ten = fetchOk({{"url", server.url("/chain/10")}});
  EXPECT_EQ(std::string(ten.bytes.begin(), ten.bytes.end()), "end");
  // The paths 10 down to 0 make eleven requests joined by ten redirects, which is just within the
  // limit.
  EXPECT_EQ(hits.load(), 11);

  hits = 0;
  EXPECT_EQ(fetchError({{"url", server.url("/chain/11")}}),
            "error sending request: Maximum (10) redirects followed");
  // The paths 11 down to 1 are eleven requests. The answer to the last would be the eleventh
  // redirect, so /chain/0 is not asked for.
  EXPECT_EQ(hits.load(), 11);
}

TEST_F(HttpFetchTest, TransportFailuresAreErrors) {
  std::atomic<bool> release{false};
  server.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the answer back for up to 300 times 10 ms, about 3 seconds, or until the test sets
    // release.
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("late", "text/plain");
  });
  server.start();

  const std::string refused =
      fetchError({{"url", "http://127.0.0.1:" + std::to_string(closedPort()) + "/"}});
  EXPECT_EQ(refused.rfind("error sending request: ", 0), 0U) << refused;
  // Leaves out the first letter to match both "Connect" and "connect".
  EXPECT_NE(refused.find("onnect"), std::string::npos) << refused;

  {
    FullListener full;
    auto started = std::chrono::steady_clock::now();
    const std::string timedOut =
        fetchError({{"url", "http://127.0.0.1:" + std::to_string(full.port) + "/"},
                    {"connectTimeoutMs", 300}});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(timedOut.rfind("error sending request: ", 0), 0U) << timedOut;
    EXPECT_NE(lower(timedOut).find("timeout"), std::string::npos) << timedOut;
    EXPECT_LT(took, 3s);
  }

  auto started = std::chrono::steady_clock::now();
  const std::string stalled = fetchError({{"url", server.url("/stall")}, {"timeoutMs", 300}});
  auto took = std::chrono::steady_clock::now() - started;
  // Lets the handler leave its loop at once, so the server need not wait for it when it shuts
  // down.
  release = true;
  EXPECT_EQ(stalled.rfind("error sending request: ", 0), 0U) << stalled;
  EXPECT_NE(stalled.find("timed out"), std::string::npos) << stalled;
  // Below the handler's own 3 seconds, so the error comes from the 300 ms limit and not from the
  // server finishing.
  EXPECT_LT(took, 2s);
}

TEST_F(HttpFetchTest, CompressedBodiesAreDecodedOnlyWhenTheCallerLeftAcceptEncodingAlone) {
  std::string text;
  // Two thousand lines built from seven variants compress well, which makes the size comparison at
  // the end reliable.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 7) + " of the notes\n";
  std::string seenEncoding;
  server.server.Get("/notes", [&](const httplib::Request& req, httplib::Response& res) {
    seenEncoding = req.get_header_value("Accept-Encoding");
    res.set_content(text, "text/plain");
  });
  server.start();

  // The caller says nothing about encodings, so the client offers its own and undoes what the
  // server used. The headers describing the compressed form are removed with it.
  Reply decoded = fetchOk({{"url", server.url("/notes")}});
  EXPECT_FALSE(seenEncoding.empty()) << "curl offers the encodings it can undo";
  EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), text);
  EXPECT_FALSE(replyHeader(decoded.value, "Content-Encoding").has_value());
  EXPECT_FALSE(replyHeader(decoded.value, "Content-Length").has_value())
      << "the compressed length does not describe the decoded body";

  // A caller who sets Accept-Encoding takes over the decoding: the header goes out unchanged and
  // the body comes back still compressed, with its Content-Encoding kept.
  Reply raw = fetchOk({{"url", server.url("/notes")}, {"headers", {{"Accept-Encoding", "gzip"}}}});
  EXPECT_EQ(seenEncoding, "gzip");
  EXPECT_EQ(replyHeader(raw.value, "Content-Encoding"), "gzip");
  ASSERT_GE(raw.bytes.size(), 2U);
  // A gzip stream starts with the bytes 1F 8B.
  EXPECT_EQ(raw.bytes[0], 0x1F);
  EXPECT_EQ(raw.bytes[1], 0x8B);
  EXPECT_LT(raw.bytes.size(), text.size());
}

// All the refused calls that use a local http URL point at a working route that counts its hits,
// so a request that slipped out would be seen.
TEST_F(HttpFetchTest, RequestsOutOfScopeOrMalformedAreRefusedBeforeSending) {
  std::atomic<int> hits{0};
  server.server.Get("/count", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  server.start();

  EXPECT_EQ(fetchError({{"url", "http://example.com"}}),
            "url not allowed on the configured scope: http://example.com");
  // The host starts with a private address but belongs to another domain, so the scope has to
  // compare the whole host.
  EXPECT_EQ(fetchError({{"url", "http://192.168.1.1.evil.com/"}}),
            "url not allowed on the configured scope: http://192.168.1.1.evil.com/");
  // Host and port are those of the running server, which leaves the scheme as the sole reason for
  // the refusal.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server.port) + "/count";
  EXPECT_EQ(fetchError({{"url", ftp}}), "url not allowed on the configured scope: " + ftp);
  EXPECT_EQ(fetchError({{"url", "file:///etc/passwd"}}),
            "url not allowed on the configured scope: file:///etc/passwd");
  EXPECT_EQ(fetchError({{"url", "not a url"}}),
            "url not allowed on the configured scope: not a url");

  const std::string url = server.url("/count");
  // A line break in a value would end the header and start another one. The message names the
  // header and leaves the value out.
  EXPECT_EQ(fetchError({{"url", url}, {"headers", {{"X-Bad", "a\r\nX-Injected: 1"}}}}),
            "invalid value for header X-Bad");
  EXPECT_EQ(fetchError({{"url", url}, {"headers", {{"Bad Name", "v"}}}}),
            "invalid header name: Bad Name");
  // The method is written into the request line, so a space or line break in it would change the
  // request itself.
  EXPECT_EQ(fetchError({{"url", url}, {"method", "GET /evil HTTP/1.1\r\n"}}),
            "invalid HTTP method: GET /evil HTTP/1.1\r\n");
  EXPECT_EQ(fetchError({{"url", url}, {"headers", "X: y"}}),
            "invalid args: `headers` must be an object of names to strings or an array of "
            "[name, value] pairs");
  // Header values are not converted: the number 5 gets the same error as a wrong container.
  EXPECT_EQ(fetchError({{"url", url}, {"headers", {{"X-Num", 5}}}}),
            "invalid args: `headers` must be an object of names to strings or an array of "
            "[name, value] pairs");
  EXPECT_EQ(fetchError({{"url", url}, {"body", 12}}),
            "invalid args: `body` must be a string or the byte argument");
  EXPECT_NE(fetchError(Json::object()).find("missing required key `url`"), std::string::npos);
  EXPECT_EQ(hits.load(), 0);

  // The same URL without the faults does arrive, which shows that the zero above was due to the
  // refusals.
  fetchOk({{"url", url}});
  EXPECT_EQ(hits.load(), 1);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

using namespace std::chrono_literals;

// A server that accepts the request and then sends nothing for a long while.
class StallingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Waits up to 100 times 50 ms, about 5 seconds. The time limits in the tests stay below
      // that, so a passing test can't have waited for the late answer.
      for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(50ms);
      res.set_content("late", "text/plain");
    });
    local.start();
  }
  // Runs before the members are destroyed, so the handler can leave its loop by the time the
  // server is taken down.
  void TearDown() override { stop = true; }
  HttpRequest stalled() const {
    HttpRequest r;
    r.url = local.url("/stall");
    return r;
  }

  // Declared before the server, and so destroyed after it, because the handler reads it.
  std::atomic<bool> stop{false};
  testing::LocalServer local;
};

TEST_F(StallingServerTest, ATransferThatMovesNothingIsAbandoned) {
  HttpRequest r = stalled();
  // Gives up after about a second without any data moving. This differs from a limit on the whole
  // transfer, which would also end a slow one that still makes progress.
  r.stallSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  auto reply = httpSend(r);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("error sending request: ", 0), 0u) << reply.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(StallingServerTest, QuittingEndsTransfersStillRunning) {
  std::atomic<bool> quit{false};
  HttpRequest r = stalled();
  // The request keeps a pointer to the flag, so quit must outlive the httpSend call.
  r.abandon = &quit;
  std::thread quitter([&] {
    // The delay gives the transfer time to start, so the flag is raised in the middle of it.
    std::this_thread::sleep_for(200ms);
    quit = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto reply = httpSend(r);
  // Joined before the assertions, because destroying a thread that is still joinable ends the
  // process.
  quitter.join();
  EXPECT_FALSE(reply.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace korvane
