// core.gamedev.godot_project — what the server knows about a game project's folder, and the new Godot 4 project of a
// game made by the server.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
struct Route;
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

// ---- the game routes (the command line's `qov game`)
// The folder a game request means: with a project (its number above 0), `project_path` inside the registered
// project's folder ("." or empty: the folder itself); without one, an absolute folder, and only when
// `registered_only` is false (detection reads file names; the engine never runs outside a registered project).
// py::ValueError for a path outside, py::KeyError for an unknown project or a missing folder.
std::string _game_folder(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path,
                         bool registered_only);
// How the game is made, from its files: {"project_id", "project_path", "engine" (godot, unity, unreal, bevy, love,
// web or unknown)} and for Godot "name", "main_scene", "engine_version" (when the files say), "export_presets"
// [{"name", "platform"}], "test_framework" ("gut" or null) and "engine_installed".
qov::Json detect_game(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path);
// What Godot can export for here: {"engine", "engine_installed", "platforms": [{"target", "name",
// "export_platforms", "available", "needs"?}]}.
qov::Json game_platforms(const sdk::ModuleContext& ctx);
// Exports the Godot project for `target_platform` (web, windows, linux, macos, android, ios, or Unity's names
// such as StandaloneOSX) with its export preset, into build/<target>/ of the game's folder; the engine runs up to
// 10 minutes. {"success", "target", "preset", "output", "returncode", "log"}. NotReady without the engine.
qov::Json build_game(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path,
                     const std::string& target_platform);
// Runs the project's GUT tests headless: {"success", "framework", "returncode", "log"}, or success false with a
// message when the project has no GUT. NotReady without the engine.
qov::Json test_game(const sdk::ModuleContext& ctx, int64_t project, const std::string& project_path);

// Raised where the work needs the engine and it is not installed; the route answers 501 not_ready_yet.
class NotReady : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::gamedev::godot_project
