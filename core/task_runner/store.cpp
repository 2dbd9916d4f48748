// Runs and work items in the server's database.
#include "core/task_runner/internal.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::task_runner {

// A version-1 migration under the name "task_runner". Each table gets an index on (project_id, id)
// for the per-project listings ordered by id. finished_at stays NULL until finish_run or
// close_orphan_runs sets it.
void ensure_schema(sdk::Database& db) {
  db.migrate("task_runner",
             {{1,
               "CREATE TABLE IF NOT EXISTS task_runs ("
               " id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, task TEXT NOT NULL,"
               " direct INTEGER NOT NULL DEFAULT 1, status TEXT NOT NULL, error TEXT NOT NULL DEFAULT '',"
               " started_at TEXT NOT NULL, finished_at TEXT);"
               "CREATE INDEX IF NOT EXISTS task_runs_project ON task_runs (project_id, id);"
               "CREATE TABLE IF NOT EXISTS work_items ("
               " id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, run_id INTEGER NOT NULL,"
               " agent_id INTEGER NOT NULL, agent_name TEXT NOT NULL, role TEXT NOT NULL, title TEXT NOT NULL,"
               " status TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
               "CREATE INDEX IF NOT EXISTS work_items_project ON work_items (project_id, id);"}});
}

// Every timestamp comes from the context's clock, formatted by iso_time.
std::string now_text(const sdk::ModuleContext& ctx) { return iso_time(ctx.now()); }

// A new run starts as 'running' with an empty error. Its id is the inserted row's id on the same
// database handle.
int64_t add_run(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& task, bool direct) {
  auto db = ctx.database();
  ensure_schema(*db);
  db->exec("INSERT INTO task_runs (project_id, task, direct, status, started_at) VALUES (?, ?, ?, 'running', ?)",
           {project_id, task, direct ? 1 : 0, now_text(ctx)});
  return db->last_insert_id();
}

// No schema check here: execute calls it only for runs that add_run created. error is always
// overwritten, so an empty string clears it.
void finish_run(const sdk::ModuleContext& ctx, int64_t run_id, const std::string& status, const std::string& error) {
  auto db = ctx.database();
  db->exec("UPDATE task_runs SET status = ?, error = ?, finished_at = ? WHERE id = ?",
           {status, error, now_text(ctx), run_id});
}

void close_orphan_runs(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  ensure_schema(*db);
  const std::string now = now_text(ctx);
  db->transaction([&] {
    db->exec("UPDATE task_runs SET status = 'interrupted', finished_at = ? WHERE status = 'running'", {now});
    db->exec("UPDATE work_items SET status = 'failed', updated_at = ? WHERE status IN ('todo', 'in_progress')",
             {now});
  });
}

Json list_runs(const sdk::ModuleContext& ctx, int64_t project_id) {
  auto db = ctx.database();
  ensure_schema(*db);
  Json out = Json::array();
  for (auto row : db->query("SELECT * FROM task_runs WHERE project_id = ? ORDER BY id DESC", {project_id})) {
    // direct is stored as 0 or 1 and is returned as a boolean.
    row["direct"] = row["direct"] == 1;
    out.push_back(std::move(row));
  }
  return out;
}

// No schema check here: run_task calls it only after add_run, which has already ensured the
// tables.
int64_t add_work_item(const sdk::ModuleContext& ctx, int64_t project_id, int64_t run_id, int64_t agent_id,
                      const std::string& agent_name, const std::string& role, const std::string& title) {
  auto db = ctx.database();
  const std::string now = now_text(ctx);
  db->exec("INSERT INTO work_items (project_id, run_id, agent_id, agent_name, role, title, status, created_at,"
           " updated_at) VALUES (?, ?, ?, ?, ?, ?, 'todo', ?, ?)",
           {project_id, run_id, agent_id, agent_name, role, title, now, now});
  return db->last_insert_id();
}

Json work_items(const sdk::ModuleContext& ctx, int64_t project_id) {
  auto db = ctx.database();
  ensure_schema(*db);
  return db->query("SELECT * FROM work_items WHERE project_id = ? ORDER BY id", {project_id});
}

bool _set_work_item(const sdk::ModuleContext& ctx, int64_t item_id, const std::string& status) {
  // The status is checked before the database is touched. The result reports whether a row
  // changed, so an unknown id gives false; FeedExecutor ignores it.
  if (status != "todo" && status != "in_progress" && status != "done" && status != "failed") {
    throw py::ValueError("A work item is todo, in_progress, done or failed, not " + py::repr_str(status) + ".");
  }
  auto db = ctx.database();
  ensure_schema(*db);
  return db->exec("UPDATE work_items SET status = ?, updated_at = ? WHERE id = ?", {status, now_text(ctx), item_id}) > 0;
}

}  // namespace core::task_runner
