// Sketch to game: a game drawn on the sketch page (rooms of one-character tiles, doors that join them, one line
// about the world) read back by fixed rules: the rooms cleaned, the doors paired, the checks, the reading with its
// summary and labelled boxes, and the rooms sent to a game project's level flow.
//
// Every value crosses as JSON holding what the page stored; texts are measured in characters (code points), and
// values are taken in their Python text forms (a null reads "None"), as the stored sketches were written.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/gamedev/flow/flow.h"
#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
}

namespace core::assistant::sketch::game {

using qov::Json;

// ---- Tables ------------------------------------------------------------------------------------------------------
inline constexpr std::int64_t GRID_COLS = 24, GRID_ROWS = 16;  // GRID: the default room size
inline constexpr std::int64_t CELL = 32;                        // pixels a cell
inline constexpr std::int64_t MAX_ROOMS = 12;
const Json& GRID();          // [24, 16]
const Json& TILES();         // tile to [label, colour, kind]
const Json& SIDE_TILES();
const Json& GENRES();        // genre key to label
const Json& SIDES();         // side letter to word
const Json& OBJECT_CHARS();  // genre to the tiles that may carry a behaviour
const Json& ARRIVE_FACING(); // `_ARRIVE_FACING`: arrival side to the way the player faces

// ---- Genres and grids --------------------------------------------------------------------------------------------
std::string genre_of(const Json& s);
const Json& tiles_of(const std::string& genre);
Json blank(const std::string& genre = "topdown");  // a list of rows (the side view's own start room for "side")
Json rows_(const Json& rows, const std::string& genre, const Json& grid = nullptr);  // `_rows`
Json grid_of(const Json& v);                                                          // `_grid_of`: [c, r] or null

// ---- Sources, marks and tile maps --------------------------------------------------------------------------------
Json source_of(const Json& v);   // `_source_of`: the record, or null
Json marks_of(const Json& v);    // `_marks_of`
Json tilemap_of(const Json& v);  // `_tilemap_of`

// ---- Rooms -------------------------------------------------------------------------------------------------------
Json rooms_of(const Json& s);
Json clean_rooms(const Json& rooms, const std::string& genre);
Json rows_of(const Json& s);
Json objects_of(const Json& rows, const Json& raw, const std::string& genre);
std::string kind_of(const std::string& ch);

// ---- Doors -------------------------------------------------------------------------------------------------------
Json door_sides(const Json& rows);
// [pairs, problems]
Json link_pairs(const Json& rooms);

// ---- Checks, regions, reading ------------------------------------------------------------------------------------
// `_check_topdown`: the problems; the warnings are appended to `warnings`.
Json check_topdown(const Json& rooms, const Json& pairs, const Json& name, Json& warnings);
// `_regions`: `door_info` maps "room id|side" keys (door_key below: "room_1,E") to {`label`, `to`}.
Json regions(const Json& room, const Json& tiles, const Json& door_info);
std::string door_key(const std::string& room, const std::string& side);
Json read(const sdk::ModuleContext& ctx, const Json& s);

// ---- Level flow --------------------------------------------------------------------------------------------------
Json to_flow(const Json& s, core::gamedev::flow::FlowGraph& g, const Json& known = nullptr);

// ---- Build record ------------------------------------------------------------------------------------------------
// The build's progress is the record `game` of the sketch (`SketchBuild`): state, step, steps, error, video, genre,
// project, godot, metrics, usd, minutes, title, rooms and the runners' own fields, plus `at` at every write.

// The five steps of the platformer build, in order.
const Json& PLATFORMER_STEPS();
// Merges `kw` into the sketch's build record, sets `at`, and rewrites the sketch's file whole (under the sketch's
// lock, so a page save in between is not lost). KeyError for a sketch that was never saved.
void _set(const sdk::ModuleContext& ctx, const std::string& sid, const Json& kw = Json::object());
// Moves the steps whose `key` is `key` to `state` (a "running" step keeps its start time in the entry, under a
// private key never written; an ending step gets `s`), sets their `detail` (from `words` = [detail key, numbers]
// through the English template, else `detail`), and writes the list without the start times, with `step` = the
// step's English label while it runs, and `kw`. ValueError for a field of `kw` given twice.
void _step(const sdk::ModuleContext& ctx, const std::string& sid, Json& steps, const std::string& key,
           const std::string& state, const Json& detail = nullptr, const Json& words = nullptr,
           const Json& kw = Json::object());
// The stored build record plus `running` (whether the sketch's build thread is alive); {state: "none", running}
// before the first build.
Json status(const sdk::ModuleContext& ctx, const std::string& sid);

// ---- Build start, price and play ---------------------------------------------------------------------------------
inline constexpr double PRICE_HINT = 0.6;       // the top-down build of one room, US dollars
inline constexpr double PRICE_PER_ROOM = 0.06;  // each further room
// What the build will cost: 0.0 for the side view and the platformer, else the top-down price by rooms.
double price(const Json& s);
// Checks the kept reading, writes the record "running" and starts the sketch's build thread (one a sketch: while
// it is alive, the status only). Refusals (sketch::Refusal): "read the rooms and approve them first", "fix the
// rooms first: ...", "describe the world in one line first". The status.
Json start(const sdk::ModuleContext& ctx, const std::string& sid);
// The build thread's body: the runner by genre; any failure becomes the record's "failed" state.
void _build(const sdk::ModuleContext& ctx, const std::string& sid);
// Opens a finished room in the engine's window: {pid, scene, path}. Refusal "build the room first".
Json play(const sdk::ModuleContext& ctx, const std::string& sid);
// "<type name>: <first 300 characters of the message>", with key-like tokens (sk-..., Bearer ...) masked.
std::string failure_text(const std::exception& e);
// Whether the sketch's build thread is alive; the sketches whose thread is.
bool build_alive(const std::string& sid);
std::vector<std::string> running_builds();
// Waits until no build thread is alive (a `qov-server call` of `start` waits for its build before exiting).
void wait_for_builds();

// ---- Side view build ---------------------------------------------------------------------------------------------
// The World map's additions of each room: room id -> {objects, area}, in tab order. `rooms`: cleaned rooms.
Json side_extra(const Json& rooms);
// Writes the side view's Godot project into `dest` and imports it; `side_rooms.build_godot`'s answer.
Json build_side(const Json& s, const std::filesystem::path& dest);
// The "side" runner: build, import, autopilot run, film, record.
void _run_side(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s,
               const std::filesystem::path& folder);
// The autopilot's metrics: the JSON object after "GYM_METRICS " on the first line that begins with it, null for
// a literal null, {result: "no_metrics"} when no line does; ValueError for any other JSON or text that is not JSON.
Json _metrics_of(const std::string& out);
// How long the side view's film runs, in seconds: the autopilot's `time_s` (20 when it has none) and four more,
// at most 90.
double _film_seconds(const Json& time_s);

// ---- Platformer room build ---------------------------------------------------------------------------------------
// Where a platformer room is built: the sketch's game project (its `project`, "~" for the home folder, its links
// resolved) when that folder holds project.godot, with `new` false; else <workspaces root>/Sketch_<sid>/platformer,
// with `new` true. TypeError unless `s` is a record.
std::pair<std::filesystem::path, bool> platformer_target(const sdk::ModuleContext& ctx, const Json& s,
                                                         const std::string& sid);
// The "platformer" runner: reads the drawing into a level, lays the ground and places the parts through the
// platformer kit, paints and imports the room, has the autopilot play it and films it, reporting the five steps.
void _run_platformer(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s,
                     const std::filesystem::path& folder);

// ---- Paid top-down build -----------------------------------------------------------------------------------------
// The top-down runner (every genre but "side" and "platformer"): the concept from the world line through the model
// (canon.json), the design decided by the program (design.json), the characters and then the user's rooms painted
// by the action-RPG kit (paid: the user's start of the build is the go-ahead), the rooms' own names laid over the
// kit's titles, the Godot project made and installed, imported, played by the autopilot and filmed. Each stage is
// recorded on the build record; `spent_usd` holds the money paid for pictures so far, written as each paid step
// ends, also when it fails after paying. Failures are raised to `_build`.
void _run(const sdk::ModuleContext& ctx, const std::string& sid, const Json& s, const std::filesystem::path& folder);

}  // namespace core::assistant::sketch::game
