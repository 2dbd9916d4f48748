// Rooms seen from the side, with gravity: the room to start from and a jump-reach walk of a drawn game over solid
// ground (#), one-way platforms (=), ladders (H), spikes (^), pickups (*), the double jump and dash pickups (J, K)
// and their gates (j, k), through the doors (D) that the game's links join.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace core::gamedev::side_rooms {

// How far the hero jumps, in cells: `up` and `across`; with a double jump, `DOUBLE` `up`; the dash adds 2 across.
const qov::Json& JUMP();
const qov::Json& DOUBLE();

// The side view's room to start from: 24 by 16 cells, a floor two cells deep with air above.
std::vector<std::string> blank();

// One room for check_game: {`id`, `rows`} (every row in its text form). `rows` must be a list.
qov::Json parse(const qov::Json& rows, const std::string& room_id);

// Walks the game from the hero start. `parsed`: room id to parsed room, in tab order; `pairs`: door links
// [room a, side a, room b, side b]; `name`: room id to name. Returns {`problems`, `warnings`, `abilities` (ability
// to the room whose pickup gives it, for the abilities the hero gets), `order` (those pickups in the order the
// hero gets them, each {`ability`, `room`})}. Findings about one room begin with its name and ": " in a game of two
// or more rooms:
//   problems: "put exactly one hero start"; "only one hero start, please" (+ " in the whole game");
//             "the double jump gate comes before its pickup: the hero cannot get past it" (likewise "dash");
//             "the boss cannot be reached"; "<room> cannot be reached from the hero's room: link one of its doors";
//             "<room>: the <side> door leads nowhere: pick where it leads";
//   warnings: "an enemy cannot be reached", "a pickup cannot be reached" (once a room),
//             "no boss: the game ends when every room is cleared".
qov::Json check_game(const qov::Json& parsed, const qov::Json& pairs, const qov::Json& name);

// Writes a playable Godot 4 project of the rooms into `dest` (made with its parents when missing): project.godot,
// one scene per room (rooms/<id>.tscn, the hero's room the main scene), the game's scripts (scripts/), and
// world.json with the rooms, links, names, the World map's additions (`extra`: room id -> {objects, area}), the
// colours of the placeholder art (from the `world` line) and the autopilot's route. With "demo=1" after "--" the
// autopilot plays the rooms along the route and prints one line "GYM_METRICS " + {result, time_s, nudges, deaths,
// abilities, rooms}, then quits ("max=<seconds>" of game time bounds it). Returns {`project`, `main_scene`,
// `rooms`: one {`id`, `name`, `scene`} per room in tab order}. ValueError when no room is given.
qov::Json build_godot(const std::filesystem::path& dest, const qov::Json& parsed, const qov::Json& links,
                      const std::string& title, const std::string& world, const qov::Json& names,
                      const qov::Json& extra);

}  // namespace core::gamedev::side_rooms
