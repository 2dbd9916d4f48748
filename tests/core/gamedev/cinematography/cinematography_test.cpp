// The look card: the looks and camera language, the ranking of looks for a game, the cinema record and its bytes,
// its installation into Godot projects, and the small readers around it.
#include "core/gamedev/cinematography/cinematography.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace cine = core::gamedev::cinematography;
using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// The rig's bytes, which an install must copy unchanged.
const char* const kRigText = "extends Node\n# the rig\n";
// The autoload line that apply registers in project.godot.
const char* const kLine = "QovCinema=\"*res://addons/qov_cinema/qov_cinema.gd\"";

// A block folder holding the rig (or not), named by QOV_BLOCKS_DIR while the object lives.
struct Installation {
  // dir is declared before env, so the folder exists when the variable is set. Destruction runs in
  // reverse, so the variable is restored before the folder is removed.
  TempDir dir{"qov-cinema"};
  ScopedEnv env{"QOV_BLOCKS_DIR", dir.file("blocks")};
  // Passing false leaves an empty cinema folder with no rig.
  explicit Installation(bool with_rig = true) {
    std::filesystem::create_directories(dir / "blocks/cinema");
    if (with_rig) dir.write("blocks/cinema/qov_cinema.gd", kRigText);
  }
  std::filesystem::path rig() const { return dir / "blocks/cinema/qov_cinema.gd"; }
};

// Lists the option ids in ranked order.
std::vector<std::string> option_ids(const Json& proposal) {
  std::vector<std::string> out;
  for (const auto& o : proposal["options"]) out.push_back(o["id"]);
  return out;
}

// Lists keys in stored order. The order checks below depend on the Json type keeping insertion
// order.
std::vector<std::string> record_keys(const Json& record) {
  std::vector<std::string> out;
  for (const auto& [k, v] : record.items()) out.push_back(k);
  return out;
}

TEST(CinemaLooks, SupportFollowsTheRigFileAndCameraLanguageFallsBack) {
  Installation inst;
  // Only a 2D look with the rig present is full; the 3D and 2.5D looks are partial.
  EXPECT_EQ(cine::support("lantern_night"), "full");
  EXPECT_EQ(cine::support("sunny_summer_3d"), "partial");
  EXPECT_EQ(cine::support("arena_spotlight_2_5d"), "partial");
  std::filesystem::remove(inst.rig());
  EXPECT_EQ(cine::support("lantern_night"), "partial");  // no restart, nothing cached
  // An unknown look raises KeyError.
  EXPECT_THROW(cine::support("sepia"), py::KeyError);

  const Json side = cine::CAMERA_LANGUAGE()["side_scroller"];
  EXPECT_EQ(side["camera"], (Json{{"lead", 14}, {"smoothing", 6.0}, {"vertical_deadzone", 0.2}, {"shake", 1.5}}));
  // Null, empty, unknown or non-string camera names all fall back to side_scroller.
  for (const Json& camera : {Json(nullptr), Json(""), Json("dolly_zoom"), Json(5)}) {
    EXPECT_EQ(cine::camera_language(camera), side) << camera;
  }
  EXPECT_EQ(cine::camera_language("vr")["camera"],
            (Json{{"lead", 0}, {"smoothing", 0.0}, {"vertical_deadzone", 0.0}, {"shake", 0.0}}));
  EXPECT_EQ(cine::camera_language("fixed")["camera"]["lead"], 0);
  EXPECT_EQ(cine::camera_language("fixed")["camera"]["shake"], 1.0);
  // _fold lowercases, including Ç; ß has no single-letter lowercase change and stays.
  EXPECT_EQ(cine::_fold(""), "");
  EXPECT_EQ(cine::_fold("Neon CITY Straße Çay"), "neon city straße çay");
}

TEST(CinemaPropose, RankingsReasonsAndDimension) {
  Installation inst;
  // With nothing to match, the game is 2D side-scrolling and three options come back. Each has
  // only the base score 4 and the contrast reason.
  const Json plain = cine::propose();
  EXPECT_EQ(plain["dimension"], "2d");
  EXPECT_EQ(plain["camera"], "side_scroller");
  EXPECT_EQ(plain["camera_rules"], cine::CAMERA_LANGUAGE()["side_scroller"]["rules"]);
  EXPECT_EQ(option_ids(plain), (std::vector<std::string>{"golden_hour", "lantern_night", "neon_night"}));
  for (const auto& o : plain["options"]) {
    EXPECT_EQ(o["why"], "a contrasting look to compare");
    EXPECT_EQ(o["score"], 4);
  }
  // Options carry the look's fields followed by why and score.
  EXPECT_EQ(record_keys(plain["options"][0]), (std::vector<std::string>{"id", "label", "blurb", "dimension", "support",
                                                                     "swatch", "why", "score"}));
  EXPECT_EQ(plain["options"][0]["support"], "full");

  // Each matched word adds 2 to the base 4: four hits make 12 and one hit makes 6.
  const Json cozy = cine::propose(nullptr, nullptr, "a cozy lantern-lit forest at night");
  EXPECT_EQ(option_ids(cozy), (std::vector<std::string>{"lantern_night", "golden_hour", "neon_night"}));
  EXPECT_EQ(cozy["options"][0]["score"], 12);
  EXPECT_EQ(cozy["options"][0]["why"], "fits: night, lantern, cozy, forest");
  EXPECT_EQ(cozy["options"][1]["score"], 6);
  EXPECT_EQ(cozy["options"][1]["why"], "fits: cozy");
  EXPECT_EQ(cozy["options"][2]["score"], 4);

  // A 3D art style sets the dimension but leaves the camera at side_scroller.
  const Json lake = cine::propose(nullptr, Json{{"art_style", "lowpoly_3d"}}, "fishing on a lake");
  EXPECT_EQ(lake["dimension"], "3d");
  EXPECT_EQ(lake["camera"], "side_scroller");
  EXPECT_EQ(option_ids(lake), (std::vector<std::string>{"sunny_summer_3d", "arena_spotlight_2_5d", "golden_hour"}));
  EXPECT_EQ(lake["options"][0]["score"], 12);
  EXPECT_EQ(lake["options"][0]["why"], "fits: fishing, lake, lowpoly, 3d");
  // Looks of another dimension are tagged in their reason. The 2D look's score of -6 is the base 4
  // less 10 for being 2D in a 3D game.
  EXPECT_EQ(lake["options"][1]["why"], "a contrasting look to compare (a 2.5D look — this game is 3D)");
  EXPECT_EQ(lake["options"][2]["why"], "a contrasting look to compare (a 2D look — this game is 3D)");
  EXPECT_EQ(lake["options"][2]["score"], -6);

  const Json fight = cine::propose(nullptr, Json{{"genre", "action"}}, "a 2.5D fighting game");
  EXPECT_EQ(fight["dimension"], "2.5d");
  EXPECT_EQ(fight["camera"], "fighting_2_5d");
  EXPECT_EQ(fight["options"][0]["id"], "arena_spotlight_2_5d");
  // Three hits: 4 + 3 × 2 = 10.
  EXPECT_EQ(fight["options"][0]["score"], 10);
  EXPECT_EQ(fight["options"][0]["why"], "fits: fight, fighting, 2.5d");
  // With the genre written "Action", the same text leaves the dimension at 2d, so the text's
  // "2.5D" alone does not set it here.
  EXPECT_EQ(cine::propose(nullptr, Json{{"genre", "Action"}}, "a 2.5D fighting game")["dimension"], "2d");

  // The canon's fields and every value of the style join the text; only the first four hits are named.
  const Json canon{{"tone", "Gentle and nostalgic"}, {"genre", Json::array({"farm", "harvest"})}, {"title", 3}};
  const Json harvest = cine::propose(canon, Json{{"mood", "warm autumn dusk"}}, "");
  EXPECT_EQ(harvest["options"][0]["id"], "golden_hour");
  // Seven hits from canon, style and text give 7 × 2 + 4 = 18, but only the first four are named.
  EXPECT_EQ(harvest["options"][0]["score"], 2 * 7 + 4);
  EXPECT_EQ(harvest["options"][0]["why"], "fits: autumn, warm, dusk, gentle");

  // count caps at the seven looks, and 0 gives an empty list.
  EXPECT_EQ(cine::propose(nullptr, nullptr, "", 2)["options"].size(), 2u);
  EXPECT_EQ(cine::propose(nullptr, nullptr, "", 0)["options"].size(), 0u);
  EXPECT_EQ(cine::propose(nullptr, nullptr, "", 10)["options"].size(), 7u);
  // An unknown camera keeps its name but takes the side-scroller rules.
  const Json odd = cine::propose(nullptr, Json{{"camera", "dolly"}}, "");
  EXPECT_EQ(odd["camera"], "dolly");
  EXPECT_EQ(odd["camera_rules"], cine::CAMERA_LANGUAGE()["side_scroller"]["rules"]);

  std::filesystem::remove(inst.rig());
  // Without the rig every look drops to partial.
  for (const auto& o : cine::propose(nullptr, nullptr, "", 10)["options"]) EXPECT_EQ(o["support"], "partial");
}

TEST(CinemaConfig, RecordsOverridesAndErrors) {
  const Json neon = cine::config("neon_night");
  EXPECT_EQ(record_keys(neon), (std::vector<std::string>{"version", "preset", "label", "dimension", "time", "temperature",
                                                     "camera_type", "camera_rules", "camera", "trailer", "light",
                                                     "depth", "atmosphere", "grade", "post"}));
  // The camera row's settings are copied with target "Hero" added.
  EXPECT_EQ(neon["camera_type"], "side_scroller");
  EXPECT_EQ(neon["camera"], (Json{{"lead", 14}, {"smoothing", 6.0}, {"vertical_deadzone", 0.2}, {"shake", 1.5},
                                  {"target", "Hero"}}));
  EXPECT_EQ(neon["trailer"], (Json{{"aspect", 2.39}}));

  const Json arena = cine::config("arena_spotlight_2_5d");
  EXPECT_EQ(arena["camera_type"], "fighting_2_5d");
  // The 2.5D look uses the fighting camera's three rules, ends with spec_3d and has no light
  // section.
  EXPECT_EQ(arena["camera_rules"].size(), 3u);
  EXPECT_EQ(record_keys(arena).back(), "spec_3d");
  EXPECT_FALSE(arena.contains("light"));
  EXPECT_EQ(cine::config("sunny_summer_3d")["camera_type"], "side_scroller");
  // A camera named in the third argument picks that camera row; top_down has a lead of 10.
  EXPECT_EQ(cine::config("sunny_summer_3d", nullptr, Json{{"camera", "top_down"}})["camera"]["lead"], 10);

  // Overrides merge the camera dictionary key by key, replace lists whole and existing values in
  // place, and append unknown keys such as mood at the end.
  const Json over = cine::config("lantern_night", nullptr, nullptr,
                                 Json{{"camera", {{"lead", 20}}},
                                      {"camera_rules", Json::array({"one rule"})},
                                      {"version", 2},
                                      {"mood", "x"}});
  EXPECT_EQ(over["camera"], (Json{{"lead", 20}, {"smoothing", 6.0}, {"vertical_deadzone", 0.2}, {"shake", 1.5},
                                  {"target", "Hero"}}));
  EXPECT_EQ(over["camera_rules"], Json::array({"one rule"}));
  EXPECT_EQ(over["version"], 2);
  EXPECT_EQ(record_keys(over).front(), "version");
  EXPECT_EQ(record_keys(over).back(), "mood");
  // A deep copy: changing the record leaves the table alone.
  EXPECT_EQ(cine::PRESETS()["lantern_night"]["light"]["key"]["radius"], 52);

  // The message lists every look id in table order.
  try {
    cine::config("sepia");
    ADD_FAILURE() << "no error";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "preset must be one of lantern_night, golden_hour, overcast_mist, torchlit_dungeon, neon_night, "
                 "sunny_summer_3d, arena_spotlight_2_5d");
  }
}

// Python builds the same records from the data file, by the rules of the look card, and writes them with
// json.dumps(indent=1): our bytes of cinema.json must be the same.
TEST(CinemaConfig, CinemaJsonBytesMatchPython) {
  // The byte check needs python3 and is skipped without it.
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // The script picks fighting_2_5d for 2.5D looks and side_scroller otherwise. It copies the
  // optional sections only when the look has them.
  const std::string script =
      "import json, sys\n"
      "tables = json.load(open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip()))\n"
      "out = {}\n"
      "for pid, look in tables['PRESETS'].items():\n"
      "    cam = 'fighting_2_5d' if look['dimension'] == '2.5d' else 'side_scroller'\n"
      "    row = tables['CAMERA_LANGUAGE'][cam]\n"
      "    rec = {'version': 1, 'preset': pid, 'label': look['label'], 'dimension': look['dimension'],\n"
      "           'time': look['time'], 'temperature': look['temperature'], 'camera_type': cam,\n"
      "           'camera_rules': list(row['rules']), 'camera': dict(row['camera'], target='Hero'),\n"
      "           'trailer': {'aspect': 2.39}}\n"
      "    for k in ('light', 'depth', 'atmosphere', 'grade', 'post', 'spec_3d'):\n"
      "        if k in look: rec[k] = look[k]\n"
      "    out[pid] = json.dumps(rec, indent=1)\n"
      "print(json.dumps(out))\n";
  // The data file's path is sent on stdin, since the script gets no argv.
  auto out = py_test::run_python(script, std::string(QOV_SOURCE_DIR) + "/data/cinematography.json\n");
  ASSERT_TRUE(out.has_value());
  const Json expected = Json::parse(*out);
  ASSERT_EQ(expected.size(), 7u);
  // Each of the seven looks must produce the same text byte for byte.
  for (const auto& [id, text] : expected.items()) EXPECT_EQ(cine::cinema_text(cine::config(id)), text) << id;
  const std::string lantern = cine::cinema_text(cine::config("lantern_night"));
  // With indent 1, a key two levels deep has two spaces, and floats keep their ".0".
  EXPECT_NE(lantern.find("\n  \"lifetime\": 7.0\n"), std::string::npos);
  EXPECT_NE(cine::cinema_text(cine::config("arena_spotlight_2_5d")).find("hit-stop 3\\u20136 frames"),
            std::string::npos);
}

TEST(CinemaReaders, TargetsBriefLineAndTopicTest) {
  // Each row gives a look id, its expected temperature, vignette and key-light flag.
  const std::vector<std::tuple<std::string, std::string, double, bool>> table = {
      {"lantern_night", "cool_with_warm_key", 0.25, true}, {"golden_hour", "warm", 0.25, true},
      {"overcast_mist", "cool", 0.2, false},               {"torchlit_dungeon", "cool_with_warm_key", 0.5, true},
      {"neon_night", "mixed", 0.35, true},                 {"sunny_summer_3d", "warm", 0.12, false},
      {"arena_spotlight_2_5d", "mixed", 0.25, false}};
  for (const auto& [id, temperature, vignette, key] : table) {
    const Json record = cine::config(id);
    EXPECT_EQ(cine::targets(record),
              (Json{{"temperature", temperature}, {"vignette", vignette}, {"key_light", key}}))
        << id;
    const std::string line = cine::brief_line(record).get<std::string>();
    std::string rules;
    // Camera rules are joined with "; ".
    for (const auto& r : record["camera_rules"]) rules += (rules.empty() ? "" : "; ") + r.get<std::string>();
    EXPECT_EQ(line, "Cinematography (.qov/canon/cinema.json): " + record["label"].get<std::string>() + " — " +
                        record["time"].get<std::string>() + ", " + temperature + "; camera (" +
                        record["camera_type"].get<std::string>() + "): " + rules +
                        core::recipes::get("game_cinema_runtime"))
        << id;
  }
  // rfind with position 0 returning 0 is a prefix test.
  EXPECT_EQ(cine::brief_line(cine::config("lantern_night")).get<std::string>().rfind(
                "Cinematography (.qov/canon/cinema.json): Lantern night — night, cool_with_warm_key; camera "
                "(side_scroller): look ahead",
                0),
            0u);
  // Null or empty gives no targets. Any other record fills in the neutral, 0.0 and false defaults.
  EXPECT_EQ(cine::targets(nullptr), Json::object());
  EXPECT_EQ(cine::targets(Json::object()), Json::object());
  EXPECT_EQ(cine::targets(Json{{"label", "x"}}),
            (Json{{"temperature", "neutral"}, {"vignette", 0.0}, {"key_light", false}}));
  // An integer vignette of 0 is returned as the float 0.0.
  EXPECT_EQ(cine::targets(Json{{"post", {{"vignette", 0}}}})["vignette"].dump(), "0.0");
  // Without a record the line is the game_cinema_none recipe.
  EXPECT_EQ(cine::brief_line(nullptr), core::recipes::get("game_cinema_none"));
  EXPECT_EQ(cine::brief_line(Json::object()), core::recipes::get("game_cinema_none"));

  // Turkish prompts count in either case, including the dotless I. A look request mixed with other
  // work does not count.
  const std::vector<std::pair<std::string, bool>> asks = {
      {"make it cinematic", true},
      {"suggest a moody lighting for the cave", true},
      {"oyuna ışık öner", true},
      {"OYUNA IŞIK ÖNER", true},
      {"Sinematografi nasıl olmalı?", true},
      {"pick a look and build it", false},
      {"make it cinematic and fix the jump", false},
      {"suggest something for the hero, the enemies and then a look", false},
      {"what does the lighting and camera do", true},
      {"a nice look", false},
  };
  for (const auto& [prompt, expected] : asks) EXPECT_EQ(cine::asks_for_cinema(prompt), expected) << prompt;
}

// A Godot project folder with a project.godot of the given bytes.
struct Project {
  // Each Project writes game/project.godot inside its own temporary folder.
  TempDir dir{"qov-godot"};
  explicit Project(const std::string& project_godot) { dir.write("game/project.godot", project_godot); }
  std::filesystem::path root() const { return dir / "game"; }
  std::string project() const { return dir.read("game/project.godot"); }
};

TEST(CinemaApply, AutoloadRegisteredInEveryProjectForm) {
  Installation inst;
  // head ends with a line feed, which the first case's expected text trims before adding the
  // section.
  const std::string head = "config_version=5\n\n[application]\n\nconfig/name=\"G\"\n";
  // The text inserted after an existing header: a blank line, the autoload line and a line feed.
  const std::string after = "\n" + std::string(kLine) + "\n";
  // A header at the very end of the file, without a line feed, gets one before the blank line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // No [autoload]: a blank line, the header, a blank line and the line at the end (trailing line feeds dropped).
      {head + "\n\n", head.substr(0, head.size() - 1) + "\n\n[autoload]\n\n" + kLine + "\n"},
      {"config_version=5", "config_version=5\n\n[autoload]\n\n" + std::string(kLine) + "\n"},
      // An existing section: right after the header and a blank line.
      {"[autoload]\nOther=\"*res://o.gd\"\n", "[autoload]\n" + after + "Other=\"*res://o.gd\"\n"},
      {head + "[autoload]  \nOther=\"*res://o.gd\"\n", head + "[autoload]  \n" + after + "Other=\"*res://o.gd\"\n"},
      {"x=1\n[autoload]", "x=1\n[autoload]\n\n" + std::string(kLine) + "\n"},
      // CRLF files keep their line ends.
      {"a=1\r\n[autoload]\r\nOther=\"*res://o.gd\"\r\n",
       "a=1\r\n[autoload]\r\n\r\n" + std::string(kLine) + "\r\nOther=\"*res://o.gd\"\r\n"},
      {"a=1\r\n\r\n", "a=1\r\n\r\n[autoload]\r\n\r\n" + std::string(kLine) + "\r\n"},
      // "[autoload]" that is no header line does not count as the section.
      {"; see [autoload] below\n", "; see [autoload] below\n\n[autoload]\n\n" + std::string(kLine) + "\n"},
  };
  for (const auto& [before, expected] : cases) {
    Project p(before);
    // Files are listed in write order: rig, project.godot, cinema.json, then the canon copy.
    const Json result = cine::apply(p.root(), cine::config("lantern_night"), p.dir / "game/.qov/canon");
    EXPECT_EQ(p.project(), expected) << before;
    EXPECT_EQ(result, (Json{{"installed", true},
                            {"support", "full"},
                            {"written", Json::array({(p.root() / "addons/qov_cinema/qov_cinema.gd").string(),
                                                     (p.root() / "project.godot").string(),
                                                     (p.root() / "cinema.json").string(),
                                                     (p.dir / "game/.qov/canon/cinema.json").string()})}}))
        << before;
  }
}

TEST(CinemaApply, FilesBytesRepeatsAndLooksWithoutRig) {
  Installation inst;
  ::chmod(inst.rig().c_str(), 0750);
  // utimensat takes access time first, then modification time; the copy must keep the mtime of
  // 1200000000.
  const struct timespec old[2] = {{1000000000, 0}, {1200000000, 0}};
  ::utimensat(AT_FDCWD, inst.rig().c_str(), old, 0);

  Project p("[autoload]\n");
  ::chmod((p.root() / "project.godot").c_str(), 0640);
  const Json record = cine::config("golden_hour");
  // With no canon folder given, three files are written.
  const Json first = cine::apply(p.root(), record);
  EXPECT_EQ(first["written"].size(), 3u);
  EXPECT_EQ(p.dir.read("game/addons/qov_cinema/qov_cinema.gd"), kRigText);
  struct stat st {};
  ASSERT_EQ(::stat((p.root() / "addons/qov_cinema/qov_cinema.gd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  ASSERT_EQ(::stat((p.root() / "project.godot").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // replaced through a sibling, its mode kept
  EXPECT_EQ(p.dir.read("game/cinema.json"), cine::cinema_text(record));
  // The record ends with "}" and no trailing line feed.
  EXPECT_EQ(p.dir.read("game/cinema.json").back(), '}');

  // Again: the rig and the record are written, project.godot is left alone.
  const std::string project = p.project();
  // An empty path writes no canon copy. The project is already registered, so it is not rewritten.
  const Json second = cine::apply(p.root(), record, std::filesystem::path());
  EXPECT_EQ(second["written"], Json::array({(p.root() / "addons/qov_cinema/qov_cinema.gd").string(),
                                            (p.root() / "cinema.json").string()}));
  EXPECT_EQ(p.project(), project);

  // A 3D look: only the records.
  Project three("[application]\n");
  // A 3D look installs no rig and reports installed false.
  const Json sunny = cine::apply(three.root(), cine::config("sunny_summer_3d"), three.dir / "canon");
  EXPECT_EQ(sunny, (Json{{"installed", false},
                         {"support", "partial"},
                         {"written", Json::array({(three.root() / "cinema.json").string(),
                                                  (three.dir / "canon/cinema.json").string()})}}));
  EXPECT_EQ(three.project(), "[application]\n");
  EXPECT_FALSE(std::filesystem::exists(three.root() / "addons"));
  EXPECT_EQ(three.dir.read("canon/cinema.json"), three.dir.read("game/cinema.json"));

  // No rig in the installation: the copy's error after the addon folder is made; nothing else written.
  std::filesystem::remove(inst.rig());
  Project norig("[autoload]\n");
  // The rig copy fails after the addon folder exists, and nothing after it is written.
  EXPECT_THROW(cine::apply(norig.root(), cine::config("lantern_night"), norig.dir / "canon"), py::FileNotFoundError);
  EXPECT_TRUE(std::filesystem::is_directory(norig.root() / "addons/qov_cinema"));
  EXPECT_EQ(norig.project(), "[autoload]\n");
  EXPECT_FALSE(std::filesystem::exists(norig.root() / "cinema.json"));
  EXPECT_FALSE(std::filesystem::exists(norig.dir / "canon"));
}

TEST(CinemaApply, RefusalsWriteNothing) {
  Installation inst;
  TempDir empty("qov-godot");
  // A folder without project.godot is refused with its path in the message.
  try {
    cine::apply(empty.path(), cine::config("lantern_night"));
    ADD_FAILURE() << "no error";
  } catch (const py::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "no game engine folder at " + empty.dir());
  }
  // The refusal leaves the folder empty.
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));

  // A record of no known look: the lookup error before any file is touched.
  for (const Json& record : {Json{{"dimension", "2d"}}, Json{{"preset", "sepia"}, {"dimension", "2d"}}}) {
    Project p("[autoload]\n");
    EXPECT_THROW(cine::apply(p.root(), record, p.dir / "canon"), py::KeyError);
    EXPECT_FALSE(std::filesystem::exists(p.root() / "addons"));
    EXPECT_FALSE(std::filesystem::exists(p.root() / "cinema.json"));
    EXPECT_EQ(p.project(), "[autoload]\n");
  }

  // QovCinema= elsewhere than the autoload line: the project cannot be registered, and apply says so.
  Project commented("; QovCinema=\"*res://old.gd\"\n[autoload]\n");
  // The ValueError comes before cinema.json is written.
  EXPECT_THROW(cine::apply(commented.root(), cine::config("lantern_night")), py::ValueError);
  EXPECT_FALSE(std::filesystem::exists(commented.root() / "cinema.json"));
  // Already registered by hand (blanks around it): accepted, not written again.
  Project by_hand("[autoload]\n  " + std::string(kLine) + "\r\n");
  // Only the rig and cinema.json are written.
  EXPECT_EQ(cine::apply(by_hand.root(), cine::config("lantern_night"))["written"].size(), 2u);
}

TEST(CinemaModule, DeclaredFunctionsAndArgumentKinds) {
  Installation inst;
  qov::testing::ModuleCalls calls(cine::module());
  // Every name must be registered under the module's dotted path.
  for (const char* name : {"PRESETS", "CAMERA_LANGUAGE", "_DIM_OF_STYLE", "_WORD", "RIG_DIR", "FULL", "PARTIAL",
                           "_ASK", "_WORK", "_fold", "support", "camera_language", "propose", "config", "apply",
                           "targets", "brief_line", "asks_for_cinema"}) {
    EXPECT_NE(calls.registry().find("core.gamedev.cinematography", name), nullptr) << name;
  }
  // RIG_DIR follows QOV_BLOCKS_DIR to blocks/cinema in the installation folder.
  EXPECT_EQ(calls("RIG_DIR", Json::array()), inst.dir.file("blocks/cinema"));
  // Type errors name the argument, the expected type and the given type in the Python manner.
  EXPECT_EQ(calls.type_error("propose", Json{{"canon", "x"}}),
            "Argument 'canon' has incorrect type (expected dict, got str)");
  EXPECT_EQ(calls.type_error("propose", Json{{"count", 2.5}}),
            "Argument 'count' has incorrect type (expected int, got float)");
  EXPECT_EQ(calls.type_error("config", Json::array({7})),
            "Argument 'preset_id' has incorrect type (expected str, got int)");
  EXPECT_EQ(calls.type_error("config", Json{{"preset_id", "neon_night"}, {"overrides", Json::array()}}),
            "Argument 'overrides' has incorrect type (expected dict, got list)");
  EXPECT_EQ(calls.type_error("apply", Json::array({"/x", nullptr})),
            "Argument 'cfg' has incorrect type (expected dict, got NoneType)");
  EXPECT_EQ(calls.type_error("asks_for_cinema", Json::array({1})),
            "Argument 'prompt' has incorrect type (expected str, got int)");
  Project p("[autoload]\n");
  // A record made by config through the module passes straight into apply.
  const Json result =
      calls("apply", Json{{"godot_dir", p.root().string()}, {"cfg", calls("config", Json::array({"neon_night"}))}});
  EXPECT_EQ(result["installed"], true);
}

}  // namespace
