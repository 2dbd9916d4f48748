/*
 * Runs the SQLite storage behind Database: a pool of idle connections guarded by `mu_`, leases
 * that borrow one connection per call, and transaction scopes that pin a connection to the calling
 * thread through the thread-local `t_transactions` list. query() and exec() lease a connection and
 * take a prepared statement from that connection's least-recently-used cache through
 * Connection::Use. They then bind the JSON parameters and step the statement; Use resets it again
 * when it ends. Scope begins an IMMEDIATE transaction at the outermost level and numbered
 * savepoints inside it, rolling back in its destructor unless commit() ran. Databases keeps one
 * shared Database per normalised path.
 */
#include "sdk/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <limits>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>


namespace sdk {

namespace {

// Per-thread state, keyed by a serial number of the Database (never by its address, which may be reused).
struct OpenTransaction {
  // The Database's serial(), compared by Lease, Scope and in_transaction().
  uint64_t db;
  void* conn;  // the Database::Connection pinned to this thread
  // Savepoints nested inside the outermost transaction: 0 at the outermost level, so the first
  // nested Scope names its savepoint qov_sp_1.
  int depth;
};
// At most one entry per Database for this thread, because nested scopes reuse the entry; searched
// linearly by serial.
thread_local std::vector<OpenTransaction> t_transactions;
// Keyed by serial, so each thread reads only the rowid its own latest exec() on that database saw.
thread_local std::map<uint64_t, int64_t> t_last_insert;

// Each Database takes the current value and increments it, so serials start at 1 and are never
// shared.
std::atomic<uint64_t> g_next_serial{1};

// release() deletes a connection instead of pooling it once this many are idle; more than this may
// still be open at once.
constexpr size_t kMaxIdle = 8;
// Statements each connection keeps prepared; a host runs a few dozen distinct statements, a module's own a few more.
constexpr size_t kMaxCachedStatements = 64;

// Creates `dir` (and its parents) with mode 0700; false when that fails.
bool make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Also false when the path exists but is not a directory; only `dir` itself gets mode 0700, and
  // any parents created here keep the default mode.
  if (ec || !std::filesystem::is_directory(dir, ec)) return false;
  return ::chmod(dir.c_str(), 0700) == 0;
}

// With no connection, reports SQLITE_ERROR and "unknown error"; otherwise the connection's
// extended code and its message follow `what`.
[[noreturn]] void fail(sqlite3* conn, const std::string& what) {
  int code = conn != nullptr ? sqlite3_extended_errcode(conn) : SQLITE_ERROR;
  std::string msg = conn != nullptr ? sqlite3_errmsg(conn) : "unknown error";
  throw DatabaseError(what + ": " + msg, code);
}

// sqlite3_exec runs every statement in `sql` with no parameters; the message SQLite allocates is
// copied and freed before the throw.
void run_plain(sqlite3* conn, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : "unknown error";
    sqlite3_free(err);
    throw DatabaseError(std::string(sql) + ": " + msg, sqlite3_extended_errcode(conn));
  }
}

// True when what follows the first statement is only whitespace and semicolons: a tail of "  ;"
// passes, a tail holding another statement does not.
bool only_blank(const char* tail) {
  if (tail == nullptr) return true;
  for (const char* p = tail; *p != '\0'; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  }
  return true;
}


// The number of values must match the statement's placeholders exactly (code -1 otherwise);
// params[0] binds to placeholder 1.
void bind(sqlite3* conn, sqlite3_stmt* stmt, const std::vector<qov::Json>& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size())) {
    throw DatabaseError("the statement takes " + std::to_string(expected) + " parameters, " +
                            std::to_string(params.size()) + " given",
                        -1);
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const qov::Json& v = params[i];
    int at = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (v.type()) {
      case qov::Json::value_t::null:
      case qov::Json::value_t::discarded:
        rc = sqlite3_bind_null(stmt, at);
        break;
      case qov::Json::value_t::boolean:
        // Stored as 0 or 1, so a boolean comes back from column_value() as an integer, not a
        // boolean.
        rc = sqlite3_bind_int(stmt, at, v.get<bool>() ? 1 : 0);
        break;
      case qov::Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, at, v.get<int64_t>());
        break;
      case qov::Json::value_t::number_unsigned: {
        auto u = v.get<uint64_t>();
        // A value of 2^63 or above is refused rather than wrapped to a negative int64.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          throw DatabaseError("parameter " + std::to_string(at) + " is too large for SQLite", -1);
        }
        rc = sqlite3_bind_int64(stmt, at, static_cast<int64_t>(u));
        break;
      }
      case qov::Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, at, v.get<double>());
        break;
      case qov::Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns.
        rc = sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case qov::Json::value_t::binary: {
        const auto& b = v.get_binary();
        rc = sqlite3_bind_blob64(stmt, at, b.data(), b.size(), SQLITE_TRANSIENT);
        break;
      }
      case qov::Json::value_t::array:
      case qov::Json::value_t::object: {
        // Structured values are stored as their JSON text.
        std::string s = v.dump();
        // The copy matters here: `s` is destroyed at the break. Read back, the value is a string,
        // not the original array or object.
        rc = sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) fail(conn, "binding parameter " + std::to_string(at));
  }
}

// Chooses by the storage class of this row's value, not the declared column type, so one column
// can give different JSON kinds in different rows.
qov::Json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The length comes from sqlite3_column_bytes, so embedded NUL bytes are kept; a null pointer
      // gives an empty string.
      return std::string(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      return qov::Json::binary(std::vector<uint8_t>(p, p + n));
    }
    default:
      // SQLITE_NULL becomes JSON null.
      return nullptr;
  }
}

// Prepares exactly one statement; trailing statements are refused so that a value can never smuggle in a second one.
sqlite3_stmt* prepare(sqlite3* conn, const std::string& sql) {
  const char* tail = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused, as the
  // connection's cache does.
  if (sqlite3_prepare_v3(conn, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    fail(conn, "preparing statement");
  }
  // SQLite gives no statement, and no error, for text that is only whitespace or comments.
  if (stmt == nullptr) throw DatabaseError("empty statement", -1);
  if (!only_blank(tail)) {
    sqlite3_finalize(stmt);
    throw DatabaseError("only one statement may be run at a time; use script()", -1);
  }
  return stmt;
}

}  // namespace

// The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE (2067) & 0xff is
// 19, SQLITE_CONSTRAINT, giving "IntegrityError". The misuse code -1 gives 255, so
// "OperationalError".
const char* DatabaseError::type() const noexcept {
  return (code_ & 0xff) == SQLITE_CONSTRAINT ? "IntegrityError" : "OperationalError";
}

// For example, my"t becomes "my""t".
std::string quote_identifier(std::string_view name) {
  if (name.empty()) throw py::ValueError("an SQL identifier cannot be empty");
  std::string out = "\"";
  for (char c : name) {
    if (c == '\0') throw py::ValueError("an SQL identifier cannot hold a NUL character");
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A connection and the statements it prepared, by their SQL text. A connection serves one thread at a time (a
// lease or a transaction), so its statements need no lock of their own.
struct Database::Connection {
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    // A value of the connection's `clock`, which counts uses; it is not a time.
    uint64_t used = 0;  // the clock at its last use
    // While it is set, a second Use of the same SQL prepares a statement of its own instead of
    // sharing this one.
    bool busy = false;  // being stepped right now
  };

  sqlite3* db = nullptr;
  std::unordered_map<std::string, Cached> statements;
  uint64_t clock = 0;

  // Statements are finalized before the close; sqlite3_close_v2 would otherwise keep the
  // connection open until they were gone.
  ~Connection() {
    for (auto& [_, c] : statements) sqlite3_finalize(c.stmt);
    sqlite3_close_v2(db);
  }

  // A statement of `sql`, ready to bind: kept from an earlier call, or prepared now and kept.
  class Use {
   public:
    // There are three cases: a cached statement that is free is reused; a busy one leads to an
    // uncached statement; an SQL text not seen yet is prepared and cached.
    Use(Connection& conn, const std::string& sql) {
      auto it = conn.statements.find(sql);
      if (it != conn.statements.end() && !it->second.busy) {
        cached_ = &it->second;
      } else {
        sqlite3_stmt* stmt = prepare(conn.db, sql);
        if (it != conn.statements.end()) {
          own_ = stmt;  // the kept one is in use further up this thread's stack: this one goes when done
        } else {
          // Making room before inserting keeps the cache at kMaxCachedStatements unless every
          // entry is busy.
          conn.make_room();
          cached_ = &conn.statements.emplace(sql, Cached{stmt}).first->second;
        }
      }
      if (cached_ != nullptr) {
        cached_->busy = true;
        cached_->used = ++conn.clock;
      }
    }
    // An uncached statement is finalized; a cached one is reset, has its bindings cleared and is
    // marked free for the next Use.
    ~Use() {
      if (own_ != nullptr) {
        sqlite3_finalize(own_);
        return;
      }
      // A reset statement holds no read snapshot and no bound copies of large values.
      sqlite3_reset(cached_->stmt);
      sqlite3_clear_bindings(cached_->stmt);
      cached_->busy = false;
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* get() const { return own_ != nullptr ? own_ : cached_->stmt; }

   private:
    Cached* cached_ = nullptr;
    sqlite3_stmt* own_ = nullptr;
  };

  // Drops the least recently used statement when the cache is full.
  void make_room() {
    if (statements.size() < kMaxCachedStatements) return;
    auto oldest = statements.end();
    for (auto it = statements.begin(); it != statements.end(); ++it) {
      if (it->second.busy) continue;
      if (oldest == statements.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == statements.end()) return;
    sqlite3_finalize(oldest->second.stmt);
    statements.erase(oldest);
  }
};

// A connection for one call: the thread's open transaction connection when there is one, else one from the pool.
class Database::Lease {
 public:
  // Inside this thread's transaction on this database, calls reuse the pinned connection and so
  // see its uncommitted writes; only a connection acquired here is released by the destructor.
  explicit Lease(Database& db) : db_(db) {
    uint64_t serial = db.serial();
    for (auto& t : t_transactions) {
      if (t.db == serial) {
        conn_ = static_cast<Connection*>(t.conn);
        return;
      }
    }
    conn_ = db.acquire();
    owned_ = true;
  }
  ~Lease() {
    if (owned_) db_.release(conn_);
  }
  Connection& get() const { return *conn_; }

 private:
  Database& db_;
  Connection* conn_ = nullptr;
  bool owned_ = false;
};

Database::Database(std::filesystem::path file, int busy_timeout_ms)
    : file_(std::move(file)), busy_timeout_ms_(busy_timeout_ms), serial_(g_next_serial++) {}

// Only idle connections are deleted here; `closed_` makes any later release() delete its
// connection instead of pooling it.
Database::~Database() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (Connection* c : idle_) delete c;
    idle_.clear();
  }
}

std::shared_ptr<Database> Database::open(const std::filesystem::path& file, int busy_timeout_ms) {
  if (file.has_parent_path()) {
    std::error_code ec;
    bool existed = std::filesystem::exists(file.parent_path(), ec);
    // Only a missing parent is created, so an existing folder keeps its mode.
    if (!existed && !make_private_dir(file.parent_path())) {
      throw DatabaseError("cannot create the folder " + file.parent_path().string(), SQLITE_CANTOPEN);
    }
  }
  // Built with `new` because the constructor is private, out of reach of std::make_shared.
  std::shared_ptr<Database> db(new Database(file, busy_timeout_ms));
  // The first connection creates the file and switches it to WAL; it then waits in the pool.
  db->release(db->connect());
  ::chmod(file.c_str(), 0600);
  return db;
}

Database::Connection* Database::connect() {
  sqlite3* conn = nullptr;
  // SQLITE_OPEN_NOMUTEX turns off SQLite's per-connection locking; that relies on Lease and Scope
  // giving each connection to one thread at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_.c_str(), &conn, flags, nullptr) != SQLITE_OK) {
    std::string msg = conn != nullptr ? sqlite3_errmsg(conn) : "out of memory";
    int code = conn != nullptr ? sqlite3_extended_errcode(conn) : SQLITE_NOMEM;
    sqlite3_close_v2(conn);
    throw DatabaseError("cannot open " + file_.string() + ": " + msg, code);
  }
  // Extended codes let DatabaseError::code() and type() tell, for example, a UNIQUE failure from
  // other constraint failures.
  sqlite3_extended_result_codes(conn, 1);
  // A locked database is retried for up to this many milliseconds before SQLITE_BUSY is reported.
  sqlite3_busy_timeout(conn, busy_timeout_ms_);
  try {
    // The WAL mode is recorded in the file itself, while `synchronous` and `foreign_keys` hold
    // only for this connection, so every new connection sets all three.
    run_plain(conn, "PRAGMA journal_mode=WAL");
    run_plain(conn, "PRAGMA synchronous=NORMAL");
    run_plain(conn, "PRAGMA foreign_keys=ON");
  } catch (...) {
    sqlite3_close_v2(conn);
    throw;
  }
  auto* c = new Connection;
  c->db = conn;
  return c;
}

// Takes the most recently returned connection; a new one is opened outside the lock, so a slow
// open does not hold up other threads.
Database::Connection* Database::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      Connection* c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  return connect();
}

void Database::release(Connection* conn) {
  if (conn == nullptr) return;
  // A connection left inside a transaction (a bug upstream) must not carry it to the next borrower.
  if (sqlite3_get_autocommit(conn->db) == 0) sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard lock(mu_);
  if (closed_ || idle_.size() >= kMaxIdle) {
    delete conn;
    return;
  }
  idle_.push_back(conn);
}

// The Lease is declared before the Use, so the statement is reset before its connection goes back
// to the pool.
qov::Json Database::query(const std::string& sql, const std::vector<qov::Json>& params) {
  Lease lease(*this);
  sqlite3* conn = lease.get().db;
  Connection::Use use(lease.get(), sql);
  sqlite3_stmt* stmt = use.get();
  bind(conn, stmt, params);
  qov::Json rows = qov::Json::array();
  int ncol = -1;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(conn, "running query");
    // Counted after the first step: a kept statement is prepared again there when the schema changed.
    if (ncol < 0) ncol = sqlite3_column_count(stmt);
    qov::Json row = qov::Json::object();
    // Columns with the same name overwrite one another: SELECT 1 AS a, 2 AS a gives {"a": 2}.
    for (int i = 0; i < ncol; ++i) row[sqlite3_column_name(stmt, i)] = column_value(stmt, i);
    rows.push_back(std::move(row));
  }
  return rows;
}

qov::Json Database::query_one(const std::string& sql, const std::vector<qov::Json>& params) {
  qov::Json rows = query(sql, params);
  // Every row is still fetched; only the first is kept.
  return rows.empty() ? qov::Json(nullptr) : rows[0];
}

// Rows that the statement yields are stepped past and dropped.
int64_t Database::exec(const std::string& sql, const std::vector<qov::Json>& params) {
  Lease lease(*this);
  sqlite3* conn = lease.get().db;
  Connection::Use use(lease.get(), sql);
  sqlite3_stmt* stmt = use.get();
  bind(conn, stmt, params);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(conn, "running statement");
  }
  int64_t changed = sqlite3_changes64(conn);
  // Recorded after every exec(), not only after inserts.
  t_last_insert[serial()] = sqlite3_last_insert_rowid(conn);
  return changed;
}

int64_t Database::last_insert_id() {
  auto it = t_last_insert.find(serial());
  // 0 when this thread has run no exec() on this database.
  return it == t_last_insert.end() ? 0 : it->second;
}

// Bypasses the statement cache and takes no parameters; inside a transaction it runs on the pinned
// connection.
void Database::script(const std::string& sql) {
  Lease lease(*this);
  run_plain(lease.get().db, sql.c_str());
}

bool Database::in_transaction() const {
  uint64_t s = serial();
  for (const auto& t : t_transactions) {
    if (t.db == s) return true;
  }
  return false;
}

// At a nested level the depth is raised first and the savepoint named after it (qov_sp_1,
// qov_sp_2, ...), and it is lowered again if SAVEPOINT fails.
Database::Scope::Scope(Database& db) : db_(db) {
  uint64_t s = db.serial();
  for (auto& t : t_transactions) {
    if (t.db == s) {
      conn_ = static_cast<Connection*>(t.conn);
      ++t.depth;
      savepoint_ = "qov_sp_" + std::to_string(t.depth);
      try {
        run_plain(conn_->db, ("SAVEPOINT " + savepoint_).c_str());
      } catch (...) {
        --t.depth;
        throw;
      }
      return;
    }
  }
  conn_ = db.acquire();
  try {
    // IMMEDIATE takes the write lock at once, so a read-then-write transaction never fails half-way on an upgrade.
    run_plain(conn_->db, "BEGIN IMMEDIATE");
  } catch (...) {
    // A failed BEGIN leaves the connection outside any transaction, so release() pools it without
    // a rollback.
    db.release(conn_);
    throw;
  }
  // Pinned only after BEGIN succeeded, so a failure leaves no entry behind.
  t_transactions.push_back({s, conn_, 0});
}

// If COMMIT or RELEASE throws, `done_` stays false and the destructor rolls back.
void Database::Scope::commit() {
  if (savepoint_.empty()) {
    run_plain(conn_->db, "COMMIT");
  } else {
    run_plain(conn_->db, ("RELEASE " + savepoint_).c_str());
  }
  done_ = true;
}

Database::Scope::~Scope() {
  uint64_t s = db_.serial();
  if (!savepoint_.empty()) {
    if (!done_) {
      // ROLLBACK TO leaves the savepoint on SQLite's stack, so RELEASE is still needed to remove
      // it; both results are ignored.
      sqlite3_exec(conn_->db, ("ROLLBACK TO " + savepoint_).c_str(), nullptr, nullptr, nullptr);
      sqlite3_exec(conn_->db, ("RELEASE " + savepoint_).c_str(), nullptr, nullptr, nullptr);
    }
    for (auto& t : t_transactions) {
      if (t.db == s) --t.depth;
    }
    return;
  }
  // The autocommit check skips ROLLBACK when SQLite has already ended the transaction itself.
  if (!done_ && sqlite3_get_autocommit(conn_->db) == 0) {
    sqlite3_exec(conn_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  for (auto it = t_transactions.begin(); it != t_transactions.end(); ++it) {
    if (it->db == s) {
      t_transactions.erase(it);
      break;
    }
  }
  db_.release(conn_);
}

// The numbers are checked before the database is touched: {1, 3} is accepted because gaps are
// allowed, while {0} or {2, 2} are refused. Steps that committed stay applied when a later one
// throws.
void Database::migrate(const std::string& component, const std::vector<std::pair<int, std::string>>& steps) {
  if (component.empty()) throw py::ValueError("a migration needs a component name");
  int previous = 0;
  for (const auto& [number, _] : steps) {
    if (number <= previous) {
      throw py::ValueError("migration steps of " + component + " must be numbered 1 and up in increasing order");
    }
    previous = number;
  }
  script(
      "CREATE TABLE IF NOT EXISTS qov_schema_versions ("
      " component TEXT PRIMARY KEY,"
      " version INTEGER NOT NULL,"
      " applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')))");
  for (const auto& [number, sql] : steps) {
    // BEGIN IMMEDIATE holds the write lock, so a second process migrating at the same time waits
    // here and then finds the step recorded.
    transaction([&] {
      // Read inside the write transaction: another process may have applied the step meanwhile.
      if (schema_version(component) >= number) return;
      script(sql);
      // Inserts the component's row, or updates an existing row to the new number.
      exec("INSERT INTO qov_schema_versions (component, version) VALUES (?, ?) "
           "ON CONFLICT(component) DO UPDATE SET version = excluded.version, "
           "applied_at = strftime('%Y-%m-%dT%H:%M:%SZ','now')",
           {component, number});
    });
  }
}

int Database::schema_version(const std::string& component) {
  // Checking for the table first makes a fresh file report 0 instead of failing with "no such
  // table".
  qov::Json exists =
      query_one("SELECT 1 AS x FROM sqlite_master WHERE type = 'table' AND name = 'qov_schema_versions'");
  if (exists.is_null()) return 0;
  qov::Json row = query_one("SELECT version FROM qov_schema_versions WHERE component = ?", {component});
  return row.is_null() ? 0 : row["version"].get<int>();
}

Databases::Databases(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

std::shared_ptr<Database> Databases::open(const std::filesystem::path& file) {
  std::error_code ec;
  // Relative and dotted spellings share a key: with the working directory /h, both a/../b.db and
  // b.db become /h/b.db; lexical normalisation alone is the fallback when absolute() fails.
  std::filesystem::path key = std::filesystem::absolute(file, ec).lexically_normal();
  if (ec) key = file.lexically_normal();
  // The lock is held across Database::open, so two threads opening one file at once get a single
  // object; a throwing open stores nothing.
  std::lock_guard lock(mu_);
  auto it = open_.find(key);
  if (it != open_.end()) return it->second;
  auto db = Database::open(file);
  open_[key] = db;
  return db;
}

std::shared_ptr<Database> Databases::main() { return open(data_dir_ / "qov.db"); }

}  // namespace sdk
