// The sketch's tables, genres and room grids.
#include <array>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/gamedev/room_grid/room_grid.h"
#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

// The default room size as [GRID_COLS, GRID_ROWS], used when rows_ is given no grid.
const Json& GRID() {
  static const Json t = Json::array({GRID_COLS, GRID_ROWS});
  return t;
}

const Json& TILES() {
  // Each tile character maps to [name, colour, role]; ground is the only top-down tile whose role
  // is null.
  static const Json t = {
      {".", {"ground", "#C9B48A", nullptr}},    {"#", {"wall", "#3B4232", "obstacle"}},
      {"~", {"water", "#3D8FA6", "water"}},     {"o", {"stone", "#8C8A80", "obstacle"}},
      {"T", {"tree", "#3F7D3A", "obstacle"}},   {"R", {"ruin", "#7A6A58", "obstacle"}},
      {"L", {"light", "#F2B640", "light"}},     {"@", {"hero start", "#36D1B4", "hero"}},
      {"E", {"enemy", "#E5484D", "enemy"}},     {"B", {"boss", "#8E1F2F", "boss"}},
      {"D", {"door", "#E8DCB4", "door"}}};
  return t;
}

const Json& SIDE_TILES() {
  // The side genre's alphabet has the same shape, and air is its only tile with a null role.
  static const Json t = {
      {".", {"air", "#141A2E", nullptr}},
      {"#", {"solid ground / wall", "#3E4E6E", "obstacle"}},
      {"=", {"one-way platform", "#38E1C6", "platform"}},
      {"H", {"ladder", "#9AA8C7", "ladder"}},
      {"^", {"spikes", "#FF5A4E", "hazard"}},
      {"@", {"hero start", "#36D1B4", "hero"}},
      {"E", {"enemy", "#E5484D", "enemy"}},
      {"B", {"boss", "#B13CFF", "boss"}},
      {"D", {"door", "#E8DCB4", "door"}},
      {"*", {"pickup", "#FFD54A", "pickup"}},
      {"J", {"double jump pickup", "#FFC93C", "ability"}},
      {"K", {"dash pickup", "#FF4FD8", "ability"}},
      {"j", {"double jump gate", "#9C7A16", "gate"}},
      {"k", {"dash gate", "#9A2A86", "gate"}}};
  return t;
}

// These keys are the only genres genre_of returns besides its "topdown" default.
const Json& GENRES() {
  static const Json t = {{"topdown", "Top-down action (rooms seen from above)"},
                         {"side", "Side view platformer / metroidvania (rooms seen from the side, gravity)"},
                         {"platformer", "Platformer room you draw with a pen"}};
  return t;
}

const Json& SIDES() {
  static const Json t = {{"N", "top"}, {"S", "bottom"}, {"W", "left"}, {"E", "right"}};
  return t;
}

const Json& OBJECT_CHARS() {
  static const Json t = {{"side", "EB=*JKjkD^H@"}, {"topdown", "EBDL@oTR"}};
  return t;
}

const Json& ARRIVE_FACING() {
  // Each side letter maps to the direction word pointing back into the room, for example W to
  // "right".
  static const Json t = {{"W", "right"}, {"E", "left"}, {"N", "down"}, {"S", "up"}};
  return t;
}

// A non-record raises, and a list or record genre raises TypeError as unhashable. Any other value
// that is not a key of GENRES, such as a missing genre, a number or an unknown text, gives
// "topdown".
std::string genre_of(const Json& s) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  const Json& g = get(s, "genre");
  if (g.is_array() || g.is_object()) throw py::TypeError("unhashable type: '" + sdk::py_type_name(g) + "'");
  return g.is_string() && GENRES().contains(g.get_ref<const std::string&>()) ? g.get<std::string>() : "topdown";
}

// Only "side" selects SIDE_TILES; "platformer" and every other genre use the top-down tiles.
const Json& tiles_of(const std::string& genre) { return genre == "side" ? SIDE_TILES() : TILES(); }

// The top-down blank is a GRID_ROWS by GRID_COLS room with a wall border and ground inside.
Json blank(const std::string& genre) {
  if (genre == "side") return core::gamedev::side_rooms::blank();
  Json rows = Json::array();
  const std::string wall(GRID_COLS, '#');
  rows.push_back(wall);
  for (std::int64_t i = 0; i < GRID_ROWS - 2; ++i) rows.push_back("#" + std::string(GRID_COLS - 2, '.') + "#");
  rows.push_back(wall);
  return rows;
}

namespace {

// The alphabet's tiles as a lookup by byte (every tile is one ASCII character).
std::array<bool, 128> alphabet_bytes(const Json& tiles) {
  std::array<bool, 128> out{};
  for (const auto& [key, value] : tiles.items()) out[static_cast<unsigned char>(key[0])] = true;
  return out;
}

// The row cut or filled with walls to `width` characters, every character outside the alphabet made ground.
std::string clean_row(const std::string& row, std::int64_t width, const std::array<bool, 128>& alphabet) {
  // UTF-8 lead bytes let one multibyte character take one cell, which becomes ground because only
  // ASCII bytes can be in the alphabet. For example "#é~" at width 5 becomes "#.~##".
  std::string out;
  out.reserve(static_cast<std::size_t>(width));
  std::size_t i = 0;
  while (static_cast<std::int64_t>(out.size()) < width && i < row.size()) {
    const unsigned char b = static_cast<unsigned char>(row[i]);
    std::size_t n = 1;  // the bytes of this character
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    out += b < 128 && alphabet[b] ? static_cast<char>(b) : '.';
    i += n;
  }
  out.append(static_cast<std::size_t>(width) - out.size(), '#');
  return out;
}

}  // namespace

// The grid must be null or two integers, otherwise the call raises. Rows past the grid's height
// are dropped, missing rows are filled with walls, and a text source is walked by characters, each
// becoming one row.
Json rows_(const Json& rows, const std::string& genre, const Json& grid) {
  if (!grid.is_null() && !(grid.is_array() && grid.size() == 2 && grid[0].is_number_integer() &&
                           grid[1].is_number_integer())) {
    sdk::raise_argument_type("grid", "tuple", grid);
  }
  // Both byte tables are built once and then shared by every call.
  static const std::array<bool, 128> top = alphabet_bytes(TILES()), side = alphabet_bytes(SIDE_TILES());
  const std::array<bool, 128>& alphabet = genre == "side" ? side : top;
  // A falsy source is replaced by the blank room at its default size, which clean_row then cuts or
  // fills to the requested grid; for example grid [4, 2] keeps the first four characters of the
  // first two rows.
  const Json source = truthy(rows) ? rows : blank(genre);
  const std::int64_t w = grid.is_null() ? GRID_COLS : grid[0].get<std::int64_t>();
  const std::int64_t h = grid.is_null() ? GRID_ROWS : grid[1].get<std::int64_t>();
  Json out = Json::array();
  auto add = [&](const Json& row) {
    if (static_cast<std::int64_t>(out.size()) < h) out.push_back(clean_row(text_of(row), w, alphabet));
  };
  if (source.is_array()) {
    for (const Json& row : source) add(row);
  } else {
    for (const Json& row : walk(source)) add(row);
  }
  while (static_cast<std::int64_t>(out.size()) < h) out.push_back(std::string(static_cast<std::size_t>(w), '#'));
  return out;
}

// The first two items go through int_of and must each lie within 1 and the room_grid maximum,
// otherwise the result is null. A text is read by characters, so "34" gives [3, 4], and ["20",
// 12.9] gives [20, 12].
Json grid_of(const Json& v) {
  using core::gamedev::room_grid::MAX_COLS;
  using core::gamedev::room_grid::MAX_ROWS;
  if (!v.is_array() && !v.is_string()) return nullptr;
  std::int64_t cols = 0, rows = 0;
  try {
    cols = int_of(item(v, 0));
    rows = int_of(item(v, 1));
  } catch (const py::Exception&) {
    return nullptr;
  }
  if (cols < 1 || cols > MAX_COLS || rows < 1 || rows > MAX_ROWS) return nullptr;
  return Json::array({cols, rows});
}

}  // namespace core::assistant::sketch::game
