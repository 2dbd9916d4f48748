// Answers and the design record: reading answers of every shape, deciding a card, design.json as Python writes it,
// the design line of the build turns and the chat's "design the game" test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/gamedev/game_card/game_card.h"
#include "tests/core/gamedev/game_card/helpers.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/temp_dir.h"

namespace {

namespace gc = core::gamedev::game_card;
using qov::Json;
using game_card_test::keys;
using game_card_test::read_text;
using Answer = std::pair<std::string, std::string>;

TEST(GameCardAnswers, EveryShape) {
  const std::vector<std::pair<Json, Answer>> cases = {
      {"  a brave fox  ", {"own", "a brave fox"}},
      {"   ", {"", ""}},
      {Json{{"choice", "custom"}, {"text", "x"}}, {"own", "x"}},
      {Json{{"mode", "Mine"}}, {"own", ""}},
      {Json{{"mode", " EXAMPLE "}}, {"example", ""}},
      {Json{{"text", "x"}}, {"own", "x"}},
      {Json{{"mode", "later"}, {"text", "x"}}, {"own", "x"}},
      {Json{{"mode", "later"}}, {"", ""}},
      {Json{{"mode", "edit"}, {"text", "x"}}, {"change", "x"}},
      {Json{{"mode", "skip"}, {"text", "x"}}, {"qov", "x"}},
      {Json{{"mode", 3}, {"choice", "own"}, {"text", "x"}}, {"own", "x"}},
      {Json{{"mode", ""}, {"choice", "keep"}}, {"keep", ""}},
      {Json{{"value", nullptr}, {"answer", "x"}}, {"", ""}},
      {Json{{"text", nullptr}, {"value", " v "}}, {"own", "v"}},
      {Json{{"answer", "a"}}, {"own", "a"}},
      {Json{{"text", 5}}, {"", ""}},
      {nullptr, {"", ""}},
      {12, {"", ""}},
      {Json::array({"x"}), {"", ""}},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(gc::_answer(answer), want) << answer;
}

TEST(GameCardFinalize, PlatformerRecordLevelsAndDecisions) {
  const std::string sentence = "a platformer with 3 levels and a fire dragon";
  const std::string long_text(300, 'w');
  const Json answers = {{"structure", "10 levels please"},
                        {"hero", "  a fox that can dash  "},
                        {"boss", {{"mode", "example"}}},
                        {"enemies", {{"mode", "keep"}}},
                        {"level_1", {{"mode", "change"}, {"text", long_text}}},
                        {"level_2", {{"mode", "Mine"}}},
                        {"nonsense", "ignored"}};
  const Json card = gc::propose(sentence, nullptr, 3, 0);
  const Json out = gc::finalize(sentence, nullptr, answers, 3, 0);
  const Json& design = out["design"];
  EXPECT_EQ(design.dump(), Json({{"version", 1},
                                 {"sentence", sentence},
                                 {"levels", 3},
                                 {"stages", 0},
                                 {"aspects", design["aspects"]}})
                               .dump());  // keys in order, no genre for a platformer
  std::vector<std::string> ids;
  for (const auto& a : card["aspects"]) ids.push_back(a["id"].get<std::string>());
  std::vector<std::string> recorded;
  for (const auto& [id, a] : design["aspects"].items()) recorded.push_back(id);
  EXPECT_EQ(recorded, ids);

  auto aspect = [&](const std::string& id) { return design["aspects"][id]; };
  auto example = [&](const std::string& id) {
    for (const auto& a : card["aspects"]) {
      if (a["id"] == id) return a["example"];
    }
    return Json();
  };
  EXPECT_EQ(aspect("structure"), Json({{"title", "How big is the game?"}, {"text", "10 levels please"},
                                       {"decided_by", "user"}}));
  EXPECT_EQ(aspect("hero")["text"], "a fox that can dash");
  EXPECT_EQ(aspect("boss"), Json({{"title", "The boss: Fire Dragon"}, {"text", example("boss")},
                                  {"decided_by", "user (example)"}}));
  EXPECT_EQ(aspect("enemies")["decided_by"], "qov");
  EXPECT_EQ(aspect("level_1")["text"], long_text);
  EXPECT_EQ(aspect("level_1")["decided_by"], "user");
  EXPECT_EQ(aspect("level_2"), Json({{"title", card["aspects"][5]["title"]}, {"text", example("level_2")},
                                     {"decided_by", "qov"}}));

  // One decision per part Qov decided, in card order, cut to 140 characters.
  EXPECT_EQ(out["decisions"],
            Json::array({"Enemies: Qov decided — " + py::cut(example("enemies").get<std::string>(), 140),
                         card["aspects"][5]["title"].get<std::string>() + ": Qov decided — " +
                             py::cut(example("level_2").get<std::string>(), 140),
                         card["aspects"][6]["title"].get<std::string>() + ": Qov decided — " +
                             py::cut(example("level_3").get<std::string>(), 140)}));
  // A text longer than 140 characters stands whole in the record.
  ASSERT_GT(py::len(example("level_3").get<std::string>()), 140u);
  EXPECT_EQ(aspect("level_3")["text"], example("level_3"));
  EXPECT_EQ(py::len(out["decisions"][2].get<std::string>()),
            py::len(card["aspects"][6]["title"].get<std::string>() + ": Qov decided — ") + 140);

  // The level list: sizes from the card, the boss once on the finale.
  ASSERT_EQ(out["levels"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Json& level = out["levels"][i];
    const Json& a = card["aspects"][4 + i];
    std::vector<std::string> keys;
    for (const auto& [k, v] : level.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"n", "title", "role", "mechanics", "brief", "stages"}));
    EXPECT_EQ(level["n"], i + 1);
    EXPECT_EQ("Level " + std::to_string(i + 1) + ": " + level["title"].get<std::string>(), a["title"]);
    EXPECT_EQ(level["role"], i == 2 ? "finale" : "");
    EXPECT_EQ(level["brief"], aspect("level_" + std::to_string(i + 1))["text"]);
    EXPECT_EQ(level["stages"], 0);
    const Json& m = level["mechanics"];
    EXPECT_EQ(std::count(m.begin(), m.end(), "boss"), i == 2 ? 1 : 0);
  }
  EXPECT_EQ(out["levels"][2]["mechanics"].back(), "boss");  // appended: the plan had no boss

  // No answers: every part is Qov's, one decision line each.
  const Json none = gc::finalize(sentence, nullptr, Json::object(), 3, 0);
  EXPECT_EQ(none["decisions"].size(), card["aspects"].size());
  for (const auto& [id, a] : none["design"]["aspects"].items()) EXPECT_EQ(a["decided_by"], "qov");
}

TEST(GameCardFinalize, ActionRpgAndOtherKinds) {
  // A drawn game: the canon's genre, no answers, the card's own sizes.
  const Json canon = {{"genre", "hand-painted action RPG"}};
  const Json out = gc::finalize("a mossy ruin", canon, Json::object(), 1, 3);
  EXPECT_EQ(out["design"]["genre"], "action_rpg");
  std::vector<std::string> keys;
  for (const auto& [k, v] : out["design"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "sentence", "levels", "stages", "aspects", "genre"}));
  ASSERT_EQ(out["levels"].size(), 3u);
  // The role marks the room whose number is the region count; no boss is appended.
  EXPECT_EQ(out["levels"][0]["role"], "finale");
  EXPECT_EQ(out["levels"][2]["role"], "");
  for (const auto& level : out["levels"]) EXPECT_EQ(level["mechanics"], Json::array());
  EXPECT_EQ(out["levels"][0]["title"], "Room 1");
  EXPECT_EQ(out["design"]["aspects"]["boss"]["title"], "The boss: The Guardian");

  const Json shooter = gc::finalize("a shooter; beat the boss", nullptr, Json::object(), 2, 0);
  EXPECT_EQ(shooter["design"]["genre"], "shooter");
  EXPECT_EQ(shooter["levels"][1]["mechanics"], Json::array());
  EXPECT_EQ(shooter["levels"][1]["role"], "finale");
}

TEST(GameCardWrite, DesignJsonAsPythonDumpsIt) {
  qov::testing::TempDir dir("qov-design");
  const Json design = gc::finalize("a platformer in the Çamlıca woods — with a dragon", nullptr,
                                   Json{{"hero", "Ayşe can dash"}}, 2, 1)["design"];
  const std::filesystem::path path = gc::write(dir.path(), design);
  EXPECT_EQ(path, dir.path() / ".qov" / "canon" / "design.json");
  const std::string written = read_text(path);
  EXPECT_NE(written.find("Ayşe can dash"), std::string::npos);  // not escaped
  EXPECT_NE(written.back(), '\n');
  if (py_test::have_python()) {
    auto out = py_test::run_python(
        "import json, sys\nsys.stdout.write(json.dumps(json.load(sys.stdin), indent=1, ensure_ascii=False))\n",
        design.dump());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(written, *out);
  }
  // A second record replaces the first whole, and no temporary file stays beside it.
  gc::write(dir.path(), Json{{"version", 1}, {"aspects", Json::object()}});
  EXPECT_EQ(read_text(path), "{\n \"version\": 1,\n \"aspects\": {}\n}");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_THROW(gc::write(dir.path(), Json::array()), py::TypeError);
  // A canon folder that cannot be made: the file system's error reaches the caller.
  dir.write("blocked", "a file where a folder should be");
  EXPECT_THROW(gc::write(dir.path() / "blocked", design), py::OSError);
}

TEST(GameCardBriefLine, PartsAndLevelsInNumberOrder) {
  EXPECT_EQ(gc::brief_line(nullptr), "");
  EXPECT_EQ(gc::brief_line(Json::object()), "");
  const std::string head =
      "Game design (.qov/canon/design.json — follow it; parts marked 'qov' were Qov's choice, the rest the user's): ";
  const Json design = {{"version", 1},
                       {"levels", 10},
                       {"stages", 0},
                       {"aspects",
                        {{"structure", {{"title", "How big is the game?"}, {"text", "big"}, {"decided_by", "qov"}}},
                         {"level_10", {{"title", "Level 10: End"}, {"text", "ten"}, {"decided_by", "qov"}}},
                         {"enemies", {{"title", "Enemies"}, {"text", "bats"}, {"decided_by", "user"}}},
                         {"loot", {{"title", "Loot"}, {"text", "gold"}, {"decided_by", "qov"}}},
                         {"level_2", {{"title", "Level 2: Mid"}, {"text", "two"}, {"decided_by", "qov"}}},
                         {"hero", {{"title", "The hero"}, {"text", "a fox"}, {"decided_by", "user"}}}}}};
  EXPECT_EQ(gc::brief_line(design),
            head + "10 levels. The hero: a fox Enemies: bats Level 2: Mid: two Level 10: End: ten");
  Json staged = design;
  staged["levels"] = 1;
  staged["stages"] = 1;
  staged["aspects"] = Json::object();
  EXPECT_EQ(gc::brief_line(staged), head + "1 levels × 1 stages.");
}

TEST(GameCardAsks, DesignTheGame) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Let's design the game together", true},
      {"game design!", true},
      {"about the game design", true},
      {"lets design a hero", true},
      {"the game designer is here", false},
      {"Oyunu tasarlayalım", true},
      {"OYUN TASARIMI nasıl olsun", true},
      {"please plan my game's look", false},
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(gc::asks_for_design(text), want) << text;
}

}  // namespace
