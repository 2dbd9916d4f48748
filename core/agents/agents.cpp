/*
 * Stores the skills, agents and teams of projects in the database, seeded from an embedded catalog
 * that also supplies the agent and team templates. Most database functions first call
 * ensure_schema and then do their writes inside db.transaction. Rows become JSON through skill_of,
 * agent_of and team_of. Every skill change is republished to core::store by
 * refresh_skill_registry. Failures surface as Python-style exceptions: KeyError for unknown ids,
 * ValueError for bad fields and FileExistsError for a repeated team member.
 */
#include "core/agents/agents.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/db/models/models.h"
#include "core/store/store.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/database.h"

namespace qov::data {
std::string_view agent_catalog_json();  // data/agent_catalog.json, embedded at build time
}

namespace core::agents {

namespace models = core::db::models;

namespace {

// The component name under which schema_version and migrate track these tables.
constexpr const char* kComponent = "core.agents";

// The catalog is parsed once, on first use. If the skills, agent_templates or team_templates
// section is missing or not an array, it throws logic_error. Because the static initializer threw,
// the next call tries again.
const Json& catalog() {
  static const Json root = [] {
    Json j = qov::parse_json_or_throw(qov::data::agent_catalog_json());
    for (const char* key : {"skills", "agent_templates", "team_templates"}) {
      if (!j.contains(key) || !j[key].is_array()) {
        throw std::logic_error(std::string("data/agent_catalog.json: the section ") + key + " is missing");
      }
    }
    return j;
  }();
  return root;
}

// Non-text values, including null columns, become empty text.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// For example, unknown("project", 7) throws KeyError "No such project: 7".
[[noreturn]] void unknown(const std::string& what, int64_t id) {
  throw py::KeyError("No such " + what + ": " + std::to_string(id));
}

// An empty or null role is reported as null. is_global is true for any non-zero number and false
// for anything that is not a number.
Json skill_of(const Json& row) {
  return Json{{"id", row["id"]},
              {"name", text_of(row["name"])},
              {"description", text_of(row["description"])},
              {"icon", text_of(row["icon"])},
              {"color", text_of(row["color"])},
              {"role", row["role"].is_string() && !row["role"].get<std::string>().empty() ? row["role"] : Json()},
              {"is_global", row["is_global"].is_number() && row["is_global"].get<int64_t>() != 0}};
}

// The column holds a JSON array as text. Null, unparsable or non-array text all give null instead
// of an error.
Json skill_ids_of(const Json& column) {
  if (!column.is_string()) return Json();
  try {
    Json ids = py::json::loads(column.get<std::string>());
    return ids.is_array() ? ids : Json();
  } catch (const std::exception&) {
    return Json();
  }
}

Json agent_of(const Json& row) {
  return Json{{"id", row["id"]},
              {"project_id", row["project_id"]},
              {"name", text_of(row["name"])},
              {"role", text_of(row["role"])},
              {"description", text_of(row["description"])},
              {"system_prompt", text_of(row["system_prompt"])},
              {"llm_provider", text_of(row["llm_provider"])},
              {"llm_model", text_of(row["llm_model"])},
              {"color", text_of(row["color"])},
              {"template_id", row["template_id"]},
              {"skill_ids", skill_ids_of(row["skill_ids"])}};
}

// Members are listed in position order, with ties broken by agent id. This costs one query per
// team.
Json team_of(sdk::Database& db, const Json& row) {
  Json members = Json::array();
  for (const auto& m : db.query("SELECT agent_id FROM team_members WHERE team_id = ? ORDER BY position, agent_id",
                                {row["id"]})) {
    members.push_back(m["agent_id"]);
  }
  return Json{{"id", row["id"]},
              {"name", text_of(row["name"])},
              {"project_id", row["project_id"]},
              {"template_id", row["template_id"]},
              {"agent_ids", members}};
}

// A linear search of the catalog's agent templates; nullptr when no id matches.
const Json* agent_template(int64_t id) {
  for (const auto& t : agent_templates()) {
    if (t["id"] == id) return &t;
  }
  return nullptr;
}

// The skill ids of `list` that the depot holds, in order, each once.
Json known_skills(sdk::Database& db, const Json& list) {
  Json out = Json::array();
  for (const auto& id : list) {
    if (!id.is_number_integer()) continue;
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    if (!db.query_one("SELECT 1 FROM skills WHERE id = ?", {id}).is_null()) out.push_back(id);
  }
  return out;
}

// Throws KeyError when models::get_project finds no project with that id.
void require_project(sdk::Database& db, int64_t project_id) {
  if (!models::get_project(db, project_id)) unknown("project", project_id);
}

// An empty name falls back to the template's name. template_id records the template, and skill_ids
// are filtered to existing skills and stored as JSON text. Returns the new row id.
int64_t insert_agent(sdk::Database& db, int64_t project_id, const Json& t, const std::string& name) {
  db.exec(
      "INSERT INTO agents (project_id, name, role, description, system_prompt, llm_provider, llm_model, color, "
      "template_id, skill_ids) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {project_id, name.empty() ? t["name"] : Json(name), t["role"], t["description"], t["system_prompt"],
       t["llm_provider"], t["llm_model"], t["color"], t["id"], known_skills(db, t["skill_ids"]).dump()});
  return db.last_insert_id();
}

// One text field of a change; ValueError when it is not text.
std::string change_text(const std::string& key, const Json& value) {
  if (!value.is_string()) throw py::ValueError("The field '" + key + "' must be text.");
  return value.get<std::string>();
}

}  // namespace

void ensure_schema(sdk::Database& db) {
  models::ensure_schema(db);
  // Once version 1 is recorded this returns at once, so the seeding and registry refresh below run
  // only in the call that performs the migration.
  if (db.schema_version(kComponent) >= 1) return;
  // Version 1 creates all four tables. The primary key of team_members lets an agent appear at
  // most once per team.
  db.migrate(kComponent, {{1,
                           "CREATE TABLE IF NOT EXISTS skills ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',"
                           " icon TEXT NOT NULL DEFAULT '', color TEXT NOT NULL DEFAULT '', role TEXT,"
                           " is_global INTEGER NOT NULL DEFAULT 1);"
                           "CREATE TABLE IF NOT EXISTS agents ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, name TEXT NOT NULL,"
                           " role TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',"
                           " system_prompt TEXT NOT NULL DEFAULT '', llm_provider TEXT NOT NULL DEFAULT '',"
                           " llm_model TEXT NOT NULL DEFAULT '', color TEXT NOT NULL DEFAULT '', template_id INTEGER,"
                           " skill_ids TEXT);"
                           "CREATE INDEX IF NOT EXISTS agents_project ON agents (project_id);"
                           "CREATE TABLE IF NOT EXISTS teams ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, name TEXT NOT NULL,"
                           " template_id INTEGER);"
                           "CREATE TABLE IF NOT EXISTS team_members ("
                           " team_id INTEGER NOT NULL, agent_id INTEGER NOT NULL, position INTEGER NOT NULL,"
                           " PRIMARY KEY (team_id, agent_id));"}});
  // The depot starts with the catalog's skills (kept by their ids; a second opener inserts nothing again).
  db.transaction([&] {
    // The catalog's is_global is read as a boolean and stored as 1 or 0.
    for (const auto& s : catalog()["skills"]) {
      db.exec("INSERT OR IGNORE INTO skills (id, name, description, icon, color, role, is_global) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)",
              {s["id"], s["name"], s["description"], s["icon"], s["color"], s["role"], s["is_global"].get<bool>() ? 1 : 0});
    }
  });
  // Publishes the seeded skills to the in-memory store.
  refresh_skill_registry(db);
}

// ---- Templates ------------------------------------------------------------------------------------------------

const Json& agent_templates() { return catalog()["agent_templates"]; }
const Json& team_templates() { return catalog()["team_templates"]; }

std::optional<Json> team_template(int64_t template_id) {
  for (const auto& t : team_templates()) {
    // Returns a copy of the matching template.
    if (t["id"] == template_id) return t;
  }
  return std::nullopt;
}

int64_t default_team_template(const std::string& project_type, const std::string& framework) {
  const Json& d = catalog()["default_team"];
  // The framework takes precedence over the project type, and both are trimmed and lowercased. For
  // example, framework " React " looks up "react" under by_framework. The type is tried only when
  // that lookup misses, and fallback comes last.
  const std::string fw = py::lower(py::strip(framework)), type = py::lower(py::strip(project_type));
  if (!fw.empty() && d["by_framework"].contains(fw)) return d["by_framework"][fw].get<int64_t>();
  if (!type.empty() && d["by_type"].contains(type)) return d["by_type"][type].get<int64_t>();
  return d["fallback"].get<int64_t>();
}

// ---- Skills ---------------------------------------------------------------------------------------------------

Json list_skills(sdk::Database& db, const std::string& role) {
  ensure_schema(db);
  // With a role given, skills with a null or empty role are included as well as that role's own
  // skills.
  Json rows = role.empty() ? db.query("SELECT * FROM skills ORDER BY id")
                           : db.query("SELECT * FROM skills WHERE role = ? OR role IS NULL OR role = '' ORDER BY id",
                                      {role});
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(skill_of(r));
  return out;
}

std::optional<Json> get_skill(sdk::Database& db, int64_t skill_id) {
  ensure_schema(db);
  Json row = db.query_one("SELECT * FROM skills WHERE id = ?", {skill_id});
  if (row.is_null()) return std::nullopt;
  return skill_of(row);
}

Json create_skill(sdk::Database& db, const std::string& name, const std::string& description, const std::string& icon,
                  const std::string& color, const std::string& role, bool is_global) {
  // A whitespace-only name is refused before the database is touched.
  if (py::strip(name).empty()) throw py::ValueError("A skill needs a name.");
  ensure_schema(db);
  const int64_t id = db.transaction([&] {
    db.exec("INSERT INTO skills (name, description, icon, color, role, is_global) VALUES (?, ?, ?, ?, ?, ?)",
            {name, description, icon, color, role.empty() ? Json() : Json(role), is_global ? 1 : 0});
    return db.last_insert_id();
  });
  // The refresh runs after the transaction, so the registry includes the new row.
  refresh_skill_registry(db);
  return *get_skill(db, id);
}

std::optional<Json> update_skill(sdk::Database& db, int64_t skill_id, const Json& fields) {
  if (!fields.is_object()) throw py::ValueError("The changes must be an object of fields.");
  ensure_schema(db);
  // Changes are applied to a copy of the row and validated before the UPDATE, so one bad field
  // throws and writes nothing.
  const bool found = db.transaction([&] {
    Json row = db.query_one("SELECT * FROM skills WHERE id = ?", {skill_id});
    if (row.is_null()) return false;
    for (const auto& [key, value] : fields.items()) {
      if (key == "role") {
        if (!value.is_null() && !value.is_string()) throw py::ValueError("The field 'role' must be text.");
        // An empty role text is stored as null, the same as an explicit null.
        row["role"] = value.is_string() && !value.get<std::string>().empty() ? value : Json();
      } else if (key == "is_global") {
        if (!value.is_boolean()) throw py::ValueError("The field 'is_global' must be true or false.");
        row["is_global"] = value.get<bool>() ? 1 : 0;
      } else if (key == "name" || key == "description" || key == "icon" || key == "color") {
        row[key] = change_text(key, value);
      } else {
        // Any unknown key fails the whole change. For example, {"name":"x","id":5} throws because
        // of "id".
        throw py::ValueError("A skill has no field '" + key + "'.");
      }
    }
    // The check runs on the merged row, so a change to a blank name is refused.
    if (py::strip(text_of(row["name"])).empty()) throw py::ValueError("A skill needs a name.");
    db.exec("UPDATE skills SET name = ?, description = ?, icon = ?, color = ?, role = ?, is_global = ? WHERE id = ?",
            {row["name"], row["description"], row["icon"], row["color"], row["role"], row["is_global"], skill_id});
    return true;
  });
  if (!found) return std::nullopt;
  refresh_skill_registry(db);
  return get_skill(db, skill_id);
}

bool delete_skill(sdk::Database& db, int64_t skill_id) {
  ensure_schema(db);
  const bool found = db.transaction([&] {
    // exec returns the number of rows changed; 0 means there is no such skill.
    if (db.exec("DELETE FROM skills WHERE id = ?", {skill_id}) == 0) return false;
    // Agents that still list the deleted id have it removed. For example, [2,5,2] becomes [5] when
    // 2 is deleted. Columns that are not JSON arrays are left alone, and lists that did not change
    // are not rewritten.
    for (const auto& row : db.query("SELECT id, skill_ids FROM agents WHERE skill_ids IS NOT NULL")) {
      Json ids = skill_ids_of(row["skill_ids"]);
      if (!ids.is_array()) continue;
      Json kept = Json::array();
      for (const auto& id : ids) {
        if (id != skill_id) kept.push_back(id);
      }
      if (kept.size() != ids.size()) db.exec("UPDATE agents SET skill_ids = ? WHERE id = ?", {kept.dump(), row["id"]});
    }
    return true;
  });
  if (found) refresh_skill_registry(db);
  return found;
}

// Rebuilds the whole registry from the table, keyed by the decimal id, with tool_type set to null
// in each record. The store's skills are then replaced in one call.
void refresh_skill_registry(sdk::Database& db) {
  core::store::SkillRegistry registry;
  for (const auto& row : db.query("SELECT * FROM skills ORDER BY id")) {
    Json record = skill_of(row);
    record["tool_type"] = nullptr;
    registry.emplace(std::to_string(row["id"].get<int64_t>()), std::move(record));
  }
  core::store::set_skills(std::move(registry));
}

// ---- Agents ---------------------------------------------------------------------------------------------------

Json list_agents(sdk::Database& db, int64_t project_id) {
  ensure_schema(db);
  Json out = Json::array();
  for (const auto& r : db.query("SELECT * FROM agents WHERE project_id = ? ORDER BY id", {project_id})) {
    out.push_back(agent_of(r));
  }
  return out;
}

std::optional<Json> get_agent(sdk::Database& db, int64_t agent_id) {
  ensure_schema(db);
  Json row = db.query_one("SELECT * FROM agents WHERE id = ?", {agent_id});
  if (row.is_null()) return std::nullopt;
  return agent_of(row);
}

Json create_agent(sdk::Database& db, int64_t project_id, int64_t template_id, const std::string& name) {
  ensure_schema(db);
  // The template is looked up before the transaction. Inside it, the project is checked first, so
  // an unknown project is reported before an unknown template.
  const Json* t = agent_template(template_id);
  const int64_t id = db.transaction([&] {
    require_project(db, project_id);
    if (t == nullptr) unknown("agent template", template_id);
    return insert_agent(db, project_id, *t, name);
  });
  return *get_agent(db, id);
}

std::optional<Json> update_agent(sdk::Database& db, int64_t agent_id, const Json& fields) {
  if (!fields.is_object()) throw py::ValueError("The changes must be an object of fields.");
  static constexpr std::array<const char*, 7> kTexts = {"name",         "role",      "description", "system_prompt",
                                                         "llm_provider", "llm_model", "color"};
  ensure_schema(db);
  const bool found = db.transaction([&] {
    Json row = db.query_one("SELECT * FROM agents WHERE id = ?", {agent_id});
    if (row.is_null()) return false;
    for (const auto& [key, value] : fields.items()) {
      if (key == "skill_ids") {
        // Null clears the list.
        if (value.is_null()) {
          row["skill_ids"] = nullptr;
          continue;
        }
        if (!value.is_array()) throw py::ValueError("skill_ids must be a list of skill ids.");
        // Every entry must be the integer id of an existing skill. The array is stored as given,
        // including any duplicates.
        for (const auto& id : value) {
          if (!id.is_number_integer()) throw py::ValueError("skill_ids must be a list of skill ids.");
          if (db.query_one("SELECT 1 FROM skills WHERE id = ?", {id}).is_null()) {
            throw py::ValueError("No such skill: " + id.dump());
          }
        }
        row["skill_ids"] = value.dump();
      } else if (const std::string name = key;
                 std::find_if(kTexts.begin(), kTexts.end(), [&](const char* k) { return name == k; }) != kTexts.end()) {
        row[key] = change_text(key, value);
      } else {
        throw py::ValueError("An agent has no field '" + key + "'.");
      }
    }
    // The check runs on the merged row, so a blank name is refused even when it came from this
    // change.
    if (py::strip(text_of(row["name"])).empty()) throw py::ValueError("An agent needs a name.");
    db.exec(
        "UPDATE agents SET name = ?, role = ?, description = ?, system_prompt = ?, llm_provider = ?, llm_model = ?, "
        "color = ?, skill_ids = ? WHERE id = ?",
        {row["name"], row["role"], row["description"], row["system_prompt"], row["llm_provider"], row["llm_model"],
         row["color"], row["skill_ids"], agent_id});
    return true;
  });
  if (!found) return std::nullopt;
  return get_agent(db, agent_id);
}

bool delete_agent(sdk::Database& db, int64_t agent_id) {
  ensure_schema(db);
  return db.transaction([&] {
    if (db.exec("DELETE FROM agents WHERE id = ?", {agent_id}) == 0) return false;
    // Deleting an agent also removes its team memberships. The teams themselves remain, possibly
    // empty.
    db.exec("DELETE FROM team_members WHERE agent_id = ?", {agent_id});
    return true;
  });
}

// ---- Teams ----------------------------------------------------------------------------------------------------

Json list_teams(sdk::Database& db, int64_t project_id) {
  ensure_schema(db);
  Json out = Json::array();
  for (const auto& r : db.query("SELECT * FROM teams WHERE project_id = ? ORDER BY id", {project_id})) {
    out.push_back(team_of(db, r));
  }
  return out;
}

Json create_team(sdk::Database& db, int64_t project_id, const std::string& name) {
  if (py::strip(name).empty()) throw py::ValueError("A team needs a name.");
  ensure_schema(db);
  return db.transaction([&] {
    require_project(db, project_id);
    db.exec("INSERT INTO teams (project_id, name) VALUES (?, ?)", {project_id, name});
    // The new team comes back with an empty agent_ids list.
    return team_of(db, db.query_one("SELECT * FROM teams WHERE id = ?", {db.last_insert_id()}));
  });
}

Json add_team_member(sdk::Database& db, int64_t team_id, int64_t agent_instance_id) {
  ensure_schema(db);
  return db.transaction([&] {
    const Json team = db.query_one("SELECT * FROM teams WHERE id = ?", {team_id});
    if (team.is_null()) unknown("team", team_id);
    const Json agent = db.query_one("SELECT project_id FROM agents WHERE id = ?", {agent_instance_id});
    if (agent.is_null()) unknown("agent", agent_instance_id);
    // The agent and the team must belong to the same project.
    if (agent["project_id"] != team["project_id"]) {
      throw py::ValueError("Agent " + std::to_string(agent_instance_id) + " belongs to another project than team " +
                           std::to_string(team_id) + ".");
    }
    // A repeated membership raises FileExistsError before the insert is attempted.
    if (!db.query_one("SELECT 1 FROM team_members WHERE team_id = ? AND agent_id = ?", {team_id, agent_instance_id})
             .is_null()) {
      throw py::FileExistsError("Agent " + std::to_string(agent_instance_id) + " is already in team " +
                                std::to_string(team_id) + ".");
    }
    // The new member goes after the highest position. An empty team gives 1, and positions 1 and 2
    // give 3.
    db.exec("INSERT INTO team_members (team_id, agent_id, position) "
            "VALUES (?, ?, (SELECT COALESCE(MAX(position), 0) + 1 FROM team_members WHERE team_id = ?))",
            {team_id, agent_instance_id, team_id});
    // `team` was read before the insert, but team_of queries the members again, so the result
    // includes the new agent.
    return team_of(db, team);
  });
}

Json apply_team_template(sdk::Database& db, int64_t template_id, int64_t project_id) {
  ensure_schema(db);
  const auto tt = team_template(template_id);
  return db.transaction([&] {
    require_project(db, project_id);
    // An unknown template is reported only after the project check.
    if (!tt) unknown("team template", template_id);
    db.exec("INSERT INTO teams (project_id, name, template_id) VALUES (?, ?, ?)", {project_id, (*tt)["name"], template_id});
    const int64_t team_id = db.last_insert_id();
    Json agents = Json::array();
    int64_t position = 0;
    for (const auto& member : (*tt)["members"]) {
      const Json* t = agent_template(member["template_id"].get<int64_t>());
      // Members whose template id is not in the catalog are skipped, and positions keep counting
      // without a gap.
      if (t == nullptr) continue;
      // An empty name makes each agent take its template's name.
      const int64_t agent_id = insert_agent(db, project_id, *t, {});
      db.exec("INSERT INTO team_members (team_id, agent_id, position) VALUES (?, ?, ?)", {team_id, agent_id, ++position});
      agents.push_back(agent_of(db.query_one("SELECT * FROM agents WHERE id = ?", {agent_id})));
    }
    return Json{{"team_id", team_id}, {"agents", agents}};
  });
}

Json reset_team(sdk::Database& db, int64_t project_id) {
  ensure_schema(db);
  return db.transaction([&] {
    // All of the project's memberships, teams and agents are deleted, and then the default
    // template for its type and framework is applied, all within this transaction.
    const auto project = models::get_project(db, project_id);
    if (!project) unknown("project", project_id);
    db.exec("DELETE FROM team_members WHERE team_id IN (SELECT id FROM teams WHERE project_id = ?)", {project_id});
    db.exec("DELETE FROM teams WHERE project_id = ?", {project_id});
    db.exec("DELETE FROM agents WHERE project_id = ?", {project_id});
    const int64_t template_id = default_team_template(project->project_type, project->framework);
    Json applied = apply_team_template(db, template_id, project_id);
    return Json{{"team_template_id", template_id},
                {"team_template_name", (*team_template(template_id))["name"]},
                {"team_id", applied["team_id"]},
                {"agents", applied["agents"]}};
  });
}

}  // namespace core::agents
