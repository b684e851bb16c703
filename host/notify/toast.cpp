/*
 * Turns a title and a body into one desktop notification. On Windows the text passes through
 * nested layers: XML escaping, the toast document, a PowerShell script, a quoted command line and
 * at last a UTF-16 string for CreateProcessW. The layers depend on each other: the XML step also
 * removes the quote characters that would end the PowerShell literal around the document, so text
 * must not enter the script by another way. Elsewhere the host's notifier gets the title and body
 * unescaped.
 */
#include "notify/toast.h"

#include "app/host_context.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvane {
namespace toast {

std::string escapeToastXml(std::string_view text) {
  std::string out;
  // The extra eighth is only a guess at how much the entities add; longer results still grow the
  // string.
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        // U+2019 is E2 80 99, so 0x99 - 0x98 = 1 picks "&#x2019;". Adding 2 to i, plus the loop's
        // own step, moves past all three bytes.
        static constexpr const char* kCurly[] = {"&#x2018;", "&#x2019;", "&#x201A;", "&#x201B;"};
        out += kCurly[third - 0x98];
        i += 2;
        continue;
      }
    }
    // Other multi-byte characters are copied byte by byte: an em dash (E2 80 94) fails the range
    // test above and comes out unchanged.
    out += c;
  }
  return out;
}

std::string toastXml(std::string_view title, std::string_view body) {
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + escapeToastXml(title) +
         "</text><text>" + escapeToastXml(body) +
         "</text></binding></visual><audio src=\"ms-winsoundevent:Notification.Default\" />"
         "</toast>";
}

std::string buildPowershellToastCommand(std::string_view title, std::string_view body) {
  // The document sits in a single-quoted PowerShell literal, where $ and backticks are plain
  // characters. The first two statements load the WinRT types that the later ones use. If showing
  // under the application's own name throws, the catch shows the same toast under PowerShell's
  // registered ID.
  const std::string statements[] = {
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
      "ContentType = WindowsRuntime] > $null",
      "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, "
      "ContentType = WindowsRuntime] > $null",
      "$xml = New-Object Windows.Data.Xml.Dom.XmlDocument",
      "$xml.LoadXml('" + toastXml(title, body) + "')",
      "$toast = [Windows.UI.Notifications.ToastNotification]::new($xml)",
      "try { [Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier("
      "'Varnel Korvane').Show($toast); } catch { "
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier("
      "'{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe')"
      ".Show($toast); }",
  };
  std::string command;
  for (const auto& s : statements) {
    if (!command.empty()) command += "; ";
    command += s;
  }
  return command;
}

std::vector<std::string> powershellArguments(const std::string& command) {
  return {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", command};
}

std::string quoteWindowsArgument(std::string_view arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    // Backslashes are counted first because their meaning depends on what follows: the argument
    // splitter treats them as escapes only in front of a quote.
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      // Doubled for the run itself, plus one to escape the quote: one backslash and a quote become
      // three backslashes and a quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += arg[i];
  }
  out += '"';
  return out;
}

}  // namespace toast

#ifdef _WIN32
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  // The first call only measures and the second one fills. With an explicit size no terminator is
  // counted, so n is the exact length.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Starts Windows PowerShell without a console window and without waiting.
void launchHidden(const std::vector<std::string>& args) {
  std::string line = toast::kPowershellProgram;
  for (const auto& a : args) line += " " + toast::quoteWindowsArgument(a);
  // CreateProcessW may write into its command-line buffer, so it needs a string of our own that
  // can be changed.
  std::wstring wide = widen(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, toast::kCreateNoWindow, nullptr,
                     nullptr, &si, &pi)) {
    // Closing the handles does not end the process; it only gives up our references to it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace
#endif

void showToast(HostContext& host, const std::string& title, const std::string& body) {
#ifdef _WIN32
  (void)host;
  launchHidden(toast::powershellArguments(toast::buildPowershellToastCommand(title, body)));
#else
  host.notifier().show(title, body);
#endif
}

}  // namespace korvane
