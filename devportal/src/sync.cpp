/*
 * Applies changes that clients recorded, either as a batch of mutations or as one direct action,
 * by looking up a handler by action name and running it in a transaction. In a batch, each
 * mutation commits or fails on its own, and its outcome is stored under user and mutation id, so a
 * resend is answered from the record without running the handler again. Ids that a client made up
 * are swapped for server ids before a handler sees the payload. Handlers run with the store's lock
 * held and must not take it again, as the mutex is not recursive.
 */
#include "sync.h"

#include "auth.h"
#include "server.h"
#include "store.h"

#include <iostream>
#include <stdexcept>

namespace korvane::devportal {

namespace {

constexpr std::size_t kMaxBatch = 2000;
// Counted in bytes: an id of 128 is accepted, one of 129 rejected.
constexpr std::size_t kMaxIdLength = 128;

std::map<std::string, std::string> tempIdsOf(Store& store, const std::string& userId) {
  std::map<std::string, std::string> ids;
  Stmt s = store.prepare("SELECT client_temp_id, server_id FROM temp_ids WHERE user_id = ?");
  s.bind(userId);
  while (s.step()) ids[s.text(0)] = s.text(1);
  return ids;
}

// Records that a mutation arrived without marking it applied: a new row keeps applied_count at 0,
// so a later resend is tried again. On a repeat only the counter changes; the first action and
// arrival time stay.
void countDelivery(Store& store, const std::string& userId, const std::string& mutationId,
                   const std::string& action) {
  store
      .prepare(
          "INSERT INTO sync_mutations (user_id, mutation_id, action, delivery_count, "
          "first_seen_at) VALUES (?,?,?,1,?) ON CONFLICT (user_id, mutation_id) DO UPDATE SET "
          "delivery_count = delivery_count + 1")
      .bind(userId, mutationId, action, nowMs())
      .run();
}

Json rejected(const std::string& mutationId, const std::string& error) {
  return {{"mutationId", mutationId}, {"status", "REJECTED"}, {"error", error}};
}

// Applies one mutation; the store is locked by the caller.
Json applyOne(Portal& portal, const Principal& user, const Json& m) {
  Store& store = portal.store();
  // An entry that is not an object is treated like one without an id. Neither this rejection nor
  // the one for length writes a row, as there is no usable key to store it under.
  std::string mutationId = m.is_object() ? trim(str(m, "mutationId")) : std::string();
  if (mutationId.empty()) return rejected("", "Mutation is missing its mutationId.");
  if (mutationId.size() > kMaxIdLength) return rejected(mutationId, "Mutation id is too long.");
  std::string action = trim(str(m, "action"));

  Json prior = store.first(
      "SELECT applied_count AS applied, result_json AS result FROM sync_mutations "
      "WHERE user_id = ? AND mutation_id = ?",
      user.userId, mutationId);
  // A row alone does not prove success, because rejected deliveries leave one too. After two
  // rejections the row has delivery_count 2 and applied_count 0, so the third delivery runs the
  // handler; if that succeeds the counts become 3 and 1, and a fourth ends here.
  if (prior.is_object() && prior["applied"].get<std::int64_t>() > 0) {
    countDelivery(store, user.userId, mutationId, action);
    Json out = {{"mutationId", mutationId}, {"status", "ALREADY_APPLIED"}};
    if (prior["result"].is_string()) {
      // Parsing without exceptions lets an unreadable record be skipped, and the mutation still
      // counts as applied. A stored null is left out, just as in the first reply.
      Json stored = Json::parse(prior["result"].get<std::string>(), nullptr, false);
      if (!stored.is_discarded() && !stored.is_null()) out["result"] = stored;
    }
    return out;
  }

  auto reject = [&](const std::string& error) {
    countDelivery(store, user.userId, mutationId, action);
    return rejected(mutationId, error);
  };

  // The pointer is used after find has released the table's lock, so a registered handler must
  // stay where it is while requests run.
  const ActionHandler* handler = portal.actions().find(action);
  if (!handler) return reject(unknownActionMessage(action));
  // A missing or null payload counts as an empty object, so handlers can rely on getting an
  // object.
  Json payload = m.contains("payload") ? m["payload"] : Json::object();
  if (payload.is_null()) payload = Json::object();
  if (!payload.is_object()) return reject("Mutation payload must be a JSON object.");

  auto campus = campusFor(user, trim(str(m, "campusId")));
  if (!campus) return reject(campus.error().message);

  // Read anew for each mutation, since an earlier one in the same batch may have added a mapping:
  // a create sent with tmp-1 lets the next mutation refer to tmp-1.
  auto ids = tempIdsOf(store, user.userId);
  if (!ids.empty()) payload = replaceTempIds(payload, ids);

  ActionContext ctx{portal,
                    store,
                    user,
                    campus.value(),
                    trim(str(m, "activeClassId")),
                    trim(str(m, "clientTempId")),
                    mutationId};
  Result<Json> outcome = fail("");
  {
    // The inner block ends the transaction before a rejection is recorded below. Inside it, the
    // rollback would erase the delivery count as well.
    Transaction tx(store);
    try {
      outcome = (*handler)(ctx, payload);
    } catch (const std::exception& e) {
      // The details go to the server's log only; the client gets a general message.
      std::cerr << "[sync] " << action << " failed: " << e.what() << "\n";
      outcome = fail("The portal could not apply this change. Please try again.");
    }
    if (outcome) {
      const Json& result = outcome.value();
      // A mapping is kept only if the client sent a temporary id and the handler returned a
      // different, non-empty string id.
      if (!ctx.clientTempId.empty() && result.is_object() && result.contains("id") &&
          result["id"].is_string()) {
        std::string serverId = result["id"].get<std::string>();
        if (!serverId.empty() && serverId != ctx.clientTempId) {
          store
              .prepare(
                  "INSERT INTO temp_ids (user_id, client_temp_id, server_id) VALUES (?,?,?) "
                  "ON CONFLICT (user_id, client_temp_id) DO UPDATE SET server_id = "
                  "excluded.server_id")
              .bind(user.userId, ctx.clientTempId, serverId)
              .run();
        }
      }
      // Written in the handler's transaction, so the change and the record that it was applied are
      // saved together or not at all. Otherwise a failure between the two could let a resend apply
      // the change twice.
      store
          .prepare(
              "INSERT INTO sync_mutations (user_id, mutation_id, action, result_json, "
              "applied_count, delivery_count, first_seen_at, applied_at) VALUES "
              "(?,?,?,?,1,1,?,?) ON CONFLICT (user_id, mutation_id) DO UPDATE SET "
              "applied_count = applied_count + 1, delivery_count = delivery_count + 1, "
              "result_json = excluded.result_json, applied_at = excluded.applied_at")
          .bind(user.userId, mutationId, action, result.dump(), nowMs(), nowMs())
          .run();
      tx.commit();
    }
  }
  if (!outcome) return reject(outcome.error().message);
  Json out = {{"mutationId", mutationId}, {"status", "APPLIED"}};
  if (!outcome.value().is_null()) out["result"] = outcome.value();
  return out;
}

}  // namespace

void ActionTable::add(const std::string& action, ActionHandler handler) {
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry alone, so a duplicate name is reported and does not replace
  // the first handler.
  if (!handlers_.emplace(action, std::move(handler)).second) {
    throw std::logic_error("sync action registered twice: " + action);
  }
}

const ActionHandler* ActionTable::find(const std::string& action) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(action);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> ActionTable::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, h] : handlers_) out.push_back(name);
  return out;
}

std::string unknownActionMessage(const std::string& action) {
  if (action.empty()) return "Mutation is missing its action.";
  return "Unsupported sync action: " + action;
}

// Builds a new value and replaces only strings that match an id completely. With tmp-1 mapped to
// s9, ["tmp-1", "see tmp-1"] becomes ["s9", "see tmp-1"]. Object keys are not changed.
Json replaceTempIds(const Json& value, const std::map<std::string, std::string>& ids) {
  if (value.is_string()) {
    auto it = ids.find(value.get<std::string>());
    return it == ids.end() ? value : Json(it->second);
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(replaceTempIds(v, ids));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : value.items()) out[k] = replaceTempIds(v, ids);
    return out;
  }
  return value;
}

ApiResult<Json> processSyncBatch(Portal& portal, const Principal& user, const Json& body) {
  if (!body.is_object() || !body.contains("mutations") || !body["mutations"].is_array()) {
    return apiError(400, "Request body must contain a mutations list.", "INVALID_SYNC_BATCH");
  }
  const Json& mutations = body["mutations"];
  // A larger batch is applied in part: the mutations past the limit get no result, so the
  // client keeps them pending and sends them with its next flush. Refusing the whole batch
  // would leave an outbox that has grown past the limit unable to sync at all.
  Json results = Json::array();
  std::size_t taken = 0;
  for (const Json& m : mutations) {
    // The comparison uses the count before this entry: entries 1 to 2000 see 0 to 1999 and run,
    // and entry 2001 sees 2000 and stops the loop.
    if (taken++ == kMaxBatch) break;
    Json result;
    {
      // Locked per mutation, not per batch, so other requests can use the database in between.
      auto lock = portal.store().lock();
      result = applyOne(portal, user, m);
    }
    // The mutation has already been applied or rejected here; only its result is withheld. A
    // client that resends an applied one gets ALREADY_APPLIED.
    if (portal.faults().takeOmitAck(str(result, "mutationId"))) continue;
    results.push_back(std::move(result));
  }
  return Json{{"results", results}, {"syncedAt", nowMs()}};
}

// Has no mutation id, so nothing is recorded and a repeated call runs the handler again. Temporary
// ids are not replaced either.
ApiResult<Json> applyDirect(Portal& portal, const Principal& user, const std::string& action,
                            const Json& payload, const std::string& campusId) {
  const ActionHandler* handler = portal.actions().find(action);
  if (!handler) return apiError(400, unknownActionMessage(action), "UNKNOWN_ACTION");
  auto campus = campusFor(user, campusId);
  if (!campus) return campus.error();
  auto lock = portal.store().lock();
  ActionContext ctx{portal, portal.store(), user, campus.value(), user.activeClassId, {}, {}};
  // Declared after the lock and so destroyed before it: a rollback, whether from a rejected action
  // or an exception, still runs under the lock.
  Transaction tx(portal.store());
  Result<Json> outcome = (*handler)(ctx, payload.is_object() ? payload : Json::object());
  if (!outcome) return apiError(400, outcome.error().message, "ACTION_REJECTED");
  tx.commit();
  return outcome.value();
}

}  // namespace korvane::devportal
