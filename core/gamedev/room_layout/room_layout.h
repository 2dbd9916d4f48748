// Reading one top-down room drawn in one-character tiles: where the way in is (the hero start or a door), and what
// in the room cannot be walked to from there.
#pragma once

#include <cstdint>
#include <string>

#include "lib/json.h"
#include "lib/py/errors.h"

namespace core::gamedev::room_layout {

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

}  // namespace core::gamedev::room_layout
