// core.gamedev.godot_project — what the server knows about a game project's folder, and the new Godot 4 project of a
// game made by the server.
#pragma once

#include <string>

#include "lib/json.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::godot_project {

// True when the folder is a one-page web game: an index.html at its top and no engine project of its own
// (no project.godot, Unity ProjectSettings, Unreal .uproject, Xcode project, Cargo.toml or LÖVE main.lua).
// A path that does not exist answers false; a path that exists but is not a folder, or a folder that cannot be
// listed, raises py::OSError.
bool is_web_page_game(const std::string& path);

// A Godot string literal of `s` (GDScript and project.godot read it alike): quotes, backslashes and control
// characters escaped, so that no text can end the string or start a line of its own.
std::string string_literal(const std::string& s);

// Makes the Godot 4 project of the game `name` in `<root>/godot` (with any missing parents): project.godot named
// after the canon's `title` (else `name`), for the compatibility renderer, and a .gitignore of the engine's cache.
// An existing project.godot is replaced. `canon` is a record or null (TypeError otherwise). Returns {`path`,
// `name`}: the project's folder and the name it was given.
qov::Json scaffold(const std::string& name, const std::string& root, const qov::Json& canon);

sdk::Module module();

}  // namespace core::gamedev::godot_project
