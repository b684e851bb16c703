/*
 * Serves the /__control endpoints, through which a test driver changes and inspects the running
 * portal: account and tenant state, notifications, mail, faults and recorded activity.
 * Registration wraps each handler in one access check, so the handlers themselves contain none.
 * Most of them parse the body or query, lock the store and run a statement or two. Changes to
 * accounts and tenants act on users indirectly, through the state that authenticate reads on each
 * request.
 */
#include "control.h"

#include "notifications.h"
#include "routes.h"
#include "server.h"

namespace korvane::devportal {

// The peer address is tested first, so a remote caller gets the same answer whatever token it
// sends. An empty configured token refuses everyone.
ControlAccess controlAccess(const std::string& remoteAddr, const std::string& presentedToken,
                            const std::string& configuredToken) {
  if (!isLoopbackAddress(remoteAddr)) return ControlAccess::kNotLoopback;
  if (presentedToken.empty()) return ControlAccess::kMissingToken;
  if (configuredToken.empty() || !constantTimeEquals(presentedToken, configuredToken)) {
    return ControlAccess::kWrongToken;
  }
  return ControlAccess::kAllowed;
}

// Gives nullopt when the call may go on. A missing token answers 401 and a wrong one 403, so a
// driver can tell a forgotten header from a bad value.
std::optional<ApiError> checkControlAccess(Call& call) {
  switch (controlAccess(call.req.remote_addr, call.header("X-Control-Token"),
                        call.portal.options().controlToken)) {
    case ControlAccess::kAllowed:
      return std::nullopt;
    case ControlAccess::kNotLoopback:
      return apiError(403, "The control API answers loopback peers only.", "CONTROL_FORBIDDEN");
    case ControlAccess::kMissingToken:
      return apiError(401, "Control token required.", "CONTROL_TOKEN_REQUIRED");
    case ControlAccess::kWrongToken:
      return apiError(403, "Control token rejected.", "CONTROL_FORBIDDEN");
  }
  // Covers a value outside the enumerators: the function then refuses instead of running off its
  // end.
  return apiError(403, "Control token rejected.", "CONTROL_FORBIDDEN");
}

namespace {

void controlRoute(Portal& portal, Method method, const std::string& path,
                  Portal::JsonHandler handler) {
  // The handler is moved into the lambda because the route outlives this function. A new control
  // endpoint should be added through here, or it would skip the check.
  portal.route(method, path, [handler = std::move(handler)](Call& call) -> ApiResult<Json> {
    if (auto denied = checkControlAccess(call)) return *denied;
    return handler(call);
  });
}

// A user named by `userId`, or by `subdomain` plus `identifier` (e-mail or admission number).
ApiResult<std::string> findUser(Store& store, const Json& b) {
  // A userId string takes precedence, and the subdomain and identifier are then not looked at. The
  // caller must hold the store lock.
  if (auto id = optStr(b, "userId")) {
    if (store.first("SELECT id FROM users WHERE id = ?", *id).is_null()) {
      return apiError(404, "No such user.", "NOT_FOUND");
    }
    return *id;
  }
  std::string identifier = lower(trim(str(b, "identifier")));
  // Both columns hold lower-case text, hence the lowered identifier. The left join keeps staff and
  // parents, who have no student row, findable by e-mail.
  Json row = store.first(
      "SELECT u.id FROM users u JOIN groups g ON g.id = u.group_id LEFT JOIN students s ON "
      "s.user_id = u.id WHERE g.subdomain = ? AND (u.email_lc = ? OR s.admission_lc = ?)",
      lower(trim(str(b, "subdomain"))), identifier, identifier);
  if (row.is_null()) return apiError(404, "No such user.", "NOT_FOUND");
  return row["id"].get<std::string>();
}

// The user is looked up before the state is judged, so an unknown user answers 404 even when the
// state is invalid too.
ApiResult<Json> setAccountState(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  std::string state = upper(trim(str(body.value(), "state")));
  Store& store = call.portal.store();
  auto lock = store.lock();
  auto userId = findUser(store, body.value());
  if (!userId) return userId.error();
  if (state == "ACTIVE" || state == "SUSPENDED" || state == "TERMINATED") {
    // Sessions are not touched, so setting ACTIVE again lets an unexpired, unrevoked session carry
    // on where it was blocked.
    store.prepare("UPDATE users SET account_state = ? WHERE id = ?")
        .bind(state, userId.value())
        .run();
  } else if (state == "SESSION_REVOKED") {
    // The empty exception ends all of the user's sessions. The account state itself stays as it
    // was, so a new sign-in is not barred by this.
    revokeSessions(store, userId.value(), "");
  } else {
    return apiError(400, "state must be ACTIVE, SUSPENDED, TERMINATED or SESSION_REVOKED.",
                    "INVALID_STATE");
  }
  return Json{{"userId", userId.value()}, {"state", state}};
}

// Only marks the group; its users and sessions remain in the database. From then on authenticate
// answers their requests with 410.
ApiResult<Json> purgeTenant(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  std::string code = lower(trim(str(body.value(), "subdomain")));
  Store& store = call.portal.store();
  auto lock = store.lock();
  int changed =
      store.prepare("UPDATE groups SET status = 'PURGED' WHERE subdomain = ?").bind(code).run();
  if (changed == 0) return apiError(404, "No such tenant.", "NOT_FOUND");
  return Json{{"subdomain", code}, {"status", "PURGED"}};
}

ApiResult<Json> postNotificationCall(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  Store& store = call.portal.store();
  auto lock = store.lock();
  // Filled field by field and stored only at the end, so a refusal on the way leaves nothing
  // behind.
  NewNotification n;
  // With a userId the notice goes to that user and the group comes from the user's row, so a
  // subdomain in the body is ignored. Without one it is addressed to the tenant.
  if (auto userId = optStr(b, "userId")) {
    Json u = store.first("SELECT group_id AS g FROM users WHERE id = ?", *userId);
    if (u.is_null()) return apiError(404, "No such user.", "NOT_FOUND");
    n.userId = *userId;
    n.groupId = u["g"];
  } else {
    Json g =
        store.first("SELECT id FROM groups WHERE subdomain = ?", lower(trim(str(b, "subdomain"))));
    if (g.is_null()) return apiError(404, "No such tenant.", "NOT_FOUND");
    n.groupId = g["id"];
  }
  n.campusId = trim(str(b, "campusId"));
  // A campus of another school would reach no one: refuse it rather than store a dead notice.
  if (!n.campusId.empty() &&
      store.first("SELECT id FROM schools WHERE id = ? AND group_id = ?", n.campusId, n.groupId)
          .is_null()) {
    return apiError(404, "No such campus in this school.", "NOT_FOUND");
  }
  // Joins the roles into one comma-separated string: ["teacher", " parent "] becomes
  // "TEACHER,PARENT". A missing or non-array audience leaves it empty.
  if (b.contains("audience") && b["audience"].is_array()) {
    for (const Json& r : b["audience"]) {
      // One bad entry refuses the whole request rather than quietly narrowing the audience.
      if (!r.is_string() || trim(r.get<std::string>()).empty()) {
        return apiError(400, "audience must list role names.", "INVALID_AUDIENCE");
      }
      if (!n.audience.empty()) n.audience += ',';
      n.audience += upper(trim(r.get<std::string>()));
    }
  }
  // The default applies when the member is absent or not a string; an empty string is kept as
  // sent.
  n.source = str(b, "source", "SCHOOL_ANNOUNCEMENT");
  n.category = str(b, "category");
  n.title = trim(str(b, "title"));
  n.body = trim(str(b, "body"));
  n.senderName = str(b, "senderName");
  n.routeTab = str(b, "routeTab");
  if (b.contains("attachment") && b["attachment"].is_object()) n.attachment = b["attachment"];
  // Both were trimmed above, so text made only of spaces counts as missing.
  if (n.title.empty() || n.body.empty())
    return apiError(400, "title and body are required.", "MISSING_FIELDS");
  return Json{{"id", postNotification(store, n)}};
}

ApiResult<Json> lastResetToken(Call& call) {
  std::string email = lower(trim(call.query("email")));
  auto mail = call.portal.mailbox();
  // Walks the mailbox from its end and stops at the first match. Without an email in the query, a
  // reset message to any recipient will do.
  for (auto it = mail.rbegin(); it != mail.rend(); ++it) {
    if (it->kind == "PASSWORD_RESET" && (email.empty() || lower(it->to) == email)) {
      return Json{{"token", it->secret}, {"email", it->to}, {"createdAt", it->createdAt}};
    }
  }
  return apiError(404, "No reset token has been issued.", "NOT_FOUND");
}

ApiResult<Json> mailbox(Call& call) {
  // Starts as an explicit array so that an empty mailbox answers [] and not null.
  Json out = Json::array();
  for (const auto& m : call.portal.mailbox()) {
    out.push_back({{"kind", m.kind},
                   {"to", m.to},
                   {"subject", m.subject},
                   {"secret", m.secret},
                   {"createdAt", m.createdAt}});
  }
  return Json{{"messages", out}};
}

ApiResult<Json> mutationCounts(Call& call) {
  std::string userId = call.query("userId");
  auto lock = call.portal.store().lock();
  // An empty userId makes the first half of the condition true and so selects all users; the value
  // is bound twice because each "?" needs its own.
  Json rows = call.portal.store().rows(
      "SELECT user_id AS userId, mutation_id AS mutationId, action, applied_count AS "
      "applications, delivery_count AS deliveries FROM sync_mutations WHERE (? = '' OR "
      "user_id = ?) ORDER BY first_seen_at",
      userId, userId);
  Json counts = Json::object();
  for (const Json& r : rows) {
    std::string id = r["mutationId"];
    // Sums the applications of rows that share a mutation id: two rows with 1 and 2 give 3. An id
    // seen for the first time starts from 0.
    counts[id] = counts.value(id, 0) + r["applications"].get<std::int64_t>();
  }
  return Json{{"mutations", rows}, {"counts", counts}};
}

ApiResult<Json> setFaults(Call& call) {
  auto body = call.body();
  if (!body) return body.error();
  // The plan is parsed before anything is set, so an invalid one leaves the active faults as they
  // were.
  auto plan = parseFaultPlan(body.value());
  if (!plan) return apiError(400, plan.error().message, "INVALID_FAULT_PLAN");
  // Stays unset when the body has no seed, which lets set distinguish that from a seed of 0.
  std::optional<std::uint32_t> seed;
  if (body.value().contains("seed")) seed = body.value()["seed"].get<std::uint32_t>();
  call.portal.faults().set(plan.value(), seed);
  // Answers with the state after the change, in the same form as the GET on this path.
  return call.portal.faults().describe();
}

ApiResult<Json> clearFaults(Call& call) {
  call.portal.faults().clear();
  return call.portal.faults().describe();
}

ApiResult<Json> users(Call& call) {
  std::string code = lower(trim(call.query("subdomain")));
  auto lock = call.portal.store().lock();
  // The left join lists users without a student row too, with null studentId and admissionNumber.
  // An empty subdomain lists the users of all tenants.
  return Json{{"users", call.portal.store().rows(
                            "SELECT u.id, u.role, u.name, u.email, u.school_id AS schoolId, "
                            "u.account_state AS accountState, s.id AS studentId, "
                            "s.admission_number AS admissionNumber FROM users u JOIN groups g "
                            "ON g.id = u.group_id LEFT JOIN students s ON s.user_id = u.id "
                            "WHERE (? = '' OR g.subdomain = ?) ORDER BY u.role, u.name",
                            code, code)}};
}

ApiResult<Json> storageAlerts(Call& call) {
  auto lock = call.portal.store().lock();
  return Json{{"alerts", call.portal.store().rows(
                             "SELECT id, user_id AS userId, campus_id AS campusId, route, "
                             "provider, context, file_name AS fileName, file_size AS "
                             "fileSizeBytes, status_code AS statusCode, raw_error AS rawError, "
                             "created_at AS createdAt FROM storage_alerts ORDER BY created_at")}};
}

}  // namespace

// Without a configured token no control route is registered at all, so these paths are not merely
// refused but absent. The token therefore has to be in the options before this runs.
void registerControlRoutes(Portal& portal) {
  if (portal.options().controlToken.empty()) return;
  controlRoute(portal, Method::kPost, "/__control/account-state", setAccountState);
  controlRoute(portal, Method::kPost, "/__control/purge-tenant", purgeTenant);
  controlRoute(portal, Method::kPost, "/__control/notifications", postNotificationCall);
  controlRoute(portal, Method::kGet, "/__control/reset-token", lastResetToken);
  controlRoute(portal, Method::kGet, "/__control/mailbox", mailbox);
  controlRoute(portal, Method::kGet, "/__control/mutations", mutationCounts);
  // Three methods share this path: GET reads the fault plan, POST replaces it and DELETE clears
  // it.
  controlRoute(portal, Method::kGet, "/__control/faults",
               [](Call& call) -> ApiResult<Json> { return call.portal.faults().describe(); });
  controlRoute(portal, Method::kPost, "/__control/faults", setFaults);
  controlRoute(portal, Method::kDelete, "/__control/faults", clearFaults);
  controlRoute(portal, Method::kGet, "/__control/users", users);
  controlRoute(portal, Method::kGet, "/__control/storage-alerts", storageAlerts);
  controlRoute(portal, Method::kGet, "/__control/downloads", [](Call& call) -> ApiResult<Json> {
    return Json{{"downloads", call.portal.downloads()}};
  });
}

}  // namespace korvane::devportal
