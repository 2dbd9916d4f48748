// core.db.models — the server's project records: each project (its number, name, type, framework and folder) and its
// configuration values (service ids, deploy target, keys), in the server's database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace sdk {
class Database;
struct Module;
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

// Creates the `projects` and `project_configs` tables when they are missing.
void ensure_schema(sdk::Database& db);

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

sdk::Module module();

}  // namespace core::db::models
