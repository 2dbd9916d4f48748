// core.db.models — removing a project's configuration value (the rest of the project store is in models.h).
#pragma once

#include <string>

namespace sdk {
class Database;
}

namespace core::db::models {

// Removes one configuration value of a project (`project_id` is the project's number as text); false when it was
// not set.
bool delete_project_config(sdk::Database& db, const std::string& project_id, const std::string& key_name);

}  // namespace core::db::models
