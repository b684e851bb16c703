// The application's icon, the UI's "varnel_logo.png": the default icon of
// every window, and a copy on disk for the tray, which takes a file.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {
class AssetStore;
}

namespace korvane::shell::gtk {

// Main loop only. Sets the windows' default icon and writes the tray's copy
// into `folder`; answers that copy's path, or empty when the icon is missing
// or cannot be written (the tray then uses a theme icon). Never fails.
std::string installApplicationIcon(AssetStore& assets, const std::filesystem::path& folder);

}  // namespace korvane::shell::gtk
