// core.gamedev.hero_animation — how a game's code moves its hero, read from its scripts: whether it publishes the
// hero for the play check (window.qovGame.player), moves the body through its velocity, and throws the physics
// step away by syncing the body from the sprite inside update().
#pragma once

#include <filesystem>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::hero_animation {

// {"scripts", "publishes_player", "moves_by_velocity", "resets_body"} over the game's .js/.ts/.gd files.
qov::Json motion_of(const std::filesystem::path& folder);

sdk::Module module();

}  // namespace core::gamedev::hero_animation
