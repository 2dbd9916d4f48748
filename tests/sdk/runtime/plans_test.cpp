// What the runtime components offer a team run: plans of sub-tasks, typed gates, agent messages by id and run
// checkpoints; each under concurrent use.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sdk/database.h"
#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/checkpoint_store.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/task_delegator.h"
#include "tests/support/temp_dir.h"

namespace sdk::runtime {
namespace {

using namespace std::chrono_literals;

// Returns the status text of the first task held by the agent in the plan; at(0) throws if the
// agent has none.
std::string state(const TaskDelegator& d, const std::string& plan, int64_t agent) {
  return value_of(d.agent_tasks(plan, agent).at(0).status);
}

// Task a has no dependencies and is ready at once; b waits on a and stays pending until a
// completes.
TEST(RuntimePlans, TasksBecomeReadyWhenWhatTheyWaitOnHasCompleted) {
  EventBus events;
  std::vector<std::string> seen;
  events.subscribe("*", [&](const Event& e) { seen.push_back(e.type); });
  TaskDelegator d(&events);
  const std::string plan = d.create_plan(3, "build", "corr");
  SubTask a;
  a.agent_id = 1;
  const std::string ta = d.add_subtask(plan, a).task_id;
  SubTask b;
  b.agent_id = 2;
  b.depends_on = {ta};
  const std::string tb = d.add_subtask(plan, b).task_id;
  EXPECT_EQ(state(d, plan, 1), "ready");
  EXPECT_EQ(state(d, plan, 2), "pending");

  // Completion needs a running task, and a task starts running only once, from ready.
  EXPECT_FALSE(d.mark_completed(plan, ta));  // not running yet
  EXPECT_TRUE(d.mark_running(plan, ta));
  EXPECT_FALSE(d.mark_running(plan, ta));
  EXPECT_TRUE(d.mark_completed(plan, ta, "done"));
  EXPECT_EQ(state(d, plan, 2), "ready");

  EXPECT_TRUE(d.mark_running(plan, tb));
  EXPECT_TRUE(d.mark_failed(plan, tb, "broke"));
  EXPECT_FALSE(d.redelegate(plan, ta, 9));  // only a failed task moves
  // Redelegating a failed task moves it to agent 9, makes it ready again, records agent 2 as a
  // previous agent and clears the error.
  EXPECT_TRUE(d.redelegate(plan, tb, 9, "free"));
  EXPECT_TRUE(d.agent_tasks(plan, 2).empty());
  auto moved = d.agent_tasks(plan, 9).at(0);
  EXPECT_EQ(value_of(moved.status), std::string("ready"));
  EXPECT_EQ(moved.previous_agents, std::vector<int64_t>{2});
  EXPECT_EQ(moved.error, "");

  // An unknown plan makes add_subtask throw, while the queries and state changes just report empty
  // or false.
  EXPECT_THROW(d.add_subtask("plan-none", a), py::KeyError);
  EXPECT_TRUE(d.agent_tasks("plan-none", 1).empty());
  EXPECT_FALSE(d.mark_running("plan-none", ta));
  EXPECT_EQ(seen.front(), "plan.created");
  EXPECT_EQ(seen.back(), "plan.task_redelegated");
  // The plan converts to JSON with status as text; the first task, a, stayed completed.
  EXPECT_EQ(Json(*d.plan(plan))["tasks"][0]["status"], "completed");
}

// Eight threads add 50 tasks each to one plan; 400 distinct ids, all completed, show that no add
// or state change was lost.
TEST(RuntimePlans, ManyThreadsAddAndMoveTasks) {
  TaskDelegator d(nullptr);
  const std::string plan = d.create_plan(1, "t", "c");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        SubTask s;
        s.agent_id = t;
        auto added = d.add_subtask(plan, s);
        d.mark_running(plan, added.task_id);
        d.mark_completed(plan, added.task_id);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> ids;
  const auto all = d.plan(plan);
  for (const auto& task : all->tasks) {
    ids.insert(task.task_id);
    EXPECT_EQ(task.status, TaskStatus::Completed);
  }
  EXPECT_EQ(ids.size(), 400u);
}

TEST(RuntimeGates, TypedGatesWaitForAPersonOrAStop) {
  ApprovalGate gates(nullptr);
  EXPECT_FALSE(gates.is_enabled(1, "code_review"));
  // A project's own setting overrides the setting made with no project, and a gate type never set
  // counts as off.
  gates.set_enabled(std::nullopt, "code_review", true);
  gates.set_enabled(2, "code_review", false);
  EXPECT_TRUE(gates.is_enabled(1, "code_review"));
  EXPECT_FALSE(gates.is_enabled(2, "code_review"));
  EXPECT_FALSE(gates.is_enabled(1, "design_review"));

  // The person polls until the gate request exists, since request_gate blocks the main thread
  // until someone decides.
  std::thread person([&] {
    while (gates.pending(1).empty()) std::this_thread::sleep_for(1ms);
    gates.approve(gates.pending(1).front().id, "maya", "fine");
  });
  auto decision = gates.request_gate(1, "code_review", Json{{"phase", 3}});
  person.join();
  ASSERT_TRUE(decision);
  EXPECT_TRUE(decision->approved);
  EXPECT_EQ(decision->decided_by, "maya");
  // The context passed to request_gate is kept under details["context"] of the stored request.
  EXPECT_EQ(gates.get(decision->request_id)->details["context"]["phase"], 3);

  std::stop_source stop;
  std::thread stopper([&] {
    while (gates.pending(1).empty()) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  // Stopping the token ends the wait with no decision; the request is cancelled and no longer
  // pending.
  EXPECT_FALSE(gates.request_gate(1, "code_review", nullptr, stop.get_token()));
  stopper.join();
  EXPECT_TRUE(gates.pending(1).empty());
  // Ids are handed out in sequence, so the cancelled request's id is one past the approved one.
  EXPECT_EQ(gates.get(decision->request_id + 1)->status, "cancelled");
  EXPECT_FALSE(gates.approve(decision->request_id + 1));  // a closed request takes no decision
}

TEST(RuntimeMessages, InboxCountsByAgentIdWithAndWithoutADatabase) {
  qov::testing::TempDir dir("qov-runtime-plans");
  for (SessionFactory db : {SessionFactory(), Database::open(dir / "runtime.db")}) {
    MessageBus bus(nullptr, db);
    bus.send(AgentMessage{MessageKind::REQUEST, 1, 7, 9, "Delegated task", "do it"});
    bus.send(AgentMessage{MessageKind::RESPONSE, 1, 7, 9, "Reply", "done"});
    bus.send(AgentMessage{MessageKind::REQUEST, 2, 7, 9, "other project", ""});
    // Inboxes count by project and recipient agent id: two messages to agent 9 in project 1, none
    // to the sender 7.
    EXPECT_EQ(bus.inbox_count(1, 9), 2);
    EXPECT_EQ(bus.inbox_count(1, 7), 0);
    // Draining by the recipient's id as text returns both; the kind is lowercase and subject and
    // body form the content object.
    auto inbox = bus.drain(1, "9");
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[1].kind, "response");
    EXPECT_EQ(inbox[1].content, (Json{{"subject", "Reply"}, {"body", "done"}}));
    EXPECT_EQ(bus.inbox_count(1, 9), 0);
  }
}

TEST(RuntimeCheckpoints, ARunCheckpointIsTheLatestOfItsCorrelationId) {
  // No bus and no database: checkpoints live in memory only.
  CheckpointStore store(nullptr, nullptr);
  RunCheckpoint c;
  c.project_id = 4;
  c.correlation_id = "corr";
  c.agent_index = 1;
  c.completed_agents = {1};
  store.save(c);
  c.agent_index = 3;
  c.completed_agents = {1, 2};
  store.save(c);
  // Two saves under one correlation id; loading returns the later one, with agent index 3.
  auto loaded = store.load("corr");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->agent_index, 3);
  EXPECT_EQ(loaded->completed_agents, (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(loaded->completed);
  store.mark_completed("corr");
  EXPECT_TRUE(store.load("corr")->completed);
  // Marking completed sets the flag on the loaded checkpoint and makes "completed" the latest
  // step.
  EXPECT_EQ(store.latest("corr")->step, "completed");
  // Marking an unknown correlation id completed creates nothing to load.
  store.mark_completed("nothing");
  EXPECT_FALSE(store.load("nothing"));
}

}  // namespace
}  // namespace sdk::runtime
