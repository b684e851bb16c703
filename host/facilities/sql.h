// SQLite databases for the UI, one kept connection per database, in the
// per-user data folder. Database names come from the page as "sqlite:NAME.db"
// and are checked against a fixed pattern: no path ever comes from the page.
#pragma once

#include "commands/result.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvane {

class Dispatcher;

// True when `db` is "sqlite:" followed by a plain file name ending ".db".
bool isValidDatabaseName(const std::string& db);

class SqlFacility {
 public:
  explicit SqlFacility(std::filesystem::path folder);
  ~SqlFacility();
  SqlFacility(const SqlFacility&) = delete;
  SqlFacility& operator=(const SqlFacility&) = delete;

  Result<Json> load(const std::string& db);  // returns the db string
  // {rowsAffected, lastInsertId}
  Result<Json> execute(const std::string& db, const std::string& query, const Json& values);
  // array of row objects, column name to value
  Result<Json> select(const std::string& db, const std::string& query, const Json& values);
  // Like execute, with the value at `position` (1-based) of `values` taken
  // from `bytes`: as their Base64 text when `asBase64`, else as a BLOB. Large
  // files reach a Base64 column without travelling as JSON text.
  Result<Json> executeWithBytes(const std::string& db, const std::string& query, const Json& values,
                                const Bytes& bytes, std::size_t position, bool asBase64);
  // The first row of the query's result without `column`, and that column's
  // bytes: its text decoded from Base64 (a "data:" URL prefix is skipped)
  // when `fromBase64`, else a BLOB or text as stored. No row: a null row.
  Result<std::pair<Json, Bytes>> selectBytes(const std::string& db, const std::string& query,
                                             const Json& values, const std::string& column,
                                             bool fromBase64);
  Result<Json> close(const std::string& db);  // true when a connection was closed
  void closeAll();

 private:
  struct Connection;
  // Shared so that a close while another thread still runs a statement on
  // the connection leaves it alive until that statement is done.
  Result<std::shared_ptr<Connection>> connection(const std::string& db);
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> open_;
};

void registerSqlCommands(Dispatcher& dispatcher);

}  // namespace korvane
