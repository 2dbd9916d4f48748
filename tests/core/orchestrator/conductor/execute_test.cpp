// One phase: who runs, alone, in turn or one thread per provider, failures and time-outs in place, cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "core/orchestrator/conductor/conductor.h"
#include "lib/log.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/task_delegator.h"
#include "tests/core/orchestrator/conductor/scripted.h"

namespace core::orchestrator::conductor {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Each test gets a fresh fake clock, a scripted executor on that clock and an event bus feeding a
// task delegator. Members are built in declaration order, so the clock and the event bus must stay
// declared above the members that take them.
class Phase : public ::testing::Test {
 protected:
  std::shared_ptr<FastClock> clock_ = std::make_shared<FastClock>();
  ScriptedExecutor exec_{*clock_};
  sdk::runtime::EventBus events_;
  sdk::runtime::TaskDelegator delegator_{&events_};

  // The conductor shares the fixture's clock. It gets the delegator only when asked, so tests that
  // pass false run with no plan service at all.
  std::unique_ptr<Conductor> make(bool with_delegator = false) {
    ConductorRuntime rt;
    if (with_delegator) rt.delegator = &delegator_;
    return std::make_unique<Conductor>(rt, ConductorOptions{clock_, nullptr});
  }
};

// With an empty team the phase returns nothing, writes no log line and calls the executor for
// nobody, even though a plan exists.
TEST_F(Phase, NoAgentsNothingRunsNothingIsLogged) {
  qov::log::Capture log;
  auto c = make(true);
  c->create_plan("t", {}, 1, "run");
  // The count is taken after create_plan, so only lines written by the phase itself would change
  // it.
  size_t before = log.lines().size();
  EXPECT_TRUE(c->execute_phase({}, exec_, {}).empty());
  EXPECT_EQ(log.lines().size(), before);
  EXPECT_TRUE(exec_.runs().empty());
}

// The plan decides who runs from each agent's task. A completed or running task means the agent is
// skipped. A failed task still runs, with a warning. A ready task, or no task at all, runs
// quietly.
TEST_F(Phase, ThePlanDecidesWhoStillRuns) {
  auto c = make(true);
  std::vector<Agent> team = {agent(1, "Done"), agent(2, "Busy"), agent(3, "Failed"), agent(4, "Ready"),
                             agent(5, "Unplanned")};
  // Agent 5 is left out of the plan, so it has no task to be judged by and simply runs.
  c->create_plan("t", {team[0], team[1], team[2], team[3]}, 1, "run");
  const std::string plan = *c->plan_id();
  // task_of takes the agent's first task in this plan. The states below are set on the delegator
  // directly, not through the conductor.
  auto task_of = [&](int64_t id) { return delegator_.agent_tasks(plan, id).front().task_id; };
  delegator_.mark_running(plan, task_of(1));
  delegator_.mark_completed(plan, task_of(1));
  delegator_.mark_running(plan, task_of(2));
  delegator_.mark_running(plan, task_of(3));
  delegator_.mark_failed(plan, task_of(3), "broke");

  qov::log::Capture log;
  // The skip messages are at debug level, so the threshold is lowered only for the call and then
  // restored for later tests.
  auto prev = qov::log::threshold();
  qov::log::set_threshold(qov::log::Level::Debug);
  auto results = c->execute_phase(team, exec_, {});
  qov::log::set_threshold(prev);
  // Results keep team order among the agents that ran: Done and Busy drop out, while Failed, Ready
  // and Unplanned remain.
  EXPECT_EQ(names_of(results), (std::vector<std::string>{"Failed", "Ready", "Unplanned"}));
  EXPECT_TRUE(log.contains("DEBUG qov.orchestrator: Agent Done already processed, skipping"));
  EXPECT_TRUE(log.contains("DEBUG qov.orchestrator: Agent Busy already processed, skipping"));
  EXPECT_TRUE(log.contains("WARNING qov.orchestrator: Agent Failed in unexpected state failed, running anyway"));
  // The phase reads the plan and changes no task.
  EXPECT_EQ(sdk::runtime::value_of(delegator_.agent_tasks(plan, 4).front().status), std::string("ready"));
}

// Marking every agent running through the conductor puts each first task in the running state, so
// nothing is left to run and the executor is never called.
TEST_F(Phase, EveryAgentAlreadyProcessedGivesNoResult) {
  auto c = make(true);
  std::vector<Agent> team = {agent(1, "A"), agent(2, "B")};
  c->create_plan("t", team, 1, "run");
  for (const auto& a : team) c->mark_agent_running(c->plan_id(), a.id);
  EXPECT_TRUE(c->execute_phase(team, exec_, {}).empty());
  EXPECT_TRUE(exec_.runs().empty());
}

// Only an agent's first task counts, so a completed first task keeps A out even though A has a
// second, ready task.
TEST_F(Phase, AnAgentIsJudgedByItsFirstTask) {
  auto c = make(true);
  std::vector<Agent> team = {agent(1, "A"), agent(2, "B")};
  c->create_plan("t", team, 1, "run");
  const std::string plan = *c->plan_id();
  // A second, ready task of A does not make it run again.
  sdk::runtime::SubTask extra;
  // Only the agent id is set. Because the task is added after create_plan, it comes second in A's
  // task list.
  extra.agent_id = 1;
  delegator_.add_subtask(plan, extra);
  c->mark_agent_running(plan, 1);
  c->mark_agent_completed(plan, 1, "ok");
  EXPECT_EQ(names_of(c->execute_phase(team, exec_, {})), std::vector<std::string>{"B"});
}

// A lone agent takes the unguarded path. The executor receives the caller's own vector (same
// address), nothing is logged and the clock records no pause. An executor failure is not turned
// into a failed result: it escapes as the thrown exception.
TEST_F(Phase, ASingleAgentRunsUnguardedWithTheCallersContext) {
  qov::log::Capture log;
  auto c = make();
  std::vector<std::string> context = {"earlier"};
  auto results = c->execute_phase({agent(1, "Solo")}, exec_, context);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(exec_.run_of("Solo").context_address, &context);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(clock_->pauses().empty());  // no pause and no deadline

  exec_.script("Solo", fail("model said no"));
  EXPECT_THROW(c->execute_phase({agent(1, "Solo")}, exec_, context), py::ValueError);
}

// Provider names are grouped without regard to case, so "claude" and "Claude" form one group. That
// group runs one agent at a time, with at least 3 s between A's end and B's start.
TEST_F(Phase, OneProviderRunsInTurnWithThreeSecondPauses) {
  qov::log::Capture log;
  auto c = make();
  std::vector<std::string> context = {"earlier"};
  exec_.script("A", slow(5ms));
  auto results = c->execute_phase({agent(1, "A", "developer", "claude"), agent(2, "B", "qa", "Claude")}, exec_,
                                  context);
  EXPECT_EQ(names_of(results), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \u26a1 Staggered execution (single provider): A, B"));
  auto a = exec_.run_of("A");
  auto b = exec_.run_of("B");
  // The gap is measured on the clock the conductor was given, from A's finish to B's start.
  EXPECT_GE(FastClock::seconds(a.finished, b.started), 3.0);
  // Both got one copy of the context, not the caller's list.
  EXPECT_EQ(a.context_address, b.context_address);
  EXPECT_NE(a.context_address, &context);
  EXPECT_EQ(a.context, context);
  // At most one executor call is active at any moment on the single-provider path.
  EXPECT_EQ(exec_.max_running(), 1);
}

// An agent with no provider and one with an empty provider name fall into the same group. Two
// agents therefore still take the staggered single-provider path.
TEST_F(Phase, ProvidersWithoutANameShareTheUnknownGroup) {
  qov::log::Capture log;
  auto c = make();
  Agent none = agent(1, "A");
  Agent empty = agent(2, "B", "qa", "");
  c->execute_phase({none, empty}, exec_, {});
  EXPECT_TRUE(log.contains("Staggered execution (single provider): A, B"));
}

// The concurrent run: A and C (claude) one after another, B (openai) beside them; results joined by group.
TEST_F(Phase, SeveralProvidersRunSideBySideJoinedInGroupOrder) {
  qov::log::Capture log;
  auto c = make();
  // Each script makes its agent wait for the other to start. Both can only finish in time if the
  // claude and openai groups run at once.
  Script a_waits_for_b;
  a_waits_for_b.after_start_of = "B";  // would wait out its 5 s if B only started after A
  exec_.script("A", a_waits_for_b);
  Script b_waits_for_a;
  b_waits_for_a.after_start_of = "A";
  exec_.script("B", b_waits_for_a);
  auto results = c->execute_phase(
      {agent(1, "A", "developer", "claude"), agent(2, "B", "developer", "openai"), agent(3, "C", "qa", "claude")},
      exec_, {"ctx"});
  // Results are joined group by group: the claude group (A, then C) comes before openai's B, so
  // team order is not kept.
  EXPECT_EQ(names_of(results), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \u26a1 Parallel execution (multi-provider): A, B, C"));
  auto a = exec_.run_of("A");
  auto b = exec_.run_of("B");
  auto cc = exec_.run_of("C");
  EXPECT_LT(b.started, a.finished);                             // B did not wait for A
  EXPECT_GE(FastClock::seconds(a.finished, cc.started), 2.0);   // C waited 2 s after A's result
  // Two at once, one per provider group, because C runs only after A within the claude group.
  EXPECT_EQ(exec_.max_running(), 2);
}

// On the multi-agent path a crash becomes a failed result in the agent's slot. Its error is the
// message, its response is empty and its role is lowered ("Developer" becomes "developer"). The
// other agents still succeed.
TEST_F(Phase, AFailingAgentTakesAFailedResultInItsPlace) {
  qov::log::Capture log;
  auto c = make();
  exec_.script("A", fail("boom"));
  auto results = c->execute_phase(
      {agent(1, "A", "Developer", "claude"), agent(2, "B", "qa", "openai"), agent(3, "C", "qa", "claude")}, exec_,
      {});
  ASSERT_EQ(names_of(results), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_FALSE(results[0].success);
  EXPECT_EQ(results[0].error, "boom");
  EXPECT_EQ(results[0].role, "developer");
  EXPECT_EQ(results[0].response, "");
  EXPECT_TRUE(results[1].success);
  EXPECT_TRUE(results[2].success);
  EXPECT_TRUE(log.contains("ERROR qov.orchestrator: Agent A crashed during parallel execution: boom"));
}

// Slow never returns and Late returns after the limit. Both become results with the ten-minute
// time-out error, while Quick succeeds. All three share one provider group and still run under the
// deadline.
TEST_F(Phase, AnAgentPastTheLimitIsStoppedAndTimedOut) {
  qov::log::Capture log;
  auto c = make();
  exec_.script("Slow", hang());
  exec_.script("Late", late());
  Agent slow = agent(1, "Slow", std::nullopt);
  auto results = c->execute_phase({slow, agent(2, "Late", "QA"), agent(3, "Quick")}, exec_, {});
  ASSERT_EQ(results.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_FALSE(results[i].success);
    EXPECT_EQ(results[i].error, "Agent timed out after 10 minutes");
    EXPECT_EQ(results[i].response, "");
  }
  // A missing role gives an empty role string, and "QA" is lowered to "qa".
  EXPECT_EQ(results[0].role, "");  // a null role
  EXPECT_EQ(results[1].role, "qa");
  EXPECT_TRUE(results[2].success);
  // Slow was asked to stop once its deadline passed. It ran at least 599 s on the fake clock,
  // which fits the 600 s limit.
  EXPECT_TRUE(exec_.run_of("Slow").saw_stop);
  EXPECT_GE(FastClock::seconds(exec_.run_of("Slow").started, exec_.run_of("Slow").finished), 599.0);
  EXPECT_TRUE(log.contains("WARNING qov.orchestrator: Agent Slow timed out during parallel execution (10 min limit)"));
  EXPECT_TRUE(log.contains("Agent Late timed out during parallel execution (10 min limit)"));
}

// A stop request cancels the whole phase. Cancelled is thrown instead of a failed result, running
// agents see the stop and queued agents never start.
TEST_F(Phase, StoppingThePhaseCancelsEveryAgentAndIsNoFailure) {
  auto c = make();
  exec_.script("A", hang());
  exec_.script("B", hang());
  std::stop_source stop;
  // The stopper waits until two runs have started, so the stop lands while A and B both work.
  std::thread stopper([&] {
    exec_.wait_started(2);  // A and B at work (C waits for A, on the same provider)
    stop.request_stop();
  });
  EXPECT_THROW(c->execute_phase({agent(1, "A", "dev", "claude"), agent(2, "B", "dev", "openai"),
                                 agent(3, "C", "dev", "claude")},
                                exec_, {}, stop.get_token()),
               Cancelled);
  stopper.join();
  EXPECT_TRUE(exec_.run_of("A").saw_stop);
  EXPECT_TRUE(exec_.run_of("B").saw_stop);
  EXPECT_EQ(exec_.runs().size(), 2u);  // C never started

  // One provider, stopped in the pause between two agents; and a single agent.
  std::stop_source early;
  // A's script is reset so it returns at once, which lets the four-agent single group reach its
  // first pause before the stop arrives.
  exec_.script("A", Script());
  std::thread stop_in_pause([&] {
    std::this_thread::sleep_for(1ms);
    early.request_stop();
  });
  EXPECT_THROW(c->execute_phase({agent(1, "A"), agent(2, "B"), agent(3, "C"), agent(4, "D")}, exec_, {},
                                early.get_token()),
               Cancelled);
  stop_in_pause.join();
  // Even the single-agent path checks the token: a token already stopped throws Cancelled before
  // anything useful happens.
  std::stop_source already;
  already.request_stop();
  EXPECT_THROW(c->execute_phase({agent(1, "Solo")}, exec_, {}, already.get_token()), Cancelled);
}

// The one test on the wall clock: a guarded agent that finishes at once does not wait for its 600 s deadline.
TEST(PhaseRealClock, AFinishedAgentDoesNotWaitForItsDeadline) {
  // A default conductor with no runtime; the executor here runs on the shared steady clock.
  Conductor c;
  ScriptedExecutor exec(*steady_clock());
  auto start = std::chrono::steady_clock::now();
  auto results = c.execute_phase({agent(1, "A", "dev", "claude"), agent(2, "B", "dev", "openai")}, exec, {});
  EXPECT_EQ(names_of(results), (std::vector<std::string>{"A", "B"}));
  // Two providers means both agents are guarded by a 600 s deadline. Finishing within 10 s shows
  // that the wait ends as soon as the agents do.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  std::stop_source stop;
  stop.request_stop();
  // A 600 s sleep with a token already stopped returns false instead of running out the time.
  EXPECT_FALSE(steady_clock()->sleep_for(600s, stop.get_token()));
}

// _run_provider_group runs its agents in turn with a pause of at least 2 s, and turns B's failure
// into a failed result in its slot. _safe_execute returns one agent's result directly.
TEST_F(Phase, HelpersRunOneAgentOrOneGroup) {
  auto c = make();
  exec_.script("B", fail("nope"));
  auto group = c->_run_provider_group({agent(1, "A"), agent(2, "B")}, exec_, {"x"}, {});
  EXPECT_EQ(names_of(group), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(group[1].success);
  EXPECT_GE(FastClock::seconds(exec_.run_of("A").finished, exec_.run_of("B").started), 2.0);
  EXPECT_EQ(c->_safe_execute(agent(3, "C"), exec_, {}, {}).response, "C done");
}

}  // namespace
}  // namespace core::orchestrator::conductor
