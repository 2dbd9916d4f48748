// A drawn room as labelled boxes: its marked spots, its doors and where each leads, and its areas.
#include <algorithm>
#include <climits>
#include <vector>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

// Joins room and side with a comma, e.g. ("room_2", "W") gives "room_2,W". This is the form read
// keys door_info with.
std::string door_key(const std::string& room, const std::string& side) { return room + "," + side; }

namespace {

// Uses find rather than operator[], so a missing key raises KeyError instead of reading null.
const Json& required(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

// Every grid character must be a key of the tile table. One unknown character raises KeyError and
// aborts the whole room.
const Json& tile_entry(const Json& tiles, char32_t c) {
  auto it = tiles.find(py::chr(c));
  if (it == tiles.end()) throw py::KeyError(py::repr_str(py::chr(c)));
  return *it;
}

using Cells = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Gives the pixel box [x, y, width, height] spanning the extreme cells, each scaled by CELL. For
// example, cells (2,1) and (4,3) give [2·CELL, CELL, 3·CELL, 3·CELL].
Json box_around(const Cells& cells) {
  std::int64_t x0 = LLONG_MAX, y0 = LLONG_MAX, x1 = LLONG_MIN, y1 = LLONG_MIN;
  for (auto [x, y] : cells) {
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  return Json::array({x0 * CELL, y0 * CELL, (x1 - x0 + 1) * CELL, (y1 - y0 + 1) * CELL});
}

Json cell_box(std::int64_t x, std::int64_t y) { return Json::array({x * CELL, y * CELL, CELL, CELL}); }

}  // namespace

// Emits regions in three passes: single-cell marked spots, then one box per door side, then
// grouped area tiles.
Json regions(const Json& room, const Json& tiles, const Json& door_info) {
  if (!room.is_object()) sdk::raise_argument_type("room", "dict", room);
  if (!tiles.is_object()) sdk::raise_argument_type("tiles", "dict", tiles);
  if (!door_info.is_object()) sdk::raise_argument_type("door_info", "dict", door_info);
  const Json& rows = required(room, "tiles");
  const Json& id = required(room, "id");
  std::vector<std::u32string> grid;
  // Rows are converted to UTF-32 so x counts characters rather than bytes.
  for (const Json& row : rows) grid.push_back(py::to_u32(text_of(row)));
  Json out = Json::array();

  static const std::vector<std::string> marked = {"hero", "enemy", "boss", "light", "pickup", "ability"};
  for (std::size_t y = 0; y < grid.size(); ++y) {
    for (std::size_t x = 0; x < grid[y].size(); ++x) {
      const Json& entry = tile_entry(tiles, grid[y][x]);
      // Index 2 of a tile entry is its role and index 0 its label. Only string roles in the marked
      // list produce a spot.
      const Json& kind = entry.at(2);
      if (!kind.is_string() || std::find(marked.begin(), marked.end(), kind.get<std::string>()) == marked.end()) continue;
      const auto cx = static_cast<std::int64_t>(x), cy = static_cast<std::int64_t>(y);
      out.push_back({{"role", kind}, {"label", entry.at(0)}, {"bbox", cell_box(cx, cy)}, {"from", "tile"},
                     {"cell", {cx, cy}}, {"room", id}});
    }
  }

  const Json sides = door_sides(rows);
  for (const auto& [side, cells] : sides.items()) {
    Cells at;
    for (const Json& c : cells) at.emplace_back(c[0].get<std::int64_t>(), c[1].get<std::int64_t>());
    // A door's label comes from door_info when that is a non-empty string. Otherwise it is the
    // side's SIDES word plus " door", or "inner door" for a side that SIDES lacks. leads_to is
    // null when no pair reached this door.
    const Json& stored = get(door_info, door_key(text_of(id), side));
    const Json entry = truthy(stored) ? stored : Json::object();
    const Json& label = get(entry, "label");
    const std::string word = SIDES().contains(side) ? SIDES()[side].get<std::string>() : "inner";
    out.push_back({{"role", "door"},
                   {"label", label.is_string() && !label.get<std::string>().empty() ? label : Json(word + " door")},
                   {"bbox", box_around(at)},
                   {"from", "tile"},
                   {"room", id},
                   {"side", side},
                   {"leads_to", get(entry, "to")}});
  }

  // Area tiles are handled in this fixed order, and a tile is skipped when the genre's table has
  // no entry for it.
  static const std::vector<std::pair<char32_t, std::string>> many = {
      {U'~', "water"}, {U'T', "trees"},    {U'o', "stones"}, {U'R', "ruins"},           {U'=', "platform"},
      {U'H', "ladder"}, {U'^', "spikes"}, {U'j', "double jump gate"}, {U'k', "dash gate"}};
  for (const auto& [tile, name] : many) {
    if (!tiles.contains(py::chr(tile))) continue;
    const Json& kind = tiles[py::chr(tile)].at(2);
    Cells at;
    for (std::size_t y = 0; y < grid.size(); ++y)
      for (std::size_t x = 0; x < grid[y].size(); ++x)
        if (grid[y][x] == tile) at.emplace_back(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
    // Trees, stones or ruins with 1 to 6 cells become one region per cell with a singular label
    // ("trees" becomes "tree"). Seven or more of these, or any other area tile, become one
    // bounding box labelled with its count, e.g. "water (12 cells)". That box may also cover cells
    // of other tiles.
    if ((tile == U'T' || tile == U'o' || tile == U'R') && !at.empty() && at.size() < 7) {
      const std::string one = py::endswith(name, "s") ? name.substr(0, name.size() - 1) : name;
      for (auto [x, y] : at) {
        out.push_back({{"role", kind}, {"label", one}, {"from", "tile"}, {"bbox", cell_box(x, y)}, {"cell", {x, y}},
                       {"room", id}});
      }
    } else if (!at.empty()) {
      out.push_back({{"role", kind},
                     {"label", name + " (" + std::to_string(at.size()) + " cells)"},
                     {"from", "tile"},
                     {"room", id},
                     {"bbox", box_around(at)}});
    }
  }
  return out;
}

}  // namespace core::assistant::sketch::game
