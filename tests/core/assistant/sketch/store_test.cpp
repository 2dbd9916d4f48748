// The sketch store: ids checked before any path, the record written whole through sketch.json.tmp in Python's
// default form, the page's saves that keep the server's keys and make the kept reading stale, read and approve,
// page saves and build writes that lose nothing of each other, and the routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/assistant/sketch/game/game.h"
#include "core/assistant/sketch/sketch.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace sketch = core::assistant::sketch;
namespace game = core::assistant::sketch::game;
using qov::Json;
using qov::testing::json_of;
using qov::testing::TempHome;

Json side_sketch(const std::string& world = "A drowned lighthouse") {
  return {{"name", "Tide"},
          {"genre", "side"},
          {"world", world},
          {"rooms", Json::array({{{"id", "room_1"}, {"name", "Shore"}, {"tiles", Json::array({"@..B", "####"})}}})}};
}

class SketchStore : public ::testing::Test {
 protected:
  TempHome home_;
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.assistant.sketch", home_.path());
};

TEST_F(SketchStore, SketchIdsAreCheckedBeforeAnyPathIsMade) {
  const std::vector<std::string> bad_ids = {"", "..", "../x", "a/b", "a b", "a.json", "\xc3\xa9", std::string(65, 'a'), "x\n"};
  for (const std::string& bad : bad_ids) {
    EXPECT_THROW(sketch::_dir(ctx_, bad), py::ValueError) << bad;
    EXPECT_THROW(sketch::save(ctx_, bad, side_sketch()), py::ValueError) << bad;
  }
  EXPECT_EQ(sketch::_dir(ctx_, std::string(64, 'a')), home_.path() / "data" / "sketches" / std::string(64, 'a'));
  EXPECT_EQ(sketch::_dir(ctx_, "Ab_9-z"), home_.path() / "data" / "sketches" / "Ab_9-z");
  EXPECT_THROW(sketch::get(ctx_, "never"), py::KeyError);
  EXPECT_FALSE(fs::exists(home_.path() / "data"));
}

TEST_F(SketchStore, TheRecordIsWrittenWholeInPythonsDefaultFormThroughATemporaryFile) {
  const fs::path dir = sketch::_dir(ctx_, "s1");
  fs::create_directories(dir);
  home_.write("data/sketches/s1/sketch.json.tmp", "left over by a crash, longer than what comes next");
  sketch::put(ctx_, "s1", {{"name", "Çay"}, {"n", 1.5}, {"rooms", Json::array({1, nullptr})}});
  EXPECT_EQ(home_.read("data/sketches/s1/sketch.json"), R"({"name": "\u00c7ay", "n": 1.5, "rooms": [1, null]})");
  EXPECT_FALSE(fs::exists(dir / "sketch.json.tmp"));
  EXPECT_EQ(sketch::get(ctx_, "s1")["name"], "Çay");
}

TEST_F(SketchStore, APageSaveKeepsTheServersKeysAndMakesAChangedDrawingsReadingStale) {
  Json s = side_sketch();
  sketch::save(ctx_, "s1", s);
  const Json reading = sketch::read(ctx_, "s1");
  EXPECT_EQ(reading["kind"], "game");
  sketch::approve(ctx_, "s1");
  game::_set(ctx_, "s1", {{"state", "done"}});

  // What the page sends under `game` and `understood` is not taken.
  s["name"] = "Tide 2";
  s["game"] = {{"state", "done"}, {"godot", "/etc"}, {"scene", "res://x.tscn"}};
  s["understood"] = {{"kind", "game"}, {"approved", true}, {"problems", Json::array()}};
  Json stored = sketch::save(ctx_, "s1", s);
  EXPECT_FALSE(stored["game"].contains("godot"));
  EXPECT_EQ(stored["game"]["state"], "done");
  EXPECT_EQ(stored["understood"]["summary"], reading["summary"]);
  EXPECT_EQ(stored["understood"]["stale"], false) << "a new name is no new drawing";
  EXPECT_EQ(sketch::get(ctx_, "s1"), stored);

  const std::vector<std::pair<const char*, Json>> changes = {
      {"rooms", Json::array({{{"id", "room_1"}, {"tiles", Json::array({"@...", "####"})}}})},
      {"genre", "topdown"},
      {"world", "A lighthouse on fire"},
      {"canvas", {{"strokes", Json::array({1})}}},
      {"tiles", Json::array({"@"})}};
  for (const auto& [key, value] : changes) {
    sketch::save(ctx_, "s1", side_sketch());
    sketch::read(ctx_, "s1");
    Json changed = side_sketch();
    changed[key] = value;
    EXPECT_EQ(sketch::save(ctx_, "s1", changed)["understood"]["stale"], true) << key;
  }
}

TEST_F(SketchStore, ApproveNeedsAReading) {
  sketch::save(ctx_, "s1", side_sketch());
  try {
    sketch::approve(ctx_, "s1");
    FAIL() << "approved without a reading";
  } catch (const sketch::Refusal& e) {
    EXPECT_STREQ(e.what(), "read the rooms first");
  }
  sketch::read(ctx_, "s1");
  const Json u = sketch::approve(ctx_, "s1");
  EXPECT_EQ(u["approved"], true);
  EXPECT_TRUE(u["approved_at"].is_string());
  EXPECT_EQ(sketch::get(ctx_, "s1")["understood"], u);
}

TEST_F(SketchStore, PageSavesAndBuildWritesLoseNothingOfEachOther) {
  sketch::save(ctx_, "s1", side_sketch());
  constexpr int kRounds = 60;
  std::thread page([&] {
    for (int i = 0; i < kRounds; ++i) {
      Json s = side_sketch();
      s["name"] = "v" + std::to_string(i);
      sketch::save(ctx_, "s1", s);
    }
  });
  std::thread build([&] {
    for (int i = 0; i < kRounds; ++i) game::_set(ctx_, "s1", {{"n" + std::to_string(i), i}});
  });
  page.join();
  build.join();
  const Json s = sketch::get(ctx_, "s1");
  EXPECT_EQ(s["name"], "v" + std::to_string(kRounds - 1));
  for (int i = 0; i < kRounds; ++i) EXPECT_EQ(s["game"]["n" + std::to_string(i)], i) << i;
}

TEST(SketchRoutes, SaveReadApproveAndTheirRefusals) {
  qov::testing::HostHarness host;
  auto put = [&](const std::string& sid, const std::string& body) { return host.handle("PUT", "/sketches/" + sid, {}, body); };
  EXPECT_EQ(put("s1", "[1]").status, 422);
  EXPECT_EQ(put("bad.id", side_sketch().dump()).status, 422);
  EXPECT_EQ(host.post("/sketches/nothing/read", Json::object()).status, 404);

  auto saved = put("s1", side_sketch().dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json_of(saved)["name"], "Tide");
  auto early = host.post("/sketches/s1/approve", Json::object());
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(json_of(early)["detail"], "read the rooms first");
  EXPECT_EQ(json_of(early)["problem"]["kind"], "conflict");

  auto read = host.post("/sketches/s1/read", Json::object());
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(json_of(read)["genre"], "side");
  auto approved = host.post("/sketches/s1/approve", Json::object());
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(json_of(approved)["approved"], true);
  EXPECT_EQ(json_of(host.get("/sketches/s1/game"))["state"], "none");
}

}  // namespace
