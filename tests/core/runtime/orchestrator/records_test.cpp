// The runtime's records under /runtime: what the audit log, shared memory, lessons, message bus and approval gate
// hold, in the shapes the shell reads; and the project's memory file.
#include <gtest/gtest.h>

#include <future>

#include "core/runtime/orchestrator/records.h"
#include "lib/py/time.h"
#include "tests/support/host_harness.h"
#include "tests/support/temp_dir.h"

namespace core::runtime::orchestrator {
namespace {

namespace fs = std::filesystem;
using qov::testing::json_of;

// host is declared first, so its database exists when rt is initialized over it. The destructor
// clears the singleton so the next test starts without a runtime.
struct Records : ::testing::Test {
  qov::testing::HostHarness host;
  std::shared_ptr<RuntimeOrchestrator> rt = init_runtime(host.database());
  ~Records() override { reset_runtime_for_testing(); }
};

TEST(RuntimeRecordHelpers, ActorsAndTimes) {
  // Accepts plain digits or "agent" followed by '#', ':' or '-' and digits. Any other form, or
  // non-digits after the separator, gives nullopt.
  EXPECT_EQ(agent_id_of("7"), 7);
  EXPECT_EQ(agent_id_of("agent#7"), 7);
  EXPECT_EQ(agent_id_of("agent:12"), 12);
  EXPECT_EQ(agent_id_of("agent-3"), 3);
  EXPECT_EQ(agent_id_of("conductor"), std::nullopt);
  EXPECT_EQ(agent_id_of("agent#x"), std::nullopt);
  EXPECT_DOUBLE_EQ(unix_of("2026-12-16T05:01:02"), py::fromisoformat("2026-12-16T05:01:02").timestamp());
  // An unparseable time gives 0 rather than throwing.
  EXPECT_EQ(unix_of("yesterday"), 0);
}

TEST_F(Records, AuditSummaryMemoryLessonsAndMessages) {
  rt->audit.record(1, "agent#3", "file.write", Json{{"cost_credits", 1.5}, {"status", "ok"}, {"detail", "index.html"}});
  rt->audit.record(1, "agent#3", "task.end", Json{{"cost_credits", 2.0}});
  rt->audit.record(1, "conductor", "phase.start", Json::object());
  rt->audit.record(2, "agent#9", "other.project", Json::object());

  // limit=2 returns project 1's two newest records, newest first: phase.start, then task.end.
  // Project 2's record never appears.
  Json audit = json_of(host.get("/runtime/audit/1?limit=2"));
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0]["action"], "phase.start");
  // "conductor" has no numeric id, so the record has no agent_id key at all.
  EXPECT_FALSE(audit[0].contains("agent_id"));
  EXPECT_EQ(audit[1]["agent_id"], 3);
  EXPECT_EQ(audit[1]["cost_credits"], 2.0);
  EXPECT_GT(audit[1]["timestamp"].get<double>(), 1.7e9);
  // Without a limit all three records come back, so index 2 is the oldest, the file.write.
  EXPECT_EQ(json_of(host.get("/runtime/audit/1"))[2]["detail"], "index.html");
  // A limit of 0 is rejected with 422.
  EXPECT_EQ(host.get("/runtime/audit/1?limit=0").status, 422);

  // Credits add up to 1.5 + 2.0 = 3.5, and a record without cost_credits adds nothing. Agents are
  // keyed by the raw actor string.
  Json summary = json_of(host.get("/runtime/audit/1/summary"));
  EXPECT_DOUBLE_EQ(summary["total_credits"].get<double>(), 3.5);
  EXPECT_EQ(summary["agents"]["agent#3"], Json::parse(R"({"actions":2,"credits":3.5})"));
  EXPECT_EQ(summary["agents"]["conductor"]["actions"], 1);

  rt->memory.set(1, "design/palette", "warm", "agent#2");
  rt->memory.set(1, "goal", Json{{"pages", 3}});
  // A key such as "design/palette" is split into group "design" and name "palette". A key with no
  // slash goes under "shared".
  EXPECT_EQ(json_of(host.get("/runtime/memory/1")),
            Json::parse(R"({"design":{"palette":"warm"},"shared":{"goal":{"pages":3}}})"));
  // A project with no memory gives an empty object.
  EXPECT_EQ(json_of(host.get("/runtime/memory/5")), Json::object());

  // The first line of the lesson text becomes the summary and the rest becomes the detail.
  // "agent#4" becomes agent_id 4.
  rt->learning.add(1, "build", "Pin the versions\nThe build broke on a new minor release.", "agent#4");
  Json lessons = json_of(host.get("/runtime/lessons/1"));
  ASSERT_EQ(lessons.size(), 1u);
  EXPECT_EQ(lessons[0]["summary"], "Pin the versions");
  EXPECT_EQ(lessons[0]["detail"], "The build broke on a new minor release.");
  EXPECT_EQ(lessons[0]["agent_id"], 4);
  EXPECT_EQ(lessons[0]["is_active"], true);

  rt->bus.send(sdk::runtime::AgentMessage{sdk::runtime::MessageKind::REQUEST, 1, 2, 5, "Colors?", "Which palette?"});
  rt->bus.send(1, "conductor", "0", "All agents: start", "note");
  // Messages come back newest first, so index 1 is the request sent first.
  Json messages = json_of(host.get("/runtime/messages/1?limit=10"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["from_agent_id"], 2);
  EXPECT_EQ(messages[1]["to_agent_id"], 5);
  EXPECT_EQ(messages[1]["subject"], "Colors?");
  EXPECT_EQ(messages[1]["body"], "Which palette?");
  EXPECT_EQ(messages[1]["kind"], "request");
  // The message sent from "conductor" to "0" carries neither agent id.
  EXPECT_FALSE(messages[0].contains("from_agent_id"));
  EXPECT_FALSE(messages[0].contains("to_agent_id"));
  EXPECT_EQ(messages[0]["body"], "All agents: start");
}

TEST_F(Records, GatesAreListedConfiguredAndResolved) {
  Json gates = json_of(host.get("/runtime/gates/1"));
  // Four gates are listed by default, all off.
  EXPECT_EQ(gates["configs"], Json::parse(R"({"code_review":false,"deploy_approval":false,"design_review":false,"qa_approval":false})"));
  EXPECT_EQ(gates["pending"], Json::array());

  ASSERT_EQ(host.handle("PUT", "/runtime/gates/1/design_review", {}, R"({"enabled":true})").status, 200);
  // An unlisted gate name is accepted and shows up in configs afterwards.
  ASSERT_EQ(host.handle("PUT", "/runtime/gates/1/brand_check", {}, R"({"enabled":true})").status, 200);
  // Setting auto_approve_after answers 501, and a non-boolean enabled answers 422. Neither changes
  // qa_approval.
  EXPECT_EQ(host.handle("PUT", "/runtime/gates/1/qa_approval", {}, R"({"enabled":true,"auto_approve_after":30})").status,
            501);
  EXPECT_EQ(host.handle("PUT", "/runtime/gates/1/qa_approval", {}, R"({"enabled":"yes"})").status, 422);
  gates = json_of(host.get("/runtime/gates/1"));
  EXPECT_EQ(gates["configs"]["design_review"], true);
  EXPECT_EQ(gates["configs"]["brand_check"], true);
  EXPECT_EQ(gates["configs"]["qa_approval"], false);

  // request_gate waits until the gate is resolved, so it runs on another thread. The loop polls up
  // to 400 times at 50 ms, about 20 s, for the pending entry to appear.
  auto decision = std::async(std::launch::async, [&] {
    return rt->gates.request_gate(1, "design_review", Json{{"page", "home"}});
  });
  Json pending;
  for (int i = 0; i < 400 && pending.empty(); ++i) {
    pending = json_of(host.get("/runtime/gates/1"))["pending"];
    if (pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["gate_type"], "design_review");
  EXPECT_EQ(pending[0]["context"], Json::parse(R"({"page":"home"})"));
  const std::string id = pending[0]["request_id"];

  // Resolving hands the decision to the waiting call, with feedback arriving as note.
  auto resolved = host.post("/runtime/gates/resolve/" + id, Json{{"approved", false}, {"feedback", "too dark"},
                                                                  {"decided_by", "cli"}});
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  auto d = decision.get();
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->approved);
  EXPECT_EQ(d->note, "too dark");
  EXPECT_EQ(d->decided_by, "cli");
  // A resolved request id is gone, so a second resolve answers 404, as an unknown id does.
  EXPECT_EQ(host.post("/runtime/gates/resolve/" + id, Json{{"approved", true}}).status, 404);
  EXPECT_EQ(host.post("/runtime/gates/resolve/nope", Json{{"approved", true}}).status, 404);
}

TEST_F(Records, ProjectNotesComeFromTheProjectsFolder) {
  qov::testing::TempDir folder{"qov-notes"};
  // The project is created with the temp folder as its location, where the notes file is then
  // looked for.
  const int64_t id = json_of(host.post("/projects", Json{{"name", "Shop"}, {"location", folder.dir()}}))["id"];
  const std::string path = "/runtime/project-notes/" + std::to_string(id);
  // With no PROJECT_NOTES.md, memory is empty and has_memory is false. After the file is written,
  // its text is returned as is.
  EXPECT_EQ(json_of(host.get(path)), Json({{"project_id", id}, {"memory", ""}, {"has_memory", false}}));
  folder.write("PROJECT_NOTES.md", "# Shop\n");
  EXPECT_EQ(json_of(host.get(path)), Json({{"project_id", id}, {"memory", "# Shop\n"}, {"has_memory", true}}));
  // An unknown project id answers 404.
  EXPECT_EQ(host.get("/runtime/project-notes/999").status, 404);
}

}  // namespace
}  // namespace core::runtime::orchestrator
