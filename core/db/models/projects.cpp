// The project store over the `projects` table: create, read, list, change and delete, each change one transaction.
#include <array>

#include "core/db/models/models.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/problems.h"

namespace core::db::models {

namespace {

// The only text fields update_project accepts. safe_edit_mode is handled apart, because it lives
// in project_configs.
constexpr std::array<const char*, 5> kFields = {"name", "description", "location", "project_type", "framework"};

// A NULL or non-text column value reads as an empty string.
std::string column_text(const qov::Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

Project project_of(const qov::Json& row) {
  return Project{row["id"].get<int64_t>(),        column_text(row["name"]),         column_text(row["description"]),
                 column_text(row["location"]),        column_text(row["project_type"]), column_text(row["framework"])};
}

}  // namespace

bool table_exists(sdk::Database& db, const std::string& table) {
  // Looks the table up in SQLite's catalogue. delete_project needs this because other modules'
  // tables may not exist yet.
  return !db.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).is_null();
}

qov::Json project_json(const Project& p) {
  return qov::Json{{"id", p.id},           {"name", p.name},           {"description", p.description},
                   {"location", p.location}, {"project_type", p.project_type}, {"framework", p.framework}};
}

Project create_project(sdk::Database& db, const std::string& name, const std::string& description,
                       const std::string& location, const std::string& project_type, const std::string& framework) {
  // Whitespace-only names such as "  " are rejected before the database is touched. The name is
  // stored untrimmed, so " app " keeps its spaces.
  if (py::strip(name).empty()) throw py::ValueError("A project needs a name.");
  ensure_schema(db);
  // The insert and the read of the new number run in the same transaction.
  return db.transaction([&] {
    db.exec(
        "INSERT INTO projects (name, description, location, project_type, framework, created_at) "
        "VALUES (?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))",
        {name, description, location, project_type, framework});
    // The returned record is built from the arguments, not read back from the row.
    return Project{db.last_insert_id(), name, description, location, project_type, framework};
  });
}

std::vector<Project> list_projects(sdk::Database& db) {
  ensure_schema(db);
  std::vector<Project> out;
  for (const auto& row :
       db.query("SELECT id, name, description, location, project_type, framework FROM projects ORDER BY id")) {
    out.push_back(project_of(row));
  }
  return out;
}

std::optional<Project> update_project(sdk::Database& db, int64_t seq_id, const qov::Json& fields) {
  if (!fields.is_object()) throw py::ValueError("The changes must be an object of fields.");
  // Every key and type is checked before any write. For example, {"name": "x", "color": "red"} is
  // rejected whole, and the name stays unchanged.
  for (const auto& [key, value] : fields.items()) {
    if (key == "safe_edit_mode") {
      if (!value.is_boolean()) throw py::ValueError("The field 'safe_edit_mode' must be true or false.");
      continue;
    }
    bool known = false;
    for (const char* f : kFields) known = known || key == f;
    if (!known) throw py::ValueError("A project has no field '" + key + "'.");
    if (!value.is_string()) throw py::ValueError("The field '" + key + "' must be text.");
  }
  // The loop above has already ensured that name is text, so this get cannot meet another type.
  if (fields.contains("name") && py::strip(fields["name"].get<std::string>()).empty()) {
    throw py::ValueError("A project needs a name.");
  }
  ensure_schema(db);
  // The read, the field changes and the write share one transaction, and a missing project returns
  // before anything is written.
  return db.transaction([&]() -> std::optional<Project> {
    auto current = get_project(db, seq_id);
    if (!current) return std::nullopt;
    Project p = *current;
    for (const auto& [key, value] : fields.items()) {
      if (key == "safe_edit_mode") {
        // Stored as "on" or "off" under the project number as text, not in the projects row.
        set_project_config(db, std::to_string(seq_id), "safe_edit_mode", value.get<bool>() ? "on" : "off");
        continue;
      }
      const std::string v = value.get<std::string>();
      if (key == "name") p.name = v;
      else if (key == "description") p.description = v;
      else if (key == "location") p.location = v;
      else if (key == "project_type") p.project_type = v;
      else p.framework = v;
    }
    // Writes all five columns, unchanged ones with their current values.
    db.exec("UPDATE projects SET name = ?, description = ?, location = ?, project_type = ?, framework = ? WHERE id = ?",
            {p.name, p.description, p.location, p.project_type, p.framework, p.id});
    return p;
  });
}

std::optional<bool> safe_edit_mode(sdk::Database& db, int64_t seq_id) {
  // Reads the unmasked configuration. "on" means true, and any other stored value means false.
  for (const auto& [key, value] : project_config(db, std::to_string(seq_id))) {
    if (key == "safe_edit_mode") return value == "on";
  }
  return std::nullopt;
}

bool delete_project(sdk::Database& db, int64_t seq_id) {
  ensure_schema(db);
  return db.transaction([&] {
    // Deleting the project row first means an unknown number returns false before anything else is
    // removed.
    if (db.exec("DELETE FROM projects WHERE id = ?", {seq_id}) == 0) return false;
    // What belongs to the project goes with it: its settings, and the agents and teams that core.agents keeps
    // (their tables exist once that module has run).
    db.exec("DELETE FROM project_configs WHERE project_id = ?", {std::to_string(seq_id)});
    // Members go before teams, because the subquery finds them through the teams rows of the
    // project.
    if (table_exists(db, "team_members") && table_exists(db, "teams")) {
      db.exec("DELETE FROM team_members WHERE team_id IN (SELECT id FROM teams WHERE project_id = ?)", {seq_id});
    }
    if (table_exists(db, "teams")) db.exec("DELETE FROM teams WHERE project_id = ?", {seq_id});
    if (table_exists(db, "agents")) db.exec("DELETE FROM agents WHERE project_id = ?", {seq_id});
    return true;
  });
}

int64_t path_id(const std::map<std::string, std::string>& path_params, const std::string& name) {
  auto it = path_params.find(name);
  const std::string text = it == path_params.end() ? std::string() : it->second;
  // Only plain digits, at most 18 of them, are accepted, so stoll below cannot overflow. "42"
  // gives 42, while "-1", "4a", a missing parameter (read as "") or a 19-digit number give a 422.
  bool ok = !text.empty() && text.size() <= 18;
  for (size_t i = 0; ok && i < text.size(); ++i) ok = text[i] >= '0' && text[i] <= '9';
  if (!ok) {
    const std::string detail = "The " + name + " must be a whole number, not '" + text + "'.";
    throw sdk::HTTPException(422, detail, sdk::problem("invalid_input", detail));
  }
  return std::stoll(text);
}

Project require_project(sdk::Database& db, int64_t seq_id) {
  auto p = get_project(db, seq_id);
  if (!p) {
    const std::string detail = "Project not found: " + std::to_string(seq_id);
    // The 404 carries a not_found problem naming the number.
    throw sdk::HTTPException(404, detail, sdk::problem("not_found", detail));
  }
  return *p;
}

}  // namespace core::db::models
