// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator
// (which falls back to a system-tray icon on desktops without a
// status-notifier host). Without the library, or where the desktop shows
// neither, the tray reports that it cannot be seen.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace korvane::shell::gtk {

// Main loop only.
std::unique_ptr<Tray> createTray(const TrayOptions& options, TrayHandlers handlers);

}  // namespace korvane::shell::gtk
