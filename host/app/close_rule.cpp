/*
 * Decides whether closing the main window really closes it or hides it to the tray. The decision
 * is a pure function of four flags; the handler gathers them from the host, then carries out the
 * result.
 */
#include "app/close_rule.h"

#include "app/host_context.h"
#include "app/identity.h"
#include "app/log.h"
#include "notify/toast.h"

namespace korvane {

CloseDecision decideMainClose(bool quit, bool examActive, bool sessionActive, bool trayShown) {
  if (quit || examActive || !sessionActive || !trayShown) return CloseDecision::Allow;
  return CloseDecision::HideToTray;
}

bool handleMainCloseRequest(HostContext& host) {
  auto& flags = host.flags();
  const bool trayShown = host.trayShown();
  if (decideMainClose(flags.quit.load(), flags.examActive.load(), flags.sessionActive.load(),
                      trayShown) == CloseDecision::Allow) {
    if (!trayShown && flags.sessionActive.load() && !flags.quit.load() && !flags.examActive.load())
      log::info("close", "no tray icon can be seen on this desktop: closing instead of hiding");
    return false;
  }
  if (shell::Window* main = host.shell().window(identity::kMainLabel)) main->hide();
  // The exchange returns the old value while setting the new one, so two requests cannot both show
  // the notice.
  if (!flags.noticeShown.exchange(true))
    showToast(host, kBackgroundNoticeTitle, kBackgroundNoticeBody);
  return true;
}

}  // namespace korvane
