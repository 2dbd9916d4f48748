// A whole team run, and the module's functions as `qov-server call` reaches them.
#include <gtest/gtest.h>

#include <thread>

#include "core/orchestrator/conductor/conductor.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "lib/log.h"
#include "sdk/module.h"
#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/checkpoint_store.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/task_delegator.h"
#include "tests/core/orchestrator/conductor/scripted.h"
#include "tests/support/module_calls.h"

namespace core::orchestrator::conductor {
// The conductor's module, whose registrations the Calls fixture reaches through the registry.
sdk::Module module();

namespace {

using namespace testing;
using namespace std::chrono_literals;

// The conductor here gets the delegator, approval gates, message bus and checkpoint store.
class Team : public ::testing::Test {
 protected:
  std::shared_ptr<FastClock> clock_ = std::make_shared<FastClock>();
  ScriptedExecutor exec_{*clock_};
  sdk::runtime::EventBus events_;
  sdk::runtime::TaskDelegator delegator_{&events_};
  sdk::runtime::ApprovalGate gates_{&events_};
  sdk::runtime::MessageBus bus_{&events_, nullptr};
  sdk::runtime::CheckpointStore checkpoints_{&events_, nullptr};
  std::unique_ptr<Conductor> make() {
    return std::make_unique<Conductor>(ConductorRuntime{nullptr, &delegator_, &gates_, &bus_, &checkpoints_},
                                       ConductorOptions{clock_, nullptr});
  }
  // Pam runs in phase 0, Dev and Ivy (on different providers) in phase 3, and Tess in phase 6.
  const std::vector<Agent> team_ = {agent(1, "Pam", "product_manager"), agent(2, "Dev", "developer", "claude"),
                                    agent(3, "Ivy", "ios_developer", "openai"), agent(4, "Tess", "tester")};
  // The correlation id keys the checkpoint, and project 5 is where gates are enabled and inboxes
  // read.
  TeamRunOptions options(std::string correlation = "corr") {
    TeamRunOptions o;
    o.task = "build a habit tracker";
    o.project_id = 5;
    o.correlation_id = std::move(correlation);
    o.context = {"brief"};
    return o;
  }
};

TEST_F(Team, PhasesFeedEachOtherAndMarkersAreActedOn) {
  // Pam delegates to Ivy, Dev re-invokes Pam and replies to Ivy, and Ivy fails on every run.
  exec_.script("Pam", say("plan ready [DELEGATE: Ivy | sketch the screens]"));
  exec_.script("Dev", say("code [INVOKE: Pam | confirm scope] [REPLY: Ivy | use SwiftUI]"));
  exec_.script("Ivy", fail("no key"));
  std::vector<int64_t> seen;
  auto o = options();
  o.on_phase = [&](const PhaseResult& p) { seen.push_back(p.priority); };
  auto c = make();
  TeamRun run = run_team(*c, team_, exec_, o);

  // on_phase is called once per phase, in phase order, with each phase's priority.
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 3, 6}));
  ASSERT_EQ(run.phases.size(), 3u);
  EXPECT_EQ(names_of(run.phases[1].results), (std::vector<std::string>{"Dev", "Ivy"}));
  EXPECT_FALSE(run.phases[1].results[1].success);
  EXPECT_EQ(run.phases[0].results[0].delegate_requests.size(), 1u);
  EXPECT_EQ(names_of(run.extra_results), (std::vector<std::string>{"Ivy", "Pam"}));  // delegation, then re-invocation

  // The tester saw the earlier phases' outputs.
  auto tess = exec_.run_of("Tess");
  // The tester's context starts with the caller's brief and then carries earlier phases' responses
  // under name-and-role headers.
  EXPECT_EQ(tess.context.front(), "brief");
  bool saw_dev = false;
  for (const auto& line : tess.context) saw_dev = saw_dev || line.rfind("**Dev (developer):**\ncode", 0) == 0;
  EXPECT_TRUE(saw_dev);

  // The plan followed the agents; the reply reached Ivy's inbox; the checkpoint is completed.
  const std::string plan = *run.plan_id;
  // Plan tasks follow the outcomes: Dev completed and Ivy failed.
  EXPECT_EQ(sdk::runtime::value_of(delegator_.agent_tasks(plan, 2)[0].status), std::string("completed"));
  EXPECT_EQ(sdk::runtime::value_of(delegator_.agent_tasks(plan, 3)[0].status), std::string("failed"));
  EXPECT_EQ(bus_.inbox_count(5, 3), 2);  // the delegation request and the reply
  Json saved = c->load_checkpoint("corr");
  EXPECT_EQ(saved["completed"], true);
  // agent_index holds the priority of the last finished phase: 6 here, and 0 when the run stops
  // after phase 0.
  EXPECT_EQ(saved["agent_index"], 6);
}

// The code-review gate is enabled for project 5. The reviewer thread polls until a request is
// pending and then rejects it, so the run stops after the phase-3 agents.
TEST_F(Team, ARefusedGateStopsTheRunAndAResumeSkipsDonePhases) {
  gates_.set_enabled(5, "code_review", true);
  std::thread reviewer([&] {
    while (gates_.pending(5).empty()) std::this_thread::sleep_for(1ms);
    gates_.reject(gates_.pending(5).front().id, "maya");
  });
  auto c = make();
  TeamRun first = run_team(*c, team_, exec_, options());
  reviewer.join();
  EXPECT_EQ(first.refused_gate, "code_review");
  ASSERT_EQ(first.phases.size(), 2u);
  // The refused phase is still returned, with its gate decision marked not approved.
  EXPECT_EQ(first.phases[1].gate_decision["approved"], false);
  EXPECT_EQ(c->load_checkpoint("corr")["agent_index"], 0);  // the refused phase is not recorded as done

  // With the gate disabled, a new conductor on the same checkpoint store resumes after phase 0.
  // Pam is not run again, and her saved response reaches Dev after the brief.
  gates_.set_enabled(5, "code_review", false);
  ScriptedExecutor again(*clock_);
  auto resumed_conductor = make();
  TeamRun resumed = run_team(*resumed_conductor, team_, again, options());
  EXPECT_EQ(resumed.resumed_after_phase, 0);
  std::vector<std::string> ran;
  for (const auto& r : again.runs()) ran.push_back(r.agent);
  // Sorted because Dev and Ivy run on separate providers and their order is not fixed.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"Dev", "Ivy", "Tess"}));
  EXPECT_EQ(again.run_of("Dev").context[1].rfind("**Pam (product_manager):**", 0), 0u);
}

// A stop while Pam works throws Cancelled, and no later agent runs.
TEST_F(Team, AStoppedRunIsCancelled) {
  exec_.script("Pam", hang());
  std::stop_source stop;
  std::thread stopper([&] {
    exec_.wait_started(1);  // Pam at work
    stop.request_stop();
  });
  auto c = make();
  EXPECT_THROW(run_team(*c, team_, exec_, options(), stop.get_token()), Cancelled);
  stopper.join();
  EXPECT_EQ(exec_.runs().size(), 1u);
}

// ---- Through the registry ---------------------------------------------------------------------------------------------

class Calls : public ::testing::Test {
 protected:
  // The runtime is reset before and after each test, so one started by init_runtime does not carry
  // into another test.
  void SetUp() override { core::runtime::orchestrator::reset_runtime_for_testing(); }
  void TearDown() override {
    core::runtime::orchestrator::reset_runtime_for_testing();
    // Adding a null function removes the test executor registered by
    // AnExecutorIsARegisteredFunction.
    sdk::Registry::instance().add("test.conductor", "run_agent", nullptr);
  }
  qov::testing::ModuleCalls call_{module()};
};

// Each listed function is registered under the conductor's module name.
TEST_F(Calls, EveryFunctionIsReachable) {
  for (const char* f :
       {"constants", "phase_of", "AgentResult", "PhaseResult", "all_file_results", "all_responses",
        "all_reinvocations", "all_delegations", "create_phases", "create_plan", "check_gate", "save_checkpoint",
        "load_checkpoint", "complete_checkpoint", "execute_phase", "_safe_execute", "_run_provider_group",
        "post_phase_process", "check_unread_messages", "mark_agent_running", "mark_agent_completed",
        "mark_agent_failed", "redelegate_failed_task", "extract_reinvocations", "execute_reinvocations",
        "extract_delegations", "execute_delegations", "extract_replies", "process_replies", "run_team"}) {
    EXPECT_NE(call_.registry().find("core.orchestrator.conductor", f), nullptr) << f;
  }
  // ROLE_PRIORITY keeps its insertion order, starting with product_manager. Phase numbers become
  // string keys in JSON.
  Json k = call_("constants", Json::array());
  EXPECT_EQ(k["ROLE_PRIORITY"].size(), 46u);
  EXPECT_EQ(k["ROLE_PRIORITY"].begin().key(), "product_manager");
  EXPECT_EQ(k["PHASE_GATES"]["3"], "code_review");
  EXPECT_EQ(call_("phase_of", Json{{"role", "QA"}}), 6);
}

TEST_F(Calls, RecordsAndMarkersAsJson) {
  Json team = Json::array({{{"id", 1}, {"name", "Ana"}, {"role", "designer"}},
                           {{"id", 2}, {"name", "Bo"}, {"role", nullptr}}});
  Json phases = call_("create_phases", Json{{"agents", team}});
  // Phases are keyed by number as strings in ascending order: designer's 2 comes before Bo's 99.
  EXPECT_EQ(phases.begin().key(), "2");
  EXPECT_EQ(phases["99"][0]["name"], "Bo");
  // The matched agent comes back as it was given, with no fields added.
  Json req = call_("extract_reinvocations", Json{{"response", "[INVOKE: ana | redo]"}, {"all_agents", team}});
  EXPECT_EQ(req, Json::parse(R"([{"agent":{"id":1,"name":"Ana","role":"designer"},"agent_name":"ana","reason":"redo"}])"));
  // Arguments can be given by position as well as by keyword.
  Json del = call_("extract_delegations", Json::array({"[DELEGATE: Bo | test]", team, 1}));
  EXPECT_EQ(del[0]["from_agent_id"], 1);
  Json phase = Json::parse(R"({"priority": 1, "results": [{"agent_name": "A", "role": "qa", "response": "ok"},
                                                         {"agent_name": "B", "response": "no", "success": false}]})");
  // A method is reached with the record passed as "self". The failed B is left out.
  EXPECT_EQ(call_("all_responses", Json{{"self", phase}}), Json::array({"**A (qa):**\nok"}));
  EXPECT_EQ(call_.type_error("extract_replies", Json::array({"x", team, "1"})),
            "Argument 'from_agent_id' has incorrect type (expected int, got str)");
  EXPECT_EQ(call_.type_error("create_phases", Json::array({Json::object()})),
            "Argument 'agents' has incorrect type (expected list, got dict)");
  EXPECT_EQ(call_.type_error("create_plan", Json::array({1, team, 1, "c"})),
            "Argument 'task' has incorrect type (expected str, got int)");
  // Without a started runtime there is no plan.
  EXPECT_TRUE(call_("create_plan", Json::array({"t", team, 1.0, "c"})).is_null());
}

// The executor gets the agent and the context as keywords. Its "seen 1" reply reports the one
// context line, and the "Bad" agent throws.
TEST_F(Calls, AnExecutorIsARegisteredFunction) {
  sdk::Registry::instance().add("test.conductor", "run_agent", [](const sdk::Args& args) {
    const Json& a = args.keywords["agent"];
    if (a["name"] == "Bad") throw py::ValueError("bad agent");
    return Json{{"agent_id", a["id"]},
                {"agent_name", a["name"]},
                {"role", a["role"]},
                {"response", "seen " + std::to_string(args.keywords["context"].size())}};
  });
  // An executor is given as the module and function of a registered entry.
  Json executor = {{"module", "test.conductor"}, {"function", "run_agent"}};
  Json team = Json::array({{{"id", 1}, {"name", "A"}, {"role", "dev"}, {"llm_provider", "claude"}},
                           {{"id", 2}, {"name", "Bad"}, {"role", "dev"}, {"llm_provider", "openai"}}});
  Json results = call_("execute_phase", Json{{"agents", team}, {"executor", executor}, {"context", {"x"}}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["response"], "seen 1");
  // The thrown message becomes the failed result's error.
  EXPECT_EQ(results[1]["success"], false);
  EXPECT_EQ(results[1]["error"], "bad agent");
  EXPECT_EQ(call_("_safe_execute", Json{{"agent", team[1]}, {"executor", executor}, {"context", Json::array()}})
                ["error"],
            "bad agent");
  // A bare string is refused as an executor.
  EXPECT_NE(call_.type_error("execute_phase", Json{{"agents", team}, {"executor", "run_agent"}, {"context", Json::array()}})
                .find("executor must name a registered function"),
            std::string::npos);

  // With the runtime started, run_team gets a plan and its checkpoint is completed under "c1".
  core::runtime::orchestrator::init_runtime();
  Json run = call_("run_team", Json{{"agents", team}, {"executor", executor}, {"task", "t"}, {"project_id", 3},
                                    {"correlation_id", "c1"}});
  EXPECT_TRUE(run["plan_id"].is_string());
  EXPECT_EQ(run["phases"][0]["results"].size(), 2u);
  EXPECT_EQ(call_("load_checkpoint", Json{{"correlation_id", "c1"}})["completed"], true);
}

}  // namespace
}  // namespace core::orchestrator::conductor
