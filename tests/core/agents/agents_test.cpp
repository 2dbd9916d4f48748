// Agents, skills, teams and templates: the module's store and its routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/agents/agents.h"
#include "core/db/models/models.h"
#include "core/store/store.h"
#include "sdk/database.h"
#include "tests/support/host_harness.h"
#include "tests/support/module_calls.h"

namespace {

using qov::Json;
using qov::testing::json_of;

// Routes are called in process through the harness, without a network or headers.
class AgentRoutes : public ::testing::Test {
 protected:
  host::http::Response send(const std::string& method, const std::string& target, const Json& body = nullptr) {
    // A null body is sent as an empty string, not as the text "null".
    return host_.handle(method, target, {}, body.is_null() ? std::string() : body.dump());
  }
  // Checks the status (200 unless given) and returns the parsed body, so one call does both.
  Json ok(const std::string& method, const std::string& target, const Json& body = nullptr, int status = 200) {
    auto r = send(method, target, body);
    EXPECT_EQ(r.status, status) << method << " " << target << ": " << r.body;
    return json_of(r);
  }
  // Each project is made through the route and must answer 201. Its new id is returned for
  // building project paths.
  int64_t project(const std::string& name, const std::string& type = "", const std::string& framework = "") {
    return ok("POST", "/projects", Json{{"name", name}, {"project_type", type}, {"framework", framework}}, 201)["id"]
        .get<int64_t>();
  }
  static std::string p(int64_t id, const std::string& rest) { return "/projects/" + std::to_string(id) + rest; }
  qov::testing::HostHarness host_;
};

TEST_F(AgentRoutes, AgentFromATemplateThenEditedAndDeleted) {
  const int64_t shop = project("Shop");
  const Json templates = ok("GET", "/agent-templates");
  ASSERT_FALSE(templates.empty());
  // The seeded templates are expected to include one with role "tester". Its name, role and skills
  // are what the new agents are compared against.
  const Json tester = *std::find_if(templates.begin(), templates.end(), [](const Json& t) { return t["role"] == "tester"; });

  const Json a = ok("POST", p(shop, "/agents"), Json{{"template_id", tester["id"]}}, 201);
  EXPECT_EQ(a["name"], tester["name"]);  // named after its template without a name
  EXPECT_EQ(a["role"], "tester");
  EXPECT_EQ(a["skill_ids"], tester["skill_ids"]);
  const Json named = ok("POST", p(shop, "/agents"), Json{{"template_id", tester["id"]}, {"name", "Tess"}}, 201);
  EXPECT_EQ(named["name"], "Tess");
  EXPECT_EQ(ok("GET", p(shop, "/agents")).size(), 2u);

  const std::string path = "/agents/" + std::to_string(a["id"].get<int64_t>());
  const Json changed = ok("PUT", path, Json{{"llm_provider", "openai"}, {"llm_model", "gpt-4o"}, {"skill_ids", {1, 3}}});
  EXPECT_EQ(changed["llm_model"], "gpt-4o");
  EXPECT_EQ(changed["skill_ids"], Json::array({1, 3}));
  EXPECT_EQ(changed["name"], a["name"]);
  // A null `skill_ids` clears the list, and it reads back as null.
  EXPECT_EQ(ok("PUT", path, Json{{"skill_ids", nullptr}})["skill_ids"], Json());

  struct Case {
    std::string method, target;
    Json body;
    int status;
  };
  // Three are rejected with 422: an unknown skill id, an unknown field and an empty name. The same
  // goes for a create with no template. Unknown agents, templates or projects answer 404. Every
  // refusal must carry a `problem` object.
  const std::vector<Case> refused = {
      {"PUT", path, Json{{"skill_ids", {9999}}}, 422},
      {"PUT", path, Json{{"owner", "me"}}, 422},
      {"PUT", path, Json{{"name", ""}}, 422},
      {"PUT", "/agents/9999", Json{{"name", "x"}}, 404},
      {"DELETE", "/agents/9999", nullptr, 404},
      {"POST", p(shop, "/agents"), Json{{"template_id", 9999}}, 404},
      {"POST", p(9999, "/agents"), Json{{"template_id", tester["id"]}}, 404},
      {"POST", p(shop, "/agents"), Json{{"name", "no template"}}, 422},
      {"GET", p(9999, "/agents"), nullptr, 404},
  };
  for (const auto& c : refused) {
    auto r = send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body.dump() << ": " << r.body;
    EXPECT_TRUE(json_of(r)["problem"].is_object()) << r.body;
  }

  ok("DELETE", path);
  EXPECT_EQ(ok("GET", p(shop, "/agents")).size(), 1u);
}

// Seeded skills exist before any are made. Made, edited and deleted skills are mirrored in
// `core::store::skills()`, keyed by the id as a string.
TEST_F(AgentRoutes, SkillDepotFeedsTheRegistry) {
  const Json seeded = ok("GET", "/skills");
  ASSERT_FALSE(seeded.empty());
  // A role's list holds its skills and those of no role.
  for (const auto& s : ok("GET", "/skills?role=tester")) {
    // The filter keeps skills of the asked role and skills whose role is null.
    EXPECT_TRUE(s["role"].is_null() || s["role"] == "tester") << s.dump();
  }

  const Json made = ok("POST", "/skills", Json{{"name", "Fuzzing"}, {"description", "Feeds odd input"},
                                               {"icon", "sparkles"}, {"color", "#3B82F6"}, {"is_global", true}},
                       201);
  const std::string id = std::to_string(made["id"].get<int64_t>());
  EXPECT_TRUE(made["role"].is_null());
  ASSERT_TRUE(core::store::skills()->count(id));
  EXPECT_EQ(core::store::skills()->at(id)["name"], "Fuzzing");

  const Json edited = ok("PUT", "/skills/" + id, Json{{"role", "tester"}, {"name", "Fuzz testing"}});
  EXPECT_EQ(edited["role"], "tester");
  EXPECT_EQ(core::store::skills()->at(id)["name"], "Fuzz testing");
  EXPECT_EQ(ok("GET", "/skills/" + id), edited);

  // An agent that has the skill loses it with the skill.
  const int64_t shop = project("Shop");
  // Template 1 is used only to get an agent. The agent's skills are then set to the new skill plus
  // skill 1, and deleting the new skill must leave [1].
  const Json a = ok("POST", p(shop, "/agents"), Json{{"template_id", 1}}, 201);
  ok("PUT", "/agents/" + std::to_string(a["id"].get<int64_t>()), Json{{"skill_ids", {made["id"], 1}}});
  ok("DELETE", "/skills/" + id);
  EXPECT_FALSE(core::store::skills()->count(id));
  EXPECT_EQ(ok("GET", p(shop, "/agents"))[0]["skill_ids"], Json::array({1}));
  EXPECT_EQ(send("GET", "/skills/" + id).status, 404);
  EXPECT_EQ(send("POST", "/skills", Json{{"description", "no name"}}).status, 422);
  EXPECT_EQ(send("PUT", "/skills/" + id, Json{{"name", "x"}}).status, 404);
}

TEST_F(AgentRoutes, TeamsMembersTemplatesAndReset) {
  const int64_t app = project("App", "ios");
  const int64_t other = project("Other");
  const Json team = ok("POST", p(app, "/teams"), Json{{"name", "Core"}}, 201);
  const std::string members = "/teams/" + std::to_string(team["id"].get<int64_t>()) + "/members";
  const Json a = ok("POST", p(app, "/agents"), Json{{"template_id", 2}}, 201);
  const Json stranger = ok("POST", p(other, "/agents"), Json{{"template_id", 2}}, 201);

  // Adding a member returns the team with its `agent_ids`. The same agent twice gives 409, another
  // project's agent gives 422, and an unknown agent or team gives 404.
  EXPECT_EQ(ok("POST", members, Json{{"agent_instance_id", a["id"]}})["agent_ids"], Json::array({a["id"]}));
  EXPECT_EQ(send("POST", members, Json{{"agent_instance_id", a["id"]}}).status, 409);
  EXPECT_EQ(send("POST", members, Json{{"agent_instance_id", stranger["id"]}}).status, 422);
  EXPECT_EQ(send("POST", members, Json{{"agent_instance_id", 9999}}).status, 404);
  EXPECT_EQ(send("POST", "/teams/9999/members", Json{{"agent_instance_id", a["id"]}}).status, 404);
  EXPECT_EQ(ok("GET", p(app, "/teams"))[0]["name"], "Core");

  // Templates: every member names an agent template and depends only on members' templates.
  const Json templates = ok("GET", "/team-templates");
  // Each team template's members must name existing agent templates. Their `depends_on` may only
  // hold template ids of members of the same team.
  std::set<int64_t> agent_templates;
  for (const auto& t : ok("GET", "/agent-templates")) agent_templates.insert(t["id"].get<int64_t>());
  for (const auto& t : templates) {
    std::set<int64_t> in_team;
    for (const auto& m : t["members"]) in_team.insert(m["template_id"].get<int64_t>());
    for (const auto& m : t["members"]) {
      EXPECT_TRUE(agent_templates.count(m["template_id"].get<int64_t>())) << t["name"];
      for (const auto& d : m["depends_on"]) EXPECT_TRUE(in_team.count(d.get<int64_t>())) << t["name"];
    }
  }
  const Json mobile = ok("GET", "/team-templates/2");
  EXPECT_EQ(mobile["category"], "mobile");
  EXPECT_EQ(send("GET", "/team-templates/9999").status, 404);

  // Applying template 3 makes one agent per member in `other`. Those agents are counted again
  // after the reset of `app`.
  const Json applied = ok("POST", "/team-templates/3/apply", Json{{"project_id", other}}, 201);
  EXPECT_EQ(applied["agents"].size(), ok("GET", "/team-templates/3")["members"].size());
  EXPECT_EQ(send("POST", "/team-templates/3/apply", Json{{"project_id", 9999}}).status, 404);

  // Reset takes the project's number: its agents and teams are made again from the template of its type.
  const Json reset = ok("POST", "/teams/" + std::to_string(app) + "/reset");
  EXPECT_EQ(reset["team_template_id"], 2);
  EXPECT_EQ(reset["team_template_name"], mobile["name"]);
  EXPECT_EQ(reset["agents"].size(), mobile["members"].size());
  const Json agents = ok("GET", p(app, "/agents"));
  EXPECT_EQ(agents.size(), mobile["members"].size());  // the hand-made agent is gone
  const Json teams = ok("GET", p(app, "/teams"));
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(teams[0]["agent_ids"].size(), mobile["members"].size());
  EXPECT_EQ(ok("GET", p(other, "/agents")).size(), 1u + applied["agents"].size());  // another project is untouched
  EXPECT_EQ(send("POST", "/teams/9999/reset").status, 404);

  // Deleting the project takes its agents and teams.
  ok("DELETE", "/projects/" + std::to_string(app));
  // The database is read directly so that the rows are proven gone, not merely hidden by the
  // routes.
  EXPECT_TRUE(host_.database()->query("SELECT id FROM agents WHERE project_id = ?", {app}).empty());
  EXPECT_TRUE(host_.database()->query("SELECT id FROM teams WHERE project_id = ?", {app}).empty());

  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", p(other, "/agents")}, {"POST", p(other, "/agents")}, {"PUT", "/agents/1"}, {"DELETE", "/agents/1"},
           {"GET", "/agent-templates"}, {"GET", "/skills"}, {"POST", "/skills"}, {"GET", "/skills/1"},
           {"PUT", "/skills/1"}, {"DELETE", "/skills/1"}, {"GET", p(other, "/teams")}, {"POST", p(other, "/teams")},
           {"POST", members}, {"POST", "/teams/1/reset"}, {"GET", "/team-templates"}, {"GET", "/team-templates/1"},
           {"POST", "/team-templates/1/apply"}}) {
    // An empty `x-qov-client` header gets 403 on every route listed, before the body or ids are
    // looked at.
    EXPECT_EQ(host_.handle(method, target, {{"x-qov-client", ""}}, "{}").status, 403) << method << " " << target;
  }
}

TEST(AgentTemplates, DefaultTeamByFrameworkThenType) {
  namespace a = core::agents;
  struct Case {
    const char* type;
    const char* framework;
    int64_t want;
  };
  // The framework decides first: "fastapi" under "web" gives 3, and "React" gives 1. Otherwise the
  // type decides. An empty or unknown type falls to 8.
  const Case cases[] = {{"web", "React", 1}, {"ios", "", 2}, {"backend", "", 3}, {"web", "fastapi", 3},
                        {"", "", 8},         {"spaceship", "", 8}, {"game", "", 6}};
  for (const auto& c : cases) EXPECT_EQ(a::default_team_template(c.type, c.framework), c.want) << c.type << c.framework;
}

TEST(AgentTemplates, ReachableThroughCall) {
  qov::testing::TempDir home{"qov-agents-home"};
  // Both modules share one home, so the agents module sees the project made through the models
  // module.
  qov::testing::ModuleCalls call{core::agents::module(), home.path()};
  qov::testing::ModuleCalls projects{core::db::models::module(), home.path()};
  const Json p = projects("create_project", Json{{"name", "Lab"}, {"project_type", "ml"}});
  const Json reset = call("reset_team", Json::array({p["id"]}));
  EXPECT_EQ(reset["team_template_id"], 4);
  EXPECT_EQ(call("list_agents", Json::array({p["id"]})).size(), reset["agents"].size());
  // An unknown skill gives null rather than an error through this path, while the HTTP route
  // answers 404.
  EXPECT_EQ(call("get_skill", Json::array({9999})), Json());
}

}  // namespace
