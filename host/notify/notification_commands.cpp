// set_notification_session, mark_notification_ids_seen and
// clear_notification_session: the UI hands the background poller the
// signed-in session and the ids it has already announced.
#include <string>
#include <vector>

#include "app/host_context.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "notify/notification_session.h"

namespace korvane {
namespace {

std::vector<std::string> stringList(const Json& args, const char* key) {
  std::vector<std::string> out;
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

CommandResult setNotificationSession(const Call& call) {
  call.host.notificationSessions().set(
      call.args.at("userId").get<std::string>(), call.args.at("token").get<std::string>(),
      call.args.at("notificationsUrl").get<std::string>(), stringList(call.args, "seenIds"));
  return Reply(Json(nullptr));
}

CommandResult markNotificationIdsSeen(const Call& call) {
  call.host.notificationSessions().markSeen(stringList(call.args, "ids"));
  return Reply(Json(nullptr));
}

CommandResult clearNotificationSession(const Call& call) {
  call.host.notificationSessions().clear();
  return Reply(Json(nullptr));
}

}  // namespace

void registerNotificationCommands(Dispatcher& dispatcher) {
  dispatcher.add({"set_notification_session",
                  {{"userId", ArgType::String},
                   {"token", ArgType::String},
                   {"notificationsUrl", ArgType::String},
                   {"seenIds", ArgType::StringArray, false}},
                  false,
                  setNotificationSession});
  dispatcher.add({"mark_notification_ids_seen",
                  {{"ids", ArgType::StringArray}},
                  false,
                  markNotificationIdsSeen});
  dispatcher.add({"clear_notification_session", {}, false, clearNotificationSession});
}

}  // namespace korvane
