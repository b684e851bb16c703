// Presigned uploads with the portal as the storage provider ("local"): the upload-slot
// endpoints sign a short-lived path under /local-upload/, a PUT there stores the bytes, and
// /local-files/ serves them back. Failed uploads elsewhere are reported to STORAGE_ALERT.
#include "files.h"
#include "routes.h"
#include "server.h"
#include "uploads.h"

#include <fstream>

namespace korvane::devportal {

namespace {

// Fifteen minutes, 900000 ms. It is added to the signing time, and localUpload refuses the PUT
// once the clock is past the sum.
constexpr std::int64_t kSlotLifetimeMs = 15 * 60 * 1000;
// This is 26214400 bytes. A file of exactly this size passes uploadSizeOf and one byte more is
// refused. The error text there spells out 25 MB, so change both together.
constexpr std::int64_t kMaxUploadBytes = 25 * 1024 * 1024;

// One presigning endpoint: its route, the first folder of the storage paths it hands out, and the
// roles let in. The initializer_list does not own its elements; their array lives only as long as
// the object initialised with the braces, so keep instances as namespace-scope constants.
struct SlotKind {
  const char* path;
  const char* context;
  std::initializer_list<const char*> roles;
};

// Turns a client's file name into one path segment that safeStoragePath will accept. Each byte
// outside the allowed set becomes an underscore, slashes included, so the name cannot add folders:
// "My file (1).pdf" becomes "My_file__1_.pdf". A name made only of dots ends up empty and becomes
// "attachment".
std::string sanitiseName(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    out.push_back(ok ? c : '_');
  }
  // Runs of dots would read as a parent folder to the path check: keep one.
  for (auto p = out.find(".."); p != std::string::npos; p = out.find("..")) out.erase(p, 1);
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  // Keeps the last 100 characters, not the first, so that the file extension survives the cut.
  if (out.size() > 100) out = out.substr(out.size() - 100);
  return out.empty() ? "attachment" : out;
}

// Accepts relative paths of 1 to 300 characters without two dots in a row. The PUT and the GET
// both run it on the path taken from the URL before using it. The character set must stay at least
// as wide as what sanitiseName lets through, or freshly signed slots would be refused.
bool safeStoragePath(const std::string& p) {
  if (p.empty() || p.size() > 300 || p.front() == '/' || p.find("..") != std::string::npos) {
    return false;
  }
  for (char c : p) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// Computes the HMAC that ties a slot to its path, expiry, size limit and group, so none of them
// can be altered in the URL. makeUploadSlot signs and localUpload recomputes, so a change to the
// field order or the separators invalidates links already handed out.
std::string signature(const Bytes& key, const std::string& path, std::int64_t expires,
                      std::int64_t maxBytes, const std::string& groupId) {
  return hmacSha256Hex(key, "local-upload\n" + path + "\n" + std::to_string(expires) + "\n" +
                                std::to_string(maxBytes) + "\n" + groupId);
}

}  // namespace

// Builds the answer for one slot without touching the store: all that the PUT needs travels in the
// signed URL. The file URLs are known already, but localFile answers 404 for them until the upload
// has added its row.
Json makeUploadSlot(Portal& portal, const Principal& user, const std::string& context,
                    const std::string& campus, const std::string& fileName, std::int64_t size) {
  // The new id gives each slot its own path, so two files with the same name do not collide and
  // localUpload can treat a path as usable once. Without a campus, the group id takes its place.
  std::string path = std::string(context) + "/" + (campus.empty() ? user.groupId : campus) + "/" +
                     newId("up") + "/" + sanitiseName(fileName);
  std::int64_t expires = nowMs() + kSlotLifetimeMs;
  // The announced size becomes the signed limit; a size of zero or less means the general limit
  // applies instead.
  std::int64_t maxBytes = size > 0 ? size : kMaxUploadBytes;
  std::string sig = signature(portal.serverKey(), path, expires, maxBytes, user.groupId);
  // Absolute, so a client that PUTs to it directly needs no base of its own.
  std::string signedUrl = portal.baseUrl() + "/local-upload/" + path +
                          "?expires=" + std::to_string(expires) +
                          "&max=" + std::to_string(maxBytes) + "&g=" + user.groupId + "&sig=" + sig;
  return {{"provider", "local"},
          {"storagePath", path},
          {"signedUrl", signedUrl},
          {"signedHeaders", Json::object()},
          {"fileUrl", "/local-files/" + path},
          {"publicUrl", "/local-files/" + path},
          {"expiresAt", expires}};
}

// Checks a size announced by the client. A missing field arrives here as JSON null and gets the
// same 400 as a string would.
ApiResult<std::int64_t> uploadSizeOf(const Json& v) {
  if (!v.is_number()) return apiError(400, "File size is required.", "INVALID_FILE");
  double d = v.get<double>();
  if (d <= 0) return apiError(400, "Empty files cannot be uploaded.", "INVALID_FILE");
  // The comparison is done on the double, before the cast, because a number such as 1e300 does not
  // fit in 64 bits and converting it would be undefined.
  if (d > static_cast<double>(kMaxUploadBytes)) {
    return apiError(413, "File exceeds the maximum upload size of 25 MB.", "FILE_TOO_LARGE");
  }
  return static_cast<std::int64_t>(d);
}

namespace {

// Serves two request shapes. A `files` array uses `name` and `size` per entry and answers with a
// `urls` list; otherwise `fileName` and `fileSize` describe a single file and the slot itself is
// the answer. User, role, body and campus are checked first for both.
ApiResult<Json> uploadSlot(Call& call, const SlotKind& kind) {
  auto user = call.user();
  if (!user) return user.error();
  if (auto ok = requireRole(user.value(), kind.roles); !ok) return ok.error();
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  auto campus = campusFor(user.value(), trim(str(b, "campusId")));
  if (!campus) return campus.error();
  if (b.contains("files") && b["files"].is_array()) {
    if (b["files"].empty() || b["files"].size() > 20) {
      return apiError(400, "Send between 1 and 20 files per request.", "INVALID_FILE");
    }
    Json urls = Json::array();
    for (const Json& f : b["files"]) {
      if (!f.is_object()) {
        return apiError(400, "Each file needs a name and a size.", "INVALID_FILE");
      }
      auto size = uploadSizeOf(f.value("size", Json()));
      // One bad entry fails the whole batch. Nothing has to be undone, since the slots made so far
      // exist only in `urls`.
      if (!size) return size.error();
      urls.push_back(makeUploadSlot(call.portal, user.value(), kind.context, campus.value(),
                                    str(f, "name", "attachment"), size.value()));
    }
    return Json{{"provider", "local"}, {"urls", urls}};
  }
  auto size = uploadSizeOf(b.value("fileSize", Json()));
  if (!size) return size.error();
  return makeUploadSlot(call.portal, user.value(), kind.context, campus.value(),
                        str(b, "fileName", "attachment"), size.value());
}

// Hashing the storage path gives a flat file name of 64 hex digits, so no subfolders are needed
// and no character of the path reaches the disk. Upload and download must both go through here to
// find the same file.
std::filesystem::path blobFile(Portal& portal, const std::string& storagePath) {
  return portal.dataDir() / "uploads" / sha256Hex(storagePath);
}

// Takes the PUT for a signed slot. The order matters: the expiry, size limit and group from the
// query mean nothing until the signature over them has matched. It writes its own success response
// and returns an error only when there is one to send.
std::optional<ApiError> localUpload(Call& call) {
  std::string path = call.match(1);
  if (!safeStoragePath(path)) return apiError(400, "Invalid storage path.", "INVALID_PATH");
  std::int64_t expires = 0;
  std::int64_t maxBytes = 0;
  // std::stoll throws on missing, non-numeric or overflowing text, and such a link gets the same
  // answer as one with a wrong signature.
  try {
    expires = std::stoll(call.query("expires"));
    maxBytes = std::stoll(call.query("max"));
  } catch (const std::exception&) {
    return apiError(403, "Upload link is not valid.", "INVALID_SIGNATURE");
  }
  std::string groupId = call.query("g");
  std::string expected = signature(call.portal.serverKey(), path, expires, maxBytes, groupId);
  // The constant-time comparison keeps the response time from telling how many leading characters
  // of a guess were right.
  if (!constantTimeEquals(expected, call.query("sig"))) {
    return apiError(403, "Upload link is not valid.", "INVALID_SIGNATURE");
  }
  if (expires < nowMs()) return apiError(403, "Upload link has expired.", "SIGNATURE_EXPIRED");
  if (call.req.body.empty()) return apiError(400, "Empty upload.", "INVALID_FILE");
  if (static_cast<std::int64_t>(call.req.body.size()) > maxBytes) {
    return apiError(413, "Upload is larger than the size announced for this slot.",
                    "FILE_TOO_LARGE");
  }
  // A bearer token is optional here (the signature authorises); when one is sent it must be
  // valid and belong to the tenant the slot was made for.
  std::string uploader;
  if (!call.header("Authorization").empty()) {
    auto user = call.user();
    if (!user) return user.error();
    if (user->groupId != groupId)
      return apiError(403, "Upload link is not valid.", "INVALID_SIGNATURE");
    uploader = user->userId;
  }
  std::string type = call.header("Content-Type");
  if (type.empty()) type = "application/octet-stream";
  Store& store = call.portal.store();
  // The lock is held from the used-slot check to the insert, so two PUTs to the same slot cannot
  // both find it unused.
  auto lock = store.lock();
  if (!store.first("SELECT storage_path FROM uploads WHERE storage_path = ?", path).is_null()) {
    return apiError(409, "This upload slot was already used.", "SLOT_USED");
  }
  // The bytes are written before the row, so a reported write failure leaves no row and the slot
  // can be tried again. Truncating then replaces what the failed attempt left.
  std::filesystem::path file = blobFile(call.portal, path);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(call.req.body.data(), static_cast<std::streamsize>(call.req.body.size()));
    if (!out) return apiError(500, "Unable to store the upload.", "STORAGE_ERROR");
  }
  std::string digest = sha256Hex(call.req.body);
  store
      .prepare(
          "INSERT INTO uploads (storage_path, file_key, content_type, size, sha256, group_id, "
          "uploaded_by, created_at) VALUES (?,?,?,?,?,?,?,?)")
      .bind(path, file.filename().string(), type, static_cast<std::int64_t>(call.req.body.size()),
            digest, groupId, uploader.empty() ? std::optional<std::string>() : uploader, nowMs())
      .run();
  sendJson(call.res, 200,
           {{"storagePath", path},
            {"url", "/local-files/" + path},
            {"publicUrl", "/local-files/" + path},
            {"size", call.req.body.size()},
            {"sha256", digest}});
  return std::nullopt;
}

// Serves a stored file to signed-in users of the group that owns it. A malformed path, an unknown
// one and another group's file all give the same 404, so the answer does not reveal that a file
// exists elsewhere.
std::optional<ApiError> localFile(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  std::string path = call.match(1);
  if (!safeStoragePath(path)) return apiError(404, "File not found.", "NOT_FOUND");
  Json row;
  {
    auto lock = call.portal.store().lock();
    row = call.portal.store().first(
        "SELECT content_type AS type, group_id AS g FROM uploads WHERE storage_path = ?", path);
  }
  if (row.is_null() || row["g"] != user->groupId)
    return apiError(404, "File not found.", "NOT_FOUND");
  // For "enote/c1/up1/notes.pdf" this gives "notes.pdf". Without a slash, rfind returns npos,
  // adding one wraps to 0, and the whole path is the name.
  std::string name = path.substr(path.rfind('/') + 1);
  return serveFile(call, blobFile(call.portal, path), row["type"], name,
                   call.query("inline") == "1");
}

ApiResult<Json> storageAlert(Call& call) {
  auto user = call.user();
  if (!user) return user.error();
  auto body = call.body();
  if (!body) return body.error();
  const Json& b = body.value();
  std::string id = newId("alr");
  // A missing or non-numeric field gives no value, and the insert below stores that as 0.
  auto num = [&](const char* k) -> std::optional<std::int64_t> {
    if (b.contains(k) && b[k].is_number()) return b[k].get<std::int64_t>();
    return std::nullopt;
  };
  // Limits each client-supplied text to 2000 bytes so that one report cannot fill the table with a
  // huge error dump.
  auto clip = [](std::string s) { return s.size() > 2000 ? s.substr(0, 2000) : s; };
  auto lock = call.portal.store().lock();
  call.portal.store()
      .prepare(
          "INSERT INTO storage_alerts (id, user_id, campus_id, route, provider, context, "
          "file_name, file_size, status_code, raw_error, created_at) VALUES "
          "(?,?,?,?,?,?,?,?,?,?,?)")
      .bind(id, user->userId, user->campusId, clip(str(b, "route")), clip(str(b, "provider")),
            clip(str(b, "context")), clip(str(b, "fileName")), num("fileSizeBytes").value_or(0),
            num("statusCode").value_or(0), clip(str(b, "rawError")), nowMs())
      .run();
  return Json{{"received", true}, {"alertId", id}};
}

const SlotKind kEnoteSlots{"/api/enotes/presigned", "enote", {"TEACHER", "ADMIN", "DIRECTOR"}};
const SlotKind kAnnouncementSlots{
    "/api/announcements/presigned", "announcement", {"ADMIN", "DIRECTOR"}};
const SlotKind kDirectorSlots{
    "/api/director/announcements/presigned", "announcement", {"DIRECTOR"}};

}  // namespace

void registerUploadRoutes(Portal& portal) {
  for (const SlotKind* kind : {&kEnoteSlots, &kAnnouncementSlots, &kDirectorSlots}) {
    // The pointer is captured by value because the loop variable is gone when a request arrives;
    // the SlotKind it points to is a namespace-scope constant and outlives the route.
    portal.route(Method::kPost, kind->path, [kind](Call& call) { return uploadSlot(call, *kind); });
  }
  // The group (.+) also matches slashes, so match(1) is the full storage path. The two raw
  // handlers send their own responses, while the others return JSON for the router to send.
  portal.rawRoute(Method::kPut, R"(/local-upload/(.+))", localUpload);
  portal.rawRoute(Method::kGet, R"(/local-files/(.+))", localFile);
  portal.route(Method::kPost, "/api/portal/storage-alert", storageAlert);
}

}  // namespace korvane::devportal
