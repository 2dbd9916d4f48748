// The build's progress record on the sketch, with the module clock fixed: merging fields with `at`, the platformer's
// steps and their clocks and words, the status of a sketch never built, the price table, the metrics line reader and
// the failure text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/sketch.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::sketch::game {
sdk::Module module();
}

namespace {

namespace sketch = core::assistant::sketch;
namespace game = core::assistant::sketch::game;
using qov::Json;
using qov::testing::TempHome;

class BuildRecord : public ::testing::Test {
 protected:
  BuildRecord() {
    ctx_.clock = [t = t_] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(t->load())); };
    sketch::save(ctx_, "s1", {{"name", "Tide"}, {"genre", "platformer"}});
  }
  void advance(double seconds) { *t_ += static_cast<long long>(seconds * 1000); }
  Json record() { return sketch::get(ctx_, "s1")["game"]; }
  Json steps() {
    Json out = Json::array();
    for (const Json& key : game::PLATFORMER_STEPS()) out.push_back({{"key", key}, {"state", "waiting"}});
    return out;
  }

  TempHome home_;
  std::shared_ptr<std::atomic<long long>> t_ = std::make_shared<std::atomic<long long>>(1781000000000LL);
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.assistant.sketch.game", home_.path());
};

TEST_F(BuildRecord, SetMergesFieldsOverTheStoredRecordWithANewAt) {
  EXPECT_EQ(game::status(ctx_, "s1"), (Json{{"state", "none"}, {"running", false}}));
  game::_set(ctx_, "s1", {{"state", "running"}, {"video", "/old.mp4"}, {"usd", 0.5}});
  const std::string first_at = record()["at"];
  advance(61);
  game::_set(ctx_, "s1", {{"video", nullptr}});
  Json r = record();
  EXPECT_EQ(r["state"], "running");
  EXPECT_EQ(r["video"], nullptr);
  EXPECT_EQ(r["usd"], 0.5);
  EXPECT_NE(r["at"], first_at);
  advance(1);
  game::_set(ctx_, "s1");
  EXPECT_NE(record()["at"], r["at"]) << "a write with no fields still rewrites the record";
  EXPECT_EQ(sketch::get(ctx_, "s1")["name"], "Tide");
  EXPECT_THROW(game::_set(ctx_, "missing"), py::KeyError);

  Json st = game::status(ctx_, "s1");
  EXPECT_EQ(st["running"], false);
  EXPECT_FALSE(record().contains("running")) << "status adds `running` without storing it";
}

TEST_F(BuildRecord, StepsKeepTheirClocksAndWordsInTheCallersList) {
  Json list = steps();
  game::_step(ctx_, "s1", list, "read", "running");
  EXPECT_EQ(record()["step"], "Reading your drawing");
  EXPECT_FALSE(record()["steps"][0].contains("s"));
  EXPECT_EQ(record()["steps"][0].size(), 2u) << "the start time stays in the caller's list: " << record().dump();
  advance(1.234);
  game::_step(ctx_, "s1", list, "read", "done", "ignored", Json::array({"read", {{"marks", 3}, {"strokes", 1}}}),
              {{"project", "/p"}});
  Json r = record();
  EXPECT_EQ(r["steps"][0], (Json{{"key", "read"},
                                 {"state", "done"},
                                 {"s", 1.23},
                                 {"words", {{"key", "read"}, {"n", {{"marks", 3}, {"strokes", 1}}}}},
                                 {"detail", "3 marks and 1 strokes read"}}));
  EXPECT_EQ(r["step"], "Reading your drawing") << "an ending step leaves the stage sentence";
  EXPECT_EQ(r["project"], "/p");

  // A second "running" restarts the clock; a step that never ran gets no duration.
  game::_step(ctx_, "s1", list, "ground", "running");
  advance(5);
  game::_step(ctx_, "s1", list, "ground", "running");
  advance(0.5);
  game::_step(ctx_, "s1", list, "ground", "done", "laid");
  game::_step(ctx_, "s1", list, "parts", "done");
  r = record();
  EXPECT_EQ(r["steps"][1]["s"], 0.5);
  EXPECT_EQ(r["steps"][1]["detail"], "laid");
  EXPECT_FALSE(r["steps"][2].contains("s"));
  EXPECT_EQ(r["step"], "Laying out the ground");

  // A key that no entry has changes no entry, but a running one still names the stage.
  Json partial = Json::array({{{"key", "read"}, {"state", "done"}}});
  game::_step(ctx_, "s1", partial, "check", "running");
  EXPECT_EQ(record()["steps"], partial);
  EXPECT_EQ(record()["step"], "Checking it plays");
}

TEST_F(BuildRecord, StepFaultsAreErrors) {
  Json list = steps();
  EXPECT_THROW(game::_step(ctx_, "s1", list, "unknown", "running"), py::KeyError);
  EXPECT_THROW(game::_step(ctx_, "s1", list, "read", "done", nullptr, Json::array({"no_such_words", Json::object()})),
               py::KeyError);
  EXPECT_THROW(game::_step(ctx_, "s1", list, "read", "done", nullptr, Json::array({"read", nullptr})), py::TypeError);
  EXPECT_THROW(game::_step(ctx_, "s1", list, "read", "done", nullptr, Json::array({"read", {{"marks", 1}}})),
               py::KeyError)
      << "a placeholder without its number";
  EXPECT_THROW(game::_step(ctx_, "s1", list, "read", "running", nullptr, nullptr, {{"step", "twice"}}), py::TypeError);
  EXPECT_THROW(game::_step(ctx_, "s1", list, "read", "done", nullptr, nullptr, {{"steps", Json::array()}}),
               py::TypeError);
  Json not_a_list = Json::object();
  EXPECT_THROW(game::_step(ctx_, "s1", not_a_list, "read", "done"), py::TypeError);
}

TEST_F(BuildRecord, CallsReachSetAndStepWithTheirKeywords) {
  qov::testing::ModuleCalls calls(game::module(), home_.path());
  calls("_set", {{"sid", "s1"}, {"state", "failed"}, {"error", nullptr}});
  EXPECT_EQ(record()["state"], "failed");
  EXPECT_NE(calls.type_error("_set", Json::array({1})), "no TypeError");
  Json answer = calls("_step", {{"sid", "s1"}, {"steps", steps()}, {"key", "read"}, {"state", "running"}, {"title", "T"}});
  EXPECT_EQ(record()["title"], "T");
  // The list comes back with the start time, so the next call can time the step.
  Json list = answer["steps"];
  answer = calls("_step", Json::array({"s1", list, "read", "done"}));
  EXPECT_TRUE(record()["steps"][0].contains("s"));
}

TEST(BuildPrice, ByGenreAndRooms) {
  auto rooms = [](int n) {
    Json out = Json::array();
    for (int i = 1; i <= n; ++i) out.push_back({{"id", "room_" + std::to_string(i)}, {"tiles", Json::array({"@"})}});
    return out;
  };
  const double topdown[] = {0.6, 0.66, 0.72, 0.78, 0.84, 0.9, 0.96, 1.02, 1.08, 1.14, 1.2, 1.26};
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(game::price({{"genre", "topdown"}, {"rooms", rooms(n)}}), topdown[n - 1]) << n;
    EXPECT_EQ(game::price({{"genre", "side"}, {"rooms", rooms(n)}}), 0.0) << n;
    EXPECT_EQ(game::price({{"genre", "platformer"}, {"rooms", rooms(n)}}), 0.0) << n;
  }
  EXPECT_EQ(game::price({{"genre", "racing"}, {"rooms", rooms(3)}}), 0.72);
  EXPECT_EQ(game::price({{"rooms", rooms(15)}}), 1.26) << "twelve rooms at most";
  EXPECT_THROW(game::price(Json::array()), py::TypeError);
}

TEST(MetricsLine, TheFirstLineThatBeginsWithTheMarkCounts) {
  const struct {
    const char* out;
    Json want;
  } cases[] = {
      {"", {{"result", "no_metrics"}}},
      {"boot\nsay GYM_METRICS {\"result\": \"x\"}\n", {{"result", "no_metrics"}}},
      {"GYM_METRICS{\"result\": \"x\"}", {{"result", "no_metrics"}}},
      {"a\r\nGYM_METRICS {\"result\": \"win\", \"time_s\": 5}\r\nGYM_METRICS {\"result\": \"second\"}",
       {{"result", "win"}, {"time_s", 5}}},
      {"a\rGYM_METRICS {\"deaths\": 2}\rb", {{"deaths", 2}}},
      {"GYM_METRICS null", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(game::_metrics_of(c.out), c.want) << c.out;
  EXPECT_THROW(game::_metrics_of("GYM_METRICS "), py::json::JSONDecodeError);
  EXPECT_THROW(game::_metrics_of("GYM_METRICS {\"a\": 1} trailing"), py::json::JSONDecodeError);
  EXPECT_THROW(game::_metrics_of("GYM_METRICS [1, 2]"), py::ValueError);
  EXPECT_THROW(game::_metrics_of("GYM_METRICS 3"), py::ValueError);
}

TEST(FailureText, TypeNameFirstCharactersAndMaskedKeys) {
  EXPECT_EQ(game::failure_text(py::ValueError("")), "ValueError: ");
  const std::string long_message(1000, 'x');
  EXPECT_EQ(game::failure_text(py::OSError(long_message)), "OSError: " + std::string(300, 'x'));
  EXPECT_EQ(game::failure_text(std::runtime_error("boom")), "RuntimeError: boom");
  EXPECT_EQ(game::failure_text(py::RuntimeError("key sk-ant-api03-abcdefgh and Authorization: Bearer eyJ.abc-1")),
            "RuntimeError: key sk-*** and Authorization: Bearer ***");
  EXPECT_EQ(game::failure_text(py::RuntimeError("ça " + std::string(400, 'e'))),
            "RuntimeError: ça " + std::string(297, 'e'))
      << "characters, not bytes";
}

TEST(SideExtra, EveryRoomGetsItsObjectsAndArea) {
  const Json rooms = Json::array({{{"id", "room_1"}, {"tiles", Json::array()}},
                                  {{"id", "room_2"}, {"area", "Caves"}, {"objects", {{"1,2", {{"move", "x"}}}}}}});
  EXPECT_EQ(game::side_extra(rooms), (Json{{"room_1", {{"objects", Json::object()}, {"area", ""}}},
                                           {"room_2", {{"objects", {{"1,2", {{"move", "x"}}}}}, {"area", "Caves"}}}}));
  EXPECT_THROW(game::side_extra(Json::object()), py::TypeError);
}

}  // namespace
