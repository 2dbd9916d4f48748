// The top-down checks of a drawn game through `qov-server call`, on small fixture games.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "tests/support/module_calls.h"

namespace core::assistant::sketch::game {
sdk::Module module();

namespace {

using qov::Json;

Json check_call(const std::string& f, const Json& args) {
  static const qov::testing::ModuleCalls calls(module());
  return calls(f, args);
}

// A 6 by 4 room, walled, with `inside` written into its second row from the second cell on, and the border cells
// named in `doors` made doors ("N" top middle, "S" bottom middle, "W" left of row 1, "E" right of row 1).
Json fixture_room(const std::string& id, const std::string& name, const std::string& inside, const std::string& doors) {
  std::vector<std::string> rows = {"######", "#....#", "#....#", "######"};
  rows[1].replace(1, inside.size(), inside);
  for (char d : doors) {
    if (d == 'N') rows[0][2] = 'D';
    if (d == 'S') rows[3][2] = 'D';
    if (d == 'W') rows[1][0] = 'D';
    if (d == 'E') rows[1][5] = 'D';
  }
  return {{"id", id}, {"name", name}, {"tiles", rows}, {"links", Json::object()}};
}

struct Checked {
  Json problems, warnings;
};

Checked check(const Json& rooms, const Json& pairs) {
  Json name = Json::object();
  for (const Json& r : rooms) name[r["id"].get<std::string>()] = r["name"];
  const Json out = check_call("_check_topdown", {{"rooms", rooms}, {"pairs", pairs}, {"name", name},
                                                 {"warnings", Json::array({"kept"})}});
  return {out["result"], out["warnings"]};
}

TEST(SketchTopDownChecks, OneRoomGames) {
  Checked c = check(Json::array({fixture_room("room_1", "Room 1", "@E", "")}), Json::array());
  EXPECT_EQ(c.problems, Json::array());
  EXPECT_EQ(c.warnings, Json::array({"kept", "no boss: the room ends when every enemy is down"}));

  c = check(Json::array({fixture_room("room_1", "Room 1", "@@B", "E")}), Json::array());
  EXPECT_EQ(c.problems, Json::array({"only one hero start, please",
                                     "a door needs a second room to lead to: add a room (the + tab below) and pick "
                                     "where the door leads, or remove it (a one room game ends when the boss falls)"}));
  // The room reader's findings carry no room name in a one-room game.
  Json walled = fixture_room("room_1", "Room 1", "@#B", "");
  walled["tiles"] = {"#####", "#@#B#", "#####"};
  c = check(Json::array({walled}), Json::array());
  EXPECT_EQ(c.problems, Json::array({"the boss cannot be reached from the way in"}));
  EXPECT_EQ(c.warnings, Json::array({"kept"}));

  c = check(Json::array(), Json::array());
  EXPECT_EQ(c.problems, Json::array({"put exactly one hero start"}));
  EXPECT_EQ(c.warnings, Json::array({"kept", "no boss: the game ends when every room is cleared"}));
}

TEST(SketchTopDownChecks, GamesOfSeveralRooms) {
  // Two heroes; Room 2 has no way in and is not linked; Room 1's right door leads nowhere.
  Checked c = check(Json::array({fixture_room("room_1", "Room 1", "@E", "E"), fixture_room("room_2", "Room 2", "E", ""),
                                 fixture_room("room_3", "Room 3", "@B", "")}),
                    Json::array());
  EXPECT_EQ(c.problems, Json::array({"only one hero start, please in the whole game",
                                     "Room 2: this room has no way in: give it a door",
                                     "Room 1: the right door leads nowhere: pick where it leads",
                                     "Room 2 cannot be reached from the hero's room: link one of its doors",
                                     "Room 3 cannot be reached from the hero's room: link one of its doors"}));
  EXPECT_EQ(c.warnings, Json::array({"kept"}));

  // Right door to a top door: a warning; a link to a side without a door: a problem, yet the rooms are joined.
  c = check(Json::array({fixture_room("room_1", "Room 1", "@", "E"), fixture_room("room_2", "Room 2", "B", "W")}),
            Json::array({Json::array({"room_1", "E", "room_2", "N"})}));
  EXPECT_EQ(c.problems, Json::array({"Room 2: the left door leads nowhere: pick where it leads",
                                     "Room 2 has no door on its top side"}));
  EXPECT_EQ(c.warnings,
            Json::array({"kept", "Room 1: no enemies here: the room is only walked through",
                         "Room 1's right door arrives at Room 2's top door: leaving right usually arrives from the "
                         "left, so the map reads right"}));

  // A chain with the hero in the last room reaches every room; an inner door is no problem; no boss anywhere.
  Json first = fixture_room("room_1", "Room 1", "E", "E");
  first["tiles"][2] = "#.D..#";
  c = check(Json::array({first, fixture_room("room_2", "Room 2", "E", "WE"), fixture_room("room_3", "Room 3", "@E", "W")}),
            Json::array({Json::array({"room_1", "E", "room_2", "W"}), Json::array({"room_2", "E", "room_3", "W"})}));
  EXPECT_EQ(c.problems, Json::array());
  EXPECT_EQ(c.warnings, Json::array({"kept", "no boss: the game ends when every room is cleared"}));

  // No hero anywhere: no room is reported unreachable.
  c = check(Json::array({fixture_room("room_1", "Room 1", "B", "E"), fixture_room("room_2", "Room 2", "E", "")}),
            Json::array());
  EXPECT_EQ(c.problems, Json::array({"put exactly one hero start", "Room 2: this room has no way in: give it a door",
                                     "Room 1: the right door leads nowhere: pick where it leads"}));
}

TEST(SketchTopDownChecks, ArgumentsOfTheWrongKindAreRefused) {
  EXPECT_THROW(check_call("_check_topdown", Json::array({Json::array(), Json::array(), Json::array(), Json::array()})),
               py::TypeError);
  EXPECT_THROW(check_call("_check_topdown", Json::array({Json::object(), Json::array(), Json::object(), Json::array()})),
               py::TypeError);
}

}  // namespace
}  // namespace core::assistant::sketch::game
