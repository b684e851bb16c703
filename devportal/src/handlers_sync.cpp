// PORTAL_SYNC (the outbox replay) and SYNC_DIGEST (which sections changed).
#include "digest.h"
#include "routes.h"
#include "server.h"

#include <algorithm>

namespace korvane::devportal {

std::vector<std::string> digestSections(Store& store, const Principal& user) {
  std::vector<std::string> out;
  if (user.role == "DIRECTOR") {
    out = {"bootstrap", "admins_directory", "teachers_directory", "exams",
           "enotes",    "lesson_notes",     "curriculum",         "report_cards"};
  } else if (user.role == "ADMIN") {
    out = {"bootstrap", "submissions",  "parents",    "admins",  "cbt",
           "enotes",    "lesson_notes", "curriculum", "comments"};
  } else if (user.role == "TEACHER") {
    out = {"bootstrap", "cbt", "enotes", "lesson_notes", "curriculum", "reports_summary"};
  } else if (user.role == "STUDENT") {
    out = {"bootstrap", "assessments", "enotes", "curriculum"};
  } else if (user.role == "PARENT") {
    out = {"bootstrap"};
    Stmt s = store.prepare(
        "SELECT student_id FROM parent_children WHERE parent_user_id = ? ORDER BY created_at, "
        "student_id");
    s.bind(user.userId);
    while (s.step()) out.push_back("perf:" + s.text(0));
    out.push_back("enotes");
    out.push_back("curriculum");
  }
  out.push_back("notifications");
  out.push_back("profile");
  return out;
}

Digest computeDigest(Store& store, const Principal& user, const std::string& campusId) {
  // A section's version for this user is made of counters: the user's own and everyone's, on
  // this campus, on every campus ("*"), and on each other campus the user may use. Writes bump
  // the narrowest counter that covers every reader they affect.
  std::string campusKey = campusId.empty() ? "-" : campusId;
  Digest d;
  d.sections = Json::object();
  std::vector<std::string> parts;
  for (const std::string& section : digestSections(store, user)) {
    std::string basis = section;
    // Views such as a parent's messages or a director's overview span every campus the user
    // may use, so a write on any of them changes the digest, not only one on this campus.
    std::vector<std::string> campuses{campusKey, "*"};
    for (const auto& c : user.campuses)
      if (c != campusKey) campuses.push_back(c);
    for (const auto& c : campuses) {
      for (const std::string& u : {user.userId, std::string("*")}) {
        basis += '|';
        basis += std::to_string(store.sectionVersion(u, c, section));
      }
    }
    basis += '|';
    basis += user.userId;
    basis += '|';
    basis += campusKey;
    std::string digest = sha256Hex(basis).substr(0, 16);
    d.sections[section] = digest;
    parts.push_back(section + "=" + digest);
  }
  std::sort(parts.begin(), parts.end());
  std::string all;
  for (const auto& p : parts) all += p + ";";
  d.overall = sha256Hex(all).substr(0, 24);
  return d;
}

namespace {

ApiResult<Json> portalSync(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  auto body = call.body();
  if (!body) return body.error();
  return processSyncBatch(call.portal, user.value(), body.value());
}

ApiResult<Json> syncDigest(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  std::string known = trim(call.query("digest"));
  auto lock = call.portal.store().lock();
  Digest d = computeDigest(call.portal.store(), user.value(), user->campusId);
  Json out = {{"overallDigest", d.overall},
              {"unchanged", !known.empty() && known == d.overall},
              {"campusId", user->campusId.empty() ? Json(nullptr) : Json(user->campusId)},
              {"generatedAt", nowMs()}};
  if (!out["unchanged"].get<bool>()) out["sectionDigests"] = d.sections;
  return out;
}

}  // namespace

void registerSyncRoutes(Portal& portal) {
  portal.route(Method::kPost, "/api/portal/sync", portalSync);
  portal.route(Method::kGet, "/api/portal/sync/digest", syncDigest);
}

}  // namespace korvane::devportal
