// A sketch built through the real `qov-server serve` of a temporary home, with the engine stand-in and the real
// ffmpeg: the page's routes from save to a finished build and its film, the refusals as 409 answers, a server stop
// that ends a build's engine, and `qov-server call ... start` that waits for its build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/gamedev/side_rooms/side_rooms.h"
#include "lib/json.h"
#include "lib/process.h"
#include "lib/py/json.h"
#include "tests/support/fake_godot.h"
#include "tests/support/http_probe.h"
#include "tests/support/manual_clock.h"
#include "tests/support/real_host.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qov::Json;
using qov::testing::eventually;

const std::string kServer = std::string(QOV_BINARY_DIR) + "/bin/qov-server";
const std::string kQovCommand = std::string(QOV_BINARY_DIR) + "/bin/qov";

Json drawn_side_sketch() {
  Json rows = Json::array();
  for (const std::string& row : core::gamedev::side_rooms::blank()) rows.push_back(row);
  std::string floor_row = rows[13];
  floor_row[1] = '@';
  floor_row[20] = 'B';
  rows[13] = floor_row;
  return {{"name", "Tide"},
          {"genre", "side"},
          {"world", "A drowned lighthouse"},
          {"rooms", Json::array({{{"id", "room_1"}, {"name", "Shore"}, {"tiles", rows}}})}};
}

std::string sketch_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SketchOnTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> env = godot_.env();
    env.push_back("HOME=" + home_.file("user"));
    auto s = host_.start(env);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // qov registers its client key with the server on its first command.
    qov::proc::Options o;
    o.argv = {kQovCommand, "--host", "127.0.0.1", "--port", std::to_string(host_.port()), "version"};
    o.env = {"QOV_HOME=" + home_.dir(), "QOV_NO_UPDATE_CHECK=1", host_.default_port_env()};
    o.timeout = 60s;
    ASSERT_TRUE(qov::proc::run(o).ok());
    key_ = sketch_file(home_.path() / "keys" / "cli_client_key");
    while (!key_.empty() && (key_.back() == '\n' || key_.back() == '\r')) key_.pop_back();
    ASSERT_FALSE(key_.empty()) << "qov registered no client key";
  }

  qov::testing::ProbeAnswer call(const std::string& method, const std::string& target, const Json& body = nullptr) {
    return qov::testing::http_request(host_.port(), method, target, body.is_null() ? "" : body.dump(),
                                      {{"x-qov-client", key_}, {"content-type", "application/json"}});
  }
  Json ok(const std::string& method, const std::string& target, const Json& body = nullptr) {
    auto a = call(method, target, body);
    EXPECT_EQ(a.status, 200) << method << " " << target << ": " << a.body;
    return a.json();
  }
  void approved(const std::string& sid) {
    ok("PUT", "/sketches/" + sid, drawn_side_sketch());
    ok("POST", "/sketches/" + sid + "/read");
    ok("POST", "/sketches/" + sid + "/approve");
  }

  qov::testing::TempHome home_;
  qov::testing::FakeGodot godot_;
  qov::testing::RealHost host_{home_.dir()};
  std::string key_;
};

TEST_F(SketchOnTheHost, FromSaveToAFilmedBuildThroughTheRoutes) {
  EXPECT_EQ(call("POST", "/sketches/s1/game/start").status, 404);
  ok("PUT", "/sketches/s1", drawn_side_sketch());
  auto refused = call("POST", "/sketches/s1/game/start");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json()["detail"], "read the rooms and approve them first");
  ok("POST", "/sketches/s1/read");
  ok("POST", "/sketches/s1/approve");
  EXPECT_EQ(ok("GET", "/sketches/s1/game/price"), (Json{{"usd", 0.0}}));

  godot_.scenario("GYM_METRICS {\"result\": \"win\", \"time_s\": 1.5, \"nudges\": 0, \"deaths\": 1, \"abilities\": []}\n");
  const Json started = ok("POST", "/sketches/s1/game/start");
  EXPECT_EQ(started["state"], "running");
  Json st;
  ASSERT_TRUE(eventually([&] {
    st = ok("GET", "/sketches/s1/game");
    return st["running"] == false;
  }, 180s));
  ASSERT_EQ(st["state"], "done") << st.dump();
  const std::string g = home_.file("user") + "/Qov Projects/Sketch_s1/godot_side";
  const fs::path folder = home_.path() / "data" / "sketches" / "s1";
  EXPECT_EQ(godot_.argvs(),
            (std::vector<Json>{
                {"godot", "--headless", "--path", g, "--import"},
                {"godot", "--headless", "--path", g, "--fixed-fps", "60", "--quit-after", "12000", "--", "demo=1", "max=180"},
                {"godot", "--path", g, "--write-movie", (folder / "game.movie.avi").string(), "--fixed-fps", "30",
                 "--quit-after", "165", "--", "demo=1"}}));
  EXPECT_EQ(st["video"], (folder / "game.mp4").string());

  qov::proc::Options probe;
  probe.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width:format=duration",
                "-of", "json", (folder / "game.mp4").string()};
  probe.timeout = 60s;
  auto p = qov::proc::run(probe);
  ASSERT_TRUE(p.ok() && p->success());
  const Json film = qov::parse_json(p->out);
  EXPECT_EQ(film["streams"][0]["width"], 720);
  EXPECT_NEAR(std::stod(film["format"]["duration"].get<std::string>()), 5.5, 0.3);

  auto play = call("POST", "/sketches/s1/game/play");
  EXPECT_EQ(play.status, 409);
  EXPECT_EQ(play.json()["detail"], "build the room first");
  EXPECT_EQ(call("POST", "/sketches/s1/game/start", nullptr).status, 200);  // a new build over the finished one
  ASSERT_TRUE(eventually([&] { return ok("GET", "/sketches/s1/game")["running"] == false; }, 180s));
}

TEST_F(SketchOnTheHost, AServerStopEndsTheEngineOfABuildInProgress) {
  approved("s1");
  godot_.scenario("", "", 0, true);  // the autopilot never ends
  ok("POST", "/sketches/s1/game/start");
  ASSERT_TRUE(eventually([&] { return godot_.calls().size() >= 3; }, 120s)) << "import, autopilot and its child";
  const Json calls = godot_.calls();
  host_.stop_all();
  for (const Json& c : {calls[1]["pid"], calls[2]["child"]}) {
    const pid_t pid = c.get<pid_t>();
    EXPECT_TRUE(eventually([&] { return !qov::proc::alive(pid); }, 30s)) << pid;
  }
}

TEST_F(SketchOnTheHost, ACallOfStartWaitsForItsBuild) {
  approved("s2");
  godot_.scenario("GYM_METRICS {\"result\": \"win\", \"time_s\": 1}\n", "", 0, false, false);
  qov::proc::Options o;
  o.argv = {kServer, "call", "core.assistant.sketch.game", "start", "[\"s2\"]"};
  o.env = godot_.env();
  o.env.push_back("QOV_HOME=" + home_.dir());
  o.env.push_back("HOME=" + home_.file("user"));
  o.timeout = 180s;
  auto r = qov::proc::run(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_EQ(qov::parse_json(r->out)["state"], "running");
  const Json s = py::json::loads(sketch_file(home_.path() / "data" / "sketches" / "s2" / "sketch.json"));
  EXPECT_EQ(s["game"]["state"], "done") << s["game"].dump();
}

}  // namespace
