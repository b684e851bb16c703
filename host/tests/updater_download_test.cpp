// `download_and_install_update` against the real demo portal (and, for slow
// or odd servers, a local server), with faults injected on purpose: resume,
// retries, the curl fallback, verification and the hand-over.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "tests/demo_portal.h"
#include "tests/fake_shell.h"
#include "tests/local_server.h"
#include "updater/updater.h"

namespace korvane::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Arrival time kept with the payload, because the throttling test measures the gaps between events
// and not just their contents.
struct Event {
  Json payload;
  Clock::time_point at;
};

// The fake shell, with each progress event also handed to a hook as it is
// emitted (the hook plays the user pressing Pause or Cancel).
class HookedShell : public korvane::testing::FakeShell {
 public:
  // The base class handles the event first, so whatever the hook does comes after the fake shell
  // has dealt with it. Events other than progress are neither stored here nor passed to the hook.
  void emit(const std::string& event, const Json& payload) override {
    FakeShell::emit(event, payload);
    if (event != kProgressEvent) return;
    std::function<void(const Json&)> h;
    {
      // Covers the list and the copy of the hook only. The hook itself runs after this block ends,
      // because it may run a command that emits again on the same thread, and std::mutex cannot be
      // locked twice by one thread.
      std::lock_guard lock(eventsMu);
      progress.push_back({payload, Clock::now()});
      h = hook;
    }
    if (h) h(payload);
  }
  // Returns a copy, so callers can loop over it without holding the lock while further events
  // arrive.
  std::vector<Event> events() {
    std::lock_guard lock(eventsMu);
    return progress;
  }
  // Passing nullptr leaves an empty function, which emit() tests for before calling.
  void setHook(std::function<void(const Json&)> h) {
    std::lock_guard lock(eventsMu);
    hook = std::move(h);
  }
  std::mutex eventsMu;
  std::vector<Event> progress;
  std::function<void(const Json&)> hook;
};

// Binary mode keeps the bytes as they are, which the checksum comparisons need. A file that cannot
// be opened reads as an empty string.
std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives 64 lower-case digits, high half of each byte first: 0x4f gives 4f >> 4 = 4 and 4f & 15 =
// 15, so "4f".
std::string sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static const char* k = "0123456789abcdef";
    hex += k[b >> 4];
    hex += k[b & 15];
  }
  return hex;
}

// One updater in its own temporary world: environment, fake shell and dispatcher, with waits and
// hand-overs recorded instead of carried out. A test that needs a clean event list makes a new
// one, since events, waits and hand-overs pile up over calls on the same object.
class UpdaterHost {
 public:
  explicit UpdaterHost(Options options = {})
      : env{{"TMPDIR", (tmp.path / "tmp").string()},
            {"HOME", (tmp.path / "home").string()},
            {kInstallPrefixVariable, (tmp.path / "prefix").string()}},
        host(
            Settings{"http://127.0.0.1:8787", "http://127.0.0.1:8787", "legacy.example",
                     "current.example"},
            tmp.path / "data",
            [this](const std::string& k) -> std::optional<std::string> {
              // Looks only in env, so the real environment of the test run cannot leak in through
              // this function; an unknown name gives nullopt.
              auto it = env.find(k);
              if (it == env.end()) return std::nullopt;
              return it->second;
            },
            shell, notifier, opener, 2) {
    // The folder named by TMPDIR must exist, because files() and the updater's private folder are
    // placed inside it. The prefix is left uncreated.
    fs::create_directories(tmp.path / "tmp");
    // Notes the requested wait and returns at once. The eight-failure test alone asks for 1200 +
    // 2400 + 3600 + 4 * 4800 = 26400 ms, which it would otherwise have to sit through.
    if (!options.pauseBetweenAttempts)
      options.pauseBetweenAttempts = [this](std::chrono::milliseconds ms) {
        std::lock_guard lock(mu);
        waits.push_back(ms.count());
      };
    // Starts no process. The script's text is read at this moment, so tests can check what was on
    // disk when the hand-over was asked for.
    if (!options.startHandOver)
      options.startHandOver = [this](const HandOverRequest& r) -> Result<long> {
        std::lock_guard lock(mu);
        handOvers.push_back(r);
        scripts.push_back(fileText(r.script));
        return 4242L;
      };
    // Lies outside the temporary prefix, while the full-download test expects the target to be
    // bin/korvane inside that prefix.
    if (!options.runningExecutable) options.runningExecutable = "/opt/korvane-old/host/korvane";
    if (!options.processId) options.processId = 4242;
    // The default callbacks hold this object's address, so it has to stay where it was built; its
    // mutex already rules out copying.
    registerUpdaterCommands(dispatcher, std::move(options));
  }

  // invokeNow hands back the command's result directly, so the outcome and the recorded events can
  // be checked as soon as this returns. The checksum is Json rather than a string so that a test
  // can pass null.
  CommandResult download(const std::string& url, const Json& checksum) {
    return dispatcher.invokeNow("download_and_install_update",
                                {{"url", url}, {"expectedSha256", checksum}}, host);
  }
  CommandResult command(const std::string& name) {
    return dispatcher.invokeNow(name, Json::object(), host);
  }
  // Works out the same paths as the updater by going through the same two functions with the same
  // TMPDIR. It can be called at any point, as an existing private folder is reused.
  UpdateFiles files() {
    return updateFiles(PackageKind::SelfExtractingShell,
                       privateUpdateFolder((tmp.path / "tmp").string()).value());
  }
  // An empty stage means no filter; otherwise only the payloads of that stage are returned, in the
  // order they were emitted.
  std::vector<Json> events(const std::string& stage = "") {
    std::vector<Json> out;
    for (const auto& e : shell.events())
      if (stage.empty() || e.payload["stage"] == stage) out.push_back(e.payload);
    return out;
  }
  // The events that start an attempt's body: every later event of the same
  // body has more bytes than the one before it.
  std::vector<Json> attemptStarts() {
    std::vector<Json> out;
    // Null until the first event has been seen, so a body event at the very front counts as a
    // start.
    Json previous;
    for (const auto& e : events()) {
      const bool body =
          e["stage"] == "downloading" && e["message"] == "Downloading Varnel Korvane installer...";
      const bool previousBody = previous.is_object() && previous["stage"] == "downloading" &&
                                previous["message"] == "Downloading Varnel Korvane installer...";
      // Two ways to begin a body: something else came just before, such as the connecting event of
      // a new call, or the byte count failed to grow. Body events at 700000, 1500000 and again
      // 1500000 give two starts, the first and the third.
      if (body && (!previousBody || e["downloadedBytes"] <= previous["downloadedBytes"]))
        out.push_back(e);
      previous = e;
    }
    return out;
  }
  // Polls the quit flag every 10 ms and gives up with false at the limit, so a missing exit fails
  // the test rather than hanging it.
  bool waitForExit(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (host.flags().quit.load()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  korvane::testing::TempDir tmp;
  std::map<std::string, std::string> env;
  HookedShell shell;
  korvane::testing::FakeNotifier notifier;
  korvane::testing::FakeOpener opener;
  HostContext host;
  // Guards waits, handOvers and scripts, which the callbacks fill. Tests read them without the
  // lock, but only once the download call has returned.
  std::mutex mu;
  std::vector<long> waits;
  std::vector<HandOverRequest> handOvers;
  std::vector<std::string> scripts;
  Dispatcher dispatcher;  // last: its updater's exit thread ends before the host goes
};

// What the manifest says about one platform's package: where it is, its checksum and its length in
// bytes.
struct Release {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

// Starts a portal for each test and keeps a copy of the Linux package in memory, from which tests
// cut partial files of a chosen length.
class UpdaterDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal = std::make_unique<korvane::testing::DemoPortal>(dir.path);
    // Skipping in SetUp also keeps the test body from running, so the tests may use the portal
    // without checking it again.
    if (!portal->running()) GTEST_SKIP() << "the demo portal is not built";
    Json m = portal->manifest();
    ASSERT_TRUE(m.is_object());
    package = {m["downloads"]["linux-x64"], m["checksums"]["linux-x64"], m["sizes"]["linux-x64"]};
    windows = {m["downloads"]["x64"], m["checksums"]["x64"], m["sizes"]["x64"]};
    // Fetched before any fault is set, so this request cannot use up one of the counted failures.
    body = fetchWhole(package.url);
    // Also catches a failed fetch, which gives an empty string. Later tests cut the body at fixed
    // offsets such as 1200000 and need the real bytes.
    ASSERT_EQ(body.size(), package.size);
  }
  // The client already holds the base address, so only the part of the URL from "/downloads/" on
  // is requested.
  std::string fetchWhole(const std::string& url) {
    httplib::Client client(portal->baseUrl);
    auto r = client.Get(url.substr(url.find("/downloads/")));
    return r ? r->body : "";
  }
  // The Range header of each request for `url` the portal received, in order.
  std::vector<std::string> ranges(const std::string& url,
                                  std::vector<std::string>* agents = nullptr) {
    std::vector<std::string> out;
    const std::string path = url.substr(url.find("/downloads/"));
    Json log = portal->control("GET", "/__control/downloads");
    for (const auto& d : log["downloads"]) {
      // The fixture's own fetch of the file is not the updater's.
      if (d["path"] != path || d["userAgent"].get<std::string>().rfind("cpp-httplib", 0) == 0)
        continue;
      // A request without a Range header appears as an empty string, which is what tests expect
      // for a download from the first byte.
      out.push_back(d["range"]);
      // Filled only for requests that are kept, so entry i here belongs to range i in the result.
      if (agents != nullptr) agents->push_back(d["userAgent"]);
    }
    return out;
  }
  // A failed ASSERT returns from this helper only; the calling test carries on and is reported as
  // failed.
  void fault(const Json& plan) {
    ASSERT_TRUE(portal->control("POST", "/__control/faults", plan).is_object()) << plan.dump();
  }
  // The state after a refusal or a cancel: no files, no hand-over and the in-progress flag down
  // again. It suits only hosts that have not installed anything before, since handOvers keeps
  // earlier entries.
  void expectNothingLeft(UpdaterHost& u) {
    auto f = u.files();
    EXPECT_FALSE(fs::exists(f.partial));
    EXPECT_FALSE(fs::exists(f.marker));
    EXPECT_FALSE(fs::exists(f.installer));
    EXPECT_TRUE(u.handOvers.empty()) << "nothing may be run";
    EXPECT_FALSE(u.host.flags().downloadInProgress.load());
  }
  // Leaves the first `bytes` of the package on disk as a paused call would.
  void leavePartial(UpdaterHost& u, std::size_t bytes, const std::string& url) {
    auto f = u.files();
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the updater looks for them.
    std::ofstream(f.partial, std::ios::binary) << body.substr(0, bytes);
    // The marker ties the partial file to the URL it came from; a marker with another URL makes
    // the updater start from zero.
    std::ofstream(f.marker) << url;
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<korvane::testing::DemoPortal> portal;
  Release package, windows;
  std::string body;
};

// Follows one undisturbed download to its end: the result, the files left behind, the hand-over
// request, the order of events and at last the delayed exit.
TEST_F(UpdaterDownloadTest, FullDownloadVerifiesAndHandsOver) {
  UpdaterHost u;
  const auto started = Clock::now();
  auto r = u.download(package.url, package.sha256);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().value, "installed");
  EXPECT_FALSE(u.host.flags().downloadInProgress.load());

  auto f = u.files();
  EXPECT_EQ(sha256Hex(fileText(f.installer)), package.sha256);
  EXPECT_FALSE(fs::exists(f.partial));
  EXPECT_FALSE(fs::exists(f.marker));
  // The mask drops bits such as set-group-ID and compares only the rwx bits: the owner has full
  // access and nobody else has any.
  EXPECT_EQ(fs::status(f.installer.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);

  ASSERT_EQ(u.handOvers.size(), 1u);
  EXPECT_EQ(u.handOvers[0].installer, f.installer);
  EXPECT_EQ(u.handOvers[0].prefix, u.tmp.path / "prefix");
  EXPECT_EQ(u.handOvers[0].target, u.tmp.path / "prefix" / "bin" / "korvane");
  EXPECT_NE(u.scripts[0].find("installer='" + f.installer.string() + "'"), std::string::npos);
  // The line break is part of the match, so a longer number that merely starts with 4242 would not
  // pass.
  EXPECT_NE(u.scripts[0].find("pid=4242\n"), std::string::npos);

  auto events = u.events();
  // Connecting, at least one body event, verifying and installing make four. The check also keeps
  // the index size() - 2 below within the list.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), (Json{{"stage", "downloading"},
                                  {"downloadedBytes", 0},
                                  {"totalBytes", 0},
                                  {"percent", 0},
                                  {"speedBytesPerSec", 0},
                                  {"etaSeconds", 0},
                                  {"message", "Connecting to Varnel Korvane release server..."}}));
  const Json& verifying = events[events.size() - 2];
  EXPECT_EQ(verifying["stage"], "verifying");
  // The top of the scale is shared out by stage: downloading stops at 98, verifying shows 99 and
  // installing 100, so the bar does not look finished before the checksum has been compared.
  EXPECT_EQ(verifying["percent"], 99);
  EXPECT_EQ(verifying["message"], "Verifying downloaded installer package...");
  EXPECT_EQ(events.back()["stage"], "installing");
  EXPECT_EQ(events.back()["percent"], 100);
  EXPECT_EQ(events.back()["downloadedBytes"], package.size);
  EXPECT_EQ(events.back()["totalBytes"], package.size);
  EXPECT_EQ(events.back()["message"], "Installing update & restarting Varnel Korvane...");
  std::uint64_t last = 0;
  for (const auto& e : u.events("downloading")) {
    // Holds for the last body event too, when the bytes are already complete.
    EXPECT_LE(e["percent"].get<int>(), 98);
    EXPECT_GE(e["downloadedBytes"].get<std::uint64_t>(), last);
    last = e["downloadedBytes"];
  }

  // The process ends 850 ms after the hand-over, not at once.
  EXPECT_FALSE(u.host.flags().quit.load());
  ASSERT_TRUE(u.waitForExit(5s));
  // The clock was started before the download, so this floor covers the download and the delay
  // together. That quit was still unset right after the call is what shows the delay itself.
  EXPECT_GE(Clock::now() - started, 850ms);
  EXPECT_EQ(u.shell.exitCode, 0);
}

TEST_F(UpdaterDownloadTest, WrongChecksumIsRefusedWithTheExactMessage) {
  UpdaterHost u;
  // Sixty-four zeros are a well-formed checksum, so this reaches the comparison and fails there,
  // unlike the malformed ones in the next test.
  auto r = u.download(package.url, std::string(64, '0'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Security check failed: installer SHA-256 mismatch (expected "
            "000000000000..., got " +
                package.sha256.substr(0, 12) + "...).");
  // A mismatch also deletes the downloaded bytes, so a later call cannot resume from a file that
  // has already failed.
  expectNothingLeft(u);
  EXPECT_TRUE(u.events("installing").empty());
}

TEST_F(UpdaterDownloadTest, WithoutAValidChecksumItDownloadsThenRefusesToInstall) {
  std::string upper = package.sha256;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    Json checksum;
    bool installs;
  };
  // The first three cannot be used as a checksum: none at all, one digit short, and the right
  // length with a letter outside a to f. The last is the right checksum once spaces are trimmed
  // and case is ignored, so it must install.
  const std::vector<Case> cases = {
      {"absent", nullptr, false},
      {"63 characters", package.sha256.substr(0, 63), false},
      {"contains g", package.sha256.substr(0, 63) + "g", false},
      {"upper case with spaces", "  " + upper + " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, because the count of verifying events and expectNothingLeft() both
    // need an empty history.
    UpdaterHost u;
    auto r = u.download(package.url, c.checksum);
    const auto verifying = u.events("verifying");
    ASSERT_EQ(verifying.size(), 1u) << "the file is downloaded and checked either way";
    EXPECT_EQ(verifying[0]["downloadedBytes"], package.size);
    if (c.installs) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(u.handOvers.size(), 1u);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("cannot be verified"), std::string::npos) << r.error();
    expectNothingLeft(u);
  }
}

TEST_F(UpdaterDownloadTest, PauseThenResumeContinuesFromTheByteOnDisk) {
  UpdaterHost u;
  // Asks for the pause from inside a progress event, so the download is certainly running at that
  // moment. Later events may ask again before it stops, yet only one paused event may come out.
  u.shell.setHook([&u](const Json& e) {
    if (e["stage"] == "downloading" && e["downloadedBytes"].get<std::uint64_t>() >= 1'000'000)
      (void)u.command("pause_update_download");
  });
  auto first = u.download(package.url, package.sha256);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().value, "paused");
  auto paused = u.events("paused");
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0]["message"], "Download paused.");
  const std::uint64_t onDisk = fs::file_size(u.files().partial);
  EXPECT_EQ(paused[0]["downloadedBytes"], onDisk);
  EXPECT_EQ(paused[0]["totalBytes"], package.size);
  // Whole-number division, rounding down: 1250000 of 3000000 bytes would show 41, not 41.7.
  EXPECT_EQ(paused[0]["percent"], onDisk * 100 / package.size);
  EXPECT_GE(onDisk, 1'000'000u);
  // The pause has to land before the end, or the second call would have nothing left to fetch.
  EXPECT_LT(onDisk, package.size);
  // The marker holds the URL alone, without a line break, since the whole text is compared.
  EXPECT_EQ(fileText(u.files().marker), package.url);
  EXPECT_FALSE(u.host.flags().downloadInProgress.load());

  // Without this the second call would pause again at once, as it starts above the hook's limit of
  // 1000000 bytes.
  u.shell.setHook(nullptr);
  auto second = u.download(package.url, package.sha256);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value().value, "installed");
  auto starts = u.attemptStarts();
  // One start for each call: neither the first download nor the resumed one needed a retry.
  ASSERT_EQ(starts.size(), 2u);
  // The second call's request carried Range from the partial length and the
  // 206 answer continued the same file, which then passed its checksum.
  EXPECT_EQ(starts[1]["downloadedBytes"], onDisk);
  EXPECT_EQ(starts[1]["totalBytes"], package.size);
  EXPECT_EQ(starts[1]["percent"], onDisk * 100 / package.size);
  EXPECT_EQ(sha256Hex(fileText(u.files().installer)), package.sha256);
  std::vector<std::string> agents;
  EXPECT_EQ(ranges(package.url, &agents),
            (std::vector<std::string>{"", "bytes=" + std::to_string(onDisk) + "-"}));
  EXPECT_EQ(agents, (std::vector<std::string>(2, "Varnel-Korvane-Updater/0.1.2")));
}

// The bytes on disk are the right package's, but the marker names the Windows file. The marker
// alone decides, so the request goes out without a Range header.
TEST_F(UpdaterDownloadTest, ADifferentUrlDiscardsTheOldPartialFile) {
  UpdaterHost u;
  leavePartial(u, 1'200'000, windows.url);
  auto r = u.download(package.url, package.sha256);
  ASSERT_TRUE(r.ok()) << r.error();
  auto starts = u.attemptStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["downloadedBytes"], 0);
  EXPECT_EQ(ranges(package.url), (std::vector<std::string>{""}));
}

TEST_F(UpdaterDownloadTest, CancelWhileRunningAndWhileIdle) {
  // The counts are zero even when bytes had already arrived, because the partial file is gone and
  // there is nothing to resume.
  const Json cancelled = {{"stage", "cancelled"},
                          {"downloadedBytes", 0},
                          {"totalBytes", 0},
                          {"percent", 0},
                          {"speedBytesPerSec", 0},
                          {"etaSeconds", 0},
                          {"message", "Download cancelled."}};
  {
    UpdaterHost u;
    u.shell.setHook([&u](const Json& e) {
      if (e["stage"] == "downloading" && e["downloadedBytes"].get<std::uint64_t>() >= 500'000)
        (void)u.command("cancel_update_download");
    });
    auto r = u.download(package.url, package.sha256);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().value, "cancelled");
    EXPECT_EQ(u.events().back(), cancelled);
    // The command must leave the event to the running download; if both reported, the page would
    // see the cancel twice.
    EXPECT_EQ(u.events("cancelled").size(), 1u) << "a running download reports its own cancel";
    expectNothingLeft(u);
  }
  {
    UpdaterHost u;
    leavePartial(u, 1'200'000, package.url);
    auto r = u.command("cancel_update_download");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().value.is_null());
    // With nothing running, the command itself removes the files and sends the event, exactly
    // once.
    ASSERT_EQ(u.events().size(), 1u);
    EXPECT_EQ(u.events()[0], cancelled);
    expectNothingLeft(u);
    // A stale cancel request does not stop the next download.
    auto next = u.download(package.url, package.sha256);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next.value().value, "installed");
  }
}

// The updater asks for bytes from 1200000 on and gets the whole file instead. Appending it would
// give a file with the first 1200000 bytes twice, so the old part has to be dropped within the
// same attempt.
TEST_F(UpdaterDownloadTest, AServerThatIgnoresRangeRestartsFromZero) {
  UpdaterHost u;
  leavePartial(u, 1'200'000, package.url);
  fault({{"ignoreRange", true}, {"pathPrefix", "/downloads/"}});
  auto r = u.download(package.url, package.sha256);
  ASSERT_TRUE(r.ok()) << r.error();
  auto starts = u.attemptStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["downloadedBytes"], 0) << "the file starts again";
  EXPECT_EQ(starts[0]["totalBytes"], package.size) << "the new total is reported";
  EXPECT_EQ(starts[0]["percent"], 0);
  EXPECT_EQ(sha256Hex(fileText(u.files().installer)), package.sha256);
  EXPECT_EQ(ranges(package.url), (std::vector<std::string>{"bytes=1200000-"}));
}

TEST_F(UpdaterDownloadTest, ADroppedConnectionRetriesAndResumes) {
  UpdaterHost u;
  // The count of one limits the fault to the first request, so the retry gets through. The drop
  // comes at an exact byte, which makes the resumed range predictable: "bytes=1500000-".
  fault({{"dropAfterBytes", 1'500'000}, {"pathPrefix", "/downloads/"}, {"remaining", 1}});
  auto r = u.download(package.url, package.sha256);
  ASSERT_TRUE(r.ok()) << r.error();
  // One failure, one wait. The wait is recorded by the host's callback and not slept.
  EXPECT_EQ(u.waits, (std::vector<long>{1200}));
  EXPECT_EQ(ranges(package.url), (std::vector<std::string>{"", "bytes=1500000-"}));
  EXPECT_EQ(sha256Hex(fileText(u.files().installer)), package.sha256);
}

TEST_F(UpdaterDownloadTest, EightFailuresFallBackToCurl) {
  // Eight failures use up the updater's own attempts, and the ninth request, made by curl, finds a
  // healthy server.
  fault(
      {{"errorRate", 1.0}, {"errorStatus", 503}, {"pathPrefix", "/downloads/"}, {"remaining", 8}});
  UpdaterHost u;
  auto r = u.download(package.url, package.sha256);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().value, "installed");
  // The wait grows by 1200 ms with each failure and stops at 4800: 1200 * 4 is already the limit.
  // Seven waits lie between eight attempts; none follows the last, which goes straight to curl.
  EXPECT_EQ(u.waits, (std::vector<long>{1200, 2400, 3600, 4800, 4800, 4800, 4800}));
  auto fallback = u.events("downloading");
  auto it = std::find_if(fallback.begin(), fallback.end(), [](const Json& e) {
    return e["message"] == "Retrying installer download via system transport...";
  });
  ASSERT_NE(it, fallback.end());
  EXPECT_EQ((*it)["percent"], 10) << "the total was never learnt";
  std::vector<std::string> agents;
  EXPECT_EQ(ranges(package.url, &agents).size(), 9u);
  ASSERT_EQ(agents.size(), 9u);
  // The last of the updater's own attempts; the entry after it must come from curl. Only the
  // "curl/" prefix is compared, so the installed version does not matter.
  EXPECT_EQ(agents[7], "Varnel-Korvane-Updater/0.1.2");
  EXPECT_EQ(agents[8].rfind("curl/", 0), 0u) << agents[8];
  EXPECT_EQ(sha256Hex(fileText(u.files().installer)), package.sha256);

  // When the fallback fails too, the last attempt's error is the answer and
  // the download is discarded.
  fault({{"errorRate", 1.0}, {"errorStatus", 502}, {"pathPrefix", "/downloads/"}});
  Options failing;
  // The standard program false does nothing and exits with 1, so the fallback fails without
  // sending a request.
  failing.curlProgram = "false";
  UpdaterHost v(failing);
  auto refused = v.download(package.url, package.sha256);
  ASSERT_FALSE(refused.ok());
  // The status differs from the 503 used above, so an answer left over from the first half could
  // not pass here.
  EXPECT_EQ(refused.error(), "Update server returned HTTP 502");
  expectNothingLeft(v);
}

TEST_F(UpdaterDownloadTest, APartialFileThatIsAlreadyWholeCountsAsComplete) {
  UpdaterHost u;
  // The process may end after the last byte is written but before the check. The next request then
  // starts at the file's size, one past the last byte, and HTTP answers such a range with 416.
  leavePartial(u, body.size(), package.url);
  auto r = u.download(package.url, package.sha256);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().value, "installed");
  EXPECT_TRUE(u.waits.empty()) << "the 416 for the whole file is no failure";
  EXPECT_EQ(ranges(package.url),
            (std::vector<std::string>{"bytes=" + std::to_string(package.size) + "-"}));
  EXPECT_EQ(u.events("verifying")[0]["totalBytes"], package.size);
}

// Makes the second call from inside an event of the first, so no timing is needed to have both at
// once.
TEST_F(UpdaterDownloadTest, ASecondCallIsRefusedWithoutDisturbingTheFirst) {
  UpdaterHost u;
  std::optional<CommandResult> second;
  u.shell.setHook([&](const Json& e) {
    // Testing for more than 0 bytes passes over the connecting event, and testing second stops
    // further events from calling again once there is an answer.
    if (!second && e["stage"] == "downloading" && e["downloadedBytes"].get<std::uint64_t>() > 0)
      second = u.download(package.url, package.sha256);
  });
  auto first = u.download(package.url, package.sha256);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value().value, "installed");
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "An update download is already in progress.");
  EXPECT_EQ(u.events("downloading").front()["message"],
            "Connecting to Varnel Korvane release server...");
  const auto all = u.events();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const Json& e) {
                            return e["message"] == "Connecting to Varnel Korvane release server...";
                          }),
            1)
      << "the refused call emits nothing";
}

TEST_F(UpdaterDownloadTest, WrongFormatAndTooSmallFilesAreRefused) {
  {
    UpdaterHost u;
    // The checksum belongs to this file and matches, so the refusal comes from the look at the
    // file's format.
    auto r = u.download(windows.url, windows.sha256);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Downloaded file is not a valid Linux installer package.");
    expectNothingLeft(u);
  }
  // A well-formed package of 600 000 bytes with its matching checksum.
  const fs::path small = dir.path / "small.sh";
  // Cutting the end off keeps the package's opening lines, so it still passes as a Linux installer
  // and only its size is wrong.
  std::string content = body.substr(0, 600'000);
  std::ofstream(small, std::ios::binary) << content;
  korvane::testing::DemoPortal smallPortal(dir.path / "small-portal", {{"linux-x64", small}});
  ASSERT_TRUE(smallPortal.running());
  Json m = smallPortal.manifest();
  ASSERT_EQ(m["sizes"]["linux-x64"], 600'000);
  UpdaterHost u;
  auto r = u.download(m["downloads"]["linux-x64"], m["checksums"]["linux-x64"]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Downloaded update package appears incomplete. Please try again.");
  expectNothingLeft(u);
}

TEST_F(UpdaterDownloadTest, OnlyWebUrlsAreFetched) {
  UpdaterHost u;
  // A leading dash would be read as an option on curl's command line, and curl also understands
  // file and ftp addresses. The check therefore has to come before any transport is chosen.
  for (const char* url : {"-o/tmp/owned", "file:///etc/passwd", "ftp://127.0.0.1/a.sh", ""}) {
    SCOPED_TRACE(url);
    auto r = u.download(url, package.sha256);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Invalid update download URL: only absolute http and https URLs are permitted");
  }
  // The refusal comes before the connecting event and before a partial file is opened.
  EXPECT_TRUE(u.events().empty());
  EXPECT_FALSE(fs::exists(u.files().partial));
}

// Progress from a slow server: an event whenever the percent rises, and
// otherwise none closer than 160 ms to the one before.
TEST(UpdaterProgress, EventsAreThrottledUnlessThePercentRises) {
  korvane::testing::LocalServer server;
  // One percent is 2097152 bytes. At 4096 bytes every 2 ms or slower, 1.5 s brings at most about 3
  // MB, so the percent hardly moves and most events have to come from the timer.
  constexpr std::size_t kTotal = 200 * 1024 * 1024;
  server.server.Get("/slow.sh", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kTotal, "application/x-sh",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(2ms);
                               std::string chunk(4096, 'x');
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  server.start();
  UpdaterHost u;
  const auto started = Clock::now();
  u.shell.setHook([&](const Json& e) {
    // Ends the test by a pause after 1.5 s; the whole body would take well over a minute.
    if (e["stage"] == "downloading" && Clock::now() - started > 1500ms)
      (void)u.command("pause_update_download");
  });
  // No checksum is needed, as the pause comes before the file is verified.
  auto r = u.download(server.url("/slow.sh"), nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().value, "paused");

  std::vector<Event> body;
  for (const auto& e : u.shell.events())
    if (e.payload["stage"] == "downloading" &&
        e.payload["message"] == "Downloading Varnel Korvane installer...")
      body.push_back(e);
  ASSERT_GE(body.size(), 4u);
  int samePercent = 0;
  for (std::size_t i = 1; i < body.size(); ++i) {
    const bool rose = body[i].payload["percent"] > body[i - 1].payload["percent"];
    // An event that raises the percent may follow at any distance, so only the others are timed.
    if (rose) continue;
    ++samePercent;
    // Five milliseconds under the 160, because the time is taken when the event reaches the shell
    // and not when the updater decides to send it.
    EXPECT_GE(body[i].at - body[i - 1].at, 155ms) << "event " << i;
  }
  EXPECT_GT(samePercent, 2) << "the speed line must still move while the percent stands";
  // 1.5 s at one event per 160 ms gives about nine, plus the few that raise the percent; one event
  // per chunk would give hundreds.
  EXPECT_LT(body.size(), 20u);
  bool measured = false;
  for (const auto& e : body) {
    // Early events may have no speed yet, so one measured event is enough. Where there is a speed,
    // the time left must be above zero, with nearly all of the 200 MiB still to come.
    if (e.payload["speedBytesPerSec"].get<std::uint64_t>() > 0) {
      measured = true;
      EXPECT_GT(e.payload["etaSeconds"].get<std::uint64_t>(), 0u);
    }
  }
  EXPECT_TRUE(measured);
}

// A server that stops sending mid-body: the read time-out ends the attempt
// and the next one resumes from the bytes on disk.
TEST(UpdaterStall, AStalledBodyTimesOutAndResumes) {
  korvane::testing::LocalServer server;
  constexpr std::size_t kTotal = 1'500'000;
  // The opening lines of a self-extracting archive, padded with k to 1500000 bytes, so that the
  // finished file passes the format and size checks and can be installed.
  std::string content = "#!/bin/sh\necho \"This is a self-extracting archive.\"\nexit 0\n";
  content.resize(kTotal, 'k');
  std::atomic<int> requests{0};
  std::atomic<bool> stop{false};
  std::mutex rangesMu;
  std::vector<std::string> ranges;
  server.server.Get("/stall.sh", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(rangesMu);
      ranges.push_back(req.get_header_value("Range"));
    }
    // The old value is tested, so only the first request stalls and the resumed one is served in
    // full.
    const bool stall = requests++ == 0;
    res.set_content_provider(kTotal, "application/x-sh",
                             [&, stall](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Chunks are at most 100000 bytes, so the first request stops at
                               // exactly 600000 and the second can be expected to ask for
                               // "bytes=600000-".
                               if (stall && offset >= 600'000) {
                                 // Holds the connection silent for up to 3 s, well past the 1 s
                                 // read time-out set below, and lets go early once stop is set.
                                 for (int i = 0; i < 300 && !stop; ++i)
                                   std::this_thread::sleep_for(10ms);
                                 return false;
                               }
                               const size_t n = std::min<size_t>(length, 100'000);
                               // The offset counts from the start of the file, also for a ranged
                               // request, so the same code serves both.
                               return sink.write(content.data() + offset, n);
                             });
  });
  server.start();
  Options options;
  options.readTimeoutSeconds = 1;
  UpdaterHost u(options);
  auto r = u.download(server.url("/stall.sh"), sha256Hex(content));
  // Set before the assertions, which may leave the test early, so the stalled handler does not
  // hold up the server's shutdown.
  stop = true;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().value, "installed");
  EXPECT_EQ(u.waits, (std::vector<long>{1200}));
  // The handler writes this list on the server's threads, so reading it takes the same lock.
  std::lock_guard lock(rangesMu);
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=600000-"}));
}

// The host quitting mid-download keeps the partial file for the next start.
TEST_F(UpdaterDownloadTest, QuittingKeepsThePartialFile) {
  UpdaterHost u;
  // Sets the flag directly, as an exit of the host would, without a pause or cancel command.
  u.shell.setHook([&u](const Json& e) {
    if (e["stage"] == "downloading" && e["downloadedBytes"].get<std::uint64_t>() >= 1'000'000)
      u.host.flags().quit.store(true);
  });
  auto r = u.download(package.url, package.sha256);
  ASSERT_TRUE(r.ok()) << r.error();
  // Quitting is reported as a pause and not as an error: the partial file and its marker both
  // stay, which is what a resume needs.
  EXPECT_EQ(r.value().value, "paused");
  EXPECT_GE(fs::file_size(u.files().partial), 1'000'000u);
  EXPECT_EQ(fileText(u.files().marker), package.url);
  EXPECT_TRUE(u.handOvers.empty());
}

}  // namespace
}  // namespace korvane::updater
