// Application identity, fixed at build time.
#pragma once

namespace korvane::identity {

inline constexpr const char* kProductName = "Varnel Korvane";
inline constexpr const char* kVersion = "0.1.2";
// Passed by main to g_set_prgname, while kProductName goes to g_set_application_name.
inline constexpr const char* kIdentifier = "com.varnelportal.korvane";
inline constexpr const char* kDescription =
    "Varnel Korvane Unified Institutional Portal & Offline Exam Room";
inline constexpr const char* kFrontendEntry = "index.html";

// The UI's own origin; only pages under it get the bridge.
inline constexpr const char* kAppScheme = "korvane";
// Spells out the value of kAppScheme again, so a change to one must be made in the other.
inline constexpr const char* kAppOrigin = "korvane://app";

// Dispatcher::invokeNow uses the same text as its default window label, written there as a
// literal.
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kBrowserLabel = "korvane-browser";
inline constexpr const char* kBrowserDefaultTitle = "Varnel Korvane Web Portal";

inline constexpr int kMainWidth = 1280;
inline constexpr int kMainHeight = 820;
// The minimums stay below the starting size: 960 by 640 against 1280 by 820.
inline constexpr int kMainMinWidth = 960;
inline constexpr int kMainMinHeight = 640;
inline constexpr int kBrowserWidth = 1200;
inline constexpr int kBrowserHeight = 780;
inline constexpr int kBrowserMinWidth = 860;
inline constexpr int kBrowserMinHeight = 600;

}  // namespace korvane::identity
