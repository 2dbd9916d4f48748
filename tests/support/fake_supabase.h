// A fake of the hosted database's Management API (Supabase) on 127.0.0.1, in front of a real PostgreSQL test
// database: POST /v1/projects/<ref>/database/query runs the query through the simple-query protocol and answers the
// last statement's rows as typed JSON (400 {"message"} on an error); GET /api-keys, GET /config/auth and GET/PATCH
// /postgrest answer from the scenario (PATCHes recorded and kept); GET /v1/projects lists the scenario's projects.
// Every request must carry the token as a bearer and the client's User-Agent ("qov", "Qov" for the project list),
// else 401/400. Point the client at it with QOV_SUPABASE_API = base_url().
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/postgres.h"
#include "tests/support/scripted_server.h"

namespace qov::testing {

class FakeSupabase {
 public:
  // The project `ref`, reached with `token`, whose database is `db` (none: every query answers 500).
  FakeSupabase(std::string ref, std::string token, const PgDatabase* db);
  ~FakeSupabase();
  FakeSupabase(const FakeSupabase&) = delete;
  FakeSupabase& operator=(const FakeSupabase&) = delete;

  std::string base_url() const { return server_.base_url(); }
  ScriptedServer& server() { return server_; }

  // The scenario. By default: anonymous sign-ins on, one publishable key "sb_publishable_test", db_schema
  // "public, graphql_public", and the project list [{"ref": <ref>}].
  void anonymous_sign_ins(bool on);
  void api_keys(const qov::Json& keys);
  void db_schema(const std::string& schemas);
  void projects(const qov::Json& list);

  // The queries run, in order, and the bodies of the PATCHes of /postgrest.
  std::vector<std::string> queries() const;
  std::vector<qov::Json> patches() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  ScriptedServer server_;
};

}  // namespace qov::testing
