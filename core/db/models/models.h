// core.db.models — the server's project records: each project (its number, name, type, framework and folder) and its
// configuration values (service ids, deploy target, keys), in the server's database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::db::models {

// A project, with the fields of the command line's Project record. `id` is its number (the `seq_id` the
// command line and the routes use); 0 in a record not yet saved.
struct Project {
  int64_t id = 0;
  std::string name;
  std::string description;
  std::string location;      // the project's folder
  std::string project_type;  // "web", "ios", ... or empty when not known
  std::string framework;
};

// Creates the `projects` and `project_configs` tables when they are missing. A project's row also holds its
// profile (`kind`, `platforms`, `engine`, `status`, `capabilities`: null until a profile is set).
void ensure_schema(sdk::Database& db);

// {"id", "name", "description", "location", "project_type", "framework"}.
qov::Json project_json(const Project& project);

// The project store. Each change is one transaction.
// Adds a project and returns it as saved (its new number in `id`). An empty name (after trimming) raises
// py::ValueError.
Project create_project(sdk::Database& db, const std::string& name, const std::string& description = {},
                       const std::string& location = {}, const std::string& project_type = {},
                       const std::string& framework = {});
// Every project, by number.
std::vector<Project> list_projects(sdk::Database& db);
// Changes the fields that `fields` names (any of name, description, location, project_type, framework, each a
// text, and safe_edit_mode, true or false, kept as the project's setting "safe_edit_mode": "on" or "off") and
// returns the project as changed; nullopt when there is no such project. Another key, a value of the wrong type or
// an empty name raises py::ValueError and changes nothing.
std::optional<Project> update_project(sdk::Database& db, int64_t seq_id, const qov::Json& fields);
// Removes the project together with its agents, teams (and their members) and settings, in one transaction;
// false when there is no such project.
bool delete_project(sdk::Database& db, int64_t seq_id);
// The project's Safe Edit Mode as last set through update_project; nullopt when never set.
std::optional<bool> safe_edit_mode(sdk::Database& db, int64_t seq_id);

// True when the server's database has the table (tables of other modules exist once those have run).
bool table_exists(sdk::Database& db, const std::string& table);

// For routes: the project numbered by the path parameter `name`, or an HTTPException (422 for a parameter that is
// not a whole number, 404 with a not_found problem for an unknown project).
int64_t path_id(const std::map<std::string, std::string>& path_params, const std::string& name);
Project require_project(sdk::Database& db, int64_t seq_id);

// GET/POST /projects, PUT/DELETE /projects/{id}.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

// Adds the project (a new number when `id` is 0), or replaces the one of the same number; returns its number.
int64_t save_project(sdk::Database& db, const Project& project);
std::optional<Project> get_project(sdk::Database& db, int64_t seq_id);
// The project's type, or nullopt when there is no such project (or it has none).
std::optional<std::string> project_type(sdk::Database& db, int64_t seq_id);

// Sets one configuration value of a project (`project_id` is the project's number as text, as the rows keep it).
void set_project_config(sdk::Database& db, const std::string& project_id, const std::string& key_name,
                        const std::string& key_value);
// Every (key name, key value) pair of the project, in the order they were first set.
std::vector<std::pair<std::string, std::string>> project_config(sdk::Database& db, const std::string& project_id);

// The project's configuration as [key, value] pairs with the value of a key, secret or token replaced by
// "(configured)": what may be shown.
qov::Json public_project_config(sdk::Database& db, const std::string& project_id);

sdk::Module module();

}  // namespace core::db::models
