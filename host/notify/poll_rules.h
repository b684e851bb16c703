// The background poller's decisions, as pure functions over plain values:
// which items of a notification list are new, which toasts a cycle shows,
// whether an error reply revokes the account, and whether the main window
// counts as in the foreground.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.h"
#include "facilities/http.h"
#include "notify/notification_session.h"
#include "shell/shell.h"

namespace korvane::notify {

inline constexpr const char* kDefaultToastTitle = "Varnel Korvane";
inline constexpr const char* kDefaultToastBody = "You have a new portal notification.";
inline constexpr const char* kDefaultRevocationMessage =
    "Your school portal session has been revoked.";
inline constexpr const char* kRevocationToastTitle = "Varnel Korvane \xC2\xB7 Access Revoked";
inline constexpr const char* kPollUserAgent = "Varnel-Korvane/0.1.2";
inline constexpr long kPollTimeoutMs = 15'000;
inline constexpr std::size_t kIndividualToasts = 2;

inline constexpr const char* kRefreshEvent = "korvane://notifications-refresh";
inline constexpr const char* kRevokedEvent = "korvane://account-revoked";

struct NewNotification {
  std::string id;
  std::string title;
  std::string body;
};

struct NotificationList {
  std::vector<std::string> allIds;     // every usable id, in response order
  std::vector<NewNotification> fresh;  // unread and not in the seen ids
};

// The `notifications` array of a 2xx body. Elements whose `id` is not a
// string, or is blank after trimming, are skipped entirely. Nullopt when the
// body is not JSON or has no such array.
std::optional<NotificationList> readNotificationList(std::string_view body, const SeenIds& seen);

struct Toast {
  std::string title;
  std::string body;
};

// "You have N more new notification(s). Open Korvane to view."
std::string moreNotificationsBody(std::size_t more);

// The first two new items, then one summary for the rest when there are three
// or more.
std::vector<Toast> toastsFor(const std::vector<NewNotification>& fresh);

struct Revocation {
  std::string code;  // upper case
  std::string message;
};

// A 401 or 403 reply whose `code`, trimmed and upper-cased, is an account
// state code. The message: `error` when the body has that key (the default
// when it is not a string), else `message` when it is a string, else the
// default.
std::optional<Revocation> revocationFrom(long status, std::string_view body);

// Visible, not minimized and focused: the UI polls for itself then.
bool inForeground(const shell::WindowState& state);

// The body as UTF-8 text, decoded by the charset of the Content-Type header
// (UTF-8 when there is none). Nullopt when it cannot be decoded.
std::optional<std::string> responseText(const Bytes& body, const HeaderList& headers);

}  // namespace korvane::notify
