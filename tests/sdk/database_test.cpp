/*
 * Exercises sdk::Database against real SQLite files in a per-test temporary folder. It covers how
 * opening sets up folder, file and connection, how JSON values and parameters cross into SQL and
 * back, and how failures surface as DatabaseError with a type name. Transactions are checked for
 * return values, rollback and nesting, and threads for isolation of uncommitted work and of
 * last_insert_id. Two Database objects on one file stand in for separate writers in the
 * concurrency and migration tests. The last tests cover the Databases cache of one object per file
 * and statements kept between calls.
 */
#include "sdk/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sdk::Database;
using sdk::DatabaseError;
using sdk::Databases;
using qov::Json;

// dir_ is declared after temp_, so it binds to a path of an already constructed TempDir.
class DatabaseTest : public ::testing::Test {
 protected:
  qov::testing::TempDir temp_{"qov-storage"};
  const fs::path& dir_ = temp_.path();
};

// Only the permission bits are kept; a path that stat cannot reach yields 0, which fails every
// mode comparison below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST_F(DatabaseTest, OpenCreatesPrivateFileInWalMode) {
  // The missing data folder is created by open itself, and the checks expect 0700 for it and 0600
  // for the file.
  auto db = Database::open(dir_ / "data" / "x.db");
  EXPECT_EQ(mode_of(dir_ / "data"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "data" / "x.db"), 0600u);
  EXPECT_EQ(db->query("PRAGMA journal_mode")[0]["journal_mode"], "wal");
  EXPECT_EQ(db->query("PRAGMA foreign_keys")[0]["foreign_keys"], 1);
}

TEST_F(DatabaseTest, ValuesRoundTripByType) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE v (id INTEGER PRIMARY KEY, x)");
  struct Case {
    Json in;
    Json out;
  };
  // Each pair is a value bound in and what comes back. Booleans return as 1 and 0, an unsigned
  // value within int64 range returns signed, and an embedded NUL keeps all three bytes. An object
  // returns as its compact JSON text, and binary returns as a blob.
  const std::vector<Case> cases = {
      {nullptr, nullptr},
      {true, 1},
      {false, 0},
      {int64_t{-9223372036854775807LL - 1}, int64_t{-9223372036854775807LL - 1}},
      {uint64_t{9223372036854775807ULL}, int64_t{9223372036854775807LL}},
      {2.5, 2.5},
      {"", ""},
      {"ünïcödé ✓", "ünïcödé ✓"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {Json::object({{"k", Json::array({1, 2})}}), R"({"k":[1,2]})"},
      {Json::binary({0, 1, 255}), Json::binary({0, 1, 255})},
  };
  for (const auto& c : cases) {
    // Emptying the table first leaves exactly one row for query_one to read back.
    db->exec("DELETE FROM v");
    db->exec("INSERT INTO v (x) VALUES (?)", {c.in});
    Json row = db->query_one("SELECT x FROM v");
    EXPECT_EQ(row["x"], c.out) << "value " << c.in.dump();
  }
  // 18446744073709551615 does not fit the signed 64-bit integers SQLite stores, so binding it is
  // refused rather than wrapped.
  EXPECT_THROW(db->exec("INSERT INTO v (x) VALUES (?)", {uint64_t{18446744073709551615ULL}}), DatabaseError);
}

TEST_F(DatabaseTest, RowsKeepColumnOrderAndQueryOneIsNullWhenEmpty) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE p (b TEXT, a INTEGER)");
  // A query with no rows gives null from query_one rather than throwing.
  EXPECT_TRUE(db->query_one("SELECT * FROM p").is_null());
  db->exec("INSERT INTO p VALUES (?, ?)", {"x", 1});
  db->exec("INSERT INTO p VALUES (?, ?)", {"y", 2});
  Json rows = db->query("SELECT b, a FROM p ORDER BY a");
  ASSERT_EQ(rows.size(), 2u);
  // The dump lists b before a, the order of the SELECT, so row objects keep column order rather
  // than sorting keys.
  EXPECT_EQ(rows[0].dump(), R"({"b":"x","a":1})");
  EXPECT_EQ(db->exec("UPDATE p SET a = a + 10"), 2);
}

TEST_F(DatabaseTest, ParametersNeverBecomeSql) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE users (name TEXT)");
  // Bound as a parameter, the text is stored verbatim and the table survives.
  const std::string evil = "x'); DROP TABLE users; --";
  db->exec("INSERT INTO users (name) VALUES (?)", {evil});
  EXPECT_EQ(db->query_one("SELECT name FROM users")["name"], evil);
  // A second statement after the first is refused rather than run.
  EXPECT_THROW(db->exec("SELECT 1; DROP TABLE users"), DatabaseError);
  // The refused text ran neither statement: the table is still there with its one row.
  EXPECT_EQ(db->query("SELECT count(*) AS n FROM users")[0]["n"], 1);
  // Placeholder count must match the values given.
  EXPECT_THROW(db->exec("INSERT INTO users (name) VALUES (?)", {}), DatabaseError);
  EXPECT_THROW(db->exec("INSERT INTO users (name) VALUES (?)", {"a", "b"}), DatabaseError);
}

// type() gives the error class names of Python's DB-API: a UNIQUE violation is IntegrityError, a
// syntax error is OperationalError.
TEST_F(DatabaseTest, ErrorsCarryPythonLikeTypes) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE u (k TEXT PRIMARY KEY)");
  db->exec("INSERT INTO u VALUES (?)", {"a"});
  try {
    db->exec("INSERT INTO u VALUES (?)", {"a"});
    FAIL() << "duplicate key accepted";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.type(), "IntegrityError");
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
  }
  try {
    db->query("SELEKT 1");
    FAIL() << "bad SQL accepted";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.type(), "OperationalError");
  }
}

// quote_identifier wraps a name in double quotes and doubles any quote inside, so a"b becomes
// "a""b". An empty name or one holding a NUL raises ValueError.
TEST(DatabaseQuoteIdentifier, QuotesAndRefuses) {
  EXPECT_EQ(sdk::quote_identifier("plain"), "\"plain\"");
  EXPECT_EQ(sdk::quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(sdk::quote_identifier("x\"; DROP TABLE t; --"), "\"x\"\"; DROP TABLE t; --\"");
  EXPECT_THROW(sdk::quote_identifier(""), py::ValueError);
  EXPECT_THROW(sdk::quote_identifier(std::string_view("a\0b", 3)), py::ValueError);
}

TEST_F(DatabaseTest, QuotedIdentifierWorksInRealSql) {
  auto db = Database::open(dir_ / "t.db");
  // The name holds quotes, a space and a semicolon; sqlite_master stores it unquoted, which is
  // what the next checks compare against.
  const std::string name = "weird \"table\"; name";
  db->exec("CREATE TABLE " + sdk::quote_identifier(name) + " (v INTEGER)");
  db->exec("INSERT INTO " + sdk::quote_identifier(name) + " VALUES (?)", {7});
  EXPECT_EQ(db->query_one("SELECT name FROM sqlite_master WHERE type='table'")["name"], name);
  EXPECT_EQ(db->query_one("SELECT v FROM " + sdk::quote_identifier(name))["v"], 7);
}

TEST_F(DatabaseTest, TransactionCommitsRollsBackAndNests) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE t (v INTEGER)");
  // transaction returns what the callable returns, and in_transaction is true only while it runs.
  int got = db->transaction([&] {
    db->exec("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(db->in_transaction());
    return 42;
  });
  EXPECT_EQ(got, 42);
  EXPECT_FALSE(db->in_transaction());

  // The callable may also take the Database. An exception from it undoes row 2 and leaves the call
  // with its own type.
  EXPECT_THROW(db->transaction([&](Database& d) {
    d.exec("INSERT INTO t VALUES (2)");
    throw py::ValueError("stop");
  }),
               py::ValueError);

  // The failed inner transaction undoes only row 4. The outer one goes on to run another inner one
  // and commits 3 and 5, so the table ends as 1, 3, 5.
  db->transaction([&] {
    db->exec("INSERT INTO t VALUES (3)");
    try {
      db->transaction([&] {
        db->exec("INSERT INTO t VALUES (4)");
        throw std::runtime_error("inner");
      });
    } catch (const std::runtime_error&) {
    }
    db->transaction([&] { db->exec("INSERT INTO t VALUES (5)"); });
  });
  Json rows = db->query("SELECT v FROM t ORDER BY v");
  std::vector<int> values;
  for (const auto& r : rows) values.push_back(r["v"].get<int>());
  EXPECT_EQ(values, (std::vector<int>{1, 3, 5}));
}

// The reader is joined inside the transaction, so its count runs before the commit. It sees 0
// while the row is pending, and the count is 1 once the transaction ends.
TEST_F(DatabaseTest, UncommittedWorkIsInvisibleToOtherThreads) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE t (v INTEGER)");
  std::atomic<int> seen{-1};
  db->transaction([&] {
    db->exec("INSERT INTO t VALUES (1)");
    std::thread reader([&] { seen = db->query("SELECT count(*) AS n FROM t")[0]["n"].get<int>(); });
    reader.join();
  });
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(db->query("SELECT count(*) AS n FROM t")[0]["n"], 1);
}

// Before any insert the id is 0. The other thread's row gets the next id, mine + 1, yet this
// thread's last_insert_id still names its own row.
TEST_F(DatabaseTest, LastInsertIdIsPerThread) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(db->last_insert_id(), 0);
  db->exec("INSERT INTO t (v) VALUES ('a')");
  int64_t mine = db->last_insert_id();
  std::thread other([&] {
    db->exec("INSERT INTO t (v) VALUES ('b')");
    EXPECT_EQ(db->last_insert_id(), mine + 1);
  });
  other.join();
  EXPECT_EQ(db->last_insert_id(), mine);
}

// Six threads, alternating between two Database objects, each add 1 forty times. The read and the
// write share one transaction, so a total of 240 shows no increment was lost between them.
TEST_F(DatabaseTest, ConcurrentWritersAllLand) {
  auto db = Database::open(dir_ / "t.db");
  db->exec("CREATE TABLE c (n INTEGER)");
  db->exec("INSERT INTO c VALUES (0)");
  // A second Database object on the same file stands in for another process.
  auto other = Database::open(dir_ / "t.db");
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      Database& d = (i % 2 == 0) ? *db : *other;
      for (int k = 0; k < 40; ++k) {
        d.transaction([&] {
          int64_t n = d.query_one("SELECT n FROM c")["n"].get<int64_t>();
          d.exec("UPDATE c SET n = ?", {n + 1});
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(db->query_one("SELECT n FROM c")["n"], 240);
}

// migrate runs only the steps whose version is above the one recorded for the component name. A
// step may hold several statements and versions may skip numbers, while a name never migrated
// reads as version 0.
TEST_F(DatabaseTest, MigrationsApplyOnceInOrder) {
  auto db = Database::open(dir_ / "t.db");
  std::vector<std::pair<int, std::string>> steps = {
      {1, "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES (1);"},
      {2, "ALTER TABLE a ADD COLUMN y TEXT"},
  };
  db->migrate("comp", steps);
  db->migrate("comp", steps);  // nothing new: no second insert, no duplicate column
  EXPECT_EQ(db->schema_version("comp"), 2);
  EXPECT_EQ(db->query("SELECT count(*) AS n FROM a")[0]["n"], 1);
  EXPECT_EQ(db->schema_version("other"), 0);

  steps.push_back({5, "INSERT INTO a (x, y) VALUES (2, 'two')"});
  db->migrate("comp", steps);
  EXPECT_EQ(db->schema_version("comp"), 5);
  EXPECT_EQ(db->query("SELECT count(*) AS n FROM a")[0]["n"], 2);

  // Steps out of ascending order and a version of 0 are refused with ValueError.
  EXPECT_THROW(db->migrate("bad", {{2, "SELECT 1"}, {1, "SELECT 1"}}), py::ValueError);
  EXPECT_THROW(db->migrate("bad", {{0, "SELECT 1"}}), py::ValueError);
}

// Step 2's INSERT into a missing table fails. The checks show its CREATE TABLE b was undone with
// it and the recorded version stayed 1.
TEST_F(DatabaseTest, FailedMigrationStepLeavesNoTrace) {
  auto db = Database::open(dir_ / "t.db");
  db->migrate("comp", {{1, "CREATE TABLE a (x INTEGER)"}});
  EXPECT_THROW(db->migrate("comp", {{1, "CREATE TABLE a (x INTEGER)"},
                                    {2, "CREATE TABLE b (x INTEGER); INSERT INTO nowhere VALUES (1);"}}),
               DatabaseError);
  EXPECT_EQ(db->schema_version("comp"), 1);
  EXPECT_TRUE(db->query_one("SELECT name FROM sqlite_master WHERE name = 'b'").is_null());
}

// Both objects migrate the same three steps at once; two log rows, not four, show that steps 2 and
// 3 each ran once.
TEST_F(DatabaseTest, ConcurrentMigrationsApplyEachStepOnce) {
  auto a = Database::open(dir_ / "t.db");
  auto b = Database::open(dir_ / "t.db");
  std::vector<std::pair<int, std::string>> steps = {
      {1, "CREATE TABLE log (v INTEGER)"}, {2, "INSERT INTO log VALUES (2)"}, {3, "INSERT INTO log VALUES (3)"}};
  std::thread t1([&] { a->migrate("race", steps); });
  std::thread t2([&] { b->migrate("race", steps); });
  t1.join();
  t2.join();
  EXPECT_EQ(a->query("SELECT count(*) AS n FROM log")[0]["n"], 2);
  EXPECT_EQ(a->schema_version("race"), 3);
}

// main() opens qov.db in the given folder. Opening the same file by a path with '.' in it returns
// the same object, and another file gives a different one.
TEST_F(DatabaseTest, DatabasesKeepOnePoolPerFile) {
  Databases databases(dir_ / "data");
  auto one = databases.main();
  auto two = databases.open(dir_ / "data" / "." / "qov.db");
  EXPECT_EQ(one.get(), two.get());
  EXPECT_EQ(one->file(), dir_ / "data" / "qov.db");
  EXPECT_TRUE(fs::exists(dir_ / "data" / "qov.db"));
  EXPECT_NE(databases.open(dir_ / "other.db").get(), one.get());

  // A file that cannot be opened raises, and is tried again at the next call.
  std::ofstream(dir_ / "blocked") << "a file where a folder belongs";
  // A plain file where a folder belongs makes the open fail; after the file is removed the same
  // path opens, so the failure was not kept.
  EXPECT_THROW(databases.open(dir_ / "blocked" / "x.db"), DatabaseError);
  fs::remove(dir_ / "blocked");
  EXPECT_NE(databases.open(dir_ / "blocked" / "x.db"), nullptr);
}

TEST_F(DatabaseTest, KeptStatementsFollowParametersSchemaAndOtherWriters) {
  auto db = Database::open(dir_ / "kept.db");
  db->script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  const std::string insert = "INSERT INTO t (id, name) VALUES (?, ?)";
  const std::string by_id = "SELECT * FROM t WHERE id = ?";
  // The same two texts run again and again with new parameters, and each read returns the row of
  // its own id.
  for (int i = 1; i <= 3; ++i) db->exec(insert, {i, "n" + std::to_string(i)});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(db->query_one(by_id, {i})["name"], "n" + std::to_string(i));

  // A wrong call leaves the statement usable; a refused text is refused every time.
  EXPECT_THROW(db->query(by_id, {1, 2}), DatabaseError);
  // The call with two values for one placeholder was refused, and the same text still answers
  // correctly right after.
  EXPECT_EQ(db->query_one(by_id, {2})["name"], "n2");
  for (int round = 0; round < 2; ++round) EXPECT_THROW(db->query("SELECT 1; SELECT 2"), DatabaseError);

  // A changed table: the kept "SELECT *" sees the new column.
  db->script("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'");
  // The kept SELECT * picks up the column added after it was first run, with its default 'x'.
  Json row = db->query_one(by_id, {1});
  EXPECT_EQ(row, (Json{{"id", 1}, {"name", "n1"}, {"extra", "x"}}));

  // Another writer of the file: the next run sees its row (no snapshot is held between calls).
  auto other = Database::open(dir_ / "kept.db");
  // A row written through another Database object on the file is seen by the next read here.
  other->exec(insert, {4, "from the other"});
  EXPECT_EQ(db->query_one(by_id, {4})["name"], "from the other");

  // More distinct statements than a connection keeps: each still answers its own.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(db->query_one("SELECT " + std::to_string(i) + " AS v")["v"], i);
  }
  EXPECT_EQ(db->query_one(by_id, {3})["name"], "n3");

  // Kept statements hold no lock: the table can be dropped, and a statement of it then fails plainly.
  EXPECT_NO_THROW(db->script("DROP TABLE t"));
  EXPECT_THROW(db->query(by_id, {1}), DatabaseError);
  db->script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  db->exec(insert, {9, "again"});
  EXPECT_EQ(db->query_one(by_id, {9}), (Json{{"id", 9}, {"name", "again"}}));
}

}  // namespace
