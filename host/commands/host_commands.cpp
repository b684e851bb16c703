// The small host commands: greet, set_exam_active, save_download_file,
// open_in_app_browser and send_system_notification.
#include <cctype>
#include <optional>
#include <string>

#include "app/host_context.h"
#include "app/identity.h"
#include "app/log.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "commands/save_download.h"
#include "facilities/url.h"
#include "notify/toast.h"

namespace korvane {
namespace {

// Needs `name` to be present as a string: `at` and `get` throw otherwise. registerHostCommands
// declares the argument without the optional mark for that reason.
CommandResult greet(const Call& call) {
  return Reply(
      Json("Hello, " + call.args.at("name").get<std::string>() + "! Varnel Korvane Engine ready."));
}

CommandResult setExamActive(const Call& call) {
  // The previous value that exchange returns is dropped, so sending the same state twice gives the
  // same null reply.
  call.host.flags().examActive.exchange(call.args.at("active").get<bool>());
  return Reply(Json(nullptr));
}

CommandResult saveDownload(const Call& call) {
  // The clock is passed as a function because it is read only when the wanted file name is already
  // taken.
  auto saved = download::saveDownloadFile(
      call.host.env(), call.host.dataDir(), call.args.at("filename").get<std::string>(),
      call.args.at("base64Data").get<std::string>(), download::systemSeconds);
  if (!saved) {
    log::warn("download", saved.error());
    return fail(saved.error());
  }
  log::info("download", "Saved " + saved.value());
  // The page receives the full path, whose last part can differ from the requested name after
  // sanitising or a collision.
  return Reply(Json(saved.value()));
}

// An absent key and a value of another type both give nullopt, so callers handle one "not given"
// case instead of an exception.
std::optional<std::string> optionalString(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CommandResult openInAppBrowser(const Call& call) {
  // Trimmed once here, so the parser, the scheme check and the window all work on the same text.
  const std::string url(download::trimWhitespace(call.args.at("url").get<std::string>()));
  auto parsed = parseUrl(url);
  if (!parsed) {
    // Absolute URLs without an authority ("mailto:a@b.c") are still URLs of
    // another scheme, not text that fails to parse.
    const auto colon = url.find(':');
    const bool schemed = colon != std::string::npos && colon > 0 && colon + 1 < url.size() &&
                         std::isalpha(static_cast<unsigned char>(url[0])) &&
                         url.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "0123456789+.-") == colon;
    std::string scheme = schemed ? url.substr(0, colon) : "";
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (schemed && scheme != "http" && scheme != "https")
      return fail("Only HTTP and HTTPS portal URLs are permitted");
    return fail("Invalid URL provided for in-app portal browser");
  }
  // Covers URLs that parse but use another scheme; the branch above handles only text that
  // parseUrl rejects.
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail("Only HTTP and HTTPS portal URLs are permitted");

  std::string title = identity::kBrowserDefaultTitle;
  // A title of nothing but white space keeps the default. Any other title is used as given, with
  // its outer spaces.
  if (auto given = optionalString(call.args, "title");
      given && !download::trimWhitespace(*given).empty())
    title = *given;

  auto& host = call.host;
  // The lambda borrows url and title from this stack frame, which works because onMain hands back
  // the lambda's result before the function goes on.
  std::optional<std::string> error =
      host.onMain([&host, &url, &title]() -> std::optional<std::string> {
        // The label identifies the one portal window: a second call reuses it with a new title and
        // address instead of opening another.
        if (shell::Window* existing = host.shell().window(identity::kBrowserLabel)) {
          existing->setTitle(title);
          existing->navigate(url);
          existing->show();
          existing->focus();
          return std::nullopt;
        }
        shell::WindowOptions options;
        options.label = identity::kBrowserLabel;
        options.title = title;
        options.url = url;
        options.innerSize = {identity::kBrowserWidth, identity::kBrowserHeight};
        options.minInnerSize = {identity::kBrowserMinWidth, identity::kBrowserMinHeight};
        options.bridge = false;  // external pages never reach the host's commands
        auto created = host.shell().createWindow(options);
        if (!created) return "Failed to open portal browser window: " + created.error();
        return std::nullopt;
      });
  if (error) return fail(*error);
  return Reply(Json(nullptr));
}

CommandResult sendSystemNotification(const Call& call) {
  auto it = call.args.find("onlyIfFallback");
  // An absent or non-boolean flag counts as false, so the toast is shown. With true the command
  // still succeeds but shows nothing.
  const bool onlyIfFallback = it != call.args.end() && it->is_boolean() && it->get<bool>();
  if (!onlyIfFallback)
    showToast(call.host, call.args.at("title").get<std::string>(),
              call.args.at("body").get<std::string>());
  return Reply(Json(nullptr));
}

}  // namespace

// A trailing false in an argument entry marks it optional; the handlers read those with find and
// the required ones with `at`. The flag before each handler is true for commands that run
// asynchronously, which is why openInAppBrowser goes through onMain for its window work.
void registerHostCommands(Dispatcher& dispatcher) {
  dispatcher.add({"greet", {{"name", ArgType::String}}, false, greet});
  dispatcher.add({"set_exam_active", {{"active", ArgType::Boolean}}, false, setExamActive});
  dispatcher.add({"save_download_file",
                  {{"filename", ArgType::String}, {"base64Data", ArgType::String}},
                  true,
                  saveDownload});
  dispatcher.add({"open_in_app_browser",
                  {{"url", ArgType::String}, {"title", ArgType::String, false}},
                  true,
                  openInAppBrowser});
  dispatcher.add({"send_system_notification",
                  {{"title", ArgType::String},
                   {"body", ArgType::String},
                   {"onlyIfFallback", ArgType::Boolean, false}},
                  true,
                  sendSystemNotification});
}

}  // namespace korvane
