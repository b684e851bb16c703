/*
 * Describes the tray icon's menu and turns its events into calls on the shell, the poller and the
 * quit flag. The item ids set in trayOptions are the ones onTrayMenu compares, so both must change
 * together; an unknown id does nothing.
 */
#include "notify/tray_menu.h"

#include "app/host_context.h"
#include "app/identity.h"
#include "notify/poll_rules.h"
#include "notify/poller.h"

namespace korvane::notify {

shell::TrayOptions trayOptions() {
  shell::TrayOptions options;
  options.id = kTrayId;
  options.tooltip = kTrayTooltip;
  options.menu = {{kTrayOpen, "Open Varnel Korvane"},
                  {kTrayCheck, "Check for Notifications Now"},
                  {kTrayQuit, "Quit Varnel Korvane"}};
  options.menuOnLeftClick = false;
  options.middleClickItem = kTrayOpen;
  return options;
}

void restoreMainWindow(HostContext& host) {
  shell::Window* main = host.shell().window(identity::kMainLabel);
  // The main window may not exist at this moment; the click is then ignored.
  if (main == nullptr) return;
  main->unminimize();
  main->show();
  main->focus();
}

void onTrayClick(HostContext& host, shell::MouseButton button, shell::ButtonState state) {
  if (button == shell::MouseButton::Left && state == shell::ButtonState::Up)
    restoreMainWindow(host);
}

void onTrayMenu(HostContext& host, Poller& poller, const std::string& itemId) {
  if (itemId == kTrayOpen) {
    restoreMainWindow(host);
  } else if (itemId == kTrayCheck) {
    // pollNow returns at once, so the refresh event goes out without waiting for the cycle to end.
    poller.pollNow();
    host.shell().emit(kRefreshEvent, Json(nullptr));
  } else if (itemId == kTrayQuit) {
    // Set before the exit request, so that code running during shutdown already finds the flag
    // raised.
    host.flags().quit.store(true);
    host.shell().exit(0);
  }
}

shell::TrayHandlers trayHandlers(HostContext& host, Poller& poller) {
  shell::TrayHandlers handlers;
  // Both handlers hold references, so the host and the poller must outlive them.
  handlers.click = [&host](shell::MouseButton b, shell::ButtonState s) { onTrayClick(host, b, s); };
  handlers.menu = [&host, &poller](const std::string& id) { onTrayMenu(host, poller, id); };
  return handlers;
}

}  // namespace korvane::notify
