// The toast routine shared by send_system_notification, the window-close
// notice and the background poller. On Windows a toast is shown by a hidden
// Windows PowerShell one-liner; its text is built by the pure functions below.
// On Linux the toast goes to the desktop's notification service through the
// host's Notifier.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class HostContext;

namespace toast {

inline constexpr const char* kPowershellProgram = "powershell";
inline constexpr unsigned long kCreateNoWindow = 0x08000000UL;

// XML escaping in this order: & < > " ' to &amp; &lt; &gt; &quot; &#39;, and the
// curly single quotes U+2018..U+201B to &#x2018;..&#x201B; (PowerShell ends a
// single-quoted string at any of them, so they must not reach the command raw).
std::string escapeToastXml(std::string_view text);

// The toast document on one line, title and body escaped.
std::string toastXml(std::string_view title, std::string_view body);

// The six PowerShell statements joined by "; ".
std::string buildPowershellToastCommand(std::string_view title, std::string_view body);

// -NoProfile -NonInteractive -WindowStyle Hidden -Command <command>
std::vector<std::string> powershellArguments(const std::string& command);

// One argument quoted for a Windows command line so that the C runtime's
// argument splitter gives it back unchanged.
std::string quoteWindowsArgument(std::string_view arg);

}  // namespace toast

// Shows a desktop notification. Never fails and never waits for the
// notification service.
void showToast(HostContext& host, const std::string& title, const std::string& body);

}  // namespace korvane
