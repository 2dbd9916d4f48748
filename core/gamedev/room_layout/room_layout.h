// Top-down rooms drawn in one-character tiles (the sketch page's top-down alphabet): reading one room (where the way
// in is, what cannot be walked to from there), and regions of rooms joined by doors: generated from a seed, painted
// over their sketches by the image service, the painting adopted where it closes the rim, its fit measured, and the
// region written as one record and tested.
//
// A room is the record `parse` returns; a region is (rooms: name -> room in room order, links: door pairs
// [room_a, side_a, room_b, side_b] with sides N, S, W, E, start: the name of the start room). Every function here is
// pure apart from `paint`'s one image call, so any number of threads may call them at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace sdk {
struct Module;
struct ModuleContext;
}

namespace core::gamedev::room_layout {

inline constexpr std::int64_t CELL = 32;  // pixels a cell in the region record

// A room that cannot be laid out; its text is shown to the user.
class LayoutError : public py::ValueError {
 public:
  using py::ValueError::ValueError;
  const char* type() const noexcept override { return "LayoutError"; }
};

// The room of `text` (rows joined by line feeds) as {`id`, `cell`, `width`, `height`, `rows`, `start` ([x, y] of
// the first "@", or null), `doors` (the "D" cells, [x, y] in reading order)}. Raises LayoutError for a room with
// no rows ("room <id> has no rows") or with neither a hero start nor a door ("room <id> needs an @ start or a
// door"). Rows shorter than the first are read as walls beyond their end.
qov::Json parse(const std::string& text, const std::string& room_id, std::int64_t cell);

// {`problems`, `warnings`} about a parsed room. Walking from the way in (the hero start, else the first door) over
// every tile but walls, water, stones, trees and ruins, four ways:
//   problems: "the boss cannot be reached from the way in", "an enemy cannot be reached from the way in",
//             "a door cannot be reached from the way in" (each at most once, in this order);
//   warnings: "no enemies here: the room is only walked through" when it has no enemy and no boss.
qov::Json check(const qov::Json& parsed);

// The PNG bytes of a picture given to `call` as standard Base64 text (ValueError "png is not Base64 text").
std::string png_from_base64(const std::string& text);

// ---- Regions -----------------------------------------------------------------------------------------------------

// A region of `n` rooms (0 to 64; ValueError otherwise) from `seed`: rooms "room_1".. of 24 by 16 cells, walled,
// in a row joined east to west by doors, the hero starting in the first and the boss in the last; every room passes
// `check` without problems. The same n and seed give the same region. Returns [rooms, links, start] ("" with no
// rooms).
qov::Json generate_region(std::int64_t n, std::int64_t seed);

// Paints one room over its sketch: the room drawn as a picture (a square of its tile's colour per cell) and one paid
// edit of it by the image service, with the setting of `canon` (`setting`) and the shared `style` line. Without
// `go_ahead`, PermissionError before anything is asked. Returns the painting (PNG bytes) and its cost in US dollars;
// a failed call raises RuntimeError "room <id>: <the service's text>".
std::pair<std::string, double> paint(const sdk::ModuleContext& ctx, const qov::Json& sketch, const qov::Json& canon,
                                     const std::string& style, bool go_ahead);

// The room with the painting adopted at its rim: each ground cell of the outer ring that the painting shows closed
// (nearer the wall colour than the ground colour) becomes a wall. Returns the room and the cells taken, [x, y] in
// reading order.
std::pair<qov::Json, qov::Json> adopt_painting(const qov::Json& sketch, std::string_view png);

// How well the painting keeps the sketch: {`ok` (score 0.75 and up, and at most one walkable cell in ten painted
// closed), `score` (the share of cells whose painted
// look, open or closed, agrees with the tile, water not counted; 3 places), `blocked` (walkable cells painted
// closed)}.
qov::Json fit(const qov::Json& sketch, std::string_view png);

// The region record: {`version`, `cell`, `start`, `rooms`: name -> {`width`, `height`, `rows`, `hero`, `boss`,
// `doors` [[x, y, side]], `enemies`, `lights`}, `links`}.
qov::Json region_json(const qov::Json& rooms, const qov::Json& links, const std::string& start);

// The region's test: {`ok`, `problems`, `warnings`, `rooms`: name -> {`problems`, `warnings`}}. Problems: no
// rooms, a start that is not a room, a link naming an unknown room, a room that cannot be laid out or has a cut-off
// boss, enemy or door, a room that cannot be reached from the start through the links.
qov::Json check_region(const qov::Json& rooms, const qov::Json& links, const std::string& start);

sdk::Module module();

}  // namespace core::gamedev::room_layout
