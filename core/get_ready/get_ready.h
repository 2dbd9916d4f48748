// The background installer's catalogue of big packages and its state: which packages are installed and which are
// still being installed, kept in <runtime home>/get_ready/state.json ({"installed": [...], "installing": [...]}).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
}

namespace core::get_ready {

using qov::Json;

struct Package {
  std::string id;
  std::string label;
  int64_t download_mb;
  int64_t minutes;
};

// The installable packages, by id, in catalogue order: web, apple, android, pictures, games.
const std::vector<Package>& BY_ID();
const Package* find(const std::string& id);

// A package's row: "id", "label", "size_text" ("450 MB", "12.5 GB"), "download_mb", "minutes". KeyError for an id
// outside the catalogue.
Json package_row(const std::string& id);
// Every row, in catalogue order.
Json catalog();

// Whether the package is installed / still being installed. KeyError for an id outside the catalogue; ValueError
// when the state file is not what this installer writes.
bool package_ready(const std::filesystem::path& runtime_home, const std::string& id);
bool in_progress(const std::filesystem::path& runtime_home, const std::string& id);

// Records the package's state: "installed", "installing" or "none".
void mark(const std::filesystem::path& runtime_home, const std::string& id, const std::string& state);

}  // namespace core::get_ready
