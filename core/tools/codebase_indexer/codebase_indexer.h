// core.tools.codebase_indexer — what an agent is told about a project's files before it works: how many there are,
// in which languages, how many lines, and the file tree. Dependency, build and tool folders are pruned (never
// entered), and so are hidden folders and files.
#pragma once

#include <cstdint>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::tools::codebase_indexer {

// Folder names never entered below the project folder (the project folder itself is always entered, whatever
// its name).
bool skipped_folder(const std::string& name);

// The language a file name counts for ("TypeScript", "Swift", ...), or empty for a file of no known language.
std::string language_of(const std::string& filename);

// {"success", "languages" (language -> file count), "total_files", "total_lines", "tree"} over at most
// `max_files` files (in name order, folders before the files beside them); {"success": false, "error"} when the
// folder does not exist or cannot be read.
qov::Json index_codebase(const std::string& project_path, int64_t max_files = 100);

sdk::Module module();

}  // namespace core::tools::codebase_indexer
