// The todo store over the `todos` table.
#include "core/todos/todos.h"

#include <ctime>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::todos {

namespace {

// Shared by fetch and list_todos, so single rows and listed rows carry the same keys in the same
// order.
constexpr const char* kColumns =
    "id, project_key, title, notes, status, priority, sort_order, due_at, created_at, updated_at, completed_at";

// Keep this list in step with STATUSES() and with the schema's enum in routes.cpp, since all three
// spell out the same statuses on their own.
bool known_status(const std::string& s) { return s == "backlog" || s == "in_progress" || s == "done"; }

void check_status(const std::string& s) {
  if (!known_status(s)) throw py::ValueError("The status must be backlog, in_progress or done, not '" + s + "'.");
}

// Inclusive on both ends: 0 and 3 pass, while -1 and 4 raise.
void check_priority(int64_t p) {
  if (p < 0 || p > 3) throw py::ValueError("The priority must be a whole number from 0 to 3.");
}

// An optional text field: null or text.
Json optional_text(const Json& v, const char* key) {
  // Callers only use this as a check and discard the returned value.
  if (v.is_null() || v.is_string()) return v;
  throw py::ValueError(std::string("The field '") + key + "' must be text.");
}

// Splits ctx.now() into whole seconds for gmtime_r and a microsecond remainder for the fraction.
// For example, 1.5 s after the epoch gives us = 1500000, secs = 1 and a fraction of 500000, which
// prints as "1970-01-01T00:00:01.500000Z". The fixed-width fields make text order match time
// order.
std::string stamp(const sdk::ModuleContext& ctx) {
  const auto now = ctx.now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1000000));
  return buf;
}

// update_todo reads a JSON null from this as "no such id".
Json fetch(sdk::Database& db, const std::string& id) {
  return db.query_one(std::string("SELECT ") + kColumns + " FROM todos WHERE id = ?", {id});
}

}  // namespace

const Json& STATUSES() {
  // Backlog, in progress, done: the order an item moves through.
  static const Json s = Json::array({"backlog", "in_progress", "done"});
  return s;
}

void ensure_schema(sdk::Database& db) {
  // Called at the start of every function that reads or writes the table. The SQL's IF NOT EXISTS
  // keeps re-running it harmless, and the index on (project_key, sort_order) serves both the list
  // order and the MAX(sort_order) lookup.
  db.migrate("core.todos",
             {{1,
               "CREATE TABLE IF NOT EXISTS todos ("
               " id TEXT PRIMARY KEY, project_key TEXT NOT NULL, title TEXT NOT NULL, notes TEXT,"
               " status TEXT NOT NULL DEFAULT 'backlog', priority INTEGER NOT NULL DEFAULT 0,"
               " sort_order INTEGER NOT NULL DEFAULT 0, due_at TEXT, created_at TEXT NOT NULL,"
               " updated_at TEXT NOT NULL, completed_at TEXT);"
               "CREATE INDEX IF NOT EXISTS todos_project ON todos (project_key, sort_order);"}});
}

std::string _uuid4() {
  std::string b = qov::fs::random_bytes(16);
  // Sets the high nibble of byte 6 to 4, the version, and the top two bits of byte 8 to 10, the
  // variant, as RFC 4122 lays out for a v4 UUID.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 groups: 32 hex digits
    // plus 4 hyphens makes 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[(static_cast<unsigned char>(b[i]) >> 4) & 0xf];
    out += hex[static_cast<unsigned char>(b[i]) & 0xf];
  }
  return out;
}

Json list_todos(const sdk::ModuleContext& ctx, const std::string& project_key, const std::string& status) {
  // The status is checked before the database is opened, so an unknown status fails without
  // touching the table.
  if (!status.empty()) check_status(status);
  auto db = ctx.database();
  ensure_schema(*db);
  // With "WHERE 1 = 1" each filter can simply append " AND …", and params are pushed in the same
  // order as their placeholders.
  std::string sql = std::string("SELECT ") + kColumns + " FROM todos WHERE 1 = 1";
  std::vector<Json> params;
  if (!project_key.empty()) {
    sql += " AND project_key = ?";
    params.emplace_back(project_key);
  }
  if (!status.empty()) {
    sql += " AND status = ?";
    params.emplace_back(status);
  }
  // created_at breaks ties between items with the same sort_order.
  sql += " ORDER BY project_key, sort_order, created_at";
  return db->query(sql, params);
}

Json create_todo(const sdk::ModuleContext& ctx, const std::string& project_key, const std::string& title,
                 const Json& notes, const std::string& status, int64_t priority, const Json& due_at) {
  // py::strip means text made only of spaces counts as blank. The stored key and title are the
  // unstripped text.
  if (py::strip(project_key).empty()) throw py::ValueError("A todo needs a project key.");
  if (py::strip(title).empty()) throw py::ValueError("A todo needs a title.");
  check_status(status);
  check_priority(priority);
  optional_text(notes, "notes");
  optional_text(due_at, "due_at");
  auto db = ctx.database();
  ensure_schema(*db);
  const std::string id = _uuid4();
  const std::string now = stamp(ctx);
  return db->transaction([&] {
    // COALESCE(…, -1) gives the first item of a project order 0, and a project whose highest order
    // is 4 gets 5. The read and the insert run inside one transaction.
    Json last = db->query_one("SELECT COALESCE(MAX(sort_order), -1) AS n FROM todos WHERE project_key = ?",
                              {project_key});
    const int64_t order = last["n"].get<int64_t>() + 1;
    db->exec(
        "INSERT INTO todos (id, project_key, title, notes, status, priority, sort_order, due_at, created_at,"
        " updated_at, completed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, project_key, title, notes, status, priority, order, due_at, now, now,
         status == "done" ? Json(now) : Json(nullptr)});
    return fetch(*db, id);
  });
}

Json update_todo(const sdk::ModuleContext& ctx, const std::string& todo_id, const Json& fields) {
  if (!fields.is_object()) throw py::ValueError("The changes must be an object of fields.");
  // Every key is checked before the database is opened, so one bad key or value raises and changes
  // nothing. sort_order accepts any integer.
  for (const auto& [key, value] : fields.items()) {
    if (key == "title" || key == "project_key") {
      if (!value.is_string() || py::strip(value.get<std::string>()).empty()) {
        throw py::ValueError("The field '" + key + "' must be text that is not blank.");
      }
    } else if (key == "notes" || key == "due_at") {
      optional_text(value, key.c_str());
    } else if (key == "status") {
      if (!value.is_string()) throw py::ValueError("The field 'status' must be text.");
      check_status(value.get<std::string>());
    } else if (key == "priority") {
      if (!value.is_number_integer()) throw py::ValueError("The priority must be a whole number from 0 to 3.");
      check_priority(value.get<int64_t>());
    } else if (key == "sort_order") {
      if (!value.is_number_integer()) throw py::ValueError("The field 'sort_order' must be a whole number.");
    } else {
      throw py::ValueError("A todo has no field '" + key + "'.");
    }
  }
  auto db = ctx.database();
  ensure_schema(*db);
  const std::string now = stamp(ctx);
  return db->transaction([&] {
    Json row = fetch(*db, todo_id);
    if (row.is_null()) throw py::KeyError("No todo has the id " + todo_id + ".");
    // Named fields overwrite the fetched row and the others keep their stored values. The UPDATE
    // then writes every column back.
    for (const auto& [key, value] : fields.items()) row[key] = value;
    // completed_at is recomputed only when status is among the changes. Changing done to done
    // keeps the first completion time, since it is not null. Changing to in_progress clears it.
    if (fields.contains("status")) {
      const bool done = row["status"] == "done";
      if (done && row["completed_at"].is_null()) row["completed_at"] = now;
      if (!done) row["completed_at"] = nullptr;
    }
    // updated_at moves forward on every update, even when the new values equal the old ones.
    row["updated_at"] = now;
    db->exec(
        "UPDATE todos SET project_key = ?, title = ?, notes = ?, status = ?, priority = ?, sort_order = ?,"
        " due_at = ?, updated_at = ?, completed_at = ? WHERE id = ?",
        {row["project_key"], row["title"], row["notes"], row["status"], row["priority"], row["sort_order"],
         row["due_at"], row["updated_at"], row["completed_at"], todo_id});
    return fetch(*db, todo_id);
  });
}

bool delete_todo(const sdk::ModuleContext& ctx, const std::string& todo_id) {
  auto db = ctx.database();
  ensure_schema(*db);
  // exec's count of affected rows is 0 for an unknown id, which gives false.
  return db->exec("DELETE FROM todos WHERE id = ?", {todo_id}) > 0;
}

}  // namespace core::todos
