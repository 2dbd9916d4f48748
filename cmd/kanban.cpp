// `qov kanban`: a project's Kanban queue on the local server (the agents' work items by status), and clearing it.
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/root.h"
#include "internal/api/client.h"
#include "lib/go/fmt.h"
#include "lib/go/text.h"

namespace qov::cmd {

namespace {

// One status column: key names the member in the board and stats answers, icon heads a board
// section, and label heads a stats row.
struct Column {
  const char* key;
  const char* icon;
  const char* label;
};
// Board and stats both print the columns in this order.
const Column kColumns[] = {
    {"todo", "📋", "📋 To Do"},
    {"in_progress", "⚙️", "⚙️  In Progress"},
    {"review", "🔍", "🔍 Review"},
    {"done", "✅", "✅ Done"},
    {"failed", "❌", "❌ Failed"},
};

// Yields a shared static null for a missing key or a non-object, so callers can test the result's
// type without checking first.
const Json& at(const Json& obj, const char* key) {
  static const Json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

Result<int64_t> boardProject(Command& c) {
  const int64_t id = c.GetInt64("project");
  // A value of 0 counts as --project not given and is refused.
  if (id == 0) return Error("--project is required");
  return id;
}

// Builds "kanban/<id>/<what>" and wraps a failed request with the %w format in fails. For example,
// project 7, what "tasks" and --status in_progress give "kanban/7/tasks?status=in_progress".
Result<Json> fetch(Command& c, const char* what, const std::string& fails) {
  auto id = boardProject(c);
  if (!id) return id.error();
  std::string path = "kanban/" + std::to_string(*id) + "/" + what;
  // Only the tasks subcommand declares --status, so the flag is read for that path alone.
  if (std::string(what) == "tasks") {
    if (const std::string status = c.GetString("status"); !status.empty()) path += "?status=" + api::QueryEscape(status);
  }
  auto r = api::GetAny(path);
  if (!r) return Error::wrap(fails, r.error());
  return r;
}

Status board(Command& c, const Args&) {
  auto id = boardProject(c);
  if (!id) return id.error();
  // A configuration error is returned as is, before any request and without the board's wrapping.
  if (auto cfg = buildConfig(); !cfg) return cfg.error();
  auto r = fetch(c, "board", "failed to fetch board: %w");
  if (!r) return r.error();
  for (const Column& col : kColumns) {
    const Json& list = at(*r, col.key);
    // Missing or empty columns print nothing; each section shown is headed by the icon, the raw
    // key and the item count.
    if (!list.is_array() || list.empty()) continue;
    go::Printf("\n%s %s (%d)\n", std::string(col.icon), std::string(col.key), static_cast<int64_t>(list.size()));
    std::string rule;
    for (int i = 0; i < 37; ++i) rule += "─";
    go::Printf("%s\n", rule);
    for (const Json& t : list) {
      if (!t.is_object()) continue;
      // Non-object items are skipped; title and role print through %v as the JSON values are.
      go::Printf("  • %v  [%v]\n", at(t, "title"), at(t, "assigned_role"));
    }
  }
  go::Printf("\n");
  return {};
}

Status stats(Command& c, const Args&) {
  auto r = fetch(c, "stats", "failed to fetch stats: %w");
  if (!r) return r.error();
  std::vector<std::string> rows;
  // Each row is the label, a tab, then the column's count as %v prints it; AlignColumns below
  // lines up the tab-separated cells.
  for (const Column& col : kColumns) rows.push_back(std::string(col.label) + "\t" + go::Sprintf("%v", at(*r, col.key)));
  rows.push_back("───\t───");
  rows.push_back("Total\t" + go::Sprintf("%v", at(*r, "total")));
  for (const std::string& line : go::AlignColumns(rows)) go::Printf("%s\n", line);
  return {};
}

Status tasks(Command& c, const Args&) {
  auto r = fetch(c, "tasks", "failed to fetch tasks: %w");
  if (!r) return r.error();
  // The answer may be the list itself or an object carrying it under "tasks".
  const Json& list = r->is_array() ? *r : at(*r, "tasks");
  if (!list.is_array() || list.empty()) {
    go::Printf("No tasks found.\n");
    return {};
  }
  std::vector<std::string> rows = {"STATUS\tROLE\tTITLE", "──────\t────\t─────"};
  for (const Json& t : list) {
    if (!t.is_object()) continue;
    rows.push_back(go::Sprintf("%v\t%v\t%v", at(t, "status"), at(t, "assigned_role"), at(t, "title")));
  }
  for (const std::string& line : go::AlignColumns(rows)) go::Printf("%s\n", line);
  return {};
}

Status clear(Command& c, const Args&) {
  auto id = boardProject(c);
  if (!id) return id.error();
  // The clear request is sent at once, with no confirmation step.
  if (Status s = api::Delete("kanban/" + std::to_string(*id) + "/clear"); !s) {
    return Error::wrap("failed to clear board: %w", s.error());
  }
  go::Printf("✅ Kanban board cleared.\n");
  return {};
}

}  // namespace

void addKanbanCommands(Command& root) {
  Command& k = root.add({
      .use = "kanban",
      .short_help = "View and manage Kanban task board",
      .long_help = "View task board, track agent progress, and manage sub-tasks in the Kanban queue.",
  });
  // Persistent, so board, stats, tasks and clear all read --project (-p) from the parent.
  k.add_persistent_flag(flags::Int64("project", "Project ID").Short("p"));
  k.add({.use = "board", .short_help = "Show the Kanban board for a project", .args = ArbitraryArgs, .run = board});
  k.add({.use = "stats", .short_help = "Show Kanban queue statistics", .args = ArbitraryArgs, .run = stats});
  k.add({.use = "tasks",
         .short_help = "List all Kanban tasks (optionally filter by status)",
         .args = ArbitraryArgs,
         .flags = {flags::String("status", "Filter by status (todo, in_progress, review, done, failed)")},
         .run = tasks});
  k.add({.use = "clear", .short_help = "Clear all Kanban tasks for a project", .args = ArbitraryArgs, .run = clear});
}

}  // namespace qov::cmd
