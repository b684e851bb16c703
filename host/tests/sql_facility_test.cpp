// The SQL facility against real SQLite files in a temporary data folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/base64.h"
#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "facilities/sql.h"
#include "tests/fake_shell.h"

namespace korvane {
namespace {

using testing::FakeHost;

// Walks a table of names through isValidDatabaseName, the check that keeps a database file inside
// the data folder. The prefix must be exactly lower-case "sqlite:", the ending exactly ".db", and
// a stem with a separator, a double dot, a space or a leading dot or dash is refused.
TEST(SqlDatabaseName, AcceptsOnlyPlainFileNamesEndingInDb) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The longest stem accepted: 64 characters pass, and the case that appends one more 'a' gives 65
  // and fails.
  const std::string maxStem(64, 'a');
  // The two cases with an embedded NUL pass an explicit length (13 and 12), because building a
  // std::string from the bare literal would stop at the NUL and test a shorter name.
  const std::vector<Case> cases = {
      {"sqlite:korvane_portal.db", true},
      {"sqlite:korvane_cbt.db", true},
      {"sqlite:a.db", true},
      {"sqlite:_x.db", true},
      {"sqlite:9-lives.v2.db", true},
      {"sqlite:" + maxStem + ".db", true},
      {"sqlite:" + maxStem + "a.db", false},  // stem longer than 64
      {"sqlite:../x.db", false},
      {"sqlite:/etc/x.db", false},
      {"sqlite:a/b.db", false},
      {"sqlite:a\\b.db", false},
      {"sqlite:..\\x.db", false},
      {"sqlite:x.sqlite", false},
      {"sqlite:x.DB", false},
      {"sqlite:x.db.bak", false},
      {"sqlite:", false},
      {"sqlite:.db", false},
      {"sqlite:..db", false},
      {"sqlite:a..b.db", false},
      {"sqlite:.hidden.db", false},
      {"sqlite:-x.db", false},
      {"sqlite:my db.db", false},
      {"sqlite:x\tdb.db", false},
      {std::string("sqlite:x\0y.db", 13), false},
      {std::string("sqlite:x.db\0", 12), false},
      {"sqlite:caf\xc3\xa9.db", false},
      {"sqlite:x.db ", false},
      {" sqlite:x.db", false},
      {"SQLITE:x.db", false},
      {"x.db", false},
      {"/tmp/x.db", false},
      {"../x.db", false},
      {"/etc/x.db", false},
      {"a/b.db", false},
      {"sqlite::memory:", false},
      {"", false},
  };
  // The name is streamed into the failure message, since the loop would otherwise not show which
  // case broke.
  for (const auto& c : cases) EXPECT_EQ(isValidDatabaseName(c.name), c.valid) << c.name;
}

// Runs SQL commands by name through a real dispatcher against a fake host. gtest builds a new
// fixture for each test, so a test has to load its database itself before exec or select can work.
class SqlFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override { registerSqlCommands(dispatcher); }

  // Makes no assertion and returns the whole result. Worker threads use it to count failures
  // themselves, and the byte tests use it to reach bytes and bytesKey, which ok() drops.
  CommandResult call(const std::string& name, const Json& args) {
    return dispatcher.invokeNow(name, args, fake.host);
  }
  // Expects success and unwraps the JSON value. A failure is recorded but does not stop the test;
  // the caller then gets a null Json, so its own comparison usually fails as well.
  Json ok(const std::string& name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok()) << name << " " << args.dump() << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value().value : Json();
  }
  // Expects failure and returns the message. An unexpected success is recorded and gives an empty
  // string, which cannot match a message the tests look for.
  std::string error(const std::string& name, const Json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args.dump() << " unexpectedly succeeded";
    return r.ok() ? std::string() : r.error();
  }
  // Shorthand bound to the fixture's db. Calls on another database, or calls that leave out
  // `values`, have to go through ok() or call().
  Json exec(const std::string& query, const Json& values = Json::array()) {
    return ok("sql_execute", {{"db", db}, {"query", query}, {"values", values}});
  }
  Json select(const std::string& query, const Json& values = Json::array()) {
    return ok("sql_select", {{"db", db}, {"query", query}, {"values", values}});
  }

  // Declared before the dispatcher, so it is destroyed after it: whatever the registered commands
  // hold goes away while the host still exists.
  FakeHost fake;
  Dispatcher dispatcher;
  // The part after "sqlite:" is the file name in the data folder; tests that look for
  // korvane_test.db on disk depend on this value.
  const std::string db = "sqlite:korvane_test.db";
};

TEST_F(SqlFacilityTest, LoadCreatesTheFileInTheDataFolderWithWalDurableSettings) {
  EXPECT_EQ(ok("sql_load", {{"db", db}}), Json(db));
  EXPECT_EQ(ok("sql_load", {{"db", db}}), Json(db)) << "loading twice keeps the connection";
  const auto file = fake.host.dataDir() / "korvane_test.db";
  EXPECT_TRUE(std::filesystem::exists(file));

  // WAL mode is stored in the database file, but synchronous, foreign_keys and busy_timeout belong
  // to a connection. Reading them through sql_select shows what the facility's own connection
  // uses.
  EXPECT_EQ(select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(select("PRAGMA synchronous"), Json::parse(R"([{"synchronous":2}])"));  // FULL
  EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_GT(select("PRAGMA busy_timeout")[0]["timeout"].get<int>(), 0);

  // In WAL mode a write goes to the -wal file first. SQLite normally deletes that file when the
  // last connection closes, so the check has to happen while the database is still loaded.
  exec("CREATE TABLE t(x)");
  EXPECT_TRUE(std::filesystem::exists(fake.host.dataDir() / "korvane_test.db-wal"));
}

TEST_F(SqlFacilityTest, RefusesBadNamesAndUnloadedDatabases) {
  // The message must give both the reason and the rejected name, so a caller can see which value
  // was refused.
  for (const std::string bad : {"sqlite:../escape.db", "sqlite:/etc/x.db", "x.db"}) {
    std::string message = error("sql_load", {{"db", bad}});
    EXPECT_NE(message.find("invalid database name"), std::string::npos) << message;
    EXPECT_NE(message.find(bad), std::string::npos) << message;
  }
  // "../escape.db" would land one level above the data folder, so that is where a stray file would
  // show up.
  EXPECT_FALSE(std::filesystem::exists(fake.host.dataDir().parent_path() / "escape.db"));

  EXPECT_EQ(error("sql_execute", {{"db", db}, {"query", "SELECT 1"}}),
            "database " + db + " not loaded");
  EXPECT_EQ(error("sql_select", {{"db", db}, {"query", "SELECT 1"}}),
            "database " + db + " not loaded");
  // Checked after both failed calls, since an open on demand in either of them would have left a
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(fake.host.dataDir() / "korvane_test.db"))
      << "a database is never opened implicitly";
}

TEST_F(SqlFacilityTest, ValuesAreBoundNeverPastedIntoTheQuery) {
  ok("sql_load", {{"db", db}});
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  // Pasted between quotes, this text would close the literal and the statement, and the DROP would
  // then run, because sql_execute accepts several statements in one text.
  const std::string hostile = "x'); DROP TABLE t; --";
  exec("INSERT INTO t(v) VALUES ($1)", Json::array({hostile}));
  exec("INSERT INTO t(v) VALUES (?)", Json::array({"' OR 1=1 --"}));
  EXPECT_EQ(select("SELECT v FROM t ORDER BY id"),
            Json::parse(R"([{"v":"x'); DROP TABLE t; --"},{"v":"' OR 1=1 --"}])"));
  // Pasted in, the condition would become v = '' OR 1=1 and count both rows. Bound as a value it
  // equals one stored string, so the count is 1.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t WHERE v = $1", Json::array({"' OR 1=1 --"})),
            Json::parse(R"([{"n":1}])"));
  // The same idea with no matching row: pasting would give a condition that is true for both rows,
  // binding gives 0.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t WHERE v = ?", Json::array({"x' OR '1'='1"})),
            Json::parse(R"([{"n":0}])"));
}

TEST_F(SqlFacilityTest, PositionalParametersBindByTheirNumber) {
  ok("sql_load", {{"db", db}});
  const Json values = Json::array({"first", "second", "third"});
  // SQLite treats $2 as a named parameter and numbers names by first appearance, so here $2 gets
  // index 1 and $1 gets index 2. Binding values by index would swap them; the digits in the name
  // have to choose the value.
  EXPECT_EQ(select("SELECT $2 AS a, $1 AS b, $2 AS c", values),
            Json::parse(R"([{"a":"second","b":"first","c":"second"}])"));
  EXPECT_EQ(select("SELECT ?3 AS a, ?1 AS b", values),
            Json::parse(R"([{"a":"third","b":"first"}])"));
  // A bare ? takes the next number, so these read values 1 and 2. The third value stays unused,
  // and surplus values are not an error.
  EXPECT_EQ(select("SELECT ? AS a, ? AS b", values),
            Json::parse(R"([{"a":"first","b":"second"}])"));

  // Too few values is an error rather than a silent NULL, which is what SQLite uses for an unbound
  // parameter.
  EXPECT_EQ(error("sql_select", {{"db", db}, {"query", "SELECT $3"}, {"values", {1, 2}}}),
            "query parameter $3 has no value (2 given)");
  // The second bare ? has no number in the text, so the message reports it by its position, ?2.
  EXPECT_EQ(error("sql_select", {{"db", db}, {"query", "SELECT ?, ?"}, {"values", {1}}}),
            "query parameter ?2 has no value (1 given)");
  // Values arrive as a list, so a name has nothing to select from.
  EXPECT_EQ(error("sql_select", {{"db", db}, {"query", "SELECT :name"}, {"values", {1}}}),
            "unsupported query parameter :name: use positional parameters $1, $2, ... or ?");
  // Numbering starts at 1. $0 is refused as unsupported, not reported as a missing value.
  EXPECT_EQ(error("sql_select", {{"db", db}, {"query", "SELECT $0"}, {"values", {1}}}),
            "unsupported query parameter $0: use positional parameters $1, $2, ... or ?");
}

TEST_F(SqlFacilityTest, ValueTypesRoundTrip) {
  ok("sql_load", {{"db", db}});
  // Columns a to h have no declared type, so SQLite applies no conversion and each value keeps the
  // storage class it was bound with.
  exec("CREATE TABLE v(id INTEGER PRIMARY KEY, a, b, c, d, e, f, g, h)");
  // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold. A detour through
  // floating point would return 9007199254740992.
  const Json values = Json::parse(
      R"([null, true, false, 9007199254740993, -42, 1.5, "caf\u00e9 \ud83d\ude00", {"k":[1,2]}, [1,"x"]])");
  exec("INSERT INTO v(a, b, c, d, e, f, g, h, id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, 1)",
       Json::array({values[0], values[1], values[2], values[3], values[4], values[5], values[6],
                    values[7]}));
  Json rows = select("SELECT a, b, c, d, e, f, g, h, typeof(h) AS th FROM v");
  ASSERT_EQ(rows.size(), 1U);
  const Json& row = rows[0];
  EXPECT_TRUE(row["a"].is_null());
  // SQLite has no boolean storage class, so true and false come back as the integers 1 and 0.
  EXPECT_EQ(row["b"], 1);
  EXPECT_EQ(row["c"], 0);
  EXPECT_EQ(row["d"].get<std::int64_t>(), 9007199254740993LL) << "64-bit integers stay exact";
  EXPECT_EQ(row["e"], -42);
  EXPECT_DOUBLE_EQ(row["f"].get<double>(), 1.5);
  EXPECT_EQ(row["g"], "caf\u00e9 \U0001F600");
  EXPECT_EQ(row["h"], R"({"k":[1,2]})") << "objects are stored as their JSON text";
  EXPECT_EQ(row["th"], "text");
  // The outer array is the list of values and the inner one is a single value, stored as JSON text
  // just like an object.
  EXPECT_EQ(select("SELECT $1 AS a", Json::array({Json::array({1, "x"})})),
            Json::parse(R"([{"a":"[1,\"x\"]"}])"));

  // Covers SQLite's result types as literals. A blob comes back as an array of byte numbers, so
  // X'00FF7F' gives 0, 255, 127.
  Json typed =
      select("SELECT 2.0 AS real, 7 AS int, NULL AS none, X'00FF7F' AS blob, x'' AS empty");
  // The type is checked separately because Json compares 2.0 and 2 as equal, so a value check
  // alone would miss a real turned into an integer.
  EXPECT_TRUE(typed[0]["real"].is_number_float());
  EXPECT_DOUBLE_EQ(typed[0]["real"].get<double>(), 2.0);
  EXPECT_TRUE(typed[0]["int"].is_number_integer());
  EXPECT_TRUE(typed[0]["none"].is_null());
  EXPECT_EQ(typed[0]["blob"], Json::parse("[0,255,127]"));
  // An empty blob must stay distinct from NULL. SQLite returns a null pointer for a zero-length
  // blob, so the pointer alone cannot tell them apart.
  EXPECT_EQ(typed[0]["empty"], Json::array());

  // Text that is not UTF-8 still comes back as text JSON can carry.
  Json bad = select("SELECT CAST(X'61FF62' AS TEXT) AS t");
  // The invalid byte 0xFF becomes U+FFFD, encoded EF BF BD. The literal is split because "\xBDb"
  // would read the b as another hex digit.
  EXPECT_EQ(bad[0]["t"],
            "a\xEF\xBF\xBD"
            "b");
  // dump() throws on invalid UTF-8 by default, so without the replacement a result could be read
  // but not serialised.
  EXPECT_NO_THROW((void)bad.dump());
}

TEST_F(SqlFacilityTest, SchemaTextRunsStatementByStatement) {
  ok("sql_load", {{"db", db}});
  // The comments before the first statement and after the last one must not count as statements or
  // cause an error.
  Json r = exec(R"(
    -- portal schema
    CREATE TABLE IF NOT EXISTS a(id INTEGER PRIMARY KEY, name TEXT NOT NULL);
    CREATE INDEX IF NOT EXISTS a_name ON a(name);
    CREATE TABLE IF NOT EXISTS b(id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id));
    INSERT INTO a(name) VALUES ('one'), ('two');
    INSERT INTO b(a_id) VALUES (1);
    /* trailing comment */
  )");
  // rowsAffected is the sum over the text, 2 rows into a plus 1 into b. lastInsertId comes from
  // the last insert, so it is 1 from b, not 2 from a.
  EXPECT_EQ(r, Json::parse(R"({"rowsAffected":3,"lastInsertId":1})"));
  EXPECT_EQ(select("SELECT name FROM a ORDER BY id"),
            Json::parse(R"([{"name":"one"},{"name":"two"}])"));
  // Running the same schema text again is harmless for IF NOT EXISTS parts.
  exec(
      "CREATE TABLE IF NOT EXISTS a(id INTEGER PRIMARY KEY); CREATE INDEX IF NOT EXISTS "
      "a_name ON a(name);");
  // A statement that changes nothing does not report the previous count.
  EXPECT_EQ(exec("CREATE TABLE c(x)")["rowsAffected"], 0);
  EXPECT_EQ(exec("UPDATE a SET name = name || '!'")["rowsAffected"], 2);
  EXPECT_EQ(exec("DELETE FROM b WHERE id = 99")["rowsAffected"], 0);
  // Table a already holds ids 1 and 2, so the next one is 3.
  EXPECT_EQ(exec("INSERT INTO a(name) VALUES ($1)", Json::array({"three"}))["lastInsertId"], 3);
}

TEST_F(SqlFacilityTest, DatabaseErrorsCarrySqliteText) {
  ok("sql_load", {{"db", db}});
  exec("CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p_id INTEGER REFERENCES p(id))");
  EXPECT_EQ(error("sql_select", {{"db", db}, {"query", "SELEC 1"}}),
            "error returned from database: near \"SELEC\": syntax error");
  EXPECT_EQ(error("sql_execute", {{"db", db}, {"query", "INSERT INTO missing VALUES (1)"}}),
            "error returned from database: no such table: missing");
  // Table p is still empty, so 5 has no parent row. The error appears only because foreign_keys is
  // switched on for the connection.
  EXPECT_EQ(error("sql_execute", {{"db", db}, {"query", "INSERT INTO c VALUES (5)"}}),
            "error returned from database: FOREIGN KEY constraint failed");
  // Without BEGIN each statement commits on its own, so the first insert survives when the second
  // repeats its key.
  EXPECT_EQ(error("sql_execute", {{"db", db},
                                  {"query",
                                   "INSERT INTO p VALUES (1); "
                                   "INSERT INTO p VALUES (1)"}}),
            "error returned from database: UNIQUE constraint failed: p.id");
  EXPECT_EQ(select("SELECT count(*) AS n FROM p"), Json::parse(R"([{"n":1}])"))
      << "statements before the failing one stay applied";
  // The explicit length of 14 keeps the NUL and the text behind it. SQLite stops reading at a NUL,
  // so the rest would be dropped unnoticed if the query were not refused.
  EXPECT_EQ(error("sql_execute", {{"db", db}, {"query", std::string("SELECT 1;\0DROP", 14)}}),
            "query contains a NUL character");
  EXPECT_NE(error("sql_execute", {{"db", db}, {"query", "SELECT 1"}, {"values", "x"}})
                .find("`values` must be an array"),
            std::string::npos);
}

TEST_F(SqlFacilityTest, FailedTransactionInOneTextIsRolledBackNotLeftOpen) {
  ok("sql_load", {{"db", db}});
  exec("CREATE TABLE t(x)");
  // The second insert fails, so the COMMIT in this text is never reached. The transaction was
  // opened by this same text, so the facility has to end it.
  error("sql_execute", {{"db", db},
                        {"query",
                         "BEGIN; INSERT INTO t VALUES (1); INSERT INTO nope VALUES (2); "
                         "COMMIT;"}});
  // Were the transaction still open, this insert would join it and be lost on close. Closing and
  // reopening leaves just what was committed: 3, and neither 1 nor 2.
  exec("INSERT INTO t VALUES (3)");
  ok("sql_close", {{"db", db}});
  ok("sql_load", {{"db", db}});
  EXPECT_EQ(select("SELECT x FROM t"), Json::parse(R"([{"x":3}])"))
      << "later writes must be committed, the failed transaction's writes discarded";

  // A transaction the caller opened in an earlier call is the caller's to end.
  exec("BEGIN");
  // The failing text did not contain the BEGIN, so the transaction must survive the error.
  error("sql_execute", {{"db", db}, {"query", "INSERT INTO nope VALUES (1)"}});
  exec("INSERT INTO t VALUES (4)");
  // This is itself a check: after an unwanted rollback, SQLite would reject COMMIT because no
  // transaction is active.
  exec("COMMIT");
  EXPECT_EQ(select("SELECT x FROM t ORDER BY x"), Json::parse(R"([{"x":3},{"x":4}])"));
}

TEST_F(SqlFacilityTest, CloseAndReopenKeepsData) {
  ok("sql_load", {{"db", db}});
  const std::string other = "sqlite:korvane_other.db";
  ok("sql_load", {{"db", other}});
  exec("CREATE TABLE t(x); INSERT INTO t VALUES ('kept')");

  EXPECT_EQ(ok("sql_close", {{"db", db}}), Json(true));
  // The result tells whether something was closed; closing a database that is not loaded gives
  // false, not an error.
  EXPECT_EQ(ok("sql_close", {{"db", db}}), Json(false)) << "already closed";
  EXPECT_EQ(error("sql_select", {{"db", db}, {"query", "SELECT 1"}}),
            "database " + db + " not loaded");
  EXPECT_EQ(ok("sql_select", {{"db", other}, {"query", "SELECT 1 AS one"}}),
            Json::parse(R"([{"one":1}])"))
      << "closing one database leaves the others open";

  ok("sql_load", {{"db", db}});
  EXPECT_EQ(select("SELECT x FROM t"), Json::parse(R"([{"x":"kept"}])"));

  // Without `db` the command closes every loaded database, which the next two calls confirm for
  // both names.
  EXPECT_EQ(ok("sql_close", Json::object()), Json(true));
  EXPECT_FALSE(call("sql_select", {{"db", other}, {"query", "SELECT 1"}}).ok());
  EXPECT_FALSE(call("sql_select", {{"db", db}, {"query", "SELECT 1"}}).ok());
}

TEST_F(SqlFacilityTest, ConcurrentCallsOnSeveralThreadsAreSerialisedPerConnection) {
  const std::string other = "sqlite:korvane_other.db";
  for (const auto& name : {db, other}) {
    ok("sql_load", {{"db", name}});
    ok("sql_execute", {{"db", name}, {"query", "CREATE TABLE t(worker, n)"}});
  }
  // Even workers write to db and odd ones to other, so four threads compete for each connection
  // while the two databases are busy at the same time.
  constexpr int kThreads = 8;
  constexpr int kRows = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kThreads; ++w) {
    // w is captured by value because the loop changes it while threads run. The other captures are
    // references to locals, which stay valid because the threads are joined before the test ends.
    threads.emplace_back([&, w] {
      const std::string& target = w % 2 == 0 ? db : other;
      for (int n = 0; n < kRows; ++n) {
        auto r =
            call("sql_execute",
                 {{"db", target}, {"query", "INSERT INTO t VALUES ($1, $2)"}, {"values", {w, n}}});
        // Exactly 1 is required: if another thread's statement slipped in between the insert and
        // the reading of its count, the number could be wrong.
        if (!r.ok() || r.value().value["rowsAffected"] != 1) ++failures;
        auto s = call("sql_select", {{"db", target},
                                     {"query", "SELECT count(*) AS c FROM t WHERE worker = $1"},
                                     {"values", {w}}});
        // The query counts just this worker's rows, so after insert n the answer is n + 1 whatever
        // the other threads have done.
        if (!s.ok() || s.value().value[0]["c"] != n + 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 / 2 * 50 gives 200 rows per database.
  for (const auto& name : {db, other})
    EXPECT_EQ(ok("sql_select", {{"db", name}, {"query", "SELECT count(*) AS c FROM t"}})[0]["c"],
              kThreads / 2 * kRows);
}

TEST_F(SqlFacilityTest, BytePathStoresBase64TextAndReadsItBackAsBytes) {
  ok("sql_load", {{"db", db}});
  exec("CREATE TABLE blobs(id TEXT PRIMARY KEY, name TEXT, data TEXT NOT NULL, raw BLOB)");
  Bytes file(70000);
  // The cast keeps the low byte. 7919 is odd, so the pattern runs through all 256 byte values: 0,
  // 239, 222 and so on. 70000 leaves a remainder of 1 when divided by 3, so the Base64 also needs
  // padding.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<unsigned char>(i * 7919);
  // The JSON carries just the length under "$bytes"; the bytes themselves travel as a separate
  // argument of invokeNow.
  const Json placeholder = {{"$bytes", file.size()}};

  // The two entries in `values` fill $1 and $2, and dataParam 3 puts the bytes in $3. With no
  // `encoding` given, they are stored as Base64 text.
  auto wrote =
      dispatcher.invokeNow("sql_execute_bytes",
                           {{"db", db},
                            {"query", "INSERT INTO blobs(id, name, data) VALUES ($1, $2, $3)"},
                            {"values", {"b1", "report.pdf"}},
                            {"data", placeholder},
                            {"dataParam", 3}},
                           fake.host, file);
  ASSERT_TRUE(wrote.ok()) << wrote.error();
  EXPECT_EQ(wrote.value().value["rowsAffected"], 1);
  // The column holds ordinary Base64, as any other reader expects.
  EXPECT_EQ(select("SELECT data FROM blobs")[0]["data"], encodeBase64(file));

  auto read = call("sql_select_bytes", {{"db", db},
                                        {"query", "SELECT id, name, data FROM blobs WHERE id = $1"},
                                        {"values", {"b1"}},
                                        {"column", "data"}});
  ASSERT_TRUE(read.ok()) << read.error();
  // The column named by `column` is taken out of the row and delivered as bytes, with bytesKey
  // saying which field they belong to.
  EXPECT_EQ(read.value().value, Json::parse(R"({"row":{"id":"b1","name":"report.pdf"}})"));
  EXPECT_EQ(read.value().bytesKey, "data");
  EXPECT_EQ(read.value().bytes, file);

  // A data-URL prefix is skipped; no row gives a null row and no bytes.
  exec("INSERT INTO blobs(id, data) VALUES ('b2', 'data:text/plain;base64,SGk=')");
  read =
      call("sql_select_bytes",
           {{"db", db}, {"query", "SELECT data FROM blobs WHERE id = 'b2'"}, {"column", "data"}});
  ASSERT_TRUE(read.ok()) << read.error();
  // SGk= decodes to the two bytes of "Hi".
  EXPECT_EQ(read.value().bytes, (Bytes{'H', 'i'}));
  EXPECT_EQ(
      ok("sql_select_bytes",
         {{"db", db}, {"query", "SELECT data FROM blobs WHERE id = 'none'"}, {"column", "data"}}),
      Json::parse(R"({"row":null})"));

  // Raw BLOB columns work too; damaged Base64 and a missing column are errors.
  wrote = dispatcher.invokeNow("sql_execute_bytes",
                               {{"db", db},
                                {"query", "UPDATE blobs SET raw = $1 WHERE id = 'b2'"},
                                {"data", {{"$bytes", 3}}},
                                {"dataParam", 1},
                                {"encoding", "blob"}},
                               fake.host, Bytes{0, 255, 7});
  // With "blob" the bytes are bound unencoded. The leading 0 shows that the length is carried
  // along, as text handling would end at it.
  ASSERT_TRUE(wrote.ok()) << wrote.error();
  read = call("sql_select_bytes", {{"db", db},
                                   {"query", "SELECT raw FROM blobs WHERE id = 'b2'"},
                                   {"column", "raw"},
                                   {"encoding", "blob"}});
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().bytes, (Bytes{0, 255, 7}));
  // Spaces and the exclamation mark lie outside the Base64 alphabet, so decoding has to fail
  // instead of returning partial bytes.
  exec("INSERT INTO blobs(id, data) VALUES ('b3', 'not base64!')");
  EXPECT_NE(
      error("sql_select_bytes",
            {{"db", db}, {"query", "SELECT data FROM blobs WHERE id = 'b3'"}, {"column", "data"}})
          .find("column data does not hold Base64"),
      std::string::npos);
  // Rows do exist here, so a missing column is told apart from the no-row case, which succeeds
  // with a null row.
  EXPECT_EQ(error("sql_select_bytes",
                  {{"db", db}, {"query", "SELECT id FROM blobs"}, {"column", "data"}}),
            "the query has no column data");
  EXPECT_NE(error("sql_execute_bytes", {{"db", db},
                                        {"query", "SELECT $1"},
                                        {"data", placeholder},
                                        {"dataParam", 1},
                                        {"encoding", "hex"}})
                .find("`encoding`"),
            std::string::npos);
}

TEST(Base64, EncodesTheStandardVectorsAndRoundTrips) {
  // Lengths 0 to 6 cover each padding case twice or more: a remainder of 1 ends in "==", 2 in "=",
  // and 0 has none.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const Bytes bytes(plain.begin(), plain.end());
    EXPECT_EQ(encodeBase64(bytes), encoded) << plain;
    auto decoded = decodeBase64(encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), bytes);
  }
  // All byte values once, including 0 and those above 127. Unlike the vectors, their encoding also
  // contains '+' and '/': byte 249 starts a group and yields '+', and the final 255 yields '/'.
  Bytes every(256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(decodeBase64(encodeBase64(every)).value(), every);
}

TEST_F(SqlFacilityTest, CommandsAreAsyncAndCheckTheirArguments) {
  for (const auto& name : {"sql_load", "sql_execute", "sql_select", "sql_close",
                           "sql_execute_bytes", "sql_select_bytes"}) {
    const CommandEntry* entry = dispatcher.find(name);
    // ASSERT ends the test here, because the next line dereferences the entry and find() gives
    // null for an unknown name.
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_TRUE(entry->async) << name;
  }
  EXPECT_NE(error("sql_load", Json::object()).find("missing required key `db`"), std::string::npos);
  EXPECT_NE(error("sql_execute", {{"db", db}}).find("missing required key `query`"),
            std::string::npos);
  ok("sql_load", {{"db", db}});
  // No insert has happened on this new connection, so lastInsertId is 0 as well.
  EXPECT_EQ(ok("sql_execute", {{"db", db}, {"query", "CREATE TABLE t(x)"}}),
            Json::parse(R"({"rowsAffected":0,"lastInsertId":0})"))
      << "values may be left out";
  // A null `values` counts as no values, and a query without rows gives an empty array rather than
  // null.
  EXPECT_EQ(ok("sql_select", {{"db", db}, {"query", "SELECT * FROM t"}, {"values", nullptr}}),
            Json::array());
}

}  // namespace
}  // namespace korvane
