// Building a sketch on its own thread with the engine stand-in (tests/support/fake_godot.py) and the real ffmpeg:
// the side view build end to end, the engine's argument lists, the films' lengths, the refusals of start and play,
// one build at a time, a restart over a record left running, and failures written into the record.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/sketch.h"
#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/json.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "tests/support/fake_godot.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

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

// A side view room of the page's size: the hero on the floor at the left, the boss at the right.
Json side_room() {
  Json rows = Json::array();
  for (const std::string& row : core::gamedev::side_rooms::blank()) rows.push_back(row);
  std::string floor_row = rows[13];
  floor_row[1] = '@';
  floor_row[20] = 'B';
  rows[13] = floor_row;
  return {{"id", "room_1"}, {"name", "Shore"}, {"tiles", rows}};
}

std::string metrics_line(const Json& m) { return "Godot Engine v4.2\nGYM_METRICS " + m.dump() + "\nbye\n"; }

// ffprobe's reading of a film: {"width", "duration"}.
Json probe(const fs::path& film) {
  qov::proc::Options o;
  o.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width:format=duration",
            "-of", "json", film.string()};
  o.timeout = 60s;
  auto r = qov::proc::run(o);
  if (!r.ok() || !r->success()) return nullptr;
  const Json j = qov::parse_json(r->out);
  return {{"width", j["streams"][0]["width"]}, {"duration", std::stod(j["format"]["duration"].get<std::string>())}};
}

class SketchBuildTest : public ::testing::Test {
 protected:
  SketchBuildTest() {
    ctx_.clock = [t = t_] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(t->load())); };
  }
  ~SketchBuildTest() override {
    // Every build thread this test started has ended before its folders go.
    EXPECT_TRUE(eventually([] { return game::running_builds().empty(); }, 180s));
  }

  // A saved, read and approved sketch.
  void approved(const std::string& sid, Json s) {
    sketch::save(ctx_, sid, s);
    const Json reading = sketch::read(ctx_, sid);
    ASSERT_EQ(reading["problems"], Json::array()) << reading.dump();
    sketch::approve(ctx_, sid);
  }
  Json side_sketch() { return {{"name", "Tide"}, {"genre", "side"}, {"world", "A drowned lighthouse"}, {"rooms", Json::array({side_room()})}}; }

  Json finished(const std::string& sid) {
    EXPECT_TRUE(eventually([&] { return !game::build_alive(sid); }, 180s));
    return game::status(ctx_, sid);
  }
  fs::path project(const std::string& sid) { return home_.path() / "user" / "Qov Projects" / ("Sketch_" + sid); }

  TempHome home_;
  ScopedEnv user_{"HOME", home_.file("user")};
  FakeGodot godot_;
  std::shared_ptr<std::atomic<long long>> t_ = std::make_shared<std::atomic<long long>>(1781000000000LL);
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.assistant.sketch.game", home_.path());
};

TEST_F(SketchBuildTest, ASideViewBuildImportsPlaysFilmsAndRecordsItsEnd) {
  approved("s1", side_sketch());
  godot_.scenario(metrics_line({{"result", "win"}, {"time_s", 2}, {"nudges", 1}, {"deaths", 0}, {"abilities", Json::array()}, {"rooms", 1}}));
  const Json first = game::start(ctx_, "s1");
  EXPECT_EQ(first["state"], "running");
  EXPECT_EQ(first["genre"], "side");
  EXPECT_EQ(first["steps"], nullptr);
  const Json r = finished("s1");
  ASSERT_EQ(r["state"], "done") << r.dump();

  const std::string g = (project("s1") / "godot_side").string();
  const fs::path film = sketch::_dir(ctx_, "s1") / "game.mp4";
  EXPECT_EQ(godot_.argvs(),
            (std::vector<Json>{
                {"godot", "--headless", "--path", g, "--import"},
                {"godot", "--headless", "--path", g, "--fixed-fps", "60", "--quit-after", "12000", "--", "demo=1", "max=180"},
                {"godot", "--path", g, "--write-movie", (sketch::_dir(ctx_, "s1") / "game.movie.avi").string(),
                 "--fixed-fps", "30", "--quit-after", "180", "--", "demo=1"}}));
  EXPECT_EQ(r["step"], "Done");
  EXPECT_EQ(r["error"], nullptr);
  EXPECT_EQ(r["project"], project("s1").string());
  EXPECT_EQ(r["godot"], g);
  EXPECT_EQ(r["video"], film.string());
  EXPECT_EQ(r["usd"], 0.0);
  EXPECT_EQ(r["minutes"], 0.0);
  EXPECT_EQ(r["title"], "Tide");
  EXPECT_EQ(r["metrics"], (Json{{"result", "win"}, {"time_s", 2}, {"nudges", 1}, {"deaths", 0}, {"abilities", Json::array()}}));
  EXPECT_EQ(r["rooms"], (Json::array({{{"id", "room_1"}, {"name", "Shore"}, {"scene", "res://rooms/room_1.tscn"}}})));
  EXPECT_EQ(r["running"], false);
  EXPECT_TRUE(fs::is_directory(fs::path(g) / ".godot"));
  EXPECT_FALSE(fs::exists(sketch::_dir(ctx_, "s1") / "game.movie.avi"));
  const Json film_probe = probe(film);
  ASSERT_TRUE(film_probe.is_object()) << "ffprobe cannot read " << film;
  EXPECT_EQ(film_probe["width"], 720);
  EXPECT_NEAR(film_probe["duration"].get<double>(), 6.0, 0.3);

  // `play` opens only a platformer room: a side view build writes no scene.
  try {
    game::play(ctx_, "s1");
    FAIL() << "played a build without a scene";
  } catch (const sketch::Refusal& e) {
    EXPECT_STREQ(e.what(), "build the room first");
  }
}

TEST_F(SketchBuildTest, TheFilmLastsTheRunPlusFourSecondsUpToNinety) {
  // The length from the autopilot's time, case by case; one whole build shows it reaches the engine's movie run.
  const struct {
    Json time_s;
    double seconds;
  } lengths[] = {{100, 90.0}, {5, 9.0}, {0, 24.0}, {nullptr, 24.0}, {86.5, 90.0}, {1.5, 5.5}};
  for (const auto& c : lengths) EXPECT_DOUBLE_EQ(game::_film_seconds(c.time_s), c.seconds) << c.time_s;
  EXPECT_EQ(game::_metrics_of("no metrics at all\n")["result"], "no_metrics");

  approved("s1", side_sketch());
  // An old film of the sketch is gone before a new one is made; the engine writes none here.
  home_.write("data/sketches/s1/game.mp4", "an old film");
  godot_.scenario(metrics_line({{"result", "win"}, {"time_s", 5}}), "", 0, false, false);
  game::start(ctx_, "s1");
  const Json r = finished("s1");
  ASSERT_EQ(r["state"], "done") << r.dump();
  EXPECT_EQ(r["video"], nullptr);
  EXPECT_FALSE(fs::exists(sketch::_dir(ctx_, "s1") / "game.mp4"));
  const Json movie = godot_.argvs().back();
  EXPECT_EQ(movie[movie.size() - 3], "270");  // nine seconds at 30 frames a second
}

TEST_F(SketchBuildTest, FailuresAreWrittenIntoTheRecordWithTheirType) {
  approved("s1", side_sketch());
  const struct {
    std::string out;
    std::string error;
  } cases[] = {
      {"GYM_METRICS \n", "JSONDecodeError: Expecting value: line 1 column 1 (char 0)"},
      {"GYM_METRICS null\n", "AttributeError: 'NoneType' object has no attribute 'get'"},
      {"GYM_METRICS [1]\n", "ValueError: the metrics line holds a list, not a JSON object"},
  };
  for (const auto& c : cases) {
    godot_.scenario(c.out);
    game::start(ctx_, "s1");
    const Json r = finished("s1");
    EXPECT_EQ(r["state"], "failed");
    EXPECT_EQ(r["error"], c.error);
    EXPECT_EQ(r["step"], "The hero plays your rooms") << "the stage where it failed";
  }
  // An engine that cannot be found: its long path, with a key in it, is cut and masked.
  const std::string missing = "/nowhere/sk-proj-0123456789abcdef/" + std::string(1000, 'g');
  ScopedEnv bin("QOV_GODOT_BIN", missing);
  game::start(ctx_, "s1");
  const Json r = finished("s1");
  EXPECT_EQ(r["state"], "failed");
  const std::string error = r["error"];
  EXPECT_EQ(error.rfind("FileNotFoundError: QOV_GODOT_BIN names no program that can run: /nowhere/sk-***/ggg", 0), 0u)
      << error;
  EXPECT_EQ(error.size(), std::string("FileNotFoundError: ").size() + 300);
}

TEST_F(SketchBuildTest, StartRefusesInOrderAndWritesNothing) {
  Json s = side_sketch();
  sketch::save(ctx_, "s1", s);
  const struct {
    const char* what;
    Json understood;
    Json world;
    std::string refusal;
  } cases[] = {
      {"no reading", nullptr, "w", "read the rooms and approve them first"},
      {"not approved", {{"kind", "game"}, {"approved", false}}, "w", "read the rooms and approve them first"},
      {"approved but stale", {{"kind", "game"}, {"approved", true}, {"stale", true}}, "w", "read the rooms and approve them first"},
      {"a room reading", {{"kind", "room"}, {"approved", true}}, "w", "read the rooms and approve them first"},
      {"problems", {{"kind", "game"}, {"approved", true}, {"problems", {"no hero", "no door"}}}, nullptr,
       "fix the rooms first: no hero; no door"},
      {"no world", {{"kind", "game"}, {"approved", true}, {"problems", Json::array()}}, "  \t", "describe the world in one line first"},
      {"world null", {{"kind", "game"}, {"approved", true}}, nullptr, "describe the world in one line first"},
  };
  for (const auto& c : cases) {
    s["world"] = c.world;
    s["understood"] = c.understood;
    {
      auto lock = sketch::hold("s1");
      sketch::put(ctx_, "s1", s);
    }
    const std::string before = home_.read("data/sketches/s1/sketch.json");
    try {
      game::start(ctx_, "s1");
      ADD_FAILURE() << c.what << ": started";
    } catch (const sketch::Refusal& e) {
      EXPECT_EQ(e.what(), c.refusal) << c.what;
    }
    EXPECT_EQ(home_.read("data/sketches/s1/sketch.json"), before) << c.what;
  }
  EXPECT_TRUE(godot_.argvs().empty());
}

TEST_F(SketchBuildTest, OneBuildASketchAndANewOneOverARecordLeftRunning) {
  approved("s1", side_sketch());
  godot_.scenario("", "", 0, true, false);  // the autopilot never ends
  // Starts that overlap make one build.
  std::vector<std::thread> pages;
  for (int i = 0; i < 6; ++i) pages.emplace_back([&] { game::start(ctx_, "s1"); });
  for (auto& t : pages) t.join();
  ASSERT_TRUE(eventually([&] { return godot_.calls().size() >= 3; }));  // import, autopilot, its child
  const Json again = game::start(ctx_, "s1");
  EXPECT_EQ(again["state"], "running");
  EXPECT_EQ(again["running"], true);
  EXPECT_EQ(game::running_builds(), std::vector<std::string>{"s1"});
  // The hung autopilot ends; the build goes on without metrics.
  const pid_t autopilot = godot_.calls()[1]["pid"].get<pid_t>();
  ::kill(autopilot, SIGKILL);
  EXPECT_EQ(finished("s1")["state"], "done");
  EXPECT_EQ(godot_.argvs().size(), 3u) << "one import, one autopilot, one film";

  // A record that a stopped server left "running" has no live thread: start begins a new build.
  game::_set(ctx_, "s1", {{"state", "running"}, {"step", "The hero plays your rooms"}});
  EXPECT_EQ(game::status(ctx_, "s1")["running"], false);
  godot_.scenario(metrics_line({{"result", "win"}, {"time_s", 1}}), "", 0, false, false);
  EXPECT_EQ(game::start(ctx_, "s1")["step"], "Starting");
  EXPECT_EQ(finished("s1")["state"], "done");
  EXPECT_EQ(godot_.argvs().size(), 6u);
}

TEST_F(SketchBuildTest, OtherGenresStartWithoutAWorldLineOnlyAsPlatformers) {
  Json p = {{"name", "Jump"}, {"genre", "platformer"},
            {"canvas", {{"strokes", Json::array({Json::array({1, 2})})}, {"marks", Json::array({{{"kind", "hero"}, {"x", 1}, {"y", 1}}, {{"kind", "goal"}, {"x", 5}, {"y", 1}}})}}}};
  approved("p1", p);
  ScopedEnv kit("QOV_PLATFORMER_KIT_DIR", std::string(QOV_SOURCE_DIR) + "/share/qov/gamedev/platformer");
  EXPECT_EQ(game::start(ctx_, "p1")["steps"],
            (Json::array({{{"key", "read"}, {"state", "waiting"}}, {{"key", "ground"}, {"state", "waiting"}},
                          {{"key", "parts"}, {"state", "waiting"}}, {{"key", "paint"}, {"state", "waiting"}},
                          {{"key", "check"}, {"state", "waiting"}}})));
  const Json r = finished("p1");
  EXPECT_EQ(r["state"], "done") << r.dump();
  EXPECT_EQ(r["error"], nullptr);
}

TEST_F(SketchBuildTest, PlayOpensOnlyThisSketchsOwnRoom) {
  sketch::save(ctx_, "s1", side_sketch());
  auto refused = [&](const char* what) {
    try {
      game::play(ctx_, "s1");
      ADD_FAILURE() << what << ": played";
    } catch (const sketch::Refusal&) {
    }
  };
  refused("never built");
  const std::string own = (project("s1") / "platformer").string();
  game::_set(ctx_, "s1", {{"state", "running"}, {"godot", own}, {"scene", "res://rooms/room.tscn"}});
  refused("still running");
  const struct {
    std::string godot, scene;
  } bad[] = {{"/etc", "res://a.tscn"},
             {(project("s2") / "platformer").string(), "res://a.tscn"},
             {own + "/../../Sketch_s2", "res://a.tscn"},
             {own, "/etc/passwd.tscn"},
             {own, "res://../x.tscn"},
             {own, "res://a/../../x.tscn"},
             {own, "--script=x.tscn"},
             {own, ""}};
  for (const auto& b : bad) {
    game::_set(ctx_, "s1", {{"state", "done"}, {"godot", b.godot}, {"scene", b.scene}});
    refused(b.scene.c_str());
  }
  game::_set(ctx_, "s1", {{"state", "done"}, {"godot", own}, {"scene", "res://rooms/room.tscn"}});
  const Json opened = game::play(ctx_, "s1");
  EXPECT_EQ(opened["scene"], "res://rooms/room.tscn");
  EXPECT_EQ(opened["path"], own);
  const pid_t pid = opened["pid"].get<pid_t>();
  ASSERT_TRUE(eventually([&] { return !godot_.argvs().empty(); }));
  EXPECT_EQ(godot_.argvs().back(), (Json{"godot", "--path", own, "res://rooms/room.tscn"}));
  EXPECT_TRUE(qov::proc::alive(pid)) << "the player's window stays up";
  EXPECT_TRUE(qov::proc::terminate_group(pid, 5s).ok());
}

}  // namespace
