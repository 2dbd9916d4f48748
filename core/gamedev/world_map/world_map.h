// Object behaviours on a drawn room: what an enemy, a boss, a moving platform or any other object does, as the
// sketch page stores it per cell, cleaned into a few bounded fields.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "lib/json_fwd.h"

namespace core::gamedev::world_map::behaviour {

// The fields a behaviour may keep, in this order:
//   `say`   (any kind): a text, trimmed, at most 120 characters;
//   `hp`    (enemy, boss): a whole number, brought into 1..99;
//   `speed` (enemy, boss, platform): a number, brought into 0..10, two decimals;
//   `path`  (enemy, boss, platform): at most 8 cells [x, y] inside the room of `size` (columns, rows).
// Anything else, and any value that does not fit its field, is dropped; a record with nothing left (or a value that
// is not a record) gives the empty record.
qov::Json clean(const qov::Json& raw, const std::string& kind, std::pair<std::int64_t, std::int64_t> size);

}  // namespace core::gamedev::world_map::behaviour
