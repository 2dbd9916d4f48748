// The side view's jump-reach walk over small drawn games.
#include <gtest/gtest.h>

#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/py/errors.h"

namespace core::gamedev::side_rooms {
namespace {

using qov::Json;

Json walked(const std::vector<std::pair<std::string, Json>>& rooms, const Json& pairs) {
  Json parsed = Json::object(), name = Json::object();
  int i = 0;
  for (const auto& [id, rows] : rooms) {
    parsed[id] = parse(rows, id);
    name[id] = "Room " + std::to_string(++i);
  }
  return check_game(parsed, pairs, name);
}

TEST(SideRooms, TheWalkFindsWhatTheHeroCannotReach) {
  // A wall six high cuts the boss off; the pickup on a ledge seven up is out of reach; the enemy behind the wall too.
  const Json cut = walked({{"room_1", {"...#.*..", "...#....", "...#....", "...#....", "...#....", "...#....",
                                        "...#..##", "@..#.EB.", "########"}}},
                          Json::array());
  EXPECT_EQ(cut["problems"], Json::array({"the boss cannot be reached"}));
  EXPECT_EQ(cut["warnings"], Json::array({"an enemy cannot be reached", "a pickup cannot be reached"}));
  EXPECT_EQ(cut["order"], Json::array());

  // The double jump found in the first room opens the gate of the second; the third room is not linked.
  const Json game = walked({{"room_1", {"........", "@..J...D", "########"}},
                            {"room_2", {"........", "D.j...B.", "########"}},
                            {"room_3", {"D.......", "..E.....", "########"}}},
                           Json::array({Json::array({"room_1", "E", "room_2", "W"})}));
  EXPECT_EQ(game["order"], Json::array({{{"ability", "double_jump"}, {"room", "room_1"}}}));
  EXPECT_EQ(game["abilities"], (Json{{"double_jump", "room_1"}}));
  EXPECT_EQ(game["problems"], Json::array({"Room 3 cannot be reached from the hero's room: link one of its doors",
                                           "Room 3: the top door leads nowhere: pick where it leads"}));
  EXPECT_EQ(game["warnings"], Json::array());

  const Json nobody = walked({{"room_1", {"..k..", "#####"}}}, Json::array());
  EXPECT_EQ(nobody["problems"], Json::array({"put exactly one hero start",
                                             "the dash gate comes before its pickup: the hero cannot get past it"}));
  EXPECT_EQ(nobody["warnings"], Json::array({"no boss: the game ends when every room is cleared"}));
  EXPECT_EQ(blank().size(), 16u);
  EXPECT_THROW(parse(Json(3), "room_1"), py::TypeError);
}

}  // namespace
}  // namespace core::gamedev::side_rooms
