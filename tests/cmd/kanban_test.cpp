// `qov kanban` against a scripted server: the board, the stats table, the task table and the clear, and their
// refusals.
#include <gtest/gtest.h>

#include "internal/api/problem.h"
#include "tests/cmd/scripted_cases.h"

namespace {

using qov::testing::check_cases;
using qov::testing::ok_json;
using qov::testing::Reply;

// The rule printed under each board section heading: 37 box-drawing dashes, built once.
const std::string kBoardRule = [] {
  std::string r;
  for (int i = 0; i < 37; ++i) r += "─";
  return r;
}();

TEST(KanbanCommands, BoardShowsTheFiveStatusesInOrder) {
  check_cases({
      {{"kanban", "board", "-p", "3"},
       {{{"GET", "/kanban/3/board"},
         ok_json(R"({"blocked":[{"title":"hidden"}],"done":[{"title":"Ship","assigned_role":"dev"}],)"
                 R"("review":[{"title":"Check copy","assigned_role":"qa"},"odd",{"title":2.5}],"todo":[],"failed":{}})")}},
       "\n🔍 review (3)\n" + kBoardRule + "\n  • Check copy  [qa]\n  • 2.5  [<nil>]\n"
       "\n✅ done (1)\n" + kBoardRule + "\n  • Ship  [dev]\n\n",
       {"GET /kanban/3/board"}},
      {{"kanban", "board", "--project", "4", "extra"}, {{{"GET", "/kanban/4/board"}, ok_json("{}")}}, "\n",
       {"GET /kanban/4/board"}},
  });
}

// Stats print the server's own total, 7, not the sum of the rows. One million prints as 1e+06 and
// a missing failed count as <nil>. Task columns are as wide as their widest cell and non-object
// entries are dropped. --status goes into the query, and a bare array answer is read the same as a
// tasks member.
TEST(KanbanCommands, StatsTasksAndClear) {
  check_cases({
      {{"kanban", "stats", "-p", "2"},
       {{{"GET", "/kanban/2/stats"}, ok_json(R"({"todo":1,"in_progress":2,"review":0,"done":1000000,"total":7})")}},
       "📋 To Do          1\n"
       "⚙️  In Progress  2\n"
       "🔍 Review         0\n"
       "✅ Done           1e+06\n"
       "❌ Failed         <nil>\n"
       "───              ───\n"
       "Total            7\n",
       {"GET /kanban/2/stats"}},
      {{"kanban", "tasks", "-p", "2", "--status", "done"},
       {{{"GET", "/kanban/2/tasks"},
         ok_json(R"({"tasks":[{"status":"done","assigned_role":"developer","title":"Build it"},7]})")}},
       "STATUS  ROLE       TITLE\n"
       "──────  ────       ─────\n"
       "done    developer  Build it\n",
       {"GET /kanban/2/tasks?status=done"}},
      {{"kanban", "tasks", "-p", "2"}, {{{"GET", "/kanban/2/tasks"}, ok_json(R"({"tasks":[]})")}}, "No tasks found.\n",
       {"GET /kanban/2/tasks"}},
      {{"kanban", "tasks", "-p", "2"},
       {{{"GET", "/kanban/2/tasks"}, ok_json(R"([{"status":"todo","assigned_role":"qa","title":"T"}])")}},
       "STATUS  ROLE  TITLE\n──────  ────  ─────\ntodo    qa    T\n",
       {"GET /kanban/2/tasks"}},
      {{"kanban", "clear", "-p", "3"}, {{{"DELETE", "/kanban/3/clear"}, ok_json("{}")}}, "✅ Kanban board cleared.\n",
       {"DELETE /kanban/3/clear"}},
  });
}

// --project is checked before any request is made. A server error is wrapped with the command's
// prefix in front of the ServerError message.
TEST(KanbanCommands, RefusalsAndFailures) {
  check_cases({
      {{"kanban", "stats"}, {}, "", {}, "--project is required"},
      {{"kanban", "board"}, {}, "", {}, "--project is required"},
      {{"kanban", "clear", "-p", "3"}, {{{"DELETE", "/kanban/3/clear"}, Reply{500, "boom", {}}}}, "",
       {"DELETE /kanban/3/clear"}, "failed to clear board: " + qov::api::ServerError(500, "boom").message()},
      {{"kanban", "tasks", "-p", "1"}, {{{"GET", "/kanban/1/tasks"}, Reply{404, "gone", {}}}}, "",
       {"GET /kanban/1/tasks"}, "failed to fetch tasks: " + qov::api::ServerError(404, "gone").message()},
  });
}

}  // namespace
