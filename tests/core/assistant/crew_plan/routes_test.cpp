// The Team screen's routes as the host serves them, and the module's functions as `qov-server call` reaches them.
#include <gtest/gtest.h>

#include "core/assistant/crew_plan/crew_plan.h"
#include "lib/py/json.h"
#include "tests/support/host_harness.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace crew_routes_test {

using qov::Json;
using qov::testing::json_of;

// Environment passed as "env" to the card and module calls: two model keys in one list and one in
// the other. "luna" is in neither list, which is why the card in CheckAndCard comes back with a
// blocking message for the coder.
const Json kEnv = Json::parse(R"({"claude_models":["opus","sonnet"],"codex_models":["gpt-6-astra"]})");

// Fixture with one host per test; every request goes through HostHarness::handle, so routes are
// exercised with their own parsing and status codes.
class CrewRoutes : public ::testing::Test {
 protected:
  qov::testing::HostHarness host_;
  // A null body means no body at all and no content-type header; any other Json is serialised with
  // dump() and tagged as JSON. headers is taken by value, so adding content-type never touches the
  // caller's map.
  host::http::Response send(const std::string& method, const std::string& target, const Json& body = nullptr,
                            std::map<std::string, std::string> headers = {}) {
    if (!body.is_null()) headers["content-type"] = "application/json";
    return host_.handle(method, target, headers, body.is_null() ? "" : body.dump());
  }
};

// The language comes either from the x-qov-lang header or from the lang query parameter. Comparing
// the first template's links across both languages shows that only display text changes.
TEST_F(CrewRoutes, ReadyTeamsAndRolesFollowTheReadersLanguage) {
  auto en = send("GET", "/assistant/team-builder/templates");
  ASSERT_EQ(en.status, 200) << en.body;
  EXPECT_EQ(json_of(en)["templates"][0]["name"], "Launch team");
  auto tr = send("GET", "/assistant/team-builder/templates", nullptr, {{"x-qov-lang", "tr"}});
  EXPECT_EQ(json_of(tr)["templates"][0]["name"], "Lansman ekibi");
  EXPECT_EQ(json_of(tr)["templates"][0]["links"], json_of(en)["templates"][0]["links"]);
  auto roles = json_of(send("GET", "/assistant/team-builder/roles?lang=tr"));
  // These counts pin the catalogue sizes: adding a role or a model to the module means updating
  // them here and the 22 in CrewCalls.
  EXPECT_EQ(roles["roles"].size(), 22u);
  EXPECT_EQ(roles["roles"][0]["label"], "Yönetici");
  EXPECT_EQ(roles["models"].size(), 10u);
  // The language of one request does not stay behind for the next.
  EXPECT_EQ(json_of(send("GET", "/assistant/team-builder/roles"))["roles"][0]["label"], "Lead");
}

// check validates a roles list on its own. An unknown key or a roles value that is not an array
// both give 422, and the error body names the offending key.
TEST_F(CrewRoutes, CheckAndCard) {
  auto ok = send("POST", "/assistant/team-builder/check", Json{{"roles", Json::parse(R"([{"key":"lead"}])")}});
  EXPECT_EQ(ok.status, 200) << ok.body;
  auto bad = send("POST", "/assistant/team-builder/check", Json{{"roles", Json::parse(R"([{"key":"boss"}])")}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_NE(bad.body.find("unknown role: boss"), std::string::npos) << bad.body;
  EXPECT_EQ(send("POST", "/assistant/team-builder/check", Json{{"roles", "lead"}}).status, 422);

  // The lead is sent second, but the card puts it first, so the coder and its skills end up at
  // index 1.
  const Json roles = Json::parse(R"([{"key":"qa"},{"key":"lead","model":"opus"},{"key":"coder","model":"luna"}])");
  auto card = send("POST", "/assistant/team-builder/card",
                   Json{{"prompt", "Build it"}, {"roles", roles}, {"env", kEnv}, {"project_seq", 3},
                        {"skills", {{"coder", Json::array({{{"id", "s"}, {"name", "Swift"}}})}}}});
  ASSERT_EQ(card.status, 200) << card.body;
  const Json answer = json_of(card);
  EXPECT_EQ(answer["card"]["roles"][0]["key"], "lead");
  EXPECT_EQ(answer["card"]["project_seq"], 3);
  EXPECT_EQ(answer["card"]["roles"][1]["skills"][0]["name"], "Swift");
  EXPECT_EQ(answer["blocking"], Json::array({"Code: GPT-5.6 Luna Codex kataloğunda yok"}));
  // A card request without env is refused with 422, and so is one whose links point to a role
  // ("web") that is not in the team.
  EXPECT_EQ(send("POST", "/assistant/team-builder/card", Json{{"roles", roles}}).status, 422);
  EXPECT_EQ(send("POST", "/assistant/team-builder/card",
                 Json{{"roles", roles}, {"env", kEnv}, {"links", Json::parse(R"([{"from":"qa","to":"web"}])")}})
                .status,
            422);
}

// The store starts empty. A POST trims the name and collapses its inner blanks, and the file
// appears under teams/saved_teams.json in the host's home.
TEST_F(CrewRoutes, SavedTeamsThroughTheirRoutes) {
  EXPECT_EQ(json_of(send("GET", "/assistant/saved-teams")), (Json{{"teams", Json::array()}}));
  auto saved = send("POST", "/assistant/saved-teams",
                    Json{{"name", " Web  crew "}, {"roles", Json::parse(R"([{"key":"lead"},{"key":"web"}])")}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string id = json_of(saved)["team"]["id"];
  EXPECT_EQ(json_of(saved)["team"]["name"], "Web crew");
  EXPECT_TRUE(std::filesystem::exists(host_.home().path() / "teams" / "saved_teams.json"));

  const Json list = json_of(send("GET", "/assistant/saved-teams"));
  ASSERT_EQ(list["teams"].size(), 1u);
  EXPECT_EQ(list["teams"][0]["id"], id);
  auto one = json_of(send("GET", "/assistant/saved-teams/" + id));
  // No links were sent, so the save filled in default links, and the single-team answer shows them
  // as reports_to on the web role.
  EXPECT_EQ(one["team"]["roles"][1]["reports_to"], Json::array({"lead"}));
  // A well-formed id that was never saved gives 404.
  EXPECT_EQ(send("GET", "/assistant/saved-teams/t-00000000").status, 404);

  auto nameless = send("POST", "/assistant/saved-teams", Json{{"name", "  "}, {"roles", Json::parse(R"([{"key":"lead"}])")}});
  EXPECT_EQ(nameless.status, 422);
  EXPECT_NE(nameless.body.find("the team needs a name"), std::string::npos);

  // Deleting twice: the second delete finds nothing and answers 404, and the list is empty again.
  EXPECT_EQ(send("DELETE", "/assistant/saved-teams/" + id).status, 200);
  EXPECT_EQ(send("DELETE", "/assistant/saved-teams/" + id).status, 404);
  EXPECT_EQ(json_of(send("GET", "/assistant/saved-teams"))["teams"], Json::array());
}

TEST_F(CrewRoutes, NeedAClientKey) {
  // handle is called directly with an empty x-qov-client header, no body and no content-type; that
  // alone is refused with 403.
  EXPECT_EQ(host_.handle("GET", "/assistant/saved-teams", {{"x-qov-client", ""}}).status, 403);
}

// Every operation the team card is named by, reachable under its name with its parameter names.
TEST(CrewCalls, EveryOperationByNameWithItsParameters) {
  // Temporary folder for the save and load calls at the end, so they never touch a host's home.
  qov::testing::TempDir dir("crew-calls");
  // ModuleCalls invokes module functions by name with a Json object of named arguments.
  const qov::testing::ModuleCalls call(core::assistant::crew_plan::module());
  // The prompt names models in clauses after the colon. project_seq 7.9 comes back truncated to 7,
  // and skills_for attaches skills to the coder, which sits at index 1 after the lead.
  const Json card = call("build", Json{{"prompt", "set up a team: Astra/Fable leads, Opus codes"},
                                       {"env", kEnv},
                                       {"skills_for", {{"coder", Json::array({{{"id", "x"}, {"name", "X"}}})}}},
                                       {"project_seq", 7.9}});
  EXPECT_EQ(card["project_seq"], 7);
  EXPECT_EQ(card["roles"][1]["skills"][0]["name"], "X");
  // from_public and public both return the card unchanged, so the built card is already in its
  // public form.
  EXPECT_EQ(call("from_public", Json{{"d", card}}), card);
  EXPECT_EQ(call("public", Json{{"plan", card}}), card);
  EXPECT_EQ(call("lead", Json{{"plan", card}})["model"], "astra");
  EXPECT_EQ(call("blocking", Json{{"plan", card}}), Json::array());
  // refresh with null skills_for keeps the card's id.
  EXPECT_EQ(call("refresh", Json{{"plan", card}, {"env", kEnv}, {"skills_for", nullptr}})["id"], card["id"]);
  EXPECT_EQ(call("recheck", Json{{"card", card}, {"env", kEnv}})["blocking"], Json::array());
  EXPECT_EQ(call("is_team_request", Json{{"prompt", "set up a team"}}), true);
  EXPECT_EQ(call("named_chat_model", Json{{"prompt", "with Opus"}})["key"], "opus");
  EXPECT_EQ(call("tool_modules", Json{{"plan", card}, {"main", "web"}}), Json::array({"web"}));
  EXPECT_EQ(call("lead_builtins", Json{{"plan", card}, {"base", Json::array()}}), Json::array({"Agent", "Bash"}));  // the lead runs on Codex
  EXPECT_NE(call("roster", Json{{"plan", card}}).get<std::string>().find("Approved team"), std::string::npos);
  // _how is given the coder role, and its text starts with "the Agent tool".
  EXPECT_EQ(call("_how", Json{{"r", card["roles"][1]}}).get<std::string>().substr(0, 14), "the Agent tool");
  EXPECT_EQ(call("links_text", Json{{"plan", card}}), Json::array({"- Code reports to Lead (you)."}));
  // check_spec returns null when the roles pass, the case where the check route answers 200.
  EXPECT_EQ(call("check_spec", Json{{"roles", Json::parse(R"([{"key":"qa"}])")}}), nullptr);
  EXPECT_EQ(call("from_roles", Json{{"prompt", "x"}, {"roles", Json::parse(R"([{"key":"qa"}])")}, {"env", kEnv}})["status"],
            "proposed");
  // reach answers a pair of an ok flag and a reason; a key listed in env gives true and an empty
  // reason.
  EXPECT_EQ(call("reach", Json{{"key", "opus"}, {"env", kEnv}}), Json::array({true, ""}));
  EXPECT_EQ(call("_labels", Json{{"modules", Json::array({"web"})}}), "Web");
  // _clauses drops the text before the colon and splits the rest on commas: "a: b, c" gives ["b",
  // "c"].
  EXPECT_EQ(call("_clauses", Json{{"prompt", "a: b, c"}}), Json::array({"b", "c"}));
  EXPECT_EQ(call("_models_in", Json{{"clause", "Opus codes"}}), Json::array({"opus"}));
  EXPECT_EQ(call("_role_in", Json{{"clause", "Opus codes"}})["key"], "coder");
  // _fold lowercases and strips diacritics, Turkish dotless ı included: "Çağrı" becomes "cagri".
  EXPECT_EQ(call("_fold", Json{{"s", "Çağrı"}}), "cagri");
  EXPECT_EQ(call("label_of", Json{{"key", "qa"}, {"prompt", "x"}}), "Testing");
  EXPECT_EQ(call("parse", Json{{"prompt", "team: Opus codes"}})[1], Json::array({"opus"}));
  // _m fills in the role's default model and merges the extra keys into the result.
  EXPECT_EQ(call("_m", Json{{"key", "coder"}, {"extra", {{"schedule", "daily"}}}}),
            (Json{{"key", "coder"}, {"model", "sonnet"}, {"schedule", "daily"}}));
  // MODELS.get behaves like a dict get: an unknown key returns the given default.
  EXPECT_EQ(call("MODELS.get", Json{{"key", "nope"}, {"default", 1}}), 1);
  // The provider is taken from the part of the key before the slash.
  EXPECT_EQ(call("_compat", Json{{"key", "groq/x"}})["provider"], "groq");
  EXPECT_EQ(call("valid_team_id", Json{{"team_id", "t-0123abcd"}}), true);
  EXPECT_EQ(call("default_links", Json{{"keys", Json::array({"coder", "qa"})}}).size(), 1u);
  // Null links or a null layout with no keys give an empty array, even in strict mode.
  EXPECT_EQ(call("clean_links", Json{{"links", nullptr}, {"keys", Json::array()}, {"strict", true}}), Json::array());
  EXPECT_EQ(call("clean_layout", Json{{"layout", nullptr}, {"keys", Json::array()}}), Json::array());
  // Functions without parameters are called with an empty array of arguments.
  EXPECT_EQ(call("templates", Json::array()).size(), 9u);
  EXPECT_EQ(call("role_options", Json::array()).size(), 22u);
  EXPECT_EQ(call("_local", Json{{"out", Json::array({{{"name", "Launch team"}}})}, {"keys", Json::array({"name"})}}),
            Json::array({{{"name", "Launch team"}}}));

  const std::string path = (dir.path() / "teams.json").string();
  const Json saved = call("save_team", Json{{"path", path}, {"name", "Crew"}, {"roles", Json::parse(R"([{"key":"qa"}])")}});
  const Json teams = call("load_saved", Json{{"path", path}});
  // find_team returns an entry equal to what save_team returned.
  EXPECT_EQ(call("find_team", Json{{"teams", teams}, {"team_id", saved["id"]}}), saved);
  EXPECT_EQ(call("team_model", Json{{"team", saved}})["name"], "Crew");
  // "with my crew" matches the saved team named "Crew". With no project team and named_roles
  // false, that saved team is the answer.
  EXPECT_EQ(call("saved_for_prompt", Json{{"prompt", "with my crew"}, {"project_team", nullptr}, {"teams", teams},
                                          {"named_roles", false}}),
            saved);
  // _write_saved answers null on success.
  EXPECT_EQ(call("_write_saved", Json{{"path", path}, {"teams", teams}}), nullptr);
  EXPECT_EQ(call("delete_saved", Json{{"path", path}, {"team_id", saved["id"]}}), true);

  // These registered names are not called here; the test only checks that each one is registered
  // under the module's name.
  for (const char* name : {"_when", "annotate", "_module_reach", "suggestions", "_measured_model_suggestions",
                           "_codex_default", "ROLES", "TEMPLATES", "MODELS", "shell_quote"}) {
    EXPECT_NE(call.registry().find("core.assistant.crew_plan", name), nullptr) << name;
  }
  // type_error returns the message of the TypeError a call raises, in Python's wording. An empty
  // env must also raise one, so its answer has to differ from the "no TypeError" reply.
  EXPECT_EQ(call.type_error("build", Json{{"prompt", 5}, {"env", kEnv}}),
            "Argument 'prompt' has incorrect type (expected str, got int)");
  EXPECT_NE(call.type_error("build", Json{{"prompt", "x"}, {"env", Json::object()}}), "no TypeError");
}

}  // namespace crew_routes_test
