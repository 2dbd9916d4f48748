// The platformer kit: scene names, a room written into a new Godot 4 project that passes the static check, ground
// merged into blocks, the parts placed, the looks' pictures and sounds made the same each time, an existing project
// left as it was, and no write through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/gamedev/platformer_room/platformer_room.h"
#include "lib/image.h"
#include "lib/py/errors.h"
#include "tests/support/godot_check.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace room = core::gamedev::platformer_room;
using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Source folder of the kit; tests that write the kit point QOV_PLATFORMER_KIT_DIR here, and the
// copied scripts are compared byte for byte against the files in this folder.
const std::string kKit = std::string(QOV_SOURCE_DIR) + "/share/qov/gamedev/platformer";

// A floor along the bottom, a ledge two rows deep, a lone block; the hero at the left; a coin, an enemy, a goal.
Json room_level(const std::string& style = "blocks") {
  // Seventeen rows of thirty open cells are laid first, and the solid rows are then written over
  // them, so every row keeps exactly 30 characters.
  Json ground = Json::array();
  for (int r = 0; r < 17; ++r) ground.push_back(std::string(30, '.'));
  ground[16] = std::string(30, '#');
  // Columns 10 to 12 of rows 10 and 11 are solid; because the two rows share the same columns,
  // add_terrain can merge them into one block.
  for (int r : {10, 11}) ground[r] = std::string(10, '.') + "###" + std::string(17, '.');
  // Column 20 of row 5 is a lone cell that touches no other ground, so it stays a block of its
  // own.
  ground[5] = std::string(20, '.') + "#" + std::string(9, '.');
  // A cell of 32 pixels turns grid coordinates into scene positions, so the hero at (1, 15) lands
  // at the centre of that cell.
  return {{"title", "Jump"}, {"style", style}, {"cols", 30}, {"rows", 17}, {"cell", 32}, {"ground", ground},
          {"hero", {1, 15}},
          {"things", {{{"kind", "coin"}, {"x", 11}, {"y", 9}}, {{"kind", "enemy"}, {"x", 15}, {"y", 15}},
                      {{"kind", "goal"}, {"x", 28}, {"y", 15}}}}};
}

// Reads the whole file as raw bytes; a file that cannot be opened comes back as an empty string,
// so a later comparison fails instead of throwing.
std::string kit_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every kit call of one room, as the build makes them.
Json build_room(const fs::path& dest, const Json& lv, const std::string& name, bool fresh, std::int64_t* ground = nullptr,
           std::int64_t* parts = nullptr) {
  // The kit is written before anything else; the scene is then started under the slug, filled with
  // ground and then parts, written, and finally painted, so each later step finds what the earlier
  // one made.
  room::write_kit(dest);
  Json scene = room::start_scene(lv, room::slug(name));
  const std::int64_t g = room::add_terrain(scene, lv);
  const std::int64_t p = room::add_things(scene, lv);
  // The two counts are optional outputs; callers that pass null pointers only get the returned
  // record.
  if (ground != nullptr) *ground = g;
  if (parts != nullptr) *parts = p;
  const Json made = room::write_scene(dest, scene, lv, name, fresh);
  room::paint(dest, lv, name);
  return made;
}

TEST(PlatformerRoom, SlugsAreSafeSceneNames) {
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {{"Jump Room!", "jump_room"}, {"Çay Bahçesi", "cay_bahcesi"}, {"İstanbul 2", "istanbul_2"},
               {"", "room"},                {"*** ...", "room"},          {"../../etc/x", "etc_x"}};
  // The cases show that letters are lowercased and their accents dropped, and that each run of
  // other characters becomes one underscore with none left at the ends. A name with nothing usable
  // becomes "room", and path segments such as "../" cannot survive.
  for (const auto& c : cases) EXPECT_EQ(room::slug(c.name), c.slug) << c.name;
  // The slug is cut to 40 characters: the 60 letters are trimmed to 40, so the "_b" that would
  // follow them is lost.
  EXPECT_EQ(room::slug(std::string(60, 'a') + " b"), std::string(40, 'a'));
}

TEST(PlatformerRoom, ANewProjectHoldsTheRoomAndPassesTheStaticCheck) {
  // Points the kit folder at the source tree for the length of this test only.
  ScopedEnv kit("QOV_PLATFORMER_KIT_DIR", kKit);
  TempDir dir;
  // The destination does not exist yet, so a fresh build has to create its parent folders itself.
  const fs::path dest = dir.path() / "new" / "platformer";
  std::int64_t ground = 0, parts = 0;
  const Json made = build_room(dest, room_level(), "Jump Room", true, &ground, &parts);
  // The floor row merges into one block, the two-row ledge into a second and the lone cell into a
  // third, which gives 3.
  EXPECT_EQ(ground, 3) << "the floor, the two-row ledge as one block, the lone block";
  EXPECT_EQ(parts, 3);
  EXPECT_EQ(made["scene"], "res://platformer_rooms/jump_room.tscn");
  // Each part gets a node path under Things, named after its kind and numbered from 1.
  EXPECT_EQ(made["things"], Json::parse(R"([{"kind":"coin","x":11,"y":9,"node":"Things/Coin1"},)"
                                        R"({"kind":"enemy","x":15,"y":15,"node":"Things/Enemy1"},)"
                                        R"({"kind":"goal","x":28,"y":15,"node":"Things/Goal1"}])"));
  EXPECT_EQ(qov::testing::godot4_problems(dest), std::vector<std::string>{});
  const std::string project = kit_file_text(dest / "project.godot");
  // The project carries the name as given ("Jump Room"), while the scene file uses the slug
  // "jump_room".
  EXPECT_NE(project.find("config/name=\"Jump Room\""), std::string::npos);
  EXPECT_NE(project.find("run/main_scene=\"res://platformer_rooms/jump_room.tscn\""), std::string::npos);
  const std::string scene = kit_file_text(dest / "platformer_rooms" / "jump_room.tscn");
  EXPECT_NE(scene.find("look = \"res://platformer_kit/looks/blocks\""), std::string::npos);
  // Worked position: columns 10 to 12 span 320 to 416 pixels, with a centre at 368, and rows 10
  // and 11 span 320 to 384, with a centre at 352. The hero at (1, 15) sits at 1.5 × 32 = 48 and
  // 15.5 × 32 = 496.
  EXPECT_NE(scene.find("[node name=\"Block2\" type=\"StaticBody2D\" parent=\"Ground\"]\nposition = Vector2(368, 352)"),
            std::string::npos)
      << "the ledge: columns 10 to 12, rows 10 and 11";
  EXPECT_NE(scene.find("[node name=\"Hero\" type=\"CharacterBody2D\" parent=\".\"]\nposition = Vector2(48, 496)"),
            std::string::npos);
  // Every script is copied unchanged from the kit.
  for (const char* script : {"room.gd", "hero.gd", "enemy.gd", "coin.gd", "goal.gd"}) {
    EXPECT_EQ(kit_file_text(dest / "platformer_kit" / "scripts" / script), kit_file_text(fs::path(kKit) / script)) << script;
  }
  // The autopilot's metrics line carries the six keys the build keeps.
  const std::string room_script = kit_file_text(dest / "platformer_kit" / "scripts" / "room.gd");
  for (const char* key : {"\"result\"", "\"time_s\"", "\"deaths\"", "\"nudges\"", "\"coins\"", "\"coins_total\"", "GYM_METRICS "}) {
    EXPECT_NE(room_script.find(key), std::string::npos) << key;
  }
}

// No kit variable is set here: paint only makes the looks and does not read the kit folder.
TEST(PlatformerRoom, TheLooksArePaintedInCodeTheSameEachTime) {
  TempDir dir;
  const fs::path dest = dir.path();
  Json art = room_level("art");
  art["theme"] = "a cave of crystals";
  const Json painted = room::paint(dest, art, "Jump");
  // The theme text makes the art style write to a look folder of its own ("art_cave") instead of
  // "art".
  EXPECT_EQ(painted["look"], "res://platformer_kit/looks/art_cave");
  // Painting other styles into the same destination adds their look folders next to art_cave, so
  // all three are checked below.
  room::paint(dest, room_level("blocks"), "Jump");
  room::paint(dest, room_level("art"), "Jump");
  const fs::path looks = dest / "platformer_kit" / "looks";
  const struct {
    const char* picture;
    int width, height;
  } sizes[] = {{"sky", 64, 64}, {"ground", 32, 32}, {"top", 32, 32}, {"hero", 24, 32},
               {"enemy", 28, 24}, {"coin", 16, 16}, {"goal", 32, 48}};
  for (const char* look : {"blocks", "art", "art_cave"}) {
    for (const auto& s : sizes) {
      const qov::image::Rgba img = qov::image::decode_png(kit_file_text(looks / look / (std::string(s.picture) + ".png")));
      EXPECT_EQ(img.width, s.width) << look << " " << s.picture;
      EXPECT_EQ(img.height, s.height) << look << " " << s.picture;
    }
    for (const char* sound : {"jump", "coin", "hurt", "win"}) {
      const std::string wav = kit_file_text(looks / look / (std::string(sound) + ".wav"));
      // A standard WAV header takes 44 bytes, so anything longer has at least some sample data
      // after it.
      ASSERT_GT(wav.size(), 44u) << look << " " << sound;
      EXPECT_EQ(wav.substr(0, 4), "RIFF");
      EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
      EXPECT_EQ(wav.substr(36, 4), "data");
      // The RIFF chunk size is stored little-endian at bytes 4 to 7 and counts every byte after
      // the first 8.
      const uint32_t riff = static_cast<unsigned char>(wav[4]) | static_cast<unsigned char>(wav[5]) << 8 |
                            static_cast<unsigned char>(wav[6]) << 16 | static_cast<unsigned char>(wav[7]) << 24;
      EXPECT_EQ(riff, wav.size() - 8) << look << " " << sound;
    }
  }
  // The looks differ; the same look is the same bytes again.
  EXPECT_NE(kit_file_text(looks / "art" / "ground.png"), kit_file_text(looks / "blocks" / "ground.png"));
  EXPECT_NE(kit_file_text(looks / "art" / "sky.png"), kit_file_text(looks / "art_cave" / "sky.png"));
  EXPECT_NE(kit_file_text(looks / "art" / "jump.wav"), kit_file_text(looks / "blocks" / "jump.wav"));
  // Painting the same level under another name into a fresh folder must give the same bytes for
  // every file, so the name does not affect the looks.
  TempDir again;
  room::paint(again.path(), art, "Another name");
  for (const auto& entry : fs::directory_iterator(looks / "art_cave")) {
    EXPECT_EQ(kit_file_text(again.path() / "platformer_kit" / "looks" / "art_cave" / entry.path().filename()), kit_file_text(entry.path()))
        << entry.path().filename();
  }
}

TEST(PlatformerRoom, LevelsTheKitCannotMakeAreRefused) {
  Json lv = room_level();
  // The scene is started before the unknown kind is added, so only add_things is left to reject
  // it.
  Json scene = room::start_scene(lv, "x");
  lv["things"].push_back({{"kind", "spring"}, {"x", 1}, {"y", 1}});
  EXPECT_THROW(room::add_things(scene, lv), py::ValueError);
  EXPECT_THROW(room::start_scene(room_level("crayon"), "x"), py::ValueError);
  TempDir dir;
  EXPECT_THROW(room::paint(dir.path(), room_level("crayon"), "x"), py::ValueError);
  Json no_style = room_level();
  no_style.erase("style");
  // A missing style is a KeyError, not a ValueError, so callers can tell an absent field from a
  // bad value.
  EXPECT_THROW(room::start_scene(no_style, "x"), py::KeyError);
  Json huge = room_level();
  // An oversized grid is refused when the scene is started, before any ground is laid.
  huge["cols"] = 100000;
  EXPECT_THROW(room::start_scene(huge, "x"), py::ValueError);
}

TEST(PlatformerRoom, AnExistingProjectKeepsItsOwnFilesAndNoWriteGoesThroughALink) {
  ScopedEnv kit("QOV_PLATFORMER_KIT_DIR", kKit);
  TempDir dir;
  dir.write("game/project.godot", "config_version=5\n; the user's own\n");
  // With fresh set to false the existing project.godot must be left byte for byte as it was, while
  // the room scene is still added.
  build_room(dir.path() / "game", room_level(), "Jump", false);
  EXPECT_EQ(dir.read("game/project.godot"), "config_version=5\n; the user's own\n");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "game" / "platformer_rooms" / "jump.tscn"));

  // A kit folder that is a link to elsewhere is not written through.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(dir.path() / "linked");
  // The kit folder inside the destination is a symbolic link that points outside it.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked" / "platformer_kit");
  EXPECT_THROW(room::write_kit(dir.path() / "linked"), py::ValueError);
  EXPECT_THROW(room::paint(dir.path() / "linked", room_level(), "Jump"), py::ValueError);
  // Both calls throw without leaving anything in the link's target.
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));

  ScopedEnv missing("QOV_PLATFORMER_KIT_DIR", (dir.path() / "no-kit").string());
  // A kit folder that does not exist is reported before anything is created, so the destination
  // never appears.
  EXPECT_THROW(room::write_kit(dir.path() / "other"), py::FileNotFoundError);
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
}

}  // namespace
