// The platformer room drawn with a pen, turned into a level: the strokes of the canvas, the ground they lay, the hero
// and the things of the marks, the look.
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/assistant/sketch/game/values.h"
#include "core/assistant/sketch/sketch.h"
#include "sdk/module_context.h"

namespace core::assistant::sketch::platformer {

using qov::Json;

namespace {

// Gives null both for a value that is not a record and for a missing key, so callers can pass any
// value.
const Json& field(const Json& record, const char* key) {
  static const Json none = nullptr;
  if (!record.is_object()) return none;
  auto it = record.find(key);
  return it == record.end() ? none : *it;
}

using game::truthy;

// Bools are excluded explicitly, and NaN or infinity also fail.
bool finite_number(const Json& v) { return v.is_number() && !v.is_boolean() && std::isfinite(v.get<double>()); }

// Takes either exactly [x, y] or a record with x and y; any other shape, or a coordinate that is
// not a finite number such as [3, true], gives nullopt.
std::optional<std::pair<double, double>> point_of(const Json& p) {
  const Json* x = nullptr;
  const Json* y = nullptr;
  if (p.is_array() && p.size() == 2) {
    x = &p[0];
    y = &p[1];
  } else if (p.is_object()) {
    x = &field(p, "x");
    y = &field(p, "y");
  }
  if (x == nullptr || !finite_number(*x) || !finite_number(*y)) return std::nullopt;
  return std::make_pair(x->get<double>(), y->get<double>());
}

// Floors the coordinate to a cell and clamps it into 0 to count-1, so a point exactly on the
// canvas's far edge lands in the last cell.
int cell_of(double v, int count) {
  return std::clamp(static_cast<int>(std::floor(v / CELL)), 0, count - 1);
}

double clamped(double v, int size) { return std::clamp(v, 0.0, static_cast<double>(size)); }

}  // namespace

const Json& STYLES() {
  static const Json t = {"blocks", "art"};
  return t;
}

// A stroke may be a record with points or a bare list. At most MAX_STROKES lines of MAX_POINTS
// points are kept, points stay unclamped, and a stroke with no readable point is dropped.
Json strokes_of(const Json& canvas) {
  Json out = Json::array();
  const Json& strokes = field(canvas, "strokes");
  if (!strokes.is_array()) return out;
  for (const Json& stroke : strokes) {
    if (out.size() == MAX_STROKES) break;
    const Json& points = stroke.is_object() ? field(stroke, "points") : stroke;
    if (!points.is_array()) continue;
    Json line = Json::array();
    for (const Json& p : points) {
      if (line.size() == MAX_POINTS) break;
      if (auto xy = point_of(p)) line.push_back({xy->first, xy->second});
    }
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

Json level_of(const Json& marks, const Json& strokes, const std::string& look, const std::string& title,
              const Json& brief) {
  if (!marks.is_array()) sdk::raise_argument_type("marks", "list", marks);
  if (!strokes.is_array()) sdk::raise_argument_type("strokes", "list", strokes);
  if (!brief.is_null() && !brief.is_object()) sdk::raise_argument_type("brief", "dict", brief);

  // Every cell starts as '.', and cells touched by a stroke become '#'.
  std::vector<std::string> ground(ROWS, std::string(COLS, '.'));
  auto lay = [&](double x, double y) { ground[cell_of(y, ROWS)][cell_of(x, COLS)] = '#'; };
  for (const Json& stroke : strokes) {
    if (!stroke.is_array()) continue;
    std::optional<std::pair<double, double>> last;
    for (const Json& p : stroke) {
      auto xy = point_of(p);
      if (!xy) continue;
      const double x = clamped(xy->first, CANVAS_WIDTH), y = clamped(xy->second, CANVAS_HEIGHT);
      // The first readable point lays one cell; unreadable points are skipped, so the next segment
      // runs from the last readable point.
      if (!last) {
        lay(x, y);
      } else {
        // Samples every half cell along the segment, so no cell it crosses is skipped.
        const double dx = x - last->first, dy = y - last->second;
        // For example dx of three cells and dy of one cell gives n = 6 samples. A repeated point
        // gives n = 0 and lays nothing new.
        const int n = static_cast<int>(std::ceil(std::max(std::abs(dx), std::abs(dy)) / (CELL / 2.0)));
        for (int i = 1; i <= n; ++i) lay(last->first + dx * i / n, last->second + dy * i / n);
      }
      last = {x, y};
    }
  }

  // A mark inside the ground stands on top of it.
  auto standing = [&](double x, double y) {
    const int c = cell_of(clamped(x, CANVAS_WIDTH), COLS);
    int r = cell_of(clamped(y, CANVAS_HEIGHT), ROWS);
    while (r > 0 && ground[r][c] == '#') --r;
    return Json::array({c, r});
  };
  // With no hero mark the hero stays at [1, 0], and only the first hero mark counts.
  Json hero = Json::array({1, 0});
  bool hero_found = false;
  Json things = Json::array();
  for (const Json& m : marks) {
    const Json& kind = field(m, "kind");
    auto xy = point_of(m);
    if (!kind.is_string() || !xy) continue;
    const std::string k = kind.get<std::string>();
    if (k == "hero") {
      if (!hero_found) hero = standing(xy->first, xy->second);
      hero_found = true;
    } else if (k == "coin" || k == "enemy" || k == "goal") {
      const Json at = standing(xy->first, xy->second);
      things.push_back({{"kind", k}, {"x", at[0]}, {"y", at[1]}});
    }
  }

  // A painted brief or the "art" look forces the art style; otherwise the look is kept only if it
  // is in STYLES, and any other look falls back to DEFAULT_STYLE.
  const bool painted = look == "art" || truthy(field(brief, "painted"));
  std::string style = DEFAULT_STYLE;
  if (painted) {
    style = "art";
  } else if (std::find(STYLES().begin(), STYLES().end(), Json(look)) != STYLES().end()) {
    style = look;
  }
  Json level = {{"title", title}, {"style", style}};
  // A theme is copied only for the art style and only when the brief's theme is truthy.
  if (style == "art" && truthy(field(brief, "theme"))) level["theme"] = field(brief, "theme");
  level["cols"] = COLS;
  level["rows"] = ROWS;
  level["cell"] = CELL;
  level["ground"] = ground;
  level["hero"] = hero;
  level["things"] = things;
  return level;
}

}  // namespace core::assistant::sketch::platformer
