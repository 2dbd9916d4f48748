// core.gamedev.godot_project — what the server knows about a game project's folder.
#pragma once

#include <string>


namespace sdk {
struct Module;
}

namespace core::gamedev::godot_project {

// True when the folder is a one-page web game: an index.html at its top and no engine project of its own
// (no project.godot, Unity ProjectSettings, Unreal .uproject, Xcode project, Cargo.toml or LÖVE main.lua).
// A path that does not exist answers false; a path that exists but is not a folder, or a folder that cannot be
// listed, raises py::OSError.
bool is_web_page_game(const std::string& path);

sdk::Module module();

}  // namespace core::gamedev::godot_project
