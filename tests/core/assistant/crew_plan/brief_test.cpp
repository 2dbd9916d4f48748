// The lead's brief, the lead session's tools, and the Team screen's ready teams and role options.
#include <gtest/gtest.h>

#include "core/assistant/codex_session/codex_session.h"
#include "core/assistant/crew_plan/crew_plan.h"
#include "core/assistant/request_lang/request_lang.h"
#include "lib/process.h"
#include "lib/py/str.h"

namespace crew_brief_test {

using namespace core::assistant::crew_plan;
using qov::Json;
using V = std::vector<std::string>;

// Wraps a role list in the {"roles": ...} object that the crew functions read from a card.
Json card_roles(const Json& roles) { return Json{{"roles", roles}}; }

// The module asked for comes first, followed by the coder's web and backend. "settings" shows up
// only when it is the module asked for, and sales' "growth" is never added. With a null card, the
// result is just the asked module.
TEST(CrewBrief, ToolModules) {
  const Json card = card_roles(Json::parse(R"([
      {"key":"coder","modules":["web","backend","settings"],"provider":"claude"},
      {"key":"sales","modules":["growth"],"provider":"claude"},
      {"key":"qa","modules":null},
      {"key":"writer"}])"));
  EXPECT_EQ(tool_modules(card, "web"), (V{"web", "backend"}));
  EXPECT_EQ(tool_modules(card, "settings"), (V{"settings", "web", "backend"}));
  EXPECT_EQ(tool_modules(nullptr, "app"), V{"app"});
}

// A nullopt list stays nullopt, which means no restriction, whatever the team. A Claude-only team
// adds Agent. A coder on any non-Claude provider also adds Bash, while a Codex sales role does
// not. Entries already present keep their place and are not repeated, and a null card adds Agent
// only.
TEST(CrewBrief, LeadBuiltins) {
  const Json claude = card_roles(Json::parse(R"([{"key":"lead","provider":"claude"},{"key":"qa"}])"));
  EXPECT_EQ(lead_builtins(claude, std::nullopt), std::nullopt);
  EXPECT_EQ(lead_builtins(claude, V{}), V{"Agent"});
  for (const std::string provider : {"codex", "openai-image", "groq"}) {
    const Json card = card_roles(Json::array({Json{{"key", "coder"}, {"provider", provider}}}));
    EXPECT_EQ(lead_builtins(card, V{"Read"}), (V{"Read", "Agent", "Bash"})) << provider;
    EXPECT_EQ(lead_builtins(card, std::nullopt), std::nullopt);
  }
  const Json sales = card_roles(Json::parse(R"([{"key":"sales","provider":"codex"}])"));
  EXPECT_EQ(lead_builtins(sales, V{}), V{"Agent"});
  EXPECT_EQ(lead_builtins(card_roles(Json::parse(R"([{"key":"coder","provider":"codex"}])")), V{"Bash", "Agent"}),
            (V{"Bash", "Agent"}));
  EXPECT_EQ(lead_builtins(nullptr, V{"Read"}), (V{"Read", "Agent"}));
}

// What a POSIX shell makes of a command line: its words, one per line.
V shell_words(const std::string& line) {
  qov::proc::Options o;
  o.argv = {"/bin/sh", "-c", "for a in " + line + "; do printf '%s\\n' \"$a\"; done"};
  o.timeout = std::chrono::seconds(20);
  auto out = qov::proc::run(o);
  // A failed or timed-out shell gives a single line no real argument list contains, so the
  // comparison fails instead of passing on an empty result.
  if (!out.ok() || !out->success()) return {"<the shell failed>"};
  return py::splitlines(out->out);
}

TEST(CrewBrief, EveryValueOnACommandLineIsQuoted) {
  // These values cover an empty string, spaces, a single quote, command substitution, backticks, a
  // double quote and a glob. Each one must read back as exactly that one word.
  const V tricky = {"plain-1.5_x@y%z+=:,/", "", "two words", "it's", "$(touch /tmp/x)", "`id`", "a\"b", "*KEY*"};
  for (const auto& arg : tricky) {
    EXPECT_EQ(shell_words(shell_quote(arg)), (arg.empty() ? V{""} : V{arg})) << arg;
  }
  // Words made only of plain characters stay bare. A single quote closes the quoted part, is
  // itself wrapped in double quotes, and then the quoting opens again.
  EXPECT_EQ(shell_quote("gpt-6-astra"), "gpt-6-astra");
  EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");

  // The model id carries ";" and a command. The check below shows it reaches codex as one argument
  // after -m.
  PlanRole codex{"coder", "Code", "astra"};
  codex.provider = "codex";
  codex.model_id = "gpt-6-astra; rm -rf ~";
  const std::string how = _how(codex);
  // The command is the text between the first two backticks of the description.
  const auto open = how.find('`'), close = how.find('`', open + 1);
  const std::string cmd = how.substr(open + 1, close - open - 1);
  ASSERT_TRUE(py::startswith(cmd, "codex exec "));
  const std::string args = cmd.substr(std::string("codex exec ").size());
  V want = core::assistant::codex_session::isolation_args();
  for (const std::string a : {"--skip-git-repo-check", "--sandbox", "workspace-write", "-m", "gpt-6-astra; rm -rf ~",
                              "<the task>"}) {
    want.push_back(a);
  }
  // Everything up to the redirection reads back as the arguments that were meant, the model id as one word.
  EXPECT_EQ(shell_words(args.substr(0, args.find(" < /dev/null"))), want);
  // The description must also close stdin and give the 20-minute Bash timeout after the command.
  EXPECT_NE(how.find("\" < /dev/null` in the project folder (stdin closed, or it waits forever), with a Bash timeout of 20 minutes"),
            std::string::npos);

  PlanRole compat{"writer", "Copy", "groq/x"};
  compat.provider = "groq";
  compat.model_id = "llama $(whoami)";
  // A role on a compatible provider goes through qov_ask, with "provider/model" quoted as one
  // word, because the model id contains "$(".
  EXPECT_EQ(_how(compat),
            "`qov-server tool qov_ask --model 'groq/llama $(whoami)' \"<the task>\" [--file <path> ...]` as a command of "
            "its own (it answers in text only: give it the files it should read with --file, and write its answer "
            "into the project yourself)");
  PlanRole picture{"visuals", "Pictures", "gpt-image"};
  picture.provider = "openai-image";
  picture.model_id = "gpt-image-2.5-flare";
  // A picture role uses the positional qov_image spelling with its model after --gpt.
  EXPECT_EQ(_how(picture), "`qov-server tool qov_image \"<prompt>\" <out.png> --width W --height H --gpt "
                           "gpt-image-2.5-flare` for every picture of the work (none from the local model), each as a "
                           "command of its own");
  PlanRole claude{"qa", "Testing", "sonnet"};
  claude.provider = "claude";
  claude.model_id = "sonnet";
  EXPECT_EQ(_how(claude), "the Agent tool with model \"sonnet\" and a complete brief (files, what to check, what to report)");
  PlanRole other{"qa", "Testing", "x"};
  other.provider = "acme";
  // A provider with no known runner gets a generic description.
  EXPECT_EQ(_how(other), "its own tool");
}

TEST(CrewBrief, RosterLines) {
  Environment env;
  env.claude_models = {"opus", "sonnet"};
  env.codex_models = {"gpt-6-astra"};
  CrewPlan two;
  two.roles = {PlanRole{"writer", "Copy", "sonnet"}, PlanRole{"design", "Design", "sonnet"}};
  for (auto& r : two.roles) annotate(r, env, {});
  const V lines = py::split(roster(two), "\n");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[2], "- Copy (writer), Claude Sonnet 5: the Agent tool with model \"sonnet\" and a complete brief "
                      "(files, what to check, what to report). Skills: none");
  EXPECT_EQ(lines[5], "Rules for the team:");
  EXPECT_EQ(roster(two).find(" (you)"), std::string::npos);

  // The lead's line says "you" and lists its Qov tools. A skill without a name is shown by its id
  // (7). The reporter and sales roles are listed as not part of this run. The links section puts
  // the lead last, and the whole brief does not end in a newline.
  CrewPlan team = from_roles("Build it", Json::parse(R"([
      {"key":"lead","model":"opus","modules":["web"]},
      {"key":"coder","model":"astra","skills":[{"id":"s1","name":"Swift"},{"id":7}]},
      {"key":"reporter","schedule":""},
      {"key":"sales"}])"),
                             env, {});
  const std::string brief = roster(team);
  EXPECT_NE(brief.find("- Lead (lead), Claude Opus 5.5: you. Skills: none. Qov tools: the Web module (web); use them "
                       "yourself (their names start with mcp__qov__, ToolSearch finds them)"),
            std::string::npos);
  EXPECT_NE(brief.find(". Skills: Swift, 7"), std::string::npos);
  EXPECT_NE(brief.find("- Scheduled report (reporter): not part of this run; a scheduled run (every weekday at 09:00) "
                       "the user sets up on its own card in the chat. Do not do its part."),
            std::string::npos);
  EXPECT_NE(brief.find("- Sales (sales): not part of this run; a sales agent the user sets up on its own card in the "
                       "chat (Qov shows it after this approval). Do not do its part."),
            std::string::npos);
  EXPECT_NE(brief.find("How work moves on this team (the user drew it on the team builder):\n- Code reports to Lead (you)."),
            std::string::npos);
  EXPECT_NE(brief.find("\n\nQov's module tools: a role's subagent"), std::string::npos);
  // With a lead and no other links drawn, every other role reports straight to the lead.
  EXPECT_EQ(links_text(team), (V{"- Code reports to Lead (you).", "- Scheduled report reports to Lead (you).",
                                 "- Sales reports to Lead (you)."}));
  EXPECT_FALSE(py::endswith(brief, "\n"));
}

// There are nine ready teams. Each team's links equal default_links over its role keys, each name
// matches TEMPLATES, and a second call gives the same result. Inside a Scope the request language
// is the lower-cased first tag. It returns to "en" when the scope ends, and the translated teams
// keep every id, icon, role and link while changing the summaries.
TEST(CrewScreen, ReadyTeamsAndRolesInTheReadersLanguage) {
  const Json en = templates();
  ASSERT_EQ(en.size(), 9u);
  for (size_t i = 0; i < en.size(); ++i) {
    V keys;
    for (const auto& r : en[i]["roles"]) keys.push_back(r["key"].get<std::string>());
    EXPECT_EQ(en[i]["links"], default_links(keys));
    EXPECT_EQ(en[i]["name"], TEMPLATES()[i]["name"]);
  }
  EXPECT_EQ(templates(), en);
  Json tr;
  {
    core::assistant::request_lang::Scope scope("tr-TR, en;q=0.5");
    EXPECT_EQ(core::assistant::request_lang::get(), "tr-tr");
    tr = templates();
  }
  EXPECT_EQ(core::assistant::request_lang::get(), "en");
  EXPECT_EQ(tr[0]["name"], "Lansman ekibi");
  for (size_t i = 0; i < tr.size(); ++i) {
    for (const char* key : {"id", "icon", "roles", "links"}) EXPECT_EQ(tr[i][key], en[i][key]);
    EXPECT_NE(tr[i]["summary"], en[i]["summary"]);
  }

  // There are 22 role options in ROLES order. "card" is true only for sales and reporter.
  Json options = role_options();
  ASSERT_EQ(options.size(), 22u);
  for (size_t i = 0; i < options.size(); ++i) {
    const Role& r = ROLES()[i];
    EXPECT_EQ(options[i], (Json{{"key", r.key}, {"label", r.label_en}, {"model", r.default_model},
                               {"modules", r.modules}, {"card", r.key == "sales" || r.key == "reporter"}}));
  }
  {
    // A bare upper-case tag is enough to switch the labels to Turkish.
    core::assistant::request_lang::Scope scope("TR");
    EXPECT_EQ(role_options()[0]["label"], "Yönetici");
  }
  // The returned JSON is a copy: changing it leaves the role table, checked here through backend's
  // modules, as it was.
  options[7]["modules"].push_back("x");
  EXPECT_EQ(BY_KEY("backend")->modules, V{"backend"});
}

}  // namespace crew_brief_test
