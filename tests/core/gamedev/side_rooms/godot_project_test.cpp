// The side view's Godot 4 project: what it writes for a game of three rooms (the route the autopilot takes, the
// world's colours, a scene per room) passes the static check of Godot 4 forms, and the check itself catches the
// faults it is there for.
#include <gtest/gtest.h>

#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "tests/support/godot_check.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::side_rooms {
namespace {

using qov::Json;
using qov::testing::godot4_problems;
using qov::testing::TempDir;

// Three rooms in a row, the hero in the middle one, the boss in the last.
Json three_rooms() {
  // Each map is parsed under its own id, and the result keys the parsed rooms by the same ids that
  // the links, names and extras in the tests use.
  return {{"room_1", parse(Json::array({"D...", "####"}), "room_1")},
          {"room_2", parse(Json::array({"D@.D", "####"}), "room_2")},
          {"room_3", parse(Json::array({"DE.B", "##=#"}), "room_3")}};
}

// Builds a three-room game, checks what build_godot reports, checks that the project passes
// godot4_problems, and checks what lands in world.json, project.godot and game.gd.
TEST(SideRoomsProject, ThreeRoomsPassTheGodot4CheckAndCarryTheirRoute) {
  TempDir dir;
  // Each link is [room, side, room, side]. room_2's west door meets room_1's east door, and
  // room_2's east door meets room_3's west door. That leaves room_1 a dead end, so the expected
  // route enters it and comes back.
  const Json links = Json::array({{"room_2", "W", "room_1", "E"}, {"room_2", "E", "room_3", "W"}});
  // The arguments are the target folder, rooms, links, title, description, a display name per
  // room, and per-room extras. The title holds double quotes so that its escaping in project.godot
  // can be checked below.
  const Json made = build_godot(dir / "a" / "godot_side", three_rooms(), links, "Tide \"2\"", "A frozen lighthouse",
                                {{"room_1", "Attic"}, {"room_2", "Hall"}, {"room_3", "Lamp"}},
                                {{"room_3", {{"objects", {{"1,0", {{"move", "x"}}}}}, {"area", "Top"}}}});
  const auto project = dir / "a" / "godot_side";
  // The main scene is the hero's room, room_2, not the first room id.
  EXPECT_EQ(made["main_scene"], "res://rooms/room_2.tscn");
  // The third entry pairs room_3 with its display name from the names map and the scene path built
  // from its id.
  EXPECT_EQ(made["rooms"][2], (Json{{"id", "room_3"}, {"name", "Lamp"}, {"scene", "res://rooms/room_3.tscn"}}));
  // Comparing with an empty vector prints every problem found if the check fails.
  EXPECT_EQ(godot4_problems(project), std::vector<std::string>{});

  const Json world = py::json::loads(dir.read("a/godot_side/world.json"));
  EXPECT_EQ(world["title"], "Tide \"2\"");
  EXPECT_EQ(world["start"], "room_2");
  EXPECT_EQ(world["boss"], "room_3");
  // Into the dead end first, back, then on to the boss.
  EXPECT_EQ(world["route"], (Json::array({{{"room", "room_2"}, {"exit", "W"}}, {{"room", "room_1"}, {"exit", "E"}},
                                          {{"room", "room_2"}, {"exit", "E"}}, {{"room", "room_3"}, {"exit", ""}}})));
  // Per-room extras end up in world.json: room_3's area is carried over as given.
  EXPECT_EQ(world["rooms"]["room_3"]["area"], "Top");
  // A room given no extras still gets an empty objects map rather than no key.
  EXPECT_EQ(world["rooms"]["room_1"]["objects"], Json::object());
  // The sky colour is the one chosen for a description that mentions frost.
  EXPECT_EQ(world["palette"]["sky"], "#BEDCF0") << "a frozen world is drawn in ice colours";
  // In config/name the quotes of Tide "2" appear backslash-escaped inside the quoted value.
  EXPECT_NE(dir.read("a/godot_side/project.godot").find("config/name=\"Tide \\\"2\\\"\"\n"), std::string::npos);
  // The game script prints a GYM_METRICS line followed by the JSON of m.
  EXPECT_NE(dir.read("a/godot_side/scripts/game.gd").find("print(\"GYM_METRICS \" + JSON.stringify(m))"),
            std::string::npos);
  // An empty room map is refused with ValueError.
  EXPECT_THROW(build_godot(dir / "b", Json::object(), links, "T", "", Json::object(), Json::object()), py::ValueError);
  // A room id containing a parent-folder step ("../x") is also refused with ValueError.
  EXPECT_THROW(build_godot(dir / "b", {{"../x", parse(Json::array({"@"}), "x")}}, links, "T", "", Json::object(),
                           Json::object()),
               py::ValueError);
}

// Builds a clean project, adds Godot 3 style files and broken references beside it, and expects
// each fault to be reported.
TEST(SideRoomsProject, TheStaticCheckCatchesGodot3FormsAndMissingFiles) {
  TempDir dir;
  // No links are given here: the built files are only a background for the faulty ones added
  // below.
  build_godot(dir / "g", three_rooms(), Json::array(), "T", "", Json::object(), Json::object());
  dir.write("g/scripts/old.gd",
            "extends KinematicBody2D\nonready var a = 1\nfunc f():\n    yield(get_tree(), \"idle_frame\")\n"
            "\tvar s = load(\"res://missing.tscn\").instance()\n");
  dir.write("g/rooms/old.tscn", "[gd_scene load_steps=2 format=2]\n");
  // bad.tscn declares load_steps=3 but has one ext_resource, so its resources + 1 is 2. Its script
  // points at a file that does not exist, and the node uses ExtResource("2") while only id "1" is
  // defined.
  dir.write("g/rooms/bad.tscn",
            "[gd_scene load_steps=3 format=3]\n\n[ext_resource type=\"Script\" path=\"res://nowhere.gd\" id=\"1\"]\n"
            "[node name=\"x\" type=\"Node2D\"]\nscript = ExtResource(\"2\")\n");
  const std::vector<std::string> found = godot4_problems(dir / "g");
  const std::vector<std::string> want = {
      "old.gd:1: a node class Godot 4 renamed", "old.gd:2: onready var (Godot 4: @onready)",
      "old.gd:4: indented with spaces", "old.gd:4: yield (Godot 4: await)",
      "old.gd:5: .instance() (Godot 4: .instantiate())", "old.gd: res://missing.tscn is not in the project",
      "old.tscn: the first line is not a Godot 4 scene header", "bad.tscn: res://nowhere.gd is not in the project",
      "bad.tscn: load_steps is not its resources + 1", "bad.tscn: no resource with the id 2"};
  // Only the presence of each wanted message is checked. Extra problems or a different order would
  // not fail this test.
  for (const std::string& w : want) {
    EXPECT_NE(std::find(found.begin(), found.end(), w), found.end()) << w;
  }
}

}  // namespace
}  // namespace core::gamedev::side_rooms
