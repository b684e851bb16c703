#include "app/close_rule.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace korvane {
namespace {

using testing::FakeHost;

TEST(CloseRuleDecision, HidesOnlyWhileSignedInOutsideAnExamAndNotQuitting) {
  struct Case {
    bool quit, exam, session;
    CloseDecision expected;
  };
  const Case cases[] = {
      {false, false, false, CloseDecision::Allow}, {false, false, true, CloseDecision::HideToTray},
      {false, true, false, CloseDecision::Allow},  {false, true, true, CloseDecision::Allow},
      {true, false, false, CloseDecision::Allow},  {true, false, true, CloseDecision::Allow},
      {true, true, false, CloseDecision::Allow},   {true, true, true, CloseDecision::Allow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decideMainClose(c.quit, c.exam, c.session), c.expected)
        << "quit=" << c.quit << " exam=" << c.exam << " session=" << c.session;
}

TEST(CloseRuleMainWindow, LifeOfTheProcess) {
  FakeHost fake;
  auto& flags = fake.host.flags();
  auto& main = fake.shell.mainWindow();
  using Shown = std::vector<std::pair<std::string, std::string>>;

  // Before sign-in the window closes normally.
  EXPECT_FALSE(handleMainCloseRequest(fake.host));
  EXPECT_TRUE(main.st.visible);
  EXPECT_TRUE(fake.notifier.shown.empty());

  // Signed in: hidden to the tray, the notice once.
  flags.sessionActive = true;
  EXPECT_TRUE(handleMainCloseRequest(fake.host));
  EXPECT_FALSE(main.st.visible);
  EXPECT_EQ(fake.notifier.shown,
            (Shown{{"Varnel Korvane is running in the background",
                    "You will keep receiving live notifications while connected to the internet. "
                    "Click the tray icon to reopen or quit."}}));

  // Reopened from the tray and closed again: hidden, no second notice.
  main.show();
  EXPECT_TRUE(handleMainCloseRequest(fake.host));
  EXPECT_FALSE(main.st.visible);
  EXPECT_EQ(fake.notifier.shown.size(), 1U);

  // During an exam the close goes through.
  main.show();
  flags.examActive = true;
  EXPECT_FALSE(handleMainCloseRequest(fake.host));
  EXPECT_TRUE(main.st.visible);
  flags.examActive = false;

  // Signed out again: closes.
  flags.sessionActive = false;
  EXPECT_FALSE(handleMainCloseRequest(fake.host));
  flags.sessionActive = true;

  // After Quit nothing is vetoed.
  flags.quit = true;
  EXPECT_FALSE(handleMainCloseRequest(fake.host));
  EXPECT_TRUE(main.st.visible);
  EXPECT_EQ(fake.notifier.shown.size(), 1U);
}

}  // namespace
}  // namespace korvane
