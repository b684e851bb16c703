// The tray icon's menu and its handlers: reopen the main window, poll for
// notifications now, quit. Handlers run on the main loop.
#pragma once

#include <string>

#include "shell/shell.h"

namespace korvane {
class HostContext;
}

namespace korvane::notify {

class Poller;

inline constexpr const char* kTrayId = "korvane-tray";
inline constexpr const char* kTrayTooltip = "Varnel Korvane \xE2\x80\x94 Live Notifications Active";
inline constexpr const char* kTrayOpen = "tray_open";
inline constexpr const char* kTrayCheck = "tray_check";
inline constexpr const char* kTrayQuit = "tray_quit";

shell::TrayOptions trayOptions();

// Unminimize, show, focus.
void restoreMainWindow(HostContext& host);

// A left click restores the main window when the button is released; other
// clicks do nothing.
void onTrayClick(HostContext& host, shell::MouseButton button, shell::ButtonState state);

// "tray_open" restores the main window; "tray_check" starts one forced poll
// cycle and tells the UI to refresh at once; "tray_quit" sets the quit flag
// and exits with code 0.
void onTrayMenu(HostContext& host, Poller& poller, const std::string& itemId);

shell::TrayHandlers trayHandlers(HostContext& host, Poller& poller);

}  // namespace korvane::notify
