// Storage for the host and the server modules: SQLite files under the runtime home's `data/` folder.
//
// The host opens each file once (Databases below) and hands the pool to the modules in their ModuleContext; a
// module never opens a database file itself. One Database object per file is shared by every thread. It hands out pooled connections, one per call, in WAL
// mode with a busy time-out, so readers never wait for a writer and two writers wait for each other instead of
// failing. A transaction pins one connection to the calling thread until it ends; calls made on that thread inside
// the transaction use it, and a nested transaction becomes a savepoint. Each connection keeps the statements it
// prepared (the most recently used few dozen), so a query run again skips SQLite's parser and planner.
//
// SQL is always parameterised: values go in `params` (bound to `?` placeholders in order). An identifier that must
// be spliced into SQL (a table named by a component) goes through quote_identifier().
//
// Schema changes are numbered steps per component: migrate("runtime.audit", {{1, "CREATE TABLE ..."}, {2, ...}})
// applies, in order and each in its own transaction, the steps above the version recorded for that component.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

struct sqlite3;

namespace sdk {

// A failure reported by SQLite. type() follows Python's sqlite3 module: "IntegrityError" for a broken constraint,
// "OperationalError" for everything else (busy, locked, syntax, I/O, ...).
class DatabaseError : public py::RuntimeError {
 public:
  DatabaseError(const std::string& message, int code) : py::RuntimeError(message), code_(code) {}
  const char* type() const noexcept override;
  // The extended SQLite result code (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY, ...); -1 for a misuse of this API.
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// `name` in double quotes with inner double quotes doubled, safe to splice into SQL as an identifier.
// An empty name or one holding a NUL character raises py::ValueError.
std::string quote_identifier(std::string_view name);

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Opens (creating when missing) the database file: parent folder created with mode 0700, the file set to 0600,
  // WAL journal, a busy time-out of `busy_timeout_ms`, foreign keys on. Failure raises DatabaseError.
  static std::shared_ptr<Database> open(const std::filesystem::path& file, int busy_timeout_ms = 5000);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Applies the steps of `component` whose number is above its recorded version, in ascending order, each step's
  // SQL (one or more statements) and the new version number in one transaction. Step numbers must be positive and
  // strictly increasing (else py::ValueError). Two processes migrating at once apply each step exactly once.
  void migrate(const std::string& component, const std::vector<std::pair<int, std::string>>& steps);
  // The version recorded for `component`; 0 when none.
  int schema_version(const std::string& component);

  // Runs one statement and returns its rows as an array of objects (column name -> value; INTEGER as an integer,
  // REAL as a float, TEXT as a string, BLOB as binary, NULL as null).
  qov::Json query(const std::string& sql, const std::vector<qov::Json>& params = {});
  // The first row, or null when there is none.
  qov::Json query_one(const std::string& sql, const std::vector<qov::Json>& params = {});
  // Runs one statement and returns the number of rows it changed.
  int64_t exec(const std::string& sql, const std::vector<qov::Json>& params = {});
  // The rowid of the last row inserted by exec() on this thread through this database; 0 before any insert.
  int64_t last_insert_id();
  // Runs a script of several statements without parameters (schema steps).
  void script(const std::string& sql);

  // Runs `f` (callable with no argument, or with Database&) inside a transaction: committed when `f` returns,
  // rolled back when it throws (the exception goes on). Nested calls on the same thread use savepoints.
  // Returns what `f` returns.
  template <class F>
  auto transaction(F&& f) {
    Scope scope(*this);
    if constexpr (std::is_invocable_v<F, Database&>) {
      if constexpr (std::is_void_v<std::invoke_result_t<F, Database&>>) {
        std::forward<F>(f)(*this);
        scope.commit();
      } else {
        auto result = std::forward<F>(f)(*this);
        scope.commit();
        return result;
      }
    } else {
      if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(f)();
        scope.commit();
      } else {
        auto result = std::forward<F>(f)();
        scope.commit();
        return result;
      }
    }
  }

  // True when the calling thread is inside a transaction of this database.
  bool in_transaction() const;

 private:
  struct Connection;  // a SQLite connection and the statements it keeps prepared
  class Scope {
   public:
    explicit Scope(Database& db);
    ~Scope();
    void commit();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Database& db_;
    Connection* conn_ = nullptr;
    std::string savepoint_;  // empty for the outermost level
    bool done_ = false;
  };
  friend class Scope;
  class Lease;
  friend class Lease;
  Database(std::filesystem::path file, int busy_timeout_ms);
  uint64_t serial() const { return serial_; }
  Connection* connect();
  Connection* acquire();
  void release(Connection* conn);

  std::filesystem::path file_;
  int busy_timeout_ms_;
  uint64_t serial_;
  std::mutex mu_;
  std::vector<Connection*> idle_;
  bool closed_ = false;
};

// The host's open database files: one pool per file, opened on first use and shared afterwards. The host owns
// one Databases for its runtime home and gives it to every module through its ModuleContext.
class Databases {
 public:
  // `data_dir` is the runtime home's `data/` folder, where main() lives.
  explicit Databases(std::filesystem::path data_dir);

  // The pool of `file` (the same object for the same file, however the path is spelled), opening it on first
  // use. A failure to open raises DatabaseError and is tried again at the next call.
  std::shared_ptr<Database> open(const std::filesystem::path& file);
  // The server's own database, `<data_dir>/qov.db`.
  std::shared_ptr<Database> main();
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<Database>> open_;
};

}  // namespace sdk
