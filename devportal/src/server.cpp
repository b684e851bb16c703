/*
 * Runs the portal's HTTP server and owns what its handlers share: the store, the server key, the
 * mailbox and the download log. Portal::start prepares the data folder, registers the routes,
 * binds the port and only then starts the listening thread and password hashing. Requests on
 * routes added through route or rawRoute pass through dispatch, which adds CORS headers, applies
 * injected faults, calls the handler and turns errors or exceptions into JSON. Handlers run on
 * server threads, so the mailbox and the download log each have a mutex and the store has its own
 * lock. Shutdown goes the other way: the server stops before the objects its handlers use are
 * released.
 */
#include "server.h"

#include "exams.h"
#include "routes.h"
#include "seed.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace korvane::devportal {

namespace {

// A browser's preflight check refuses a request with a custom header that is not listed here, so a
// new client header must be added to this list.
constexpr const char* kAllowedHeaders =
    "Authorization, Content-Type, Cache-Control, Range, X-Portal-Campus-Id, X-Campus-Id, "
    "X-Active-Class-Id, X-Korvane-Version, X-Korvane-Platform";
// Scripts on another origin can read only a few basic reply headers unless the others are named
// here; ranged downloads need Content-Range and Accept-Ranges.
constexpr const char* kExposedHeaders =
    "Content-Range, Content-Length, Accept-Ranges, Content-Disposition, Content-Type";
// 31457280 bytes. The limit applies to request bodies, not to replies.
constexpr std::size_t kMaxPayload = 30 * 1024 * 1024;

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Echoes the caller's origin only if it is a loopback one. Other origins get no CORS headers, so a
// browser keeps the reply from their scripts, though the request itself is still handled. Vary
// tells caches that the reply depends on the origin.
void applyCors(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty() || !isLoopbackOrigin(origin)) return;
  // The error handler runs after a route that already answered; a second copy
  // of these headers makes browsers refuse the reply.
  if (res.has_header("Access-Control-Allow-Origin")) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers", kExposedHeaders);
}

// Replaces a complete body by one that stops after `limit` bytes and drops the connection.
void truncateBody(httplib::Response& res, std::int64_t limit) {
  // Shared ownership, because the provider below runs after this function has returned and must
  // keep the bytes alive.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  std::size_t cut = static_cast<std::size_t>(limit);
  // The full size is announced but the provider fails at the cut, so the client sees a broken
  // transfer and not a short file. With 1000 bytes and a limit of 300, the first call for all 1000
  // writes 300 and returns false, which makes the library close the connection.
  res.set_content_provider(
      body->size(), type.empty() ? "application/octet-stream" : type,
      [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= cut) return false;
        std::size_t take = std::min(length, cut - offset);
        sink.write(body->data() + offset, take);
        return take == length;
      });
}

// Returns the 32-byte key kept in the data folder, creating it on the first start. A file of
// another size is an error and is not replaced: sealed TOTP secrets and backup code hashes in the
// database were made with the old key and would not work with a new one.
Result<Bytes> loadOrCreateKey(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    Bytes key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (key.size() != 32) return fail("Server key " + file.string() + " is damaged.");
    return key;
  }
  Bytes key = randomBytes(32);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
    if (!out) return fail("Unable to write server key " + file.string());
  }
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  return key;
}

}  // namespace

// An empty or blank body counts as an empty object, so handlers whose fields are optional need no
// special case. Other valid JSON passes too, including arrays and plain values, so the handler
// must check the shape.
ApiResult<Json> Call::body() const {
  if (trim(req.body).empty()) return Json::object();
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded()) return apiError(400, "Request body is not valid JSON.", "INVALID_JSON");
  return j;
}

std::string Call::query(const char* key) const { return req.get_param_value(key); }
std::string Call::header(const char* key) const { return req.get_header_value(key); }
std::string Call::match(std::size_t i) const {
  // Index 0 is the whole matched path and 1 the first group of the route pattern. An index past
  // the last group gives an empty string.
  return i < req.matches.size() ? std::string(req.matches[i]) : std::string();
}

ApiResult<Principal> Call::user() {
  // The result is kept in the Call, so a handler and its helpers can ask for the user repeatedly
  // within one request without authenticating again.
  if (!user_) user_ = authenticate(portal, req);
  return *user_;
}

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // Removes a type set earlier by the handler, so the reply carries a single Content-Type.
  res.headers.erase("Content-Type");
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

bool isLoopbackOrigin(const std::string& origin) {
  for (const char* prefix : {"http://127.0.0.1", "http://localhost"}) {
    std::string p = prefix;
    if (origin == p) return true;
    if (!startsWith(origin, p + ":")) continue;
    std::string port = origin.substr(p.size() + 1);
    // At most five digits, which keeps stoi within range; 99999 passes here and is then refused by
    // the comparison with 65535.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    return std::stoi(port) <= 65535;
  }
  return false;
}

bool isLoopbackAddress(const std::string& address) {
  if (address == "::1") return true;
  std::string v4 = address;
  // An IPv6 socket reports IPv4 clients with this seven-character prefix; it is cut off so that
  // both forms go through the same check.
  if (startsWith(v4, "::ffff:")) v4 = v4.substr(7);
  if (!startsWith(v4, "127.")) return false;
  // Four dotted decimal parts, each 0..255.
  int parts = 0;
  std::size_t i = 0;
  // The bound includes the end of the string, so a trailing dot yields an empty last part and is
  // refused. "127.1" has only two parts and fails the final count.
  while (i <= v4.size()) {
    std::size_t dot = v4.find('.', i);
    std::string part = v4.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    if (std::stoi(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

// faults_ reads the seed from options_, because the parameter has already been moved from. Members
// are initialised in declaration order, so options_ must stay declared before faults_.
Portal::Portal(Options options) : options_(std::move(options)), faults_(options_.faultSeed) {}

Portal::~Portal() {
  // The order matters: the server must be down before the store goes, and seedPasswords_ goes
  // before the store because its callback writes to it. The folder is deleted last, and only if
  // prepareData created it as a temporary one.
  stop();
  seedPasswords_.reset();
  store_.reset();
  if (ownsDataDir_) {
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
}

// Each step relies on the one before: folder, key, store, password queue, seed. The key must be
// there before loadSeed, which seals secrets with it.
Result<bool> Portal::prepareData() {
  std::error_code ec;
  if (options_.dataDir.empty()) {
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "korvane-devportal-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so templ then holds the real path.
    // ownsDataDir_ is set only after that, so a given data folder is not marked for deletion.
    if (!mkdtemp(templ.data())) return fail("Unable to create a temporary data folder.");
    dataDir_ = templ;
    ownsDataDir_ = true;
  } else {
    dataDir_ = options_.dataDir;
    std::filesystem::create_directories(dataDir_, ec);
    if (ec) return fail("Unable to create data folder " + dataDir_.string() + ": " + ec.message());
  }
  for (const char* sub : {"uploads", "mail", "releases"}) {
    std::filesystem::create_directories(dataDir_ / sub, ec);
    if (ec) return fail("Unable to create " + (dataDir_ / sub).string() + ": " + ec.message());
  }
  auto key = loadOrCreateKey(dataDir_ / "server.key");
  if (!key) return key.error();
  serverKey_ = std::move(key.value());

  auto store = Store::open(dataDir_ / "portal.db");
  if (!store) return store.error();
  store_ = std::move(store.value());
  seedPasswords_ = std::make_unique<SeedPasswords>(
      options_.passwordIterations, [this](const std::string& userId, const std::string& hash) {
        auto lock = store_->lock();
        // The NULL condition keeps a late seed hash from overwriting a password that was set while
        // hashing was still running.
        store_->prepare("UPDATE users SET password_hash = ? WHERE id = ? AND password_hash IS NULL")
            .bind(hash, userId)
            .run();
      });

  auto seed = readSeed(seedPath(options_.seed));
  if (!seed) return seed.error();
  // Filled on every start, even when the store already has data and the seed is not loaded again.
  demoAccounts_ = demoAccountsOf(seed.value());
  seed_ = seed.value();
  bool empty;
  {
    // The lock is released at the end of this block, before loadSeed takes it for itself.
    auto lock = store_->lock();
    empty = store_->first("SELECT id FROM groups LIMIT 1").is_null();
  }
  if (empty) {
    auto loaded = loadSeed(*this, seed.value());
    if (!loaded) return loaded.error();
  }
  {
    // Exam windows kept relative to the start, so a kept data folder never goes stale.
    auto lock = store_->lock();
    refreshExamWindows(*store_);
  }
  return true;
}

Result<int> Portal::start() {
  auto prepared = prepareData();
  if (!prepared) return prepared.error();

  http_.set_payload_max_length(kMaxPayload);
  http_.set_keep_alive_max_count(1000);
  // Answers preflight requests for any path. A foreign origin also gets 204, but without the allow
  // headers, so the browser goes no further.
  http_.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
    applyCors(req, res);
    if (res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Methods",
                     "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
      res.set_header("Access-Control-Max-Age", "600");
    }
    res.status = 204;
  });
  http_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    applyCors(req, res);
    // Leaves replies that already have content, and 416 replies, as they are. Only bare errors,
    // such as an unknown path, get the JSON envelope here.
    if (!res.body.empty() || res.content_length_ > 0 || res.status == 416) return;
    if (res.status == 404) {
      sendJson(res, 404, errorEnvelope(apiError(404, "Not found: " + req.path, "NOT_FOUND")));
    } else {
      sendJson(res, res.status,
               errorEnvelope(apiError(res.status,
                                      "Request failed (HTTP " + std::to_string(res.status) + ")")));
    }
  });
  // Must come before the listening thread starts, because the route tables are then read by the
  // server threads.
  registerAllRoutes(*this);

  // Port 0 asks the system for a free port; the number it chose is what start returns and what
  // baseUrl_ shows.
  int port = options_.port == 0
                 ? http_.bind_to_any_port(options_.host)
                 : (http_.bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port <= 0) {
    return fail("Unable to listen on " + options_.host + ":" + std::to_string(options_.port));
  }
  std::string shownHost = options_.host == "0.0.0.0" ? "127.0.0.1" : options_.host;
  baseUrl_ = "http://" + shownHost + ":" + std::to_string(port);
  thread_ = std::thread([this] { http_.listen_after_bind(); });
  unsigned threads = options_.hashThreads;
  // Half the hardware threads, but at least 1 and at most 4: 4 give 2, 16 give 4, and an unknown
  // count, reported as 0, gives 1.
  if (threads == 0) threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency() / 2));
  seedPasswords_->startBackground(threads);
  // listen_after_bind has the socket already; wait until the accept loop runs.
  for (int i = 0; i < 1000 && !http_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return port;
}

void Portal::stop() {
  // Once the thread has been joined, here or in wait, further calls do nothing. The destructor can
  // therefore call stop after an explicit one.
  if (thread_.joinable()) {
    http_.stop();
    thread_.join();
  }
}

void Portal::wait() {
  // Blocks the caller until the listening loop ends.
  if (thread_.joinable()) thread_.join();
}

// Keeps the message in memory and also writes it to the mail folder. The lock spans both, so two
// messages cannot take the same number. A third message of kind "RESET" goes to 3-reset.txt.
// Numbers count from 1 in each run, and a file of the same name is overwritten.
void Portal::mail(MailItem item) {
  std::lock_guard lock(mailMutex_);
  item.createdAt = nowMs();
  std::filesystem::path file =
      dataDir_ / "mail" / (std::to_string(mail_.size() + 1) + "-" + lower(item.kind) + ".txt");
  {
    std::ofstream out(file, std::ios::trunc);
    out << "To: " << item.to << "\nSubject: " << item.subject << "\n\n" << item.secret << "\n";
  }
  std::error_code ec;
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  // The move comes last because the file name and text above still read from item.
  mail_.push_back(std::move(item));
}

std::vector<MailItem> Portal::mailbox() {
  std::lock_guard lock(mailMutex_);
  return mail_;
}

void Portal::noteDownload(Json request) {
  std::lock_guard lock(downloadsMutex_);
  // Drops the oldest entry first, so the log holds at most the latest 1000 requests.
  if (downloads_.size() >= 1000) downloads_.erase(downloads_.begin());
  downloads_.push_back(std::move(request));
}

Json Portal::downloads() {
  std::lock_guard lock(downloadsMutex_);
  return downloads_;
}

// There is no case for HEAD, because the library serves HEAD requests through the GET handlers.
void Portal::addHandler(Method method, const std::string& pattern, httplib::Server::Handler h) {
  switch (method) {
    case Method::kGet:
      http_.Get(pattern, std::move(h));
      break;
    case Method::kPost:
      http_.Post(pattern, std::move(h));
      break;
    case Method::kPatch:
      http_.Patch(pattern, std::move(h));
      break;
    case Method::kPut:
      http_.Put(pattern, std::move(h));
      break;
    case Method::kDelete:
      http_.Delete(pattern, std::move(h));
      break;
  }
}

void Portal::dispatch(const RawHandler& handler, const httplib::Request& req,
                      httplib::Response& res) {
  // CORS headers come first, so that injected faults and errors can be read by browser scripts as
  // well.
  applyCors(req, res);
  // Logged before any fault is applied, so a download attempt that is made to fail still shows up,
  // with its Range header.
  if (startsWith(req.path, "/downloads/")) {
    noteDownload({{"method", req.method},
                  {"path", req.path},
                  {"range", req.get_header_value("Range")},
                  {"userAgent", req.get_header_value("User-Agent")}});
  }
  FaultDecision fault;
  // Control paths keep the default decision and do not go through the fault decider, so they stay
  // usable while faults are switched on.
  if (!startsWith(req.path, "/__control/")) fault = faults_.decide(req.path);
  if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
  if (fault.failStatus > 0) {
    sendJson(res, fault.failStatus,
             errorEnvelope(
                 apiError(fault.failStatus,
                          "Injected server fault (HTTP " + std::to_string(fault.failStatus) + ")",
                          "INJECTED_FAULT")));
    return;
  }
  Call call{*this, req, res, fault};
  std::optional<ApiError> error;
  try {
    error = handler(call);
  } catch (const std::exception& e) {
    std::cerr << "[devportal] " << req.method << " " << req.path << " failed: " << e.what() << "\n";
    // The exception text goes to the log only; the client gets a general message.
    error = apiError(500, "Internal server error.", "INTERNAL_ERROR");
  }
  // An error returned by the handler replaces any body it had already set.
  if (error) sendJson(res, error->status, errorEnvelope(*error));
  // Cuts only bodies held in memory and longer than the limit; a limit of 0 drops everything, a
  // negative one means no cut. Replies streamed through a content provider have an empty body and
  // pass unchanged, but the handler can read the decision from its Call.
  if (fault.dropAfterBytes >= 0 && !res.body.empty() &&
      static_cast<std::size_t>(fault.dropAfterBytes) < res.body.size()) {
    truncateBody(res, fault.dropAfterBytes);
  }
}

// For handlers that write the reply themselves, for example with another status or content type.
// They return an error to have it sent as JSON, or nullopt when the reply is complete.
void Portal::rawRoute(Method method, const std::string& pattern, RawHandler handler) {
  addHandler(
      method, pattern,
      [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        dispatch(handler, req, res);
      });
}

// Builds on rawRoute for handlers that just return JSON. Success is sent with status 200, so a
// handler that needs another success status has to use rawRoute.
void Portal::route(Method method, const std::string& pattern, JsonHandler handler) {
  rawRoute(method, pattern, [handler = std::move(handler)](Call& call) -> std::optional<ApiError> {
    auto result = handler(call);
    if (!result) return result.error();
    sendJson(call.res, 200, result.value());
    return std::nullopt;
  });
}

}  // namespace korvane::devportal
