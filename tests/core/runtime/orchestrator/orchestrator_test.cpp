/*
 * These tests cover the process-wide agent runtime. init_runtime builds a runtime, either in
 * memory or over a database, and makes it the one get_runtime returns until the next init replaces
 * it. All of its stores publish to one event bus. The fixture resets the singleton before and
 * after each test, so no runtime carries over between them. Other tests cover the counts logged
 * from what a database kept, what cleanup_project clears per project and where a failing clear
 * stops, the state left by a failed start, and how the registered module functions check and
 * convert their arguments.
 */
#include "core/runtime/orchestrator/orchestrator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "sdk/database.h"
#include "lib/log.h"
#include "tests/support/module_calls.h"
#include "lib/py/errors.h"
#include "tests/support/temp_dir.h"

namespace core::runtime::orchestrator {
namespace {

namespace fs = std::filesystem;

class Orchestrator : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this reset, a runtime from an earlier test would satisfy get_runtime and hide the
    // not-initialized error.
    reset_runtime_for_testing();
  }
  void TearDown() override {
    reset_runtime_for_testing();
  }
  // The same name opens the same file in the temp folder, which lets a later init_runtime reload
  // what an earlier runtime stored.
  std::shared_ptr<sdk::Database> db(const std::string& name = "runtime.db") {
    return sdk::Database::open(dir_ / name);
  }
  // Returns the RuntimeError's message, or the sentinel "no RuntimeError" if f returns normally.
  // Any other exception type passes through.
  static std::string runtime_error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const py::RuntimeError& e) {
      return e.what();
    }
    return "no RuntimeError";
  }
  qov::testing::TempDir temp_{"qov-orchestrator"};
  // dir_ binds to temp_'s path, so temp_ must be declared first to be constructed before it.
  const fs::path& dir_ = temp_.path();
};

TEST_F(Orchestrator, GetRuntimeBeforeInitRaises) {
  EXPECT_EQ(runtime_error_of([] { get_runtime(); }),
            "Agent runtime not initialized. Call init_runtime() during application startup.");
}

TEST_F(Orchestrator, InitWithoutFactoryWiresEverythingInMemory) {
  qov::log::Capture capture;
  auto rt = init_runtime();
  // With no factory the runtime has no database, so its stores keep everything in memory.
  EXPECT_EQ(rt->_session_factory, nullptr);
  EXPECT_TRUE(rt->audit.started());
  // The fallback tries providers in this order and retries up to 3 times, with delays starting at
  // 2 s and capped at 30 s.
  EXPECT_EQ(rt->fallback.providers(), (std::vector<std::string>{"claude", "openai", "ollama"}));
  EXPECT_EQ(rt->fallback.retry_policy().max_attempts, 3);
  EXPECT_EQ(rt->fallback.retry_policy().base_delay, 2.0);
  EXPECT_EQ(rt->fallback.retry_policy().max_delay, 30.0);
  // All counts are 0 because nothing was loaded from storage.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "INFO qov.runtime: Qov Agent Runtime initialized (memory=0, checkpoints=0, lessons=0, "
                                 "artifacts=0)"});

  // Every component shares the one event bus.
  std::vector<std::string> seen;
  // "*" receives every event type, so seen records one type per store call, in call order.
  rt->events.subscribe("*", [&](const sdk::runtime::Event& e) { seen.push_back(e.type); });
  rt->memory.set(1, "stack", "nextjs");
  rt->bus.send(1, "planner", "coder", "go");
  rt->artifacts.put(1, "plan", "plan.md", "steps");
  rt->gates.request(1, "Deploy?");
  rt->delegator.delegate(1, "t1", "lead", "tester", "write tests");
  rt->learning.add(1, "build", "run npm ci first");
  rt->audit.record(1, "coder", "file.write");
  EXPECT_EQ(seen, (std::vector<std::string>{"memory.updated", "message.sent", "artifact.created", "gate.requested",
                                            "task.delegated", "lesson.learned", "audit.recorded"}));

  // Nothing of it survives into a new runtime without a database.
  auto fresh = init_runtime();
  // The new in-memory runtime has no store behind it, so project 1's "stack" entry is gone.
  EXPECT_FALSE(fresh->memory.get(1, "stack").has_value());
}

TEST_F(Orchestrator, SingletonIsSharedUntilReplaced) {
  auto first = init_runtime();
  EXPECT_EQ(get_runtime(), first);
  EXPECT_EQ(get_runtime(), get_runtime());
  auto second = init_runtime();
  EXPECT_NE(second, first);
  EXPECT_EQ(get_runtime(), second);
  // The old object is not stopped: its holder keeps using it.
  first->memory.set(3, "k", 1);
  // The replaced runtime is not torn down: its holder can still read and write through it.
  EXPECT_EQ(first->memory.get(3, "k")->value, 1);
}

TEST_F(Orchestrator, StartLogsTheCountsOfWhatTheStoresKept) {
  {
    // The seed runtime lives only inside this block. The second init over the same file must load
    // what it wrote.
    auto seed = init_runtime(db());
    for (int i = 0; i < 3; ++i) seed->memory.set(1, "k" + std::to_string(i), i);
    // i % 2 gives project 1 for i = 1 and 3 and no project for i = 0, 2 and 4. The lessons count
    // of 5 shows that lessons with no project are loaded too.
    for (int i = 0; i < 5; ++i) seed->learning.add(i % 2 ? std::optional<int64_t>(1) : std::nullopt, "build", "l");
    seed->artifacts.put(1, "plan", "a", "x");
    seed->artifacts.put(2, "plan", "b", "y");
  }
  qov::log::Capture capture;
  auto rt = init_runtime(db());
  // Counts are totals across projects: 3 memory keys, 5 lessons, and 2 artifacts from projects 1
  // and 2.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                 "INFO qov.runtime: Qov Agent Runtime initialized (memory=3, checkpoints=0, lessons=5, "
                                 "artifacts=2)"});
  EXPECT_EQ(rt->memory.get(1, "k2")->value, 2);
  EXPECT_EQ(rt->summary()["counts"]["lessons"], 5);
}

TEST_F(Orchestrator, CleanupClearsTheProjectStoresOnly) {
  auto rt = init_runtime(db());
  for (int64_t p : {7, 8}) {
    rt->memory.set(p, "k", "v");
    rt->bus.send(p, "a", "b", "hi");
    rt->artifacts.put(p, "plan", "n", "c");
    rt->learning.add(p, "build", "lesson");
    rt->audit.record(p, "agent", "did");
    // Checkpoints are keyed by task name, here "task-7" and "task-8".
    rt->checkpoints.save("task-" + std::to_string(p), p, "step", Json::object());
  }
  // Memory, bus, artifacts and lessons lose project 7, while audit and checkpoints keep it, and
  // project 8 is left intact.
  rt->cleanup_project(7);
  EXPECT_TRUE(rt->memory.entries(7).empty());
  EXPECT_TRUE(rt->bus.history(7).empty());
  EXPECT_TRUE(rt->artifacts.list(7).empty());
  EXPECT_TRUE(rt->learning.lessons(7).empty());
  // The audit trail and checkpoints keep the project.
  EXPECT_EQ(rt->audit.entries(7).size(), 1u);
  EXPECT_TRUE(rt->checkpoints.latest("task-7").has_value());
  // Project 8 is untouched.
  EXPECT_EQ(rt->memory.entries(8).size(), 1u);
  EXPECT_EQ(rt->bus.history(8).size(), 1u);
  EXPECT_EQ(rt->artifacts.list(8).size(), 1u);
  EXPECT_EQ(rt->learning.lessons(8).size(), 1u);

  // And it lasts: a new runtime over the same database loads none of 7's memory.
  auto again = init_runtime(db());
  EXPECT_TRUE(again->memory.entries(7).empty());
  EXPECT_EQ(again->memory.entries(8).size(), 1u);
}

TEST_F(Orchestrator, FailingClearStopsTheClearsAfterIt) {
  auto database = db();
  auto rt = init_runtime(database);
  rt->memory.set(7, "k", "v");
  rt->bus.send(7, "a", "b", "hi");
  rt->artifacts.put(7, "plan", "n", "c");
  rt->learning.add(7, "build", "keep me");
  // Dropping the artifacts table makes the artifacts clear throw. Memory and bus are already
  // empty, but the lesson stays, so clearing runs memory, bus, artifacts, then lessons, and stops
  // at the first failure.
  database->exec("DROP TABLE runtime_artifacts");
  EXPECT_THROW(rt->cleanup_project(7), sdk::DatabaseError);
  EXPECT_TRUE(rt->memory.entries(7).empty());
  EXPECT_TRUE(rt->bus.history(7).empty());
  EXPECT_EQ(rt->learning.lessons(7).size(), 1u);
}

TEST_F(Orchestrator, FailedStartKeepsTheNewObjectAndStopsLoading) {
  auto database = db();
  // A table of that name that the memory store did not make: its schema step fails.
  database->exec("CREATE TABLE runtime_memory (other TEXT)");
  // An in-memory runtime is installed first, to show that a failed init still replaces it.
  auto before = init_runtime();
  qov::log::Capture capture;
  // The memory schema step throws, yet get_runtime returns the new object with its database.
  // Nothing was loaded, the later stores' schema versions stay 0, and the start-up line is never
  // logged.
  EXPECT_THROW(init_runtime(database), sdk::DatabaseError);
  auto now = get_runtime();
  EXPECT_NE(now, before);
  EXPECT_EQ(now->_session_factory, database);
  EXPECT_EQ(now->loaded(), std::nullopt);
  EXPECT_EQ(database->schema_version("runtime.checkpoints"), 0);
  EXPECT_EQ(database->schema_version("runtime.lessons"), 0);
  EXPECT_EQ(database->schema_version("runtime.artifacts"), 0);
  EXPECT_FALSE(capture.contains("initialized"));
}

TEST_F(Orchestrator, RegisteredFunctions) {
  const qov::testing::ModuleCalls calls(module(), dir_);
  // call forwards to the registered function, and type_error returns the TypeError's message or
  // the sentinel "no TypeError".
  auto call = [&](const std::string& fn, const Json& args) { return calls(fn, args); };
  auto type_error = [&](const std::string& fn, const Json& args) -> std::string {
    try {
      call(fn, args);
    } catch (const py::TypeError& e) {
      return e.what();
    }
    return "no TypeError";
  };
  EXPECT_EQ(runtime_error_of([&] { call("get_runtime", Json::array()); }),
            "Agent runtime not initialized. Call init_runtime() during application startup.");
  // session_factory is accepted only as a keyword, so any positional argument is rejected.
  EXPECT_EQ(type_error("init_runtime", Json::array({nullptr})),
            "init_runtime() takes 0 positional arguments but 1 was given");

  // A path string as session_factory opens the database at that path. The returned summary echoes
  // the path and reports the runtime started.
  Json summary = call("init_runtime", Json{{"session_factory", (dir_ / "call.db").string()}});
  EXPECT_EQ(summary["database"], (dir_ / "call.db").string());
  EXPECT_EQ(summary["started"], true);

  auto rt = get_runtime();
  rt->memory.set(7, "k", "v");
  rt->memory.set(3, "k", "v");
  EXPECT_EQ(type_error("cleanup_project", Json::array({"7"})),
            "Argument 'project_id' has incorrect type (expected int, got str)");
  EXPECT_EQ(type_error("cleanup_project", Json::array({nullptr})),
            "Argument 'project_id' has incorrect type (expected int, got NoneType)");
  // 1e300 and 2^64 - 1 do not fit the integer project id and raise OverflowError. Project 7's
  // entry is still there afterwards, so nothing was cleared.
  EXPECT_THROW(call("cleanup_project", Json::array({1e300})), py::OverflowError);
  EXPECT_THROW(call("cleanup_project", Json::array({Json(18446744073709551615ull)})), py::OverflowError);
  EXPECT_EQ(rt->memory.entries(7).size(), 1u);
  // The float 7.9 is accepted and taken as 7 rather than rounded to 8, since project 7's memory
  // empties.
  call("cleanup_project", Json::array({7.9}));
  EXPECT_TRUE(rt->memory.entries(7).empty());
  // project_id also works as a keyword argument.
  call("cleanup_project", Json{{"project_id", 3}});
  EXPECT_TRUE(rt->memory.entries(3).empty());
}

}  // namespace
}  // namespace core::runtime::orchestrator
