// The small top-down games the paid build's tests draw: walled 6 by 4 rooms, and two of them joined by a door.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sketch_topdown_test {

// A 6 by 4 walled room with `inside` from the second cell of row 1 and doors on the named sides ("W", "E"), each
// leading where `links` says.
inline qov::Json walled_room(const std::string& id, const std::string& name, const std::string& inside,
                             const std::string& doors, qov::Json links = qov::Json::object()) {
  std::vector<std::string> rows = {"######", "#....#", "#....#", "######"};
  rows[1].replace(1, inside.size(), inside);
  for (char d : doors) {
    if (d == 'W') rows[1][0] = 'D';
    if (d == 'E') rows[1][5] = 'D';
  }
  return {{"id", id}, {"name", name}, {"tiles", rows}, {"links", std::move(links)}, {"grid", {6, 4}}};
}

// The hero's room (with an enemy) joined east to west to the boss's room (with an enemy), named as given.
inline qov::Json joined_rooms_sketch(const std::string& first, const std::string& second) {
  return {{"name", "Bog"},
          {"genre", "topdown"},
          {"world", "  A drowned forest where lantern bearers hunt bog imps  "},
          {"rooms", qov::Json::array({walled_room("room_1", first, "@E", "E", {{"E", {{"room", "room_2"}, {"side", "W"}}}}),
                                      walled_room("room_2", second, "EB", "W")})}};
}

}  // namespace sketch_topdown_test
