/*
 * Builds the rule-based readings that the store keeps as a sketch's `understood`: one for a
 * platformer room drawn with a pen, one for a room opened from a game room. Both start from
 * reading_base, which sets the screen name, the summary and an empty questions list, then add
 * their own keys. Both end with close_reading, which marks the reading unapproved and not stale
 * and stamps it from the module's clock. entry_of lets them look into records that are missing or
 * not objects without throwing.
 */
#include "core/assistant/sketch/sketch.h"

#include <chrono>
#include <cmath>

#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::sketch {

// The clock is cut to whole seconds before the conversion, and duration_cast truncates, so 12.9 s
// past the epoch reads as 12 s rather than 13.
std::string read_at(const sdk::ModuleContext& ctx) {
  const auto since = ctx.now().time_since_epoch();
  const double seconds = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return py::fromtimestamp(seconds).isoformat("seconds");
}

namespace {

// Returns a static null for a non-object record or a missing key. The reference stays valid, so
// lookups chain, as in entry_of(entry_of(s, "canvas"), "strokes").
const qov::Json& entry_of(const qov::Json& record, const char* key) {
  static const qov::Json none = nullptr;
  if (!record.is_object()) return none;
  auto it = record.find(key);
  return it == record.end() ? none : *it;
}

qov::Json reading_base(const qov::Json& s, const std::string& summary) {
  return {{"screen", entry_of(s, "name")}, {"summary", summary}, {"questions", qov::Json::array()}};
}

// Every new reading starts unapproved and not stale; approve and a later save of a changed drawing
// flip these flags.
void close_reading(const sdk::ModuleContext& ctx, qov::Json& r, const char* kind) {
  r["approved"] = false;
  r["stale"] = false;
  r["read_at"] = read_at(ctx);
  r["by"] = "rules";
  r["kind"] = kind;
}

// 1 gives "1 stroke"; 0 and 2 give "0 strokes" and "2 strokes".
std::string plural(std::size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

namespace platformer {

qov::Json read(const sdk::ModuleContext& ctx, const qov::Json& s) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  const qov::Json& canvas = entry_of(s, "canvas");
  const qov::Json& strokes = entry_of(canvas, "strokes");
  // A canvas without a strokes list counts as 0 strokes, which raises the "draw the room" problem
  // below.
  const std::size_t stroke_count = strokes.is_array() ? strokes.size() : 0;
  qov::Json marks = qov::Json::array();
  std::size_t heroes = 0, goals = 0;
  if (const qov::Json& stored = entry_of(canvas, "marks"); stored.is_array()) {
    for (const qov::Json& m : stored) {
      // The cap counts only marks that were kept, so skipped entries do not use up any of the 200
      // places.
      if (marks.size() == 200) break;
      const qov::Json& kind = entry_of(m, "kind");
      const qov::Json &x = entry_of(m, "x"), &y = entry_of(m, "y");
      // A mark needs a text kind and numeric x and y; any other entry is skipped without a
      // message.
      if (!kind.is_string() || !x.is_number() || !y.is_number() || x.is_boolean() || y.is_boolean()) continue;
      const std::string k = kind.get<std::string>();
      if (k != "hero" && k != "enemy" && k != "goal" && k != "coin") continue;
      // Infinite or NaN coordinates are dropped, as are kinds outside the four above.
      if (!std::isfinite(x.get<double>()) || !std::isfinite(y.get<double>())) continue;
      // The comparison adds 0 or 1, so each kind is counted in the same pass.
      heroes += k == "hero";
      goals += k == "goal";
      // Only kind, x and y are copied, so any other keys of a stored mark are left out of the
      // reading.
      marks.push_back({{"kind", k}, {"x", x}, {"y", y}});
    }
  }
  qov::Json r = reading_base(s, "A platformer room drawn with " + plural(stroke_count, "stroke") + " and " +
                                         plural(marks.size(), "mark") + ".");
  r["marks"] = marks;
  qov::Json problems = qov::Json::array(), warnings = qov::Json::array();
  if (stroke_count == 0) problems.push_back("draw the room with the pen first");
  // Covers both a missing hero and two or more heroes.
  if (heroes != 1) problems.push_back("put exactly one hero start");
  if (goals == 0) warnings.push_back("no goal: the room ends when every enemy is down");
  r["problems"] = problems;
  r["warnings"] = warnings;
  r["strokes"] = stroke_count;
  close_reading(ctx, r, "game");
  return r;
}

}  // namespace platformer

namespace room_edit {

qov::Json reading(const sdk::ModuleContext& ctx, const qov::Json& s, const qov::Json& room) {
  if (!s.is_object()) sdk::raise_argument_type("s", "dict", s);
  if (!room.is_object()) sdk::raise_argument_type("room", "dict", room);
  const qov::Json& source = entry_of(room, "source");
  const qov::Json& marks = entry_of(room, "marks");
  const std::size_t n = marks.is_array() ? marks.size() : 0;
  // n counts the room's marks only when they form a list; any other value gives "0 marks" in the
  // summary.
  qov::Json r = reading_base(s, py::str(entry_of(room, "name")) + ", opened from " +
                                         py::str(entry_of(source, "project")) + " (" + py::str(entry_of(source, "scene")) +
                                         "): " + plural(n, "mark") + ".");
  r["problems"] = qov::Json::array();
  r["warnings"] = qov::Json::array();
  // The tiles are copied as stored, and are null when the room has none.
  r["rows"] = entry_of(room, "tiles");
  r["source"] = source;
  // A non-list marks value becomes an empty list, which agrees with the 0 in the summary.
  r["marks"] = marks.is_array() ? marks : qov::Json::array();
  close_reading(ctx, r, "room");
  return r;
}

}  // namespace room_edit

}  // namespace core::assistant::sketch
