// core.gamedev.action_rpg_pack — every picture of a hand-painted top-down action RPG: the plan and its price
// (plan, from_design, _style, weapon_of, weapon_length, boss_body), the paid painting through the image service
// (make_art, _trim) and the paid touch-ups of a finished game (upgrade_art, repaint_weapon).
//
// The kit's tables are fixed at load. Its five know-how texts are not held here: __getattr__ asks the recipe store
// (core.recipes `get`) for them on every use. The planning functions are pure; the paid ones refuse without the
// caller's explicit go-ahead, check what could fail after paying before the first call, and raise a PaidStepFailed
// carrying what the calls already made cost when a later one fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/function.h"

namespace sdk {
struct Module;
struct ModuleContext;
}

namespace core::gamedev::action_rpg_pack {

using qov::Json;

// ---- Tables ------------------------------------------------------------------------------------------------------

const Json& PRICE();                  // {"flare_medium": 0.014, ...}: US dollars a picture, by model and call
const std::string& CAM();             // the camera line of every prompt but the blade's
const std::string& SPRITE();          // the sprite line of every prompt
const Json& WEAPONS();                // weapon word -> description, English then Turkish
const Json& WEAPON_LENGTH();          // weapon word -> the length factor the hero's weapon is drawn at
const std::vector<std::string>& QUADRUPED_WORDS();
const std::vector<std::string>& UI_ORDER();
const std::vector<std::string>& SKILL_ICONS();
const std::vector<std::string>& QUAD_ORDER();
const std::vector<std::string>& VFX_ORDER();
const std::string& _DISPLAY();        // the game's display settings, five lines
const Json& _RECIPE_NAMES();          // know-how name (_BACK, _QUAD, _VFX, _SIDE, _UI) -> recipe id

// The default palette words of the style line and of the painted sheets.
inline constexpr const char* kDefaultPalette = "moss green, deep teal and warm amber";

// The know-how text `name` (a key of _RECIPE_NAMES), read from core.recipes at each call; AttributeError naming
// `name` for any other name. Errors of the recipe store reach the caller.
std::string __getattr__(const std::string& name);

// ---- Planning (pure) ---------------------------------------------------------------------------------------------

// The kit's inputs read from the concept canon and the design record (each an object or null): title, tone,
// palette, hero, setting, enemy, boss, rooms and one room_<n> place per level aspect with a "Where:" clause.
Json from_design(const Json& canon, const Json& design);

// The ArtPlan of a game: {title, boss_name, weapon_length, style, items, sheets, quadruped_boss, rooms,
// room_settings, seed, cost_usd}. `rooms` null or 0 takes the canon's (else 3); a negative count from any source
// is a ValueError.
Json plan(const Json& canon, std::optional<int64_t> rooms, int64_t seed, const Json& design);

// The style line every prompt of the plan carries.
std::string _style(const Json& canon);
// The WEAPONS description of the weapon the texts name (empty and null texts skipped), or none.
std::optional<std::string> weapon_of(const Json& texts);
// The length factor of a weapon description; 0.62 when it names none of WEAPON_LENGTH's words.
double weapon_length(const std::string& desc);
// "quadruped" when the canon's boss, boss name or title holds one of QUADRUPED_WORDS, else "creature".
std::string boss_body(const Json& canon);

// ---- Paid steps --------------------------------------------------------------------------------------------------

// What the image calls of one paid step cost: {steps: [{step, usd}], usd}, each in US dollars to 3 places.
struct CostLog {
  Json steps = Json::array();
  void add(const std::string& step, double usd);
  double total() const;
  Json to_json() const;
};

// A paid step that failed after some of its calls were made (and paid): the failure's text, and what was paid.
class PaidStepFailed : public py::RuntimeError {
 public:
  PaidStepFailed(const std::string& message, Json cost) : py::RuntimeError(message), cost(std::move(cost)) {}
  Json cost;  // the CostLog of the calls already paid
};

// Paints every picture of plan `p` into the art folders under `dest` (with `go_ahead`; PermissionError without,
// before any folder or call) and returns the CostLog. `canon` may give the interface sheet's setting.
Json make_art(const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead, const Json& canon);

// `png` trimmed to its visible box (alpha 20 and up) and resized to `height` pixels, as PNG bytes.
std::string _trim(std::string_view png, int64_t height);

// The side view and the painted interface of an art folder that lacks them; the CostLog of the calls made.
Json upgrade_art(const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead, const Json& canon);
// The plan's blade painted again into _raw/blade.png and art_rig/blade.png; {usd}.
Json repaint_weapon(const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead);

// ---- The region and the Godot project ----------------------------------------------------------------------------

// Paints the rooms of the game's region over their sketches into the folder `room` of `dest` (with `go_ahead`;
// PermissionError without, before any folder or call): a plate <room>.png (RGB) and <room>.sketch.txt per room and
// the region record <name>.json. The rooms are `given` ([rooms, links, start] of core.gamedev.room_layout) or,
// when that is null or empty, generated from the plan's `rooms` and `seed`. Room names and `name` must be plain
// file names, and the plan must hold a room setting for every room (ValueError before anything is paid). Three
// workers paint; after a failure no further room starts and the first failing room's error is raised once the
// rooms under way have ended, with no region file written; when that error is the service's (a RuntimeError) and
// rooms were already painted, it is raised as a PaidStepFailed with the same text, carrying what they cost. Returns {rooms: [{room, usd, adopted, fit}], check, usd}.
Json make_region(const sdk::ModuleContext& ctx, const std::filesystem::path& dest, const Json& p, bool go_ahead,
                 const std::string& name, const Json& given);

// The kit's own folder of Godot files: blocks/ (arpg_*.gd and the named blocks) and gym/arpg/gym.gd, the game
// template. It is action_rpg/ beside the level blocks folder (core.gamedev.level_plan_cards BLOCKS_DIR).
std::filesystem::path HERE();

// Turns the Godot project `godot_dir` (in the game's project folder) into the kit's painted action RPG: the blocks
// into scripts/qov, the template as game.gd, game.tscn, game_args.gd (the launch settings: `region`, the safe title,
// the boss's _safe name and `weapon_len`, each an escaped GDScript string), the art folders of `art_dir` (those not
// beginning with "_"), and project.godot's display section, texture filter and main scene. Then the sound (when
// `sound`), the interface theme, the dialogue and the windows from the game's canon and design records, and a
// headless import (time-out $QOV_GODOT_IMPORT_TIMEOUT seconds, else 600). Returns {installed, main_scene, region,
// [sound], ui_theme {mood, fonts}, dialogue, windows, imported}.
Json install(const std::filesystem::path& godot_dir, const std::filesystem::path& art_dir, const std::string& title,
             const std::string& region, const std::string& boss, bool sound, double weapon_len);

// The time-out of a headless import of the kit's game in seconds: $QOV_GODOT_IMPORT_TIMEOUT when it is a positive
// number, else 600.
double import_timeout();
// `s` with only ASCII letters, digits and blanks kept, cut to 40 characters, trimmed, its blanks made "_".
std::string _safe(const std::string& s);

sdk::Module module();

}  // namespace core::gamedev::action_rpg_pack
