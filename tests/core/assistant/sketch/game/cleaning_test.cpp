// Cleaning a drawn game through `qov-server call`: tables, genres, grids, sources, marks, tile maps, rooms and
// object behaviours.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/gamedev/room_grid/room_grid.h"
#include "lib/json_fwd.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/module_calls.h"

namespace core::assistant::sketch::game {
// Declared here and used only through the function-local ModuleCalls below, so all the tests share
// one loaded module.
sdk::Module module();

namespace {

using qov::Json;

// Built once on first use as a function-local static, so every test shares one ModuleCalls over
// module(); C++ makes that first construction thread-safe.
const qov::testing::ModuleCalls& sketch_calls() {
  static const qov::testing::ModuleCalls calls(module());
  return calls;
}

// The tests pass args either as an array in parameter order or as an object keyed by parameter
// names such as rows, genre and grid; `_rows` and `objects_of` are called both ways below.
Json call(const std::string& f, const Json& args) { return sketch_calls()(f, args); }

// Returns the type name of the py::Exception the call raises, such as "TypeError", or "none" when
// it returns normally; other exception types are not caught here and so fail the test.
std::string error_type(const std::string& f, const Json& args) {
  try {
    call(f, args);
  } catch (const py::Exception& e) {
    return e.type();
  }
  return "none";
}

// A row of n wall cells; walls(24) is the full width of the default blank room.
std::string walls(int n) { return std::string(n, '#'); }

TEST(SketchTables, GenresAlphabetsAndTheBlankRoom) {
  // Only the exact lowercase "side" and "platformer" keep their genre; "Side", null and the number
  // 5 all fall back to topdown.
  for (const auto& [genre, expected] : std::vector<std::pair<Json, std::string>>{
           {"side", "side"}, {"platformer", "platformer"}, {"Side", "topdown"}, {nullptr, "topdown"}, {5, "topdown"}}) {
    EXPECT_EQ(call("genre_of", Json::array({{{"genre", genre}}})), expected) << genre;
  }
  // An object without a genre key also reads as topdown, but a genre that is an array, or an
  // argument that is not an object, raises TypeError.
  EXPECT_EQ(call("genre_of", Json::array({Json::object()})), "topdown");
  EXPECT_EQ(error_type("genre_of", Json::array({{{"genre", Json::array()}}})), "TypeError");
  EXPECT_EQ(error_type("genre_of", Json::array({Json::array()})), "TypeError");
  // tiles_of picks the whole tile table by genre, so it is compared against the TILES and
  // SIDE_TILES constants.
  EXPECT_EQ(call("tiles_of", {{"genre", "platformer"}}), call("TILES", Json::array()));
  EXPECT_EQ(call("tiles_of", {{"genre", "side"}}), call("SIDE_TILES", Json::array()));
  // Table entries are three-element arrays whose second element is a colour; the boss has the same
  // name in both tables but a different colour, and the floor entry's third element is null.
  EXPECT_EQ(call("TILES", Json::array())["B"], Json::array({"boss", "#8E1F2F", "boss"}));
  EXPECT_EQ(call("SIDE_TILES", Json::array())["B"], Json::array({"boss", "#B13CFF", "boss"}));
  EXPECT_EQ(call("TILES", Json::array())["."][2], nullptr);
  EXPECT_EQ(error_type("tiles_of", Json::array({1})), "TypeError");

  // With no genre or with platformer, the blank room is 16 rows of 24 cells: a wall border around
  // 22 by 14 floor.
  for (const Json& args : {Json::array(), Json::array({"platformer"})}) {
    const Json rows = call("blank", args);
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0], walls(24));
    EXPECT_EQ(rows[15], walls(24));
    for (int i = 1; i < 15; ++i) EXPECT_EQ(rows[i], "#" + std::string(22, '.') + "#");
  }
  // The side blank differs: its top row is open floor of 24 dots while its last row is still wall.
  const Json side = call("blank", Json::array({"side"}));
  EXPECT_EQ(side.back(), walls(24));
  EXPECT_EQ(side[0], std::string(24, '.'));
}

TEST(SketchTables, GridsAreReadAsWholeNumbersWithinTheLargestGrid) {
  // MAX_COLS is taken from room_grid so the bound tracks that header: exactly MAX_COLS is kept and
  // one more is refused.
  const Json max_cols = core::gamedev::room_grid::MAX_COLS;
  // v is the stored grid value; expected is the [cols, rows] read from it, or null when it is
  // refused.
  struct Case {
    Json v, expected;
  } cases[] = {
      {Json::array({48, 28}), Json::array({48, 28})},   {Json::array({"48", "28"}), Json::array({48, 28})},
      {Json::array({48.9, 28}), Json::array({48, 28})}, {Json::array({" 7 ", true}), Json::array({7, 1})},
      {Json::array({48, 28, "x"}), Json::array({48, 28})},
      {Json::array({0, 16}), nullptr},                  {Json::array({-1, 16}), nullptr},
      {Json::array({48}), nullptr},                     {nullptr, nullptr},
      {"x", nullptr},                                   {Json::array({"a", 1}), nullptr},
      {Json::array({"48.0", 28}), nullptr},             {{{"0", 1}}, nullptr},
      {5, nullptr},                                     {Json::array({max_cols.get<int>() + 1, 16}), nullptr},
      {Json::array({max_cols, 16}), Json::array({max_cols, 16})},
  };
  // Floats are truncated (48.9 to 48), numeric text is stripped of spaces, true reads as 1 and
  // items past the second are ignored; zero, negatives, a single number, letters, "48.0" as text,
  // an object and a bare number are refused.
  for (const Case& c : cases) EXPECT_EQ(call("_grid_of", Json::array({c.v})), c.expected) << c.v;
}

TEST(SketchTables, RowsAreCroppedPaddedWithWallsAndCleaned) {
  const Json blank = call("blank", Json::array());
  // Missing or empty rows give exactly the genre's blank room.
  EXPECT_EQ(call("_rows", {{"rows", nullptr}, {"genre", "topdown"}}), blank);
  EXPECT_EQ(call("_rows", {{"rows", Json::array()}, {"genre", "topdown"}}), blank);
  // With a 48 by 28 grid the 24 by 16 blank room sits in the top-left corner and every cell to its
  // right and below is wall.
  const Json wide = call("_rows", {{"rows", nullptr}, {"genre", "topdown"}, {"grid", Json::array({48, 28})}});
  ASSERT_EQ(wide.size(), 28u);
  EXPECT_EQ(wide[1], "#" + std::string(22, '.') + "#" + walls(24));
  EXPECT_EQ(wide[27], walls(48));

  // A single short row is padded on its right with walls to 24 cells, and the 15 missing rows are
  // all walls.
  const Json one = call("_rows", Json::array({Json::array({"@.."}), "topdown"}));
  ASSERT_EQ(one.size(), 16u);
  EXPECT_EQ(one[0], "@.." + walls(21));
  for (int i = 1; i < 16; ++i) EXPECT_EQ(one[i], walls(24));

  // Characters outside the genre's table become floor: =, * and j exist only in the side table, ~
  // only in the top-down one, and a in neither, hence "....~" against "=*j..".
  EXPECT_EQ(call("_rows", Json::array({Json::array({"=*ja~"}), "topdown"}))[0], "....~" + walls(19));
  EXPECT_EQ(call("_rows", Json::array({Json::array({"=*ja~"}), "side"}))[0], "=*j.." + walls(19));
  // Characters, not bytes: "é" is one cell; a null row reads "None", whose "o" is a stone; a number's digits are
  // ground.
  const Json mixed = call("_rows", Json::array({Json::array({"é@", nullptr, 123, std::string(30, 'T')}), "topdown"}));
  EXPECT_EQ(mixed[0], ".@" + walls(22));
  EXPECT_EQ(mixed[1], ".o.." + walls(20));
  EXPECT_EQ(mixed[2], "..." + walls(21));
  // A 30-cell row is cropped to 24.
  EXPECT_EQ(mixed[3], std::string(24, 'T'));
  Json seventeen = Json::array();
  // Rows past the sixteenth are dropped, so the seventeenth row of enemies is gone and the last
  // row returned is floor.
  for (int i = 0; i < 17; ++i) seventeen.push_back(std::string(24, i == 16 ? 'E' : '.'));
  EXPECT_EQ(call("_rows", Json::array({seventeen, "topdown"})).back(), std::string(24, '.'));
  // A text of tiles walks by characters, each a row; a number cannot be walked.
  EXPECT_EQ(call("_rows", Json::array({"@E", "topdown"}))[1], "E" + walls(23));
  // A number for rows, or a grid given as text instead of a pair, raises TypeError.
  EXPECT_EQ(error_type("_rows", Json::array({5, "topdown"})), "TypeError");
  EXPECT_EQ(error_type("_rows", Json::array({nullptr, "topdown", "48x28"})), "TypeError");
}

TEST(SketchSources, SourcesAreCutAndDefaulted) {
  for (const Json& v : {Json(nullptr), Json::array({1}), Json{{"scene", "res://a.tscn"}},
                        Json{{"project", "p"}, {"scene", "a.tscn"}}, Json{{"project", ""}, {"scene", "res://a.tscn"}}}) {
    EXPECT_EQ(call("_source_of", Json::array({v})), nullptr) << v;
  }
  // A bare source gets every default filled in, and its project text is cut to 120 characters.
  const Json bare = call("_source_of", Json::array({{{"project", std::string(200, 'p')}, {"scene", "res://r.tscn"}}}));
  EXPECT_EQ(bare, (Json{{"project", std::string(120, 'p')}, {"scene", "res://r.tscn"}, {"cell", 16}, {"layer", ""},
                        {"picture", false}, {"convention", ""}, {"picture_how", "none"}, {"offset", {0, 0}},
                        {"applied", Json::array()}}));
  // Each case merges its keys into a minimal valid source and reads back one field.
  auto source = [](Json extra) {
    Json v = {{"project", "p"}, {"scene", "res://r.tscn"}};
    v.update(extra);
    return call("_source_of", Json::array({v}));
  };
  // cell is read as a whole number: 0 falls back to 16, 8.7 truncates to 8 and the text "8" reads
  // as 8.
  EXPECT_EQ(source({{"cell", 0}})["cell"], 16);
  EXPECT_EQ(source({{"cell", 8.7}})["cell"], 8);
  EXPECT_EQ(source({{"cell", "8"}})["cell"], 8);
  // An atlas region of 0 takes the default 16 while -4 is raised to 1; tiles default to an empty
  // list and texture to false.
  EXPECT_EQ(source({{"atlas", {{"region", 0}}}})["atlas"], (Json{{"region", 16}, {"tiles", Json::array()}, {"texture", false}}));
  EXPECT_EQ(source({{"atlas", {{"region", -4}, {"texture", "t.png"}}}})["atlas"]["region"], 1);
  Json many = Json::array();
  // Of 5000 atlas tiles only the first 4096 are kept, each as a pair of whole numbers, so the text
  // "2" reads as 2.
  for (int i = 0; i < 5000; ++i) many.push_back({i, "2"});
  const Json kept = source({{"atlas", {{"tiles", many}}}})["atlas"]["tiles"];
  EXPECT_EQ(kept.size(), 4096u);
  EXPECT_EQ(kept[4095], Json::array({4095, 2}));
  // One malformed tile, too short or holding a letter, drops the whole atlas rather than that
  // tile; an atlas that is a list is dropped too.
  EXPECT_FALSE(source({{"atlas", {{"tiles", {{1, 2}, {3}}}}}}).contains("atlas"));
  EXPECT_FALSE(source({{"atlas", {{"tiles", {{1, 2}, {3, "a"}}}}}}).contains("atlas"));
  EXPECT_FALSE(source({{"atlas", Json::array({1})}}).contains("atlas"));
  // An offset that is not a pair of numbers falls back to [0, 0]; numeric text and floats are read
  // whole, so ["3", 4.6] becomes [3, 4].
  EXPECT_EQ(source({{"offset", {5}}})["offset"], Json::array({0, 0}));
  EXPECT_EQ(source({{"offset", {"a", 1}}})["offset"], Json::array({0, 0}));
  EXPECT_EQ(source({{"offset", {"3", 4.6}}})["offset"], Json::array({3, 4}));
  EXPECT_EQ(source({{"offset", 7}})["offset"], Json::array({0, 0}));
  // applied is cut to 240 entries, each turned to text and cut to 480 characters, so the number 5
  // comes back as "5".
  Json applied = Json::array({std::string(600, 'a'), 5});
  for (int i = 0; i < 298; ++i) applied.push_back("x");
  const Json got = source({{"applied", applied}})["applied"];
  EXPECT_EQ(got.size(), 240u);
  EXPECT_EQ(got[0], std::string(480, 'a'));
  EXPECT_EQ(got[1], "5");
  // picture_how keeps only its first 8 characters, "overlay-long" becoming "overlay-"; picture 1
  // and layer 0 are accepted alongside.
  EXPECT_EQ(source({{"picture", 1}, {"picture_how", "overlay-long"}, {"layer", 0}}).at("picture_how"), "overlay-");
  // The stored values that fail the reading.
  for (const Json& bad : {Json{{"cell", "big"}}, Json{{"cell", Json::array({1})}}, Json{{"applied", 3}},
                          Json{{"applied", true}}}) {
    Json v = {{"project", "p"}, {"scene", "res://r.tscn"}};
    v.update(bad);
    // Text that is not a number or a list for cell, and a number or boolean for applied, make the
    // reading raise; only that something is raised is checked, not which type.
    EXPECT_NE(error_type("_source_of", Json::array({v})), "none") << bad;
  }
}

TEST(SketchSources, MarksKeepTheirFormAndDropWhatDoesNotFit) {
  // No marks, or an empty list, give an empty list; 500 marks are cut to the first 400.
  EXPECT_EQ(call("_marks_of", Json::array({nullptr})), Json::array());
  EXPECT_EQ(call("_marks_of", Json::array({Json::array()})), Json::array());
  Json five_hundred = Json::array();
  for (int i = 0; i < 500; ++i) five_hundred.push_back({{"name", "m"}});
  EXPECT_EQ(call("_marks_of", Json::array({five_hundred})).size(), 400u);
  // Of five items only two marks survive: the number and the text are not objects, and the mark
  // whose x is null is dropped.
  const Json marks = call("_marks_of", Json::array({Json::array({
      3, "text", {{"x", nullptr}}, {{"x", "3.5"}, {"name", "Chest"}, {"fixed", false}, {"moved", 1}, {"id", 0}},
      {{"id", 12345}, {"kind", std::string(40, 'k')}, {"wanted", true}, {"fixed", "yes"}},
  })}));
  ASSERT_EQ(marks.size(), 2u);
  // x given as text reads as a float, moved 1 becomes true, and the false fixed and zero id are
  // left out altogether.
  EXPECT_EQ(marks[0], (Json{{"name", "Chest"}, {"kind", ""}, {"path", ""}, {"x", 3.5}, {"y", 0.0}, {"w", 1.0},
                            {"h", 1.0}, {"moved", true}}));
  // kind is cut to 30 characters, "yes" for fixed becomes true and the id 12345 becomes the text
  // "12345".
  EXPECT_EQ(marks[1], (Json{{"name", ""}, {"kind", std::string(30, 'k')}, {"path", ""}, {"x", 0.0}, {"y", 0.0},
                            {"w", 1.0}, {"h", 1.0}, {"fixed", true}, {"wanted", true}, {"id", "12345"}}));
  // marks given as a number, a boolean or an object raises TypeError.
  for (const Json& bad : {Json(3), Json(true), Json{{"a", 1}}}) {
    EXPECT_EQ(error_type("_marks_of", Json::array({bad})), "TypeError") << bad;
  }
}

// The text forms of stored values, as Python writes them (python3 is the oracle).
TEST(SketchSources, TextFormsAreThoseOfPython) {
  // Skipped rather than failed where python3 is missing, since the expected texts come from
  // running it.
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // Values whose printed form differs between C++ and Python: large and tiny floats, a whole
  // float, a boolean, nested lists and dicts, non-ASCII text and a long integer.
  const Json values = Json::array({12, -0.5, 1e16, 2.5e-7, 1.0, true, Json::array({1, "a", nullptr, false}),
                                   Json{{"k", Json::array({1.5})}, {"é", "it's"}}, "ünï", 123456789012345678LL});
  Json stored = Json::array();
  for (const Json& v : values) stored.push_back({{"name", v}, {"id", v}});
  // The script prints, for each value, str(value) cut to 60 and to 24 characters, compared below
  // with the mark's name and id.
  const auto oracle = py_test::run_python(
      "import json, sys\n"
      "print(json.dumps([[str(v)[:60], str(v)[:24]] for v in json.load(sys.stdin)]))\n",
      values.dump());
  ASSERT_TRUE(oracle.has_value());
  const Json expected = Json::parse(*oracle);
  const Json marks = call("_marks_of", Json::array({stored}));
  // Every value is wrapped in an object mark, so none is dropped and marks line up with values by
  // index.
  ASSERT_EQ(marks.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(marks[i]["name"], expected[i][0]) << values[i];
    EXPECT_EQ(marks[i]["id"], expected[i][1]) << values[i];
  }
}

TEST(SketchSources, TileMapsKeepOneEntryACell) {
  // A tile map that is not an object reads as empty.
  EXPECT_EQ(call("_tilemap_of", Json::array({Json::array({1})})), Json::object());
  // Keys are read as two whole numbers with spaces and a leading plus allowed and rewritten
  // plainly, so "03, 4" becomes "3,4", " +8 ,9" becomes "8,9" and "-0,7" becomes "0,7".
  const Json map = call("_tilemap_of", Json::array({Json{{"3,4", {1, 1}},
                                                         {"03, 4", {2, 2}},
                                                         {"3,4,5", {0, 0}},
                                                         {"a,b", {0, 0}},
                                                         {"7", {0, 0}},
                                                         {"1,1", {1}},
                                                         {"2,2", nullptr},
                                                         {"5,5", {"1", 2.9}},
                                                         {"-1,4", {0, 1}},
                                                         {"6,6", {{"x", 1}}},
                                                         {" +8 ,9", "12"},
                                                         {"-0,7", {3, 3}},
                                                         {"10,0", {4, 4}},
                                                         {"123456789012345678,1", {5, 5}},
                                                         {"1234567890123456789,1", {6, 6}},
                                                         {"0001234567890123456789,1", {7, 7}}}}));
  // Where two keys name one cell the later wins, so "03, 4" overrides "3,4" and the zero-padded
  // long key overrides its plain twin; three parts, letters, one part, null and objects are
  // dropped, and the text "12" becomes [1, 2].
  EXPECT_EQ(map, (Json{{"3,4", {2, 2}},
                       {"5,5", {1, 2}},
                       {"-1,4", {0, 1}},
                       {"8,9", {1, 2}},
                       {"0,7", {3, 3}},
                       {"10,0", {4, 4}},
                       {"123456789012345678,1", {5, 5}},
                       {"1234567890123456789,1", {7, 7}}}));
}

TEST(SketchRooms, LegacyTilesAndEmptyListsReadAsRoomOne) {
  const Json tiles = Json::array({"#@E"});
  // Legacy top-level tiles become a single room_1 named Room 1, holding the cleaned rows and no
  // links.
  const Json expected = Json::array(
      {{{"id", "room_1"}, {"name", "Room 1"}, {"tiles", call("_rows", Json::array({tiles, "topdown"}))},
        {"links", Json::object()}}});
  EXPECT_EQ(call("rooms_of", Json::array({{{"tiles", tiles}}})), expected);
  // An empty rooms list also falls back to those legacy tiles.
  EXPECT_EQ(call("rooms_of", Json::array({{{"tiles", tiles}, {"rooms", Json::array()}}})), expected);
  EXPECT_EQ(call("rows_of", Json::array({{{"tiles", tiles}}})), expected[0]["tiles"]);
  // With no tiles, rows_of gives the blank room of the stored genre.
  EXPECT_EQ(call("rows_of", Json::array({{{"genre", "side"}}})), call("_rows", Json::array({nullptr, "side"})));
  // An unknown genre here gives the default top-down blank room.
  EXPECT_EQ(call("clean_rooms", Json::array({Json::array(), "nonsense"})),
            (Json::array({{{"id", "room_1"}, {"name", "Room 1"}, {"tiles", call("blank", Json::array())},
                           {"links", Json::object()}}})));
  // Rooms past the twelfth are dropped; empty objects take ids and names from their position,
  // room_12 and Room 12 last.
  Json thirteen = Json::array();
  for (int i = 0; i < 13; ++i) thirteen.push_back(Json::object());
  const Json twelve = call("clean_rooms", Json::array({thirteen, "topdown"}));
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve[11]["id"], "room_12");
  EXPECT_EQ(twelve[11]["name"], "Room 12");
  // rooms that is an object, a room that is not an object, a rooms value that is an object inside
  // the game, and links that is a list all raise TypeError.
  EXPECT_EQ(error_type("clean_rooms", Json::array({Json::object(), "topdown"})), "TypeError");
  EXPECT_EQ(error_type("clean_rooms", Json::array({Json::array({1}), "topdown"})), "TypeError");
  EXPECT_EQ(error_type("rooms_of", Json::array({{{"rooms", {{"a", 1}}}}})), "TypeError");
  EXPECT_EQ(error_type("clean_rooms", Json::array({Json::array({{{"links", Json::array({1})}}}), "topdown"})),
            "TypeError");
}

TEST(SketchRooms, IdsNamesAndLinks) {
  // Builds rooms holding only the given ids and returns the ids clean_rooms assigns them.
  auto ids = [](Json stored) {
    Json rooms = Json::array();
    for (const Json& id : stored) rooms.push_back({{"id", id}});
    Json out = Json::array();
    for (const Json& r : call("clean_rooms", Json::array({rooms, "topdown"}))) out.push_back(r["id"]);
    return out;
  };
  // A repeated id is renumbered, and so is an empty one.
  EXPECT_EQ(ids({"room_1", "room_1"}), Json::array({"room_1", "room_2"}));
  EXPECT_EQ(ids({"", "room_1"}), Json::array({"room_1", "room_2"}));
  // room_007 is kept as written, while room_1000, a capitalised prefix, the number 7 and zero are
  // all renumbered.
  EXPECT_EQ(ids({"room_007", "room_1000", "Room_1", 7, 0}), Json::array({"room_007", "room_2", "room_3", "room_4", "room_5"}));
  // New ids skip numbers already taken: room_3 is kept, so the two nulls get room_2 and then
  // room_4.
  EXPECT_EQ(ids({"room_3", nullptr, nullptr}), Json::array({"room_3", "room_2", "room_4"}));
  // \d takes any decimal digit, as Python's does.
  EXPECT_EQ(ids({"room_\u0663"}), Json::array({"room_\u0663"}));

  // Three rooms exercising names, areas, grids and links together.
  const Json rooms = call("clean_rooms", Json::array({Json::array({
      {{"name", "   "}},
      {{"name", std::string(50, 'n')}, {"area", "  "}, {"grid", Json::array({0, 4})}},
      {{"name", "  Hall  "},
       {"area", " Crypt "},
       {"grid", Json::array({30, 10})},
       {"links",
        {{"E", {{"room", 2}, {"side", "W"}}},
         {"X", {{"room", "room_1"}, {"side", "W"}}},
         {"N", {{"room", "room_1"}, {"side", "left"}}},
         {"S", {{"room", ""}, {"side", "N"}}},
         {"W", Json::array({"room_1", "E"})}}}},
  }), "topdown"}));
  // A blank name falls back to Room and its position; a 50-character name is cut to 40.
  EXPECT_EQ(rooms[0]["name"], "Room 1");
  EXPECT_EQ(rooms[1]["name"], std::string(40, 'n'));
  // A blank area and a refused grid are left out entirely, so that room keeps the default 16 rows.
  EXPECT_FALSE(rooms[1].contains("area"));
  EXPECT_FALSE(rooms[1].contains("grid"));
  EXPECT_EQ(rooms[1]["tiles"].size(), 16u);
  // Names and areas are trimmed, and a valid grid sizes the tiles, here 30 cells by 10 rows.
  EXPECT_EQ(rooms[2]["name"], "Hall");
  EXPECT_EQ(rooms[2]["area"], "Crypt");
  EXPECT_EQ(rooms[2]["grid"], Json::array({30, 10}));
  EXPECT_EQ(rooms[2]["tiles"].size(), 10u);
  EXPECT_EQ(rooms[2]["tiles"][0].get<std::string>().size(), 30u);
  // Only the E link survives, its room number turned to the text "2"; X and "left" are not sides,
  // an empty room is refused and a list is not a link.
  EXPECT_EQ(rooms[2]["links"], (Json{{"E", {{"room", "2"}, {"side", "W"}}}}));
  // Key order is checked too: id, name, tiles and links, then grid and area.
  std::vector<std::string> keys;
  for (const auto& [k, v] : rooms[2].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "tiles", "links", "grid", "area"}));
}

TEST(SketchRooms, SourcesBringMarksAndTileMaps) {
  const Json source = {{"project", "Dungeon"}, {"scene", "res://rooms/a.tscn"}};
  Json with_atlas = source;
  with_atlas["atlas"] = {{"tiles", {{0, 0}}}};
  // The first room keeps its source with an empty marks list; the second keeps marks and tile map
  // beside its atlas source; the third, without a source, keeps neither.
  const Json rooms = call("clean_rooms", Json::array({Json::array({
      {{"source", source}},
      {{"source", with_atlas}, {"marks", {{{"name", "door"}}}}, {"tilemap", {{"1,2", {0, 0}}}}},
      {{"marks", {{{"name", "lost"}}}}, {"tilemap", {{"1,2", {0, 0}}}}},
  }), "topdown"}));
  EXPECT_EQ(rooms[0]["marks"], Json::array());
  EXPECT_FALSE(rooms[0].contains("tilemap"));
  EXPECT_EQ(rooms[1]["marks"][0]["name"], "door");
  EXPECT_EQ(rooms[1]["tilemap"], (Json{{"1,2", {0, 0}}}));
  EXPECT_FALSE(rooms[2].contains("source"));
  EXPECT_FALSE(rooms[2].contains("marks"));
  EXPECT_FALSE(rooms[2].contains("tilemap"));
}

TEST(SketchRooms, ObjectBehavioursStayOnlyWhereTheirObjectIsDrawn) {
  // An 8 by 6 room with a wall at the top-left and, on row 4, three = cells at x 2 to 4 and an
  // enemy at x 5.
  Json rows = Json::array();
  for (int y = 0; y < 6; ++y) rows.push_back(std::string(8, '.'));
  rows[4] = "..===E..";
  rows[0] = "#.......";
  // Behaviours are keyed by "x,y" cell; keys on wall, floor, outside the room or not numeric are
  // dropped.
  const Json objects = call("objects_of", {{"rows", rows},
                                           {"genre", "side"},
                                           {"raw",
                                            {{"3,4", {{"speed", 2}}},
                                             {"2,4", {{"speed", 3}, {"path", {{0, 0}, {99, 1}}}}},
                                             {"0,0", {{"say", "wall"}}},
                                             {"20,1", {{"say", "outside"}}},
                                             {"a,b", {{"say", "letters"}}},
                                             {"05,4", {{"hp", 500}, {"junk", 1}}},
                                             {"5,4", {{"hp", 3}}},
                                             {"1,1", {{"say", "ground"}}},
                                             {"4,4", 5}}}});
  // Only 2,4 and 5,4 remain: 3,4 is not kept, 4,4 is not an object, "05,4" is overridden by "5,4",
  // speed becomes a float and the path point (99, 1) outside the room is cut.
  EXPECT_EQ(objects, (Json{{"2,4", {{"speed", 3.0}, {"path", {{0, 0}}}}}, {"5,4", {{"hp", 3}}}}));
  // A behaviour that the cleaner leaves empty is dropped; a platformer room allows the top-down tiles.
  EXPECT_EQ(call("objects_of", Json::array({rows, {{"5,4", {{"junk", 1}}}}, "side"})), Json::object());
  // In the platformer room L keeps its behaviour while the = at 1,0 loses its own.
  EXPECT_EQ(call("objects_of", Json::array({Json::array({"L=@"}), {{"0,0", {{"say", "lamp"}}}, {"1,0", {{"say", "x"}}}},
                                            "platformer"})),
            (Json{{"0,0", {{"say", "lamp"}}}}));
  // With no rows every key lies outside the room, so nothing is kept; rows given as text raise
  // TypeError.
  EXPECT_EQ(call("objects_of", Json::array({Json::array(), {{"0,0", {{"say", "x"}}}}, "topdown"})), Json::object());
  EXPECT_EQ(error_type("objects_of", Json::array({"rows", Json::object(), "topdown"})), "TypeError");
  // kind_of maps one tile character to its kind; T and x both read as prop.
  for (const auto& [ch, kind] : std::vector<std::pair<std::string, std::string>>{
           {"E", "enemy"}, {"=", "platform"}, {"J", "pickup"}, {"k", "gate"}, {"^", "spikes"}, {"@", "hero"},
           {"T", "prop"}, {"x", "prop"}}) {
    EXPECT_EQ(call("kind_of", Json::array({ch})), kind);
  }
}

}  // namespace
}  // namespace core::assistant::sketch::game
