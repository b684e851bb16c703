// The action dispatch table behind PORTAL_SYNC and the direct endpoints, and the sync protocol
// itself: per-mutation results in request order, idempotency by `mutationId`, and the map from
// each user's temporary record ids to the ids the server gave them.
#pragma once

#include "common.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::devportal {

class Portal;
class Store;
struct Principal;

// What one action handler sees. The handler runs inside the store's transaction for its
// mutation, with the store locked: it writes through `store` and bumps the section versions it
// changes.
struct ActionContext {
  Portal& portal;
  Store& store;
  const Principal& user;
  std::string campusId;       // validated against the user's campuses; may be empty
  std::string activeClassId;  // as sent with the mutation
  std::string clientTempId;   // the temporary id of the record this mutation creates, or empty
  std::string mutationId;     // empty for a direct call
};

// A handler's answer: the `result` object of an applied mutation (with `id` for a created
// record), or the rejection text.
using ActionHandler = std::function<Result<Json>(ActionContext&, const Json& payload)>;

class ActionTable {
 public:
  // Registers a handler; a name registered twice is a programming error and throws.
  void add(const std::string& action, ActionHandler handler);
  [[nodiscard]] const ActionHandler* find(const std::string& action) const;
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ActionHandler> handlers_;
};

// The rejection text of an action no handler serves.
std::string unknownActionMessage(const std::string& action);

// Replaces, at any depth, every string value equal to a key of `ids` by its value.
Json replaceTempIds(const Json& value, const std::map<std::string, std::string>& ids);

// Processes a PORTAL_SYNC request body for the user and returns the reply body.
ApiResult<Json> processSyncBatch(Portal& portal, const Principal& user, const Json& body);

// Runs one action directly (the online form of a queued change), in its own transaction.
ApiResult<Json> applyDirect(Portal& portal, const Principal& user, const std::string& action,
                            const Json& payload, const std::string& campusId);

}  // namespace korvane::devportal
