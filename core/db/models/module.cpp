#include "core/db/models/models.h"

#include "sdk/database.h"
#include "sdk/module.h"

namespace core::db::models {

namespace {

constexpr const char* kComponent = "core.db.models";

qov::Json to_json(const Project& p) {
  return qov::Json{{"seq_id", p.seq_id}, {"name", p.name}, {"project_type", p.project_type}, {"path", p.path}};
}

std::string text_of(const qov::Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

void ensure_schema(sdk::Database& db) {
  if (db.schema_version(kComponent) >= 1) return;
  db.migrate(kComponent, {{1,
                           "CREATE TABLE IF NOT EXISTS projects ("
                           " seq_id INTEGER PRIMARY KEY,"
                           " name TEXT NOT NULL DEFAULT '',"
                           " project_type TEXT NOT NULL DEFAULT '',"
                           " path TEXT NOT NULL DEFAULT '');"
                           "CREATE TABLE IF NOT EXISTS project_configs ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " project_id TEXT NOT NULL,"
                           " key_name TEXT NOT NULL,"
                           " key_value TEXT NOT NULL,"
                           " UNIQUE (project_id, key_name));"}});
}

void save_project(sdk::Database& db, const Project& p) {
  ensure_schema(db);
  db.exec(
      "INSERT INTO projects (seq_id, name, project_type, path) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(seq_id) DO UPDATE SET name = excluded.name, project_type = excluded.project_type, "
      "path = excluded.path",
      {p.seq_id, p.name, p.project_type, p.path});
}

std::optional<Project> get_project(sdk::Database& db, int64_t seq_id) {
  ensure_schema(db);
  const qov::Json row = db.query_one("SELECT seq_id, name, project_type, path FROM projects WHERE seq_id = ?", {seq_id});
  if (row.is_null()) return std::nullopt;
  return Project{row["seq_id"].get<int64_t>(), text_of(row["name"]), text_of(row["project_type"]),
                 text_of(row["path"])};
}

std::optional<std::string> project_type(sdk::Database& db, int64_t seq_id) {
  auto p = get_project(db, seq_id);
  if (!p || p->project_type.empty()) return std::nullopt;
  return p->project_type;
}

void set_project_config(sdk::Database& db, const std::string& project_id, const std::string& key_name,
                        const std::string& key_value) {
  ensure_schema(db);
  db.exec(
      "INSERT INTO project_configs (project_id, key_name, key_value) VALUES (?, ?, ?) "
      "ON CONFLICT(project_id, key_name) DO UPDATE SET key_value = excluded.key_value",
      {project_id, key_name, key_value});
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

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::ModuleContext;
  return {"core.db.models",
          {
              def("save_project",
                  [](const ModuleContext& ctx, int64_t seq_id, const std::string& name, const std::string& project_type,
                     const std::string& path) {
                    save_project(*ctx.database(), Project{seq_id, name, project_type, path});
                    return to_json(*get_project(*ctx.database(), seq_id));
                  },
                  arg("seq_id"), arg("name") = "", arg("project_type") = "", arg("path") = ""),
              def("get_project",
                  [](const ModuleContext& ctx, int64_t seq_id) {
                    auto p = get_project(*ctx.database(), seq_id);
                    return p ? to_json(*p) : qov::Json();
                  },
                  arg("seq_id")),
              def("project_type",
                  [](const ModuleContext& ctx, int64_t seq_id) { return project_type(*ctx.database(), seq_id); },
                  arg("seq_id")),
              def("set_project_config",
                  [](const ModuleContext& ctx, const std::string& project_id, const std::string& key_name,
                     const std::string& key_value) {
                    set_project_config(*ctx.database(), project_id, key_name, key_value);
                  },
                  arg("project_id"), arg("key_name"), arg("key_value")),
              // The value of a key, secret or token is never given back: only that it is set.
              def("project_config",
                  [](const ModuleContext& ctx, const std::string& project_id) {
                    qov::Json out = qov::Json::array();
                    for (const auto& [k, v] : project_config(*ctx.database(), project_id)) {
                      const bool secret = k.find("key") != std::string::npos || k.find("secret") != std::string::npos ||
                                          k.find("token") != std::string::npos;
                      out.push_back(qov::Json::array({k, secret ? qov::Json("(configured)") : qov::Json(v)}));
                    }
                    return out;
                  },
                  arg("project_id")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::db::models
