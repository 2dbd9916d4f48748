// core.todos — the person's own backlog: items a person (not an agent) has to do, grouped by a free-text project
// key, in the server's database (table `todos`). The shell's `qov todos` and the desktop app's Todo List read and
// change the same rows.
//
// An item: {"id" (random v4 UUID), "project_key", "title", "notes" (or null), "status" (backlog, in_progress or
// done), "priority" (0 none .. 3 high), "sort_order", "due_at" (or null), "created_at", "updated_at",
// "completed_at" (set while the item is done, else null)}. Times are UTC ISO 8601 with microseconds, so that they
// sort as text in the order they were written.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::todos {

using qov::Json;

// The three statuses, in the order an item moves through them.
const Json& STATUSES();

// Creates the table when it is missing.
void ensure_schema(sdk::Database& db);

// The items, by project key then their sort order; each filter applies when its text is not empty. An unknown
// status raises py::ValueError.
Json list_todos(const sdk::ModuleContext& ctx, const std::string& project_key = "", const std::string& status = "");

// Adds an item at the end of its project's list and returns it. A blank project key or title, an unknown status or
// a priority outside 0..3 raises py::ValueError.
Json create_todo(const sdk::ModuleContext& ctx, const std::string& project_key, const std::string& title,
                 const Json& notes = nullptr, const std::string& status = "backlog", int64_t priority = 0,
                 const Json& due_at = nullptr);

// Changes the fields that `fields` names (title, notes, status, priority, due_at, project_key, sort_order) and
// returns the item. An unknown id raises py::KeyError; another key or a bad value raises py::ValueError and changes
// nothing. Moving to done sets completed_at, moving away from done clears it.
Json update_todo(const sdk::ModuleContext& ctx, const std::string& todo_id, const Json& fields);

// Removes the item; false when there was none.
bool delete_todo(const sdk::ModuleContext& ctx, const std::string& todo_id);

// A random version 4 UUID in its 36-character text form.
std::string _uuid4();

// GET/POST /todos, PATCH/DELETE /todos/{todo_id}. A refusal's body is one plain sentence.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::todos
