// The notification list (NOTIFICATIONS) and the read-state actions NOTIFICATION_MARK_READ,
// NOTIFICATION_MARK_ALL_READ and PARENT_MESSAGE_READ.
#include "notifications.h"
#include "records.h"
#include "routes.h"
#include "server.h"

namespace korvane::devportal {

// Stores notifications, lists them for a user and records which ones that user has read. A post
// writes one row and then bumps version counters, which computeDigest hashes, so a reader's digest
// changes. Read actions go through the same listing the user sees, add a row per user and
// notification, and then bump that user's own counters. The row must be written before the bump,
// since the bump announces that the data has changed.
std::string postNotification(Store& store, const NewNotification& n) {
  std::string id = newId("ntf");
  // Turns an empty string into no value, so an unset optional column is not stored as empty text.
  auto opt = [](const std::string& s) {
    return s.empty() ? std::optional<std::string>() : std::optional<std::string>(s);
  };
  store
      .prepare(
          "INSERT INTO notifications (id, group_id, school_id, user_id, audience, source, "
          "category, title, body, sender_name, route_tab, attachment_json, created_at) VALUES "
          "(?,?,?,?,?,?,?,?,?,?,?,?,?)")
      .bind(id, n.groupId, opt(n.campusId), opt(n.userId), opt(n.audience), n.source,
            opt(n.category), n.title, n.body, opt(n.senderName), opt(n.routeTab),
            n.attachment.is_null() ? std::optional<std::string>() : n.attachment.dump(), nowMs())
      .run();
  // Announcements also show in the workspace bootstraps of their readers.
  if (!n.userId.empty()) {
    // A personal notification touches one reader's counter, under the campus key "*" that
    // computeDigest reads whatever campus is selected.
    store.bump(n.userId, "*", {"notifications", "bootstrap"});
  } else {
    // With campusId "c1" this bumps ("*", "c1"), which reaches users whose digest includes c1;
    // with no campus it bumps ("*", "*"), which is part of every digest.
    store.bump("*", n.campusId.empty() ? "*" : n.campusId, {"notifications", "bootstrap"});
  }
  return id;
}

namespace {

// A repeated mark hits the conflict clause and keeps the first read_at.
void markRead(Store& store, const std::string& userId, const std::string& notificationId) {
  store
      .prepare(
          "INSERT INTO notification_reads (user_id, notification_id, read_at) VALUES (?,?,?) "
          "ON CONFLICT DO NOTHING")
      .bind(userId, notificationId, nowMs())
      .run();
}

// Reads count for every notification in view, not only the newest page of them.
constexpr std::int64_t kAll = -1;

// Searches the user's full list, with no campus filter, so an id counts only if the listing would
// show it to this user.
bool visibleTo(Store& store, const Principal& user, const std::string& id) {
  for (const Json& n : notificationsFor(store, user, "", kAll)) {
    if (n["id"] == id) return true;
  }
  return false;
}

void bumpReadState(Store& store, const Principal& user) {
  store.bump(user.userId, "*", {"notifications"});
  // The parent bootstrap carries the messages with their read state.
  if (user.role == "PARENT") store.bump(user.userId, "*", {"bootstrap"});
}

Result<Json> markOne(ActionContext& ctx, const std::string& id) {
  if (id.empty()) return fail("Notification id is required.");
  // An id that doesn't exist and one the user can't see get the same answer, and neither writes a
  // row.
  if (!visibleTo(ctx.store, ctx.user, id)) return fail("Notification not found.");
  markRead(ctx.store, ctx.user.userId, id);
  bumpReadState(ctx.store, ctx.user);
  return Json{{"notificationId", id}, {"isRead", true}};
}

// Marks every unread notification of the user read (only those of `source` when given).
Result<Json> markAll(ActionContext& ctx, const std::string& source = {}) {
  int count = 0;
  for (const Json& n : notificationsFor(ctx.store, ctx.user, "", kAll)) {
    // Skipping read entries makes markedCount the number newly marked: five in view with two
    // already read gives 3.
    if (n["isRead"].get<bool>()) continue;
    if (!source.empty() && n["source"] != source) continue;
    markRead(ctx.store, ctx.user.userId, n["id"]);
    ++count;
  }
  // One bump after the loop covers the whole batch.
  bumpReadState(ctx.store, ctx.user);
  return Json{{"markedCount", count}, {"unreadCount", 0}};
}

Result<Json> notificationMarkRead(ActionContext& ctx, const Json& payload) {
  // The action field decides which payload key holds the id; any other value, or none, uses
  // messageId.
  if (str(payload, "action") == "MARK_DIRECTOR_READ") {
    return markOne(ctx, trim(str(payload, "announcementId")));
  }
  return markOne(ctx, trim(str(payload, "messageId")));
}

Result<Json> notificationMarkAllRead(ActionContext& ctx, const Json& payload) {
  if (!flag(payload, "markAll")) return fail("markAll must be true.");
  return markAll(ctx);
}

Result<Json> parentMessageRead(ActionContext& ctx, const Json& payload) {
  if (ctx.user.role != "PARENT") return fail("Only parents can mark parent messages read.");
  // Parent messages are the school's announcements, as the parent bootstrap lists them.
  if (flag(payload, "markAll")) return markAll(ctx, "SCHOOL_ANNOUNCEMENT");
  return markOne(ctx, trim(str(payload, "messageId")));
}

ApiResult<Json> listNotifications(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  std::string campus = trim(call.query("campusId"));
  if (campus.empty()) campus = trim(call.header("X-Portal-Campus-Id"));
  // Held until return, so the list is built under the store lock.
  auto lock = call.portal.store().lock();
  Json list = notificationsFor(call.portal.store(), user.value(), campus);
  int unread = 0;
  for (const Json& n : list) unread += n["isRead"].get<bool>() ? 0 : 1;
  return Json{{"notifications", list}, {"unreadCount", unread}};
}

}  // namespace

void registerNotificationRoutes(Portal& portal) {
  portal.route(Method::kGet, "/api/portal/notifications", listNotifications);
  portal.actions().add("NOTIFICATION_MARK_READ", notificationMarkRead);
  portal.actions().add("NOTIFICATION_MARK_ALL_READ", notificationMarkAllRead);
  portal.actions().add("PARENT_MESSAGE_READ", parentMessageRead);
}

}  // namespace korvane::devportal
