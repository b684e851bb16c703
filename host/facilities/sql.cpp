#include "facilities/sql.h"

#include "app/base64.h"
#include "app/log.h"

#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/host_context.h"
#include "commands/dispatcher.h"

namespace korvane {
namespace {

constexpr std::string_view kScheme = "sqlite:";
constexpr std::size_t kMaxNameStem = 64;  // characters before ".db"
constexpr int kBusyTimeoutMs = 5000;

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::string databaseError(sqlite3* db) {
  return "error returned from database: " + std::string(sqlite3_errmsg(db));
}

std::string invalidName(const std::string& db) {
  return "invalid database name \"" + db +
         "\": expected \"sqlite:\" followed by a plain file name ending in .db";
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD, so that text read
// from a database can always be written out as JSON.
std::string validUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    bool good = len > 0 && i + len <= n;
    for (std::size_t k = 1; good && k < len; ++k) {
      unsigned b = s[i + k];
      unsigned first = k == 1 ? lo : 0x80;
      unsigned last = k == 1 ? hi : 0xBF;
      good = b >= first && b <= last;
    }
    if (good) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Which entry of the values array (1-based) fills parameter slot `slot`.
// "?" and "?NNN" bind by their slot; "$N" binds the N-th value wherever it
// appears in the statement.
Result<std::size_t> valuePosition(sqlite3_stmt* stmt, int slot) {
  const char* name = sqlite3_bind_parameter_name(stmt, slot);
  if (name == nullptr || name[0] == '?') return static_cast<std::size_t>(slot);
  std::string_view text(name);
  if (text.size() >= 2 && text.size() <= 10 && text[0] == '$') {
    std::size_t position = 0;
    bool digits = true;
    for (char c : text.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        digits = false;
        break;
      }
      position = position * 10 + static_cast<std::size_t>(c - '0');
    }
    if (digits && position > 0) return position;
  }
  return fail("unsupported query parameter " + std::string(text) +
              ": use positional parameters $1, $2, ... or ?");
}

std::string parameterLabel(sqlite3_stmt* stmt, int slot) {
  const char* name = sqlite3_bind_parameter_name(stmt, slot);
  return name != nullptr ? std::string(name) : "?" + std::to_string(slot);
}

int bindValue(sqlite3_stmt* stmt, int slot, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return sqlite3_bind_null(stmt, slot);
    case Json::value_t::boolean:
      return sqlite3_bind_int64(stmt, slot, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return sqlite3_bind_int64(stmt, slot, value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return sqlite3_bind_int64(stmt, slot, static_cast<std::int64_t>(u));
      return sqlite3_bind_double(stmt, slot, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return sqlite3_bind_double(stmt, slot, value.get<double>());
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt, slot, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case Json::value_t::binary: {
      const auto& b = value.get_binary();
      return sqlite3_bind_blob64(stmt, slot, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    case Json::value_t::object:
    case Json::value_t::array: {
      std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
  }
  return sqlite3_bind_null(stmt, slot);
}

Result<bool> bindParameters(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  const int count = sqlite3_bind_parameter_count(stmt);
  // "?NNN" leaves the slots below it that nothing names unused; those stay
  // unbound. Every other parameter needs a value.
  int highestNumbered = 0;
  for (int slot = 1; slot <= count; ++slot) {
    const char* name = sqlite3_bind_parameter_name(stmt, slot);
    if (name != nullptr && name[0] == '?') highestNumbered = slot;
  }
  for (int slot = 1; slot <= count; ++slot) {
    auto position = valuePosition(stmt, slot);
    if (!position) return fail(position.error());
    if (position.value() > values.size()) {
      if (sqlite3_bind_parameter_name(stmt, slot) == nullptr && slot < highestNumbered) continue;
      return fail("query parameter " + parameterLabel(stmt, slot) + " has no value (" +
                  std::to_string(values.size()) + " given)");
    }
    if (bindValue(stmt, slot, values[position.value() - 1]) != SQLITE_OK)
      return fail(databaseError(db));
  }
  return true;
}

Json columnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return validUtf8(std::string_view(text != nullptr ? text : "", size));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      Json bytes = Json::array();
      for (std::size_t i = 0; i < size; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

Json rowObject(sqlite3_stmt* stmt) {
  Json row = Json::object();
  const int columns = sqlite3_column_count(stmt);
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    row[validUtf8(name != nullptr ? name : "")] = columnValue(stmt, c);
  }
  return row;
}

struct RunOutcome {
  std::int64_t rowsAffected = 0;
  Json rows = Json::array();
};

// Runs every statement of `query` in turn, binding `values` to each.
// Rows are collected only when `collectRows` is set.
Result<RunOutcome> runStatements(sqlite3* db, const std::string& query, const Json& values,
                                 bool collectRows) {
  if (!values.is_null() && !values.is_array()) return fail("query values must be an array");
  const Json noValues = Json::array();
  const Json& bound = values.is_array() ? values : noValues;
  if (query.find('\0') != std::string::npos) return fail("query contains a NUL character");
  if (query.size() > static_cast<std::size_t>(INT_MAX)) return fail("query is too long");

  RunOutcome outcome;
  const char* next = query.c_str();
  const char* end = next + query.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail);
    Statement stmt(raw);
    if (rc != SQLITE_OK) return fail(databaseError(db));
    if (tail == nullptr || tail <= next) break;
    next = tail;
    if (!stmt) continue;  // only white space or a comment was left

    if (auto bound_ok = bindParameters(db, stmt.get(), bound); !bound_ok)
      return fail(bound_ok.error());

    const auto totalBefore = sqlite3_total_changes64(db);
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (collectRows) outcome.rows.push_back(rowObject(stmt.get()));
    }
    if (rc != SQLITE_DONE) return fail(databaseError(db));
    // sqlite3_changes keeps the count of the last INSERT/UPDATE/DELETE, so
    // it only belongs to this statement when this statement changed rows.
    if (sqlite3_total_changes64(db) != totalBefore) outcome.rowsAffected += sqlite3_changes64(db);
  }
  return outcome;
}

// Runs a query text as one call. When the text itself opened a transaction
// and then failed, the transaction is rolled back: a kept connection must
// not stay inside a transaction nobody will ever commit.
Result<RunOutcome> runCall(sqlite3* db, const std::string& query, const Json& values,
                           bool collectRows) {
  const bool wasAutocommit = sqlite3_get_autocommit(db) != 0;
  auto outcome = runStatements(db, query, values, collectRows);
  if (!outcome && wasAutocommit && sqlite3_get_autocommit(db) == 0)
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return outcome;
}

}  // namespace

bool isValidDatabaseName(const std::string& db) {
  if (db.size() <= kScheme.size() || db.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::string_view name(db);
  name.remove_prefix(kScheme.size());
  constexpr std::string_view kExt = ".db";
  if (name.size() <= kExt.size() || name.substr(name.size() - kExt.size()) != kExt) return false;
  std::string_view stem = name.substr(0, name.size() - kExt.size());
  if (stem.empty() || stem.size() > kMaxNameStem) return false;
  if (name.find("..") != std::string_view::npos) return false;
  auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (!plain(stem.front())) return false;
  for (char c : stem)
    if (!plain(c) && c != '.' && c != '-') return false;
  return true;
}

struct SqlFacility::Connection {
  std::mutex mutex;  // one statement sequence at a time on this connection
  DatabaseHandle db;
};

SqlFacility::SqlFacility(std::filesystem::path folder) : folder_(std::move(folder)) {}

SqlFacility::~SqlFacility() { closeAll(); }

Result<Json> SqlFacility::load(const std::string& db) {
  if (!isValidDatabaseName(db)) return fail(invalidName(db));
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_.count(db) != 0) return Json(db);

  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return fail("failed to create the data folder " + folder_.string() + ": " + ec.message());

  const auto path = folder_ / db.substr(kScheme.size());
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  DatabaseHandle handle(raw);
  if (rc != SQLITE_OK) {
    if (!handle) return fail("error returned from database: out of memory");
    return fail(databaseError(handle.get()));
  }
  sqlite3_busy_timeout(handle.get(), kBusyTimeoutMs);
  const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";
  if (sqlite3_exec(handle.get(), setup, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(databaseError(handle.get()));
  // journal_mode reports a refusal as its answer, not as an error.
  std::string mode;
  sqlite3_exec(
      handle.get(), "PRAGMA journal_mode;",
      +[](void* out, int n, char** values, char**) -> int {
        if (n > 0 && values[0] != nullptr) *static_cast<std::string*>(out) = values[0];
        return 0;
      },
      &mode, nullptr);
  if (mode != "wal")
    log::warn("sql", db + " could not use write-ahead logging; journal mode is " + mode);

  auto connection = std::make_shared<Connection>();
  connection->db = std::move(handle);
  open_.emplace(db, std::move(connection));
  return Json(db);
}

Result<std::shared_ptr<SqlFacility::Connection>> SqlFacility::connection(const std::string& db) {
  if (!isValidDatabaseName(db)) return fail(invalidName(db));
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(db);
  if (it == open_.end()) return fail("database " + db + " not loaded");
  return it->second;
}

Result<Json> SqlFacility::execute(const std::string& db, const std::string& query,
                                  const Json& values) {
  auto conn = connection(db);
  if (!conn) return fail(conn.error());
  std::lock_guard<std::mutex> lock(conn.value()->mutex);
  sqlite3* handle = conn.value()->db.get();
  auto outcome = runCall(handle, query, values, false);
  if (!outcome) return fail(outcome.error());
  return Json{{"rowsAffected", outcome.value().rowsAffected},
              {"lastInsertId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(handle))}};
}

Result<Json> SqlFacility::select(const std::string& db, const std::string& query,
                                 const Json& values) {
  auto conn = connection(db);
  if (!conn) return fail(conn.error());
  std::lock_guard<std::mutex> lock(conn.value()->mutex);
  auto outcome = runCall(conn.value()->db.get(), query, values, true);
  if (!outcome) return fail(outcome.error());
  return std::move(outcome.value().rows);
}

Result<Json> SqlFacility::executeWithBytes(const std::string& db, const std::string& query,
                                           const Json& values, const Bytes& bytes,
                                           std::size_t position, bool asBase64) {
  if (!values.is_null() && !values.is_array()) return fail("query values must be an array");
  if (position == 0 || position > 999) return fail("the byte value needs a position from 1 to 999");
  Json bound = values.is_array() ? values : Json::array();
  while (bound.size() < position) bound.push_back(nullptr);
  bound[position - 1] = asBase64 ? Json(encodeBase64(bytes)) : Json::binary(bytes);
  return execute(db, query, bound);
}

Result<std::pair<Json, Bytes>> SqlFacility::selectBytes(const std::string& db,
                                                        const std::string& query,
                                                        const Json& values,
                                                        const std::string& column,
                                                        bool fromBase64) {
  if (!values.is_null() && !values.is_array()) return fail("query values must be an array");
  if (query.find('\0') != std::string::npos) return fail("query contains a NUL character");
  if (query.size() > static_cast<std::size_t>(INT_MAX)) return fail("query is too long");
  auto conn = connection(db);
  if (!conn) return fail(conn.error());
  std::lock_guard<std::mutex> lock(conn.value()->mutex);
  sqlite3* handle = conn.value()->db.get();

  // One statement; its first row is read in place, so the file's text is
  // decoded straight from SQLite's buffer without a copy into JSON.
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(handle, query.c_str(), static_cast<int>(query.size()), &raw, &tail) !=
      SQLITE_OK)
    return fail(databaseError(handle));
  Statement stmt(raw);
  if (!stmt) return fail("the query holds no statement");
  for (const char* rest = tail; rest != nullptr && *rest != '\0'; ++rest)
    if (std::isspace(static_cast<unsigned char>(*rest)) == 0 && *rest != ';')
      return fail("the byte path runs one statement at a time");
  if (auto bound = bindParameters(handle, stmt.get(), values.is_array() ? values : Json::array());
      !bound)
    return fail(bound.error());

  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) return std::pair<Json, Bytes>{Json(nullptr), Bytes{}};
  if (rc != SQLITE_ROW) return fail(databaseError(handle));

  Json row = Json::object();
  int target = -1;
  const int columns = sqlite3_column_count(stmt.get());
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt.get(), c);
    if (name != nullptr && column == name) {
      target = c;
    } else {
      row[validUtf8(name != nullptr ? name : "")] = columnValue(stmt.get(), c);
    }
  }
  if (target < 0) return fail("the query has no column " + column);

  Bytes bytes;
  const int type = sqlite3_column_type(stmt.get(), target);
  if (type == SQLITE_TEXT && fromBase64) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), target));
    std::string_view view(text != nullptr ? text : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), target)));
    if (view.rfind("data:", 0) == 0) view.remove_prefix(std::min(view.size(), view.find(',') + 1));
    auto decoded = decodeBase64(view);
    if (!decoded) return fail("column " + column + " does not hold Base64: " + decoded.error());
    bytes = std::move(decoded.value());
  } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt.get(), target));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), target));
    if (data != nullptr) bytes.assign(data, data + size);
  } else if (type != SQLITE_NULL) {
    return fail("column " + column + " holds neither text nor bytes");
  }
  return std::pair<Json, Bytes>{std::move(row), std::move(bytes)};
}

Result<Json> SqlFacility::close(const std::string& db) {
  if (!isValidDatabaseName(db)) return fail(invalidName(db));
  std::shared_ptr<Connection> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(db);
    if (it == open_.end()) return Json(false);
    closing = std::move(it->second);
    open_.erase(it);
  }
  // Wait for a statement still running on it; the handle closes with the
  // last reference.
  { std::lock_guard<std::mutex> wait(closing->mutex); }
  return Json(true);
}

void SqlFacility::closeAll() {
  std::map<std::string, std::shared_ptr<Connection>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(open_);
  }
  for (auto& [name, connection] : closing) {
    std::lock_guard<std::mutex> wait(connection->mutex);
  }
}

namespace {

// "base64" (the default) or "blob": how the byte value sits in its column.
Result<bool> byteEncoding(const Json& args) {
  const std::string encoding = args.value("encoding", std::string("base64"));
  if (encoding == "base64") return true;
  if (encoding == "blob") return false;
  return fail("invalid args: `encoding` must be \"base64\" or \"blob\"");
}

}  // namespace

// Every database command runs on the database lane: in the order the page sent
// them (an answer saved twice must not land in the wrong order), and never
// behind a slow network call.
void registerSqlCommands(Dispatcher& dispatcher) {
  dispatcher.add({"sql_load",
                  {{"db", ArgType::String}},
                  true,
                  [](const Call& call) -> CommandResult {
                    auto r = call.host.sql().load(call.args.at("db").get<std::string>());
                    if (!r) return fail(r.error());
                    return Reply(std::move(r.value()));
                  },
                  true});
  dispatcher.add(
      {"sql_execute",
       {{"db", ArgType::String}, {"query", ArgType::String}, {"values", ArgType::Array, false}},
       true,
       [](const Call& call) -> CommandResult {
         auto r = call.host.sql().execute(call.args.at("db").get<std::string>(),
                                          call.args.at("query").get<std::string>(),
                                          call.args.value("values", Json()));
         if (!r) return fail(r.error());
         return Reply(std::move(r.value()));
       },
       true});
  dispatcher.add(
      {"sql_select",
       {{"db", ArgType::String}, {"query", ArgType::String}, {"values", ArgType::Array, false}},
       true,
       [](const Call& call) -> CommandResult {
         auto r = call.host.sql().select(call.args.at("db").get<std::string>(),
                                         call.args.at("query").get<std::string>(),
                                         call.args.value("values", Json()));
         if (!r) return fail(r.error());
         return Reply(std::move(r.value()));
       },
       true});
  // Byte paths for large files kept in a database (see executeWithBytes and
  // selectBytes): the bytes travel beside the JSON as the call's binary
  // argument and the reply's `data`.
  dispatcher.add({"sql_execute_bytes",
                  {{"db", ArgType::String},
                   {"query", ArgType::String},
                   {"values", ArgType::Array, false},
                   {"data", ArgType::Any},
                   {"dataParam", ArgType::Integer},
                   {"encoding", ArgType::String, false}},
                  true,
                  [](const Call& call) -> CommandResult {
                    auto encoding = byteEncoding(call.args);
                    if (!encoding) return fail(encoding.error());
                    const auto position = call.args.at("dataParam").get<std::int64_t>();
                    auto r = call.host.sql().executeWithBytes(
                        call.args.at("db").get<std::string>(),
                        call.args.at("query").get<std::string>(), call.args.value("values", Json()),
                        call.bytes, position > 0 ? static_cast<std::size_t>(position) : 0,
                        encoding.value());
                    if (!r) return fail(r.error());
                    return Reply(std::move(r.value()));
                  },
                  true});
  dispatcher.add(
      {"sql_select_bytes",
       {{"db", ArgType::String},
        {"query", ArgType::String},
        {"values", ArgType::Array, false},
        {"column", ArgType::String},
        {"encoding", ArgType::String, false}},
       true,
       [](const Call& call) -> CommandResult {
         auto encoding = byteEncoding(call.args);
         if (!encoding) return fail(encoding.error());
         auto r = call.host.sql().selectBytes(
             call.args.at("db").get<std::string>(), call.args.at("query").get<std::string>(),
             call.args.value("values", Json()), call.args.at("column").get<std::string>(),
             encoding.value());
         if (!r) return fail(r.error());
         auto& [row, bytes] = r.value();
         if (row.is_null()) return Reply(Json{{"row", nullptr}});
         return Reply::withBytes(Json{{"row", std::move(row)}}, "data", std::move(bytes));
       },
       true});
  dispatcher.add({"sql_close",
                  {{"db", ArgType::String, false}},
                  true,
                  [](const Call& call) -> CommandResult {
                    auto it = call.args.find("db");
                    if (it == call.args.end() || it->is_null()) {
                      call.host.sql().closeAll();
                      return Reply(Json(true));
                    }
                    auto r = call.host.sql().close(it->get<std::string>());
                    if (!r) return fail(r.error());
                    return Reply(std::move(r.value()));
                  },
                  true});
}

}  // namespace korvane
