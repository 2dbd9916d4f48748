// The paid top-down build through the routes of a real `qov-server serve` of a temporary home, with the fake model
// provider, the fake image service, the engine stand-in and the real ffmpeg: nothing is painted before the Build
// click, the steps follow each other in order, the files and the record are the build's, the film has its length,
// and a second build replaces the canon and pays again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/fs.h"
#include "lib/json.h"
#include "lib/process.h"
#include "lib/py/json.h"
#include "tests/core/assistant/sketch/game/topdown_rooms.h"
#include "tests/support/fake_godot.h"
#include "tests/support/fake_images.h"
#include "tests/support/fake_provider.h"
#include "tests/support/http_probe.h"
#include "tests/support/manual_clock.h"
#include "tests/support/real_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qov::Json;
using qov::testing::eventually;
using qov::testing::FakeImages;
using qov::testing::FakeProvider;
using qov::testing::ImageRequest;
using qov::testing::ScopedEnv;

const std::string kCliCommand = std::string(QOV_BINARY_DIR) + "/bin/qov";
const std::string kServerProgram = std::string(QOV_BINARY_DIR) + "/bin/qov-server";

// Whether the server holds the action-RPG sound set that the kit's install puts in (game sound, part 2).
bool server_has_arpg_sound() {
  qov::proc::Options o;
  o.argv = {kServerProgram, "call", "core.gamedev.sound_canon", "apply_arpg", "{}"};
  o.timeout = 60s;
  auto r = qov::proc::run(o);
  return r.ok() && r->out.find("has no attribute 'apply_arpg'") == std::string::npos;
}

Json host_sketch() { return sketch_topdown_test::joined_rooms_sketch("Gate", "Room 2"); }

// Claude's answer holding the concept pitches.
std::string claude_answer(const std::string& title) {
  const Json pitch = {{"title", title}, {"setting", "A drowned forest"}, {"tone", "eerie"}, {"core_loop", "wade, fight"},
                      {"tileset_plan", "peat, roots"}, {"style", "soft gouache"}, {"boss", "The Mire King, a giant"}};
  return Json{{"id", "msg_fake"},
              {"type", "message"},
              {"role", "assistant"},
              {"model", "claude"},
              {"content", {{{"type", "text"}, {"text", Json{{"pitches", {pitch}}}.dump()}}}},
              {"stop_reason", "end_turn"},
              {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}
      .dump();
}

std::string topdown_text(const fs::path& p) {
  auto r = qov::fs::read_file(p);
  return r ? *r : "<unreadable " + p.string() + ">";
}

// Holds every image request from the `limit`-th of the test on until the limit passes it.
struct ImageGate {
  std::mutex mu;
  std::condition_variable cv;
  int seen = 0;
  int limit = 1 << 30;
};

class TopDownOnTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_has_arpg_sound()) GTEST_SKIP() << "the server has no action-RPG sound set to install yet";
    images_.fail_when([gate = gate_](const ImageRequest&) -> std::optional<FakeImages::Failure> {
      std::unique_lock lock(gate->mu);
      const int n = ++gate->seen;
      gate->cv.wait_for(lock, 120s, [&] { return n < gate->limit; });
      return std::nullopt;
    });
    auto s = host_.start({"HOME=" + home_.file("user")});
    ASSERT_TRUE(s.ok()) << s.error().message();
    qov::proc::Options o;
    o.argv = {kCliCommand, "--host", "127.0.0.1", "--port", std::to_string(host_.port()), "version"};
    o.env = {"QOV_HOME=" + home_.dir(), "QOV_NO_UPDATE_CHECK=1", host_.default_port_env()};
    o.timeout = 60s;
    ASSERT_TRUE(qov::proc::run(o).ok());
    key_ = topdown_text(home_.path() / "keys" / "cli_client_key");
    while (!key_.empty() && (key_.back() == '\n' || key_.back() == '\r')) key_.pop_back();
    ASSERT_FALSE(key_.empty()) << "qov registered no client key";
  }
  void TearDown() override { hold_images_from(1 << 30); }

  // Image requests from the n-th of the test on wait; those before it go.
  void hold_images_from(int n) {
    std::lock_guard lock(gate_->mu);
    gate_->limit = n;
    gate_->cv.notify_all();
  }

  Json ok(const std::string& method, const std::string& target, const Json& body = nullptr) {
    auto a = qov::testing::http_request(host_.port(), method, target, body.is_null() ? "" : body.dump(),
                                        {{"x-qov-client", key_}, {"content-type", "application/json"}});
    EXPECT_EQ(a.status, 200) << method << " " << target << ": " << a.body;
    return a.json();
  }
  // Polls the build until `step` shows (or the build ends), noting every step seen on the way.
  bool wait_for_step(const std::string& sid, const std::string& step) {
    return eventually([&] {
      const Json st = ok("GET", "/sketches/" + sid + "/game");
      note(st);
      return st["step"] == step || st["running"] == false;
    }, 180s) && seen_.back() == step;
  }
  Json wait_for_end(const std::string& sid) {
    Json st;
    EXPECT_TRUE(eventually([&] {
      st = ok("GET", "/sketches/" + sid + "/game");
      note(st);
      return st["running"] == false;
    }, 300s));
    return st;
  }
  void note(const Json& st) {
    if (st.contains("step") && (seen_.empty() || seen_.back() != st["step"])) seen_.push_back(st["step"]);
  }

  qov::testing::TempHome home_;
  qov::testing::FakeGodot godot_;
  FakeProvider model_;
  FakeImages images_;
  qov::testing::ProviderEnv providers_{home_.dir(), &model_};
  ScopedEnv images_base_{"OPENAI_BASE_URL", images_.base_url()};
  ScopedEnv claude_key_{"ANTHROPIC_API_KEY", "sk-ant-test-host"};
  ScopedEnv images_key_{"OPENAI_API_KEY", "sk-test-host"};
  ScopedEnv engine_{"QOV_GODOT_BIN", godot_.program()};
  std::shared_ptr<ImageGate> gate_ = std::make_shared<ImageGate>();
  qov::testing::RealHost host_{home_.dir()};
  std::string key_;
  std::vector<Json> seen_;
};

TEST_F(TopDownOnTheHost, AWholeBuildThroughTheRoutesThenASecondOne) {
  ok("PUT", "/sketches/t1", host_sketch());
  EXPECT_EQ(ok("POST", "/sketches/t1/read")["problems"], Json::array());
  ok("POST", "/sketches/t1/approve");
  EXPECT_EQ(ok("GET", "/sketches/t1/game/price"), (Json{{"usd", 0.66}}));
  EXPECT_TRUE(images_.requests().empty()) << "nothing is painted before the Build click";
  EXPECT_TRUE(model_.requests_in_order().empty());

  // The concept call, the characters and the rooms are each held until the step before them was seen.
  model_.hang(FakeProvider::kMessages, claude_answer("Mire"), 120s);
  hold_images_from(1);
  const std::string autopilot = "GYM_METRICS {\"result\": \"win\", \"time_s\": 2, \"kills\": 3, \"boss_s\": 1.5}\n";
  godot_.scenario(autopilot);
  EXPECT_EQ(ok("POST", "/sketches/t1/game/start")["state"], "running");
  ASSERT_TRUE(wait_for_step("t1", "Qov is writing the game's world, hero and enemies"));
  model_.release();
  ASSERT_TRUE(wait_for_step("t1", "Painting the hero, the enemies and the boss for \u201cMire\u201d"));
  hold_images_from(15);  // the fourteen characters' pictures go; the first room waits
  ASSERT_TRUE(wait_for_step("t1", "Painting your 2 rooms over your drawing"));
  hold_images_from(1 << 30);
  const Json r = wait_for_end("t1");
  ASSERT_EQ(r["state"], "done") << r.dump();
  const std::vector<Json> all_steps = {"Starting",  // the start route's own record
                                       "Qov is writing the game's world, hero and enemies",
                                       "Painting the hero, the enemies and the boss for \u201cMire\u201d",
                                       "Painting your 2 rooms over your drawing",
                                       "Putting it together in the game engine",
                                       "The hero plays your rooms",
                                       "Filming it",
                                       "Done"};
  // Every step seen is the Part's, in its order (a fast step may pass between two looks).
  std::size_t at = 0;
  for (const Json& s : seen_) {
    while (at < all_steps.size() && all_steps[at] != s) ++at;
    ASSERT_LT(at, all_steps.size()) << "unexpected or out of order: " << s;
  }
  EXPECT_EQ(seen_.back(), "Done");

  const fs::path root = home_.path() / "user" / "Qov Projects" / "Sketch_t1";
  const fs::path godot = root / "godot";
  const fs::path folder = home_.path() / "data" / "sketches" / "t1";
  const fs::path film = folder / "game.mp4";
  EXPECT_EQ(r["project"], root.string());
  EXPECT_EQ(r["godot"], godot.string());
  EXPECT_EQ(r["title"], "Mire");
  EXPECT_EQ(r["video"], film.string());
  EXPECT_EQ(r["metrics"], (Json{{"result", "win"}, {"time_s", 2}, {"kills", 3}, {"boss_s", 1.5}}));
  EXPECT_EQ(r["spent_usd"], r["usd"]);
  EXPECT_GT(r["usd"].get<double>(), 0.0);
  ASSERT_EQ(r["fit"].size(), 2u);
  EXPECT_EQ(images_.requests().size(), 16u);

  // The engine, as the build ran it.
  const std::string g = godot.string();
  EXPECT_EQ(godot_.argvs(),
            (std::vector<Json>{{"godot", "--headless", "--path", g, "--import"},
                               {"godot", "--headless", "--path", g, "--import"},
                               {"godot", "--headless", "--path", g, "--fixed-fps", "60", "--disable-vsync",
                                "--quit-after", "40000", "--", "demo=1", "seed=1", "max=300"},
                               {"godot", "--path", g, "--write-movie", (folder / "game.movie.avi").string(),
                                "--fixed-fps", "30", "--quit-after", "270", "--", "demo=1", "seed=1"}}));
  qov::proc::Options probe;
  probe.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width:format=duration",
                "-of", "json", film.string()};
  probe.timeout = 60s;
  auto p = qov::proc::run(probe);
  ASSERT_TRUE(p.ok() && p->success());
  const Json seen_film = qov::parse_json(p->out);
  EXPECT_EQ(seen_film["streams"][0]["width"], 720);
  EXPECT_NEAR(std::stod(seen_film["format"]["duration"].get<std::string>()), 9.0, 0.3);

  // The files: the concept and the design in the canon folder, the region with the user's own room name.
  const Json canon = py::json::loads(topdown_text(root / ".qov/canon/canon.json"));
  EXPECT_EQ(canon["genre"], "hand-painted action RPG");
  EXPECT_EQ(py::json::loads(topdown_text(root / ".qov/canon/design.json"))["genre"], "action_rpg");
  const Json region = py::json::loads(topdown_text(root / "arpg_art/room/region.json"));
  EXPECT_EQ(region["rooms"]["room_1"]["title"], "Gate");
  EXPECT_NE(region["rooms"]["room_2"]["title"], "Room 2");

  // A second build: the same project, the canon files replaced, every picture painted and paid again.
  for (const char* name : {"canon.json", "design.json"}) {
    ASSERT_TRUE(qov::fs::write_atomic(root / ".qov/canon" / name, "stale").ok());
  }
  // The film was checked above: this time the engine writes none, and the build still ends done without one.
  model_.claude_says(qov::parse_json(claude_answer("Ash"))["content"][0]["text"].get<std::string>());
  godot_.scenario(autopilot, "", 0, false, false);
  ok("POST", "/sketches/t1/game/start");
  const Json again = wait_for_end("t1");
  ASSERT_EQ(again["state"], "done") << again.dump();
  EXPECT_EQ(again["project"], root.string());
  EXPECT_EQ(again["title"], "Ash");
  EXPECT_EQ(again["video"], nullptr);
  EXPECT_FALSE(fs::exists(film));
  EXPECT_EQ(py::json::loads(topdown_text(root / ".qov/canon/canon.json"))["title"], "Ash");
  EXPECT_EQ(py::json::loads(topdown_text(root / ".qov/canon/design.json"))["genre"], "action_rpg");
  EXPECT_EQ(images_.requests().size(), 32u);
  EXPECT_EQ(again["usd"], r["usd"]);
}

}  // namespace
