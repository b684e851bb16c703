#include "app/close_rule.h"

#include "app/host_context.h"
#include "app/identity.h"
#include "notify/toast.h"

namespace korvane {

CloseDecision decideMainClose(bool quit, bool examActive, bool sessionActive) {
  if (quit || examActive || !sessionActive) return CloseDecision::Allow;
  return CloseDecision::HideToTray;
}

bool handleMainCloseRequest(HostContext& host) {
  auto& flags = host.flags();
  if (decideMainClose(flags.quit.load(), flags.examActive.load(), flags.sessionActive.load()) ==
      CloseDecision::Allow)
    return false;
  if (shell::Window* main = host.shell().window(identity::kMainLabel)) main->hide();
  if (!flags.noticeShown.exchange(true))
    showToast(host, kBackgroundNoticeTitle, kBackgroundNoticeBody);
  return true;
}

}  // namespace korvane
