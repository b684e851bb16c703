// The release manifest and the ranged installer download.
#include "crypto.h"
#include "files.h"
#include "support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvane::devportal::testing {
namespace {

// Calls decideRange directly, without a portal, so the header rules are tested apart from the
// download route.
TEST(RangeTest, DecidesEachKindOfRangeHeader) {
  struct Case {
    const char* header;
    RangeKind kind;
    // Both ends are inclusive, as in the header: 0 to 99 means 100 bytes. They are compared for
    // partial ranges only; in other rows the zeros are fillers.
    std::uint64_t start, end;
  };
  // With 1000 bytes the last valid position is 999. A suffix of 100 therefore starts at 1000 - 100
  // = 900, a suffix of 5000 is longer than the file and starts at 0, and a start of 1000 is
  // already one past the end.
  const std::uint64_t size = 1000;
  const Case cases[] = {
      {"", RangeKind::kFull, 0, 0},
      {"bytes=0-99", RangeKind::kPartial, 0, 99},
      {"bytes=500-", RangeKind::kPartial, 500, 999},
      {"bytes=990-5000", RangeKind::kPartial, 990, 999},  // end past the file is cut back
      {"bytes=-100", RangeKind::kPartial, 900, 999},
      {"bytes=-5000", RangeKind::kPartial, 0, 999},
      {"bytes=999-999", RangeKind::kPartial, 999, 999},
      {"bytes=1000-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=4000-5000", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=50-10", RangeKind::kFull, 0, 0},    // invalid: ignored
      {"bytes=0-1,5-6", RangeKind::kFull, 0, 0},  // several ranges: the whole file
      {"items=0-5", RangeKind::kFull, 0, 0},      // unknown unit: ignored
  };
  for (const Case& c : cases) {
    // Adds the header text to each failure message, since the checks below do not print it
    // themselves.
    SCOPED_TRACE(c.header);
    RangeDecision d = decideRange(c.header, size);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == RangeKind::kPartial) {
      EXPECT_EQ(d.start, c.start);
      EXPECT_EQ(d.end, c.end);
    }
  }
  // An empty file has no byte 0, so even the widest open range cannot be satisfied.
  EXPECT_EQ(decideRange("bytes=0-", 0).kind, RangeKind::kUnsatisfiable);
}

class ReleaseTest : public ::testing::Test {
 protected:
  // Runs after the portal member is up and fills the fields that fetch depends on. A failed ASSERT
  // here makes GoogleTest skip the test body, so no test runs with an empty path.
  void SetUp() override {
    Reply r = portal.get("/api/korvane/version?t=1766000000000");
    ASSERT_EQ(r.status, 200) << r.raw;
    manifest = r.body;
    url = manifest["downloads"]["x64"];
    // The manifest gives absolute addresses, while the client is already bound to host and port
    // and wants only the path from "/downloads/" on.
    path = url.substr(url.find("/downloads/"));
  }
  // Requests the x64 installer, with a Range header only when one is given. Each call uses a new
  // client, so a connection cut in one request cannot disturb the next. The result tests false
  // when no reply arrived.
  httplib::Result fetch(const std::string& range = "", bool head = false) const {
    httplib::Headers h;
    if (!range.empty()) h.emplace("Range", range);
    auto c = portal.client();
    return head ? c.Head(path, h) : c.Get(path, h);
  }

  PortalFixture portal;
  Json manifest;
  std::string url, path;
};

TEST_F(ReleaseTest, ManifestDescribesTheInstallersItServes) {
  EXPECT_EQ(manifest["version"], demoSeed()["release"]["version"]);
  EXPECT_FALSE(manifest["releaseNotes"].get<std::string>().empty());
  EXPECT_EQ(manifest["changelog"].size(), 3u);
  // rfind with position 0 looks only at the start, so 0 means that the address begins with the
  // portal's own base address.
  EXPECT_EQ(url.rfind(portal.portal().baseUrl(), 0), 0u);
  for (const char* platform : {"x64", "x86"}) {
    SCOPED_TRACE(platform);
    std::string u = manifest["downloads"][platform];
    auto r = portal.client().Get(u.substr(u.find("/downloads/")));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // Windows executables begin with the two letters MZ.
    EXPECT_EQ(r->body.substr(0, 2), "MZ");
    EXPECT_EQ(r->body.size(), manifest["sizes"][platform].get<std::size_t>());
    // The hash is taken over the bytes received, which ties the manifest to what is really served
    // and not just to a stored value.
    EXPECT_EQ(sha256Hex(r->body), manifest["checksums"][platform]);
  }
  // Different checksums show that the two keys do not lead to one and the same file.
  EXPECT_NE(manifest["checksums"]["x64"], manifest["checksums"]["x86"]);
}

TEST_F(ReleaseTest, HeadAnswersTheLengthWithoutABody) {
  auto r = fetch("", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The length must be that of the full installer even though no body follows.
  EXPECT_EQ(r->get_header_value("Content-Length"),
            std::to_string(manifest["sizes"]["x64"].get<std::size_t>()));
  EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_TRUE(r->body.empty());
  // The range 0-0 is one byte, because both ends are inclusive.
  auto ranged = fetch("bytes=0-0", true);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->get_header_value("Content-Range"),
            "bytes 0-0/" + std::to_string(manifest["sizes"]["x64"].get<std::size_t>()));
}

TEST_F(ReleaseTest, RangesResumeAndPastTheEndIs416) {
  std::size_t size = manifest["sizes"]["x64"];
  // The full download is the reference that the partial bodies below are cut from and compared
  // with.
  std::string whole = fetch()->body;
  ASSERT_EQ(whole.size(), size);

  // For a size of 5000 this asks for "bytes=4000-" and expects "bytes 4000-4999/5000" with the
  // last 1000 bytes.
  auto tail = fetch("bytes=" + std::to_string(size - 1000) + "-");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes " + std::to_string(size - 1000) + "-" +
                                                         std::to_string(size - 1) + "/" +
                                                         std::to_string(size));
  EXPECT_EQ(tail->body, whole.substr(size - 1000));

  // The end lies 500 past the size and is cut back, which leaves the last 10 bytes.
  auto beyond = fetch("bytes=" + std::to_string(size - 10) + "-" + std::to_string(size + 500));
  EXPECT_EQ(beyond->status, 206);
  EXPECT_EQ(beyond->body, whole.substr(size - 10));

  // A start equal to the size is the first one that fails. The 416 reply still names the full
  // size, so a client can tell that it already has everything.
  auto past = fetch("bytes=" + std::to_string(size) + "-");
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
  EXPECT_TRUE(past->body.empty());

  // Resuming in pieces rebuilds the same file.
  std::string rebuilt;
  // The end is at + 999999 because it is inclusive: 0-999999 is followed by 1000000-1999999 with
  // no gap or overlap. The last piece is cut at the end of the file, and the loop condition
  // prevents a request that starts past it.
  for (std::size_t at = 0; at < size; at += 1000000) {
    auto part = fetch("bytes=" + std::to_string(at) + "-" + std::to_string(at + 999999));
    ASSERT_EQ(part->status, 206);
    rebuilt += part->body;
  }
  EXPECT_EQ(sha256Hex(rebuilt), manifest["checksums"]["x64"]);
}

TEST_F(ReleaseTest, DroppedConnectionLeavesAPartialBody) {
  ASSERT_EQ(
      portal
          .control("POST", "/__control/faults",
                   {{"dropAfterBytes", 100000}, {"pathPrefix", "/downloads/"}, {"remaining", 1}})
          .status,
      200);
  // The client may report a cut transfer as an error or hand over a short body, so both count.
  // Testing for an empty result first keeps the check from reading a reply that is not there.
  auto cut = fetch();
  // The connection closes after 100000 bytes of the announced length.
  EXPECT_TRUE(!cut || cut->body.size() < manifest["sizes"]["x64"].get<std::size_t>());
  // The fault was set for one request, so this one gets the complete file.
  auto next = fetch();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body.size(), manifest["sizes"]["x64"].get<std::size_t>());
}

TEST_F(ReleaseTest, UnknownReleasesAreNotFound) {
  EXPECT_EQ(
      portal.client().Get("/downloads/korvane/9.9.9/Varnel-Korvane-9.9.9-x64-setup.exe")->status,
      404);
  // %2F is an encoded slash, so the name turns into a step out of the version's folder only once
  // decoded. It must be answered like an unknown file.
  EXPECT_EQ(
      portal.client()
          .Get("/downloads/korvane/" + manifest["version"].get<std::string>() + "/..%2Fportal.db")
          ->status,
      404);
}

TEST_F(ReleaseTest, LinuxPackageIsASelfExtractingShellArchive) {
  std::string u = manifest["downloads"]["linux-x64"];
  EXPECT_NE(u.find("-linux-x64.sh"), std::string::npos) << u;
  auto r = portal.client().Get(u.substr(u.find("/downloads/")));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body.rfind("#!/bin/sh\n", 0), 0u);
  // The exit line ends the script there, so the shell does not run whatever comes after it in the
  // file.
  EXPECT_NE(r->body.find("\necho \"This is a self-extracting archive.\"\nexit 0\n"),
            std::string::npos);
  EXPECT_EQ(r->body.size(), manifest["sizes"]["linux-x64"].get<std::size_t>());
  EXPECT_EQ(sha256Hex(r->body), manifest["checksums"]["linux-x64"]);
}

TEST_F(ReleaseTest, IgnoreRangeFaultSendsTheWholeFile) {
  ASSERT_EQ(portal
                .control("POST", "/__control/faults",
                         {{"ignoreRange", true}, {"pathPrefix", "/downloads/"}, {"remaining", 1}})
                .status,
            200);
  auto whole = fetch("bytes=1000-");
  ASSERT_TRUE(whole);
  // Status 200 tells a resuming client that the body starts at byte 0, so it must not be appended
  // to the part it already has.
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "none");
  EXPECT_EQ(whole->body.size(), manifest["sizes"]["x64"].get<std::size_t>());
  auto ranged = fetch("bytes=1000-");
  EXPECT_EQ(ranged->status, 206) << "the fault was for one request only";
}

TEST(ReleaseFileTest, ServesTheGivenFileUnderItsKey) {
  Options options = testOptions();
  // The process id keeps test processes that run at the same time from writing to the same file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("korvane-release-" + std::to_string(::getpid()) + ".sh");
  std::string content = "#!/bin/sh\necho \"This is a self-extracting archive.\"\n";
  content += std::string(2000, 'p');
  { std::ofstream(file, std::ios::binary) << content; }
  // The files must be set before the fixture is built, because its constructor starts the portal
  // with these options. Two keys share one file, so both must report the same checksum and size
  // under their own download address.
  options.releaseFiles["linux-x64"] = file;
  options.releaseFiles["linux-arm64"] = file;
  PortalFixture portal(options);
  Reply r = portal.get("/api/korvane/version");
  ASSERT_EQ(r.status, 200) << r.raw;
  for (const char* key : {"linux-x64", "linux-arm64"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(r.body["checksums"][key], sha256Hex(content));
    EXPECT_EQ(r.body["sizes"][key], content.size());
    std::string u = r.body["downloads"][key];
    auto got = portal.client().Get(u.substr(u.find("/downloads/")), {{"Range", "bytes=10-"}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 206);
    EXPECT_EQ(got->body, content.substr(10));
  }
  // A key without a given file keeps its usual installer, seen here from the last four characters
  // of its address.
  EXPECT_EQ(r.body["downloads"]["x64"].get<std::string>().substr(
                r.body["downloads"]["x64"].get<std::string>().size() - 4),
            ".exe");
  // If an ASSERT ends the test early, the file stays until the temporary home folder, which also
  // holds TMPDIR, is removed after the last test.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace korvane::devportal::testing
