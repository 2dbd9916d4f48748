// core.gamedev.dialogue — the spoken lines of a game, made from its concept canon and design record: an opening, a
// line on entering each level, the boss's challenge, and the words of victory and defeat, with the painted
// portraits of the art folder where they exist. Installed into a Godot project as dialogue/lines.json, which the
// kit's qov_dialogue.gd shows.
#pragma once

#include <filesystem>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::dialogue {

using qov::Json;

// The lines of a game: {`speakers`: id -> {name, portrait (res:// path or null)}, `intro`, `levels` (one list per
// design level), `boss`, `victory`, `defeat`: lists of {who, text}}. `canon` and `design` are records or null
// (TypeError otherwise); the portraits are the art folder's painted sprites that exist.
Json lines(const std::filesystem::path& art_dir, const Json& canon, const Json& design);

// Writes the lines to dialogue/lines.json in the Godot project (created with its parents) and returns {`path` (the
// file's res:// path), `lines` (how many lines), `speakers` (their ids)}.
Json install(const std::filesystem::path& godot_dir, const std::filesystem::path& art_dir, const Json& canon,
             const Json& design);

sdk::Module module();

}  // namespace core::gamedev::dialogue
