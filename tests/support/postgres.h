// A real PostgreSQL for tests: a throwaway cluster (tests/scripts/pg_cluster.sh) with the roles anon and
// authenticated, and one fresh database per test with auth.uid() read from request.jwt.claim.sub, as the hosted
// service has it. Under ctest the cluster is the `postgres` fixture's (started once, stopped by its cleanup, pass
// or fail); a test program run by hand starts its own and stops it when it exits.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"

namespace qov::testing {

// The path of one of PostgreSQL's programs (pg_dump, psql) of the installed server version.
std::string postgres_program(const std::string& name);

// The cluster's port on 127.0.0.1 (the superuser is postgres, trust authentication).
int postgres_port();

// One result of PostgreSQL's simple-query protocol: the rows of the last statement, each column as typed JSON
// (booleans, numbers, json/jsonb parsed, everything else text, NULL null), or the server's error message.
struct PgResult {
  bool ok = true;
  std::string error;
  qov::Json rows = qov::Json::array();
};

class PgDatabase {
 public:
  PgDatabase();  // a new database on the shared cluster, with the auth schema
  ~PgDatabase();  // dropped
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string conninfo() const;

  // Runs `sql` (several statements allowed) on a new connection as the superuser.
  PgResult run(const std::string& sql) const;
  // Runs `sql` as `role` in one transaction; `user` (a uuid) is the signed-in user's id, empty for none.
  PgResult run_as(const std::string& role, const std::string& user, const std::string& sql) const;
  // run(), failing the test (with the server's message) on an error.
  qov::Json rows(const std::string& sql) const;

 private:
  std::string name_;
};

// A connection kept open: what the fake Management API runs its queries on.
class PgConnection {
 public:
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  PgResult run(const std::string& sql);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qov::testing
