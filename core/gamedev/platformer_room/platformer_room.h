// core.gamedev.platformer_room — the platformer kit: one drawn room written into a Godot 4 project as a real scene.
// The kit folder (platformer_kit/) holds the kit's scripts (the room with its score and autopilot, the hero, the
// enemies, coins and goal; shipped in share/qov/gamedev/platformer) and the looks' pictures and sounds, made here in
// code (platformer_kit/looks/<look>/); each room is one scene, platformer_rooms/<slug>.tscn. With "demo=1" after
// "--" the room's autopilot plays it and prints one line "GYM_METRICS " + {result, time_s, deaths, nudges, coins,
// coins_total}.
//
// The level record is the sketch store's (`level_of`): `style`, optional `theme`, `cols`, `rows`, `cell`, `ground`
// (one text a row, "#" for ground), `hero` ([column, row]) and `things` ({`kind`: coin, enemy or goal, `x`, `y`}).
// Every file is written inside the project folder, never through a link.
#pragma once

#include <filesystem>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::platformer_room {

inline const std::string KIT = "platformer_kit";
inline const std::string ROOMS = "platformer_rooms";

// Where the kit's scripts are read from: $QOV_PLATFORMER_KIT_DIR, else share/qov/gamedev/platformer beside the
// server.
std::filesystem::path KIT_DIR();

// Writes the kit's scripts into `dest`/platformer_kit/scripts, making the folders; FileNotFoundError when the kit's
// scripts cannot be found. {`kit`: "res://platformer_kit", `scripts`: their res:// paths}.
qov::Json write_kit(const std::filesystem::path& dest);

// The scene's name of a room's name: lower-case letters and digits (accents dropped), "_" between words, at most 40
// characters; "room" when nothing is left.
std::string slug(const std::string& name);

// A scene under construction for the level: {`name`, `look` (the res:// folder of the look's pictures and sounds),
// `ext`, `sub`, `nodes`, `ground`, `things`}: the room's root with its script, the sky and the hero placed.
// ValueError for a level the kit cannot lay out.
qov::Json start_scene(const qov::Json& level, const std::string& name);

// Lays the level's ground into the scene: one solid block per rectangle of ground cells (rows of equal runs
// merged). The number of blocks.
std::int64_t add_terrain(qov::Json& scene, const qov::Json& level);

// Places the level's things (coins, enemies, the goal) into the scene; ValueError for a kind the kit lacks. The
// number placed.
std::int64_t add_things(qov::Json& scene, const qov::Json& level);

// Writes the scene as platformer_rooms/<name>.tscn into `dest`; with `new_project` also project.godot, the room its
// main scene and `name` its title (an existing project keeps its own). {`scene`: its res:// path, `things`: the
// placed things, each {`kind`, `x`, `y`, `node`}, `ground`: the blocks laid}.
qov::Json write_scene(const std::filesystem::path& dest, const qov::Json& scene, const qov::Json& level,
                      const std::string& name, bool new_project);

// The look's folder name of a level: its style, and for the painted look with a theme "art_<theme key>".
std::string look_of(const qov::Json& level);

// Makes the look's pictures (sky, ground, top, hero, enemy, coin, goal: PNG) and sounds (jump, coin, hurt, win:
// WAV) into `dest`/platformer_kit/looks/<look>/, the same bytes for the same look. ValueError for a style the kit
// has no look for. {`look`: the folder's res:// path, `files`: the file names}.
qov::Json paint(const std::filesystem::path& dest, const qov::Json& level, const std::string& name);

sdk::Module module();

}  // namespace core::gamedev::platformer_room
