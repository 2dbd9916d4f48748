// Cleaning a sketch's rooms into the one shape every reader of the game works on, and the rooms' object behaviours.
#include <set>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/gamedev/world_map/world_map.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace {

// Falsy input gives no links, and a truthy non-dict raises TypeError. A link is kept only when its
// side is a SIDES key and its target is a record with a SIDES side and a truthy room; the room is
// turned into text.
Json links_of(const Json& stored) {
  Json out = Json::object();
  if (!truthy(stored)) return out;
  if (!stored.is_object()) throw py::TypeError("a room's links must be a dict, not '" + sdk::py_type_name(stored) + "'");
  for (const auto& [side, target] : stored.items()) {
    if (!SIDES().contains(side) || !target.is_object()) continue;
    const Json& to_side = get(target, "side");
    if (!to_side.is_string() || !SIDES().contains(to_side.get_ref<const std::string&>())) continue;
    if (!truthy(get(target, "room"))) continue;
    out[side] = {{"room", text_of(target["room"])}, {"side", to_side}};
  }
  return out;
}

// str(v or "").strip()[:40]
std::string short_text(const Json& v) { return py::cut(py::strip(text_or(v, "")), 40); }

// An id is kept only when it fully matches room_ plus 1 to 3 digits and is not yet taken.
// Otherwise it becomes the first free id from room_{i+1} upward. For example, the second room
// (i=1) with id "hall" becomes room_2, or room_3 if room_2 is taken.
Json clean_room(const Json& r, std::size_t i, const std::string& genre, std::set<std::string>& given) {
  static const py::re::Pattern room_id = py::re::compile(R"(room_\d{1,3})");
  std::string id = text_or(get(r, "id"), "");
  if (!room_id.fullmatch(id) || given.count(id) > 0) {
    for (std::size_t n = i + 1; n <= 998; ++n) {
      id = "room_" + std::to_string(n);
      if (given.count(id) == 0) break;
    }
  }
  // given is shared by all rooms of one rooms_of call, so a later duplicate id is renamed.
  given.insert(id);
  Json links = links_of(get(r, "links"));
  const Json grid = grid_of(get(r, "grid"));
  std::string name = short_text(get(r, "name"));
  // A name that is empty after stripping and cutting to 40 characters becomes "Room i+1".
  if (name.empty()) name = "Room " + std::to_string(i + 1);
  Json room = {{"id", id}, {"name", name}, {"tiles", rows_(get(r, "tiles"), genre, grid)}, {"links", std::move(links)}};
  if (!grid.is_null()) room["grid"] = grid;
  Json source = source_of(get(r, "source"));
  // Marks are stored only for rooms with a truthy source, and a tilemap only when that source's
  // atlas is truthy.
  if (truthy(source)) {
    const bool atlas = truthy(get(source, "atlas"));
    room["source"] = std::move(source);
    room["marks"] = marks_of(get(r, "marks"));
    if (atlas) room["tilemap"] = tilemap_of(get(r, "tilemap"));
  }
  if (std::string area = short_text(get(r, "area")); !area.empty()) room["area"] = area;
  // objects_of checks the object keys against the already cleaned tiles, not the raw ones.
  if (Json objects = objects_of(room["tiles"], get(r, "objects"), genre); !objects.empty()) {
    room["objects"] = std::move(objects);
  }
  return room;
}

}  // namespace

// A falsy rooms value falls back to one room_1 built from the sketch's top-level tiles. Rooms past
// MAX_ROOMS are dropped without error.
Json rooms_of(const Json& s) {
  const std::string genre = genre_of(s);
  const Json& stored = get(s, "rooms");
  Json legacy;
  if (!truthy(stored)) {
    legacy = Json::array({{{"id", "room_1"}, {"name", "Room 1"}, {"tiles", get(s, "tiles")}, {"links", Json::object()}}});
  } else if (!stored.is_array()) {
    throw py::TypeError("a sketch's rooms must be a list, not '" + sdk::py_type_name(stored) + "'");
  }
  const Json& raw = truthy(stored) ? stored : legacy;
  Json out = Json::array();
  std::set<std::string> given;
  for (std::size_t i = 0; i < raw.size() && i < static_cast<std::size_t>(MAX_ROOMS); ++i) {
    if (!raw[i].is_object()) throw py::TypeError("a room must be a dict, not '" + sdk::py_type_name(raw[i]) + "'");
    out.push_back(clean_room(raw[i], i, genre, given));
  }
  return out;
}

// Wraps the list in a sketch-shaped record so it is cleaned exactly as a stored sketch's rooms
// are.
Json clean_rooms(const Json& rooms, const std::string& genre) {
  if (!rooms.is_array()) sdk::raise_argument_type("rooms", "list", rooms);
  return rooms_of({{"rooms", rooms}, {"genre", genre}});
}

Json rows_of(const Json& s) { return rooms_of(s).at(0).at("tiles"); }

std::string kind_of(const std::string& ch) {
  static const Json kinds = {{"E", "enemy"},  {"B", "boss"},   {"=", "platform"}, {"*", "pickup"}, {"J", "pickup"},
                             {"K", "pickup"}, {"j", "gate"},   {"k", "gate"},     {"D", "door"},   {"^", "spikes"},
                             {"H", "ladder"}, {"@", "hero"}};
  auto it = kinds.find(ch);
  // Any character not in the table is a "prop".
  return it == kinds.end() ? "prop" : it->get<std::string>();
}

// Accepts keys "x,y" with 1 or 2 digits each. It skips a key whose value is not a record, whose
// cell is outside the rows, or whose tile is not allowed for the genre; an unknown genre uses the
// topdown list. The width comes from the first row.
Json objects_of(const Json& rows, const Json& raw, const std::string& genre) {
  if (!rows.is_array()) sdk::raise_argument_type("rows", "list", rows);
  OrderedRecord out;
  if (!raw.is_object()) return out.take();
  static const py::re::Pattern key_form = py::re::compile(R"((\d{1,2}),(\d{1,2}))");
  const Json& chars = OBJECT_CHARS().contains(genre) ? OBJECT_CHARS()[genre] : OBJECT_CHARS()["topdown"];
  const std::string& allowed = chars.get_ref<const std::string&>();
  const std::int64_t height = static_cast<std::int64_t>(rows.size());
  const std::int64_t width = rows.empty() ? 0 : static_cast<std::int64_t>(py::len(text_of(rows[0])));
  for (const auto& [key, value] : raw.items()) {
    auto m = key_form.fullmatch(key);
    if (!m || !value.is_object()) continue;
    const std::int64_t x = py::int_(m->group(1)), y = py::int_(m->group(2));
    if (y < 0 || y >= height || x < 0 || x >= width) continue;
    const std::string row = text_of(rows[static_cast<std::size_t>(y)]);
    const std::string tile = py::at(row, x);
    if (allowed.find(tile) == std::string::npos) continue;
    // Only the leftmost "=" of a platform run can hold a behaviour; the cells continuing it to the
    // right are skipped.
    if (tile == "=" && x > 0 && py::at(row, x - 1) == "=") continue;
    Json behaviour = core::gamedev::world_map::behaviour::clean(value, kind_of(tile), {width, height});
    // Keys are rewritten in plain form, so "03,1" is stored as "3,1". Behaviours that clean to a
    // falsy value are dropped.
    if (truthy(behaviour)) out.set(std::to_string(x) + "," + std::to_string(y), std::move(behaviour));
  }
  return out.take();
}

}  // namespace core::assistant::sketch::game
