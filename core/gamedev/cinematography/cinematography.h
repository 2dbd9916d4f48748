// core.gamedev.cinematography — the look card of a game: how it looks in motion (light, time of day, depth,
// atmosphere, colour grade, post effects and camera). Seven named looks and the camera language of eleven camera
// types; the ranking of looks for one game; the cinema record `cinema.json` and its installation into a Godot
// project, where the rig (the autoload QovCinema) builds a 2D look at run time; the targets of the visual
// self-check, the line every build turn is told, and the chat's topic test.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::cinematography {

using qov::Json;

inline const std::string FULL = "full";
inline const std::string PARTIAL = "partial";

// The tables of data/cinematography.json, read once: look id -> LookPreset, camera type -> CameraRules
// {rules, camera {lead, smoothing, vertical_deadzone, shake}}, art style -> dimension, word stem -> shown word.
const Json& PRESETS();
const Json& CAMERA_LANGUAGE();
const Json& _DIM_OF_STYLE();
const Json& _WORD();

// The rig's folder: cinema/ in the installation's building-block folder.
std::filesystem::path RIG_DIR();

// The text in lower case (marks kept).
std::string _fold(const std::string& s);

// "full" for a 2D look while the rig lies in RIG_DIR, else "partial"; KeyError naming an id PRESETS lacks.
std::string support(const Json& preset_id);

// The CameraRules row of a camera type; null, "", an unknown type or a value that is not a text give side_scroller.
const Json& camera_language(const Json& camera);

// The best `count` looks for a game: {dimension, camera, camera_rules, options [{id, label, blurb, dimension,
// support, swatch, why, score}]}. `canon` and `style` are records or null.
Json propose(const Json& canon = nullptr, const Json& style = nullptr, const std::string& idea = "",
             int64_t count = 3);

// The cinema record of a look (a deep copy), with the camera of the style and the overrides merged one level
// deep. ValueError "preset must be one of ..." for an unknown look.
Json config(const std::string& preset_id, const Json& canon = nullptr, const Json& style = nullptr,
            const Json& overrides = nullptr);

// Installs the record into the Godot project `godot_dir`: for a 2D look the rig as
// addons/qov_cinema/qov_cinema.gd (times and mode bits kept) and the QovCinema autoload in project.godot; in every
// case cinema.json at the project root and, when `canon_dir` is given and not empty, there too. project.godot and
// the records are replaced through a temporary sibling. Returns {installed, support, written}.
Json apply(const std::filesystem::path& godot_dir, const Json& cfg,
           const std::optional<std::filesystem::path>& canon_dir = std::nullopt);

// What the visual self-check should see: {temperature, vignette, key_light}, or {} for null or an empty record.
Json targets(const Json& cfg);

// The cinema line of every build turn; for null or an empty record the store's "game_cinema_none" (passed on as
// it is).
Json brief_line(const Json& cfg);

// Whether a chat sentence asks for the look card (and names no work verb).
bool asks_for_cinema(const std::string& prompt);

extern const char* const _ASK;
extern const char* const _WORK;

// The bytes of cinema.json: Python's json.dumps(record, indent=1).
std::string cinema_text(const Json& cfg);

sdk::Module module();

}  // namespace core::gamedev::cinematography
