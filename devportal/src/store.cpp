/*
 * Wraps SQLite's C calls in objects that free what they hold and turn failed prepare, step and
 * exec calls into StoreError. Store::open makes the connection and its tables. After that a caller
 * takes the store's lock, prepares a Stmt, binds values, steps and reads columns, grouping writes
 * that belong together in a Transaction. No method here takes the mutex itself, so the caller must
 * hold it for the whole sequence. Stmt and Transaction borrow the connection and must not outlive
 * the Store.
 */
#include "store.h"

#include <atomic>

namespace korvane::devportal {

namespace {

// Runs at each open, so every statement is IF NOT EXISTS: tables already in the file stay as they
// are, and an edited column list has no effect on them. The composite primary keys of
// section_versions, sync_mutations and temp_ids are also the ON CONFLICT targets of the upserts,
// which fail to prepare if key and target differ. Only columns with REFERENCES are checked by the
// database; other ids, such as students.school_id, are plain text. Admission numbers are unique
// per school, so two schools may use the same one.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS groups (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, subdomain TEXT NOT NULL UNIQUE, email TEXT,
  logo_url TEXT, theme_primary TEXT, theme_secondary TEXT,
  offline_auth_max_days INTEGER NOT NULL DEFAULT 0, is_multi_campus INTEGER NOT NULL DEFAULT 0,
  is_demo_locked INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'ACTIVE',
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS schools (
  id TEXT PRIMARY KEY, group_id TEXT NOT NULL REFERENCES groups(id), name TEXT NOT NULL,
  campus_name TEXT, address TEXT, theme_primary TEXT, theme_secondary TEXT,
  status TEXT NOT NULL DEFAULT 'ACTIVE', created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, group_id TEXT NOT NULL REFERENCES groups(id), school_id TEXT,
  role TEXT NOT NULL, name TEXT NOT NULL, email TEXT, email_lc TEXT, role_title TEXT,
  phone TEXT, gender TEXT, password_hash TEXT, must_change_password INTEGER NOT NULL DEFAULT 0,
  account_state TEXT NOT NULL DEFAULT 'ACTIVE', is_approved INTEGER NOT NULL DEFAULT 1,
  totp_secret_sealed TEXT, totp_last_step INTEGER NOT NULL DEFAULT -1,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS users_email ON users(group_id, email_lc);
CREATE TABLE IF NOT EXISTS students (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL UNIQUE REFERENCES users(id),
  school_id TEXT NOT NULL, first_name TEXT NOT NULL, last_name TEXT NOT NULL, middle_name TEXT,
  admission_number TEXT NOT NULL, admission_lc TEXT NOT NULL, gender TEXT, date_of_birth TEXT,
  class_id TEXT, class_arm_id TEXT, status TEXT NOT NULL DEFAULT 'ACTIVE', passport_photo TEXT,
  parent_name TEXT, parent_phone TEXT, parent_email TEXT, address TEXT,
  created_at INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS students_admission ON students(school_id, admission_lc);
CREATE TABLE IF NOT EXISTS backup_codes (
  user_id TEXT NOT NULL, code_hash TEXT NOT NULL, used_at INTEGER,
  PRIMARY KEY (user_id, code_hash));
CREATE TABLE IF NOT EXISTS auth_sessions (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE,
  campus_id TEXT, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,
  revoked_at INTEGER, last_seen_at INTEGER, client_version TEXT, client_platform TEXT);
CREATE TABLE IF NOT EXISTS reset_tokens (
  token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, expires_at INTEGER NOT NULL,
  used_at INTEGER);
CREATE TABLE IF NOT EXISTS registration_codes (
  id TEXT PRIMARY KEY, subdomain TEXT NOT NULL, school_email TEXT NOT NULL,
  code_hash TEXT NOT NULL, expires_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,
  used_at INTEGER);
CREATE TABLE IF NOT EXISTS academic_sessions (
  id TEXT PRIMARY KEY, school_id TEXT NOT NULL, name TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 0, start_date TEXT, end_date TEXT);
CREATE TABLE IF NOT EXISTS terms (
  id TEXT PRIMARY KEY, session_id TEXT NOT NULL, school_id TEXT NOT NULL, name TEXT NOT NULL,
  ordinal INTEGER NOT NULL, is_active INTEGER NOT NULL DEFAULT 0, start_date TEXT,
  end_date TEXT);
CREATE TABLE IF NOT EXISTS classes (
  id TEXT PRIMARY KEY, school_id TEXT NOT NULL, name TEXT NOT NULL, ordinal INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS class_arms (
  id TEXT PRIMARY KEY, class_id TEXT NOT NULL, school_id TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS subjects (
  id TEXT PRIMARY KEY, school_id TEXT NOT NULL, name TEXT NOT NULL, code TEXT);
CREATE TABLE IF NOT EXISTS subject_placements (
  id TEXT PRIMARY KEY, school_id TEXT NOT NULL, subject_id TEXT NOT NULL,
  class_id TEXT NOT NULL, class_arm_id TEXT);
CREATE TABLE IF NOT EXISTS class_teacher_assignments (
  id TEXT PRIMARY KEY, teacher_user_id TEXT NOT NULL, school_id TEXT NOT NULL,
  class_id TEXT NOT NULL, class_arm_id TEXT);
CREATE TABLE IF NOT EXISTS subject_assignments (
  id TEXT PRIMARY KEY, teacher_user_id TEXT NOT NULL, school_id TEXT NOT NULL,
  subject_id TEXT NOT NULL, class_id TEXT NOT NULL, class_arm_id TEXT);
CREATE TABLE IF NOT EXISTS parent_children (
  parent_user_id TEXT NOT NULL, student_id TEXT NOT NULL, created_at INTEGER NOT NULL,
  PRIMARY KEY (parent_user_id, student_id));
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY, group_id TEXT NOT NULL, school_id TEXT, user_id TEXT, audience TEXT,
  source TEXT NOT NULL, category TEXT, title TEXT NOT NULL, body TEXT NOT NULL,
  sender_name TEXT, route_tab TEXT, attachment_json TEXT, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS notifications_group ON notifications(group_id, created_at);
CREATE TABLE IF NOT EXISTS notification_reads (
  user_id TEXT NOT NULL, notification_id TEXT NOT NULL, read_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, notification_id));
CREATE TABLE IF NOT EXISTS score_submissions (
  id TEXT PRIMARY KEY, school_id TEXT NOT NULL, teacher_user_id TEXT NOT NULL,
  subject_id TEXT NOT NULL, class_id TEXT NOT NULL, class_arm_id TEXT, term_id TEXT NOT NULL,
  session_id TEXT NOT NULL, status TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS bills (
  id TEXT PRIMARY KEY, school_id TEXT NOT NULL, class_id TEXT, term_id TEXT, session_id TEXT,
  title TEXT NOT NULL, description TEXT, status TEXT NOT NULL, items_json TEXT NOT NULL,
  total_amount REAL NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS report_statuses (
  id TEXT PRIMARY KEY, student_id TEXT NOT NULL, school_id TEXT NOT NULL,
  term_id TEXT NOT NULL, session_id TEXT NOT NULL, is_published INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS section_versions (
  user_key TEXT NOT NULL, campus_key TEXT NOT NULL, section TEXT NOT NULL,
  version INTEGER NOT NULL, PRIMARY KEY (user_key, campus_key, section));
CREATE TABLE IF NOT EXISTS sync_mutations (
  user_id TEXT NOT NULL, mutation_id TEXT NOT NULL, action TEXT NOT NULL,
  result_json TEXT, applied_count INTEGER NOT NULL DEFAULT 0,
  delivery_count INTEGER NOT NULL DEFAULT 0, first_seen_at INTEGER NOT NULL,
  applied_at INTEGER, PRIMARY KEY (user_id, mutation_id));
CREATE TABLE IF NOT EXISTS temp_ids (
  user_id TEXT NOT NULL, client_temp_id TEXT NOT NULL, server_id TEXT NOT NULL,
  PRIMARY KEY (user_id, client_temp_id));
CREATE TABLE IF NOT EXISTS uploads (
  storage_path TEXT PRIMARY KEY, file_key TEXT NOT NULL, content_type TEXT NOT NULL,
  size INTEGER NOT NULL, sha256 TEXT NOT NULL, group_id TEXT NOT NULL, uploaded_by TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS enotes (
  id TEXT PRIMARY KEY, batch_id TEXT NOT NULL, group_id TEXT NOT NULL, school_id TEXT NOT NULL,
  subject_id TEXT NOT NULL, class_id TEXT, title TEXT NOT NULL, description TEXT,
  storage_path TEXT NOT NULL, file_name TEXT NOT NULL, mime_type TEXT NOT NULL,
  file_type TEXT, file_size INTEGER NOT NULL, uploader_id TEXT NOT NULL,
  uploader_role TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS enotes_campus ON enotes(school_id, created_at);
CREATE TABLE IF NOT EXISTS enote_targets (
  enote_id TEXT NOT NULL, class_arm_id TEXT NOT NULL, PRIMARY KEY (enote_id, class_arm_id));
CREATE TABLE IF NOT EXISTS storage_alerts (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, campus_id TEXT, route TEXT, provider TEXT,
  context TEXT, file_name TEXT, file_size INTEGER, status_code INTEGER, raw_error TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cbt_exams (
  id TEXT PRIMARY KEY, group_id TEXT NOT NULL, school_id TEXT NOT NULL, status TEXT NOT NULL,
  record_json TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS cbt_exams_campus ON cbt_exams(school_id, created_at);
CREATE TABLE IF NOT EXISTS cbt_submissions (
  id TEXT PRIMARY KEY, exam_id TEXT NOT NULL, student_id TEXT NOT NULL, school_id TEXT NOT NULL,
  uploaded_by TEXT NOT NULL, exam_title TEXT, subject_name TEXT, subject_id TEXT,
  assessment_type TEXT, answers_json TEXT NOT NULL, integrity_json TEXT, submission_method TEXT,
  started_at TEXT, submitted_at INTEGER NOT NULL, received_at INTEGER NOT NULL,
  status TEXT NOT NULL, grading_json TEXT NOT NULL, score REAL, max_score REAL, percentage REAL,
  remark TEXT, graded_at INTEGER, reset_reason TEXT, reset_at INTEGER, superseded_at INTEGER);
CREATE INDEX IF NOT EXISTS cbt_submissions_student ON cbt_submissions(student_id, exam_id);
CREATE TABLE IF NOT EXISTS cbt_receipts (
  submission_id TEXT PRIMARY KEY, exam_id TEXT, student_id TEXT, uploaded_by TEXT,
  count INTEGER NOT NULL, accepted INTEGER NOT NULL DEFAULT 0, last_status INTEGER,
  first_at INTEGER NOT NULL, last_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cbt_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)SQL";

// sqlite3_errmsg describes the most recent call on the connection, so this has to run right after
// the failing call, before another one replaces the text.
[[noreturn]] void raise(sqlite3* db, const std::string& what) {
  throw StoreError(what + ": " + sqlite3_errmsg(db));
}

}  // namespace

// The length is passed because a string_view need not end in a NUL. Only the first statement of
// the text is compiled; scripts with several go through Store::exec. On failure SQLite leaves
// stmt_ null, so nothing leaks although the destructor does not run for a constructor that throws.
Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    // Quotes at most the first 80 characters, enough to recognise the statement without copying a
    // long query into the message.
    raise(db, "prepare failed for \"" + std::string(sql.substr(0, 80)) + "\"");
  }
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

// The source gives up its handle, since two owners would finalize it twice. Finalizing the null
// left behind does nothing.
Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

// A row and normal completion are the two good outcomes; everything else, such as a constraint
// violation or a busy database, throws. Column readers are valid only after a true return and
// until the next step or reset.
bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  raise(db_, "step failed");
}

// SQLite refuses to bind to a statement that has been stepped and not reset, so the reset is
// needed between rounds. It keeps the old values, and clearing them makes a parameter left out of
// the next bind NULL instead of stale.
void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Steps to the end because a write is complete only once SQLite reports done. The count is that of
// the latest INSERT, UPDATE or DELETE on the connection, so it means nothing after other kinds of
// statement.
int Stmt::run() {
  while (step()) {
  }
  return sqlite3_changes(db_);
}

std::string Stmt::text(int col) const {
  // The text is fetched before its size: fetching may convert the value, and the byte count must
  // be that of the converted form. Columns count from 0, while bound parameters count from 1.
  const unsigned char* t = sqlite3_column_text(stmt_, col);
  // NULL reads as an empty string here; optText keeps the two apart.
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::optText(int col) const {
  // The type is tested before the text is read, because SQLite leaves the reported type undefined
  // after a conversion.
  if (isNull(col)) return std::nullopt;
  return text(col);
}

std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }
bool Stmt::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// Goes by the type of the stored value, not the declared column type. Flags kept as INTEGER
// therefore come out as 0 or 1, not as false or true.
Json Stmt::json(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return i64(col);
    case SQLITE_FLOAT:
      return real(col);
    default:
      return text(col);
  }
}

Json Stmt::row() const {
  Json out = Json::object();
  int n = sqlite3_column_count(stmt_);
  // The keys are the names or aliases in the SELECT, so renaming an alias changes the JSON that
  // callers read. If two columns share a name, the later one wins.
  for (int i = 0; i < n; ++i) out[sqlite3_column_name(stmt_, i)] = json(i);
  return out;
}

void Stmt::bindOne(int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers may bind temporaries that are
  // gone before the statement is stepped. The explicit length keeps embedded NULs.
  sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
// This overload also catches string literals, which would otherwise convert to bool and be stored
// as 1. A null pointer becomes SQL NULL.
void Stmt::bindOne(int i, const char* v) {
  if (!v) {
    sqlite3_bind_null(stmt_, i);
  } else {
    sqlite3_bind_text(stmt_, i, v, -1, SQLITE_TRANSIENT);
  }
}
// A default-constructed view has a null data pointer and binds NULL, whereas an empty std::string
// binds an empty text.
void Stmt::bindOne(int i, std::string_view v) {
  sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void Stmt::bindOne(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
void Stmt::bindOne(int i, int v) { sqlite3_bind_int64(stmt_, i, v); }
void Stmt::bindOne(int i, bool v) { sqlite3_bind_int64(stmt_, i, v ? 1 : 0); }
void Stmt::bindOne(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
void Stmt::bindOne(int i, std::nullptr_t) { sqlite3_bind_null(stmt_, i); }
// An absent value is stored as NULL, so it reads back through optText as absent again.
void Stmt::bindOne(int i, const std::optional<std::string>& v) {
  if (v) {
    bindOne(i, *v);
  } else {
    sqlite3_bind_null(stmt_, i);
  }
}

void Stmt::bindOne(int i, const std::optional<double>& v) {
  if (v) {
    bindOne(i, *v);
  } else {
    sqlite3_bind_null(stmt_, i);
  }
}

// Failures come back as a Result, not as an exception, including a StoreError raised while the
// tables are created. NOMUTEX turns off SQLite's own locking of the connection, which leaves the
// store's mutex as the only thing keeping threads apart.
Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message and must be closed. The
    // text is copied first because closing frees it; closing null is harmless.
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail("Unable to open portal database " + file.string() + ": " + msg);
  }
  // From here the Store owns the connection, so the early return below closes it through the
  // destructor.
  std::unique_ptr<Store> store(new Store(db));
  try {
    // Foreign keys are off by default and set per connection, and the setting is ignored inside a
    // transaction, so it comes before any other work. With WAL, synchronous=NORMAL may lose the
    // last commits in a power cut but does not corrupt the file.
    store->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    store->createSchema();
  } catch (const StoreError& e) {
    return fail(e.what());
  }
  return store;
}

// Every Stmt has to be destroyed first: with one still open, sqlite3_close refuses and the
// connection stays open.
Store::~Store() { sqlite3_close(db_); }

// Accepts several statements separated by semicolons and stops at the first that fails; those
// before it keep their effect unless a surrounding transaction is rolled back.
void Store::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied into a string and freed before the throw.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw StoreError("exec failed: " + msg);
  }
}

void Store::createSchema() { exec(kSchema); }

// The first bump of a key stores 1 and later ones add 1, so a version only grows. One statement
// serves all sections. Bumping inside the caller's Transaction makes the new version and the data
// change appear or vanish together.
void Store::bump(const std::string& userKey, const std::string& campusKey,
                 std::initializer_list<std::string_view> sections) {
  Stmt s = prepare(
      "INSERT INTO section_versions (user_key, campus_key, section, version) VALUES (?,?,?,1) "
      "ON CONFLICT (user_key, campus_key, section) DO UPDATE SET version = version + 1");
  for (std::string_view section : sections) {
    s.bind(userKey, campusKey, section);
    s.run();
    s.reset();
  }
}

// Looks up exactly the given keys and does not fold in the "*" rows; a caller who wants those asks
// for them separately. 0 means never bumped, which cannot be confused with a stored version, as
// those start at 1.
std::int64_t Store::sectionVersion(const std::string& userKey, const std::string& campusKey,
                                   const std::string& section) {
  Stmt s = prepare(
      "SELECT version FROM section_versions WHERE user_key = ? AND campus_key = ? AND "
      "section = ?");
  s.bind(userKey, campusKey, section);
  return s.step() ? s.i64(0) : 0;
}

// A savepoint opened outside a transaction starts one, and one opened inside nests, so the same
// code serves both cases. The counter gives each its own name: with sp4 open, an inner sp5 can be
// undone without touching the work of sp4.
Transaction::Transaction(Store& store) : store_(store) {
  static std::atomic<unsigned> counter{0};
  name_ = "sp" + std::to_string(counter++);
  store_.exec("SAVEPOINT " + name_);
}

Transaction::~Transaction() {
  if (done_) return;
  try {
    // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE removes it and,
    // for the outermost one, ends the transaction. The exception is caught because one leaving a
    // destructor would terminate the program.
    store_.exec("ROLLBACK TO " + name_ + "; RELEASE " + name_);
  } catch (const StoreError&) {
    // Nothing more can be done while unwinding; the connection stays usable for the next call.
  }
}

void Transaction::commit() {
  // Releasing the outermost savepoint commits; releasing an inner one only hands its changes to
  // the outer, which can still undo them. done_ is set afterwards, so if the release throws, the
  // destructor still rolls back.
  store_.exec("RELEASE " + name_);
  done_ = true;
}

}  // namespace korvane::devportal
