// Doors: where a room's doors stand, and the pairs of doors that the rooms' links join.
#include <map>
#include <set>
#include <utility>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

// Each 'D' is filed under one side, tested in order: top row "N", bottom row "S", first column
// "W", last column "E", else "inner". The last column comes from the first row's length in
// characters and is used for every row. For 3 rows of width 5, a D at (0,0) is "N", at (4,1) "E",
// at (2,1) "inner". Only sides that have a door become keys, and each lists its [x, y] cells in
// scan order.
Json door_sides(const Json& rows) {
  if (!rows.is_array()) sdk::raise_argument_type("rows", "list", rows);
  // An empty list raises IndexError with Python's message, because there is no first row to take
  // the width from.
  if (rows.empty()) throw py::IndexError("list index out of range");
  const std::size_t width = py::len(text_of(rows[0])), height = rows.size();
  Json out = Json::object();
  for (std::size_t y = 0; y < height; ++y) {
    const std::u32string row = py::to_u32(text_of(rows[y]));
    for (std::size_t x = 0; x < row.size(); ++x) {
      if (row[x] != U'D') continue;
      const char* side = y == 0 ? "N" : y == height - 1 ? "S" : x == 0 ? "W" : x == width - 1 ? "E" : "inner";
      if (!out.contains(side)) out[side] = Json::array();
      out[side].push_back(Json::array({x, y}));
    }
  }
  return out;
}

namespace {

using DoorKey = std::pair<std::string, std::string>;  // (room id, side letter)

std::string side_word(const std::string& side) { return SIDES().at(side).get<std::string>(); }

const Json& field(const Json& room, const char* key) {
  if (!room.is_object() || !room.contains(key)) throw py::KeyError(py::repr_str(key));
  return room[key];
}

}  // namespace

// A first pass maps every room id to its name, so a link may point at a room listed later. The
// second pass checks each link (side letter to {room, side}), turns accepted links into [room,
// side, room, side] pairs and reports rejected ones as problems. A third pass reports any door
// used by more than one pair. Links in both directions give one pair, and a one-way link is
// accepted when the target door has no link of its own.
Json link_pairs(const Json& rooms) {
  if (!rooms.is_array()) sdk::raise_argument_type("rooms", "list", rooms);
  std::map<std::string, std::string> names;  // a later room with the same id wins
  for (const Json& room : rooms) names[field(room, "id").get<std::string>()] = text_of(field(room, "name"));
  Json pairs = Json::array(), problems = Json::array();
  std::set<std::pair<DoorKey, DoorKey>> used;
  for (const Json& room : rooms) {
    const std::string id = field(room, "id").get<std::string>(), name = text_of(field(room, "name"));
    for (const auto& [side, target] : field(room, "links").items()) {
      const DoorKey a{id, side}, b{text_of(field(target, "room")), field(target, "side").get<std::string>()};
      // SIDES().at throws for a side letter that is not in the table, so an unknown letter ends
      // the call rather than becoming a problem.
      const std::string word = side_word(side);
      auto to = names.find(b.first);
      if (to == names.end()) {
        problems.push_back(name + ": the " + word + " door leads to a room that is gone: pick it again");
        continue;
      }
      // The door's own room and side, so the door would join itself.
      if (a == b) {
        problems.push_back(name + ": the " + word + " door leads to itself");
        continue;
      }
      // The target room as indexed: the last room with that id.
      const Json* target_room = nullptr;
      // Scans every room and keeps the last match, which agrees with the names map. The room
      // exists because the lookup above found its id.
      for (const Json& r : rooms) {
        if (r["id"] == b.first) target_room = &r;
      }
      const Json& back_links = field(*target_room, "links");
      // The link is refused only when the target door links back to some other door. With no back
      // link the pair is still accepted.
      if (back_links.contains(b.second)) {
        const Json& back = back_links[b.second];
        if (DoorKey{text_of(field(back, "room")), field(back, "side").get<std::string>()} != a) {
          problems.push_back(to->second + "'s " + side_word(b.second) + " door already leads somewhere else, so " + name +
                             "'s " + word + " door cannot arrive there");
          continue;
        }
      }
      // minmax orders the two doors, so A→B and B→A share one key and the second one is skipped
      // without a problem.
      if (!used.insert(std::minmax(a, b)).second) continue;
      pairs.push_back(Json::array({a.first, a.second, b.first, b.second}));
    }
  }
  // An arrival check can pass twice for the same door. For example, room_1 has no east link while
  // room_2 W and room_3 W both point at room_1 E. That gives two pairs, and room_1 E counts 2.
  std::vector<DoorKey> seen_order;
  std::map<DoorKey, int> counts;
  for (const Json& p : pairs) {
    for (int end = 0; end < 2; ++end) {
      const DoorKey k{p[2 * end].get<std::string>(), p[2 * end + 1].get<std::string>()};
      if (counts[k]++ == 0) seen_order.push_back(k);
    }
  }
  // Problems follow the order in which doors first appear in pairs, which keeps the messages
  // stable from call to call.
  for (const DoorKey& k : seen_order) {
    if (counts[k] > 1) {
      problems.push_back(names[k.first] + "'s " + side_word(k.second) + " door is where " + std::to_string(counts[k]) +
                         " doors arrive: each door pairs with one door");
    }
  }
  return Json::array({pairs, problems});
}

}  // namespace core::assistant::sketch::game
