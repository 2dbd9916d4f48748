// Readings of a site spec shared by its check and its SQL (inside the site database module).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace core::assistant::site_database {

// object[key], or `empty` when the object lacks it or it is null, false, zero or empty.
qov::Json value_or_empty(const qov::Json& object, const char* key, const qov::Json& empty);
// The database type of a spec column type (any letter case), or nothing for an unknown type.
std::optional<std::string> db_type(const qov::Json& spec_type);
// A table's `anon` entries, each once in their first order (a text counts character by character).
std::vector<qov::Json> anon_of(const std::string& table, const qov::Json& spec);
// A checked table's public actions, each once, in alphabetical order.
std::vector<std::string> actions_of(const std::string& table, const qov::Json& spec);

}  // namespace core::assistant::site_database
