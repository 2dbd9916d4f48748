// The agent runtime's components: each over a database (state survives a new object) and without one (memory
// only), and under concurrent use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/artifact_store.h"
#include "sdk/runtime/audit_log.h"
#include "sdk/runtime/checkpoint_store.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/fallback_chain.h"
#include "sdk/runtime/learning_store.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/shared_memory.h"
#include "sdk/runtime/task_delegator.h"
#include "sdk/database.h"
#include "lib/log.h"
#include "tests/support/temp_dir.h"

namespace sdk::runtime {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory and event bus; stores built from open() in separate
// scopes meet the same database file, which is how survival across a new object is checked.
class Runtime : public ::testing::Test {
 protected:
  // Each call opens the same runtime.db, so a store destroyed in an inner block and a new one
  // built here share rows.
  SessionFactory open() { return Database::open(dir_ / "runtime.db"); }
  qov::testing::TempDir temp_{"qov-runtime"};
  // A reference into temp_, valid only because temp_ is declared first and so constructed first;
  // swapping the two members would bind dir_ to an unbuilt object.
  const fs::path& dir_ = temp_.path();
  // Shared by every store the test builds, so event counts below include events from stores
  // already destroyed.
  EventBus bus_;
};

// Handlers run in subscription order for a type, and a wildcard handler sees every type; the third
// handler throws, yet publish still returns and the failure is logged.
TEST_F(Runtime, EventBusDeliversByTypeInOrderAndSurvivesAFailingHandler) {
  std::vector<std::string> seen;
  bus_.subscribe("a", [&](const Event& e) { seen.push_back("a:" + e.data["n"].dump()); });
  uint64_t all = bus_.subscribe("*", [&](const Event& e) { seen.push_back("*:" + e.type); });
  bus_.subscribe("a", [](const Event&) { throw std::runtime_error("boom"); });
  qov::log::Capture capture;
  bus_.publish("a", {{"n", 1}});
  bus_.publish("b");
  EXPECT_TRUE(bus_.unsubscribe(all));
  // A subscription id is removed once; the second attempt reports false.
  EXPECT_FALSE(bus_.unsubscribe(all));
  bus_.publish("b");
  // After the wildcard handler is gone the second "b" adds nothing, so three entries remain.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "*:a", "*:b"}));
  EXPECT_TRUE(capture.contains("event handler for a failed: boom"));
  // Three events were published with seq 1, 2 and 3; recent(2) returns the last two, oldest first.
  auto recent = bus_.recent(2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].seq, 2u);
  EXPECT_EQ(recent[1].seq, 3u);
  EXPECT_EQ(bus_.recent(10, "a").size(), 1u);
}

TEST_F(Runtime, EventBusHistoryIsBounded) {
  // A capacity of 3 keeps only the newest events: ten publishes with i from 0 to 9 leave 7, 8 and
  // 9, with 7 at the front.
  EventBus small(3);
  for (int i = 0; i < 10; ++i) small.publish("x", {{"i", i}});
  auto recent = small.recent(100);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent.front().data["i"], 7);
}

// The first log has the bus and a database; the second reads the same file without a bus, so the
// three audit.recorded events all come from the first.
TEST_F(Runtime, AuditEntriesPersistNewestFirst) {
  {
    AuditLog audit(&bus_, open());
    audit.start();
    audit.record(1, "coder", "file.write", {{"path", "a.swift"}});
    audit.record(2, "tester", "test.run");
    audit.record(1, "coder", "file.write", {{"path", "b.swift"}});
  }
  AuditLog again(nullptr, open());
  again.start();
  // Filtering by project 1 finds two entries, newest first, so b.swift leads.
  auto one = again.entries(1);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].details["path"], "b.swift");
  // No project filter and a limit of 1 yields a single entry across all projects.
  EXPECT_EQ(again.entries(std::nullopt, 1).size(), 1u);
  EXPECT_EQ(bus_.recent(10, "audit.recorded").size(), 3u);

  // With no database, entries live in memory only and a null project id is kept as nullopt.
  AuditLog memory_only(nullptr, nullptr);
  memory_only.start();
  memory_only.record(std::nullopt, "user", "login");
  EXPECT_EQ(memory_only.entries().size(), 1u);
  EXPECT_EQ(memory_only.entries()[0].project_id, std::nullopt);
}

TEST_F(Runtime, SharedMemoryIsProjectScopedAndSurvivesRestart) {
  {
    SharedMemory memory(&bus_, open());
    // A fresh database has no rows to load.
    EXPECT_EQ(memory.load_from_db(), 0);
    memory.set(1, "stack", "nextjs", "architect");
    // Setting an existing project and key replaces the value rather than adding a row, so three
    // rows are stored in all.
    memory.set(1, "stack", "astro", "architect");  // replaces
    memory.set(1, "pages", Json::array({"home", "about"}));
    memory.set(2, "stack", "swiftui");
    // Keys print sorted, one per line; a string value prints bare and an array as compact JSON.
    EXPECT_EQ(memory.as_text(1), "pages: [\"home\",\"about\"]\nstack: astro\n");
  }
  SharedMemory memory(&bus_, open());
  EXPECT_EQ(memory.load_from_db(), 3);
  EXPECT_EQ(memory.get(1, "stack")->value, "astro");
  // Removal succeeds once; the second call finds nothing.
  EXPECT_TRUE(memory.remove(1, "pages"));
  EXPECT_FALSE(memory.remove(1, "pages"));
  memory.clear_project(2);
  EXPECT_TRUE(memory.entries(2).empty());
  SharedMemory reread(nullptr, open());
  // After removing pages and clearing project 2 the file holds only project 1's stack, proving
  // both changes reached the database.
  EXPECT_EQ(reread.load_from_db(), 1);

  SharedMemory memory_only(nullptr, nullptr);
  memory_only.set(1, "k", 1);
  // Without a database, loading reads nothing and leaves what is already in memory.
  EXPECT_EQ(memory_only.load_from_db(), 0);
  EXPECT_EQ(memory_only.size(), 1u);
}

TEST_F(Runtime, MessagesAreDrainedOnceEachWithOrWithoutADatabase) {
  // The same steps run once over the database and once over an empty SessionFactory, which tests
  // false and keeps everything in memory.
  for (SessionFactory db : {open(), SessionFactory()}) {
    SCOPED_TRACE(db ? "database" : "memory");
    MessageBus messages(&bus_, db);
    messages.send(1, "planner", "coder", "first");
    messages.send(1, "planner", "tester", "other");
    messages.send(1, "reviewer", "coder", {{"fix", "line 3"}}, "question");
    messages.send(2, "planner", "coder", "other project");
    // Draining returns project 1's messages addressed to coder in send order and removes them, so
    // a second drain is empty.
    auto inbox = messages.drain(1, "coder");
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0].content, "first");
    EXPECT_EQ(inbox[1].kind, "question");
    EXPECT_TRUE(messages.drain(1, "coder").empty());
    EXPECT_EQ(messages.drain(1, "tester").size(), 1u);
    // History still holds all three project 1 messages after draining; delivered messages stay
    // until the project is cleared.
    EXPECT_EQ(messages.history(1).size(), 3u);
    messages.clear_project(1);
    EXPECT_TRUE(messages.history(1).empty());
    EXPECT_EQ(messages.history(2).size(), 1u);
    messages.clear_project(2);
  }
  // With a database, undelivered messages wait across a restart.
  MessageBus(&bus_, open()).send(5, "a", "b", "later");
  // A temporary bus wrote the message and was destroyed; a new one over the same file still
  // delivers it once.
  EXPECT_EQ(MessageBus(&bus_, open()).drain(5, "b").size(), 1u);
}

TEST_F(Runtime, ArtifactsLessonsAndCheckpointsLoadWhatWasStored) {
  {
    ArtifactStore artifacts(&bus_, open());
    LearningStore learning(&bus_, open());
    CheckpointStore checkpoints(&bus_, open());
    artifacts.put(1, "plan", "plan.md", "steps", "planner");
    artifacts.put(1, "design", "ui.json", {{"screens", 3}});
    artifacts.put(2, "plan", "p2", "x");
    learning.add(std::nullopt, "build", "run npm ci before npm run build");
    learning.add(1, "review", "the header overlaps on phones");
    learning.add(2, "deploy", "not for 1");
    checkpoints.save("task-1", 1, "scaffold", {{"files", 4}});
    checkpoints.save("task-1", 1, "build", {{"ok", true}});
  }
  ArtifactStore artifacts(&bus_, open());
  LearningStore learning(&bus_, open());
  CheckpointStore checkpoints(&bus_, open());
  // Three artifacts, three lessons and two checkpoints were stored in the inner block and come
  // back from the file.
  EXPECT_EQ(artifacts.load_from_db(), 3);
  EXPECT_EQ(learning.load_from_db(), 3);
  EXPECT_EQ(checkpoints.load_from_db(), 2);

  EXPECT_EQ(artifacts.list(1, "plan").size(), 1u);
  EXPECT_EQ(artifacts.list(1).size(), 2u);
  auto next = artifacts.put(1, "plan", "plan-2.md", "more");
  // Three artifacts were loaded with ids 1 to 3, so the next one gets 4.
  EXPECT_EQ(next.id, 4);  // ids go on after the loaded ones
  EXPECT_EQ(artifacts.get(next.id)->name, "plan-2.md");

  // Project 1's context lists its own lesson before the general one and leaves out project 2's.
  EXPECT_EQ(learning.as_context(1), "- [review] the header overlaps on phones\n- [build] run npm ci before npm run build\n");
  EXPECT_EQ(learning.lessons(1, "build").size(), 1u);
  learning.clear_project(1);
  // Clearing project 1 removes its lesson, but the lesson stored with no project remains.
  EXPECT_EQ(learning.lessons(1).size(), 1u);  // the general lesson stays

  // The latest checkpoint of a task is the step saved last.
  EXPECT_EQ(checkpoints.latest("task-1")->step, "build");
  EXPECT_EQ(checkpoints.list("task-1").size(), 2u);
  EXPECT_FALSE(checkpoints.latest("task-2").has_value());
}

TEST_F(Runtime, ApprovalGateDecidesOnceAndWakesTheWaiter) {
  ApprovalGate gates(&bus_);
  auto g = gates.request(1, "Deploy to production?", {{"target", "vercel"}}, "deployer");
  EXPECT_EQ(gates.pending(1).size(), 1u);
  EXPECT_TRUE(gates.pending(2).empty());

  // The short sleep makes wait block before the approval arrives; wait returns on approval rather
  // than at its 60 second limit.
  std::thread approver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gates.approve(g.id, "ada", "ship it");
  });
  auto decided = gates.wait(g.id, std::chrono::seconds(60));
  approver.join();
  ASSERT_TRUE(decided.has_value());
  EXPECT_EQ(decided->status, "approved");
  EXPECT_EQ(decided->decided_by, "ada");
  EXPECT_FALSE(gates.reject(g.id, "bob"));  // already decided
  EXPECT_FALSE(gates.approve(999));
  // An unknown id cannot be approved and waiting on it yields nullopt at once.
  EXPECT_EQ(gates.wait(999, std::chrono::milliseconds(1)), std::nullopt);

  auto timeout = gates.request(1, "Spend $5?");
  // When the wait times out, the still-pending request is returned instead of nullopt, and no
  // second gate.resolved event appears.
  EXPECT_EQ(gates.wait(timeout.id, std::chrono::milliseconds(10))->status, "pending");
  EXPECT_EQ(bus_.recent(10, "gate.resolved").size(), 1u);
}

TEST_F(Runtime, DelegationsFinishOnce) {
  TaskDelegator delegator(&bus_);
  auto a = delegator.delegate(1, "task-9", "lead", "tester", "write the tests");
  auto b = delegator.delegate(1, "task-9", "lead", "designer", "draw the icon");
  EXPECT_EQ(delegator.pending("tester").size(), 1u);
  EXPECT_TRUE(delegator.complete(a.id, {{"passed", 12}}));
  // A finished delegation cannot be completed again.
  EXPECT_FALSE(delegator.complete(a.id, nullptr));
  EXPECT_TRUE(delegator.fail(b.id, "no image key"));
  auto children = delegator.children("task-9");
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].status, "completed");
  // Children come back in delegation order, and a failure's reason is stored under
  // result["error"].
  EXPECT_EQ(children[1].result["error"], "no image key");
  // With no agent given, pending spans every agent; both delegations are finished, so it is empty.
  EXPECT_TRUE(delegator.pending().empty());
  EXPECT_EQ(bus_.recent(10, "task.failed").size(), 1u);
}

TEST_F(Runtime, FallbackChainRetriesWithGrowingDelaysThenMovesOn) {
  // Three attempts per provider, a first delay of 2 seconds that doubles, capped at 30; by the
  // fifth attempt the cap applies.
  RetryPolicy policy{3, 2.0, 30.0};
  EXPECT_EQ(policy.delay_after(1), 2.0);
  EXPECT_EQ(policy.delay_after(2), 4.0);
  EXPECT_EQ(policy.delay_after(5), 30.0);

  FallbackChain chain({"claude", "openai", "ollama"}, policy, &bus_);
  std::vector<double> waits;
  chain.set_sleep([&](double s) { waits.push_back(s); });
  std::vector<std::string> tried;
  Json answer = chain.run([&](const std::string& provider) -> Json {
    tried.push_back(provider);
    if (provider == "claude") throw std::runtime_error("overloaded");
    if (provider == "openai" && tried.size() < 5) throw std::runtime_error("rate limited");
    return provider;
  });
  EXPECT_EQ(answer, "openai");
  // Claude fails all three attempts, with waits of 2 and 4 between them; the switch to openai adds
  // no wait; openai fails once while tried has four entries, waits 2 because delays restart per
  // provider, then succeeds on the fifth call.
  EXPECT_EQ(tried, (std::vector<std::string>{"claude", "claude", "claude", "openai", "openai"}));
  EXPECT_EQ(waits, (std::vector<double>{2.0, 4.0, 2.0}));
  auto switched = bus_.recent(10, "fallback.switched");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].data["to"], "openai");

  // One attempt each and no bus; when every provider fails the error joins each provider's name
  // and message with semicolons.
  FallbackChain none({"a", "b"}, RetryPolicy{1, 0.0, 0.0}, nullptr);
  none.set_sleep([](double) {});
  try {
    none.run([](const std::string& p) -> Json { throw std::runtime_error(p + " down"); });
    FAIL() << "no error";
  } catch (const AllProvidersFailed& e) {
    EXPECT_STREQ(e.what(), "all providers failed (a: a down; b: b down)");
  }
}

// Four threads each make 25 writes to three stores over one database; keys differ per thread and
// per i, so every count should reach 4 x 25 = 100.
TEST_F(Runtime, StoresHoldUpUnderConcurrentWriters) {
  auto db = open();
  SharedMemory memory(&bus_, db);
  ArtifactStore artifacts(&bus_, db);
  MessageBus messages(&bus_, db);
  std::atomic<int> seen{0};
  bus_.subscribe("artifact.created", [&](const Event&) { ++seen; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        memory.set(t, "k" + std::to_string(i), i);
        artifacts.put(t, "note", "n", i);
        messages.send(1, "a", "b" + std::to_string(t), i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(memory.size(), 100u);
  EXPECT_EQ(artifacts.size(), 100u);
  EXPECT_EQ(seen.load(), 100);
  SharedMemory reread(nullptr, db);
  EXPECT_EQ(reread.load_from_db(), 100);
  size_t drained = 0;
  // Each thread sent to its own recipient b0 to b3, so draining the four inboxes collects all 100
  // messages.
  for (int t = 0; t < 4; ++t) drained += messages.drain(1, "b" + std::to_string(t)).size();
  EXPECT_EQ(drained, 100u);
}

}  // namespace
}  // namespace sdk::runtime
