#include "notify/poll_rules.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace korvane::notify {
namespace {

std::string upperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<Json> parseJson(std::string_view text) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::string stringOr(const Json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// The charset parameter of a Content-Type value, lower case, unquoted.
std::string charsetOf(const std::string& contentType) {
  const std::string lower = lowerAscii(contentType);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = trimId(std::string_view(lower).substr(at + 8));
  auto end = value.find(';');
  if (end != std::string::npos) value = trimId(value.substr(0, end));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::optional<NotificationList> readNotificationList(std::string_view body, const SeenIds& seen) {
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto items = doc->find("notifications");
  if (items == doc->end() || !items->is_array()) return std::nullopt;
  NotificationList list;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    auto idField = item.find("id");
    if (idField == item.end() || !idField->is_string()) continue;
    std::string id = trimId(idField->get<std::string>());
    if (id.empty()) continue;
    list.allIds.push_back(id);
    auto read = item.find("isRead");
    if (read != item.end() && read->is_boolean() && read->get<bool>()) continue;
    if (seen.contains(id)) continue;
    list.fresh.push_back({std::move(id), stringOr(item, "title", kDefaultToastTitle),
                          stringOr(item, "body", kDefaultToastBody)});
  }
  return list;
}

std::string moreNotificationsBody(std::size_t more) {
  return "You have " + std::to_string(more) + " more new notification" + (more == 1 ? "" : "s") +
         ". Open Korvane to view.";
}

std::vector<Toast> toastsFor(const std::vector<NewNotification>& fresh) {
  std::vector<Toast> toasts;
  for (std::size_t i = 0; i < fresh.size() && i < kIndividualToasts; ++i)
    toasts.push_back({fresh[i].title, fresh[i].body});
  if (fresh.size() > kIndividualToasts)
    toasts.push_back({kDefaultToastTitle, moreNotificationsBody(fresh.size() - kIndividualToasts)});
  return toasts;
}

std::optional<Revocation> revocationFrom(long status, std::string_view body) {
  if (status != 401 && status != 403) return std::nullopt;
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const std::string code = upperAscii(trimId(stringOr(*doc, "code", "")));
  if (code != "ACCOUNT_TERMINATED" && code != "ACCOUNT_SUSPENDED" && code != "SESSION_REVOKED")
    return std::nullopt;
  std::string message = kDefaultRevocationMessage;
  if (doc->contains("error"))
    message = stringOr(*doc, "error", kDefaultRevocationMessage);
  else
    message = stringOr(*doc, "message", kDefaultRevocationMessage);
  return Revocation{code, message};
}

bool inForeground(const shell::WindowState& state) {
  return state.visible && !state.minimized && state.focused;
}

std::optional<std::string> responseText(const Bytes& body, const HeaderList& headers) {
  std::string charset;
  if (auto type = findHeader(headers, "Content-Type")) charset = charsetOf(*type);
  const auto* data = reinterpret_cast<const char*>(body.data());
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    std::string text(data, body.size());
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      return std::nullopt;
    return text;
  }
  gsize written = 0;
  GError* error = nullptr;
  gchar* converted = g_convert(data, static_cast<gssize>(body.size()), "UTF-8", charset.c_str(),
                               nullptr, &written, &error);
  if (converted == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::string text(converted, written);
  g_free(converted);
  return text;
}

}  // namespace korvane::notify
