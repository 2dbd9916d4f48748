// The conductor's set-up and plan, its gates and checkpoints, and what follows a phase.
#include <gtest/gtest.h>

#include <thread>

#include "core/orchestrator/conductor/conductor.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "lib/log.h"
#include "sdk/database.h"
#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/checkpoint_store.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/task_delegator.h"
#include "tests/core/orchestrator/conductor/scripted.h"
#include "tests/support/temp_dir.h"

namespace core::orchestrator::conductor {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using sdk::runtime::TaskStatus;

// All five parts share one event bus; the message bus and checkpoint store get no database, so
// their state lives in memory for the test.
class WithRuntime : public ::testing::Test {
 protected:
  sdk::runtime::EventBus events_;
  sdk::runtime::TaskDelegator delegator_{&events_};
  sdk::runtime::ApprovalGate gates_{&events_};
  sdk::runtime::MessageBus bus_{&events_, nullptr};
  sdk::runtime::CheckpointStore checkpoints_{&events_, nullptr};

  // The first field, the owner, is left null because the parts here belong to the test fixture.
  ConductorRuntime runtime() { return ConductorRuntime{nullptr, &delegator_, &gates_, &bus_, &checkpoints_}; }
  // Gives the status, as a string, of the i-th task of one agent in a plan; at() throws if the
  // agent has fewer tasks.
  std::string status(const std::string& plan, int64_t agent, size_t i = 0) {
    return sdk::runtime::value_of(delegator_.agent_tasks(plan, agent).at(i).status);
  }
};

// runtime_of points at the orchestrator's own members and keeps the orchestrator as owner, so the
// pointers stay valid while the parts are in use; a null orchestrator gives all-null parts.
TEST(ConductorSetUp, TheServersRuntimeGivesItsFourComponents) {
  auto rt = std::make_shared<core::runtime::orchestrator::RuntimeOrchestrator>();
  ConductorRuntime parts = runtime_of(rt);
  EXPECT_EQ(parts.delegator, &rt->delegator);
  EXPECT_EQ(parts.gates, &rt->gates);
  EXPECT_EQ(parts.bus, &rt->bus);
  EXPECT_EQ(parts.checkpoints, &rt->checkpoints);
  EXPECT_EQ(parts.owner.get(), rt.get());
  ConductorRuntime none = runtime_of(nullptr);
  EXPECT_EQ(none.delegator, nullptr);
  EXPECT_EQ(none.checkpoints, nullptr);
}

// The message bus and checkpoint manager are created only when the pipeline has both factories;
// with just one, neither is created.
TEST(ConductorSetUp, PipelineHelpersComeTogetherOrNotAtAll) {
  EXPECT_EQ(Conductor().message_bus(), nullptr);
  EXPECT_EQ(Conductor().checkpoint_manager(), nullptr);

  struct Bus : AgentMessageBus {
    std::vector<Json> parse_questions(const std::string&, const std::string&) override { return {}; }
  };
  auto full = std::make_shared<Pipeline>();
  full->make_message_bus = [] { return std::make_shared<Bus>(); };
  full->make_checkpoint_manager = [] { return std::make_shared<CheckpointManager>(); };
  Conductor with(ConductorRuntime{}, ConductorOptions{nullptr, full});
  EXPECT_NE(with.message_bus(), nullptr);
  EXPECT_NE(with.checkpoint_manager(), nullptr);

  auto half = std::make_shared<Pipeline>();
  half->make_message_bus = full->make_message_bus;
  Conductor without(ConductorRuntime{}, ConductorOptions{nullptr, half});
  EXPECT_EQ(without.message_bus(), nullptr);
  EXPECT_EQ(without.checkpoint_manager(), nullptr);

  // A factory that throws makes the Conductor constructor throw the same exception.
  auto failing = std::make_shared<Pipeline>(*full);
  failing->make_checkpoint_manager = []() -> std::shared_ptr<CheckpointManager> { throw py::ValueError("bad"); };
  EXPECT_THROW(Conductor(ConductorRuntime{}, ConductorOptions{nullptr, failing}), py::ValueError);
}

// Roles map to phase numbers (product_manager 0, both developer roles 3, tester 6, any unknown
// role 99); the map is sorted by phase, and each phase keeps the agents in input order, duplicates
// included.
TEST_F(WithRuntime, PhasesKeepAgentOrderInAscendingPhases) {
  Conductor c(runtime());
  EXPECT_TRUE(c.create_phases({}).empty());
  auto phases = c.create_phases({agent(1, "T", "tester"), agent(2, "D", "developer"), agent(3, "X", "alien"),
                                 agent(4, "P", "product_manager"), agent(5, "E", "ios_developer"),
                                 agent(2, "D", "developer")});
  std::vector<int64_t> keys;
  for (const auto& [k, v] : phases) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<int64_t>{0, 3, 6, 99}));
  std::vector<std::string> dev;
  for (const auto& a : phases[3]) dev.push_back(a.name);
  EXPECT_EQ(dev, (std::vector<std::string>{"D", "E", "D"}));
}

// Each task's priority is 100 minus its phase, so architect 99, the two developers 97, tester 94
// and unknown 1; each task depends on every task of the phase before it.
TEST_F(WithRuntime, ThePlanChainsEachPhaseOnThePreviousOne) {
  qov::log::Capture log;
  Conductor c(runtime());
  std::vector<Agent> team = {agent(1, "Arc", "architect"), agent(2, "Dev", "developer"),
                             agent(3, "Ios", "ios_developer"), agent(4, "Test", "tester"), agent(5, "X", "alien")};
  const std::string task(250, 't');
  auto plan_id = c.create_plan(task, team, 7, "corr-1");
  ASSERT_TRUE(plan_id);
  EXPECT_EQ(c.plan_id(), plan_id);
  auto plan = delegator_.plan(*plan_id);
  ASSERT_TRUE(plan);
  // The 250-character task is cut to its first 200 characters as the plan's parent task.
  EXPECT_EQ(plan->parent_task, std::string(200, 't'));
  EXPECT_EQ(plan->project_id, 7);
  EXPECT_EQ(plan->correlation_id, "corr-1");
  ASSERT_EQ(plan->tasks.size(), 5u);
  std::vector<int64_t> priorities;
  for (const auto& t : plan->tasks) priorities.push_back(t.priority);
  EXPECT_EQ(priorities, (std::vector<int64_t>{99, 97, 97, 94, 1}));
  const auto& t = plan->tasks;
  EXPECT_TRUE(t[0].depends_on.empty());
  EXPECT_EQ(t[1].depends_on, std::vector<std::string>{t[0].task_id});
  EXPECT_EQ(t[2].depends_on, std::vector<std::string>{t[0].task_id});
  EXPECT_EQ(t[3].depends_on, (std::vector<std::string>{t[1].task_id, t[2].task_id}));
  EXPECT_EQ(t[4].depends_on, std::vector<std::string>{t[3].task_id});
  EXPECT_EQ(t[1].description, "Dev (developer)");
  // Only the first phase's task starts ready; the later ones wait as pending on their
  // dependencies.
  EXPECT_EQ(status(*plan_id, 1), "ready");
  EXPECT_EQ(status(*plan_id, 2), "pending");
  EXPECT_TRUE(log.contains("INFO qov.orchestrator: Execution plan " + *plan_id + " created: 4 phases, 5 agents"));

  // An empty team still makes a plan.
  auto empty = c.create_plan("t", {}, 7, "corr-2");
  ASSERT_TRUE(empty);
  EXPECT_NE(*empty, *plan_id);
  EXPECT_TRUE(delegator_.plan(*empty)->tasks.empty());
  EXPECT_TRUE(log.contains("Execution plan " + *empty + " created: 0 phases, 0 agents"));
}

// A default Conductor has no delegator, so no plan is made, plan_id stays unset and nothing is
// logged.
TEST(ConductorPlan, WithoutADelegatorThereIsNoPlan) {
  qov::log::Capture log;
  Conductor c;
  EXPECT_EQ(c.create_plan("t", {agent(1, "A")}, 1, "c"), std::nullopt);
  EXPECT_EQ(c.plan_id(), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

// ---- Gates --------------------------------------------------------------------------------------------------------------

TEST_F(WithRuntime, GatesAskOnlyAfterGatedPhasesThatAreSwitchedOn) {
  qov::log::Capture log;
  Conductor c(runtime());
  // Phase 1 has no gate, and phase 2's design review is off unless enabled, so both pass at once
  // with null and open no request.
  EXPECT_TRUE(c.check_gate(1, 7).is_null());
  EXPECT_TRUE(c.check_gate(2, 7).is_null());  // design review is off
  EXPECT_TRUE(gates_.pending().empty());
  EXPECT_TRUE(log.lines().empty());

  // The project-level setting overrides the global one, so project 8 skips the gate while project
  // 7 still asks.
  gates_.set_enabled(std::nullopt, "design_review", true);
  gates_.set_enabled(8, "design_review", false);
  EXPECT_TRUE(c.check_gate(2, 8).is_null());  // the project's own setting wins
  // check_gate blocks until the request is decided, so this thread polls for the pending request
  // and approves it; the context passed in shows up under details.context.
  std::thread approver([&] {
    while (gates_.pending(7).empty()) std::this_thread::sleep_for(1ms);
    auto req = gates_.pending(7).front();
    EXPECT_EQ(req.title, "design_review");
    EXPECT_EQ(req.details["context"]["files"], 3);
    gates_.approve(req.id, "maya");
  });
  Json decision = c.check_gate(2, 7, Json{{"files", 3}});
  approver.join();
  EXPECT_EQ(decision["approved"], true);
  EXPECT_EQ(decision["gate_type"], "design_review");
  EXPECT_TRUE(log.contains("INFO qov.orchestrator: \u23f8\ufe0f  Gate check: design_review (after priority phase 2)"));
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   Gate design_review resolved: approved=True"));
}

// Phase 3 asks for code review; a rejection gives approved=false rather than null.
TEST_F(WithRuntime, AGateRefusedOrLeftByAStoppedRun) {
  qov::log::Capture log;
  Conductor c(runtime());
  gates_.set_enabled(7, "code_review", true);
  std::thread rejecter([&] {
    while (gates_.pending(7).empty()) std::this_thread::sleep_for(1ms);
    gates_.reject(gates_.pending(7).front().id, "maya", "not yet");
  });
  EXPECT_EQ(c.check_gate(3, 7)["approved"], false);
  rejecter.join();
  EXPECT_TRUE(log.contains("Gate code_review resolved: approved=False"));

  // Closed from elsewhere without a decision: N/A and null.
  std::thread closer([&] {
    while (gates_.pending(7).empty()) std::this_thread::sleep_for(1ms);
    gates_.cancel(gates_.pending(7).front().id);
  });
  // A request cancelled without a decision returns null and is logged as N/A.
  EXPECT_TRUE(c.check_gate(3, 7).is_null());
  closer.join();
  EXPECT_TRUE(log.contains("Gate code_review resolved: approved=N/A"));

  std::stop_source stop;
  std::thread stopper([&] {
    while (gates_.pending(7).empty()) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  // A stop request while check_gate waits makes it throw Cancelled and withdraws the pending
  // request.
  EXPECT_THROW(c.check_gate(3, 7, nullptr, stop.get_token()), Cancelled);
  stopper.join();
  EXPECT_TRUE(gates_.pending(7).empty());  // the request does not stay open
}

// A Conductor without a gate component returns null for every phase, gated or not.
TEST(ConductorGates, WithoutAGateEveryPhasePasses) {
  Conductor c;
  for (int64_t phase : {0, 2, 3, 4, 99}) EXPECT_TRUE(c.check_gate(phase, 1).is_null());
}

// ---- Checkpoints ------------------------------------------------------------------------------------------------------

TEST_F(WithRuntime, CheckpointsKeepTheLastTwentyOutputs) {
  qov::log::Capture log;
  auto prev = qov::log::threshold();
  // The save is logged at debug level, so the threshold is lowered around the call and then
  // restored.
  qov::log::set_threshold(qov::log::Level::Debug);
  Conductor c(runtime());
  std::vector<std::string> outputs;
  for (int i = 1; i <= 25; ++i) outputs.push_back("out" + std::to_string(i));
  // Only the last 20 of the 25 outputs are kept, so the list runs from out6 to out25.
  c.save_checkpoint(7, "corr", 3, {1, 2}, outputs, "build it");
  qov::log::set_threshold(prev);
  Json saved = c.load_checkpoint("corr");
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["agent_index"], 3);
  EXPECT_EQ(saved["completed_agents"], Json::array({1, 2}));
  EXPECT_EQ(saved["task_prompt"], "build it");
  ASSERT_EQ(saved["context"]["previous_outputs"].size(), 20u);
  EXPECT_EQ(saved["context"]["previous_outputs"][0], "out6");
  EXPECT_EQ(saved["context"]["previous_outputs"][19], "out25");
  EXPECT_EQ(saved["completed"], false);
  EXPECT_TRUE(log.contains("DEBUG qov.orchestrator: Checkpoint saved: phase=3, agents=[1, 2]"));

  // Saving again under the same correlation id replaces the checkpoint, and a save with no prompt
  // stores an empty one.
  c.save_checkpoint(7, "corr", 4, {1, 2, 3}, {"a", "b", "c"});
  EXPECT_EQ(c.load_checkpoint("corr")["context"]["previous_outputs"], Json::array({"a", "b", "c"}));
  EXPECT_EQ(c.load_checkpoint("corr")["task_prompt"], "");
  // Completing a checkpoint only sets completed; the phase stays as it was, and an unknown id
  // loads null.
  c.complete_checkpoint("corr");
  EXPECT_EQ(c.load_checkpoint("corr")["completed"], true);
  EXPECT_EQ(c.load_checkpoint("corr")["agent_index"], 4);
  EXPECT_TRUE(c.load_checkpoint("other").is_null());
}

// The first store is destroyed before the second opens the same database, so the checkpoint must
// come back from the database through load_from_db.
TEST(ConductorCheckpoints, RunCheckpointsSurviveARestart) {
  qov::testing::TempDir dir("qov-conductor");
  auto db = sdk::Database::open(dir / "runtime.db");
  {
    sdk::runtime::CheckpointStore store(nullptr, db);
    Conductor c(ConductorRuntime{nullptr, nullptr, nullptr, nullptr, &store});
    c.save_checkpoint(1, "corr", 2, {5}, {"x"});
  }
  sdk::runtime::CheckpointStore reopened(nullptr, db);
  reopened.load_from_db();
  Conductor c(ConductorRuntime{nullptr, nullptr, nullptr, nullptr, &reopened});
  EXPECT_EQ(c.load_checkpoint("corr")["agent_index"], 2);
}

// Without a store, save and complete do nothing and throw nothing, and load returns null.
TEST(ConductorCheckpoints, WithoutAStoreNothingIsKept) {
  Conductor c;
  c.save_checkpoint(1, "corr", 2, {5}, {"x"});
  c.complete_checkpoint("corr");
  EXPECT_TRUE(c.load_checkpoint("corr").is_null());
}

// ---- After a phase ----------------------------------------------------------------------------------------------------

AgentResult said(std::string name, std::string response) {
  // Builds a result with a fixed developer role, so the bus receives "developer:" followed by the
  // response.
  AgentResult r;
  r.agent_name = std::move(name);
  r.role = "developer";
  r.response = std::move(response);
  return r;
}

// Empty responses are skipped entirely; every other response goes to both parsers, the mutations
// are joined in result order, and a count is logged only when it is not zero.
TEST(ConductorAfterPhase, MutationsAndQuestionsFromTheResponses) {
  struct Bus : AgentMessageBus {
    std::vector<std::string> seen;
    std::vector<Json> parse_questions(const std::string& response, const std::string& role) override {
      seen.push_back(role + ":" + response);
      if (response == "two") return {Json("q1"), Json("q2")};
      return {};
    }
  };
  auto bus = std::make_shared<Bus>();
  std::vector<std::string> parsed;
  auto helpers = std::make_shared<Pipeline>();
  helpers->make_message_bus = [bus] { return bus; };
  helpers->make_checkpoint_manager = [] { return std::make_shared<CheckpointManager>(); };
  helpers->parse_dag_mutations = [&](const std::string& response, const std::string&) -> std::vector<Json> {
    parsed.push_back(response);
    if (response == "two") return {Json{{"m", 1}}, Json{{"m", 2}}};
    if (response == "one") return {Json{{"m", 3}}};
    return {};
  };
  qov::log::Capture log;
  Conductor c(ConductorRuntime{}, ConductorOptions{nullptr, helpers});
  auto mutations = c.post_phase_process({said("A", "two"), said("B", ""), said("C", "none"), said("D", "one")}, {});
  EXPECT_EQ(Json(mutations), Json::parse(R"([{"m":1},{"m":2},{"m":3}])"));
  EXPECT_EQ(parsed, (std::vector<std::string>{"two", "none", "one"}));  // the empty response is skipped
  EXPECT_EQ(bus->seen.size(), 3u);
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \U0001F4AC 2 agent questions from A"));
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \U0001F500 2 DAG mutations from A"));
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \U0001F500 1 DAG mutations from D"));
  EXPECT_FALSE(log.contains("from C"));

  // Mutations without a message bus; nothing without the helpers.
  auto only_mutations = std::make_shared<Pipeline>();
  only_mutations->parse_dag_mutations = helpers->parse_dag_mutations;
  Conductor no_bus(ConductorRuntime{}, ConductorOptions{nullptr, only_mutations});
  EXPECT_EQ(no_bus.message_bus(), nullptr);
  EXPECT_EQ(no_bus.post_phase_process({said("D", "one")}, {}).size(), 1u);
  Conductor bare(ConductorRuntime{}, ConductorOptions{nullptr, std::make_shared<Pipeline>()});
  EXPECT_TRUE(bare.post_phase_process({said("A", "two")}, {}).empty());
}

// Only messages of project 7 count, keyed by the agent in their fourth field; agent 3's message
// belongs to project 8, and agents with none are left out.
TEST_F(WithRuntime, UnreadMessagesCountedPerAgent) {
  Conductor c(runtime());
  bus_.send(sdk::runtime::AgentMessage{sdk::runtime::MessageKind::REQUEST, 7, 1, 2, "s", "b"});
  bus_.send(sdk::runtime::AgentMessage{sdk::runtime::MessageKind::RESPONSE, 7, 1, 2, "s", "b"});
  bus_.send(sdk::runtime::AgentMessage{sdk::runtime::MessageKind::REQUEST, 8, 1, 3, "s", "b"});
  auto counts = c.check_unread_messages(7, {agent(1, "A"), agent(2, "B"), agent(3, "C")});
  EXPECT_EQ(counts, (std::map<int64_t, int64_t>{{2, 2}}));
  // Without a message bus, the counts are empty.
  EXPECT_TRUE(Conductor().check_unread_messages(7, {agent(2, "B")}).empty());
}

// Agent 1 has a completed task, a pending one blocked by agent 2's task, and a ready one; marking
// it running moves the first task that is not finished, here the pending one.
TEST_F(WithRuntime, MarksMoveTheFirstTaskInASoughtState) {
  Conductor c(runtime());
  const std::string plan = delegator_.create_plan(1, "t", "c");
  auto add = [&](int64_t agent_id, std::vector<std::string> deps = {}) {
    sdk::runtime::SubTask t;
    t.agent_id = agent_id;
    t.depends_on = std::move(deps);
    return delegator_.add_subtask(plan, t).task_id;
  };
  const std::string done = add(1);
  const std::string blocker = add(2);
  add(1, {blocker});  // pending
  add(1);             // ready
  delegator_.mark_running(plan, done);
  delegator_.mark_completed(plan, done);
  c.mark_agent_running(plan, 1);
  EXPECT_EQ(status(plan, 1, 1), "running");
  EXPECT_EQ(status(plan, 1, 2), "ready");

  const std::string long_text(1200, 'r');
  // The result is cut to its first 500 characters.
  c.mark_agent_completed(plan, 1, long_text);
  EXPECT_EQ(delegator_.agent_tasks(plan, 1)[1].result, std::string(500, 'r'));
  // With no running task left, completing again changes nothing, and the ready task stays ready.
  c.mark_agent_completed(plan, 1, "again");  // nothing is running now
  EXPECT_EQ(status(plan, 1, 2), "ready");

  c.mark_agent_running(plan, 2);
  // Errors are cut to 500 characters, like results.
  c.mark_agent_failed(plan, 2, std::string(900, 'e'));
  EXPECT_EQ(delegator_.agent_tasks(plan, 2)[0].error.size(), 500u);

  // An empty or missing plan id is ignored without changing any task.
  for (auto empty : {std::optional<std::string>(""), std::optional<std::string>()}) {
    c.mark_agent_running(empty, 1);
    EXPECT_EQ(status(plan, 1, 2), "ready");
  }
}

// Only the first failed task moves to agent 9, becomes ready again and carries the reason; agent 4
// keeps its second task, still failed.
TEST_F(WithRuntime, RedelegationHandsOverTheFirstFailedTaskOnly) {
  qov::log::Capture log;
  Conductor c(runtime());
  const std::string plan = delegator_.create_plan(1, "t", "c");
  sdk::runtime::SubTask t;
  t.agent_id = 4;
  const std::string first = delegator_.add_subtask(plan, t).task_id;
  const std::string second = delegator_.add_subtask(plan, t).task_id;
  for (const auto& id : {first, second}) {
    delegator_.mark_running(plan, id);
    delegator_.mark_failed(plan, id, "broke");
  }
  c.redelegate_failed_task(plan, 4, 9, "Ana is free");
  auto tasks = delegator_.agent_tasks(plan, 9);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].task_id, first);
  EXPECT_EQ(tasks[0].reason, "Ana is free");
  EXPECT_EQ(sdk::runtime::value_of(tasks[0].status), std::string("ready"));
  EXPECT_EQ(status(plan, 4), "failed");
  EXPECT_TRUE(log.contains("INFO qov.orchestrator: Re-delegated task " + first + " from agent 4 to 9: Ana is free"));

  // An agent with no failed task, or an empty plan id, hands nothing over, so agent 9 still has
  // one task.
  c.redelegate_failed_task(plan, 5, 9, "nobody");  // no failed task: nothing
  c.redelegate_failed_task("", 4, 9);
  EXPECT_EQ(delegator_.agent_tasks(plan, 9).size(), 1u);
}

}  // namespace
}  // namespace core::orchestrator::conductor
