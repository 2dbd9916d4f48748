/*
 * Gives tests a PostgreSQL server and a fresh database for each test. postgres_port finds a
 * cluster once per process, preferring one named in a fixture state file and otherwise starting
 * one with a shell script that is stopped again at exit. PgDatabase creates a uniquely named
 * database on it, adds an auth schema whose auth.uid() reads a per-transaction setting, and drops
 * the database on destruction; each of its queries opens a new connection. PgConnection instead
 * keeps one connection behind a mutex. Every result becomes a PgResult, with rows as JSON objects
 * typed by column type.
 */
#include "tests/support/postgres.h"

#include "lib/json.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace qov::testing {

namespace {

const std::string kScript = std::string(QOV_SOURCE_DIR) + "/tests/scripts/pg_cluster.sh";
const std::string kFixtureState = std::string(QOV_BINARY_DIR) + "/tests/postgres.json";

// connect_timeout is in seconds. client_min_messages=warning keeps notices out of the session.
std::string conninfo_for(int port, const std::string& db) {
  return "host=127.0.0.1 port=" + std::to_string(port) + " user=postgres dbname=" + db + " connect_timeout=30 options='-c client_min_messages=warning'";
}

// A state file counts only if it is JSON with an integer port and a server answers a ping there,
// so a file left by a stopped cluster yields nullopt.
std::optional<int> port_in(const std::string& state) {
  std::ifstream in(state);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const qov::Json j = qov::parse_json(ss.str());
  if (!j.is_object() || !j.contains("port") || !j["port"].is_number_integer()) return std::nullopt;
  const int port = j["port"].get<int>();
  if (PQping(conninfo_for(port, "postgres").c_str()) != PQPING_OK) return std::nullopt;
  return port;
}

// Stays empty when a fixture cluster is used, which makes the exit hook do nothing.
std::string own_state;  // the cluster this process started, stopped when it exits

void stop_own_cluster() {
  if (own_state.empty()) return;
  // The paths are single-quoted for the shell.
  const std::string cmd = "bash '" + kScript + "' stop '" + own_state + "'";
  (void)std::system(cmd.c_str());
}

qov::Json typed(PGresult* res, int row, int col) {
  // SQL NULL becomes JSON null.
  if (PQgetisnull(res, row, col)) return nullptr;
  const std::string text(PQgetvalue(res, row, col), PQgetlength(res, row, col));
  switch (PQftype(res, col)) {
    case 16:  // bool
      return text == "t";
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
    case 700:  // float4
    case 701:  // float8
    case 1700:  // numeric
    case 114:  // json
    case 3802: {  // jsonb
      // Numbers and JSON are parsed from their text. A value that does not parse, e.g. numeric
      // "NaN", stays a string.
      qov::Json v = qov::parse_json(text);
      return v.is_discarded() ? qov::Json(text) : v;
    }
    default:
      // Every other type, such as text, uuid or timestamps, stays in its text form.
      return text;
  }
}

// A null result means libpq could not run the query, so the connection's message is used. Only
// TUPLES_OK yields rows, while COMMAND_OK and EMPTY_QUERY succeed with none. Any other status
// fails, with the primary message when there is one. A non-null result is cleared here, so callers
// must not touch it afterwards.
PgResult result_of(PGconn* conn, PGresult* res) {
  PgResult out;
  if (res == nullptr) {
    out.ok = false;
    out.error = PQerrorMessage(conn);
    return out;
  }
  const auto status = PQresultStatus(res);
  if (status == PGRES_TUPLES_OK) {
    for (int r = 0; r < PQntuples(res); ++r) {
      qov::Json row = qov::Json::object();
      // If two columns share a name, the later one overwrites the earlier in the row object.
      for (int c = 0; c < PQnfields(res); ++c) row[PQfname(res, c)] = typed(res, r, c);
      out.rows.push_back(std::move(row));
    }
  } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
    out.ok = false;
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    out.error = primary != nullptr ? primary : PQresultErrorMessage(res);
  }
  PQclear(res);
  return out;
}

PGconn* connect_or_fail(const std::string& conninfo) {
  // PQconnectdb returns a connection object even on failure; it is freed before the throw.
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot connect to the test PostgreSQL: " + message);
  }
  return conn;
}

PgResult run_on(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = connect_or_fail(conninfo);
  // PQexec runs every statement in the string and returns the result of the last one.
  PgResult out = result_of(conn, PQexec(conn, sql.c_str()));
  PQfinish(conn);
  return out;
}

}  // namespace

std::string postgres_program(const std::string& name) {
  std::vector<std::filesystem::path> dirs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    dirs.push_back(entry.path() / "bin");
  }
  std::sort(dirs.rbegin(), dirs.rend());
  for (const auto& d : dirs) {
    if (std::filesystem::exists(d / name)) return (d / name).string();
  }
  return name;
}

// The mutex makes the first caller look up or start the cluster while others wait. A port of 0
// means none has been found yet, and once found it is kept for the process.
int postgres_port() {
  static std::mutex mu;
  static int port = 0;
  std::lock_guard lock(mu);
  if (port != 0) return port;
  if (auto p = port_in(kFixtureState)) return port = *p;
  // The process id in the name keeps test processes that run at the same time from sharing a state
  // file.
  own_state = "/tmp/qov-pg-state-" + std::to_string(::getpid()) + ".json";
  const std::string cmd = "bash '" + kScript + "' start '" + own_state + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot start a test PostgreSQL cluster");
  // The stop hook is registered only after the cluster has started.
  std::atexit(stop_own_cluster);
  auto p = port_in(own_state);
  if (!p) throw std::runtime_error("the test PostgreSQL cluster does not answer");
  return port = *p;
}

PgDatabase::PgDatabase() {
  static std::atomic<int> counter{0};
  // The process id plus a per-process counter, e.g. qov_t1234_0 then qov_t1234_1, keeps names
  // unique across test processes and usable unquoted in SQL.
  name_ = "qov_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  const PgResult made = run_on(conninfo_for(postgres_port(), "postgres"), "create database " + name_);
  if (!made.ok) throw std::runtime_error("create database: " + made.error);
  // auth.uid() casts the claim setting to uuid, and an unset or empty setting gives NULL. The
  // grant requires roles named anon and authenticated to exist in the cluster.
  const PgResult auth = run(
      "create schema auth;"
      "create function auth.uid() returns uuid language sql stable as "
      "$$ select nullif(current_setting('request.jwt.claim.sub', true), '')::uuid $$;"
      "grant usage on schema auth to anon, authenticated;");
  if (!auth.ok) throw std::runtime_error("auth schema: " + auth.error);
}

PgDatabase::~PgDatabase() {
  try {
    // with (force) ends other sessions still on the database. Every failure is swallowed so the
    // destructor cannot throw.
    run_on(conninfo_for(postgres_port(), "postgres"), "drop database if exists " + name_ + " with (force)");
  } catch (...) {
  }
}

std::string PgDatabase::conninfo() const { return conninfo_for(postgres_port(), name_); }

PgResult PgDatabase::run(const std::string& sql) const { return run_on(conninfo(), sql); }

// The role and the claim are set with local scope inside one transaction, so both end at commit or
// rollback. The query runs only if that setup succeeded, and the transaction rolls back if either
// step failed.
PgResult PgDatabase::run_as(const std::string& role, const std::string& user, const std::string& sql) const {
  PGconn* conn = connect_or_fail(conninfo());
  const std::string start = "begin; set local role " + role + "; select set_config('request.jwt.claim.sub', '" +
                            user + "', true);";
  PgResult out = result_of(conn, PQexec(conn, start.c_str()));
  if (out.ok) out = result_of(conn, PQexec(conn, sql.c_str()));
  // The result of the commit or rollback is discarded.
  PQclear(PQexec(conn, out.ok ? "commit" : "rollback"));
  PQfinish(conn);
  return out;
}

qov::Json PgDatabase::rows(const std::string& sql) const {
  PgResult r = run(sql);
  // A failure records a non-fatal test failure showing the SQL and the error, then returns the
  // empty rows so the test continues.
  EXPECT_TRUE(r.ok) << sql << "\n" << r.error;
  return r.rows;
}

// One libpq connection must not be used by two threads at once, so run() holds this mutex for each
// query.
struct PgConnection::Impl {
  std::mutex mu;
  PGconn* conn = nullptr;
};

PgConnection::PgConnection(const std::string& conninfo) : impl_(std::make_unique<Impl>()) {
  impl_->conn = connect_or_fail(conninfo);
}

PgConnection::~PgConnection() { PQfinish(impl_->conn); }

PgResult PgConnection::run(const std::string& sql) {
  std::lock_guard lock(impl_->mu);
  return result_of(impl_->conn, PQexec(impl_->conn, sql.c_str()));
}

}  // namespace qov::testing
