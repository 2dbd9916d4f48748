// A static check of a Godot 4 project that we wrote (Godot 4 cannot run here): project.godot in the version 5
// form with its main scene and autoloads present, scenes in the format 3 form with their resources present and
// referred to by id, scripts beginning with their extends line (when they have one), without Godot 3 forms and
// indented with tabs, and every res:// path they name present.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qov::testing {

// What is wrong, one sentence per finding, each naming its file; empty when the project passes.
std::vector<std::string> godot4_problems(const std::filesystem::path& project);

}  // namespace qov::testing
