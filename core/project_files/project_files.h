// Where a game project keeps its canon: the records (canon.json, design.json, cinema.json, audio.json...) that the
// game cards write beside the project. New projects keep them in `.qov/canon/`; older ones in `canon/`.
#pragma once

#include <filesystem>
#include <string>

#include "sdk/module_context.h"

namespace core::project_files {

// The path of the canon file `name` of the project at `root`: `.qov/canon/<name>` when that file exists or the
// older `canon/<name>` does not, else the older one. `name` must be a plain file name (no folder separator, not
// "." or "..", no NUL, not empty): anything else raises py::ValueError. Nothing is created.
std::filesystem::path canon_file(const std::filesystem::path& root, const std::string& name);

// The project's canon folder `<root>/.qov/canon/`, created with any missing parents; the file system's error
// (py::OSError and its kinds) when it cannot be.
std::filesystem::path canon_dir(const std::filesystem::path& root);

sdk::Module module();

}  // namespace core::project_files
