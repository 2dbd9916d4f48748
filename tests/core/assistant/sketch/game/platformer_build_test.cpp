// The platformer room build on the sketch's thread with the engine stand-in (tests/support/fake_godot.py) and the
// real ffmpeg: the five steps and their words, the autopilot's metrics and error lines, the film's length and size,
// where the room goes (the sketch's own game project or a new one), a kit that fails, and play.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/sketch.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/fake_godot.h"
#include "tests/support/godot_check.h"
#include "tests/support/manual_clock.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::sketch::game {
// Runs the platformer build end to end. A sketch is saved, read and approved through the sketch
// store, and game::start runs the build off the test thread. The test polls build_alive until it
// stops, then reads game::status. FakeGodot records each engine command line and answers with the
// output a test scripts. The tests check the import, autopilot and film commands, how the
// autopilot's output decides the last step, where the project is written and what play launches.
// Each test gets its own home, HOME, kit folder and a clock that moves a quarter second per
// reading.
sdk::Module module();
}

namespace {

namespace fs = std::filesystem;
namespace sketch = core::assistant::sketch;
namespace game = core::assistant::sketch::game;
using namespace std::chrono_literals;
using qov::Json;
using qov::testing::eventually;
using qov::testing::FakeGodot;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;

// The autopilot prints a banner line, then GYM_METRICS followed by the metrics as one JSON line;
// the build reads its metrics from that line.
std::string autopilot_out(const Json& m) { return "Godot Engine v4.2\nGYM_METRICS " + m.dump() + "\n"; }

// ffprobe's width of a film, 0 when it cannot be read.
int film_width_of(const fs::path& film) {
  // Asks ffprobe for the first video stream's width as a bare number, with a 60 s timeout. A
  // failed run or nonzero exit gives 0, so a missing film fails the width check.
  qov::proc::Options o;
  o.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width", "-of", "csv=p=0",
            film.string()};
  o.timeout = 60s;
  auto r = qov::proc::run(o);
  return r.ok() && r->success() ? std::stoi(r->out) : 0;
}

// Every file and folder under `root`, relative, links not followed.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  // Paths are made relative to root so two listings of one folder compare as sets of names. The
  // default iterator does not descend into linked folders.
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class PlatformerBuild : public ::testing::Test {
 protected:
  // ctx_ is already built by its member initializer when this body runs, so its clock can be
  // replaced here.
  PlatformerBuild() {
    // A stepped clock: every reading is a quarter second after the one before.
    ctx_.clock = [t = t_] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(t->fetch_add(250))); };
  }
  // Each test waits up to 180 s until no build is running. Members are destroyed after this body,
  // so no build is left working under the temporary home as it goes away.
  ~PlatformerBuild() override { EXPECT_TRUE(eventually([] { return game::running_builds().empty(); }, 180s)); }

  // A floor, a ledge, the hero at the left, a coin, an enemy and the goal at the right.
  static Json sketch_of(Json extra = Json::object()) {
    // Canvas coordinates: the floor stroke runs across y 530 and the ledge sits at y 400. Strokes
    // may be bare point arrays or objects with points, and both forms appear here.
    Json s = {{"name", "Jump Room"},
              {"genre", "platformer"},
              {"canvas",
               {{"strokes", {Json::array({{0, 530}, {959, 530}}), {{"points", Json::array({{320, 400}, {420, 400}})}}}},
                {"marks",
                 {{{"kind", "hero"}, {"x", 40}, {"y", 500}},
                  {{"kind", "coin"}, {"x", 350}, {"y", 350}},
                  {{"kind", "enemy"}, {"x", 600}, {"y", 500}},
                  {{"kind", "goal"}, {"x", 900}, {"y", 500}}}}}}};
    // Top-level keys of extra replace the sketch's, so a test can add a project or platformer
    // settings, or set name to null.
    for (const auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }
  // Saves, reads and requires a reading without problems, then approves. ASSERT in a void helper
  // returns only from this helper, so the caller still continues.
  void approved(const std::string& sid, const Json& s) {
    sketch::save(ctx_, sid, s);
    const Json reading = sketch::read(ctx_, sid);
    ASSERT_EQ(reading["problems"], Json::array()) << reading.dump();
    sketch::approve(ctx_, sid);
  }
  // Status is read only after the build thread stops, so steps and metrics are final. If the 180 s
  // wait runs out, the expectation fails and the status is read anyway.
  Json built(const std::string& sid) {
    game::start(ctx_, sid);
    EXPECT_TRUE(eventually([&] { return !game::build_alive(sid); }, 180s));
    return game::status(ctx_, sid);
  }
  // The sketch's own new project: Qov Projects/Sketch_<sid>/platformer under the temporary home's
  // user folder.
  fs::path own(const std::string& sid) { return home_.path() / "user" / "Qov Projects" / ("Sketch_" + sid) / "platformer"; }
  fs::path film(const std::string& sid) { return sketch::_dir(ctx_, sid) / "game.mp4"; }
  static Json states(const Json& r) {
    Json out = Json::array();
    for (const Json& step : r["steps"]) out.push_back(step["state"]);
    return out;
  }

  TempHome home_;
  // HOME is the temporary user folder, so ~ in a project path expands there.
  ScopedEnv user_{"HOME", home_.file("user")};
  // The kit comes from the source tree. The failing-kit test overrides this with a folder that
  // does not exist.
  ScopedEnv kit_{"QOV_PLATFORMER_KIT_DIR", std::string(QOV_SOURCE_DIR) + "/share/qov/gamedev/platformer"};
  FakeGodot godot_;
  // The counter sits behind a shared_ptr so the lambda stored in ctx_.clock shares it and keeps it
  // alive.
  std::shared_ptr<std::atomic<long long>> t_ = std::make_shared<std::atomic<long long>>(1781000000000LL);
  // Declared after home_, so the temporary home exists before standalone_context takes its path.
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.assistant.sketch.game", home_.path());
};

TEST_F(PlatformerBuild, ARoomIsBuiltInFiveStepsPlayedAndFilmed) {
  approved("p1", sketch_of());
  // route is an extra key: the metrics in the status keep only six keys.
  godot_.scenario(autopilot_out({{"result", "win"}, {"time_s", 12.5}, {"deaths", 1}, {"nudges", 0}, {"coins", 1},
                                {"coins_total", 1}, {"route", "extra keys are dropped"}}));
  const Json r = built("p1");
  ASSERT_EQ(r["state"], "done") << r.dump();
  const std::string dest = own("p1").string();
  const std::string scene = "res://platformer_rooms/jump_room.tscn";
  // Three engine runs, in order. First the import. Then the headless autopilot at 60 fps, quitting
  // after 7200 frames, which is 120 s. Last, the windowed film run, writing an AVI in the sketch's
  // folder at 30 fps. The film's frame count follows the win time: 12.5 s gives (12.5 + 3) × 30 =
  // 465, and 13.5 s gives 495 in the next test.
  EXPECT_EQ(godot_.argvs(),
            (std::vector<Json>{
                {"godot", "--headless", "--path", dest, "--import"},
                {"godot", "--headless", "--path", dest, "--fixed-fps", "60", "--quit-after", "7200", scene, "--",
                 "demo=1", "max=110"},
                {"godot", "--path", dest, scene, "--write-movie", (sketch::_dir(ctx_, "p1") / "game.movie.avi").string(),
                 "--fixed-fps", "30", "--quit-after", "465", "--", "demo=1"}}));
  // Each step ran and ended, its time from the clock and its words from the tables.
  const Json words = Json::parse(R"([
    {"key": "read", "n": {"marks": 4, "strokes": 2}},
    {"key": "ground", "n": {"n": 2}},
    {"key": "parts", "n": {"n": 3, "moving": 1}},
    {"key": "paint_blocks", "n": {}},
    {"key": "check_win", "n": {"s": 12}}])");
  const char* const details[] = {"4 marks and 2 strokes read", "2 pieces of ground laid", "3 parts placed, 1 of them moving",
                                 "Shapes and sounds made", "The hero won in 12 seconds"};
  ASSERT_EQ(r["steps"].size(), 5u);
  // Clock readings are 250 ms apart, so each step's s is a positive multiple of a quarter second.
  for (std::size_t i = 0; i < 5; ++i) {
    const Json& step = r["steps"][i];
    EXPECT_EQ(step["key"], game::PLATFORMER_STEPS()[i]);
    EXPECT_EQ(step["state"], "done") << step.dump();
    EXPECT_EQ(step["words"], words[i]) << step.dump();
    EXPECT_EQ(step["detail"], details[i]);
    ASSERT_TRUE(step["s"].is_number()) << step.dump();
    EXPECT_GT(step["s"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(step["s"].get<double>() * 4, std::round(step["s"].get<double>() * 4)) << "quarter seconds";
  }
  EXPECT_EQ(r["step"], "Done");
  EXPECT_EQ(r["error"], nullptr);
  EXPECT_EQ(r["project"], dest);
  EXPECT_EQ(r["godot"], dest);
  EXPECT_EQ(r["scene"], scene);
  EXPECT_EQ(r["new_project"], true);
  EXPECT_EQ(r["style"], "blocks");
  EXPECT_FALSE(r.contains("theme"));
  EXPECT_EQ(r["title"], "Jump Room");
  EXPECT_EQ(r["usd"], 0.0);
  EXPECT_EQ(r["errors"], Json::array());
  EXPECT_EQ(r["metrics"], (Json{{"result", "win"}, {"time_s", 12.5}, {"deaths", 1}, {"nudges", 0}, {"coins", 1}, {"coins_total", 1}}));
  EXPECT_EQ(r["things"].size(), 3u);
  EXPECT_EQ(r["video"], film("p1").string());
  // The blocks style films 576 pixels wide; the art style later films at 1152, twice that.
  EXPECT_EQ(film_width_of(film("p1")), 576);
  // Checking ends after building. minutes × 60 may fall short of checked_s by at most 0.6 s.
  const double built_s = r["built_s"], checked_s = r["checked_s"], minutes = r["minutes"];
  EXPECT_GT(built_s, 0.0);
  EXPECT_GT(checked_s, built_s);
  EXPECT_GE(minutes * 60, checked_s - 0.6);
  // The new folder passes the engine project checks on its own.
  EXPECT_EQ(qov::testing::godot4_problems(own("p1")), std::vector<std::string>{}) << "a new project of its own";

  // The built room opens in the engine's window.
  const Json opened = game::play(ctx_, "p1");
  EXPECT_EQ(opened["scene"], scene);
  EXPECT_EQ(opened["path"], dest);
  ASSERT_TRUE(eventually([&] { return godot_.argvs().size() == 4; }));
  EXPECT_EQ(godot_.argvs().back(), (Json{"godot", "--path", dest, scene}));
  const pid_t pid = opened["pid"].get<pid_t>();
  EXPECT_TRUE(qov::proc::alive(pid));
  EXPECT_TRUE(qov::proc::terminate_group(pid, 5s).ok());
}

TEST_F(PlatformerBuild, TheAutopilotsRunDecidesTheCheckStep) {
  approved("p1", sketch_of());
  const Json win = {{"result", "win"}, {"time_s", 13.5}};
  const struct {
    const char* what;
    std::string out, err;
    const char* state;
    Json words;
    Json errors;
    Json result;
    const char* frames;  // the film's length at 30 frames a second
  } cases[] = {
      {"won", autopilot_out(win), "", "done", {{"key", "check_win"}, {"n", {{"s", 14}}}}, Json::array(), "win", "495"},
      {"lost", autopilot_out({{"result", "timeout"}, {"time_s", 100}}), "", "failed",
       {{"key", "check_fail"}, {"n", Json::object()}}, Json::array(), "timeout", "2100"},
      {"no metrics", "Godot Engine v4.2\n", "", "failed", {{"key", "check_fail"}, {"n", Json::object()}}, Json::array(),
       "no_metrics", "690"},
      {"won at 0 seconds", autopilot_out({{"result", "win"}, {"time_s", 0}}), "", "done",
       {{"key", "check_win"}, {"n", {{"s", 0}}}}, Json::array(), "win", "690"},
      {"error lines that begin a line or stand inside one",
       "ERROR: at the start\n  ERROR: after blanks\nsaid SCRIPT ERROR: inside\r" + autopilot_out(win),
       "x\r\nERROR: on the error output\n", "failed", {{"key", "check_win"}, {"n", {{"s", 14}}}},
       {"ERROR: at the start", "said SCRIPT ERROR: inside", "ERROR: on the error output"}, "win", "495"},
      {"more than five",
       autopilot_out(win), "ERROR: 1\nERROR: 2\nERROR: 3\nERROR: 4\nERROR: 5\nERROR: 6\nERROR: 7\n", "failed",
       {{"key", "check_win"}, {"n", {{"s", 14}}}}, {"ERROR: 1", "ERROR: 2", "ERROR: 3", "ERROR: 4", "ERROR: 5"}, "win",
       "495"},
      {"a last line without a line break joins the error output's first",
       autopilot_out(win) + "ERR", "OR: joined\nERROR: next\n", "failed", {{"key", "check_win"}, {"n", {{"s", 14}}}},
       {"ERROR: joined", "ERROR: next"}, "win", "495"},
      {"a last line that does not begin the joined one", autopilot_out(win) + "said", "ERROR: later\n", "done",
       {{"key", "check_win"}, {"n", {{"s", 14}}}}, Json::array(), "win", "495"},
  };
  // In every case the build itself is done, and only the fifth step varies. It fails on a result
  // other than a win, or when any error line is found. Cases show the line rules. Lines start with
  // ERROR:, or hold text such as said SCRIPT ERROR: inside; a line indented by blanks does not
  // count. \r ends a line, only the first five are kept, and standard error is checked too. An
  // unfinished last output line joins the error output's first line: ERR + OR: joined counts,
  // while said + ERROR: later does not.
  for (const auto& c : cases) {
    godot_.scenario(c.out, c.err, 0, false, false);
    const Json r = built("p1");
    ASSERT_EQ(r["state"], "done") << c.what << ": " << r.dump();
    EXPECT_EQ(states(r), Json::array({"done", "done", "done", "done", c.state})) << c.what;
    // A win's seconds are rounded, so 13.5 reads as 14. A win at 0 seconds still reads 0. A loss
    // or missing metrics gives check_fail with no numbers.
    EXPECT_EQ(r["steps"][4]["words"], c.words) << c.what;
    EXPECT_EQ(r["errors"], c.errors) << c.what;
    EXPECT_EQ(r["metrics"]["result"], c.result) << c.what;
    // Metrics always hold six keys, even with no GYM_METRICS line (result no_metrics).
    EXPECT_EQ(r["metrics"].size(), 6u) << c.what;
    // The engine here writes no file, so there is no video to report.
    EXPECT_EQ(r["video"], nullptr) << c.what << ": the engine wrote no film";
    const Json movie = godot_.argvs().back();
    // The frame count stands third from the end, before -- and demo=1. A win at 0 seconds films as
    // long as no metrics: 690 frames.
    EXPECT_EQ(movie[movie.size() - 3], c.frames) << c.what;
  }
}

TEST_F(PlatformerBuild, ThePaintedLookNamesItsThemeAndFilmsWider) {
  // The art style with a theme in the brief: step 4 reads paint_theme with Cave, the status theme
  // is cave, and the kit's art_cave look is copied into the project.
  approved("p1", sketch_of({{"platformer", {{"style", "art"}, {"brief", {{"spec", {{"theme", "a dark cave"}}}}}}}}));
  godot_.scenario(autopilot_out({{"result", "win"}, {"time_s", 1}}));
  Json r = built("p1");
  ASSERT_EQ(r["state"], "done") << r.dump();
  EXPECT_EQ(r["steps"][3]["words"], (Json{{"key", "paint_theme"}, {"n", {{"theme", "Cave"}}}}));
  EXPECT_EQ(r["steps"][3]["detail"], "Painted in the Cave theme");
  EXPECT_EQ(r["theme"], "cave");
  EXPECT_EQ(r["style"], "art");
  EXPECT_EQ(film_width_of(film("p1")), 1152);
  EXPECT_TRUE(fs::is_regular_file(own("p1") / "platformer_kit" / "looks" / "art_cave" / "sky.png"));

  // A brief whose fields are all empty, zero or false is no brief: the painted look without a theme.
  approved("p2", sketch_of({{"name", nullptr},
                            {"platformer",
                             {{"style", "art"},
                              {"brief", {{"spec", {{"theme", ""}, {"painted", false}, {"difficulty", 0}, {"mood", nullptr}}}}}}}}));
  godot_.scenario(autopilot_out({{"result", "win"}, {"time_s", 1}}), "", 0, false, false);
  r = built("p2");
  ASSERT_EQ(r["state"], "done") << r.dump();
  EXPECT_EQ(r["steps"][3]["words"], (Json{{"key", "paint_art"}, {"n", Json::object()}}));
  EXPECT_FALSE(r.contains("theme"));
  // With the name null, the title is null and the scene falls back to room.tscn instead of
  // jump_room.tscn.
  EXPECT_EQ(r["title"], nullptr);
  EXPECT_EQ(r["scene"], "res://platformer_rooms/room.tscn");
}

TEST_F(PlatformerBuild, AKitThatFailsLeavesItsStepRunningAndTheBuildFailed) {
  approved("p1", sketch_of());
  // This inner ScopedEnv overrides the fixture's kit folder for this test only.
  ScopedEnv kit("QOV_PLATFORMER_KIT_DIR", home_.file("no-kit"));
  const Json r = built("p1");
  EXPECT_EQ(r["state"], "failed");
  EXPECT_EQ(r["error"], "FileNotFoundError: the platformer kit's room.gd is not in " + home_.file("no-kit"));
  // The ground step fails on the missing room.gd. It stays running, later steps stay waiting, and
  // no engine command is ever run.
  EXPECT_EQ(states(r), Json::array({"done", "running", "waiting", "waiting", "waiting"}));
  EXPECT_EQ(r["step"], "Laying out the ground");
  EXPECT_TRUE(godot_.argvs().empty());
}

TEST_F(PlatformerBuild, TheTargetIsTheSketchsGameProjectWhenItIsOne) {
  home_.write("user/games/mine/project.godot", "config_version=5\n");
  home_.write("user/games/empty/readme.txt", "no project here");
  fs::create_directory_symlink(home_.path() / "user" / "games" / "mine", home_.path() / "user" / "mine-link");
  // Expected paths are canonical, so the ~/mine-link case shows the link resolved to the real
  // folder.
  const fs::path mine = fs::canonical(home_.path() / "user" / "games" / "mine");
  const struct {
    Json project;
    fs::path dest;
    bool fresh;
  } cases[] = {{"~/games/mine", mine, false},
               {home_.file("user/games/mine"), mine, false},
               {"~/mine-link", mine, false},
               {"~/games/empty", own("p1"), true},
               {"games/mine", own("p1"), true},
               {"", own("p1"), true},
               {nullptr, own("p1"), true}};
  for (const auto& c : cases) {
    // A path counts as the target only when it expands from ~ or is absolute and its folder holds
    // project.godot. A folder without one, a relative path, an empty string or null falls back to
    // the sketch's own new project, marked fresh.
    const auto [dest, fresh] = game::platformer_target(ctx_, {{"project", c.project}}, "p1");
    EXPECT_EQ(dest, c.dest) << c.project;
    EXPECT_EQ(fresh, c.fresh) << c.project;
  }
  // A sketch with no project key also falls back.
  EXPECT_EQ(game::platformer_target(ctx_, Json::object(), "p1").first, own("p1"));
  // Through a module call, the pair comes back as a two-element JSON array. A non-object sketch or
  // a non-string sid raises TypeError.
  const qov::testing::ModuleCalls calls(game::module(), home_.path());
  EXPECT_EQ(calls("platformer_target", {{"s", {{"project", "~/games/mine"}}}, {"sid", "p1"}}),
            Json::array({mine.string(), false}));
  EXPECT_THROW(calls("platformer_target", Json::array({"not a sketch", "p1"})), py::TypeError);
  EXPECT_THROW(calls("platformer_target", Json::array({Json::object(), 1})), py::TypeError);
}

TEST_F(PlatformerBuild, AnExistingProjectGainsOnlyTheKitOneSceneAndTheImportCache) {
  home_.write("user/games/mine/project.godot", "config_version=5\n; the user's own\n");
  home_.write("user/games/mine/main.tscn", "[gd_scene format=3]\n");
  home_.write("user/games/mine/scripts/player.gd", "extends Node\n");
  const fs::path mine = home_.path() / "user" / "games" / "mine";
  const std::set<std::string> before = files_under(mine);
  approved("p1", sketch_of({{"project", "~/games/mine"}}));
  godot_.scenario(autopilot_out({{"result", "win"}, {"time_s", 1}}), "", 0, false, false);
  const Json r = built("p1");
  ASSERT_EQ(r["state"], "done") << r.dump();
  EXPECT_EQ(r["godot"], mine.string());
  EXPECT_EQ(r["project"], mine.string());
  EXPECT_EQ(r["new_project"], false);
  // Only new paths are checked. Each must be under platformer_kit or .godot, or be
  // platformer_rooms or its one scene; rfind(x, 0) == 0 is a starts-with test.
  for (const std::string& path : files_under(mine)) {
    if (before.count(path)) continue;
    const bool ours = path.rfind("platformer_kit", 0) == 0 || path.rfind(".godot", 0) == 0 ||
                      path == "platformer_rooms" || path == "platformer_rooms/jump_room.tscn";
    EXPECT_TRUE(ours) << path;
  }
  EXPECT_TRUE(fs::is_regular_file(mine / "platformer_rooms" / "jump_room.tscn"));
  EXPECT_TRUE(fs::is_directory(mine / ".godot"));
  // The user's project.godot is left byte for byte, and no folder is made for the sketch's own
  // project.
  EXPECT_EQ(home_.read("user/games/mine/project.godot"), "config_version=5\n; the user's own\n");
  EXPECT_FALSE(fs::exists(own("p1").parent_path())) << "nothing in the workspaces";
}

}  // namespace
