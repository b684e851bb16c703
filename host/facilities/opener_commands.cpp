// Opening links in the system's default handler and revealing saved files in
// the file manager, for the page.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/host_context.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "facilities/url.h"

namespace korvane {
namespace {

constexpr const char* kSchemeRefusal = "Only http, https, mailto and tel links can be opened";

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The scheme of an absolute URI (RFC 3986: ALPHA *(ALPHA / DIGIT / "+" /
// "-" / ".") before the first ":"), lower-cased; empty when there is none.
std::string uriScheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return {};
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return scheme;
}

bool hasControlCharacters(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// The link the page may open, or the refusal text. http and https links must
// parse as absolute URLs with a host; mailto and tel links need a body.
Result<std::string> openableLink(const std::string& text) {
  std::string url(trimmed(text));
  if (url.empty() || hasControlCharacters(url)) return fail(kSchemeRefusal);
  const std::string scheme = uriScheme(url);
  if (scheme == "http" || scheme == "https") {
    auto parsed = parseUrl(url);
    if (!parsed || parsed->scheme != scheme || parsed->host.empty()) return fail(kSchemeRefusal);
    return url;
  }
  if ((scheme == "mailto" || scheme == "tel") && url.size() > scheme.size() + 1) return url;
  return fail(kSchemeRefusal);
}

}  // namespace

void registerOpenerCommands(Dispatcher& dispatcher) {
  dispatcher.add(
      {"opener_open_url", {{"url", ArgType::String}}, false, [](const Call& call) -> CommandResult {
         auto link = openableLink(call.args.at("url").get<std::string>());
         if (!link) return fail(link.error());
         auto opened = call.host.opener().openUrl(link.value());
         if (!opened) return fail(opened.error());
         return Reply(Json(nullptr));
       }});
  dispatcher.add(
      // Async: the file manager is asked over D-Bus, which may take a moment.
      {"opener_reveal", {{"path", ArgType::String}}, true, [](const Call& call) -> CommandResult {
         const auto& text = call.args.at("path").get_ref<const std::string&>();
         if (text.empty() || text.find('\0') != std::string::npos)
           return fail("Path must be an absolute path to an existing file");
         std::filesystem::path path(text);
         if (!path.is_absolute())
           return fail("Path must be an absolute path to an existing file: " + text);
         std::error_code ec;
         if (!std::filesystem::exists(path, ec)) return fail("File not found: " + text);
         auto revealed = call.host.opener().revealFile(path.lexically_normal().string());
         if (!revealed) return fail(revealed.error());
         return Reply(Json(nullptr));
       }});
}

}  // namespace korvane
