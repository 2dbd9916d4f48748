/*
 * Drives the TUI's slash commands through the SlashCommands fixture against a scripted HTTP and
 * WebSocket server, checking the exact lines each command prints, the request bodies it sends and
 * the model state it leaves behind. Each test registers replies with server.on or server.on_ws
 * before the command that needs them, types lines with say and reads the recorded bodies back with
 * bodies. clear_journal forgets earlier requests, so request counts start again from zero. Some
 * commands open a pending question, and the next say answers it instead of running as a command,
 * so the order of the say calls matters.
 */
#include <gtest/gtest.h>

#include <any>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/keys.h"
#include "internal/tui/toolkit/program.h"
#include "internal/tui/toolkit/style.h"
#include "lib/go/text.h"
#include "lib/json_fwd.h"
#include "tests/internal/tui/slash_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::tui {
namespace {

using qov::testing::json_reply;
using qov::testing::reply;


// ---- projects ---------------------------------------------------------------------------------------------------

TEST_F(SlashCommands, ProjectsAreListedWithTheirCellsCut) {
  // Both names sit at the edge of an 18-column name cell: the 18-byte name fits whole, while the
  // 19-byte one keeps its first 15 bytes plus "...". The second project has no type or framework,
  // so its type cell shows "-".
  server.on("GET", "/projects", json_reply(Json::parse(R"([
    {"id":1,"name":"EighteenBytesName!","project_type":"web","framework":"react","location":"/home/u/p/exactly25bytes"},
    {"id":22,"name":"NineteenBytesName!!","location":"/home/user/projects/twentysix"}])")));
  // Seven lines come back: a blank, the header, a rule, one row per project, and closing lines.
  auto out = say("/ projects");
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out.at(1), "  #      Name                 Type         Location");
  EXPECT_EQ(out.at(3), "  1      EighteenBytesName!   web/react    /home/u/p/exactly25bytes");
  // Locations are cut from the front, keeping the tail: the 29-byte path becomes "..." plus its
  // last 22 bytes, which gives 25 columns, while the 24-byte path above fits whole.
  EXPECT_EQ(out.at(4), "  22     NineteenBytesNa...   -            ...ser/projects/twentysix");
  // Listing also refreshes the model's project cache, which /select reads later.
  EXPECT_EQ(m->projects.size(), 2u);
  server.on("GET", "/projects", json_reply(Json::array()));
  // "/p" is an alias of /projects, and an empty list gives the one-line hint instead of a table.
  EXPECT_EQ(say("/p"), std::vector<std::string>{"  No projects yet. Use /new <name> [type] [framework] [path]"});
  server.on("GET", "/projects", reply(500, "boom"));
  // A failing list request prints one line beginning "Error: " rather than a table.
  EXPECT_EQ(say("/projects").at(0).rfind("Error: ", 0), 0u);
}

TEST_F(SlashCommands, SelectFindsReloadsOrRefuses) {
  // With no argument only the usage line is shown, and no request is made.
  EXPECT_EQ(say("/select"), std::vector<std::string>{"Usage: /select <project-id>"});
  // The id must parse as a number; "x1" is refused before any lookup.
  EXPECT_EQ(say("/s x1"), std::vector<std::string>{"Invalid project ID"});
  server.on("GET", "/projects", json_reply(Json::parse(R"([{"id":7,"name":"Seven"}])")));
  // An id missing from the list fetched from the server gives "not found", and nothing is
  // selected.
  EXPECT_EQ(say("/select 5"), std::vector<std::string>{"Project #5 not found"});
  // The failed lookup above fetched the list exactly once.
  EXPECT_EQ(server.requests("GET", "/projects").size(), 1u);
  server.on_ws("/ws/7", {.messages = {}, .hold = true});
  server.on("GET", "/projects/7/agents", json_reply(Json::array()));
  // "+7" parses as 7. Switching loads the project's agents and dials /ws/7, which is held open so
  // the feed stays up.
  EXPECT_EQ(say("/select +7"), std::vector<std::string>{"Switched to Seven"});
  // selectedProj is an index into m->projects, not the project's id.
  EXPECT_EQ(m->selectedProj, 0);
  EXPECT_EQ(server.requests("GET", "/projects").size(), 1u);  // found in the cache
  // The successful switch must leave the fixture's last set.
  ASSERT_TRUE(last);
}

TEST_F(SlashCommands, NewReadsTypeFrameworkAndLocationFromItsArguments) {
  // Echoes the sent body back with id 40, so the output can name the new project.
  server.on("POST", "/projects", [](const qov::testing::Recorded& r) {
    Json b = Json::parse(r.body);
    b["id"] = 40;
    return json_reply(b);
  });
  // Each line is paired with the exact JSON body it must send. Paths are joined with the name, but
  // a path that already ends in the name (~/p/X) is kept as it is, and "/" gives "/X" rather than
  // "//X". With two paths only the later one (/b) is used. "react web" keeps only the type web,
  // "ios web" reads web as the framework of ios, and "WEB" in capitals is not taken as a type.
  struct Case {
    std::string line, body;
  } cases[] = {
      {"/new X web react ~/p", R"({"name":"X","description":"","location":"~/p/X","project_type":"web","framework":"react"})"},
      {"/new X ~/p/X", R"({"name":"X","description":"","location":"~/p/X"})"},
      {"/new X react web", R"({"name":"X","description":"","project_type":"web"})"},
      {"/new X ios web", R"({"name":"X","description":"","project_type":"ios","framework":"web"})"},
      {"/new X WEB", R"({"name":"X","description":""})"},
      {"/new X /a /b", R"({"name":"X","description":"","location":"/b/X"})"},
      {"/new X /", R"({"name":"X","description":"","location":"/X"})"},
  };
  for (const auto& c : cases) {
    // Clearing the journal before each case makes the size check below count only this case's
    // POST.
    server.clear_journal();
    say(c.line);
    auto sent = bodies("POST", "/projects");
    ASSERT_EQ(sent.size(), 1u) << c.line;
    // Comparing parsed JSON makes the key order of the sent body irrelevant.
    EXPECT_EQ(nlohmann::json::parse(sent[0]), nlohmann::json::parse(c.body)) << c.line;
  }
  auto out = say("/new Dash web react ~/P");
  EXPECT_EQ(out, (std::vector<std::string>{"Created project \"Dash\" (ID: 40)", "  Type: web / react",
                                           "  Location: ~/P/Dash", "  Use /select 40 to switch to it."}));
  // Creating a project does not select it.
  EXPECT_EQ(m->selectedProj, -1);
  // "/new" with no name makes no request and prints a five-line usage text.
  EXPECT_EQ(say("/new").size(), 5u);
}

TEST_F(SlashCommands, DeletingTheSelectedProjectAsksThenClosesItsFeed) {
  // select is a fixture helper that makes project 3 the current one.
  select(3, "Three");
  server.on_ws("/ws/3", {.messages = {}, .hold = true});
  // A real feed to the held /ws/3 route, so deleting the project can be seen to close it.
  auto feed = api::Connect(m->cfg.WSURL(), 3);
  ASSERT_TRUE(feed.ok());
  m->ws = Feed(std::move(*feed));
  m->connected = true;
  EXPECT_EQ(say("/delete project"), std::vector<std::string>{"Usage: /delete project <id>"});
  // The word "project" is matched case-sensitively: "Project" falls through to agent deletion,
  // which rejects "Project" as an agent ID.
  EXPECT_EQ(say("/delete Project 3"), std::vector<std::string>{"Invalid agent ID"});
  // Nothing is deleted yet; the command only sets a pending confirmation that the next line
  // answers.
  EXPECT_EQ(say("/delete project 3"), std::vector<std::string>{"Delete project #3? (y/n)"});
  // Only a y answer confirms (the "Y" below shows the case is ignored); "yes" cancels.
  EXPECT_EQ(say("yes"), std::vector<std::string>{"Cancelled."});
  server.on("DELETE", "/projects/3", reply(204, ""));
  server.on("GET", "/projects", json_reply(Json::parse(R"([{"id":4,"name":"Four"}])")));
  // "/rm" is an alias of /delete.
  say("/rm project 3");
  // After the DELETE the project list is fetched again, which is why it holds only project 4
  // afterwards.
  EXPECT_EQ(say("Y"), std::vector<std::string>{"Project deleted."});
  EXPECT_EQ(m->selectedProj, -1);
  // Deleting the selected project clears the selection, drops the feed and marks the model
  // disconnected.
  EXPECT_EQ(m->ws, nullptr);
  EXPECT_FALSE(m->connected);
  EXPECT_EQ(m->projects.size(), 1u);
  // With no project connected, a plain line sent as a task is refused.
  EXPECT_EQ(say("a later task").at(0), "  Not connected. Select a project first (/projects, /select <id>).");
}

// ---- agents -----------------------------------------------------------------------------------------------------

TEST_F(SlashCommands, AgentListDetailAddAndDelete) {
  // Agent commands need a selected project, and none is selected yet.
  EXPECT_EQ(say("/agents"), std::vector<std::string>{"No project selected. Use /select <id> first."});
  select(2, "Two");
  server.on("GET", "/projects/2/agents", json_reply(Json::parse(R"([
    {"id":7,"name":"AVeryLongAgentName","role":"developer","llm_provider":"ollama"},
    {"id":9,"name":"Lead","role":"manager","llm_model":"solo","skill_ids":[1,5],"system_prompt":"Be brief."}])")));
  // "/team" is an alias of /agents.
  auto list = say("/team");
  ASSERT_EQ(list.size(), 7u);
  // The manager comes first even though it is listed second, because rows are ordered by role rank
  // and numbered by that order. Lead has a model but no provider, and its provider cell shows "-".
  EXPECT_EQ(list.at(3), "  1    👔 Lead               -                      ○ idle");
  // The 18-byte name is cut to 13 bytes plus "...".
  EXPECT_EQ(list.at(4), "  2    💻 AVeryLongAgen...   ollama                 ○ idle");
  // Statuses are keyed by agent id and are read on each listing.
  m->agentStatuses[7] = "busy";
  m->agentStatuses[9] = "napping";
  list = say("/agents");
  // The second listing reuses the cached agents, so only one GET reaches the server.
  EXPECT_EQ(server.requests("GET", "/projects/2/agents").size(), 1u);  // the cached list
  EXPECT_NE(list.at(3).find("○ napping"), std::string::npos);
  // Among these two statuses, only "busy" gets the filled marker; "napping" keeps the hollow one.
  EXPECT_NE(list.at(4).find("◉ busy"), std::string::npos);

  server.on("GET", "/skills", json_reply(Json::parse(R"([{"id":1,"name":"Git","description":"Version control"}])")));
  // Skill names come from /skills. Skill 5 is not in that catalog and shows as "unknown"; a
  // missing provider or color shows as "-".
  EXPECT_EQ(say("/agent 9"), (std::vector<std::string>{"", " AGENT #9", "", "  Name:        Lead", "  Role:        manager",
                                                       "  Provider:    -", "  Model:       solo", "  Color:       -", "",
                                                       " Skills", "  [1] Git  Version control", "  [5] unknown", "",
                                                       " System Prompt", "  Be brief."}));
  // The lookup is made in the cached list; id 12 is not in it.
  EXPECT_EQ(say("/agent 12"), std::vector<std::string>{"Agent #12 not found"});

  server.on("GET", "/agent-templates", json_reply(Json::parse(R"([{"id":30,"name":"Tester","role":"qa","llm_provider":"claude"}])")));
  server.on("POST", "/projects/2/agents", json_reply(Json::parse(R"({"id":11,"name":"Tester","role":"qa"})")));
  // /add lists the templates with one-based numbers and leaves a pending question for the number.
  auto add = say("/add");
  EXPECT_EQ(add.at(3), "  1    Tester               qa  claude");
  // Only one template exists, so 2 is refused, and the question closes: the next pick needs
  // another /add.
  EXPECT_EQ(say("2"), std::vector<std::string>{"Invalid template number."});
  say("/add");
  EXPECT_EQ(say("1"), std::vector<std::string>{"Added agent \"Tester\" (#11)"});
  // The POST carries the template's own id (30), not the number typed (1).
  EXPECT_EQ(bodies("POST", "/projects/2/agents"), sorted(std::vector<std::string>{R"({"template_id":30})"}));
  // A newly added agent starts with the idle status.
  EXPECT_EQ(m->agentStatuses[11], "idle");

  server.on("DELETE", "/agents/11", reply(204, ""));
  // "/del" asks first, naming the agent from the cache.
  EXPECT_EQ(say("/del 11"), std::vector<std::string>{"Delete agent \"Tester\" (#11)? (y/n)"});
  EXPECT_EQ(say("y"), std::vector<std::string>{"Agent deleted."});
  // The added agent is removed from the cache, leaving the two listed earlier.
  EXPECT_EQ(m->agents.size(), 2u);
  // Its status entry is erased rather than left behind.
  EXPECT_EQ(m->agentStatuses.count(11), 0u);
}

TEST_F(SlashCommands, EditDialogSendsOnlyWhatChanged) {
  select(2, "Two");
  // The system prompt is 81 bytes long, and the agent already has skills 3, 5 and 8.
  m->agents = {models::Agent{4, "Ada", "developer", "Writes code", std::string(81, 'p'), "openai", "gpt-4o", "", 0, {3, 5, 8}}};
  server.on("GET", "/skills", json_reply(Json::parse(R"([{"id":3,"name":"Git"},{"id":5,"name":"Docker"},
    {"id":6,"name":"SQL","description":"Databases and queries, indexes and much more of it"}])")));
  // Returns the agent with only a changed name applied, which is enough for the "updated" line.
  server.on("PUT", "/agents/4", [](const qov::testing::Recorded& r) {
    Json a = Json::parse(R"({"id":4,"name":"Ada","role":"developer"})");
    Json b = Json::parse(r.body);
    if (b.contains("name")) a["name"] = b["name"];
    return json_reply(a);
  });
  // Enter six times: all kept, nothing sent.
  auto start = say("/edit 4");
  // The dialog prints the current value before each prompt, starting with the name.
  EXPECT_EQ(start[start.size() - 2], "  Current name: Ada");
  EXPECT_EQ(start.back(), "New name: ");
  for (int i = 0; i < 5; ++i) {
    auto step = say("");
    EXPECT_EQ(step[0], "  > (keep)");
    if (i == 1) {
      // The second Enter leads to the system prompt, which is cut to 77 bytes plus "..." for
      // display.
      EXPECT_EQ(step[1], "  Current system prompt: " + std::string(77, 'p') + "...");
    }
  }
  auto end = say("");
  // Six Enters keep every field and end the dialog without a PUT.
  EXPECT_EQ(end, (std::vector<std::string>{"  > (keep)", "No changes."}));
  EXPECT_TRUE(server.requests("PUT", "/agents/4").empty());
  // The finished dialog clears its pending command.
  EXPECT_EQ(m->pendingCmd, "");
  EXPECT_EQ(say("/agent 99"), std::vector<std::string>{"Agent #99 not found"});  // handled as a command again

  // A new model only.
  say("/edit 4");
  // Four Enters keep the fields before the model; "llama3" then answers the model prompt.
  for (int i = 0; i < 4; ++i) say("");
  auto picker = say("llama3");
  // Skill 8 is missing from the /skills catalog and is not listed under Current, though it stays
  // in the agent's ids. The SQL description is cut to 37 bytes plus "...".
  EXPECT_EQ(picker, (std::vector<std::string>{"", " SKILLS", "  Current:", "    + [3] Git", "    + [5] Docker", "",
                                              "  Available:", "    [6] SQL                  Databases and queries, indexes and mu...",
                                              "", "Skills (+ID to add, -ID to remove, enter to skip): "}));
  EXPECT_EQ(say(""), (std::vector<std::string>{"  > (keep)", "Agent \"Ada\" updated."}));
  // Only the changed field is sent.
  EXPECT_EQ(bodies("PUT", "/agents/4"), sorted(std::vector<std::string>{R"({"llm_model":"llama3"})"}));

  // Skills: +3 +3 -9 +x change nothing; -3 +3 moves 3 to the end.
  m->agents = {models::Agent{4, "Ada", "developer", "Writes code", "", "openai", "gpt-4o", "", 0, {3, 5, 8}}};
  server.clear_journal();
  say("/edit 4");
  for (int i = 0; i < 5; ++i) say("");
  // Adding a skill already present, removing one that is absent, and a word that is not a number
  // all leave the list unchanged, so no PUT is sent.
  say("+3 +3 -9 +x");
  EXPECT_TRUE(server.requests("PUT", "/agents/4").empty());
  say("/edit 4");
  for (int i = 0; i < 5; ++i) say("");
  say("-3 +3 +6");
  // Skill 8 keeps its place even though it is not in the catalog, 3 goes to the end after its
  // removal and re-adding, and 6 is appended after it.
  EXPECT_EQ(bodies("PUT", "/agents/4"), sorted(std::vector<std::string>{R"({"skill_ids":[5,8,3,6]})"}));
}

// ---- keys and status ---------------------------------------------------------------------------------------------

TEST_F(SlashCommands, KeysShowStatesAndStoreAKeyThatIsNeverShown) {
  // The states are read per provider from /config/<name>. Figma and meshy have no route here and
  // show as not set.
  server.on("GET", "/config/openai", json_reply(Json{{"has_key", true}}));
  server.on("GET", "/config/claude", json_reply(Json{{"has_key", false}}));
  auto shown = say("/keys");
  EXPECT_EQ(shown, (std::vector<std::string>{"", " API KEYS", "", "  OpenAI   configured", "  Claude   not set",
                                             "  Figma    not set", "  Meshy    not set", "",
                                             "  Use /keys set <openai|claude|figma|meshy> <key>"}));
  server.on("POST", "/config/openai", json_reply(Json::object()));
  // While typed, the key is hidden in the input; the echo masks it too.
  m->Update(toolkit::KeyMsg{"runes", "/keys set OpenAI sk-live-123", false, false});
  std::string input = go::StripANSI(m->View());
  EXPECT_EQ(input.find("sk-live-123"), std::string::npos);
  // In the input the key is masked with one asterisk per character: 11 for "sk-live-123".
  EXPECT_NE(input.find("/keys set OpenAI ***********"), std::string::npos);
  // ctrl+u empties the input so that echoOf can type the line afresh.
  m->Update(toolkit::KeyMsg{"ctrl+u", "", false, false});
  // The echoed line masks the key with a fixed eight asterisks, whatever its length.
  EXPECT_EQ(echoOf("/keys set OpenAI sk-live-123"), "  > /keys set OpenAI ********");
  // The provider is named in lower case even though it was typed as "OpenAI".
  EXPECT_EQ(go::StripANSI(m->lines.at(2)), "openai key saved.");
  for (const auto& l : m->lines) EXPECT_EQ(l.find("sk-live"), std::string::npos);
  // The key reaches the server in full; only what is displayed is masked.
  EXPECT_EQ(bodies("POST", "/config/openai"), sorted(std::vector<std::string>{R"({"api_key":"sk-live-123"})"}));
  EXPECT_EQ(say("/keys set gemini k"), std::vector<std::string>{"Unknown provider. Use: openai, claude, figma, or meshy"});
  // The subcommand is case-sensitive: "SET" is not a set, so the nine-line state list is shown.
  EXPECT_EQ(say("/keys SET openai k").size(), 9u);  // the states
  // A set without a key also falls back to the state list.
  EXPECT_EQ(say("/keys set openai").size(), 9u);
}

TEST_F(SlashCommands, StatusShowsTheFeedOllamaProjectAndAgents) {
  // Without a connection, project or agents every row shows its empty state, and the view closes
  // with two blank lines.
  auto none = say("/status");
  EXPECT_EQ(none, (std::vector<std::string>{"", " System Status", "", "  Server   Offline", "  Ollama   Offline",
                                            "  Project  none", "  Agents   0 active", "", ""}));
  select(1, "Bakery", "web", "react");
  // The three agents here are default-constructed; only their count matters to the rows below.
  m->agents = {models::Agent{}, models::Agent{}, models::Agent{}};
  m->agentStatuses = {{1, "idle"}, {2, "idle"}, {3, "idle"}};
  m->connected = true;
  server.on("GET", "/ollama/status", json_reply(Json::parse(R"({"is_running":true,"models":["a","b"]})")));
  auto out = say("/status");
  EXPECT_EQ(out.at(3), "  Server   Running (localhost:47800)");  // as the configuration file says
  EXPECT_EQ(out.at(4), "  Ollama   Available (2 models)");
  EXPECT_EQ(out.at(5), "  Project  Bakery (web/react)");
  // This row counts the cached agents, whatever their statuses.
  EXPECT_EQ(out.at(6), "  Agents   3 active");
  // This row counts by status, so three idle agents give 0 active.
  EXPECT_EQ(out.at(8), "  Agents   0 active, 3 idle");
  m->connected = false;
}

// ---- team templates ------------------------------------------------------------------------------------------------

TEST_F(SlashCommands, TemplatesByCategoryDetailAndApply) {
  // Design Crew, which has no members, does not appear in the list below.
  server.on("GET", "/team-templates", json_reply(Json::parse(R"([
    {"id":5,"name":"Web App Team","category":"web","size":"M","members":[{"role":"designer"},{"role":"developer"}]},
    {"id":6,"name":"Design Crew","category":"design","size":"S","members":[]},
    {"id":2,"name":"iOS Team","category":"mobile","size":"L","members":[{"role":"ios_developer"}]}])")));
  // Categories print in upper case in alphabetical order, mobile before web. The agent count is
  // the size of members, with no singular form.
  EXPECT_EQ(say("/templates"),
            (std::vector<std::string>{"", " TEAM TEMPLATES", "", "  MOBILE", "    2    iOS Team                 [L]  1 agents",
                                      "", "  WEB", "    5    Web App Team             [M]  2 agents", "",
                                      "  Use /template <id> for details, /template use <id> to apply."}));
  // The detail is fetched separately by id, with its description and each member's provides and
  // depends_on.
  server.on("GET", "/team-templates/5", json_reply(Json::parse(R"({"id":5,"name":"Web App Team","category":"web",
    "size":"M","description":"Ships sites","members":[{"role":"designer","provides":"mockups"},
    {"role":"developer","depends_on":[0]}]})")));
  auto detail = say("/template 5");
  // A member with provides shows "-> mockups". A member that depends on member 0 is drawn under it
  // with "+-".
  EXPECT_EQ(detail, (std::vector<std::string>{"", " TEMPLATE #5", "", "  Name:        Web App Team", "  Category:    web",
                                              "  Size:        M", "", "  Ships sites", "", " WORKFLOW",
                                              "  🎨 designer -> mockups", "  +- 💻 developer", "",
                                              "  Use /template use 5 to apply to current project."}));
  // "use" is matched case-sensitively, so "Use" is read as the id and refused.
  EXPECT_EQ(say("/template Use 5"), std::vector<std::string>{"Invalid template ID"});
  EXPECT_EQ(say("/template use 5"), std::vector<std::string>{"No project selected. Use /select <id> first."});
  select(8, "Eight");
  server.on("POST", "/team-templates/5/apply", json_reply(Json::parse(R"({"team_id":12,"agents":[
    {"id":1,"name":"Dee","role":"designer"},{"id":2,"name":"Dev","role":"developer"}]})")));
  // The reply's agents are listed with their role emoji, and the team id comes from the reply.
  EXPECT_EQ(say("/template use 5"), (std::vector<std::string>{"Applied template → 2 agents created (team #12)",
                                                              "  🎨 Dee (designer)", "  💻 Dev (developer)"}));
  // The apply request names the selected project's id.
  EXPECT_EQ(bodies("POST", "/team-templates/5/apply"), sorted(std::vector<std::string>{R"({"project_id":8})"}));
  say("/template use 5");
  // Each apply appends the agents from its reply, so two applies give four.
  EXPECT_EQ(m->agents.size(), 4u);
  server.on("GET", "/team-templates/77", reply(404, R"({"detail":"Team template not found"})"));
  // A 404 is shown as a line starting with "Error: ".
  EXPECT_EQ(say("/template 77").at(0).rfind("Error: ", 0), 0u);
}

}  // namespace
}  // namespace qov::tui
