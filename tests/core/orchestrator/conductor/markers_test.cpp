// Markers in agents' responses: re-invocation, delegation and replies.
#include <gtest/gtest.h>

#include "core/orchestrator/conductor/conductor.h"
#include "lib/log.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/task_delegator.h"
#include "tests/core/orchestrator/conductor/scripted.h"
#include "tests/support/temp_dir.h"

namespace core::orchestrator::conductor {
namespace {

using namespace testing;

// "Carol " carries a trailing blank, and "Bob" and "BOB" differ only by case. These members show
// exact stored names and first-match-wins lookup.
const std::vector<Agent> kTeam = {agent(1, "alice", "designer"), agent(2, "Bob", "developer"),
                                  agent(3, "Carol ", "qa"), agent(4, "BOB", "tester")};

// Names match stored names without regard to case but never after trimming the stored name. The
// reason is trimmed, and a "|" inside it is kept. "| ]" gives an empty reason while "|]" gives no
// match. The keyword must be upper case, and repeated markers for one agent are all kept, in text
// order.
TEST(ConductorMarkersExtraction, ReinvocationTable) {
  struct Case {
    std::string response;
    std::vector<std::tuple<int64_t, std::string, std::string>> found;  // agent id, name as written, reason
  };
  const std::vector<Case> cases = {
      {"no markers here", {}},
      {"[INVOKE: ALICE | check the header]", {{1, "ALICE", "check the header"}}},
      {"[INVOKE: Bob | fix a | b]", {{2, "Bob", "fix a | b"}}},  // the earlier of two names equal but for case
      {"[INVOKE:   Bob   |   redo the login   ]", {{2, "Bob", "redo the login"}}},
      {"[INVOKE: Bob | ]", {{2, "Bob", ""}}},
      {"[INVOKE: Bob |]", {}},
      {"[invoke: Bob | again]", {}},
      {"[INVOKE:\n  Bob\n|\n  line one\n  line two\n]", {{2, "Bob", "line one\n  line two"}}},
      {"[INVOKE: Carol | x]", {}},  // the stored name has a trailing blank
      {"[INVOKE: bob | one] and [INVOKE: Bob | two]", {{2, "bob", "one"}, {2, "Bob", "two"}}},
  };
  // Extraction needs no runtime, so a default conductor is enough.
  Conductor c;
  for (const auto& cs : cases) {
    auto got = c.extract_reinvocations(cs.response, kTeam);
    ASSERT_EQ(got.size(), cs.found.size()) << cs.response;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].agent.id, std::get<0>(cs.found[i])) << cs.response;
      EXPECT_EQ(got[i].agent_name, std::get<1>(cs.found[i])) << cs.response;
      EXPECT_EQ(got[i].reason, std::get<2>(cs.found[i])) << cs.response;
    }
  }
}

// A 300-character reason stays whole in the request, but the log line carries only its first 80
// characters. Unknown targets, including "Carol" against the stored "Carol ", get a warning each
// and no request.
TEST(ConductorMarkersExtraction, LinesCarryEightyCharactersAndNameTheMissing) {
  qov::log::Capture log;
  Conductor c;
  // A two-byte character makes a character count differ from a byte count, so the cut must be by
  // characters.
  const std::string reason = py::replace(std::string(300, 'x'), "x", "ü");
  auto got = c.extract_reinvocations("[INVOKE: Bob | " + reason + "] [INVOKE: Zed | hi] [INVOKE: Carol | x]", kTeam);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reason, reason);
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \U0001F504 Re-invocation requested: Bob (reason: " +
                           py::cut(reason, 80) + ")"));
  // The 81-character prefix is absent, so exactly 80 characters reach the log.
  EXPECT_FALSE(log.contains(py::cut(reason, 81)));
  EXPECT_TRUE(log.contains("WARNING qov.orchestrator:   INVOKE target 'Zed' not found in team"));
  EXPECT_TRUE(log.contains("INVOKE target 'Carol' not found in team"));

  // The third argument is the requesting agent's id, which the log shows as "2 → alice". Replies
  // log theirs as "agent 4".
  c.extract_delegations("[DELEGATE: alice | draw it] [DELEGATE: Nobody | x]", kTeam, 2);
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \U0001F4CB Delegation requested: 2 \u2192 alice (draw it)"));
  EXPECT_TRUE(log.contains("WARNING qov.orchestrator:   DELEGATE target 'Nobody' not found in team"));
  c.extract_replies("[REPLY: Bob | yes] [REPLY: Nobody | x]", kTeam, 4);
  EXPECT_TRUE(log.contains("INFO qov.orchestrator:   \U0001F4AC Reply: agent 4 \u2192 Bob (yes)"));
  EXPECT_TRUE(log.contains("WARNING qov.orchestrator:   REPLY target 'Nobody' not found in team"));
}

// Here the conductor gets a delegator and a message bus; the gate and checkpoint slots stay null.
class Markers : public ::testing::Test {
 protected:
  std::shared_ptr<FastClock> clock_ = std::make_shared<FastClock>();
  ScriptedExecutor exec_{*clock_};
  sdk::runtime::EventBus events_;
  sdk::runtime::TaskDelegator delegator_{&events_};
  // The second argument is null here; the bus-down test passes a database in that place.
  sdk::runtime::MessageBus bus_{&events_, nullptr};
  std::unique_ptr<Conductor> make() {
    return std::make_unique<Conductor>(ConductorRuntime{nullptr, &delegator_, nullptr, &bus_, nullptr},
                                       ConductorOptions{clock_, nullptr});
  }
};

// Re-invocations run each agent once, in order of first request. Bob asked twice, as "Bob" and
// "bob", runs once with the reason "first". His context is the caller's lines followed by a
// re-invocation note, so "one", "two", note.
TEST_F(Markers, ReinvocationRunsEachAgentOnceWithItsFirstReason) {
  auto c = make();
  EXPECT_TRUE(c->execute_reinvocations({}, exec_, {"a"}).empty());
  EXPECT_TRUE(exec_.runs().empty());

  auto requests = c->extract_reinvocations("[INVOKE: Bob | first] [INVOKE: alice | logo] [INVOKE: bob | second]",
                                           kTeam);
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::string> context = {"one", "two"};
  auto results = c->execute_reinvocations(requests, exec_, context);
  EXPECT_EQ(names_of(results), (std::vector<std::string>{"Bob", "alice"}));
  auto bob = exec_.run_of("Bob");
  ASSERT_EQ(bob.context.size(), 3u);
  EXPECT_EQ(bob.context[0], "one");
  EXPECT_EQ(bob.context[2],
            "## Re-invocation\nYou have been re-invoked by a team member.\n**Reason:** first\n\nPlease address this "
            "request and update your work accordingly.");
  // The caller's vector still has two lines, so the note went into a copy.
  EXPECT_EQ(context.size(), 2u);
  EXPECT_TRUE(clock_->pauses().empty());  // no pause, no deadline

  // An executor failure ends the run of requests.
  exec_.script("Bob", fail("down"));
  // Unlike a phase with several agents, a failing re-invoked agent throws and ends the remaining
  // requests.
  EXPECT_THROW(c->execute_reinvocations(requests, exec_, context), py::ValueError);
}

// Both requests register a task for Bob in the plan, but Bob runs once and gets one request
// message. That message is from the first requester, 7, under project 9.
TEST_F(Markers, DelegationRegistersMessagesAndRunsTheReceiver) {
  auto c = make();
  c->create_plan("t", kTeam, 9, "corr");
  const std::string task = py::replace(std::string(1500, 'x'), "x", "ş");
  std::vector<DelegateRequest> requests = {{kTeam[1], "Bob", task, 7}, {kTeam[1], "bob", "other", 1}};
  const std::vector<std::string> context = {"a", "b", "c"};
  auto results = c->execute_delegations(requests, exec_, context, 9);
  EXPECT_EQ(names_of(results), std::vector<std::string>{"Bob"});

  auto tasks = delegator_.agent_tasks(*c->plan_id(), 2);
  ASSERT_EQ(tasks.size(), 3u);  // the plan's own task and both delegated ones
  // The task description keeps the first 200 characters of the task, with priority 50 and no
  // dependencies. Its metadata names the delegator and the depth, which is 1 for the first
  // delegation.
  EXPECT_EQ(tasks[1].description, "Delegated: " + py::cut(task, 200));
  EXPECT_EQ(tasks[1].priority, 50);
  EXPECT_TRUE(tasks[1].depends_on.empty());
  EXPECT_EQ(tasks[1].metadata, (Json{{"delegated_by", 7}, {"delegation_depth", 1}}));
  EXPECT_EQ(tasks[2].metadata["delegated_by"], 1);

  // The inbox is read by project and by the recipient's id as a string.
  auto inbox = bus_.drain(9, "2");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].kind, "request");
  EXPECT_EQ(inbox[0].sender, "7");
  EXPECT_EQ(inbox[0].content["subject"], "Delegated task");
  // The message body is cut at 1000 characters, while the context note below carries the whole
  // 1500-character task.
  EXPECT_EQ(inbox[0].content["body"], py::cut(task, 1000));

  auto run = exec_.run_of("Bob");
  ASSERT_EQ(run.context.size(), 4u);
  EXPECT_EQ(run.context[3], "## Delegated Task\nAgent #7 has delegated the following task to you:\n\n**Task:** " +
                                task + "\n\nPlease complete this specific task and report your results.");
  EXPECT_EQ(context.size(), 3u);
}

// Each call that carries requests adds one to the depth counter. Calls 1 to 5 run, and calls 6 and
// 7 are refused with a warning but still counted, giving 7. Empty calls never count.
TEST_F(Markers, TheSixthDelegationIsRefused) {
  qov::log::Capture log;
  auto c = make();
  c->create_plan("t", kTeam, 9, "corr");
  EXPECT_TRUE(c->execute_delegations({}, exec_, {}, 9).empty());
  EXPECT_EQ(c->delegation_depth(), 0);
  for (int i = 1; i <= 5; ++i) {
    auto r = c->execute_delegations({{kTeam[0], "alice", "task " + std::to_string(i), 2}}, exec_, {}, 9);
    EXPECT_EQ(r.size(), 1u) << i;
  }
  auto tasks = delegator_.agent_tasks(*c->plan_id(), 1);
  ASSERT_EQ(tasks.size(), 6u);
  // Task i carries depth i, and tasks[0] is the plan's own task for alice.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(tasks[i].metadata["delegation_depth"], i);
  EXPECT_FALSE(log.contains("Max delegation depth"));

  for (int i = 6; i <= 7; ++i) {
    EXPECT_TRUE(c->execute_delegations({{kTeam[0], "alice", "more", 2}}, exec_, {}, 9).empty());
  }
  EXPECT_TRUE(log.contains("WARNING qov.orchestrator: Max delegation depth (5) reached, skipping further delegations"));
  // Five runs and six tasks (one planned plus five delegated) show that the refused calls ran
  // nothing and registered nothing.
  EXPECT_EQ(exec_.runs().size(), 5u);
  EXPECT_EQ(delegator_.agent_tasks(*c->plan_id(), 1).size(), 6u);
  EXPECT_EQ(c->delegation_depth(), 7);
  EXPECT_TRUE(c->execute_delegations({}, exec_, {}, 9).empty());
  EXPECT_EQ(c->delegation_depth(), 7);
}

// Without any runtime a delegation still runs and logs no registration failure.
TEST_F(Markers, DelegationWithoutAPlanOrBusStillRuns) {
  qov::log::Capture log;
  Conductor c;  // no runtime at all
  auto r = c.execute_delegations({{kTeam[0], "alice", "draw", 2}}, exec_, {}, 9);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_FALSE(log.contains("Failed to register"));
  // This conductor has the delegator and the bus, but create_plan is never called. The message is
  // still sent even with no plan.
  auto no_plan = make();
  no_plan->execute_delegations({{kTeam[0], "alice", "draw", 2}}, exec_, {}, 9);
  EXPECT_EQ(bus_.drain(9, "1").size(), 1u);
}

// Each reply becomes a "response" message from the sender's id to the named member, found without
// regard to case ("dana" becomes Dana, id 9), under the given project. Duplicates are each
// delivered.
TEST_F(Markers, RepliesAreDeliveredAsResponses) {
  auto c = make();
  const std::vector<Agent> team = {agent(4, "Eve", "developer"), agent(9, "Dana", "designer")};
  auto replies = c->extract_replies("[REPLY: Dana | done, see the file list] [REPLY: dana | and more]", team, 4);
  ASSERT_EQ(replies.size(), 2u);
  c->process_replies(replies, 3);
  auto inbox = bus_.drain(3, "9");
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].kind, "response");
  EXPECT_EQ(inbox[0].sender, "4");
  EXPECT_EQ(inbox[0].content, (Json{{"subject", "Reply"}, {"body", "done, see the file list"}}));
  EXPECT_EQ(inbox[1].content["body"], "and more");

  // The 2500-character answer stays whole in the request, but the delivered body is cut to 2000
  // characters.
  const std::string answer = py::replace(std::string(2500, 'x'), "x", "ğ");
  auto long_reply = c->extract_replies("[REPLY: Dana | " + answer + "]", team, 4);
  EXPECT_EQ(long_reply[0].answer, answer);
  c->process_replies(long_reply, 3);
  EXPECT_EQ(bus_.drain(3, "9")[0].content["body"], py::cut(answer, 2000));

  qov::log::Capture log;
  // With no bus, processing replies does nothing and logs nothing.
  Conductor no_bus;
  no_bus.process_replies(replies, 3);
  EXPECT_TRUE(log.lines().empty());
}

// A message bus whose table has gone: every send fails.
TEST(ConductorMarkersBusDown, RepliesWarnEachAndDelegatedAgentsStillRun) {
  qov::testing::TempDir dir("qov-conductor-bus");
  auto db = sdk::Database::open(dir / "runtime.db");
  sdk::runtime::MessageBus broken(nullptr, db);
  broken.inbox_count(1, 1);
  // Dropping the message table makes every later send throw, as the next line confirms.
  db->exec("DROP TABLE runtime_messages");
  ASSERT_ANY_THROW(broken.send(sdk::runtime::AgentMessage{}));

  FastClock clock;
  ScriptedExecutor exec(clock);
  Conductor c(ConductorRuntime{nullptr, nullptr, nullptr, &broken, nullptr});
  qov::log::Capture log;
  auto replies = c.extract_replies("[REPLY: Bob | a] [REPLY: alice | b] [REPLY: Bob | c]", kTeam, 3);
  ASSERT_EQ(replies.size(), 3u);
  c.process_replies(replies, 1);
  int warnings = 0;
  // Only lines that start with the warning prefix are counted: one per reply, so a failed send
  // does not stop the rest.
  for (const auto& line : log.lines()) warnings += line.rfind("WARNING qov.orchestrator: Failed to deliver reply: ", 0) == 0;
  EXPECT_EQ(warnings, 3);

  const size_t before = log.lines().size();
  auto results = c.execute_delegations({{kTeam[1], "Bob", "fix it", 3}}, exec, {}, 1);
  EXPECT_EQ(names_of(results), std::vector<std::string>{"Bob"});
  // The delegation's message fails without a log line, and Bob still runs.
  EXPECT_EQ(log.lines().size(), before);  // the failed message is not logged
}

}  // namespace
}  // namespace core::orchestrator::conductor
