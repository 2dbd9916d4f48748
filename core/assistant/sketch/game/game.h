// Sketch to game: a game drawn on the sketch page (rooms of one-character tiles, doors that join them, one line
// about the world) read back by fixed rules: the rooms cleaned, the doors paired, the checks, the reading with its
// summary and labelled boxes, and the rooms sent to a game project's level flow.
//
// Every value crosses as JSON holding what the page stored; texts are measured in characters (code points), and
// values are taken in their Python text forms (a null reads "None"), as the stored sketches were written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/gamedev/flow/flow.h"
#include "lib/json.h"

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

}  // namespace core::assistant::sketch::game
