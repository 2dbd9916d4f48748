// The checks of a top-down game across its rooms; each room's own layout is judged by the room layout reader.
#include <map>
#include <set>
#include <vector>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/game/values.h"
#include "core/gamedev/room_layout/room_layout.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {

namespace {

bool any_row_has(const Json& room, const char* tile) {
  for (const Json& row : room.at("tiles")) {
    if (row.get_ref<const std::string&>().find(tile) != std::string::npos) return true;
  }
  return false;
}

std::string opposite_of(const std::string& side) {
  static const std::map<std::string, std::string> opposite = {{"N", "S"}, {"S", "N"}, {"E", "W"}, {"W", "E"}};
  return opposite.at(side);
}

std::string word_of(const std::string& side) { return SIDES().at(side).get<std::string>(); }

}  // namespace

Json check_topdown(const Json& rooms, const Json& pairs, const Json& name, Json& warnings) {
  if (!rooms.is_array()) sdk::raise_argument_type("rooms", "list", rooms);
  if (!pairs.is_array()) sdk::raise_argument_type("pairs", "list", pairs);
  if (!name.is_object()) sdk::raise_argument_type("name", "dict", name);
  if (!warnings.is_array()) sdk::raise_argument_type("warnings", "list", warnings);
  namespace layout = core::gamedev::room_layout;
  Json problems = Json::array();
  const bool many = rooms.size() >= 2;

  std::int64_t heroes = 0;
  for (const Json& room : rooms)
    for (const Json& row : room.at("tiles")) heroes += py::count(row.get_ref<const std::string&>(), "@");
  if (heroes == 0) problems.push_back("put exactly one hero start");
  if (heroes >= 2) problems.push_back(std::string("only one hero start, please") + (many ? " in the whole game" : ""));

  for (const Json& room : rooms) {
    const std::string label = many ? text_of(room.at("name")) + ": " : "";
    std::vector<std::string> rows;
    for (const Json& row : room.at("tiles")) rows.push_back(row.get<std::string>());
    Json parsed;
    try {
      parsed = layout::parse(py::join("\n", rows), room.at("id").get<std::string>(), CELL);
    } catch (const layout::LayoutError& e) {
      std::string text = e.what();
      if (text.find("needs an @ start or a door") != std::string::npos) text = "this room has no way in: give it a door";
      problems.push_back(label + text);
      continue;
    }
    const Json found = layout::check(parsed);
    for (const Json& p : found.at("problems")) problems.push_back(label + p.get<std::string>());
    for (const Json& w : found.at("warnings")) warnings.push_back(label + w.get<std::string>());
  }

  if (rooms.size() == 1) {
    if (any_row_has(rooms[0], "D")) {
      problems.push_back(
          "a door needs a second room to lead to: add a room (the + tab below) and pick where the door leads, or "
          "remove it (a one room game ends when the boss falls)");
    }
    if (!any_row_has(rooms[0], "B")) warnings.push_back("no boss: the room ends when every enemy is down");
    return problems;
  }

  std::set<std::pair<std::string, std::string>> linked;
  for (const Json& p : pairs) {
    linked.emplace(p.at(0), p.at(1));
    linked.emplace(p.at(2), p.at(3));
  }
  std::map<std::string, Json> doors;  // room id to its door map (the first room with the id)
  for (const Json& room : rooms) doors.emplace(room.at("id").get<std::string>(), door_sides(room.at("tiles")));

  for (const Json& room : rooms) {
    const std::string id = room.at("id");
    const Json sides = door_sides(room.at("tiles"));
    for (const auto& [side, cells] : sides.items()) {
      if (!SIDES().contains(side)) continue;
      if (linked.count({id, side}) == 0) {
        problems.push_back(text_of(room.at("name")) + ": the " + word_of(side) + " door leads nowhere: pick where it leads");
      }
    }
  }
  for (const Json& p : pairs) {
    const std::string a = p.at(0), sa = p.at(1), b = p.at(2), sb = p.at(3);
    for (const auto& [end, side] : {std::pair{a, sa}, std::pair{b, sb}}) {
      auto it = doors.find(end);
      if (it != doors.end() && !it->second.contains(side)) {
        problems.push_back(text_of(name.at(end)) + " has no door on its " + word_of(side) + " side");
      }
    }
    if (sb != opposite_of(sa)) {
      warnings.push_back(text_of(name.at(a)) + "'s " + word_of(sa) + " door arrives at " + text_of(name.at(b)) + "'s " +
                         word_of(sb) + " door: leaving " + word_of(sa) + " usually arrives from the " +
                         word_of(opposite_of(sa)) + ", so the map reads right");
    }
  }

  const Json* hero = nullptr;
  for (const Json& room : rooms) {
    if (any_row_has(room, "@")) {
      hero = &room;
      break;
    }
  }
  if (hero != nullptr) {
    std::map<std::string, std::set<std::string>> graph;
    for (const Json& p : pairs) {
      graph[p.at(0)].insert(p.at(2).get<std::string>());
      graph[p.at(2)].insert(p.at(0).get<std::string>());
    }
    std::set<std::string> seen = {hero->at("id").get<std::string>()};
    std::vector<std::string> stack = {hero->at("id").get<std::string>()};
    while (!stack.empty()) {
      const std::string at = stack.back();
      stack.pop_back();
      for (const std::string& next : graph[at]) {
        if (seen.insert(next).second) stack.push_back(next);
      }
    }
    for (const Json& room : rooms) {
      if (seen.count(room.at("id").get<std::string>()) == 0) {
        problems.push_back(text_of(room.at("name")) + " cannot be reached from the hero's room: link one of its doors");
      }
    }
  }

  bool boss = false;
  for (const Json& room : rooms) boss |= any_row_has(room, "B");
  if (!boss) warnings.push_back("no boss: the game ends when every room is cleared");
  return problems;
}

}  // namespace core::assistant::sketch::game
