/*
 * Tests for the SQL literal and placeholder binder, and for the management API client run against
 * a scripted server or a fake service that point_at makes the client address. Each API test builds
 * a SiteHome, points it at the server, then connects a token for a project; no request goes out
 * before that. The literal tests fix how each JSON value becomes SQL text. The API tests fix the
 * headers, the bodies, the error messages and which project a query reaches.
 */
#include <gtest/gtest.h>

#include "tests/core/assistant/site_database/site_database_fixture.h"
#include "tests/support/fake_supabase.h"
#include "tests/support/scripted_server.h"

namespace core::assistant::site_database {
namespace {

using qov::testing::json_reply;
using qov::testing::reply;
using qov::testing::ScriptedServer;

// _lit writes null, booleans and numbers bare, and strings in single quotes with each quote
// doubled, so "O'Brien" gives 'O''Brien'. A string with a backslash takes the E'' form, where each
// backslash is doubled as well. Arrays and objects become their JSON text, quoted like any string.
TEST(SiteSql, LiteralsAndBinding) {
  const std::vector<std::pair<Json, std::string>> literals = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {42, "42"},
      {-7, "-7"},
      {1.0, "1.0"},
      {0.25, "0.25"},
      {1e100, "1e+100"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"", "''"},
      {"100%s sure\nyes", "'100%s sure\nyes'"},
      // A backslash is taken literally whatever the server's string settings: the escape form doubles it.
      {"C:\\dir\\'x", "E'C:\\\\dir\\\\''x'"},
      {Json::array({1, "a"}), "'[1, \"a\"]'"},
  };
  // value.dump() labels a failing row, since the left side of each pair is Json and not plain
  // text.
  for (const auto& [value, literal] : literals) EXPECT_EQ(_lit(value), literal) << value.dump();
  // A zero byte inside the text throws ValueError instead of giving a literal. The length form of
  // the std::string constructor keeps that byte, which a plain C string would cut off.
  EXPECT_THROW(_lit(std::string("a\0b", 3)), py::ValueError);

  // Each %s is replaced, in order, by the _lit of the next argument.
  EXPECT_EQ(_bind("select %s, %s", {1, "x"}), "select 1, 'x'");
  // An argument's own %s is not read as a placeholder, because the bound text is not scanned
  // again.
  EXPECT_EQ(_bind("select %s", {"%s"}), "select '%s'");
  // Only %s counts. In %%s the first percent sign stays and the second starts the placeholder, so
  // 7 lands inside the quotes as '%7'.
  EXPECT_EQ(_bind("select '%%s'", {7}), "select '%7'");  // a doubled percent sign is no escape
  // With no placeholders and no arguments the text comes back unchanged.
  EXPECT_EQ(_bind("select 1", {}), "select 1");
  // Short records, text with and without backslashes, and plain values side by side in one statement.
  EXPECT_EQ(_bind("insert into t values (%s, %s, %s, %s, %s)",
                  {Json::array(), Json{{"a", "it's"}}, "x\\y", nullptr, "z"}),
            "insert into t values ('[]', '{\"a\": \"it''s\"}', E'x\\\\y', null, 'z')");
  // Three count mismatches: too few arguments, an argument with no placeholder, and a placeholder
  // with no argument. All three give the same message.
  for (const auto& [sql, args] : std::vector<std::pair<std::string, std::vector<Json>>>{
           {"select %s, %s", {1}}, {"select 1", {1}}, {"select %s", {}}}) {
    try {
      _bind(sql, args);
      // If _bind returns instead of throwing, the row is marked failed and labelled with its SQL.
      ADD_FAILURE() << sql;
    } catch (const py::ValueError& e) {
      EXPECT_STREQ(e.what(), "placeholders and arguments do not match");
    }
  }
}

// The token check comes before any network use. Replies are read in a fixed way: an empty 200 body
// reads as JSON null. Failures become RuntimeError with the body's message, or the HTTP reason
// phrase when that message is absent or empty.
TEST(SiteManagementApi, RequestsAndFailures) {
  SiteHome h;
  ScriptedServer api;
  h.point_at(api.base_url());
  const std::string project = std::string("/v1/projects/") + kRef;
  // No token for the project: nothing is sent.
  EXPECT_THROW(_mgmt(h.ctx, kRef, "/api-keys", "GET", std::nullopt), NotConnected);
  // The journal stays empty, so NotConnected was raised before any request reached the server.
  EXPECT_TRUE(api.journal().empty());
  h.connect("secret-token");

  // This route answers every query with an empty 200 body. _mgmt returns that as null, and _query
  // turns it into an empty array.
  api.on("POST", project + "/database/query", reply(200, ""));
  EXPECT_EQ(_mgmt(h.ctx, kRef, "/database/query", "POST", Json::object()), Json(nullptr));
  EXPECT_EQ(_query(h.ctx, "select 1", {}, std::nullopt, kRef), Json::array());
  auto sent = api.requests("POST", project + "/database/query");
  // Two requests: the direct _mgmt call and the one made by _query.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer secret-token");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.at("user-agent"), "qov");
  // _query wraps the SQL as {"query": ...}. With no arguments the text is sent as it stands.
  EXPECT_EQ(Json::parse(sent[1].body), (Json{{"query", "select 1"}}));

  // Errors: the body's message, else the reason phrase.
  const std::vector<std::pair<qov::testing::Reply, std::string>> failures = {
      {reply(401, ""), "Supabase said 401: Unauthorized"},
      {json_reply(Json{{"message", ""}}, 400), "Supabase said 400: Bad Request"},
      {reply(502, "<html>bad gateway</html>"), "Supabase said 502: Bad Gateway"},
      {json_reply(Json{{"message", "relation \"x\" does not exist"}}, 400),
       "Supabase said 400: relation \"x\" does not exist"},
  };
  // Each failure is served on the auth config path that anonymous_sign_in reads, so the error text
  // shows the server's answer. A 400 with an empty message falls back to "Bad Request". The HTML
  // body of the 502 has no message, so its reason phrase is used.
  for (const auto& [answer, text] : failures) {
    api.on("GET", project + "/config/auth", answer);
    try {
      anonymous_sign_in(h.ctx, kRef);
      ADD_FAILURE() << text;
    } catch (const py::RuntimeError& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  // A project ID that is not one never reaches a URL.
  EXPECT_THROW(_mgmt(h.ctx, "../../v1/organizations", "", "GET", std::nullopt), py::ValueError);
  // The token never goes over plain HTTP to another machine.
  qov::testing::ScopedEnv remote("QOV_SUPABASE_API", "http://example.com");
  // A remote host reached over plain http is refused with ValueError before anything is sent, so
  // the bearer token is never put on the wire.
  EXPECT_THROW(_mgmt(h.ctx, kRef, "/api-keys", "GET", std::nullopt), py::ValueError);
}

// The project is the explicit ref when one is given, otherwise the site's entry in the registry.
// Either way a token must be held for that project.
TEST(SiteManagementApi, QueryPicksTheProjectBySiteOrRef) {
  SiteHome h;
  qov::testing::FakeSupabase fake(kRef, "tok", nullptr);
  ScriptedServer& api = fake.server();
  api.on("POST", std::string("/v1/projects/") + kRef + "/database/query", json_reply(Json::array({{{"n", 1}}})));
  h.point_at(fake.base_url());
  // Nothing is connected yet, so the site has neither a project nor a token.
  EXPECT_THROW(_query(h.ctx, "select %s", {1}, "cafe", std::nullopt), NotConnected);
  h.connect("tok", kRef);
  // The %s is bound to 1 before sending, and the fake's one-row array is returned as it comes.
  EXPECT_EQ(_query(h.ctx, "select %s as n", {1}, "cafe", std::nullopt), Json::array({{{"n", 1}}}));
  // A ref wins over the site: the registry is not asked.
  h.home.write("site_databases.json", std::string(R"({"cafe": ")") + kOtherRef + "\"}");
  EXPECT_EQ(_query(h.ctx, "select 1", {}, "cafe", kRef).size(), 1u);
  // The registry now sends cafe to kOtherRef, and no token is saved for that project.
  EXPECT_THROW(_query(h.ctx, "select 1", {}, "cafe", std::nullopt), NotConnected);  // the other project: no token
  // A reply that is an object and not an array gives an empty array from _query.
  api.on("POST", std::string("/v1/projects/") + kRef + "/database/query", json_reply(Json{{"x", 1}}));
  EXPECT_EQ(_query(h.ctx, "select 1", {}, std::nullopt, kRef), Json::array());
}

// public_config builds the URL from the ref and QOV_SUPABASE_DOMAIN, returns the anon key's value
// and names the qov_sites schema. The service_role, publishable and secret keys are never
// returned. The key is empty when anon's value is empty or the key list is null.
TEST(SiteManagementApi, PublicConfigSignInsAndTheSchemaList) {
  SiteHome h;
  qov::testing::FakeSupabase fake(kRef, "tok", nullptr);
  h.point_at(fake.base_url());
  h.connect("tok", kRef);
  qov::testing::ScopedEnv domain("QOV_SUPABASE_DOMAIN", "example.test");

  fake.api_keys(Json::array({Json{{"name", "service_role"}, {"type", "legacy"}, {"api_key", "SECRET"}},
                             Json{{"name", "anon"}, {"type", "legacy"}, {"api_key", "anon-key"}},
                             Json{{"name", "default"}, {"type", "publishable"}, {"api_key", "pub-key"}}}));
  EXPECT_EQ(public_config(h.ctx, kRef),
            (Json{{"url", std::string("https://") + kRef + ".example.test"}, {"key", "anon-key"}, {"schema", "qov_sites"}}));
  fake.api_keys(Json::array({Json{{"name", "anon"}, {"api_key", ""}}, Json{{"type", "secret"}, {"api_key", "S"}}}));
  EXPECT_EQ(public_config(h.ctx, kRef)["key"], "");
  fake.api_keys(nullptr);
  EXPECT_EQ(public_config(h.ctx, kRef)["key"], "");

  // anonymous_sign_in reports whether the fake project allows anonymous sign-ins.
  fake.anonymous_sign_ins(false);
  EXPECT_FALSE(anonymous_sign_in(h.ctx, kRef));
  fake.anonymous_sign_ins(true);
  EXPECT_TRUE(anonymous_sign_in(h.ctx, kRef));

  // expose_schema trims the spaces around each entry and appends qov_sites, giving
  // "public,graphql_public,qov_sites". When qov_sites is already listed nothing is patched. An
  // empty list gets public as well as qov_sites.
  fake.db_schema(" public ,  graphql_public ");
  expose_schema(h.ctx, kRef);
  fake.db_schema("public,qov_sites");
  expose_schema(h.ctx, kRef);
  fake.db_schema("");
  expose_schema(h.ctx, kRef);
  // Three calls give two patches, because the middle call found qov_sites already present.
  EXPECT_EQ(fake.patches(), (std::vector<Json>{Json{{"db_schema", "public,graphql_public,qov_sites"}},
                                               Json{{"db_schema", "public,qov_sites"}}}));
}

}  // namespace
}  // namespace core::assistant::site_database
