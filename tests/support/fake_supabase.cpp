/*
 * Fakes Supabase's Management API routes for one project in front of an optional PostgreSQL
 * connection. Every handler first passes the request through State::refused. It then reads or
 * updates the scenario in State under its mutex, or runs the SQL through the connection. The
 * handlers hold copies of the shared state pointer, and the scenario setters and recorders lock
 * the same mutex, so a test can change answers while requests arrive.
 */
#include "tests/support/fake_supabase.h"

#include "lib/json.h"

namespace qov::testing {

struct FakeSupabase::State {
  std::string ref, token;
  std::unique_ptr<PgConnection> db;
  mutable std::mutex mu;
  bool anonymous = true;
  qov::Json keys = qov::Json::array({qov::Json{{"name", "anon"}, {"type", "publishable"},
                                               {"api_key", "sb_publishable_test"}}});
  std::string schemas = "public, graphql_public";
  qov::Json project_list;
  std::vector<std::string> queries;
  std::vector<qov::Json> patches;

  // The refusal a request earns for its credentials, if any.
  std::optional<Reply> refused(const Recorded& r, const char* agent) const {
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != "Bearer " + token) {
      return json_reply(qov::Json{{"message", "Unauthorized"}}, 401);
    }
    auto ua = r.headers.find("user-agent");
    if (ua == r.headers.end() || ua->second != agent) {
      return json_reply(qov::Json{{"message", "unexpected User-Agent"}}, 400);
    }
    return std::nullopt;
  }
};

FakeSupabase::FakeSupabase(std::string ref, std::string token, const PgDatabase* db)
    : state_(std::make_shared<State>()) {
  state_->ref = std::move(ref);
  state_->token = std::move(token);
  // The default project list holds only this project's ref.
  state_->project_list = qov::Json::array({qov::Json{{"ref", state_->ref}}});
  // The connection is opened from the database's conninfo. Without a database, `db` stays empty
  // and the query route answers 500.
  if (db != nullptr) state_->db = std::make_unique<PgConnection>(db->conninfo());
  const std::string project = "/v1/projects/" + state_->ref;
  auto st = state_;
  server_.on("POST", project + "/database/query", [st](const Recorded& r) {
    if (auto no = st->refused(r, "qov")) return *no;
    const qov::Json body = qov::parse_json(r.body);
    // A missing body, a non-object body or a non-string "query" is rejected before anything is
    // recorded.
    if (!body.is_object() || !body.value("query", qov::Json()).is_string()) {
      return json_reply(qov::Json{{"message", "query is required"}}, 400);
    }
    const std::string sql = body["query"].get<std::string>();
    {
      std::lock_guard lock(st->mu);
      st->queries.push_back(sql);
    }
    if (!st->db) return json_reply(qov::Json{{"message", "no database"}}, 500);
    PgResult result = st->db->run(sql);
    // A failed statement answers 400 with the error after the prefix the Management API uses.
    if (!result.ok) return json_reply(qov::Json{{"message", "Failed to run sql query: " + result.error}}, 400);
    return json_reply(result.rows);
  });
  server_.on("GET", project + "/api-keys", [st](const Recorded& r) {
    if (auto no = st->refused(r, "qov")) return *no;
    std::lock_guard lock(st->mu);
    return json_reply(st->keys);
  });
  server_.on("GET", project + "/config/auth", [st](const Recorded& r) {
    if (auto no = st->refused(r, "qov")) return *no;
    std::lock_guard lock(st->mu);
    return json_reply(qov::Json{{"site_url", "http://localhost:3000"},
                                {"external_anonymous_users_enabled", st->anonymous}});
  });
  server_.on("GET", project + "/postgrest", [st](const Recorded& r) {
    if (auto no = st->refused(r, "qov")) return *no;
    std::lock_guard lock(st->mu);
    return json_reply(qov::Json{{"db_schema", st->schemas}, {"max_rows", 1000}});
  });
  server_.on("PATCH", project + "/postgrest", [st](const Recorded& r) {
    if (auto no = st->refused(r, "qov")) return *no;
    const qov::Json body = qov::parse_json(r.body);
    std::lock_guard lock(st->mu);
    // Every PATCH body is kept, even a malformed one, but only a string "db_schema" changes the
    // schemas. The reply shows the value after the patch.
    st->patches.push_back(body);
    if (body.is_object() && body.value("db_schema", qov::Json()).is_string()) st->schemas = body["db_schema"];
    return json_reply(qov::Json{{"db_schema", st->schemas}, {"max_rows", 1000}});
  });
  server_.on("GET", "/v1/projects", [st](const Recorded& r) {
    // Unlike the project routes, the project list demands the capitalised agent "Qov".
    if (auto no = st->refused(r, "Qov")) return *no;
    std::lock_guard lock(st->mu);
    return json_reply(st->project_list);
  });
}

FakeSupabase::~FakeSupabase() { server_.stop(); }

void FakeSupabase::anonymous_sign_ins(bool on) {
  std::lock_guard lock(state_->mu);
  state_->anonymous = on;
}
void FakeSupabase::api_keys(const qov::Json& keys) {
  std::lock_guard lock(state_->mu);
  state_->keys = keys;
}
void FakeSupabase::db_schema(const std::string& schemas) {
  std::lock_guard lock(state_->mu);
  state_->schemas = schemas;
}
void FakeSupabase::projects(const qov::Json& list) {
  std::lock_guard lock(state_->mu);
  state_->project_list = list;
}
std::vector<std::string> FakeSupabase::queries() const {
  std::lock_guard lock(state_->mu);
  return state_->queries;
}
std::vector<qov::Json> FakeSupabase::patches() const {
  std::lock_guard lock(state_->mu);
  return state_->patches;
}

}  // namespace qov::testing
