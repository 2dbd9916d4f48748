// The sketch store's readers of the drawings that are not games of rooms: a platformer room drawn with a pen, and a
// room opened from an existing game to be edited.
#pragma once

#include <string>

#include "lib/json.h"

namespace sdk {
struct ModuleContext;
}

namespace core::assistant::sketch {

// The local time of a reading, ISO 8601 to the second, from the module's clock.
std::string read_at(const sdk::ModuleContext& ctx);

namespace platformer {
// The reading of a platformer sketch: {`screen`, `summary`, `questions`, `marks`, `problems`, `warnings`,
// `strokes`, `approved`, `stale`, `read_at`, `by` "rules", `kind` "game"}. The pen drawing is the sketch's
// `canvas`: its `strokes` (a list) and its `marks` (records {`kind`: hero, enemy, goal or coin, `x`, `y`}; at most
// 200 are read, others dropped). Problems: "draw the room with the pen first" (no stroke), "put exactly one hero
// start" (not one hero mark); warning: "no goal: the room ends when every enemy is down" (no goal mark).
qov::Json read(const sdk::ModuleContext& ctx, const qov::Json& s);
}  // namespace platformer

namespace room_edit {
// The reading of a sketch whose first room was opened from a game room: {`screen`, `summary`, `questions`,
// `problems`, `warnings`, `rows`, `source`, `marks`, `approved`, `stale`, `read_at`, `by` "rules", `kind` "room"}.
qov::Json reading(const sdk::ModuleContext& ctx, const qov::Json& s, const qov::Json& room);
}  // namespace room_edit

}  // namespace core::assistant::sketch
