// What happens when the user closes the main window: while signed in (the
// background poller keeps delivering live notifications) the window hides to
// the tray instead, unless an exam is running or the user chose Quit. Where no
// tray can be seen (no status-notifier host and no system tray on the
// desktop) the window closes: a hidden window could not be brought back.
#pragma once

namespace korvane {

class HostContext;

enum class CloseDecision { Allow, HideToTray };

CloseDecision decideMainClose(bool quit, bool examActive, bool sessionActive,
                              bool trayShown = true);

inline constexpr const char* kBackgroundNoticeTitle = "Varnel Korvane is running in the background";
inline constexpr const char* kBackgroundNoticeBody =
    "You will keep receiving live notifications while connected to the internet. Click the tray "
    "icon to reopen or quit.";

// Runs on the main loop for a close request of the "main" window. Returns true
// when the close is vetoed: the main window is then hidden and, the first time
// in the process's life only, the background notice is shown.
bool handleMainCloseRequest(HostContext& host);

}  // namespace korvane
