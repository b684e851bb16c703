// The portal's SQLite database: one connection behind one mutex, RAII statements and
// transactions, the schema, and the per-user, per-campus section versions behind the digest.
#pragma once

#include "common.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devportal {

// Raised only for faults of the database itself (disk, corrupt file, a wrong statement); the
// route layer turns it into a 500 reply. Request-level failures travel as ApiResult values.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;

  template <typename... Args>
  Stmt& bind(const Args&... args) {
    int index = 1;
    (bindOne(index++, args), ...);
    return *this;
  }

  // Advances to the next row; false when done.
  bool step();
  // Runs a statement that returns no rows; returns the number of changed rows.
  int run();
  // Ready for another round of bind / step.
  void reset();

  [[nodiscard]] std::string text(int col) const;
  [[nodiscard]] std::optional<std::string> optText(int col) const;
  [[nodiscard]] std::int64_t i64(int col) const;
  [[nodiscard]] double real(int col) const;
  [[nodiscard]] bool isNull(int col) const;
  // The column as JSON: null, number or string.
  [[nodiscard]] Json json(int col) const;
  // The row as an object keyed by column name (names written camelCase in the SELECT).
  [[nodiscard]] Json row() const;

 private:
  void bindOne(int i, const std::string& v);
  void bindOne(int i, const char* v);
  void bindOne(int i, std::string_view v);
  void bindOne(int i, std::int64_t v);
  void bindOne(int i, int v);
  void bindOne(int i, bool v);
  void bindOne(int i, double v);
  void bindOne(int i, std::nullptr_t);
  void bindOne(int i, const std::optional<std::string>& v);
  void bindOne(int i, const std::optional<double>& v);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Every use of the connection happens while holding this lock.
  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }
  void exec(const std::string& sql);

  // Rows of a query as a JSON array of objects (see Stmt::row).
  template <typename... Args>
  Json rows(std::string_view sql, const Args&... args) {
    Stmt s = prepare(sql);
    s.bind(args...);
    Json out = Json::array();
    while (s.step()) out.push_back(s.row());
    return out;
  }
  // The first row of a query, or null.
  template <typename... Args>
  Json first(std::string_view sql, const Args&... args) {
    Stmt s = prepare(sql);
    s.bind(args...);
    if (s.step()) return s.row();
    return nullptr;
  }

  // Section versions. "*" as the user or campus key means every user or every campus.
  void bump(const std::string& userKey, const std::string& campusKey,
            std::initializer_list<std::string_view> sections);
  std::int64_t sectionVersion(const std::string& userKey, const std::string& campusKey,
                              const std::string& section);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  void createSchema();

  sqlite3* db_;
  std::mutex mutex_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed. Nested use becomes a savepoint.
class Transaction {
 public:
  explicit Transaction(Store& store);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Store& store_;
  std::string name_;
  bool done_ = false;
};

}  // namespace korvane::devportal
