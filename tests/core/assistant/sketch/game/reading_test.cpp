// Reading a drawn game through `qov-server call`, with the module clock fixed: key order, summary sentences and
// plurals, problems placed in rooms, regions in order, and the readings handed to the sketch store.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::assistant::sketch::game {
// Calls the game module's read function and two of its helpers through a registry whose context
// has a fixed clock. The tests check the reading in detail: key order, the summary sentence and
// its plurals, questions, problems and warnings and which room each problem lands in, door links
// and regions. The fixed clock makes read_at equal to that instant formatted in local time. drawn
// builds small walled rooms with doors on chosen sides. The last test checks how _regions groups
// tiles into boxes and in what order.
sdk::Module module();

namespace {

using qov::Json;

constexpr std::time_t kReadAt = 1781000000;  // the fixed clock's time

const sdk::Registry& reading_registry() {
  // Built once on first use and never freed, so the reference stays valid for every test. The
  // clock always returns kReadAt, so every reading carries the same read_at.
  static const sdk::Registry* registry = [] {
    auto* r = new sdk::Registry;
    sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.sketch.game", "/nonexistent/qov-home");
    ctx.clock = [] { return std::chrono::system_clock::from_time_t(kReadAt); };
    sdk::register_module(*r, module(), ctx);
    return r;
  }();
  return *registry;
}

Json read_call(const std::string& f, const Json& args) {
  // Looks up the function by module and name on each call and passes the JSON as Args, as a
  // positional array or named object.
  return (*reading_registry().find("core.assistant.sketch.game", f))(sdk::Args::from_json(args));
}

Json read_sketch(const Json& s) { return read_call("read", Json::array({s})); }

// read_at is expected as local time to the second, with no zone. localtime_r makes both sides
// follow the test machine's time zone.
std::string local_stamp() {
  std::tm tm{};
  const std::time_t t = kReadAt;
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  // The expected key lists rely on the object keeping insertion order; the readings' keys are not
  // alphabetical.
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// A 6 by 4 walled room with `inside` from the second cell of row 1 and doors on the named sides.
Json drawn(const std::string& id, const std::string& name, const std::string& inside, const std::string& doors,
           Json links = Json::object()) {
  std::vector<std::string> rows = {"######", "#....#", "#....#", "######"};
  // Row 1's interior starts at column 1, so inside longer than 4 characters would overwrite the
  // right wall.
  rows[1].replace(1, inside.size(), inside);
  // N puts a door at column 2 of the top row, W and E at the two ends of row 1. Any other letter,
  // S included, adds nothing.
  for (char d : doors) {
    if (d == 'N') rows[0][2] = 'D';
    if (d == 'W') rows[1][0] = 'D';
    if (d == 'E') rows[1][5] = 'D';
  }
  return {{"id", id}, {"name", name}, {"tiles", rows}, {"links", std::move(links)}, {"grid", {6, 4}}};
}

TEST(SketchReading, OneRoomTopDown) {
  Json tiles = Json::array({"########################", "#@E....................#", "#.....B................#"});
  // Tiles given on the sketch itself make one room, room_1. The reading pads to 16 rows and the
  // summary says 24 by 16, though only 3 rows were drawn.
  const Json r = read_sketch({{"name", "Cave"}, {"tiles", tiles}});
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"screen", "summary", "questions", "regions", "problems", "warnings",
                                                  "rows", "rooms", "links", "genre", "approved", "stale", "read_at",
                                                  "by", "kind"}));
  EXPECT_EQ(r["screen"], "Cave");
  EXPECT_EQ(r["summary"],
            "One room, 24 by 16 cells: the hero starts at the green mark, 1 enemy spot, and the boss waits in the "
            "room. The world: not described yet.");
  EXPECT_EQ(r["questions"], Json::array({"What is this world? One line: the place, the hero, the enemies, the boss."}));
  EXPECT_EQ(r["rows"][1], tiles[1]);
  EXPECT_EQ(r["rows"].size(), 16u);
  EXPECT_EQ(r["rooms"], Json::array({{{"id", "room_1"}, {"name", "Room 1"}, {"doors", Json::array()},
                                      {"problems", Json::array()}}}));
  EXPECT_EQ(r["genre"], "topdown");
  EXPECT_EQ(r["approved"], false);
  EXPECT_EQ(r["stale"], false);
  EXPECT_EQ(r["read_at"], local_stamp());
  EXPECT_EQ(r["by"], "rules");
  EXPECT_EQ(r["kind"], "game");
  // A bbox is in pixels at 32 per cell: cell (1,1) gives x 32, y 32 and a 32 by 32 box.
  EXPECT_EQ(r["regions"][0], (Json{{"role", "hero"}, {"label", "hero start"}, {"bbox", {32, 32, 32, 32}},
                                   {"from", "tile"}, {"cell", {1, 1}}, {"room", "room_1"}}));

  // No hero, no enemy, a grid of its own: the sentence is the same shape, with GRID's numbers.
  Json room = drawn("room_1", "Den", "..", "");
  // The world is trimmed of blanks and trailing dots, so "  Sunken city... " becomes "Sunken
  // city.". A described world leaves no question.
  const Json bare = read_sketch({{"name", "Den"}, {"rooms", {room}}, {"world", "  Sunken city... "}});
  EXPECT_EQ(bare["summary"],
            "One room, 24 by 16 cells: the hero starts at the green mark, 0 enemy spots. The world: Sunken city.");
  EXPECT_EQ(bare["questions"], Json::array());
  // No @ and no door each give a problem. No B is only a warning.
  EXPECT_EQ(bare["problems"], Json::array({"put exactly one hero start", "this room has no way in: give it a door"}));
  EXPECT_EQ(bare["warnings"], Json::array({"no boss: the room ends when every enemy is down"}));
  // A world of blanks reads as not described. Enemy spots are plural for 2 and for 0 alike.
  EXPECT_EQ(read_sketch({{"name", "Den"}, {"tiles", {"@EE"}}, {"world", "   "}})["summary"],
            "One room, 24 by 16 cells: the hero starts at the green mark, 2 enemy spots. The world: not described yet.");
}

TEST(SketchReading, SeveralTopDownRooms) {
  const Json rooms = Json::array({
      drawn("room_1", "Room 1", "@EE", "E", {{"E", {{"room", "room_2"}, {"side", "W"}}}}),
      drawn("room_2", "Room 2", "EE", "WN", {{"N", {{"room", "room_3"}, {"side", "E"}}}}),
      drawn("room_3", "Room 3", "EB", "E"),
  });
  const Json r = read_sketch({{"name", "Sunk"}, {"rooms", rooms}, {"world", "Sunken city"}});
  EXPECT_EQ(r["summary"],
            "3 rooms seen from above, joined by 2 doors: the hero starts in Room 1, 5 enemy spots, and the boss waits "
            "in Room 3. The world: Sunken city.");
  // Each link appears once, as [room, side, room, side], in room order.
  EXPECT_EQ(r["links"], Json::array({Json::array({"room_1", "E", "room_2", "W"}), Json::array({"room_2", "N", "room_3", "E"})}));
  // Doors follow row order, N on row 0 before W on row 1, although the room was drawn with WN.
  EXPECT_EQ(r["rooms"][1]["doors"], Json::array({"N", "W"}));
  // Leaving by a top door should arrive at a bottom door. Arriving at a right door is only a
  // warning.
  EXPECT_EQ(r["warnings"], Json::array({"Room 2's top door arrives at Room 3's right door: leaving top usually arrives "
                                        "from the bottom, so the map reads right"}));
  // Door regions carry where they lead.
  Json doors = Json::array();
  for (const Json& region : r["regions"])
    if (region["role"] == "door") doors.push_back(region);
  // Room 1's E, Room 2's N and W, and Room 3's E: doors[2] is Room 2's left door.
  ASSERT_EQ(doors.size(), 4u);
  EXPECT_EQ(doors[0], (Json{{"role", "door"}, {"label", "right door, leads to Room 2 (left door)"},
                            {"bbox", {160, 32, 32, 32}}, {"from", "tile"}, {"room", "room_1"}, {"side", "E"},
                            {"leads_to", {{"room", "room_2"}, {"side", "W"}}}}));
  EXPECT_EQ(doors[2]["label"], "left door, leads to Room 1 (right door)");

  // Unjoined rooms, problems placed by name: "Hall:" and "Hall's" land in Hall, "Hall " lands nowhere.
  const Json apart = read_sketch({{"name", "Apart"},
                                  {"rooms", {drawn("room_1", "Hall", "@E", "E"), drawn("room_2", "Hall's end", "B", "W")}}});
  EXPECT_EQ(apart["summary"],
            "2 rooms seen from above, not joined by any door yet: the hero starts in Hall, 1 enemy spot, and the boss "
            "waits in Hall's end. The world: not described yet.");
  // Hall's end has a door but no link from the hero's room, so it is unreachable.
  EXPECT_EQ(apart["problems"], Json::array({"Hall: the right door leads nowhere: pick where it leads",
                                            "Hall's end: the left door leads nowhere: pick where it leads",
                                            "Hall's end cannot be reached from the hero's room: link one of its doors"}));
  // Every sentence here begins with "Hall:" or "Hall's", so all three land in Hall.
  EXPECT_EQ(apart["rooms"][0]["problems"], apart["problems"]);
  EXPECT_EQ(apart["rooms"][1]["problems"], Json::array({"Hall's end: the left door leads nowhere: pick where it leads"}));

  // Link problems come first; one link reads "door".
  const Json gone = read_sketch({{"name", "G"},
                                 {"rooms",
                                  {drawn("room_1", "A", "@", "EN", {{"E", {{"room", "room_2"}, {"side", "W"}}},
                                                                     {"N", {{"room", "room_7"}, {"side", "S"}}}}),
                                   drawn("room_2", "B", "E", "W")}}});
  // room_7 does not exist. Its problem comes first, and the one remaining link is counted as 1
  // door, singular.
  EXPECT_EQ(gone["problems"][0], "A: the top door leads to a room that is gone: pick it again");
  EXPECT_EQ(gone["summary"], "2 rooms seen from above, joined by 1 door: the hero starts in A, 1 enemy spot. The world: "
                             "not described yet.");
}

TEST(SketchReading, SideView) {
  Json first = {{"id", "room_1"}, {"name", "Room 1"},
                {"tiles", {"........", "@..J...D", "########"}},
                {"links", {{"E", {{"room", "room_2"}, {"side", "W"}}}}},
                {"grid", {8, 3}}};
  Json second = {{"id", "room_2"}, {"name", "Room 2"},
                 {"tiles", {"........", "D.j.K.EB", "########"}}, {"links", Json::object()}, {"grid", {8, 3}}};
  const Json r = read_sketch({{"name", "Climb"}, {"genre", "side"}, {"rooms", {first, second}}, {"world", "Caves."}});
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"screen", "summary", "questions", "regions", "problems", "warnings",
                                                  "rows", "rooms", "links", "genre", "abilities", "order", "jump",
                                                  "approved", "stale", "read_at", "by", "kind"}));
  EXPECT_EQ(r["genre"], "side");
  // Side view adds jump reach, abilities and the order pickups are met in. J in room 1 gives
  // double_jump and K in room 2 gives dash.
  EXPECT_EQ(r["jump"], (Json{{"up", 3}, {"across", 4}, {"double_up", 6}}));
  EXPECT_EQ(r["order"], Json::array({{{"ability", "double_jump"}, {"room", "room_1"}}, {{"ability", "dash"}, {"room", "room_2"}}}));
  EXPECT_EQ(r["summary"],
            "Seen from the side, 2 rooms joined by 1 door: the hero starts in Room 1, 1 enemy spot, the boss waits in "
            "Room 2. The hero jumps 3 cells high (6 with a double jump); abilities on the way: double jump (in Room 1), "
            "dash (in Room 2). The world: Caves.");
  EXPECT_EQ(r["problems"], Json::array());
  const Json one = read_sketch({{"name", "S"}, {"genre", "side"}, {"tiles", {"@"}}});
  EXPECT_EQ(one["summary"], "Seen from the side, 1 room: the hero starts in Room 1, 0 enemy spots. The hero jumps 3 cells "
                            "high (6 with a double jump). The world: not described yet.");
  // A gate without its pickup blocks the build.
  const Json gated = read_sketch({{"name", "G"}, {"genre", "side"}, {"tiles", {"..........", "@...k..B..", "##########"}}});
  // The k (dash gate) has no K (dash pickup) anywhere, which is a problem rather than a warning.
  EXPECT_EQ(gated["problems"][0], "the dash gate comes before its pickup: the hero cannot get past it");
}

TEST(SketchReading, HandedOverReadings) {
  // The platformer reading passes the canvas marks back as drawn. It reports no problems even
  // though its tiles hold two @.
  const Json platformer = read_sketch(
      {{"name", "Pen"}, {"genre", "platformer"}, {"rooms", {{{"tiles", {"@@"}}}}},
       {"canvas", {{"strokes", {{{"points", Json::array()}}}}, {"marks", {{{"kind", "hero"}, {"x", 1}, {"y", 2}}}}}}});
  EXPECT_EQ(platformer["kind"], "game");
  EXPECT_EQ(platformer["marks"], Json::array({{{"kind", "hero"}, {"x", 1}, {"y", 2}}}));
  EXPECT_EQ(platformer["problems"], Json::array());
  EXPECT_EQ(platformer["read_at"], local_stamp());

  const Json source = {{"project", "Dungeon"}, {"scene", "res://rooms/a.tscn"}};
  for (const char* genre : {"topdown", "side"}) {
    // When the first room has a source, the reading is a room and its summary names the project,
    // the scene and the mark count, whichever the genre.
    const Json opened = read_sketch({{"genre", genre},
                                     {"name", "Edit"},
                                     {"rooms", {{{"name", "Hall"}, {"source", source}, {"marks", {{{"name", "x"}}}}}}}});
    EXPECT_EQ(opened["kind"], "room") << genre;
    EXPECT_EQ(opened["summary"], "Hall, opened from Dungeon (res://rooms/a.tscn): 1 mark.");
  }
  // A source on a later room changes nothing.
  EXPECT_EQ(read_sketch({{"name", "E"}, {"rooms", {{{"tiles", {"@"}}}, {{"source", source}}}}})["kind"], "game");
  // A sketch without a name raises KeyError. A sketch that is not an object raises TypeError.
  EXPECT_THROW(read_sketch({{"tiles", {"@"}}}), py::KeyError);
  EXPECT_THROW(read_sketch(Json::array()), py::TypeError);
}

TEST(SketchRegions, BoxesInTheirOrder) {
  // The top-down tile table, read through the module, is what _regions takes as tiles.
  const Json tiles = read_call("TILES", Json::array());
  auto regions = [&](std::vector<std::string> rows, Json door_info = Json::object()) {
    return read_call("_regions", {{"room", {{"id", "room_1"}, {"tiles", rows}}}, {"tiles", tiles}, {"door_info", door_info}});
  };
  // Walls alone make no region.
  EXPECT_EQ(regions({"####", "#..#", "####"}), Json::array());
  // Nine regions come back despite the name. Order is by kind: the light, the door, the water,
  // then the trees. Three water cells, not all touching, form one box spanning cols 0–5 and rows
  // 1–2, so 192 by 64. The six trees come back as six one-cell regions.
  const Json six = regions({"TTT...", "TTT.~~", "~.....", "D....L"});
  ASSERT_EQ(six.size(), 9u);
  EXPECT_EQ(six[0], (Json{{"role", "light"}, {"label", "light"}, {"bbox", {160, 96, 32, 32}}, {"from", "tile"},
                          {"cell", {5, 3}}, {"room", "room_1"}}));
  EXPECT_EQ(six[1], (Json{{"role", "door"}, {"label", "bottom door"}, {"bbox", {0, 96, 32, 32}}, {"from", "tile"},
                          {"room", "room_1"}, {"side", "S"}, {"leads_to", nullptr}}));
  EXPECT_EQ(six[2], (Json{{"role", "water"}, {"label", "water (3 cells)"}, {"from", "tile"}, {"room", "room_1"},
                          {"bbox", {0, 32, 192, 64}}}));
  EXPECT_EQ(six[3], (Json{{"role", "obstacle"}, {"label", "tree"}, {"from", "tile"}, {"bbox", {0, 0, 32, 32}},
                          {"cell", {0, 0}}, {"room", "room_1"}}));
  // Seven trees make one box, 128 by 64, labelled with the count. The o cell reads as stone.
  const Json seven = regions({"TTTT", "TTT.", "...o"});
  EXPECT_EQ(seven[0], (Json{{"role", "obstacle"}, {"label", "trees (7 cells)"}, {"from", "tile"}, {"room", "room_1"},
                            {"bbox", {0, 0, 128, 64}}}));
  EXPECT_EQ(seven[1]["label"], "stone");
  // Three D cells down column 0 make one left door whose box is 96 high. Its label comes from
  // door_info keyed "room_1,W". The D at (2,2) is off every edge, so it is inner.
  const Json tall = regions({"....", "D...", "D.D.", "D...", "...."}, {{"room_1,W", {{"label", "left door, leads to Crypt (right door)"},
                                                                          {"to", {{"room", "room_2"}, {"side", "E"}}}}}});
  EXPECT_EQ(tall[0]["bbox"], Json::array({0, 32, 32, 96}));
  EXPECT_EQ(tall[0]["label"], "left door, leads to Crypt (right door)");
  EXPECT_EQ(tall[1]["label"], "inner door");
  EXPECT_EQ(tall[1]["side"], "inner");
  EXPECT_EQ(tall.size(), 2u);
  // With the side-view table, one-cell marks come first in scan order, then the counted kinds. The
  // two = cells, at opposite ends, make one platform of 2 cells. One cell still reads (1 cells).
  const Json side = read_call("_regions", {{"room", {{"id", "r"}, {"tiles", {"@*JK=", "=H^jk"}}}},
                                           {"tiles", read_call("SIDE_TILES", Json::array())},
                                           {"door_info", Json::object()}});
  std::vector<std::string> labels;
  for (const Json& region : side) labels.push_back(region["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"hero start", "pickup", "double jump pickup", "dash pickup",
                                              "platform (2 cells)", "ladder (1 cells)", "spikes (1 cells)",
                                              "double jump gate (1 cells)", "dash gate (1 cells)"}));
  // An unknown tile raises KeyError, as do missing tiles. A room that is not an object raises
  // TypeError.
  EXPECT_THROW(read_call("_regions", {{"room", {{"id", "r"}, {"tiles", {"x"}}}}, {"tiles", tiles}, {"door_info", Json::object()}}),
               py::KeyError);
  EXPECT_THROW(read_call("_regions", {{"room", {{"id", "r"}}}, {"tiles", tiles}, {"door_info", Json::object()}}), py::KeyError);
  EXPECT_THROW(read_call("_regions", {{"room", Json::array()}, {"tiles", tiles}, {"door_info", Json::object()}}),
               py::TypeError);
}

}  // namespace
}  // namespace core::assistant::sketch::game
