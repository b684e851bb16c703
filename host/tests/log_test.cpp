/*
 * Checks how log text becomes lines on disk: redactSecrets on bare strings, then formatLine with
 * its timestamp, level, area and escaped line breaks, then Logger writing korvane.log in a
 * temporary folder. The file tests end their numbered entries with the number and read it back, so
 * a gap or a repeat shows up as a wrong number or count. Masking is checked again in the formatted
 * line and in the file, because a secret must be gone by the time a message is stored.
 */
#include "app/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "fake_shell.h"

namespace korvane::log {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, just like an empty file, so callers check
// existence or the line count themselves.
std::vector<std::string> readLines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LogRedaction, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Only the value is replaced; the name, its letter case, the spacing and the quotes stay. The
  // newPassword row holds an escaped quote and ends in an escaped backslash, so the end of a
  // string cannot be found by looking one character back. An unterminated value is masked to the
  // end of the text, and a plural such as tokens does not count as a secret name.
  const Case cases[] = {
      // Bearer tokens wherever they appear.
      {"sending with Bearer eyJhbGciOi.eyJzdWIi.sig-_~+/= now",
       "sending with Bearer [redacted] now"},
      {"bearer abc123", "bearer [redacted]"},
      {"BEARER\tabc", "BEARER\t[redacted]"},
      {"Bearer", "Bearer"},
      {"Bearer ", "Bearer "},
      {"unbearer abc", "unbearer abc"},
      // Authorization headers: the whole value.
      {"Authorization: Bearer abc.def", "Authorization: [redacted]"},
      {"authorization: Basic dXNlcjpwYXNz\r\nAccept: */*",
       "authorization: [redacted]\r\nAccept: */*"},
      {"{\"Authorization\":\"Bearer abc\",\"Accept\":\"x\"}",
       "{\"Authorization\":\"[redacted]\",\"Accept\":\"x\"}"},
      // JSON fields.
      {"{\"email\":\"a@b.c\",\"password\":\"hunter2\"}",
       "{\"email\":\"a@b.c\",\"password\":\"[redacted]\"}"},
      {"{\"newPassword\" : \"p\\\"q\\\\\", \"x\":1}",
       "{\"newPassword\" : \"[redacted]\", \"x\":1}"},
      {"{\"token\":\"t1\",\"refresh_token\":\"t2\",\"clientSecret\":\"s\"}",
       "{\"token\":\"[redacted]\",\"refresh_token\":\"[redacted]\",\"clientSecret\":\"[redacted]"
       "\"}"},
      {"{\"PASSWORD\": 123456, \"ok\": true}", "{\"PASSWORD\": [redacted], \"ok\": true}"},
      {"{\"token\":\"unterminated", "{\"token\":\"[redacted]"},
      // JSON inside a JSON string.
      {"body=\"{\\\"password\\\":\\\"hunter2\\\"}\"",
       "body=\"{\\\"password\\\":\\\"[redacted]\\\"}\""},
      // Query parameters and key=value pairs.
      {"GET /reset?token=abc123&next=%2F", "GET /reset?token=[redacted]&next=%2F"},
      {"https://x.test/a?access_token=zz#frag", "https://x.test/a?access_token=[redacted]#frag"},
      {"?X-Amz-Security-Token=FwoG%2Bz&X-Amz-Date=1",
       "?X-Amz-Security-Token=[redacted]&X-Amz-Date=1"},
      {"password=hunter2 user=ada", "password=[redacted] user=ada"},
      {"secret='s3 cr3t' next", "secret='[redacted]' next"},
      {"token=Bearer abc rest", "token=[redacted] rest"},
      {"X-Auth-Token: abc", "X-Auth-Token: [redacted]"},
      // Prose and names without a value are left alone.
      {"Invalid password for ada", "Invalid password for ada"},
      {"token expired", "token expired"},
      {"password=", "password="},
      {"{\"tokens\": [1, 2]}", "{\"tokens\": [1, 2]}"},
      {"nothing to see", "nothing to see"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.input), c.expected) << c.input;
}

TEST(LogFormat, OneLineWithLevelAreaAndRedaction) {
  using namespace std::chrono;
  const auto when = system_clock::time_point(milliseconds(1700000000123LL));
  EXPECT_EQ(formatLine(when, Level::Warn, "poller", "HTTP 500"),
            "2023-11-14T22:13:20.123Z WARN [poller] HTTP 500");
  // The header value ends at its line break, so the final word survives the masking. In the result
  // each CR or LF is a backslash and a letter, which keeps the entry on one line.
  EXPECT_EQ(formatLine(when, Level::Error, "http", "line one\nAuthorization: Bearer x\r\nend"),
            "2023-11-14T22:13:20.123Z ERROR [http] line one\\nAuthorization: [redacted]\\r\\nend");
  EXPECT_EQ(formatLine(system_clock::time_point(milliseconds(5)), Level::Debug, "a", "b"),
            "1970-01-01T00:00:00.005Z DEBUG [a] b");
}

TEST(LogFile, RotatesKeepingThreeOldFiles) {
  testing::TempDir tmp;
  Options o;
  o.folder = tmp.path / "data";
  // Four files of at most 400 bytes hold 1600, while 100 lines take over 2400 for their
  // 24-character timestamps alone. The oldest entries must therefore be dropped.
  o.maxBytes = 400;
  o.toStderr = false;
  {
    Logger logger(o);
    for (int i = 0; i < 100; ++i) logger.write(Level::Info, "test", "entry " + std::to_string(i));
  }
  const fs::path base = o.folder / "korvane.log";
  ASSERT_TRUE(fs::exists(base));
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(fs::exists(base.string() + "." + std::to_string(k)));
  EXPECT_FALSE(fs::exists(base.string() + ".4"));

  // Newest entries in korvane.log, older ones in .1, .2, .3, no gaps between.
  std::vector<int> order;
  // Goes from the oldest file to the newest, so the numbers must rise by one across file borders
  // too. Which entry comes first is left open.
  for (const auto& p :
       {base.string() + ".3", base.string() + ".2", base.string() + ".1", base.string()}) {
    EXPECT_LE(fs::file_size(p), o.maxBytes) << p;
    // The substring starts at the last space, which stoi skips: " 57" gives 57.
    for (const auto& line : readLines(p)) order.push_back(std::stoi(line.substr(line.rfind(' '))));
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), 99);
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_EQ(order[i], order[i - 1] + 1);

  // A new logger continues the same file and rotates on the size already there.
  const auto before = readLines(base).size();
  {
    Logger logger(o);
    logger.write(Level::Info, "test", "entry 100");
  }
  const auto after = readLines(base);
  // Either the entry still fitted and the file grew by one line, or it caused a rotation and
  // stands alone in a new file.
  EXPECT_TRUE(after.size() == before + 1 || after.size() == 1);
  EXPECT_NE(after.back().find("entry 100"), std::string::npos);
  EXPECT_LE(fs::file_size(base), o.maxBytes);

  struct stat st {};
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST(LogFile, LevelsAndConcurrentWritersKeepLinesWhole) {
  testing::TempDir tmp;
  Options o;
  o.folder = tmp.path / "data";
  o.toStderr = false;
  Logger logger(o);
  logger.write(Level::Debug, "t", "hidden");
  logger.setMinLevel(Level::Debug);
  logger.write(Level::Debug, "t", "shown");

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&logger, t] {
      // Thread 3 writes 3000 to 3199, so the ranges of the threads do not overlap and the 1600
      // numbers are distinct.
      for (int i = 0; i < 200; ++i)
        logger.write(Level::Warn, "t" + std::to_string(t),
                     "token=abc value " + std::to_string(t * 1000 + i));
    });
  for (auto& th : threads) th.join();

  auto lines = readLines(o.folder / "korvane.log");
  // The 1 is the shown debug line; the hidden one came before setMinLevel and must be absent. Only
  // korvane.log is read, so the default maxBytes has to hold all 1601 lines without rotating.
  ASSERT_EQ(lines.size(), 1U + 8 * 200);
  EXPECT_NE(lines[0].find("DEBUG [t] shown"), std::string::npos);
  std::set<int> seen;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto& line = lines[i];
    ASSERT_NE(line.find(" WARN [t"), std::string::npos) << line;
    ASSERT_NE(line.find("token=[redacted] value "), std::string::npos) << line;
    seen.insert(std::stoi(line.substr(line.rfind(' '))));
  }
  EXPECT_EQ(seen.size(), 8U * 200);
}

}  // namespace
}  // namespace korvane::log
