// The sketch store's readers of the drawings that are not games of rooms: a platformer room drawn with a pen, and a
// room opened from an existing game to be edited.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/request_body.h"

namespace sdk {
struct ModuleContext;
}

namespace core::assistant::sketch {

// The local time of a reading, ISO 8601 to the second, from the module's clock.
std::string read_at(const sdk::ModuleContext& ctx);

// ---- The store -----------------------------------------------------------------------------------------------------
// Every sketch the page saves is one record (`GameSketch`) in `sketch.json` of a folder of its own,
// <runtime home>/data/sketches/<sid>. A sketch id is 1 to 64 letters, digits, '_' or '-'; any other is refused
// (ValueError) before a path is made of it.

// A request of the page that the sketch's state refuses, with the sentence the page shows (answered 409).
class Refusal : public py::RuntimeError {
 public:
  using py::RuntimeError::RuntimeError;
};

// Runs a route's work: a Refusal answers 409 with its sentence (problem `conflict`), a bad value 422, a sketch that
// does not exist 404.
template <class F>
auto refusing(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Refusal& e) {
    sdk::refuse(409, "conflict", e.what());
  }
}

// The sketch's folder (not created).
std::filesystem::path _dir(const sdk::ModuleContext& ctx, const std::string& sid);
// The stored record, fresh; KeyError when the sketch was never saved.
qov::Json get(const sdk::ModuleContext& ctx, const std::string& sid);
// The lock of one sketch, held around every read-modify-write of its record (the page's saves, the build's
// writes), so that neither loses the other's change.
std::unique_lock<std::mutex> hold(const std::string& sid);
// Writes the whole record: one JSON text in Python's default form to `sketch.json.tmp`, renamed over
// `sketch.json`, so the file is always the old text or the new one. The folder is created when missing. The
// caller holds the sketch's lock.
void put(const sdk::ModuleContext& ctx, const std::string& sid, const qov::Json& s);

// The page's save of its drawing: the record as given, but for `game` (the build's, written by the server only)
// and `understood` (the kept reading, written by `read` and `approve`), which keep their stored values. A kept
// reading turns stale when the drawing (rooms, legacy tiles, the pen canvas), the genre or the world line changed.
// Returns the stored record.
qov::Json save(const sdk::ModuleContext& ctx, const std::string& sid, const qov::Json& s);
// Reads the stored sketch by the game module's rules and keeps the reading as its `understood`; the reading.
qov::Json read(const sdk::ModuleContext& ctx, const std::string& sid);
// Approves the kept reading (`approved` true, `approved_at` now); Refusal "read the rooms first" when there is none.
// The reading.
qov::Json approve(const sdk::ModuleContext& ctx, const std::string& sid);

namespace platformer {
// The reading of a platformer sketch: {`screen`, `summary`, `questions`, `marks`, `problems`, `warnings`,
// `strokes`, `approved`, `stale`, `read_at`, `by` "rules", `kind` "game"}. The pen drawing is the sketch's
// `canvas`: its `strokes` (a list) and its `marks` (records {`kind`: hero, enemy, goal or coin, `x`, `y`}; at most
// 200 are read, others dropped). Problems: "draw the room with the pen first" (no stroke), "put exactly one hero
// start" (not one hero mark); warning: "no goal: the room ends when every enemy is down" (no goal mark).
qov::Json read(const sdk::ModuleContext& ctx, const qov::Json& s);

// The pen drawing's space: points and marks are pixels of a 960 by 544 canvas, read as a room of 30 by 17 cells of
// 32 pixels (a point outside lies on the nearest edge cell).
inline constexpr int CANVAS_WIDTH = 960, CANVAS_HEIGHT = 544, CELL = 32, COLS = 30, ROWS = 17;
inline constexpr std::size_t MAX_STROKES = 200, MAX_POINTS = 2000;

// The looks a room is made in: "blocks" (flat shapes and plain tones) and "art" (painted, in a theme).
const qov::Json& STYLES();
// The look of a sketch that names none.
inline const std::string DEFAULT_STYLE = "blocks";

// The pen strokes of the canvas (null or not a record: none): each stroke a list of points or a record with
// `points`, each point [x, y] or {`x`, `y`} of finite numbers. At most MAX_STROKES strokes of at most MAX_POINTS
// points are kept, each point as [x, y]; a stroke left without a point is dropped.
qov::Json strokes_of(const qov::Json& canvas);

// The room's level, the same for the same drawing: {`title`, `style` ("art" when the look or the brief's `painted`
// asks for it, else the look when it is one of STYLES, else DEFAULT_STYLE), `theme` (the brief's `theme`, for the
// painted look only, when set), `cols`, `rows`, `cell`, `ground` (one text a row, "#" ground and "." air: the cells
// the strokes pass through), `hero` ([column, row] of the hero mark, else [1, 0]), `things` (per coin, enemy or goal
// mark in order: {`kind`, `x`, `y`} in cells)}. A hero or thing drawn inside the ground stands on top of it.
// TypeError unless `marks` and `strokes` are lists, `look` and `title` texts and `brief` a record or null.
qov::Json level_of(const qov::Json& marks, const qov::Json& strokes, const std::string& look, const std::string& title,
                   const qov::Json& brief);

// Step key to its label by language code ("en", "tr"): the five steps of the platformer build.
const qov::Json& STEP_WORDS();
// Detail key to a template by language code, with named placeholders ("{n}") for the detail's numbers.
const qov::Json& DETAIL_WORDS();
}  // namespace platformer

namespace room_edit {
// The reading of a sketch whose first room was opened from a game room: {`screen`, `summary`, `questions`,
// `problems`, `warnings`, `rows`, `source`, `marks`, `approved`, `stale`, `read_at`, `by` "rules", `kind` "room"}.
qov::Json reading(const sdk::ModuleContext& ctx, const qov::Json& s, const qov::Json& room);
}  // namespace room_edit

}  // namespace core::assistant::sketch
