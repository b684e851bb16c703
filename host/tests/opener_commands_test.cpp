// `opener_open_url` and `opener_reveal` over the fake opener.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "tests/fake_shell.h"

namespace korvane {
namespace {

using testing::FakeHost;

// GoogleTest builds a new fixture for each test, so links and paths the fake opener records in one
// test are not seen in the next.
class OpenerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { registerOpenerCommands(dispatcher); }
  CommandResult call(const std::string& name, const Json& args) {
    return dispatcher.invokeNow(name, args, fake.host);
  }
  FakeHost fake;
  Dispatcher dispatcher;
};

TEST_F(OpenerCommandsTest, OpensOnlyWebMailAndPhoneLinks) {
  const std::string refusal = "Only http, https, mailto and tel links can be opened";
  struct Case {
    std::string url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://portal.varnelportal.com/help", true},
      {"http://example.com/", true},
      {"HTTPS://EXAMPLE.COM/Path", true},
      {"mailto:office@school.example?subject=Fees", true},
      {"tel:+2348000000000", true},
      {"TEL:+1", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"ftp://example.com/", false},
      {"smb://server/share", false},
      {"korvane://app/index.html", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"https://", false},
      {"http:example.com", false},
      {"mailto:", false},
      {"https://example.com/\nsecond", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    // Empties the record so that each case is judged by its own call; otherwise the second
    // accepted link would be compared with a list of two.
    fake.opener.opened.clear();
    auto r = call("opener_open_url", {{"url", c.url}});
    EXPECT_EQ(r.ok(), c.opens) << c.url;
    if (c.opens) {
      EXPECT_EQ(fake.opener.opened, std::vector<std::string>{c.url}) << c.url;
    } else {
      // error() is read only from a failed result, so a link opened by mistake shows up as a text
      // mismatch here.
      EXPECT_EQ(r.ok() ? "" : r.error(), refusal) << c.url;
      EXPECT_TRUE(fake.opener.opened.empty()) << c.url;
    }
  }
}

TEST_F(OpenerCommandsTest, RevealsOnlyExistingFilesByAbsolutePath) {
  const auto file = fake.tmp.path / "report.pdf";
  std::ofstream(file) << "%PDF";

  ASSERT_TRUE(call("opener_reveal", {{"path", file.string()}}).ok());
  EXPECT_EQ(fake.opener.revealed, std::vector<std::string>{file.string()});

  auto missing = call("opener_reveal", {{"path", (fake.tmp.path / "gone.pdf").string()}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "File not found: " + (fake.tmp.path / "gone.pdf").string());

  auto relative = call("opener_reveal", {{"path", "report.pdf"}});
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "Path must be an absolute path to an existing file: report.pdf");

  EXPECT_FALSE(call("opener_reveal", {{"path", ""}}).ok());
  EXPECT_FALSE(call("opener_reveal", Json::object()).ok());
  // Still the one entry from the first call: the missing, relative, empty and absent paths were
  // refused before reaching the opener.
  EXPECT_EQ(fake.opener.revealed.size(), 1U) << "nothing else reached the file manager";
}

}  // namespace
}  // namespace korvane
