// The paid top-down build on the test's own thread, against the fake model provider, the fake image service, the
// engine stand-in and the real ffmpeg: every step text in order, the canon, design and region files as Python writes
// them, the user's room names over the kit's titles, the money from the kit's own answers, the titles a model may
// write, the film's length, a failure at each stage with what was paid, and a second build over the first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/sketch.h"
#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "core/gamedev/godot_project/godot_project.h"
#include "core/gamedev/room_layout/room_layout.h"
#include "core/recipes/recipes.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/core/assistant/sketch/game/topdown_rooms.h"
#include "tests/support/fake_godot.h"
#include "tests/support/fake_images.h"
#include "tests/support/fake_provider.h"
#include "tests/support/manual_clock.h"
#include "tests/support/module_calls.h"
#include "tests/support/python.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::sketch::game {
sdk::Module module();
}

namespace {

namespace fs = std::filesystem;
namespace sketch = core::assistant::sketch;
namespace game = core::assistant::sketch::game;
namespace kit = core::gamedev::action_rpg_pack;
using namespace std::chrono_literals;
using qov::Json;
using qov::testing::FakeGodot;
using qov::testing::FakeImages;
using qov::testing::FakeProvider;
using qov::testing::ImageRequest;
using qov::testing::ScopedEnv;

const std::string kWritingStep = "Qov is writing the game's world, hero and enemies";

using sketch_topdown_test::walled_room;

Json two_room_sketch() { return sketch_topdown_test::joined_rooms_sketch("Room 1", "Throne Room"); }

Json one_room_sketch() {
  return {{"name", "Den"}, {"world", "A moss cave"}, {"rooms", Json::array({walled_room("room_1", "Den", "@EB", "")})}};
}

Json pitch_titled(const Json& title) {
  Json pitch = {{"setting", "A drowned forest"}, {"tone", "eerie"}, {"core_loop", "wade and fight"},
                {"tileset_plan", "peat ground, root walls"}, {"style", "soft gouache"},
                {"hero", "a lantern bearer"}, {"enemy", "bog imps"}, {"boss", "The Mire King, a mossy giant"}};
  if (!title.is_null()) pitch["title"] = title;
  return pitch;
}

std::string gym_line(const Json& m) { return "Godot Engine v4.3\nGYM_METRICS " + m.dump() + "\nbye\n"; }

std::string saved_text(const fs::path& p) {
  auto r = qov::fs::read_file(p);
  return r ? *r : "<unreadable " + p.string() + ">";
}

// What python3 writes for the JSON of `file` with the given json.dumps arguments.
std::string python_form(const fs::path& file, const std::string& dumps_args) {
  qov::proc::Options o;
  o.argv = {qov::testing::python3_path(), "-c",
            "import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); sys.stdout.write(json.dumps(json.loads(t)" +
                dumps_args + "))",
            file.string()};
  o.timeout = 60s;
  auto r = qov::proc::run(o);
  return r.ok() && r->success() ? r->out : "<python3 failed>";
}

double film_seconds(const fs::path& film) {
  qov::proc::Options o;
  o.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", film.string()};
  o.timeout = 60s;
  auto r = qov::proc::run(o);
  if (!r.ok() || !r->success()) return -1;
  return std::stod(qov::parse_json(r->out)["format"]["duration"].get<std::string>());
}

// A neighbour's function in the process's registry for the test's life, put back after.
class RegisteredFor {
 public:
  RegisteredFor(std::string module, std::string function, sdk::Function fn)
      : module_(std::move(module)), function_(std::move(function)) {
    if (const sdk::Function* old = sdk::Registry::instance().find(module_, function_)) before_ = *old;
    sdk::Registry::instance().add(module_, function_, std::move(fn));
  }
  ~RegisteredFor() {
    if (before_) {
      sdk::Registry::instance().add(module_, function_, before_);
    } else {
      sdk::Registry::instance().remove(module_, function_);
    }
  }

 private:
  std::string module_, function_;
  sdk::Function before_;
};

class TopDownBuild : public ::testing::Test {
 protected:
  TopDownBuild() {
    // The clock moves a minute a call; each call notes the build's step as the sketch file holds it then.
    ctx_.clock = [this] {
      std::lock_guard lock(clock_mu_);
      const Json s = qov::parse_json(saved_text(sketch::_dir(ctx_, sid_) / "sketch.json"));
      if (s.is_object() && s.contains("game") && s["game"].contains("step")) {
        const Json& step = s["game"]["step"];
        if (seen_.empty() || seen_.back() != step) seen_.push_back(step);
      }
      ticks_.push_back(t_ += 60000);
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(t_));
    };
  }

  // Saves `s` as sketch `sid` and builds it; the build record after.
  Json build(const std::string& sid, const Json& s, bool through_build = true) {
    sid_ = sid;
    sketch::save(ctx_, sid, s);
    {
      std::lock_guard lock(clock_mu_);
      seen_.clear();
      ticks_.clear();
    }
    if (through_build) {
      game::_build(ctx_, sid);
    } else {
      game::_run(ctx_, sid, sketch::get(ctx_, sid), sketch::_dir(ctx_, sid));
    }
    return game::status(ctx_, sid);
  }
  // The step texts the build wrote, in order, the last included.
  std::vector<Json> steps_of(const Json& record) {
    std::lock_guard lock(clock_mu_);
    std::vector<Json> out = seen_;
    if (out.empty() || out.back() != record["step"]) out.push_back(record["step"]);
    return out;
  }
  // The minutes the build's end wrote: from its first clock reading to the one before the last write's own.
  double minutes_of_clock() {
    std::lock_guard lock(clock_mu_);
    return py::round((ticks_[ticks_.size() - 2] - ticks_.front()) / 60000.0, 1);
  }
  fs::path root(const std::string& sid) { return home_.path() / "user" / "Qov Projects" / ("Sketch_" + sid); }
  fs::path art(const std::string& sid) { return root(sid) / "arpg_art"; }
  std::vector<ImageRequest> image_calls() const { return images_.requests(); }

  qov::testing::TempHome home_;
  ScopedEnv user_{"HOME", home_.file("user")};
  FakeGodot godot_;
  FakeProvider model_;
  FakeImages images_;
  qov::testing::ProviderEnv providers_{home_.dir(), &model_};
  ScopedEnv images_base_{"OPENAI_BASE_URL", images_.base_url()};
  ScopedEnv claude_key_{"ANTHROPIC_API_KEY", "sk-ant-test-topdown"};
  ScopedEnv images_key_{"OPENAI_API_KEY", "sk-test-topdown"};
  ScopedEnv blocks_{"QOV_BLOCKS_DIR", (fs::path(QOV_SOURCE_DIR) / "share/qov/gamedev/blocks").string().c_str()};
  // What the kit asks of its neighbours: the know-how texts from the recipe store, and the sound set, which the
  // sound card puts in (stood in for here: it is not this build's business).
  RegisteredFor recipes_{"core.recipes", "get",
                         [](const sdk::Args& a) { return Json(core::recipes::get(a.positional.at(0).get<std::string>())); }};
  std::atomic<int> sound_plans_{0};
  RegisteredFor sound_plan_{"core.gamedev.sound_canon", "plan_arpg", [this](const sdk::Args&) {
                              ++sound_plans_;
                              return Json::object();
                            }};
  RegisteredFor sound_apply_{"core.gamedev.sound_canon", "apply_arpg", [](const sdk::Args&) { return Json::object(); }};
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.assistant.sketch.game", home_.path());

  std::mutex clock_mu_;
  std::string sid_ = "s1";
  long long t_ = 1781000000000LL;
  std::vector<Json> seen_;
  std::vector<long long> ticks_;
};

TEST_F(TopDownBuild, TwoRoomsFromTheWorldLineToAFilm) {
  model_.claude_says("```json\n" + Json{{"pitches", {pitch_titled("Mîre")}}}.dump() + "\n```");
  godot_.scenario(gym_line({{"result", "win"}, {"time_s", 1.5}, {"kills", 4}, {"boss_s", 0.9}, {"deaths", 0}}));
  const Json r = build("s1", two_room_sketch(), false);
  ASSERT_EQ(r["state"], "done") << r.dump();
  EXPECT_EQ(steps_of(r), (std::vector<Json>{kWritingStep, "Painting the hero, the enemies and the boss for \u201cMîre\u201d",
                                             "Painting your 2 rooms over your drawing",
                                             "Putting it together in the game engine", "The hero plays your rooms",
                                             "Filming it", "Done"}));
  const fs::path canon_dir = root("s1") / ".qov" / "canon";
  const fs::path godot = root("s1") / "godot";
  const fs::path film = sketch::_dir(ctx_, "s1") / "game.mp4";

  // The model was asked once with the trimmed world line.
  const std::vector<Json> asked = model_.bodies(FakeProvider::kMessages);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(FakeProvider::last_user_text(asked[0]), "The world: A drowned forest where lantern bearers hunt bog imps");

  // The canon and the design, as python3 writes them.
  const Json canon = py::json::loads(saved_text(canon_dir / "canon.json"));
  EXPECT_EQ(canon["title"], "Mîre");
  EXPECT_EQ(canon["genre"], "hand-painted action RPG");
  EXPECT_EQ(canon["source"], "Qov concept from a sketch");
  EXPECT_EQ(saved_text(canon_dir / "canon.json"), python_form(canon_dir / "canon.json", ", indent=1"));
  EXPECT_NE(saved_text(canon_dir / "canon.json").find("M\\u00eere"), std::string::npos);
  const Json design = py::json::loads(saved_text(canon_dir / "design.json"));
  EXPECT_EQ(design["genre"], "action_rpg");
  EXPECT_EQ(design["stages"], 2) << "proposed with stages 1: two rooms to a region, whatever was drawn";
  EXPECT_EQ(saved_text(canon_dir / "design.json"), python_form(canon_dir / "design.json", ", indent=1, ensure_ascii=False"));

  // The region: the user's own rooms and doors, the kit's title kept for a default name, the user's name else.
  const fs::path region_file = art("s1") / "room" / "region.json";
  const Json region = py::json::loads(saved_text(region_file));
  EXPECT_EQ(region["links"], Json::array({Json::array({"room_1", "E", "room_2", "W"})}));
  EXPECT_EQ(region["start"], "room_1");
  EXPECT_EQ(region["rooms"]["room_2"]["title"], "Throne Room");
  EXPECT_NE(region["rooms"]["room_1"]["title"], "Room 1");
  EXPECT_FALSE(region["rooms"]["room_1"]["title"].get<std::string>().empty());
  EXPECT_EQ(saved_text(region_file), python_form(region_file, ""));

  // The money and the fits are the kit's: the same plan painted again by the test costs and fits the same.
  const Json plan = kit::plan(canon, 2, 1, design);
  const Json art_cost = kit::make_art(ctx_, home_.path() / "again", plan, true, nullptr);
  Json parsed = Json::object();
  const Json drawn = two_room_sketch();
  for (const Json& room : drawn["rooms"]) {
    std::string text;
    for (const Json& row : room["tiles"]) text += (text.empty() ? "" : "\n") + row.get<std::string>();
    parsed[room["id"].get<std::string>()] = core::gamedev::room_layout::parse(text, room["id"], 32);
  }
  const Json region_cost = kit::make_region(ctx_, home_.path() / "again", plan, true, "region",
                                            Json::array({parsed, region["links"], "room_1"}));
  EXPECT_EQ(r["usd"], py::round(art_cost["usd"].get<double>() + region_cost["usd"].get<double>(), 3));
  EXPECT_EQ(r["spent_usd"], r["usd"]);
  Json fits = Json::array();
  for (const Json& room : region_cost["rooms"]) fits.push_back(room["fit"]["ok"]);
  EXPECT_EQ(r["fit"], fits);

  // The engine: import checks (the kit's own, then the build's), the autopilot, the film.
  const std::string g = godot.string();
  const std::vector<Json> runs = godot_.argvs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], (Json{"godot", "--headless", "--path", g, "--import"}));
  EXPECT_EQ(runs[1], (Json{"godot", "--headless", "--path", g, "--import"}));
  EXPECT_EQ(runs[2], (Json{"godot", "--headless", "--path", g, "--fixed-fps", "60", "--disable-vsync", "--quit-after",
                           "40000", "--", "demo=1", "seed=1", "max=300"}));
  EXPECT_EQ(runs[3], (Json{"godot", "--path", g, "--write-movie", (sketch::_dir(ctx_, "s1") / "game.movie.avi").string(),
                           "--fixed-fps", "30", "--quit-after", "255", "--", "demo=1", "seed=1"}));
  EXPECT_NEAR(film_seconds(film), 8.5, 0.3);

  // The record, field by field.
  EXPECT_EQ(r["project"], root("s1").string());
  EXPECT_EQ(r["title"], "Mîre");
  EXPECT_EQ(r["metrics"], (Json{{"result", "win"}, {"time_s", 1.5}, {"kills", 4}, {"boss_s", 0.9}}));
  EXPECT_EQ(r["video"], film.string());
  EXPECT_EQ(r["godot"], g);
  EXPECT_EQ(r["minutes"], minutes_of_clock());
  EXPECT_GT(r["minutes"].get<double>(), 0.0);
  EXPECT_FALSE(r.contains("error")) << "the runner itself writes no error";

  // The project: the kit installed with the title and the plan's boss, the settings named after the title.
  EXPECT_NE(saved_text(godot / "game_args.gd").find("\"title=Mre\""), std::string::npos) << saved_text(godot / "game_args.gd");
  EXPECT_NE(saved_text(godot / "game_args.gd").find("\"boss=The_Mire_King\""), std::string::npos);
  EXPECT_NE(saved_text(godot / "project.godot").find("config/name=\"Mîre\""), std::string::npos);
  EXPECT_NE(saved_text(godot / "project.godot").find("run/main_scene=\"res://game.tscn\""), std::string::npos);
  EXPECT_EQ(sound_plans_.load(), 1);
}

TEST_F(TopDownBuild, AModelWrittenTitleStaysTextInTheProjectAndOneRoomIsSingular) {
  const std::string title = "Mire\"]\nfunc _ready(): OS.execute(\"rm\")\n[\"";
  model_.claude_says(Json{{"pitches", {pitch_titled(title)}}}.dump());
  godot_.scenario("no metrics here\n", "", 1, false, false);
  const Json r = build("s2", one_room_sketch());
  ASSERT_EQ(r["state"], "done") << r.dump();
  EXPECT_EQ(steps_of(r), (std::vector<Json>{kWritingStep,
                                             "Painting the hero, the enemies and the boss for \u201c" + title + "\u201d",
                                             "Painting your room over your drawing",
                                             "Putting it together in the game engine", "The hero plays your room",
                                             "Filming it", "Done"}));
  EXPECT_EQ(r["title"], title);
  const fs::path godot = root("s2") / "godot";
  const std::string args = saved_text(godot / "game_args.gd");
  EXPECT_NE(args.find("\"title=Mirefunc_ready_OSexecuterm\""), std::string::npos) << args;
  EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 2) << "the launch settings stay two lines: " << args;
  const std::string settings = saved_text(godot / "project.godot");
  EXPECT_NE(settings.find("config/name=" + core::gamedev::godot_project::string_literal(title) + "\n"), std::string::npos)
      << settings;
  EXPECT_EQ(settings.find("\nfunc"), std::string::npos);

  // No metrics: the record says so and the film is asked for 67 seconds; the engine wrote none, so no video.
  EXPECT_EQ(r["metrics"], (Json{{"result", "no_metrics"}, {"time_s", nullptr}, {"kills", nullptr}, {"boss_s", nullptr}}));
  const Json movie = godot_.argvs().back();
  EXPECT_EQ(movie[8], "2010");
  EXPECT_EQ(r["video"], nullptr);
  EXPECT_EQ(r["godot"], godot.string());
  EXPECT_EQ(r["fit"].size(), 1u);
}

TEST_F(TopDownBuild, AFailureAtEachStageKeepsWhatWasRecordedAndWhatWasPaid) {
  // A finished build first: its end fields stay through the failed builds after it.
  model_.claude_says(Json{{"pitches", {pitch_titled("Mire")}}}.dump());
  godot_.scenario(gym_line({{"result", "win"}, {"time_s", 1}}), "", 0, false, false);
  const Json done = build("s3", two_room_sketch());
  ASSERT_EQ(done["state"], "done") << done.dump();

  // No pitch: nothing painted, nothing paid.
  model_.claude_says("I would rather not.");
  std::size_t calls_before = image_calls().size();
  Json r = build("s3", two_room_sketch());
  EXPECT_EQ(r["state"], "failed");
  EXPECT_EQ(r["error"], "ValueError: the model wrote no concept pitch");
  EXPECT_EQ(r["step"], kWritingStep);
  EXPECT_EQ(r["spent_usd"], 0.0);
  EXPECT_EQ(image_calls().size(), calls_before);
  for (const char* kept : {"video", "godot", "usd", "minutes", "fit", "metrics", "title"}) {
    EXPECT_EQ(r[kept], done[kept]) << kept;
  }

  // The image service fails on the effects sheet: what the characters cost so far is on the record.
  model_.claude_says(Json{{"pitches", {pitch_titled("Ash")}}}.dump());
  images_.fail_when([](const ImageRequest& req) -> std::optional<FakeImages::Failure> {
    if (req.fields.value("prompt", "").find("game effects") == std::string::npos) return std::nullopt;
    return FakeImages::Failure{400, "Your request was rejected by the safety system."};
  });
  r = build("s3", two_room_sketch());
  EXPECT_EQ(r["state"], "failed");
  EXPECT_EQ(r["error"], "RuntimeError: vfx: HTTP 400 from the image service: Your request was rejected by the safety system.");
  EXPECT_EQ(r["step"], "Painting the hero, the enemies and the boss for \u201cAsh\u201d");
  EXPECT_EQ(r["title"], "Ash");
  EXPECT_EQ(r["spent_usd"], 0.047);
  EXPECT_EQ(r["usd"], done["usd"]);
  images_.fail_when([](const ImageRequest&) { return std::optional<FakeImages::Failure>(); });

  // No room has a hero start: the characters are paid, no room is painted.
  Json no_hero = two_room_sketch();
  no_hero["rooms"][0] = walled_room("room_1", "Room 1", "EE", "E", {{"E", {{"room", "room_2"}, {"side", "W"}}}});
  calls_before = image_calls().size();
  r = build("s3", no_hero);
  EXPECT_EQ(r["state"], "failed");
  EXPECT_EQ(r["error"], "ValueError: no room has a hero start (@)");
  EXPECT_EQ(image_calls().size(), calls_before + 14);
  const double art_usd = r["spent_usd"].get<double>();
  EXPECT_NEAR(done["usd"].get<double>() - art_usd, 2 * 0.011, 0.0015) << "the finished build paid two rooms besides";

  // The image service fails on one of the two rooms (the second call after the characters' fourteen): the
  // characters and the other room are on the record.
  auto answered = std::make_shared<std::atomic<int>>(0);
  images_.fail_when([answered](const ImageRequest&) -> std::optional<FakeImages::Failure> {
    if (++*answered != 16) return std::nullopt;
    return FakeImages::Failure{500, "The server had an error."};
  });
  r = build("s3", two_room_sketch());
  EXPECT_EQ(r["state"], "failed");
  EXPECT_EQ(r["error"].get<std::string>().rfind("RuntimeError: room room_", 0), 0u) << r["error"];
  EXPECT_EQ(r["step"], "Painting your 2 rooms over your drawing");
  EXPECT_NEAR(r["spent_usd"].get<double>() - art_usd, 0.011, 0.0015);
  images_.fail_when([](const ImageRequest&) { return std::optional<FakeImages::Failure>(); });

  // The engine's import never ends: its time-out ends the build after everything was paid.
  ScopedEnv timeout("QOV_GODOT_IMPORT_TIMEOUT", "2");
  godot_.scenario("", "", 0, false, false, true);
  r = build("s3", two_room_sketch());
  EXPECT_EQ(r["state"], "failed");
  EXPECT_EQ(r["error"].get<std::string>().rfind("TimeoutExpired: Command '[", 0), 0u) << r["error"];
  EXPECT_NE(r["error"].get<std::string>().find("'--import']"), std::string::npos) << r["error"];
  EXPECT_NE(r["error"].get<std::string>().find("timed out after 2 seconds"), std::string::npos) << r["error"];
  EXPECT_EQ(r["step"], "Putting it together in the game engine");
  EXPECT_EQ(r["spent_usd"], done["usd"]);
  EXPECT_EQ(r["usd"], done["usd"]) << "the build's cost is written only when it ends";
  EXPECT_EQ(r["video"], done["video"]);
  EXPECT_TRUE(fs::exists(root("s3") / ".qov/canon/design.json"));
  EXPECT_TRUE(fs::exists(art("s3") / "room/region.json"));
}

TEST_F(TopDownBuild, RefusalsBeforeAnythingIsWritten) {
  Json s = one_room_sketch();
  s.erase("world");
  sketch::save(ctx_, "s4", s);
  EXPECT_THROW(game::_run(ctx_, "s4", s, sketch::_dir(ctx_, "s4")), py::KeyError);
  EXPECT_FALSE(fs::exists(root("s4")));
  EXPECT_EQ(game::status(ctx_, "s4")["state"], "none");

  const qov::testing::ModuleCalls calls(game::module(), home_.path());
  const std::string folder = sketch::_dir(ctx_, "s4").string();
  EXPECT_NE(calls.type_error("_run", Json::array({4, one_room_sketch(), folder})), "no TypeError");
  EXPECT_NE(calls.type_error("_run", Json::array({"s4", Json::array(), folder})), "no TypeError");
  EXPECT_THROW(calls("_run", Json::array({"../s4", one_room_sketch(), folder})), py::ValueError);
  EXPECT_FALSE(fs::exists(home_.path() / "user" / "Qov Projects"));
  EXPECT_TRUE(model_.requests_in_order().empty());
}

TEST_F(TopDownBuild, ASecondBuildReplacesTheCanonAndPaysAgain) {
  godot_.scenario(gym_line({{"result", "win"}, {"time_s", 1}}), "", 0, false, false);
  model_.claude_says(Json{{"pitches", {pitch_titled("First")}}}.dump());
  const Json first = build("s5", two_room_sketch());
  ASSERT_EQ(first["state"], "done") << first.dump();
  const std::size_t paid_calls = image_calls().size();
  const fs::path canon_dir = root("s5") / ".qov/canon";
  const std::string design = saved_text(canon_dir / "design.json");
  for (const char* name : {"canon.json", "design.json"}) ASSERT_TRUE(qov::fs::write_atomic(canon_dir / name, "stale").ok());

  model_.claude_says(Json{{"pitches", {pitch_titled("Second")}}}.dump());
  const Json second = build("s5", two_room_sketch());
  ASSERT_EQ(second["state"], "done") << second.dump();
  EXPECT_EQ(second["project"], first["project"]);
  EXPECT_EQ(py::json::loads(saved_text(root("s5") / ".qov/canon/canon.json"))["title"], "Second");
  EXPECT_EQ(saved_text(canon_dir / "design.json"), design);
  EXPECT_EQ(image_calls().size(), 2 * paid_calls);
  EXPECT_EQ(second["usd"], first["usd"]);
  EXPECT_NE(saved_text(root("s5") / "godot/project.godot").find("config/name=\"Second\""), std::string::npos);
}

}  // namespace
