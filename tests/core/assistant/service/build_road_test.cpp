// A build run from its project to its memory file, with a scripted agent that reads what its markers gave: the
// steps in the project folder, the checkpoint and its restore, the gate, the review pass, the step cap, the budget,
// and a second turn of the conversation that edits the same project.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/architect/architect.h"
#include "core/assistant/service/internal.h"
#include "core/checkpoint/checkpoint.h"
#include "core/config/config.h"
#include "core/db/models/models.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "core/runtime/orchestrator/records.h"
#include "sdk/module_context.h"
#include "tests/support/fake_provider.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = core::assistant::service;
namespace fs = std::filesystem;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ModuleCalls;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;
using namespace std::chrono_literals;

std::string road_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BuildRoad : public ::testing::Test {
 protected:
  Json finished(const std::string& run_id) {
    for (int i = 0; i < 1200; ++i) {
      Json meta = calls_("get_run", Json{{"run_id", run_id}, {"events", 0}})["meta"];
      if (meta["status"] != "running") return meta;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
  Json start(const std::string& prompt, Json extra = Json::object()) {
    Json req{{"prompt", prompt}, {"module", "web"}, {"choices", Json::object()}};
    for (auto it = extra.begin(); it != extra.end(); ++it) req[it.key()] = it.value();
    return calls_("start_turn", Json::array({req}));
  }
  Json events(const std::string& run_id) { return calls_("get_run", Json{{"run_id", run_id}, {"events", 2000}})["events"]; }
  static std::vector<std::string> texts_of(const Json& events, const std::string& type) {
    std::vector<std::string> out;
    for (const Json& e : events) {
      if (e["type"] == type) out.push_back(e.value("text", ""));
    }
    return out;
  }
  void set(const std::string& key, const std::string& value) {
    core::config::repository(sdk::standalone_context("core.config", home_.path()))->set(key, value);
  }

  TempHome home_;
  ScopedEnv user_home_{"HOME", home_.dir()};
  FakeProvider fake_;
  ProviderEnv env_{home_.dir(), &fake_};
  ScopedEnv key_{"ANTHROPIC_API_KEY", "test-key"};
  ModuleCalls calls_{svc::module(), home_.path()};
};

// The agent of a bakery page: it writes the page, reads back that it was written, fixes its header colour with an
// edit, reads back that the edit was made, and is done. A fix request of the review asks for nothing more.
std::string bakery_agent(const Json& request) {
  const std::string said = FakeProvider::last_user_text(request);
  const std::string system = request.value("system", "");
  if (mentions(said, "## Required Fixes")) return "Nothing else needs to change.";
  if (mentions(said, "make the header blue")) {
    if (mentions(said, "Edited index.html")) return "The header is blue now.";
    return "[EDIT_FILE: index.html | <header style=\"color: red\"> | <header style=\"color: blue\">]";
  }
  if (mentions(said, "Edited index.html")) return "The page is ready.";
  if (mentions(said, "Created index.html")) {
    return "Now the header.\n[EDIT_FILE: index.html]\n<<<\nOLD\n<header>\n>>>\n<<<\nNEW\n<header style=\"color: red\">\n"
           ">>>\n[/EDIT_FILE]";
  }
  return "Here is the page.\n[CREATE_FILE: index.html]\n<html><body><header>Crumb & Co</header></body></html>\n"
         "[/CREATE_FILE]\n[CREATE_FILE: .git/config]\nx\n[/CREATE_FILE]";
}

TEST_F(BuildRoad, ABuildMakesAProjectAndASecondTurnEditsItAndTheCheckpointTakesItBack) {
  fake_.claude_agent(bakery_agent);
  Json first = start("build a landing page for my bakery");
  ASSERT_EQ(first["status"], "running") << first.dump();
  const fs::path folder = first["project_folder"].get<std::string>();
  EXPECT_EQ(folder, home_.path() / "Qov Projects" / "landing-page-for-my-bakery");
  Json meta = finished(first["run_id"]);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["status"], "done") << meta.dump();
  EXPECT_EQ(road_text(folder / "index.html"), "<html><body><header style=\"color: red\">Crumb & Co</header></body></html>");
  EXPECT_FALSE(fs::exists(folder / ".git"));  // refused, and the agent was told so
  Json ev = events(first["run_id"]);
  const std::string all = ev.dump();
  EXPECT_TRUE(mentions(all, "files inside .git belong to git")) << all;
  EXPECT_EQ(texts_of(ev, "checkpoint").size(), 1u);
  EXPECT_FALSE(texts_of(ev, "gate").empty());
  ASSERT_FALSE(texts_of(ev, "review").empty());
  EXPECT_TRUE(mentions(texts_of(ev, "review").front(), "Review pass 1")) << all;
  ASSERT_EQ(texts_of(ev, "memory").size(), 1u);
  EXPECT_TRUE(fs::exists(folder / "PROJECT_NOTES.md"));
  EXPECT_TRUE(mentions(road_text(folder / "PROJECT_NOTES.md"), "build a landing page for my bakery"));
  // Every step of the agent reached the provider with what the step before gave.
  const auto bodies = fake_.bodies(FakeProvider::kMessages);
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_TRUE(mentions(FakeProvider::last_user_text(bodies[1]), "Created index.html"));
  EXPECT_TRUE(mentions(bodies[0].value("system", ""), "[SHELL: command]"));

  // The next turn of the conversation works in the same project.
  Json second = start("make the header blue", Json{{"session_id", first["session_id"]}});
  ASSERT_EQ(second["status"], "running") << second.dump();
  EXPECT_EQ(second["project_folder"], first["project_folder"]);
  ASSERT_EQ(finished(second["run_id"])["status"], "done");
  EXPECT_TRUE(mentions(road_text(folder / "index.html"), "color: blue"));
  // Its checkpoint was taken before its agents: restoring it brings the red header back.
  const auto ctx = sdk::standalone_context("core.checkpoint", home_.path());
  Json checkpoints = core::checkpoint::list_checkpoints(ctx, second["project_id"].get<int64_t>());
  std::string taken;
  for (const Json& c : events(second["run_id"])) {
    if (c["type"] == "checkpoint") taken = c.value("checkpoint_id", "");
  }
  ASSERT_FALSE(taken.empty());
  auto restored = core::checkpoint::restore_checkpoint(ctx, taken);
  ASSERT_TRUE(restored.ok) << restored.error.value_or("");
  EXPECT_TRUE(mentions(road_text(folder / "index.html"), "color: red"));
  EXPECT_GE(checkpoints.size(), 2u);
}

// The project's own Safe Edit switch (`qov safe-edit on|off`) decides over the global setting, which still decides
// for a project that never set one; every step of the run goes on the runtime's audit trail under the project.
TEST_F(BuildRoad, TheProjectsSafeEditSwitchWinsAndTheStepsGoOnTheAuditTrail) {
  fake_.claude_agent(bakery_agent);
  core::runtime::orchestrator::init_runtime();
  struct ResetRuntime {
    ~ResetRuntime() { core::runtime::orchestrator::reset_runtime_for_testing(); }
  } reset;
  set("safe_edit_mode", "off");
  Json first = start("build a landing page for my bakery");
  ASSERT_EQ(finished(first["run_id"])["status"], "done");
  EXPECT_TRUE(texts_of(events(first["run_id"]), "checkpoint").empty());  // the global "off", no switch of its own
  const int64_t project = first["project_id"].get<int64_t>();

  const auto db_ctx = sdk::standalone_context("core.db.models", home_.path());
  ASSERT_TRUE(core::db::models::update_project(*db_ctx.database(), project, Json{{"safe_edit_mode", true}}));
  Json second = start("make the header blue", Json{{"session_id", first["session_id"]}});
  ASSERT_EQ(finished(second["run_id"])["status"], "done");
  EXPECT_EQ(texts_of(events(second["run_id"]), "checkpoint").size(), 1u);  // the project's "on" wins

  set("safe_edit_mode", "on");
  ASSERT_TRUE(core::db::models::update_project(*db_ctx.database(), project, Json{{"safe_edit_mode", false}}));
  std::ofstream(fs::path(first["project_folder"].get<std::string>()) / "index.html", std::ios::trunc)
      << "<html><body><header style=\"color: red\">Crumb & Co</header></body></html>";
  Json third = start("make the header blue", Json{{"session_id", first["session_id"]}});
  ASSERT_EQ(finished(third["run_id"])["status"], "done") << events(third["run_id"]).dump();
  EXPECT_TRUE(texts_of(events(third["run_id"]), "checkpoint").empty());  // the project's "off" wins

  auto rt = core::runtime::orchestrator::get_runtime();
  const Json trail = core::runtime::orchestrator::audit_entries(*rt, project, 1000);
  std::map<std::string, std::vector<Json>> by_action;
  for (const Json& e : trail) by_action[e["action"].get<std::string>()].push_back(e);
  ASSERT_EQ(by_action["run.start"].size(), 3u) << trail.dump();
  ASSERT_EQ(by_action["run.finish"].size(), 3u);
  EXPECT_EQ(by_action["step.checkpoint"].size(), 1u);
  EXPECT_FALSE(by_action["file.write"].empty());
  EXPECT_FALSE(by_action["step.gate"].empty());
  EXPECT_FALSE(by_action["step.memory"].empty());
  // Newest first: the last run's end leads, with its status, its run id and a duration.
  const Json& last = trail[0];
  EXPECT_EQ(last["action"], "run.finish");
  EXPECT_EQ(last["status"], "done");
  EXPECT_EQ(last["correlation_id"], third["run_id"]);
  EXPECT_GE(last["duration_ms"].get<int64_t>(), 0);
  EXPECT_EQ(by_action["step.checkpoint"][0]["correlation_id"], second["run_id"]);
  EXPECT_EQ(by_action["step.checkpoint"][0]["status"], "ok");
  const Json summary = core::runtime::orchestrator::audit_summary(*rt, project);
  EXPECT_GT(summary["agents"]["build"]["actions"].get<int64_t>(), 0) << summary.dump();
}

TEST_F(BuildRoad, AnAgentThatNeverStopsIsEndedAtTheStepCap) {
  set("agent_max_steps", "4");
  auto n = std::make_shared<int>(0);
  fake_.claude_agent([n](const Json&) { return "Again.\n[CREATE_FILE: loop-" + std::to_string((*n)++) + ".txt]\nx\n[/CREATE_FILE]"; });
  Json answer = start("loop forever");
  Json meta = finished(answer["run_id"]);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["status"], "error");
  EXPECT_TRUE(mentions(meta["error"], "step cap of 4")) << meta.dump();
  EXPECT_EQ(fake_.requests(FakeProvider::kMessages).size(), 4u);
  EXPECT_EQ(texts_of(events(answer["run_id"]), "step_cap").size(), 1u);
}

TEST_F(BuildRoad, ARunPastItsBudgetStopsWithASentence) {
  // Each reply reports a million tokens in and out: more than a cent's budget at any price.
  fake_.claude_agent([](const Json&) { return std::string("[CREATE_FILE: a.txt]\nx\n[/CREATE_FILE]"); },
                     Json{{"input_tokens", 1000000}, {"output_tokens", 1000000}});
  Json answer = start("spend it all", Json{{"budget_usd", 0.01}});
  Json meta = finished(answer["run_id"]);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["status"], "stopped");
  EXPECT_TRUE(mentions(meta["error"], "used its budget of $0.01")) << meta.dump();
  EXPECT_EQ(fake_.requests(FakeProvider::kMessages).size(), 1u);
}

// However many steps an agent takes, what it is sent stays the same size: only the last few steps are recalled.
TEST_F(BuildRoad, TheMessagesOfALongRunStayTheSameSize) {
  set("agent_max_steps", "120");
  auto n = std::make_shared<int>(0);
  fake_.claude_agent([n](const Json&) {
    return "Step.\n[CREATE_FILE: f" + std::to_string((*n)++ % 5) + ".txt]\n" + std::string(500, 'x') + "\n[/CREATE_FILE]";
  });
  Json answer = start("keep going");
  ASSERT_TRUE(finished(answer["run_id"]).is_object());
  const auto requests = fake_.requests(FakeProvider::kMessages);
  ASSERT_GE(requests.size(), 120u);
  EXPECT_LE(requests[119].body.size(), requests[10].body.size() + 64);
}

// The server's architect, switched on for one test and off again after it.
struct ArchitectOn {
  ArchitectOn() { core::architect::init_architect(nullptr, nullptr, true); }
  ~ArchitectOn() { core::architect::init_architect(nullptr, nullptr, false); }
};

// With the architect on, its analysis reaches the agents before they start; an analysis that fails is reported and
// the run's steps after it still run.
TEST_F(BuildRoad, TheArchitectsAnalysisReachesTheAgentsAndItsFailureStopsNothing) {
  ArchitectOn architect;
  struct Case {
    std::string name;
    bool answers;  // the architect's model answers with its analysis, else with a list it cannot read
  };
  for (const Case& c : {Case{"an analysis", true}, Case{"a failed analysis", false}}) {
    SCOPED_TRACE(c.name);
    fake_.clear_journal();
    auto analysed = std::make_shared<int>(0);
    fake_.claude_agent([&c, analysed](const Json& request) -> std::string {
      if (!mentions(request.value("system", ""), "You are The Architect")) return bakery_agent(request);
      ++*analysed;
      if (!c.answers) return "[1, 2]";
      // An instruction for every agent the architect was told of ("- name (role)").
      Json instructions = Json::object();
      std::istringstream lines(FakeProvider::last_user_text(request));
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("- ", 0) == 0 && line.find(" (") != std::string::npos) {
          instructions[line.substr(2, line.find(" (") - 2)] = "Use the warm palette of the shop sign.";
        }
      }
      return Json{{"complexity", "high"}, {"task_type", "landing_page"}, {"risks", {"no photos of the bread"}},
                  {"agent_instructions", instructions}, {"confidence", 0.9}}.dump();
    });
    Json answer = start("build a landing page for my bakery " + c.name);
    Json meta = finished(answer["run_id"]);
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta["status"], "done") << meta.dump();
    EXPECT_EQ(*analysed, 1);
    Json ev = events(answer["run_id"]);
    const auto analysis = texts_of(ev, "analysis");
    ASSERT_EQ(analysis.size(), 1u) << ev.dump();
    // The first request of the agent came after the analysis and carries it, or nothing of it.
    std::string first_task;
    for (const Json& body : fake_.bodies(FakeProvider::kMessages)) {
      if (!mentions(body.value("system", ""), "You are The Architect")) {
        first_task = FakeProvider::last_user_text(body);
        break;
      }
    }
    if (c.answers) {
      EXPECT_TRUE(mentions(analysis[0], "high complexity, 1 risk(s)")) << analysis[0];
      EXPECT_TRUE(mentions(first_task, "no photos of the bread")) << first_task;
      EXPECT_TRUE(mentions(first_task, "The architect's instruction for you: Use the warm palette")) << first_task;
    } else {
      EXPECT_TRUE(mentions(analysis[0], "analysis of the task failed")) << analysis[0];
      EXPECT_FALSE(mentions(first_task, "architect")) << first_task;
    }
    // The steps after it ran: the checkpoint, the agent's files, the gate, the review and the memory file.
    EXPECT_EQ(texts_of(ev, "checkpoint").size(), 1u);
    EXPECT_FALSE(texts_of(ev, "gate").empty());
    EXPECT_FALSE(texts_of(ev, "review").empty());
    EXPECT_EQ(texts_of(ev, "memory").size(), 1u);
    EXPECT_TRUE(fs::exists(fs::path(answer["project_folder"].get<std::string>()) / "index.html"));
  }
}

// An app's agent writes two Swift files, one with a colour the pattern fixes know and a TODO the analysis finds.
std::string swift_agent(const Json& request) {
  const std::string said = FakeProvider::last_user_text(request);
  if (mentions(said, "Created ")) return "The app is ready.";
  return "[CREATE_FILE: Bakery/BakeryApp.swift]\nimport SwiftUI\n\n@main\nstruct BakeryApp: App {\n"
         "    var body: some Scene {\n        WindowGroup {\n            ContentView()\n        }\n    }\n}\n"
         "[/CREATE_FILE]\n[CREATE_FILE: Bakery/Views/ContentView.swift]\nimport SwiftUI\n\n"
         "struct ContentView: View {\n    // TODO: list the breads\n    var body: some View {\n"
         "        Text(\"Crumb & Co\")\n            .foregroundStyle(Color.accent)\n    }\n}\n[/CREATE_FILE]";
}

// A Swift app gets the supervisor's Swift half: its rule-based fixes, its analysis, and a fix request whose edits are
// made; a fix request that fails is reported and the quality pass and the memory file still follow.
TEST_F(BuildRoad, ASwiftAppGetsTheSwiftReviewAndAFailedFixRequestStopsNothing) {
  for (const bool fixer_answers : {true, false}) {
    SCOPED_TRACE(fixer_answers ? "the fixer answers" : "the fixer's call fails");
    fake_.claude_agent([fixer_answers](const Json& request) -> std::string {
      const std::string said = FakeProvider::last_user_text(request);
      if (!mentions(said, "## Required Fixes")) return swift_agent(request);
      if (!fixer_answers) throw std::runtime_error("the model is down");
      if (!mentions(said, "TODO/placeholder marker")) return "Nothing else needs to change.";
      return "[EDIT_FILE: Bakery/Views/ContentView.swift | // TODO: list the breads | // The breads of the day]";
    });
    Json answer = start(std::string("build an iOS app for my bakery ") + (fixer_answers ? "one" : "two"),
                        Json{{"module", "app"}});
    ASSERT_EQ(answer["status"], "running") << answer.dump();
    Json meta = finished(answer["run_id"]);
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta["status"], "done") << meta.dump();
    const fs::path view = fs::path(answer["project_folder"].get<std::string>()) / "Bakery/Views/ContentView.swift";
    Json ev = events(answer["run_id"]);
    const auto review = texts_of(ev, "review");
    ASSERT_FALSE(review.empty()) << ev.dump();
    EXPECT_TRUE(mentions(review[0], "Review pass 1 (Swift):")) << review[0];
    EXPECT_TRUE(mentions(review[0], "pattern fix(es) applied")) << review[0];
    // The pattern fix was made in the file whatever the fixer did.
    EXPECT_TRUE(mentions(road_text(view), "Color.accentColor")) << road_text(view);
    if (fixer_answers) {
      EXPECT_TRUE(mentions(road_text(view), "// The breads of the day")) << road_text(view);
      ASSERT_GE(review.size(), 2u);
      EXPECT_TRUE(mentions(review[1], "Review pass 2 (Swift)")) << review[1];
    } else {
      EXPECT_TRUE(mentions(road_text(view), "// TODO: list the breads"));
      EXPECT_TRUE(mentions(review.back(), "Review pass 1 failed")) << review.back();
    }
    EXPECT_FALSE(texts_of(ev, "quality").empty());
    EXPECT_EQ(texts_of(ev, "memory").size(), 1u);
  }
}

// With the partitioner switched on, a large brief runs phase by phase, each phase's agents reading only its
// description; a phase that lacks a symbol it must contain runs once more and then ends the phases; a brief the model
// cannot cut runs in one pass, and with the switch off nothing is cut.
TEST_F(BuildRoad, ALargeBriefRunsInPhasesAndAPhaseThatFailsEndsThem) {
  struct Case {
    std::string name;
    std::string partitioner;  // QOV_ENABLE_PARTITIONER
    bool cut;                 // the model answers with three phases, else with no JSON
    bool names_the_list;      // the agent writes the symbol the second phase must contain
  };
  const std::vector<Case> cases = {{"three phases", "1", true, true},
                                   {"a phase that lacks its symbol", "1", true, false},
                                   {"no phase", "1", false, true},
                                   {"switched off", "", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv partitioner("QOV_ENABLE_PARTITIONER", c.partitioner);
    fake_.clear_journal();
    auto partitions = std::make_shared<int>(0);
    auto price_runs = std::make_shared<int>(0);
    fake_.claude_agent([&c, partitions, price_runs](const Json& request) -> std::string {
      const std::string said = FakeProvider::last_user_text(request);
      if (mentions(request.value("system", ""), "partitioning a software-build brief")) {
        ++*partitions;
        if (!c.cut) return "I would rather not.";
        auto phase = [](const std::string& title, const std::string& text, Json must, const std::string& tier) {
          return Json{{"title", title},          {"description", text}, {"roles", {"frontend_developer"}},
                      {"must_contain", must},    {"model_tier", tier}};
        };
        return Json{{"phases", {phase("Phase 0 — Page", "Make the page skeleton in page.js.", Json::array(), "standard"),
                                phase("Phase 1 — Prices", "Add the price list in prices.js.", {"PriceList"}, "heavy"),
                                phase("Phase 2 — Footer", "Write the footer in footer.js.", Json::array(), "standard")}}}
            .dump();
      }
      if (mentions(said, "## Required Fixes") || mentions(said, "Created ")) return "Done.";
      if (mentions(said, "Add the price list")) {
        ++*price_runs;
        // The heavy phase's agent works with the stronger model.
        if (c.partitioner == "1" && c.cut && request.value("model", "") != "claude-opus-4-8") return "Wrong model.";
        return std::string("[CREATE_FILE: prices.js]\nconst ") + (c.names_the_list ? "PriceList" : "prices") +
               " = [];\n[/CREATE_FILE]";
      }
      if (mentions(said, "Write the footer")) return "[CREATE_FILE: footer.js]\nconst footer = 1;\n[/CREATE_FILE]";
      return "[CREATE_FILE: page.js]\nconst page = 1;\n[/CREATE_FILE]";
    });
    Json answer = start("phase 0: scaffold the page; phase 1: the price list; phase 2: the footer (" + c.name + ")");
    Json meta = finished(answer["run_id"]);
    ASSERT_TRUE(meta.is_object());
    const fs::path folder = answer["project_folder"].get<std::string>();
    Json ev = events(answer["run_id"]);
    const auto phase = texts_of(ev, "phase");
    std::string first_task;
    for (const Json& body : fake_.bodies(FakeProvider::kMessages)) {
      if (!mentions(body.value("system", ""), "partitioning")) {
        first_task = FakeProvider::last_user_text(body);
        break;
      }
    }
    EXPECT_EQ(*partitions, c.partitioner.empty() ? 0 : 1);
    EXPECT_TRUE(fs::exists(folder / "page.js"));
    EXPECT_EQ(texts_of(ev, "memory").size(), 1u);  // the steps after the agents ran whatever the phases did
    if (c.partitioner.empty()) {
      EXPECT_TRUE(phase.empty()) << ev.dump();
      EXPECT_EQ(meta["status"], "done");
    } else if (!c.cut) {
      ASSERT_EQ(phase.size(), 1u) << ev.dump();
      EXPECT_TRUE(mentions(phase[0], "could not be cut into phases: it runs in one pass")) << phase[0];
      EXPECT_TRUE(mentions(first_task, "the price list")) << first_task;  // the whole brief
      EXPECT_EQ(meta["status"], "done");
    } else {
      ASSERT_GE(phase.size(), 4u) << ev.dump();
      EXPECT_TRUE(mentions(phase[0], "The brief runs in 3 phases: Phase 0 — Page; Phase 1 — Prices")) << phase[0];
      EXPECT_TRUE(mentions(phase[1], "Phase 1 of 3 (Phase 0 — Page) starts")) << phase[1];
      // The first phase's agent read its phase, not the whole brief.
      EXPECT_TRUE(mentions(first_task, "Make the page skeleton")) << first_task;
      EXPECT_FALSE(mentions(first_task, "the price list")) << first_task;
      EXPECT_GE(texts_of(ev, "checkpoint").size(), 2u);  // one before each phase's agents
      if (c.names_the_list) {
        EXPECT_EQ(meta["status"], "done") << meta.dump();
        EXPECT_TRUE(mentions(phase.back(), "Phase 3 of 3 (Phase 2 — Footer) is done")) << phase.back();
        EXPECT_TRUE(fs::exists(folder / "footer.js"));
        EXPECT_EQ(*price_runs, 1);
      } else {
        EXPECT_EQ(meta["status"], "error");
        EXPECT_TRUE(mentions(meta["error"], "Phase 2 of 3 (Phase 1 — Prices) still lacks PriceList")) << meta.dump();
        EXPECT_TRUE(mentions(ev.dump(), "lacks PriceList: it runs once more"));
        EXPECT_EQ(*price_runs, 2);
        EXPECT_FALSE(fs::exists(folder / "footer.js"));  // the phase after it did not run
      }
    }
  }
}

}  // namespace
