// core.gamedev.game_video — films a built game: the engine plays the project's autopilot and writes a movie
// (Godot's --write-movie, 30 frames a second), which ffmpeg turns into an H.264 MP4 per asked width.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::game_video {

inline constexpr int FPS = 30;

// Films `project` (a Godot project folder) for `seconds` of game time, starting `scene` when given (else the
// project's main scene) with the game's own `user_args` after "--". `outputs`: film width (a whole number, as a
// JSON key "720") to the MP4's path. Every film asked for is removed first, so a failed film never leaves an older
// one in its place; each new one is written beside its path and renamed into place. Returns {width: path} of the
// films written (a film ffmpeg could not make is left out). Raises what the engine's run raises (no engine, a
// time-out) and FileNotFoundError when ffmpeg is missing; ValueError for a width that is not a whole number from
// 16 to 7680 or seconds that are not above 0.
qov::Json record(const std::filesystem::path& project, const qov::Json& outputs, double seconds,
                 const std::vector<std::string>& user_args, const std::optional<std::string>& scene = std::nullopt);

sdk::Module module();

}  // namespace core::gamedev::game_video
