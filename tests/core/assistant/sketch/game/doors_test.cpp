// Doors of a drawn game through `qov-server call`: where each stands and the pairs that the rooms' links make.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "tests/support/module_calls.h"

namespace core::assistant::sketch::game {
// Calls the game module's door_sides and link_pairs functions by name with JSON arguments and
// checks the JSON they return. door_sides groups the D cells of a tile grid by the edge they sit
// on. link_pairs turns the rooms' links into door pairs, plus problem sentences for links that
// point at a missing room, at the same door, or at a door that is already taken. One cached
// ModuleCalls object carries every call, and two small builders make the rooms and links the cases
// need.
sdk::Module module();

namespace {

using qov::Json;

// The function-local static wraps module() once, on first use, and every test in this file then
// shares that one ModuleCalls.
Json door_call(const std::string& f, const Json& args) {
  static const qov::testing::ModuleCalls calls(module());
  return calls(f, args);
}

// The smallest room link_pairs accepts here: an id, a display name that problem sentences quote, a
// one-row tile grid, and links keyed by the side the door is on (N, S, E or W).
Json room(const std::string& id, const std::string& name, Json links = Json::object()) {
  return {{"id", id}, {"name", name}, {"tiles", Json::array({"#"})}, {"links", std::move(links)}};
}
// A link names the room it leads to and the side of that room where it arrives.
Json link(const std::string& to, const std::string& side) { return {{"room", to}, {"side", side}}; }

TEST(SketchDoors, SidesInTheOrderOfTheirFirstDoor) {
  Json rows = Json::array();
  for (int y = 0; y < 16; ++y) rows.push_back(std::string(24, '.'));
  // Rows hold the grid as strings, so put overwrites one character: x is the column and y is the
  // row.
  auto put = [&](int x, int y) { rows[y] = rows[y].get<std::string>().replace(x, 1, "D"); };
  // The order of these calls does not matter. The expected dump keeps sides in the order of each
  // side's first door in a top-to-bottom, left-to-right scan: N on row 0, inner at (10,5), then W
  // and E on row 7, then S on row 15. Corners (0,0) and (0,15) land on N and S, not W, so the top
  // and bottom rows win over the left and right columns.
  for (auto [x, y] : {std::pair{0, 0}, {23, 0}, {0, 15}, {0, 7}, {23, 7}, {10, 5}}) put(x, y);
  const Json sides = door_call("door_sides", {{"rows", rows}});
  EXPECT_EQ(sides.dump(), R"({"N":[[0,0],[23,0]],"inner":[[10,5]],"W":[[0,7]],"E":[[23,7]],"S":[[0,15]]})");
  // A grid with no D gives an empty object, not empty lists per side. A one-element positional
  // array works as well as named arguments.
  EXPECT_EQ(door_call("door_sides", Json::array({Json::array({"...", "...", "..."})})), Json::object());
  // In a single row, both ends are on the top row, so both doors are N even though one is also the
  // right end.
  EXPECT_EQ(door_call("door_sides", Json::array({Json::array({"D.D"})})), (Json{{"N", {{0, 0}, {2, 0}}}}));
}

TEST(SketchDoors, PairsAndTheirProblems) {
  // Each case carries a label printed on failure, the rooms passed in, and the pairs and problems
  // expected back as link_pairs' two-element array.
  struct Case {
    const char* what;
    Json rooms, pairs, problems;
  } cases[] = {
      {"both doors lead to each other",
       {room("room_1", "Room 1", {{"E", link("room_2", "W")}}), room("room_2", "Room 2", {{"W", link("room_1", "E")}})},
       {{"room_1", "E", "room_2", "W"}},
       Json::array()},
      {"the same, the other room first",
       {room("room_2", "Room 2", {{"W", link("room_1", "E")}}), room("room_1", "Room 1", {{"E", link("room_2", "W")}})},
       {{"room_2", "W", "room_1", "E"}},
       Json::array()},
      {"one door chooses for both",
       {room("room_1", "Room 1", {{"E", link("room_2", "W")}}), room("room_2", "Room 2")},
       {{"room_1", "E", "room_2", "W"}},
       Json::array()},
      {"a room that is gone",
       {room("room_1", "Room 1", {{"E", link("room_9", "N")}})},
       Json::array(),
       {"Room 1: the right door leads to a room that is gone: pick it again"}},
      {"a door that leads to itself, and one to another side of its room",
       {room("room_1", "Room 1", {{"N", link("room_1", "N")}, {"W", link("room_1", "S")}})},
       {{"room_1", "W", "room_1", "S"}},
       {"Room 1: the top door leads to itself"}},
      {"two doors arrive at one that leads nowhere",
       {room("room_1", "Room 1", {{"E", link("room_2", "W")}}), room("room_2", "Room 2"),
        room("room_3", "Room 3", {{"N", link("room_2", "W")}})},
       {{"room_1", "E", "room_2", "W"}, {"room_3", "N", "room_2", "W"}},
       {"Room 2's left door is where 2 doors arrive: each door pairs with one door"}},
      {"two doors arrive at one that leads back to the first",
       {room("room_1", "Room 1", {{"E", link("room_2", "W")}}), room("room_2", "Room 2", {{"W", link("room_1", "E")}}),
        room("room_3", "Room 3", {{"N", link("room_2", "W")}})},
       {{"room_1", "E", "room_2", "W"}},
       {"Room 2's left door already leads somewhere else, so Room 3's top door cannot arrive there"}},
      {"the same whatever the order of the rooms",
       {room("room_3", "Room 3", {{"N", link("room_2", "W")}}), room("room_2", "Room 2", {{"W", link("room_1", "E")}}),
        room("room_1", "Room 1", {{"E", link("room_2", "W")}})},
       {{"room_2", "W", "room_1", "E"}},
       {"Room 2's left door already leads somewhere else, so Room 3's top door cannot arrive there"}},
      {"two doors arrive at one that leads to a third",
       {room("room_1", "Hall", {{"E", link("room_2", "W")}}), room("room_2", "Crypt", {{"W", link("room_4", "S")}}),
        room("room_3", "Tower", {{"N", link("room_2", "W")}}), room("room_4", "Well")},
       {{"room_2", "W", "room_4", "S"}},
       {"Crypt's left door already leads somewhere else, so Hall's right door cannot arrive there",
        "Crypt's left door already leads somewhere else, so Tower's top door cannot arrive there"}},
  };
  // The cases show these rules. A pair is [room, side, room, side] and starts from the first room
  // in list order that holds the link. A link on one side alone still pairs. A door linked to
  // itself is dropped with a problem, but a link to another side of the same room pairs. When two
  // doors arrive at one door, only the pair that this door itself points to survives, and each
  // rejected arrival gets a sentence, in room order. Sides read as top, left and right for N, W
  // and E.
  for (const Case& c : cases) {
    EXPECT_EQ(door_call("link_pairs", Json::array({c.rooms})), Json::array({c.pairs, c.problems})) << c.what;
  }
  // Rooms that are not an array raise TypeError. A room holding only an id raises KeyError.
  // door_sides on an empty grid raises IndexError.
  EXPECT_THROW(door_call("link_pairs", Json::array({Json::object()})), py::TypeError);
  EXPECT_THROW(door_call("link_pairs", Json::array({Json::array({{{"id", "room_1"}}})})), py::KeyError);
  EXPECT_THROW(door_call("door_sides", Json::array({Json::array()})), py::IndexError);
}

}  // namespace
}  // namespace core::assistant::sketch::game
