// core.gamedev.ui_theme — the interface theme of a game: its mood read from the concept canon, a palette and font
// families for that mood, the painted interface pieces when the game has painted art; installed into a Godot
// project as ui/qov_theme.json, which the kit's qov_ui_theme.gd turns into a Godot Theme.
#pragma once

#include <filesystem>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::ui_theme {

using qov::Json;

// The moods, each with its palette and fonts, in the order they are tried: the first whose words the canon holds.
const Json& MOODS();

// The theme of a canon (a record or null; TypeError otherwise): {`mood`, `painted`, `palette` {panel, accent, text,
// shade}, `fonts` {title, body, numbers: {family, fallback, size}}, `panels` (the painted pieces as res:// paths, or
// null)}. A canon without any mood's words is "calm".
Json build(const Json& canon, bool painted);

// Writes `theme` (a record holding `mood` and `fonts`; TypeError or ValueError otherwise) to ui/qov_theme.json in
// the Godot project `godot_dir` (created with its parents) and returns the installed theme: `theme` with `path`, the
// file's res:// path.
Json install(const std::filesystem::path& godot_dir, const Json& theme);

// Writes `value` as JSON indented by one space to <godot_dir>/<folder>/<file>, making the folder (py::OSError on
// failure), and returns the file's res:// path. The interface layers (theme, dialogue, windows) write so.
std::string write_project_json(const std::filesystem::path& godot_dir, const std::string& folder,
                               const std::string& file, const Json& value);

sdk::Module module();

}  // namespace core::gamedev::ui_theme
