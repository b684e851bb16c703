// The updater's arithmetic and decisions, as tables.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/text.h"
#include "updater/rules.h"

namespace korvane::updater {
namespace {

// One MiB is four of the 262,144-byte steps that stand in for a percent when the total is unknown,
// so 10 MiB gives 40, and 30 MiB would give 120 without the limit of 95.
constexpr std::uint64_t kMiB = 1024 * 1024;
// The largest count makes downloaded * 100 overflow 64 bits, so the rows built on it fail if the
// wide multiplication or the saturation is lost.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(UpdaterRules, PercentWhileDownloading) {
  struct Case {
    std::uint64_t downloaded, total;
    int percent;
  };
  // Rows sit on both sides of each edge: 979 of 1000 is 97 and 980 reaches the limit of 98; with
  // no total, 262,143 bytes are 0 and 262,144 are 1. kMax is odd, so kMax / 2 rounds down to just
  // under half and gives 49, not 50.
  const std::vector<Case> cases = {
      {0, 1000, 0},         {500, 1000, 50},    {979, 1000, 97},  {980, 1000, 98},
      {999, 1000, 98},      {1000, 1000, 98},   {5000, 1000, 98}, {1, 3, 33},
      {10 * kMiB, 0, 40},   {30 * kMiB, 0, 95}, {262143, 0, 0},   {262144, 0, 1},
      {kMax / 2, kMax, 49}, {kMax, kMax, 98},   {kMax, 0, 95},
  };
  for (const auto& c : cases)
    EXPECT_EQ(downloadPercent(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
}

TEST(UpdaterRules, CappedPercentForStartPausePoints) {
  struct Case {
    std::uint64_t downloaded, total;
    std::uint8_t cap, otherwise;
    int percent;
  };
  // The fallback counts only for a total of 0: 123 bytes of an unknown total give 42, while 500 of
  // 1000 gives 50 despite a fallback of 7. A cap of 95 trims 960 of 1000 from 96 but leaves 900 of
  // 1000 at 90.
  const std::vector<Case> cases = {
      {999, 1000, 99, 0, 99},  {1000, 1000, 99, 0, 99}, {990, 1000, 99, 0, 99},
      {500, 1000, 99, 7, 50},  {123, 0, 99, 0, 0},      {123, 0, 99, 42, 42},
      {960, 1000, 95, 10, 95}, {0, 0, 95, 10, 10},      {900, 1000, 95, 10, 90},
  };
  // The cap is converted to int for the message because a std::uint8_t is streamed as a character.
  for (const auto& c : cases)
    EXPECT_EQ(cappedPercent(c.downloaded, c.total, c.cap, c.otherwise), c.percent)
        << c.downloaded << "/" << c.total << " cap " << int(c.cap);
}

TEST(UpdaterRules, SpeedSamplesAndSmoothing) {
  // 1000 bytes moved in half a second make 2000 bytes per second.
  EXPECT_DOUBLE_EQ(speedSample(1000, 2000, 0.5), 2000.0);
  EXPECT_DOUBLE_EQ(speedSample(3000, 2000, 0.5), 0.0) << "a restarted file moves backwards";
  // No elapsed time gives 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(speedSample(0, 2000, 0.0), 0.0);

  EXPECT_DOUBLE_EQ(smoothSpeed(0, 1000), 1000) << "the first sample is taken as it is";
  // A negative old speed counts as no earlier value, just as 0 does.
  EXPECT_DOUBLE_EQ(smoothSpeed(-5, 1000), 1000);
  // 700 from the new sample plus 650 from the old speed gives 1350.
  EXPECT_DOUBLE_EQ(smoothSpeed(1000, 2000), 0.35 * 2000 + 0.65 * 1000);
  // A stalled sample lowers the speed by one step, to 65 percent of the old value, and does not
  // drop it to 0 at once.
  EXPECT_DOUBLE_EQ(smoothSpeed(1000, 0), 650);

  struct Case {
    double smoothed;
    std::uint64_t whole;
  };
  // Fractions are cut off, not rounded. NaN, infinity and 1e30 are here because converting a
  // double outside the target's range to an integer is undefined in C++, so they must be caught
  // before the cast.
  const std::vector<Case> cases = {
      {0, 0},         {-12.5, 0},   {std::numeric_limits<double>::quiet_NaN(), 0},
      {1234.9, 1234}, {1e30, kMax}, {std::numeric_limits<double>::infinity(), kMax}};
  for (const auto& c : cases) EXPECT_EQ(wholeSpeed(c.smoothed), c.whole) << c.smoothed;
}

TEST(UpdaterRules, SecondsLeft) {
  struct Case {
    std::uint64_t downloaded, total, speed, eta;
  };
  // Division rounds down, so 1000 bytes at 3 per second are 333 seconds, but anything still to
  // fetch shows at least 1: one byte at 10 per second would otherwise read as 0, the value for
  // finished or unknown.
  const std::vector<Case> cases = {
      {0, 1000, 0, 0},    {1000, 1000, 10, 0}, {2000, 1000, 10, 0}, {0, 1000, 10, 100},
      {999, 1000, 10, 1}, {0, 1000, 3, 333},   {500, 0, 100, 0},    {0, 10, 1000, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(etaSeconds(c.downloaded, c.total, c.speed), c.eta)
        << c.downloaded << "/" << c.total << " at " << c.speed;
}

TEST(UpdaterRules, PauseBetweenAttemptsAndProgressThrottle) {
  // The wait grows by 1200 ms per attempt and stays at 4800 from the fourth. Attempts count from
  // 1, hence the index attempt - 1.
  const std::vector<long> waits = {1200, 2400, 3600, 4800, 4800, 4800, 4800};
  for (int attempt = 1; attempt <= 7; ++attempt)
    EXPECT_EQ(backoffMs(attempt), waits[static_cast<std::size_t>(attempt - 1)]) << attempt;

  struct Case {
    int percent, last;
    long ms;
    bool emit;
  };
  // The interval edge is inclusive: 159 ms stays quiet and 160 ms emits. A percent that falls from
  // 5 to 4 does not emit by itself, but goes out once the interval has passed.
  const std::vector<Case> cases = {
      {5, 4, 0, true}, {5, 5, 159, false}, {5, 5, 160, true}, {4, 5, 10, false}, {4, 5, 500, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shouldEmitProgress(static_cast<std::uint8_t>(c.percent),
                                 static_cast<std::uint8_t>(c.last), c.ms),
              c.emit)
        << c.percent << " after " << c.last << ", " << c.ms << " ms";
}

TEST(UpdaterRules, ContentRangeTotalAndTheCompleteRangeAnswer) {
  struct Case {
    std::string header;
    std::optional<std::uint64_t> total;
  };
  const std::vector<Case> totals = {
      {"bytes 100-199/3145728", 3145728},
      {"bytes 0-0/ 52428800 ", 52428800},
      {"bytes 0-9/*", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"", std::nullopt},
      {"bytes 0-9/12x", std::nullopt},
      {"bytes */500", 500},
  };
  for (const auto& c : totals) EXPECT_EQ(contentRangeTotal(c.header), c.total) << c.header;

  struct Answer {
    std::uint64_t downloaded, total;
    std::string header;
    std::optional<std::uint64_t> complete;
  };
  const std::vector<Answer> answers = {
      {3000, 3000, "", 3000},                   // the known total is on disk
      {3000, 0, "bytes */3000", 3000},          // a partial file that was whole already
      {3000, 0, "Bytes  */ 3000", 3000},        // unit and spacing as servers write them
      {2999, 0, "bytes */3000", std::nullopt},  // still short: a real failure
      {3001, 0, "bytes */3000", std::nullopt},  // longer than the file: start again
      {3000, 0, "bytes 0-1/3000", std::nullopt},
      {3000, 0, "bytes */*", std::nullopt},
      {0, 0, "bytes */0", std::nullopt},
      {3000, 0, "", std::nullopt},
  };
  for (const auto& a : answers)
    EXPECT_EQ(completeOnRangeNotSatisfiable(a.downloaded, a.total, a.header), a.complete)
        << a.downloaded << "/" << a.total << " '" << a.header << "'";
  // 5 more than kMax - 1 would wrap round to 3; the sum has to stop at kMax.
  EXPECT_EQ(saturatingAdd(kMax - 1, 5), kMax);
  EXPECT_EQ(saturatingAdd(40, 2), 42u);
}

TEST(UpdaterRules, ExpectedChecksumIsNormalisedOrRefused) {
  const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string upper = hex;
  // std::toupper is defined only for EOF and values that fit an unsigned char, hence the inner
  // cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string given;
    std::optional<std::string> normal;
  };
  // Space is trimmed at the ends only. The last row is 64 characters long with a space in the
  // middle, so it passes the length check and must fail on the character itself.
  const std::vector<Case> cases = {
      {hex, hex},
      {"  " + upper + "\n", hex},
      {hex.substr(0, 63), std::nullopt},
      {hex + "0", std::nullopt},
      {hex.substr(0, 63) + "g", std::nullopt},
      {"", std::nullopt},
      {hex.substr(0, 32) + " " + hex.substr(33), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseChecksum(c.given), c.normal) << c.given;
}

TEST(UpdaterRules, ResumeOnlyTheSameUrlsPartialFile) {
  const std::string url = "https://releases.example/korvane.sh";
  struct Case {
    std::optional<std::string> marker;
    bool partial;
    ResumeDecision decision;
  };
  // A line end after the stored URL is harmless because the marker is trimmed. A matching marker
  // without its partial file restarts, and so does a partial file whose marker is absent, empty or
  // for another URL.
  const std::vector<Case> cases = {
      {url, true, ResumeDecision::Resume},
      {url + "\n", true, ResumeDecision::Resume},
      {url, false, ResumeDecision::Restart},
      {std::nullopt, true, ResumeDecision::Restart},
      {"https://releases.example/older.sh", true, ResumeDecision::Restart},
      {"", true, ResumeDecision::Restart},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decideResume(c.marker, url, c.partial), c.decision)
        << c.marker.value_or("(none)") << " partial " << c.partial;
}

TEST(UpdaterRules, OnlyAbsoluteWebUrlsAreFetched) {
  for (const char* good : {"http://127.0.0.1:8787/downloads/a.sh", "https://releases.example/a"})
    EXPECT_TRUE(isWebUrl(good)) << good;
  // The first two would read as options on a command line, and the last has an accepted scheme but
  // no host.
  for (const char* bad :
       {"-o/etc/passwd", "--config=/tmp/x", "file:///etc/passwd", "ftp://releases.example/a",
        "/downloads/a.sh", "releases.example/a", "", "http://"})
    EXPECT_FALSE(isWebUrl(bad)) << bad;
}

TEST(UpdaterRules, PackageFormats) {
  // A cut-down package header: the shebang is its very first line and the announcement fills a
  // whole line, the two things the shell check looks for.
  const std::string shellPackage =
      "#!/bin/sh\n\n# Display usage\ncpack_usage()\n{\n}\ncpack_version\n"
      "echo \"This is a self-extracting archive.\"\ntoplevel=\"`pwd`\"\n";
  struct Case {
    std::string head;
    bool windows, shell;
  };
  // The first head holds three bytes, since a std::string built from a literal stops at the zero
  // byte; the check needs just two. The bash row carries the announcement but the wrong shebang,
  // and the row after it has the reverse, so neither half is enough alone.
  const std::vector<Case> cases = {
      {"MZ\x90\x00", true, false},
      {"MZ", true, false},
      {"ZM", false, false},
      {"M", false, false},
      {shellPackage, false, true},
      {"#!/bin/bash\necho \"This is a self-extracting archive.\"\n", false, false},
      {"#!/bin/sh\necho hello\n", false, false},
      {"<!DOCTYPE html><html>", false, false},
      {"", false, false},
  };
  // Each head goes through the direct checks and through hasPackageFormat, so a kind sent to the
  // wrong check shows up.
  for (const auto& c : cases) {
    EXPECT_EQ(isWindowsInstaller(c.head), c.windows) << c.head;
    EXPECT_EQ(isSelfExtractingPackage(c.head), c.shell) << c.head;
    EXPECT_EQ(hasPackageFormat(PackageKind::WindowsInstaller, c.head), c.windows);
    EXPECT_EQ(hasPackageFormat(PackageKind::SelfExtractingShell, c.head), c.shell);
  }
  EXPECT_EQ(formatCheckLength(PackageKind::WindowsInstaller), 2u);
}

TEST(UpdaterRules, MismatchMessageAndPathText) {
  // Each digest is shortened to its first 12 characters in the message.
  EXPECT_EQ(
      checksumMismatchMessage("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                              "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"),
      "Security check failed: installer SHA-256 mismatch (expected 0123456789ab..., got "
      "fedcba987654...).");
  EXPECT_TRUE(isValidUtf8("/tmp/Varnel Korvane/\xC3\xA9t\xC3\xA9"));
  // 0xFF and 0xFE occur nowhere in valid UTF-8.
  EXPECT_FALSE(isValidUtf8("/tmp/\xFF\xFE"));
  // 0xC3 opens a two-byte sequence, so text that ends there is cut short.
  EXPECT_FALSE(isValidUtf8("/tmp/\xC3"));
}

TEST(UpdaterRules, InstallPrefix) {
  const std::filesystem::path home = "/home/ada";
  struct Case {
    std::optional<std::string> setting;
    std::string running;
    std::string prefix;
  };
  // An absolute setting wins over the running program's place; an empty or relative one is passed
  // over as if unset. Normalising resolves "a/.." but keeps a trailing slash, and path equality
  // tells "/tmp/prefix/" from "/tmp/prefix", so the expected value carries the slash too.
  const std::vector<Case> cases = {
      {std::nullopt, "/home/ada/.local/opt/korvane/bin/korvane", "/home/ada/.local/opt/korvane"},
      {std::nullopt, "/home/ada/.local/bin/korvane", "/home/ada/.local"},
      {std::nullopt, "/work/build/host/korvane", "/home/ada/.local"},  // not an installed copy
      {std::nullopt, "/bin/korvane", "/home/ada/.local"},              // never the root folder
      {std::nullopt, "bin/korvane", "/home/ada/.local"},
      {"/tmp/prefix/", "/home/ada/.local/bin/korvane", "/tmp/prefix/"},
      {"/tmp/a/../prefix", "/work/build/host/korvane", "/tmp/prefix"},
      {"relative/prefix", "/home/ada/.local/bin/korvane", "/home/ada/.local"},
      {"", "/opt/korvane/bin/korvane", "/opt/korvane"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installPrefix(c.setting, c.running, home), std::filesystem::path(c.prefix))
        << c.setting.value_or("(unset)") << " " << c.running;
}

}  // namespace
}  // namespace korvane::updater
