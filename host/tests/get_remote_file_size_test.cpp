// `get_remote_file_size`: the header rules as a table, then the probes
// against real servers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "facilities/remote_size.h"
#include "tests/fake_shell.h"
#include "tests/local_server.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;

// Spaces and tabs around the digits are accepted, but not between them, and a sign, fraction, hex
// prefix or trailing letter gives no value. 18446744073709551615 is the largest 64-bit value; one
// more must give nullopt rather than wrap round to 0.
TEST(RemoteSizeRules, UnsignedDecimal) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"52428800", 52428800},
      {" 42 ", 42},
      {"\t7", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"*", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1.5", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUnsignedDecimal(c.text), c.value) << c.text;
}

// A non-zero HEAD length is taken first, then the total after the slash in the GET's
// Content-Range, then the GET's Content-Length, then 0. In the third row the HEAD says 0, so the
// GET decides: its total of 52428800 beats its length of 1, which describes just the one-byte part
// that was asked for.
TEST(RemoteSizeRules, HeadLengthThenRangeTotalThenLength) {
  using Headers = std::optional<HeaderList>;
  struct Case {
    const char* what;
    // nullopt stands for a probe that got no answer, an empty HeaderList for an answer without
    // useful headers. Both move on to the next source.
    Headers head;
    Headers get;
    std::uint64_t size;
  };
  const std::vector<Case> cases = {
      {"HEAD length wins", HeaderList{{"Content-Length", "1234"}},
       HeaderList{{"Content-Range", "bytes 0-0/99"}}, 1234},
      {"header names are case-insensitive", HeaderList{{"content-length", "77"}}, std::nullopt, 77},
      {"HEAD length 0 falls to the GET", HeaderList{{"Content-Length", "0"}},
       HeaderList{{"Content-Range", "bytes 0-0/52428800"}, {"Content-Length", "1"}}, 52428800},
      {"no HEAD answer", std::nullopt, HeaderList{{"Content-Range", "bytes 0-0/52428800"}},
       52428800},
      {"range total trimmed", HeaderList{}, HeaderList{{"Content-Range", "bytes 0-0/ 300 "}}, 300},
      {"after the last slash", HeaderList{}, HeaderList{{"Content-Range", "bytes 0-0/1/2"}}, 2},
      {"unknown total falls to length", HeaderList{},
       HeaderList{{"Content-Range", "bytes 0-0/*"}, {"Content-Length", "1"}}, 1},
      {"no slash falls to length", HeaderList{},
       HeaderList{{"Content-Range", "bytes 0-0"}, {"Content-Length", "5"}}, 5},
      {"range ignored by server", HeaderList{}, HeaderList{{"Content-Length", "52428800"}},
       52428800},
      {"bad HEAD length", HeaderList{{"Content-Length", "lots"}},
       HeaderList{{"Content-Length", "9"}}, 9},
      {"nothing said", HeaderList{}, HeaderList{}, 0},
      {"unknown total, no length", HeaderList{}, HeaderList{{"Content-Range", "bytes 0-0/*"}}, 0},
      {"no answer at all", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteFileSize(c.head, c.get), c.size) << c.what;
}

using testing::LocalServer;

// cpp-httplib always adds its own Content-Range to a ranged answer, so a
// server that reports an unknown total ("bytes 0-0/*") is served from a
// socket with fixed response bytes.
class FixedResponder {
 public:
  // The thread starts in the constructor body, once the listening socket is in fd_ and mu_ and
  // requests_, which are declared after thread_, exist. Started from the initialiser list, serve()
  // could use them before they were built.
  FixedResponder(std::string headAnswer, std::string getAnswer)
      : head_(std::move(headAnswer)), get_(std::move(getAnswer)) {
    fd_ = testing::bindLoopback(port, 8);
    thread_ = std::thread([this] { serve(); });
  }
  FixedResponder(const FixedResponder&) = delete;
  FixedResponder& operator=(const FixedResponder&) = delete;
  // serve() may be blocked in accept, where it can't see stop_. Shutting the listening socket down
  // wakes it, accept fails and the loop returns, so the join can finish.
  ~FixedResponder() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  // Returns a copy, because the serving thread may still append to the list.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int port = 0;

 private:
  void serve() {
    // Connections are handled one at a time and each gets a single answer before it is closed, so
    // the fixed answers should carry "Connection: close".
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // recv may deliver the headers in pieces, so reading goes on until the blank line that ends
      // them. If the peer closes first, what has arrived so far is still answered and recorded.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // rfind with position 0 is a prefix test. A request that does not start with "HEAD " gets
      // the GET answer.
      const std::string& answer = request.rfind("HEAD ", 0) == 0 ? head_ : get_;
      (void)send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
  }
  std::string head_;
  std::string get_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

using testing::closedPort;

// A HEAD answer without any length: a streamed (chunked) response.
void streamedHead(httplib::Response& res) {
  // The provider finishes on its first call without writing. Because the body is chunked, its
  // length is unknown when the headers go out, so no Content-Length is sent.
  res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
    sink.done();
    return true;
  });
}

struct Seen {
  std::string method;
  std::string version;
  std::string range;
  std::string acceptEncoding;
  // A flag rather than the text, because get_header_value gives an empty string both for a missing
  // header and for an empty one.
  bool userAgent = false;
};

class RemoteSizeTest : public ::testing::Test {
 protected:
  void SetUp() override { registerHttpCommands(dispatcher); }

  // The command is expected to succeed even when the size can't be found, which it reports as 0.
  // If it fails, the test is marked failed and a null Json comes back, which equals none of the
  // expected numbers.
  Json size(const std::string& url) {
    auto r = dispatcher.invokeNow("get_remote_file_size", {{"url", url}}, fake.host);
    EXPECT_TRUE(r.ok()) << url << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value().value : Json();
  }
  // Runs on the server's threads while the test thread reads through requests(), so both take mu.
  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back({req.method, req.version, req.get_header_value("Range"),
                    req.get_header_value("Accept-Encoding"), req.has_header("User-Agent")});
  }
  std::vector<Seen> requests() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }

  FakeHost fake;
  Dispatcher dispatcher;
  LocalServer server;
  std::mutex mu;
  std::vector<Seen> seen;
};

TEST_F(RemoteSizeTest, HeadWithLengthAnswersWithoutAGet) {
  // cpp-httplib answers HEAD from the Get route too, so this handler sees both probes and a
  // follow-up GET would show up as a second record.
  server.server.Get("/installer.bin", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content(std::string(1234, 'x'), "application/octet-stream");
  });
  server.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/installer.bin");
  });
  server.start();

  const CommandEntry* entry = dispatcher.find("get_remote_file_size");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->async);

  EXPECT_EQ(size(server.url("/installer.bin")), 1234);
  auto got = requests();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].method, "HEAD");
  EXPECT_EQ(got[0].version, "HTTP/1.1");
  // Without identity a server could compress the body and report the compressed length instead of
  // the file's size.
  EXPECT_EQ(got[0].acceptEncoding, "identity");
  EXPECT_FALSE(got[0].userAgent);

  EXPECT_EQ(size(server.url("/moved")), 1234) << "redirects are followed";
}

// The path picks the server's behaviour. "ranged" and "unknown" stream their HEAD without a
// length, "emptyhead" says 0, and "ignoresrange" answers the ranged GET with an endless-looking
// 200. The first three differ in what the GET then reveals.
TEST_F(RemoteSizeTest, HeadWithoutLengthFallsToARangedGet) {
  std::atomic<std::size_t> provided{0};
  server.server.Get(R"(/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    const std::string which = req.matches[1];
    if (req.method == "HEAD") {
      if (which == "emptyhead")
        res.set_content("", "application/octet-stream");  // Content-Length: 0
      else
        streamedHead(res);
      return;
    }
    if (which == "ranged" || which == "emptyhead") {
      // A real ranged answer: 206 with "bytes 0-0/52428800".
      res.set_content_provider(52428800, "application/octet-stream",
                               [](size_t, size_t length, httplib::DataSink& sink) {
                                 // For "bytes=0-0" the range is one byte long, so the chunk is one
                                 // byte. 65536 caps the chunk if the whole body were asked for.
                                 std::string chunk(std::min<size_t>(length, 65536), 'y');
                                 sink.write(chunk.data(), chunk.size());
                                 return true;
                               });
    } else if (which == "ignoresrange") {
      // A chunked 200 carries neither a range total nor a length, so the right answer is 0 and the
      // client has no reason to read on.
      res.status = 200;
      res.set_header("Accept-Ranges", "none");
      res.set_chunked_content_provider("application/octet-stream",
                                       [&](size_t, httplib::DataSink& sink) {
                                         std::string chunk(65536, 'z');
                                         provided += chunk.size();
                                         // Ends the stream after 64 MiB, so a client that did read
                                         // everything would fail the check below instead of
                                         // hanging the test.
                                         if (provided > 64U * 1024 * 1024) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(chunk.data(), chunk.size());
                                       });
    } else {
      streamedHead(res);  // nothing about the size either
    }
  });
  server.start();

  EXPECT_EQ(size(server.url("/ranged")), 52428800);
  auto got = requests();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].method, "HEAD");
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[1].range, "bytes=0-0");
  EXPECT_EQ(got[1].acceptEncoding, "identity");
  EXPECT_EQ(got[1].version, "HTTP/1.1");
  EXPECT_FALSE(got[1].userAgent);

  EXPECT_EQ(size(server.url("/emptyhead")), 52428800) << "a HEAD length of 0 is no answer";
  EXPECT_EQ(size(server.url("/unknown")), 0);

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(size(server.url("/ignoresrange")), 0);
  // The server counts bytes as it produces them, including those sitting in socket buffers when
  // the client hangs up. The limit of 16 MiB leaves room for that and is still far below the 64
  // MiB of a full read.
  EXPECT_LT(provided.load(), 16U * 1024 * 1024)
      << "a server that ignores Range must not be read to the end";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The HEAD has no length and the GET's total is "*", so the GET's Content-Length of 1 is what
// remains.
TEST_F(RemoteSizeTest, UnknownRangeTotalFallsToContentLength) {
  FixedResponder responder(
      "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/*\r\nContent-Length: 1\r\n"
      "Connection: close\r\n\r\nx");
  EXPECT_EQ(size("http://127.0.0.1:" + std::to_string(responder.port) + "/file"), 1);
  auto got = responder.requests();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].rfind("HEAD /file HTTP/1.1\r\n", 0), 0U) << got[0];
  EXPECT_EQ(got[1].rfind("GET /file HTTP/1.1\r\n", 0), 0U) << got[1];
  // The line breaks on both sides make this match a whole header line and not part of another one.
  EXPECT_NE(got[1].find("\r\nRange: bytes=0-0\r\n"), std::string::npos) << got[1];
}

TEST_F(RemoteSizeTest, UnreachableOrNonWebUrlsGiveZero) {
  EXPECT_EQ(size("http://127.0.0.1:" + std::to_string(closedPort()) + "/installer.bin"), 0);
  // Text that does not parse as a URL must also end as a successful 0, since size() fails the test
  // on a command error.
  EXPECT_EQ(size("not a url"), 0);

  // A local file would report its size through curl if file:// were let through.
  const auto file = fake.tmp.path / "local.bin";
  // The temporary stream is closed at the end of the statement, so all 4321 bytes are on disk
  // before the probe. A file URL that got through would then show 4321.
  std::ofstream(file) << std::string(4321, 'x');
  EXPECT_EQ(size("file://" + file.string()), 0);
  EXPECT_EQ(size("ftp://127.0.0.1:" + std::to_string(closedPort()) + "/x"), 0);
}

}  // namespace
}  // namespace korvane
