// core.gamedev.windows — the windows a game opens over its play: pause, skills, gear, victory and defeat, titled
// from the concept canon. Installed into a Godot project as ui/windows.json, which the kit's qov_game_menu.gd,
// qov_skill_tree.gd and qov_build_menu.gd read.
#pragma once

#include <filesystem>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::windows {

using qov::Json;

// Writes the windows of the game of `canon` (a record or null; TypeError otherwise) to ui/windows.json in the Godot
// project (created with its parents): {`title`, `windows`: id -> {title, key, buttons}}. Returns {`path` (the
// file's res:// path), `windows` (their ids in order)}.
Json install(const std::filesystem::path& godot_dir, const Json& canon);

sdk::Module module();

}  // namespace core::gamedev::windows
