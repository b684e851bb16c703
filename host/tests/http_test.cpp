// When a failed request is marked "not sent": the rule itself, and what real
// peers on 127.0.0.1 make of it (a closed port, a server that reads the
// request and hangs up, a redirect to a closed port).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "facilities/http.h"
#include "tests/local_server.h"

namespace korvane {
namespace {

// The marker follows the general transport prefix, so a marked error also starts with
// kHttpTransportError. Tests for an unmarked error therefore check both: the general prefix must
// match and this one must not.
const std::string kNotSentPrefix = std::string(kHttpTransportError) + kHttpNotSent;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(HttpRequestSurelyNotSent, OnlyFirstHopFailuresBeforeAnythingWasSent) {
  struct Case {
    int hop;
    CURLcode code;
    long long pretransfer;
    bool notSent;
  };
  // A row expects true only with hop 0, one of five codes and a pretransfer of exactly 0.
  // CURLE_COULDNT_CONNECT shows the conditions one by one: 0 gives true, 1 and -1 give false, and
  // hop 1 gives false even with 0.
  const Case cases[] = {
      {0, CURLE_COULDNT_RESOLVE_HOST, 0, true},
      {0, CURLE_COULDNT_RESOLVE_PROXY, 0, true},
      {0, CURLE_COULDNT_CONNECT, 0, true},
      {0, CURLE_OPERATION_TIMEDOUT, 0, true},
      {0, CURLE_SSL_CONNECT_ERROR, 0, true},
      // The request had begun to go out.
      {0, CURLE_OPERATION_TIMEDOUT, 1500, false},
      {0, CURLE_COULDNT_CONNECT, 1, false},
      // Unknown progress counts as sent.
      {0, CURLE_COULDNT_CONNECT, -1, false},
      // An earlier hop reached a server.
      {1, CURLE_COULDNT_CONNECT, 0, false},
      {3, CURLE_COULDNT_RESOLVE_HOST, 0, false},
      // Failures after the connection was up.
      {0, CURLE_GOT_NOTHING, 0, false},
      {0, CURLE_RECV_ERROR, 0, false},
      {0, CURLE_SEND_ERROR, 0, false},
      {0, CURLE_PARTIAL_FILE, 0, false},
      {0, CURLE_ABORTED_BY_CALLBACK, 0, false},
      {0, CURLE_PEER_FAILED_VERIFICATION, 0, false},
      {0, CURLE_OK, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(httpRequestSurelyNotSent(c.hop, c.code, c.pretransfer), c.notSent)
        << "hop " << c.hop << ", " << curl_easy_strerror(c.code) << ", pretransfer "
        << c.pretransfer;
  }
}

// Accepts one connection, reads the request head and its body, and closes the
// connection without answering.
class HangUpServer {
 public:
  // bindLoopback sets port and listens before the thread starts, so a client can connect as soon
  // as the constructor returns. The thread is started in the body because received_ is declared
  // after thread_ and must be initialised before serveOne uses it.
  HangUpServer() {
    fd_ = testing::bindLoopback(port, 4);
    thread_ = std::thread([this] { serveOne(); });
  }
  HangUpServer(const HangUpServer&) = delete;
  HangUpServer& operator=(const HangUpServer&) = delete;
  // The join comes first because serveOne still uses fd_. If no client connects, it waits until
  // the 5-second poll runs out.
  ~HangUpServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // What the server read (complete once the client saw the hang-up).
  std::string received() {
    // The thread writes received_ without a lock, so it may be read only after the join. The check
    // lets a second call, and later the destructor, pass once the thread is joined.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

  int port = 0;

 private:
  void serveOne() {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, 5000) != 1) return;
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    // npos is larger than any size reached here, so the loop runs on until the head is complete
    // and the real total is known.
    std::size_t wanted = std::string::npos;
    while (received_.size() < wanted) {
      pollfd readable{client, POLLIN, 0};
      if (poll(&readable, 1, 5000) != 1) break;
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
      auto headEnd = received_.find("\r\n\r\n");
      if (wanted == std::string::npos && headEnd != std::string::npos) {
        std::size_t length = 0;
        auto field = received_.find("Content-Length: ");
        // Comparing with headEnd keeps the same words in a body from being taken for the header.
        // The 16 is the length of the searched text, its trailing space included, and stoul stops
        // at the carriage return.
        if (field != std::string::npos && field < headEnd)
          length = std::stoul(received_.substr(field + 16));
        // The 4 covers the two line breaks that end the head. With headEnd at 150 and the 20-byte
        // body from post, wanted is 150 + 4 + 20 = 174.
        wanted = headEnd + 4 + length;
      }
    }
    close(client);
  }

  int fd_ = -1;
  std::thread thread_;
  std::string received_;
};

HttpRequest post(const std::string& url) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  const std::string text = R"({"mutationId":"m-1"})";
  request.body = Bytes(text.begin(), text.end());
  request.connectTimeoutMs = 2000;
  request.timeoutMs = 5000;
  return request;
}

TEST(HttpSendNotSent, AClosedPortIsMarkedNotSent) {
  auto reply = httpSend(post("http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/"));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(startsWith(reply.error(), kNotSentPrefix)) << reply.error();
  EXPECT_GT(reply.error().size(), kNotSentPrefix.size()) << "curl's own text follows";
}

TEST(HttpSendNotSent, AConnectTimeOutIsMarkedNotSent) {
  testing::FullListener full;
  HttpRequest request = post("http://127.0.0.1:" + std::to_string(full.port) + "/");
  // Replaces the 2000 from post, so the wait is about 300 ms. The listener has to outlive the
  // call, as its filled queue is what stalls the connect.
  request.connectTimeoutMs = 300;
  auto reply = httpSend(request);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(startsWith(reply.error(), kNotSentPrefix)) << reply.error();
}

TEST(HttpSendNotSent, AServerThatReadTheRequestAndHungUpIsNotMarked) {
  HangUpServer server;
  auto reply = httpSend(post(server.url("/api/portal/sync")));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(startsWith(reply.error(), kHttpTransportError)) << reply.error();
  EXPECT_FALSE(startsWith(reply.error(), kNotSentPrefix)) << reply.error();
  const std::string seen = server.received();
  EXPECT_TRUE(startsWith(seen, "POST /api/portal/sync ")) << seen;
  EXPECT_NE(seen.find(R"({"mutationId":"m-1"})"), std::string::npos) << seen;
}

TEST(HttpSendNotSent, AFailureAfterARedirectIsNotMarked) {
  testing::LocalServer server;
  std::atomic<int> hits{0};
  const int closed = testing::closedPort();
  // 307 makes the client repeat the POST at the closed port. That second hop fails to connect, yet
  // the first one already reached a server, so the error must not carry the marker.
  server.server.Post("/moved", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 307;
    res.set_header("Location", "http://127.0.0.1:" + std::to_string(closed) + "/gone");
  });
  server.start();

  auto reply = httpSend(post(server.url("/moved")));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(hits.load(), 1);
  EXPECT_TRUE(startsWith(reply.error(), kHttpTransportError)) << reply.error();
  EXPECT_FALSE(startsWith(reply.error(), kNotSentPrefix)) << reply.error();
}

}  // namespace
}  // namespace korvane
