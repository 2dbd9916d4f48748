// The Kanban queue of a project: its work items by status, their counts, the list, and clearing it.
#include <algorithm>

#include "core/task_runner/internal.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/database.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::task_runner {

namespace {

// Shapes a work item row for the board and the task list: the row's "role" is answered as
// "assigned_role", and the other seven fields are copied unchanged.
Json task_of(const Json& item) {
  return Json{{"id", item["id"]},
              {"status", item["status"]},
              {"assigned_role", item["role"]},
              {"title", item["title"]},
              {"agent_name", item["agent_name"]},
              {"run_id", item["run_id"]},
              {"created_at", item["created_at"]},
              {"updated_at", item["updated_at"]}};
}

// Only 1 to 18 ASCII digits pass, so std::stoll below cannot overflow (18 nines is below the int64
// limit); "", "-3" or "12a" are refused with 422 before any parsing.
int64_t project_param(const sdk::RequestContext& c) {
  const std::string text = c.path_param("project_id");
  bool ok = !text.empty() && text.size() <= 18;
  for (char ch : text) ok = ok && ch >= '0' && ch <= '9';
  if (!ok) sdk::refuse(422, "invalid_input", "The project_id must be a whole number, not '" + text + "'.");
  return std::stoll(text);
}

}  // namespace

const std::vector<std::string>& KANBAN_STATUSES() {
  static const std::vector<std::string> s = {"todo", "in_progress", "review", "done", "failed"};
  return s;
}

// Every known status is present even with no items, so a client always finds the five lists; an
// item whose status is not among them gets its own list instead of being dropped. Items keep the
// order work_items returns them in.
Json kanban_board(const sdk::ModuleContext& ctx, int64_t project_id) {
  Json board = Json::object();
  for (const auto& s : KANBAN_STATUSES()) board[s] = Json::array();
  for (const Json& item : work_items(ctx, project_id)) {
    const std::string status = item["status"].get<std::string>();
    if (!board.contains(status)) board[status] = Json::array();
    board[status].push_back(task_of(item));
  }
  return board;
}

Json kanban_stats(const sdk::ModuleContext& ctx, int64_t project_id) {
  Json stats = Json::object();
  for (const auto& s : KANBAN_STATUSES()) stats[s] = 0;
  int64_t total = 0;
  for (const Json& item : work_items(ctx, project_id)) {
    const std::string status = item["status"].get<std::string>();
    stats[status] = stats.value(status, 0) + 1;
    ++total;
  }
  stats["total"] = total;
  return stats;
}

// An empty status means no filter; any other value must be one of the five, otherwise a ValueError
// is raised before the database is read.
Json kanban_tasks(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& status) {
  const auto& known = KANBAN_STATUSES();
  if (!status.empty() && std::find(known.begin(), known.end(), status) == known.end()) {
    throw py::ValueError("A task's status is todo, in_progress, review, done or failed, not " + py::repr_str(status) +
                         ".");
  }
  Json tasks = Json::array();
  for (const Json& item : work_items(ctx, project_id)) {
    if (status.empty() || item["status"] == status) tasks.push_back(task_of(item));
  }
  return Json{{"tasks", tasks}, {"count", tasks.size()}};
}

// Refused while the project has a run going, since that run is still adding and updating its work
// items. ensure_schema comes first so the DELETE has a table to work on even on a fresh database;
// the value exec returns is what the route reports as "cleared".
int64_t clear_work_items(const sdk::ModuleContext& ctx, int64_t project_id) {
  if (running(project_id)) {
    throw Refusal("busy", "Project " + std::to_string(project_id) +
                              " has a run going; stop it before clearing its Kanban queue.");
  }
  auto db = ctx.database();
  ensure_schema(*db);
  return db->exec("DELETE FROM work_items WHERE project_id = ?", {project_id});
}

// Each route reads its project id through project_param, so a malformed id is always a 422 before
// any work starts.
std::vector<sdk::Route> kanban_routes(const sdk::ModuleContext& ctx) {
  const std::vector<sdk::RouteParam> project{sdk::RouteParam("project_id", "path", "integer", true, "The project")};
  return {
      sdk::Route("GET", "/kanban/{project_id}/board", "kanban_board", "kanban", "read",
                 "The project's Kanban queue by status",
                 [ctx](sdk::RequestContext& c) { return sdk::Answer(200, kanban_board(ctx, project_param(c))); })
          .with_params(project),
      sdk::Route("GET", "/kanban/{project_id}/stats", "kanban_stats", "kanban", "read",
                 "How many of the project's work items are in each status",
                 [ctx](sdk::RequestContext& c) { return sdk::Answer(200, kanban_stats(ctx, project_param(c))); })
          .with_params(project),
      sdk::Route("GET", "/kanban/{project_id}/tasks", "kanban_tasks", "kanban", "read",
                 "The project's work items, oldest first",
                 [ctx](sdk::RequestContext& c) {
                   // The id is parsed outside sdk::answering, so only kanban_tasks's own status
                   // check goes through that wrapper.
                   const int64_t id = project_param(c);
                   return sdk::Answer(200, sdk::answering([&] { return kanban_tasks(ctx, id, c.query_param("status")); }));
                 })
          .with_params({project[0], sdk::RouteParam("status", "query", "string", false, "Only this status")}),
      sdk::Route("DELETE", "/kanban/{project_id}/clear", "kanban_clear", "kanban", "destructive",
                 "Remove every work item of the project",
                 [ctx](sdk::RequestContext& c) {
                   const int64_t id = project_param(c);
                   // A Refusal from clear_work_items (kind "busy" while a run is going) becomes a
                   // 409 answer carrying that kind and sentence.
                   try {
                     return sdk::Answer(200, Json{{"cleared", clear_work_items(ctx, id)}, {"project_id", id}});
                   } catch (const Refusal& r) {
                     sdk::refuse(409, r.kind, r.what());
                   }
                 })
          .with_params(project),
  };
}

}  // namespace core::task_runner
