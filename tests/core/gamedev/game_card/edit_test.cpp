// The edit card of an existing game, applying it with a fixed clock, the change turn and the chat's change test.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>

#include "core/gamedev/game_card/game_card.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "tests/core/gamedev/game_card/helpers.h"
#include "tests/support/scoped_env.h"

namespace {

namespace gc = core::gamedev::game_card;
using qov::Json;
using game_card_test::keys;
using game_card_test::read_text;

// Levels 1 to 3 of a small platformer: the basics, then the dash, then the chase.
Json fixture_levels() {
  // Each level copies the one before it and appends one mechanic. Level 2 is the six basics plus
  // dash, and level 3 adds chase after that.
  const Json base = Json::array({"run", "jump", "collectible", "patrol_enemy", "goal", "level_loop"});
  Json two = base;
  two.push_back("dash");
  Json three = two;
  three.push_back("chase");
  return Json::array({{{"n", 1}, {"title", "First Steps"}, {"role", ""}, {"mechanics", base}},
                      {{"n", 2}, {"title", "The Long Gaps"}, {"role", ""}, {"mechanics", two}},
                      {{"n", 3}, {"title", "The Shadow Run"}, {"role", "finale"}, {"mechanics", three}}});
}

// The record has aspects for level_1 and level_2 but none for level_3. This lets the tests see how
// a level the record lacks is handled.
Json fixture_design() {
  return {{"version", 1},
          {"sentence", "a fox platformer"},
          {"levels", 3},
          {"stages", 0},
          {"aspects",
           {{"structure", {{"title", "How big is the game?"}, {"text", "3 levels"}, {"decided_by", "qov"}}},
            {"hero", {{"title", "The hero"}, {"text", "A fox that runs."}, {"decided_by", "user"}}},
            {"boss", {{"title", "The boss: Storm Dragon"}, {"text", "A storm dragon."}, {"decided_by", "qov"}}},
            {"level_1", {{"title", "Level 1: First Steps"}, {"text", "Where: First Steps."}, {"decided_by", "qov"}}},
            {"level_2", {{"title", "Level 2: The Long Gaps"}, {"text", "Where: The Long Gaps."}, {"decided_by", "qov"}}}}}};
}

// With this theme's tone, "wind" is the first fresh mechanic offered before the fixed table is
// used.
const Json kWindy = {{"tone", "windy autumn forest"}};

// _next_mechanics(levels, theme, count) returns count lists; each one starts from the mechanics
// already used, sorted by id, and each later list keeps the previous list's fresh ids and adds one
// more.
TEST(GameCardEdit, NextMechanicsThemeFirstThenTheTable) {
  const auto lists = gc::_next_mechanics(fixture_levels(), kWindy, 3);
  // The expected base is sorted by id and leaves out chase, even though level 3 uses it.
  const std::vector<std::string> past = {"collectible", "dash", "goal", "jump", "level_loop", "patrol_enemy", "run"};
  ASSERT_EQ(lists.size(), 3u);
  // Builds an expected list by appending the fresh ids, in order, after the shared base.
  auto with = [&](std::initializer_list<const char*> fresh) {
    std::vector<std::string> out = past;
    out.insert(out.end(), fresh.begin(), fresh.end());
    return out;
  };
  // The theme supplies wind first. Then the table supplies rope_swing and double_jump, so list i
  // holds i + 1 fresh ids.
  EXPECT_EQ(lists[0], with({"wind"}));
  EXPECT_EQ(lists[1], with({"wind", "rope_swing"}));
  EXPECT_EQ(lists[2], with({"wind", "rope_swing", "double_jump"}));
  // A count of zero or less yields no lists, even when no theme is given.
  EXPECT_TRUE(gc::_next_mechanics(fixture_levels(), nullptr, 0).empty());
  EXPECT_TRUE(gc::_next_mechanics(fixture_levels(), nullptr, -3).empty());

  // Everything in use and no theme: moving platforms, again and again.
  Json all = Json::array();
  // Twenty ids are marked as in use. With no theme, the fallback has only moving_platform left to
  // offer.
  for (const char* id : {"run", "jump", "double_jump", "dash", "wall_jump", "glide", "swim", "climb", "rope_swing", "grapple",
                         "moving_platform", "crumbling_platform", "darkness_light", "wind", "water", "switch_door",
                         "checkpoint", "patrol_enemy", "swoop_enemy", "light_shy_enemy"}) {
    all.push_back(id);
  }
  const Json levels = Json::array({{{"n", 1}, {"mechanics", all}}});
  const auto more = gc::_next_mechanics(levels, nullptr, 2);
  EXPECT_EQ(more[0].back(), "moving_platform");
  EXPECT_EQ(more[1].back(), "moving_platform");
  // The level already uses moving_platform once, and each of the two new lists appends it again,
  // so the second list holds it three times.
  EXPECT_EQ(std::count(more[1].begin(), more[1].end(), "moving_platform"), 3);
  // With no record, add 1, and no theme, aspects[0] is level_1 and aspects[1] is the new level 2.
  // Its danger labels come out sorted by label text.
  const Json card = gc::edit_propose(nullptr, levels, nullptr, 1);
  EXPECT_EQ(card["aspects"][1]["title"], "Level 2: The Moving Bridges (new)");
  EXPECT_NE(card["aspects"][1]["example"].get<std::string>().find("New: Moving platforms. Danger: light-shy enemy, "
                                                                   "patrolling enemy, swooping enemy."),
            std::string::npos);
}

TEST(GameCardEdit, EditCardOfTheFixtureGame) {
  const Json card = gc::edit_propose(fixture_design(), fixture_levels(), kWindy, 2);
  // The card's keys must keep exactly this order.
  EXPECT_EQ(keys(card), (std::vector<std::string>{"mode", "sentence", "levels", "stages", "boss", "aspects", "new",
                                                  "look_and_sound"}));
  EXPECT_EQ(card["mode"], "edit");
  EXPECT_EQ(card["sentence"], "a fox platformer");
  // The card counts 5 levels: the 3 existing ones plus the 2 asked for.
  EXPECT_EQ(card["levels"], 5);
  // The boss flag follows the record's boss aspect. The bare card below has a boss mechanic but no
  // record, and its flag is false.
  EXPECT_EQ(card["boss"], true);
  EXPECT_EQ(card["new"], Json::array({"level_4", "level_5"}));
  EXPECT_EQ(card["look_and_sound"], "The look and the sound can be changed in their own cards.");
  const Json& items = card["aspects"];
  // The record's structure aspect is not shown as an item.
  ASSERT_EQ(items.size(), 7u);  // hero, boss, three levels, two new ones
  // An existing aspect shows its recorded text as the example, and current is true.
  EXPECT_EQ(items[0], Json({{"id", "hero"}, {"title", "The hero"}, {"question", "Keep it, or change it?"},
                            {"example", "A fox that runs."}, {"current", true}}));
  EXPECT_EQ(items[1]["id"], "boss");
  // Level items carry one key that other aspects lack: the level's mechanics.
  EXPECT_EQ(keys(items[2]),
            (std::vector<std::string>{"id", "title", "question", "example", "current", "mechanics"}));
  EXPECT_EQ(items[3]["title"], "Level 2: The Long Gaps");
  EXPECT_EQ(items[3]["question"], "Keep this level, or change it?");
  EXPECT_EQ(items[3]["example"], "Where: The Long Gaps.");  // the recorded text wins
  // Level 3 has no recorded text, so the example is its title followed by the label of each
  // mechanic. For instance, level_loop shows as "Win / lose rules" and patrol_enemy as "Patrolling
  // enemy".
  EXPECT_EQ(items[4]["example"], "The Shadow Run: Run, Jump, Collectibles, Patrolling enemy, Level goal, "
                                 "Win / lose rules, Dash, Chase");
  // A new level has current set to false. Its mechanics are the first list from _next_mechanics,
  // and its example follows a fixed template naming the level it follows.
  EXPECT_EQ(items[5], Json({{"id", "level_4"},
                            {"title", "Level 4: Windy Ridge (new)"},
                            {"question", "What happens in the new level 4?"},
                            {"example", "Where: Windy Ridge, a new part of the world after level 3. Goal: reach the "
                                        "goal at the far end. New: Wind gusts. Danger: patrolling enemy. Mood: fresh, "
                                        "a new challenge. Length: about 3 minutes."},
                            {"current", false},
                            {"mechanics", {"collectible", "dash", "goal", "jump", "level_loop", "patrol_enemy", "run",
                                           "wind"}}}));
  // The second new level reuses the place name and follows level 4. Its "New:" part lists both
  // fresh mechanics.
  EXPECT_EQ(items[6]["title"], "Level 5: Windy Ridge (new)");
  EXPECT_NE(items[6]["example"].get<std::string>().find("after level 4. Goal: reach the goal at the far end. New: Wind "
                                                        "gusts, Rope / vine swing. Danger"),
            std::string::npos);
  // Building the card twice from the same inputs gives an equal card.
  EXPECT_EQ(card, gc::edit_propose(fixture_design(), fixture_levels(), kWindy, 2));

  // Without a record: the level text falls back to the brief, then to the title (or id) and the labels.
  Json levels = fixture_levels();
  // Level 1 gets a brief, level 2 loses its title, and level 3 gets an odd title and an unknown
  // mechanic, so each fallback is exercised.
  levels[0]["brief"] = "Brief one.";
  levels[1].erase("title");
  levels[2]["title"] = "Boss:";
  levels[2]["mechanics"] = Json::array({"run", "no_such", "boss"});
  // No record, no theme, and add 0, so the card shows only the three given levels.
  const Json bare = gc::edit_propose(nullptr, levels, nullptr, 0);
  EXPECT_EQ(bare["boss"], false);
  EXPECT_EQ(bare["sentence"], "");
  EXPECT_EQ(bare["stages"], 0);
  EXPECT_EQ(bare["new"], Json::array());
  EXPECT_EQ(bare["levels"], 3);
  EXPECT_EQ(bare["aspects"][0]["example"], "Brief one.");
  // Without a title, the card title is just "Level 2", and the example starts with the id.
  EXPECT_EQ(bare["aspects"][1]["title"], "Level 2");
  EXPECT_EQ(bare["aspects"][1]["example"].get<std::string>().substr(0, 14), "level_2: Run, ");
  // The card title drops the trailing colon, but the example keeps the raw title. The unknown
  // no_such mechanic gets no label, and "boss" is labelled Boss.
  EXPECT_EQ(bare["aspects"][2]["title"], "Level 3: Boss");
  EXPECT_EQ(bare["aspects"][2]["example"], "Boss:: Run, Boss");
  Json empty_text = fixture_design();
  empty_text["aspects"]["level_1"]["text"] = "";
  // An empty recorded text falls back to the brief. Here aspects[2] is level_1 because the hero
  // and boss items come first.
  EXPECT_EQ(gc::edit_propose(empty_text, levels, nullptr, 0)["aspects"][2]["example"], "Brief one.");

  // No levels and a negative add give an empty card with 0 levels.
  const Json nothing = gc::edit_propose(nullptr, Json::array(), nullptr, -1);
  EXPECT_EQ(nothing["aspects"], Json::array());
  EXPECT_EQ(nothing["levels"], 0);
  // A level entry without "n" raises py::KeyError.
  EXPECT_THROW(gc::edit_propose(nullptr, Json::array({{{"title", "no n"}}}), nullptr, 0), py::KeyError);
  // A recorded aspect without a title also raises py::KeyError.
  EXPECT_THROW(gc::edit_propose(Json{{"aspects", {{"hero", {{"text", "t"}}}}}}, Json::array(), nullptr, 0),
               py::KeyError);
}

// A context whose clock stands at 2026-03-07 19:05:30 UTC, read in New York (14:05 local).
struct FixedClock {
  // TZ is set before tzset runs, so local times come out in New York time.
  qov::testing::ScopedEnv tz{"TZ", "America/New_York"};
  sdk::ModuleContext ctx;
  FixedClock() {
    ::tzset();
    // Every clock read through this context returns the same fixed instant, so the history stamps
    // are predictable.
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1772910330)); };
  }
  ~FixedClock() { ::tzset(); }
};

TEST(GameCardFinalizeEdit, NoAnswersKeepsEverythingAndBuildsNewLevels) {
  FixedClock clock;
  const Json design = fixture_design();
  // Empty answers mean every existing part is kept and only the two new levels are built.
  const Json out = gc::finalize_edit(clock.ctx, design, fixture_levels(), kWindy, Json::object(), 2);
  // finalize_edit takes the design by const reference and works on its own copy.
  EXPECT_EQ(design, fixture_design());  // the caller's record is untouched
  EXPECT_EQ(keys(out), (std::vector<std::string>{"design", "levels", "changes", "prompt"}));
  const Json& record = out["design"];
  // history is appended after the existing record keys. It stays empty when no text changed.
  EXPECT_EQ(keys(record), (std::vector<std::string>{"version", "sentence", "levels", "stages", "aspects", "history"}));
  EXPECT_EQ(record["history"], Json::array());
  EXPECT_EQ(record["levels"], 5);
  EXPECT_EQ(record["aspects"]["hero"], design["aspects"]["hero"]);
  EXPECT_EQ(record["aspects"]["level_3"]["decided_by"], "existing");  // a level the record lacked
  // A new level's record entry uses the generated brief as its text, is marked decided_by qov, and
  // carries new set to true.
  EXPECT_EQ(record["aspects"]["level_4"], Json({{"title", "Level 4: Windy Ridge"},
                                                {"text", out["levels"][3]["brief"]},
                                                {"decided_by", "qov"},
                                                {"new", true}}));
  // rework lists changed existing levels, build lists new levels, and parts lists changed
  // non-level aspects. All are empty here except build.
  EXPECT_EQ(out["changes"], Json({{"rework", Json::array()}, {"build", {"level_4", "level_5"}},
                                  {"parts", Json::array()}}));
  ASSERT_EQ(out["levels"].size(), 5u);
  // Each existing level's brief is taken from its recorded text.
  EXPECT_EQ(out["levels"][0]["brief"], "Where: First Steps.");
  EXPECT_EQ(out["levels"][2]["role"], "finale");  // the old finale keeps its role
  // Old levels gain brief as their last key. New levels also get a trailing new key.
  EXPECT_EQ(keys(out["levels"][2]), (std::vector<std::string>{"n", "title", "role", "mechanics", "brief"}));
  EXPECT_EQ(keys(out["levels"][3]), (std::vector<std::string>{"n", "title", "role", "mechanics", "brief", "new"}));
  EXPECT_EQ(out["levels"][3]["n"], 4);
  EXPECT_EQ(out["levels"][3]["title"], "Windy Ridge");
  EXPECT_EQ(out["levels"][4]["role"], "");
  // Level 5's mechanics match the second list from _next_mechanics, ending with rope_swing.
  EXPECT_EQ(out["levels"][4]["mechanics"].back(), "rope_swing");
}

TEST(GameCardFinalizeEdit, ChangesHistoryAndTheChangeTurn) {
  FixedClock clock;
  Json levels = fixture_levels();
  levels[1]["changed"] = false;  // a flag the entry carries stays in its place
  // The answers cover each mode. A bare string counts as an own answer, and the text given with
  // qov mode is ignored.
  const Json answers = {{"hero", {{"mode", "change"}, {"text", "A fox that glides."}}},
                        {"boss", {{"mode", "own"}, {"text", "A storm dragon."}}},  // the same text: kept
                        {"level_1", {{"mode", "example"}}},
                        {"level_2", "Where: a windy bridge."},
                        {"level_3", {{"mode", "qov"}, {"text", "ignored"}}},
                        {"level_4", {{"mode", "example"}}},
                        {"level_5", {{"mode", "own"}, {"text", "Where: the top. Gusts push you."}}}};
  const Json out = gc::finalize_edit(clock.ctx, fixture_design(), levels, kWindy, answers, 2);
  const Json& record = out["design"];
  // Only parts whose text actually changed get a history entry. Each entry holds the old text and
  // a minute-precision local stamp, with the hero entry before the level entry.
  EXPECT_EQ(record["history"],
            Json::parse(R"([{"at": "2026-03-07 14:05", "part": "hero", "old": "A fox that runs."},
                            {"at": "2026-03-07 14:05", "part": "level_2", "old": "Where: The Long Gaps."}])"));
  // A changed part is marked decided_by user and changed set to true.
  EXPECT_EQ(record["aspects"]["hero"], Json({{"title", "The hero"}, {"text", "A fox that glides."},
                                             {"decided_by", "user"}, {"changed", true}}));
  // An own answer that repeats the recorded text leaves the aspect exactly as it was, with no
  // changed flag.
  EXPECT_EQ(record["aspects"]["boss"], fixture_design()["aspects"]["boss"]);
  EXPECT_EQ(record["aspects"]["level_2"]["changed"], true);
  EXPECT_EQ(record["aspects"]["level_3"]["decided_by"], "existing");
  // Example mode records "user (example)", while own mode records plain "user".
  EXPECT_EQ(record["aspects"]["level_4"]["decided_by"], "user (example)");
  EXPECT_EQ(record["aspects"]["level_5"]["decided_by"], "user");
  EXPECT_EQ(out["changes"], Json({{"rework", {"level_2"}}, {"build", {"level_4", "level_5"}}, {"parts", {"hero"}}}));
  EXPECT_EQ(out["levels"][1]["brief"], "Where: a windy bridge.");
  // The existing changed key keeps its place and is set to true, and brief is still appended last.
  EXPECT_EQ(keys(out["levels"][1]), (std::vector<std::string>{"n", "title", "role", "mechanics", "changed", "brief"}));
  EXPECT_EQ(out["levels"][1]["changed"], true);
  // The prompt lists changed parts first, then reworked levels, then new levels. Each new level is
  // said to follow the level numbered one below it.
  EXPECT_EQ(out["prompt"],
            "Apply the game design changes (.qov/canon/design.json), keeping everything else as it is:\n"
            "- change the hero: A fox that glides.\n"
            "- rework Level 2: The Long Gaps to match its new brief: Where: a windy bridge.\n"
            "- build the new Level 4: Windy Ridge and connect it after level 3: " +
                record["aspects"]["level_4"]["text"].get<std::string>() +
                "\n"
                "- build the new Level 5: Windy Ridge and connect it after level 4: Where: the top. Gusts push you.\n"
                "Keep the win screen after the last level; update the demo autopilot if it plays the game. Run the "
                "whole game and check it.");

  // No record at all: only what the card showed.
  const Json fresh = gc::finalize_edit(clock.ctx, nullptr, Json::array({{{"n", 1}, {"title", "A"}}}), nullptr,
                                       Json::object(), 1);
  // Without a record, only version, aspects, history, and levels are written. There is no sentence
  // and no stages.
  EXPECT_EQ(keys(fresh["design"]), (std::vector<std::string>{"version", "aspects", "history", "levels"}));
  EXPECT_EQ(keys(fresh["design"]["aspects"]), (std::vector<std::string>{"level_1", "level_2"}));
  EXPECT_EQ(fresh["design"]["levels"], 2);
}

// work_prompt(design, rework, build, parts) turns id lists into the change turn's instructions. It
// reads each id's title and text from the record.
TEST(GameCardChangeTurn, WorkPromptLines) {
  const Json design = {{"aspects",
                        {{"boss", {{"title", "The Boss"}, {"text", "A storm dragon."}}},
                         {"level_4", {{"title", "Windy Ridge"}, {"text", "Gusts push you."}}},
                         {"level_12", {{"title", 7}, {"text", Json::array({1})}}}}}};
  // The build line uses the aspect title as it is, and takes "after level 3" from the number in
  // level_4.
  EXPECT_EQ(gc::work_prompt(design, {}, {"level_4"}, {"boss"}),
            "Apply the game design changes (.qov/canon/design.json), keeping everything else as it is:\n"
            "- change the boss: A storm dragon.\n"
            "- build the new Windy Ridge and connect it after level 3: Gusts push you.\n"
            "Keep the win screen after the last level; update the demo autopilot if it plays the game. Run the whole "
            "game and check it.");
  // With nothing to do, only the fixed opening and closing lines remain.
  EXPECT_EQ(gc::work_prompt(Json::object(), {}, {}, {}),
            "Apply the game design changes (.qov/canon/design.json), keeping everything else as it is:\n"
            "Keep the win screen after the last level; update the demo autopilot if it plays the game. Run the whole "
            "game and check it.");
  // Values that are not strings are written out as JSON ("7", "[1]"). level_12 follows level 11.
  EXPECT_NE(gc::work_prompt(design, {"level_12"}, {"level_12"}, {}).find(
                "- build the new 7 and connect it after level 11: [1]"),
            std::string::npos);
  // Reworking an id the record lacks raises py::KeyError.
  EXPECT_THROW(gc::work_prompt(design, {"level_9"}, {}, {}), py::KeyError);
  // A build id with no level number in it throws.
  EXPECT_THROW(gc::work_prompt(Json{{"aspects", {{"x", {{"title", "t"}, {"text", "t"}}}}}}, {}, {"x"}, {}),
               std::exception);
}

// asks_for_design_change returns whether the text asks to change the design, plus the number of
// levels to add. Change words without an add give a count of 0.
TEST(GameCardChangeTurn, AsksForDesignChange) {
  // Number words in both languages are counted. A full stop between "add" and "level" breaks the
  // match. A count above 12 and a count of 0 both become 1, and the word "on" counts as 10.
  const std::vector<std::pair<std::string, std::pair<bool, int64_t>>> cases = {
      {"add a level", {true, 1}},
      {"add 2 levels", {true, 2}},
      {"Add two more levels", {true, 2}},
      {"3 new levels please", {true, 3}},
      {"add 12 new levels", {true, 12}},
      {"change level 2", {true, 0}},
      {"update the boss", {true, 0}},
      {"rework the hero", {true, 0}},
      {"edit the enemies", {true, 0}},
      {"yeni bölüm ekle", {true, 1}},
      {"iki yeni bölüm ekle", {true, 2}},
      {"Bölüm 2'yi değiştir", {true, 0}},
      {"make the boss harder", {false, 0}},
      {"new enemies", {false, 0}},
      {"add. A level", {false, 0}},
      {"add 123 levels", {true, 1}},
      {"add on new levels", {true, 10}},
      {"add 0 levels", {true, 1}},
      {"", {false, 0}},
  };
  // A failing case reports its input text.
  for (const auto& [text, want] : cases) EXPECT_EQ(gc::asks_for_design_change(text), want) << text;
}

}  // namespace
