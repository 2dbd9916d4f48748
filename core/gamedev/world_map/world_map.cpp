/*
 * Cleans one object's raw behaviour record field by field, keeping only the fields its kind allows
 * and values that pass each field's checks. The helpers decide which kinds move, which values
 * count as finite numbers, and which path cells lie inside the room.
 */
#include "core/gamedev/world_map/world_map.h"

#include <algorithm>
#include <cmath>

#include "lib/py/num.h"
#include "lib/py/str.h"

namespace core::gamedev::world_map::behaviour {

namespace {

bool moves(const std::string& kind) { return kind == "enemy" || kind == "boss" || kind == "platform"; }

// A JSON number that is finite; booleans are not numbers here.
bool finite_number(const qov::Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out);
}

qov::Json path_of(const qov::Json& v, std::int64_t cols, std::int64_t rows) {
  qov::Json out = qov::Json::array();
  if (!v.is_array()) return out;
  for (const qov::Json& cell : v) {
    // The cap counts only kept cells; malformed or outside cells before it do not use up the eight
    // places.
    if (out.size() == 8) break;
    // Cells must be two integers; [1.5, 2] is skipped.
    if (!cell.is_array() || cell.size() != 2 || !cell[0].is_number_integer() || !cell[1].is_number_integer()) continue;
    const std::int64_t x = cell[0].get<std::int64_t>(), y = cell[1].get<std::int64_t>();
    // For size (10, 5), [9, 4] is kept and [10, 2] is dropped.
    if (x < 0 || y < 0 || x >= cols || y >= rows) continue;
    out.push_back(qov::Json::array({x, y}));
  }
  return out;
}

}  // namespace

qov::Json clean(const qov::Json& raw, const std::string& kind, std::pair<std::int64_t, std::int64_t> size) {
  qov::Json out = qov::Json::object();
  if (!raw.is_object()) return out;
  if (auto it = raw.find("say"); it != raw.end() && it->is_string()) {
    std::string say = py::cut(py::strip(it->get_ref<const std::string&>()), 120);
    if (!say.empty()) out["say"] = say;
  }
  double n = 0;
  if (kind == "enemy" || kind == "boss") {
    if (auto it = raw.find("hp"); it != raw.end() && finite_number(*it, n)) {
      // The value is truncated, then clamped: 0.7 becomes 0, then 1; 150 becomes 99; -3.5 becomes
      // -3, then 1.
      out["hp"] = static_cast<std::int64_t>(std::clamp(std::trunc(n), 1.0, 99.0));
    }
  }
  if (moves(kind)) {
    if (auto it = raw.find("speed"); it != raw.end() && finite_number(*it, n)) {
      // Clamped, then rounded to two decimals: 12.345 gives 10, 3.456 gives 3.46.
      out["speed"] = py::round(std::clamp(n, 0.0, 10.0), 2);
    }
    if (auto it = raw.find("path"); it != raw.end()) {
      qov::Json path = path_of(*it, size.first, size.second);
      // A path with no valid cells is left out rather than stored empty.
      if (!path.empty()) out["path"] = std::move(path);
    }
  }
  return out;
}

}  // namespace core::gamedev::world_map::behaviour
