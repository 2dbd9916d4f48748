/*
 * Implements the schema and the lower-level record operations of the project store: saving and
 * reading projects, their type, and the project_configs key-value table. It also registers the
 * core.db.models module, which exposes these together with the create, list, update and delete
 * operations of projects.cpp. Every database function here calls ensure_schema first, so the
 * tables exist whichever one runs first. Configuration rows are keyed by the project number as
 * text, and the unique (project_id, key_name) pair keeps one value per key. The exported
 * project_config lists values through public_project_config, which masks those whose key names
 * look secret.
 */
#include "core/db/models/models.h"
#include "core/db/models/config_values.h"

#include "sdk/database.h"
#include "sdk/module.h"

namespace core::db::models {

namespace {

// The name under which this store's migrations are versioned.
constexpr const char* kComponent = "core.db.models";

// A NULL or non-text column value reads as an empty string.
std::string text_of(const qov::Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// The early return lets every operation call this cheaply. Step 2 adds the profile columns without
// defaults, so existing rows hold NULL in them.
void ensure_schema(sdk::Database& db) {
  if (db.schema_version(kComponent) >= 2) return;
  db.migrate(kComponent, {{1,
                           "CREATE TABLE IF NOT EXISTS projects ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " name TEXT NOT NULL DEFAULT '',"
                           " description TEXT NOT NULL DEFAULT '',"
                           " location TEXT NOT NULL DEFAULT '',"
                           " project_type TEXT NOT NULL DEFAULT '',"
                           " framework TEXT NOT NULL DEFAULT '',"
                           " created_at TEXT);"
                           "CREATE TABLE IF NOT EXISTS project_configs ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " project_id TEXT NOT NULL,"
                           " key_name TEXT NOT NULL,"
                           " key_value TEXT NOT NULL,"
                           " UNIQUE (project_id, key_name));"},
                          {2,
                           "ALTER TABLE projects ADD COLUMN kind TEXT;"
                           "ALTER TABLE projects ADD COLUMN platforms TEXT;"
                           "ALTER TABLE projects ADD COLUMN engine TEXT;"
                           "ALTER TABLE projects ADD COLUMN status TEXT;"
                           "ALTER TABLE projects ADD COLUMN capabilities TEXT;"}});
}

// With id 0, this inserts a row and takes a new autoincrement number. With any other id, it
// upserts that exact number: saving id 7 when 7 is absent creates row 7. On conflict, created_at
// is left as first written, because the update does not set it.
int64_t save_project(sdk::Database& db, const Project& p) {
  ensure_schema(db);
  if (p.id == 0) {
    db.exec(
        "INSERT INTO projects (name, description, location, project_type, framework, created_at) "
        "VALUES (?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))",
        {p.name, p.description, p.location, p.project_type, p.framework});
    // The number the insert above was just given.
    return db.last_insert_id();
  }
  db.exec(
      "INSERT INTO projects (id, name, description, location, project_type, framework, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
      "location = excluded.location, project_type = excluded.project_type, framework = excluded.framework",
      {p.id, p.name, p.description, p.location, p.project_type, p.framework});
  return p.id;
}

std::optional<Project> get_project(sdk::Database& db, int64_t seq_id) {
  ensure_schema(db);
  const qov::Json row = db.query_one(
      "SELECT id, name, description, location, project_type, framework FROM projects WHERE id = ?", {seq_id});
  // No row means no such project.
  if (row.is_null()) return std::nullopt;
  return Project{row["id"].get<int64_t>(),        text_of(row["name"]),         text_of(row["description"]),
                 text_of(row["location"]),        text_of(row["project_type"]), text_of(row["framework"])};
}

std::optional<std::string> project_type(sdk::Database& db, int64_t seq_id) {
  auto p = get_project(db, seq_id);
  // A project whose type is empty is answered like a missing project.
  if (!p || p->project_type.empty()) return std::nullopt;
  return p->project_type;
}

void set_project_config(sdk::Database& db, const std::string& project_id, const std::string& key_name,
                        const std::string& key_value) {
  ensure_schema(db);
  // The upsert keeps the row's id when a key is set again, so project_config still lists the key
  // at the place where it was first set.
  db.exec(
      "INSERT INTO project_configs (project_id, key_name, key_value) VALUES (?, ?, ?) "
      "ON CONFLICT(project_id, key_name) DO UPDATE SET key_value = excluded.key_value",
      {project_id, key_name, key_value});
}

bool delete_project_config(sdk::Database& db, const std::string& project_id, const std::string& key_name) {
  ensure_schema(db);
  // exec returns the count of rows removed, so 0 means the key was not set.
  return db.exec("DELETE FROM project_configs WHERE project_id = ? AND key_name = ?", {project_id, key_name}) > 0;
}

std::vector<std::pair<std::string, std::string>> project_config(sdk::Database& db, const std::string& project_id) {
  ensure_schema(db);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r :
       db.query("SELECT key_name, key_value FROM project_configs WHERE project_id = ? ORDER BY id", {project_id})) {
    out.emplace_back(text_of(r["key_name"]), text_of(r["key_value"]));
  }
  return out;
}

qov::Json public_project_config(sdk::Database& db, const std::string& project_id) {
  qov::Json out = qov::Json::array();
  for (const auto& [k, v] : project_config(db, project_id)) {
    // Masking is by case-sensitive substring of the key name. "api_key", "monkey" and
    // "deploy_token" are masked, while "deploy_target" and "API_KEY" are shown as stored.
    const bool secret =
        k.find("key") != std::string::npos || k.find("secret") != std::string::npos || k.find("token") != std::string::npos;
    out.push_back(qov::Json::array({k, secret ? qov::Json("(configured)") : qov::Json(v)}));
  }
  return out;
}

// Functions callable by other modules. Each opens the database through ctx, and projects travel as
// project_json objects.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::ModuleContext;
  return {"core.db.models",
          {
              def("save_project",
                  [](const ModuleContext& ctx, const std::string& name, const std::string& description,
                     const std::string& location, const std::string& project_type, const std::string& framework,
                     int64_t id) {
                    // Any arguments after name must be passed by keyword. With id 0, a new project
                    // is added; otherwise, the project with that number is replaced or created.
                    const int64_t n = save_project(*ctx.database(),
                                                   Project{id, name, description, location, project_type, framework});
                    // Reads the row back so the answer shows what was stored. The dereference
                    // relies on the save above having written row n.
                    return project_json(*get_project(*ctx.database(), n));
                  },
                  arg("name"), sdk::kw_only(), arg("description") = "", arg("location") = "",
                  arg("project_type") = "", arg("framework") = "", arg("id") = 0),
              def("get_project",
                  [](const ModuleContext& ctx, int64_t seq_id) {
                    auto p = get_project(*ctx.database(), seq_id);
                    // An unknown number answers JSON null rather than raising.
                    return p ? project_json(*p) : qov::Json();
                  },
                  arg("seq_id")),
              def("create_project",
                  [](const ModuleContext& ctx, const std::string& name, const std::string& description,
                     const std::string& location, const std::string& project_type, const std::string& framework) {
                    // An empty or blank name raises the ValueError from create_project.
                    return project_json(
                        create_project(*ctx.database(), name, description, location, project_type, framework));
                  },
                  arg("name"), arg("description") = "", arg("location") = "", arg("project_type") = "",
                  arg("framework") = ""),
              def("list_projects",
                  [](const ModuleContext& ctx) {
                    qov::Json out = qov::Json::array();
                    // Projects come back in order of their numbers.
                    for (const auto& p : list_projects(*ctx.database())) out.push_back(project_json(p));
                    return out;
                  }),
              def("update_project",
                  [](const ModuleContext& ctx, int64_t seq_id, const qov::Json& fields) {
                    auto p = update_project(*ctx.database(), seq_id, fields);
                    // Invalid fields raise before any change. An unknown project answers null.
                    return p ? project_json(*p) : qov::Json();
                  },
                  arg("seq_id"), arg("fields")),
              def("delete_project",
                  [](const ModuleContext& ctx, int64_t seq_id) { return delete_project(*ctx.database(), seq_id); },
                  arg("seq_id")),
              def("project_type",
                  [](const ModuleContext& ctx, int64_t seq_id) { return project_type(*ctx.database(), seq_id); },
                  arg("seq_id")),
              def("set_project_config",
                  [](const ModuleContext& ctx, const std::string& project_id, const std::string& key_name,
                     const std::string& key_value) {
                    // Overwrites any earlier value of the same key.
                    set_project_config(*ctx.database(), project_id, key_name, key_value);
                  },
                  arg("project_id"), arg("key_name"), arg("key_value")),
              // The value of a key, secret or token is never given back: only that it is set.
              def("project_config",
                  [](const ModuleContext& ctx, const std::string& project_id) {
                    // Returns [key, value] pairs in first-set order.
                    return public_project_config(*ctx.database(), project_id);
                  },
                  arg("project_id")),
          },
          routes,
          nullptr};
}

}  // namespace core::db::models
