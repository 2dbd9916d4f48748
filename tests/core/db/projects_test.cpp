// The project store and its routes: GET/POST /projects, PUT/DELETE /projects/{id}.
#include <gtest/gtest.h>

#include "core/db/models/models.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "tests/support/host_harness.h"
#include "tests/support/module_calls.h"

namespace {

using qov::Json;
using qov::testing::json_of;
namespace m = core::db::models;

TEST(ProjectStore, CreateListUpdateDelete) {
  qov::testing::TempDir t{"qov-projects"};
  auto db = sdk::Database::open(t / "qov.db");
  const auto a = m::create_project(*db, "Bakery", "", "/work/bakery", "web", "nextjs");
  const auto b = m::create_project(*db, "Runner");
  EXPECT_GT(b.id, a.id);
  ASSERT_EQ(m::list_projects(*db).size(), 2u);
  EXPECT_EQ(m::list_projects(*db)[0].name, "Bakery");

  auto changed = m::update_project(*db, a.id, Json{{"location", "/work/b2"}, {"framework", ""}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->location, "/work/b2");
  EXPECT_EQ(changed->framework, "");
  EXPECT_EQ(changed->project_type, "web");  // untouched
  EXPECT_EQ(m::get_project(*db, a.id)->location, "/work/b2");
  EXPECT_FALSE(m::update_project(*db, 999, Json{{"name", "x"}}));

  // Refused changes leave the row as it was.
  for (const Json& bad : {Json{{"name", "  "}}, Json{{"owner", "me"}}, Json{{"name", 3}}, Json::array()}) {
    EXPECT_THROW(m::update_project(*db, a.id, bad), py::ValueError) << bad.dump();
  }
  EXPECT_EQ(m::get_project(*db, a.id)->name, "Bakery");
  EXPECT_THROW(m::create_project(*db, " "), py::ValueError);

  EXPECT_TRUE(m::delete_project(*db, a.id));
  EXPECT_FALSE(m::delete_project(*db, a.id));
  EXPECT_FALSE(m::get_project(*db, a.id));
  EXPECT_EQ(m::list_projects(*db).size(), 1u);
}

TEST(ProjectStore, DeleteTakesTheProjectsAgentsTeamsAndSettings) {
  qov::testing::TempDir t{"qov-projects"};
  auto db = sdk::Database::open(t / "qov.db");
  const auto keep = m::create_project(*db, "Keep");
  const auto gone = m::create_project(*db, "Gone");
  db->script(
      "CREATE TABLE agents (id INTEGER PRIMARY KEY, project_id INTEGER, name TEXT);"
      "CREATE TABLE teams (id INTEGER PRIMARY KEY, project_id INTEGER, name TEXT);"
      "CREATE TABLE team_members (team_id INTEGER, agent_id INTEGER);");
  for (const auto& p : {keep, gone}) {
    db->exec("INSERT INTO agents (project_id, name) VALUES (?, 'dev')", {p.id});
    db->exec("INSERT INTO teams (id, project_id, name) VALUES (?, ?, 'core')", {p.id * 10, p.id});
    db->exec("INSERT INTO team_members (team_id, agent_id) VALUES (?, 1)", {p.id * 10});
    m::set_project_config(*db, std::to_string(p.id), "deploy_target", "vercel");
  }
  ASSERT_TRUE(m::delete_project(*db, gone.id));
  EXPECT_EQ(db->query("SELECT project_id FROM agents"), Json::array({Json{{"project_id", keep.id}}}));
  EXPECT_EQ(db->query("SELECT project_id FROM teams"), Json::array({Json{{"project_id", keep.id}}}));
  EXPECT_EQ(db->query("SELECT team_id FROM team_members"), Json::array({Json{{"team_id", keep.id * 10}}}));
  EXPECT_TRUE(m::project_config(*db, std::to_string(gone.id)).empty());
  EXPECT_EQ(m::project_config(*db, std::to_string(keep.id)).size(), 1u);
}

TEST(ProjectStore, ReachableThroughCall) {
  qov::testing::TempDir home{"qov-projects-home"};
  qov::testing::ModuleCalls call{m::module(), home.path()};
  const Json made = call("create_project", Json{{"name", "Shop"}, {"location", "/w/shop"}});
  EXPECT_EQ(made["name"], "Shop");
  const int64_t id = made["id"].get<int64_t>();
  EXPECT_EQ(call("update_project", Json{{"seq_id", id}, {"fields", {{"name", "Store"}}}})["name"], "Store");
  EXPECT_EQ(call("list_projects", Json::array()).size(), 1u);
  EXPECT_EQ(call("delete_project", Json::array({id})), true);
  EXPECT_EQ(call("get_project", Json::array({id})), Json());
}

TEST(ProjectRoutes, RoundTrip) {
  qov::testing::HostHarness host;
  auto created = host.post("/projects", Json{{"name", "Bakery"}, {"description", "bread"}, {"project_type", "web"}});
  ASSERT_EQ(created.status, 201) << created.body;
  const Json p = json_of(created);
  const int64_t id = p["id"].get<int64_t>();
  EXPECT_EQ(p, (Json{{"id", id}, {"name", "Bakery"}, {"description", "bread"}, {"location", ""},
                     {"project_type", "web"}, {"framework", ""}}));

  auto listed = host.get("/projects");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(json_of(listed), Json::array({p}));

  const std::string path = "/projects/" + std::to_string(id);
  auto updated = host.handle("PUT", path, {}, R"({"location": "/w/bakery", "framework": "react"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(json_of(updated)["location"], "/w/bakery");
  EXPECT_EQ(json_of(updated)["name"], "Bakery");

  auto deleted = host.handle("DELETE", path);
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(json_of(host.get("/projects")), Json::array());
}

TEST(ProjectRoutes, RefusalsAndUnknownIds) {
  qov::testing::HostHarness host;
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* kind;
  };
  const Case cases[] = {
      {"PUT", "/projects/41", R"({"name": "x"})", 404, "not_found"},
      {"DELETE", "/projects/41", "", 404, "not_found"},
      {"PUT", "/projects/abc", R"({"name": "x"})", 422, "invalid_input"},
      {"POST", "/projects", R"({"description": "no name"})", 422, "invalid_input"},
      {"POST", "/projects", R"({"name": 5})", 422, "invalid_input"},
      {"POST", "/projects", R"([1])", 422, "invalid_input"},
  };
  for (const auto& c : cases) {
    auto r = host.handle(c.method, c.target, {}, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
    EXPECT_EQ(json_of(r)["problem"]["kind"], c.kind) << c.method << " " << c.target;
  }
  const int64_t id = json_of(host.post("/projects", Json{{"name", "A"}}))["id"].get<int64_t>();
  auto bad = host.handle("PUT", "/projects/" + std::to_string(id), {}, R"({"owner": "me"})");
  EXPECT_EQ(bad.status, 422) << bad.body;

  // Without a client key, every route of the store is refused.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/projects"}, {"POST", "/projects"}, {"PUT", "/projects/1"}, {"DELETE", "/projects/1"}}) {
    EXPECT_EQ(host.handle(method, target, {{"x-qov-client", ""}}, "{}").status, 403) << method << " " << target;
  }
}

}  // namespace

namespace core::db::models {
namespace {

TEST(ProjectRoutes, SafeEditModeIsKeptPerProject) {
  qov::testing::HostHarness host;
  const int64_t id = json_of(host.post("/projects", qov::Json{{"name", "Shop"}}))["id"];
  const std::string path = "/projects/" + std::to_string(id);
  EXPECT_EQ(safe_edit_mode(*host.database(), id), std::nullopt);
  auto off = host.handle("PUT", path, {}, R"({"safe_edit_mode": false})");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(json_of(off)["safe_edit_mode"], false);
  EXPECT_EQ(json_of(off)["name"], "Shop");
  EXPECT_EQ(safe_edit_mode(*host.database(), id), false);
  EXPECT_EQ(json_of(host.handle("PUT", path, {}, R"({"safe_edit_mode": true, "name": "Shop 2"})"))["safe_edit_mode"],
            true);
  EXPECT_EQ(safe_edit_mode(*host.database(), id), true);
  // A value that is not true or false changes nothing, the name included.
  EXPECT_EQ(host.handle("PUT", path, {}, R"({"safe_edit_mode": "off", "name": "Other"})").status, 422);
  EXPECT_EQ(get_project(*host.database(), id)->name, "Shop 2");
  EXPECT_EQ(host.handle("PUT", "/projects/999", {}, R"({"safe_edit_mode": true})").status, 404);
}

}  // namespace
}  // namespace core::db::models
