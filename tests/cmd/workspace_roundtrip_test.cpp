// Projects, profiles, agents, teams and skills from the shell against a real `qov-server serve`, as a person and as
// a script (--json).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/support/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;
using qov::testing::RealHost;
using qov::testing::TempDir;

struct Shell {
  TempDir home{"qov-ws-trip"};
  RealHost host{home.path().string()};

  qov::proc::Outcome qov(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    qov::proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(host.port())};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"QOV_HOME=" + home.path().string(), "QOV_NO_UPDATE_CHECK=1"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.timeout = std::chrono::seconds(30);
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : qov::proc::Outcome{};
  }
  // The command as a script runs it: the envelope's result.
  Json json(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    auto r = qov(args);
    Json env = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(env.is_discarded()) << r.out << r.err;
    EXPECT_EQ(env.value("ok", false), true) << r.out;
    return env.is_discarded() ? Json() : env["result"];
  }
};

TEST(WorkspaceRoundTrip, ProjectsProfilesAgentsTeamsAndSkills) {
  Shell sh;
  ASSERT_TRUE(sh.host.start().ok());

  auto none = sh.qov({"projects", "list"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No projects found.\n");

  auto made = sh.qov({"projects", "create", "Shop", "-t", "ios", "-l", "/w/shop"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "  Project created: [1] Shop\n  Type: ios\n  Location: /w/shop\n");
  const Json listed = sh.json({"projects", "list"});
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "Shop");

  // The profile: read from the old type, then changed; the answer prints with its keys sorted.
  const Json profile = sh.json({"projects", "profile", "1", "--status", "live"});
  EXPECT_EQ(profile["profile"]["kind"], "app");
  EXPECT_EQ(profile["profile"]["status"], "live");
  auto shown = sh.qov({"projects", "profile", "1"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_LT(shown.out.find("\"fits\""), shown.out.find("\"name\"")) << shown.out;
  // The server's reason shows with QOV_DEBUG=1, after the problem's title.
  auto bad = sh.qov({"projects", "profile", "1", "--kind", "spaceship"}, {"QOV_DEBUG=1"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("spaceship"), std::string::npos) << bad.err;

  // An agent from a template, its model and skills changed.
  auto added = sh.qov({"agents", "add", "--project", "1", "--template", "QA Tester", "--name", "Tess"});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out.rfind("Agent created: [1] Tess (tester)\n", 0), 0u) << added.out;
  auto edited = sh.qov({"agents", "edit", "1", "--project", "1", "--add-skill", "5", "--provider", "claude",
                        "--model", "claude-haiku-4-5"});
  EXPECT_EQ(edited.exit_code, 0) << edited.err;
  EXPECT_EQ(edited.out.rfind("Agent updated: [1] Tess — claude/claude-haiku-4-5\n", 0), 0u) << edited.out;
  auto show = sh.qov({"agents", "show", "1", "--project", "1"});
  EXPECT_NE(show.out.find("  - [5] Accessibility\n"), std::string::npos) << show.out;
  // A role that needs more than the model gives: the hint, in yellow.
  auto weak = sh.qov({"agents", "edit", "1", "--name", "Tess", "--model", "llama3.2:latest", "--provider", "ollama"});
  EXPECT_EQ(weak.exit_code, 0) << weak.err;
  EXPECT_NE(weak.out.find("\n  \x1b[33m\u26a0 `llama3.2:latest` is trivial-tier; `tester` requires standard-tier or higher."),
            std::string::npos)
      << weak.out;
  const Json agents = sh.json({"agents", "list", "--project", "1"});
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0]["llm_model"], "llama3.2:latest");

  // Teams: one made by hand with the agent, then the project's template team put back.
  auto team = sh.qov({"team", "create", "Core", "-p", "1"});
  EXPECT_EQ(team.out, "Team created: [1] Core\n") << team.err;
  auto member = sh.qov({"team", "add-member", "--team", "1", "--agent", "1"});
  EXPECT_EQ(member.out, "Agent 1 added to team 1.\n") << member.err;
  auto reset = sh.qov({"team", "reset", "-p", "1"});
  EXPECT_EQ(reset.exit_code, 0) << reset.err;
  EXPECT_EQ(reset.out.rfind("Team reset to template: Mobile App Team (id=2)\nCreated 5 agents:\n", 0), 0u) << reset.out;
  EXPECT_EQ(sh.json({"team", "list", "-p", "1"}).size(), 1u);

  // Skills.
  auto skill = sh.qov({"skills", "add", "--name", "Fuzzing", "--desc", "Feeds odd input"});
  EXPECT_EQ(skill.exit_code, 0) << skill.err;
  const Json got = sh.json({"skills", "show", "13"});
  EXPECT_EQ(got["icon"], "sparkles");
  EXPECT_EQ(sh.qov({"skills", "delete", "13"}).out, "Skill 13 deleted.\n");

  // An unknown id: the command's sentence, then the server's problem.
  auto gone = sh.qov({"skills", "show", "13"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.err.rfind("failed to get skill: ", 0), 0u) << gone.err;

  auto deleted = sh.qov({"projects", "delete", "1"});
  EXPECT_EQ(deleted.out, "Project 1 deleted.\n") << deleted.err;
  auto missing = sh.qov({"projects", "delete", "1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("failed to delete project: ", 0), 0u) << missing.err;
}

}  // namespace
