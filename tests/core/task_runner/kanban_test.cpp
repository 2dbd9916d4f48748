// The Kanban routes over a project's work items: the board by status, the counts, the filtered list and the clear.
#include <gtest/gtest.h>

#include "core/task_runner/internal.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"

namespace core::task_runner {
namespace {

using qov::testing::json_of;

TEST(Kanban, BoardStatsTasksAndClearOfOneProject) {
  qov::testing::HostHarness host;
  sdk::ModuleContext ctx = sdk::standalone_context("core.task_runner", host.home().path());
  // The schema has to exist before any item is added.
  ensure_schema(*ctx.database());
  const int64_t a = add_work_item(ctx, 3, 1, 10, "Dev", "developer", "Build the page");
  add_work_item(ctx, 3, 1, 11, "QA", "tester", "Check the page");
  // Its second argument, 4, puts this item outside project 3, whose board and clear must not touch
  // it.
  add_work_item(ctx, 4, 2, 12, "Dev", "developer", "Another project's item");
  ASSERT_TRUE(_set_work_item(ctx, a, "done"));

  Json board = json_of(host.get("/kanban/3/board"));
  EXPECT_EQ(board["todo"].size(), 1u);
  // The board has a key for every status, even an empty one.
  EXPECT_EQ(board["review"], Json::array());
  ASSERT_EQ(board["done"].size(), 1u);
  EXPECT_EQ(board["done"][0]["assigned_role"], "developer");
  EXPECT_EQ(board["done"][0]["title"], "Build the page");
  EXPECT_EQ(board["done"][0]["status"], "done");

  // Stats count every status, zeros included, plus a total.
  EXPECT_EQ(json_of(host.get("/kanban/3/stats")),
            Json::parse(R"({"todo":1,"in_progress":0,"review":0,"done":1,"failed":0,"total":2})"));
  Json tasks = json_of(host.get("/kanban/3/tasks?status=todo"));
  ASSERT_EQ(tasks["tasks"].size(), 1u);
  EXPECT_EQ(tasks["tasks"][0]["title"], "Check the page");
  // An unknown status filter and a non-numeric project id are both refused with 422.
  EXPECT_EQ(host.get("/kanban/3/tasks?status=someday").status, 422);
  EXPECT_EQ(host.get("/kanban/x/board").status, 422);

  auto cleared = host.handle("DELETE", "/kanban/3/clear");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  // Clearing removes only project 3's two items; project 4 keeps its one.
  EXPECT_EQ(json_of(cleared)["cleared"], 2);
  EXPECT_EQ(json_of(host.get("/kanban/3/stats"))["total"], 0);
  EXPECT_EQ(json_of(host.get("/kanban/4/stats"))["total"], 1);
}

}  // namespace
}  // namespace core::task_runner
