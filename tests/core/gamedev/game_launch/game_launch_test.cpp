// Engine runs and films with the engine stand-in and the real ffmpeg/ffprobe: how the engine is found, both outputs
// of a run, a time-out that ends the engine with everything it started, the player's window, and films of the
// asked width and length that never leave an older film in place.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "core/gamedev/game_launch/game_launch.h"
#include "core/gamedev/game_video/game_video.h"
#include "lib/json.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "tests/support/fake_godot.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace launch = core::gamedev::game_launch;
namespace video = core::gamedev::game_video;
using namespace std::chrono_literals;
using qov::Json;
using qov::testing::FakeGodot;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// ffprobe's width and length of a film, or null.
Json probed(const fs::path& film) {
  qov::proc::Options o;
  o.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,codec_name:format=duration",
            "-of", "json", film.string()};
  o.timeout = 60s;
  auto r = qov::proc::run(o);
  if (!r.ok() || !r->success()) return nullptr;
  const Json j = qov::parse_json(r->out);
  return {{"codec", j["streams"][0]["codec_name"]},
          {"width", j["streams"][0]["width"]},
          {"duration", std::stod(j["format"]["duration"].get<std::string>())}};
}

TEST(GameLaunch, RunsTheEngineToItsEndWithBothOutputs) {
  FakeGodot godot;
  TempDir project;
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-not-for-games");
  Json r = launch::run({"godot", "--headless", "--path", project.dir(), "--import"}, launch::CHECK, true, 300.0);
  EXPECT_EQ(r["returncode"], 0);
  EXPECT_TRUE(fs::is_directory(project.path() / ".godot"));
  godot.scenario("line one\nGYM_METRICS {}\n", "a warning\n", 3);
  r = launch::run({"godot", "--headless", "--path", project.dir(), "--", "demo=1"}, launch::TEST, true, 600.0, true);
  EXPECT_EQ(r["stdout"], "line one\nGYM_METRICS {}\n");
  EXPECT_EQ(r["stderr"], "a warning\n");
  EXPECT_EQ(r["returncode"], 3);
  EXPECT_EQ(r["args"], (Json{"godot", "--headless", "--path", project.dir(), "--", "demo=1"}));
  EXPECT_EQ(godot.argvs().size(), 2u);
  EXPECT_EQ(godot.calls()[0]["secrets"], Json::array()) << "the engine gets no keys of the user";

  EXPECT_THROW(launch::run({"gdscript", "--import"}, launch::CHECK), py::ValueError);
  EXPECT_THROW(launch::run({"godot"}, launch::PLAYER), py::ValueError);
  EXPECT_THROW(launch::popen({"godot"}, launch::TEST), py::ValueError);
  EXPECT_THROW(launch::popen({"godot"}, launch::PLAYER, "/tmp/out.log"), py::ValueError);
}

TEST(GameLaunch, WithoutAnEngineTheRunFailsWithASentence) {
  TempDir empty;
  ScopedEnv bin("QOV_GODOT_BIN", nullptr);
  ScopedEnv path("PATH", empty.dir());
  try {
    launch::run({"godot", "--import"}, launch::CHECK);
    FAIL() << "ran without an engine";
  } catch (const py::FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "Godot 4 was not found: install it, or set QOV_GODOT_BIN to its program");
  }
  ScopedEnv named("QOV_GODOT_BIN", empty.file("godot"));
  EXPECT_THROW(launch::engine(), py::FileNotFoundError);
}

// Slow: the run is given several seconds to start its child before its time-out ends them both.
TEST(SlowGameLaunch, ATimedOutRunLeavesNoProcessBehind) {
  FakeGodot godot;
  TempDir project;
  godot.scenario("", "", 0, true);
  try {
    launch::run({"godot", "--headless", "--path", project.dir(), "--", "demo=1"}, launch::TEST, true, 8.0, true);
    FAIL() << "a hung run returned";
  } catch (const launch::TimeoutExpired& e) {
    EXPECT_EQ(std::string(e.what()),
              "Command '['godot', '--headless', '--path', '" + project.dir() + "', '--', 'demo=1']' timed out after 8 seconds");
  }
  EXPECT_TRUE(qov::testing::eventually([&] { return godot.processes().empty(); }, 30s))
      << "left running: " << godot.processes().size();
}

TEST(GameLaunch, ThePlayersWindowRunsOnByItself) {
  FakeGodot godot;
  TempDir project;
  const Json handle = launch::popen({"godot", "--path", project.dir(), "res://a.tscn"}, launch::PLAYER);
  const pid_t pid = handle["pid"].get<pid_t>();
  ASSERT_TRUE(qov::testing::eventually([&] { return godot.argvs().size() == 1; }));
  EXPECT_EQ(godot.argvs()[0], (Json{"godot", "--path", project.dir(), "res://a.tscn"}));
  EXPECT_TRUE(qov::proc::alive(pid));
  EXPECT_TRUE(qov::proc::terminate_group(pid, 5s).ok());
}

TEST(GameVideo, AFilmOfTheAskedWidthAndLength) {
  FakeGodot godot;
  TempDir project, out;
  const fs::path film = out.path() / "game.mp4";
  const Json made = video::record(project.path(), {{"720", film.string()}}, 3.5, {"demo=1", "seed=1"}, "res://r.tscn");
  EXPECT_EQ(made, (Json{{"720", film.string()}}));
  EXPECT_EQ(godot.argvs().at(0),
            (Json{"godot", "--path", project.dir(), "res://r.tscn", "--write-movie", (out.path() / "game.movie.avi").string(),
                  "--fixed-fps", "30", "--quit-after", "105", "--", "demo=1", "seed=1"}));
  const Json p = probed(film);
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["codec"], "h264");
  EXPECT_EQ(p["width"], 720);
  EXPECT_NEAR(p["duration"].get<double>(), 3.5, 0.2);
  EXPECT_FALSE(fs::exists(out.path() / "game.movie.avi"));

  // The next film is removed before filming: when the engine writes no movie, no film is left at all.
  godot.scenario("", "", 0, false, false);
  EXPECT_EQ(video::record(project.path(), {{"576", film.string()}}, 2.0, {"demo=1"}), Json::object());
  EXPECT_FALSE(fs::exists(film));

  EXPECT_THROW(video::record(project.path(), {{"wide", film.string()}}, 2.0, {}), py::ValueError);
  EXPECT_THROW(video::record(project.path(), {{"720", film.string()}}, 0.0, {}), py::ValueError);
}

}  // namespace
