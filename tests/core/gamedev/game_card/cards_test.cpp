// The three design cards of a new game: the platformer card, the action-RPG card and the card of other kinds of
// game, with their sizes, aspects, texts and key orders.
#include <gtest/gtest.h>

#include "core/gamedev/game_card/game_card.h"
#include "tests/core/gamedev/game_card/helpers.h"
#include "core/recipes/recipes.h"

namespace {

namespace gc = core::gamedev::game_card;
using qov::Json;
using game_card_test::keys;
using game_card_test::read_text;

// The card's aspect of that id (a null when it has none).
Json aspect_of(const Json& card, const std::string& id) {
  for (const auto& a : card["aspects"]) {
    if (a["id"] == id) return a;
  }
  return nullptr;
}

std::vector<std::string> aspect_ids(const Json& card) {
  std::vector<std::string> out;
  for (const auto& a : card["aspects"]) out.push_back(a["id"].get<std::string>());
  return out;
}

TEST(GameCardPlatformer, ShapeSizesAndTheHero) {
  const Json card = gc::propose("a platformer in a forest");
  EXPECT_EQ(keys(card), (std::vector<std::string>{"sentence", "givens", "levels", "stages", "boss", "aspects",
                                                  "look_and_sound"}));
  EXPECT_EQ(card["look_and_sound"],
            "The look and the sound are chosen in their own cards next; skipped, Qov picks them.");
  EXPECT_EQ(card, gc::propose("a platformer in a forest"));  // built twice, equal
  EXPECT_EQ(card["levels"], 3);
  EXPECT_EQ(card["stages"], 0);
  const Json structure = card["aspects"][0];
  EXPECT_EQ(keys(structure),
            (std::vector<std::string>{"id", "title", "question", "example", "levels", "stages", "from_sentence"}));
  EXPECT_EQ(structure["example"], "3 levels — each level brings one new idea; the last one is the finale.");
  EXPECT_EQ(structure["from_sentence"], false);
  // The forest plan brings the rope swing in level 2.
  EXPECT_EQ(aspect_of(card, "hero")["example"],
            "The hero can run, jump (hold jump for a higher jump); from level 2 also rope / vine swing. Three hits "
            "(or a fall) send them back to the last checkpoint.");
  EXPECT_EQ(aspect_of(card, "hero")["from_sentence"], true);  // "forest" is a rope-swing word

  struct Size {
    std::optional<int64_t> levels, stages;
    std::string sentence;
    int64_t want_levels, want_stages;
  };
  const std::vector<Size> sizes = {
      {std::nullopt, std::nullopt, "a platformer", 3, 0},
      {0, std::nullopt, "a platformer with 5 levels", 5, 0},
      {12, std::nullopt, "a platformer", 8, 0},
      {-2, std::nullopt, "a platformer", 1, 0},
      {std::nullopt, 0, "a platformer with 2 worlds of 4 levels", 2, 0},
      {std::nullopt, std::nullopt, "a platformer with 2 worlds of 4 levels", 2, 4},
      {std::nullopt, 9, "a platformer", 3, 6},
      {std::nullopt, -1, "a platformer", 3, 0},
  };
  for (const auto& s : sizes) {
    const Json c = gc::propose(s.sentence, nullptr, s.levels, s.stages);
    EXPECT_EQ(c["levels"], s.want_levels) << s.sentence;
    EXPECT_EQ(c["stages"], s.want_stages) << s.sentence;
    EXPECT_EQ(c["aspects"].back()["id"], "level_" + std::to_string(s.want_levels)) << s.sentence;
  }
  const Json staged = gc::propose("a platformer with 2 worlds of 4 levels");
  EXPECT_EQ(staged["aspects"][0]["example"],
            "2 levels, 4 stages each — each level brings one new idea; the last one is the finale.");
  EXPECT_EQ(staged["aspects"][0]["from_sentence"], true);
  EXPECT_NE(aspect_of(staged, "level_1")["example"].get<std::string>().find("about 2 minutes, 4 stages that get harder."),
            std::string::npos);
  EXPECT_EQ(gc::propose("a platformer", nullptr, 1, 1)["aspects"][0]["example"],
            "1 levels, 1 stages each — each level brings one new idea; the last one is the finale.");
}

TEST(GameCardPlatformer, BossNamesKitsAndThePlaces) {
  // A boss without a name: the theme names it, the kit follows the theme, the setting word reaches the template.
  const Json card = gc::propose("a platformer in a snowy mountain where you beat the boss");
  EXPECT_EQ(card["boss"], true);
  const Json boss = aspect_of(card, "boss");
  EXPECT_EQ(keys(boss), (std::vector<std::string>{"id", "title", "question", "example", "name", "from_sentence"}));
  EXPECT_EQ(boss["title"], "The boss: Frost Giant");
  EXPECT_EQ(boss["from_sentence"], true);
  EXPECT_EQ(boss["example"], core::recipes::render("game_default_boss",
                                                   Json{{"name", "Frost Giant"},
                                                        {"n", "3"},
                                                        {"kit0", "drops icicles from the ceiling"},
                                                        {"kit1", "freezes a platform into a slide"},
                                                        {"kit2", "breathes a slow frost wave"},
                                                        {"setting", "mountain"}}));
  const Json last = aspect_of(card, "level_3");
  const std::string example = last["example"].get<std::string>();
  EXPECT_NE(example.find(", the top of the mountain. Goal: defeat Frost Giant."), std::string::npos) << example;
  EXPECT_NE(example.find(" and the boss. Mood: tense, the big finish. Length: about 3 minutes."), std::string::npos);
  // The finale's mechanics as the plan gave them; the boss is the finale (the plan read "boss").
  EXPECT_EQ(last["mechanics"].back(), "boss");

  // No theme word: The Guardian with the default kit, in the open.
  const Json plain = gc::propose("a platformer; beat the boss", nullptr, 2);
  EXPECT_EQ(aspect_of(plain, "boss")["example"],
            core::recipes::render("game_default_boss", Json{{"name", "The Guardian"},
                                                            {"n", "2"},
                                                            {"kit0", "charges across the arena"},
                                                            {"kit1", "slams the ground, sending a shockwave"},
                                                            {"kit2", "throws projectiles in an arc"},
                                                            {"setting", "open"}}));
  EXPECT_EQ(aspect_of(plain, "level_1")["example"].get<std::string>().substr(0, 40), "Where: First Steps, the start. Goal: rea");
  EXPECT_NE(aspect_of(plain, "level_2")["example"].get<std::string>().find(", the end. Goal: defeat The Guardian"),
            std::string::npos);

  // A named boss keeps its name; no boss anywhere: no boss aspect, no goal names one.
  EXPECT_EQ(aspect_of(gc::propose("a platformer with a fire dragon"), "boss")["name"], "Fire Dragon");
  const Json none = gc::propose("a platformer in a castle");
  EXPECT_TRUE(aspect_of(none, "boss").is_null());
  EXPECT_EQ(none["boss"], false);
  for (const auto& a : none["aspects"]) EXPECT_EQ(a["example"].get<std::string>().find("Goal: defeat"), std::string::npos);
  EXPECT_NE(aspect_of(none, "level_3")["example"].get<std::string>().find("the top of the castle"), std::string::npos);
}

TEST(GameCardPlatformer, OneLevelAndTheEnemies) {
  const Json one = gc::propose("a platformer in a forest", nullptr, 1);
  ASSERT_EQ(aspect_ids(one), (std::vector<std::string>{"structure", "hero", "enemies", "level_1"}));
  EXPECT_EQ(aspect_of(one, "level_1")["example"],
            "Where: Forest Edge, the foot of the forest. Goal: reach the goal at the far end. New: the basics: move, "
            "jump, collect. Danger: patrolling enemy. Mood: tense, the big finish. Length: about 3 minutes.");
  // Enemies: the plan's and the sentence's, sorted by id; the chase only when the sentence names it.
  const Json chased = gc::propose("a platformer with bats", nullptr, 3);
  EXPECT_EQ(aspect_of(chased, "enemies")["example"],
            "Light-shy enemy — flees from your light — the light is a weapon; Patrolling enemy — walks back and "
            "forth; touching it loses; Swooping enemy — flies and dives through its path. Stomping on them defeats "
            "most of them.");
  EXPECT_EQ(aspect_of(chased, "enemies")["from_sentence"], true);
  const std::string finale = aspect_of(chased, "level_3")["example"].get<std::string>();
  EXPECT_NE(finale.find("Danger: patrolling enemy, light-shy enemy, swooping enemy, chase. Mood"), std::string::npos)
      << finale;
  const Json named = gc::propose("a platformer: flee the shadow");
  EXPECT_NE(aspect_of(named, "enemies")["example"].get<std::string>().find("Chase — "), std::string::npos);
}

TEST(GameCardArpg, DefaultCardAndRoomBriefs) {
  const Json card = gc::propose("an action rpg");
  EXPECT_EQ(keys(card), (std::vector<std::string>{"sentence", "genre", "givens", "levels", "stages", "boss",
                                                  "aspects", "look_and_sound"}));
  EXPECT_EQ(card["genre"], "action_rpg");
  EXPECT_EQ(card["boss"], true);
  EXPECT_EQ(aspect_ids(card), (std::vector<std::string>{"structure", "hero", "enemies", "boss", "loot", "level_1", "level_2",
                                                 "level_3"}));
  EXPECT_EQ(card["aspects"][0]["example"],
            "1 region of 3 rooms — the doors open when a room is cleared; the last room is the boss arena.");
  EXPECT_EQ(aspect_of(card, "level_1")["example"],
            "Where: the way in. Foes: brawlers and a small pack. In the room: water to go around, stones and trees to "
            "walk behind. Mood: calm, finding your feet.");
  EXPECT_EQ(aspect_of(card, "level_2")["example"],
            "Where: on the way. Foes: brawlers, casters and the armoured elite. In the room: water to go around, "
            "stones and trees to walk behind, a ruined shrine. Mood: tense, more of them.");
  EXPECT_EQ(aspect_of(card, "level_3")["example"],
            "Where: the heart of the world. Foes: the boss alone. In the room: water to go around, stones and trees "
            "to walk behind. Mood: the big fight.");
  EXPECT_EQ(aspect_of(card, "level_3")["title"], "Room 3");
  EXPECT_EQ(aspect_of(card, "level_3")["mechanics"], Json::array());
  const Json boss = aspect_of(card, "boss");
  EXPECT_EQ(boss["title"], "The boss: The Guardian");
  EXPECT_EQ(boss["example"], core::recipes::render("arpg_default_boss", Json{{"boss", "The Guardian"}}));
  EXPECT_EQ(aspect_of(card, "hero")["example"], core::recipes::get("arpg_default_combat"));
  EXPECT_EQ(aspect_of(card, "enemies")["example"], core::recipes::get("arpg_default_enemies"));
  EXPECT_EQ(aspect_of(card, "loot")["example"], core::recipes::get("arpg_default_loot"));
  EXPECT_EQ(card, gc::propose("an action rpg"));

  // A drawn game: the canon's genre makes any sentence an action RPG.
  EXPECT_EQ(gc::propose("a meadow by the river", Json{{"genre", "hand-painted action RPG"}}, std::nullopt, 1)["genre"],
            "action_rpg");
}

TEST(GameCardArpg, CountsAndRoomsInAPlace) {
  auto card = [](std::optional<int64_t> regions, std::optional<int64_t> rooms, const std::string& s = "an arpg") {
    return gc::_propose_arpg(s, nullptr, regions, rooms);
  };
  const Json two = card(std::nullopt, 1);
  EXPECT_EQ(two["stages"], 2);
  EXPECT_EQ(aspect_of(two, "level_2")["example"],
            "Where: the heart of the world. Foes: the boss alone. In the room: water to go around, stones and trees "
            "to walk behind, a ruined shrine. Mood: the big fight.");
  EXPECT_EQ(card(std::nullopt, 9)["stages"], 6);
  EXPECT_EQ(card(5, std::nullopt)["aspects"][0]["example"].get<std::string>().substr(0, 13), "3 regions of ");
  EXPECT_EQ(card(0, std::nullopt)["levels"], 1);
  EXPECT_EQ(card(std::nullopt, std::nullopt, "an arpg of 5 stages")["stages"], 5);
  EXPECT_EQ(card(std::nullopt, std::nullopt, "an arpg of 5 levels")["stages"], 5);
  // Counts from the caller never count as said by the sentence.
  EXPECT_EQ(card(2, 4)["aspects"][0]["from_sentence"], false);
  EXPECT_EQ(card(std::nullopt, std::nullopt, "an arpg of 4 levels")["aspects"][0]["from_sentence"], true);

  // The canon's words are folded with the sentence: "Misty Swamp" names the swamp.
  const Json six = gc::_propose_arpg("an arpg", Json{{"setting", "Misty SWAMP"}}, std::nullopt, 6);
  const std::vector<std::string> where = {"the edge of the swamp", "deeper in the swamp", "deeper in the swamp",
                                          "deeper in the swamp",   "deeper in the swamp", "the heart of the swamp"};
  const std::vector<std::string> foes = {"brawlers and a small pack", "brawlers, casters and the armoured elite",
                                         "a bit of everything",       "a bit of everything",
                                         "a bit of everything",       "the boss alone"};
  const std::vector<std::string> moods = {"calm, finding your feet",     "tense, more of them",
                                          "dark, the air gets heavy",    "eerie, quiet before the end",
                                          "eerie, quiet before the end", "the big fight"};
  for (size_t k = 0; k < 6; ++k) {
    const std::string text = six["aspects"][5 + k]["example"].get<std::string>();
    EXPECT_EQ(text.substr(0, text.find(". In the room")), "Where: " + where[k] + ". Foes: " + foes[k]) << k;
    EXPECT_TRUE(text.ends_with(". Mood: " + moods[k] + ".")) << text;
  }
}

TEST(GameCardArpg, BossNameFromTheSentence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"An arpg. Boss: the Frost Giant", "The Frost Giant"},
      {"An arpg. The red dragon waits as the final boss.", "The Red Dragon"},
      {"An arpg. A ranger defeats the witch queen at the end.", "The Witch Queen"},
      {"An arpg where a hero fights against the ice queen", "The Ice Queen"},
      {"An arpg where a hero fights through the swamp", "The Guardian"},
      {"An arpg where a hero fights through the swamp to a fire dragon", "Fire Dragon"},
      {"An arpg. The stone-golem sits as boss", "The Stone-Golem"},
      {"An arpg with a stone-golem as boss", "Stone-Golem As"},  // no pattern names it; the givens' boss stands
      {"An arpg; beat the boss", "The Guardian"},
  };
  for (const auto& [sentence, name] : cases) {
    const Json boss = aspect_of(gc::propose(sentence), "boss");
    EXPECT_EQ(boss["name"], name) << sentence;
  }
  EXPECT_EQ(aspect_of(gc::propose("An arpg; beat the boss"), "boss")["from_sentence"], true);
}

TEST(GameCardOtherKinds, KindOfGame) {
  const std::vector<std::pair<std::string, std::string>> sentences = {
      {"a 2d platformer", ""},
      {"a 3d platformer", "3d"},
      {"a first-person platformer", "fps"},
      {"a racing platformer", ""},
      {"a realistic farming game", "3d"},
      {"a farming game", ""},
      {"a third-person shooter", "tps"},
      {"a zombie survival shooter", "shooter"},
      {"an open world racing game", "racing"},
      {"a game of puzzles", ""},
      {"birinci şahıs nişancı", "fps"},
  };
  for (const auto& [s, kind] : sentences) EXPECT_EQ(gc::generic_kind(s), kind) << s;
  EXPECT_EQ(gc::generic_kind("a racing platformer", Json{{"dimension", "3D"}}), "racing");
  EXPECT_EQ(gc::generic_kind("a game", Json{{"cinema", {{"dimension", "3d"}}}}), "3d");
  EXPECT_EQ(gc::generic_kind("a game", Json{{"dimension", "2d"}, {"cinema", {{"dimension", "3d"}}}}), "");
  EXPECT_EQ(gc::generic_kind("a game", Json{{"cinema", "3d"}}), "");
  EXPECT_EQ(gc::generic_kind("a game", Json{{"style", {{"look", "realistic"}}}}), "3d");
  EXPECT_EQ(gc::generic_kind("a game", Json{{"genre", "Strategy"}, {"camera", nullptr}}), "strategy");
}

TEST(GameCardOtherKinds, PlacesAndDestination) {
  using Places = std::pair<std::vector<std::string>, std::string>;
  EXPECT_EQ(gc::_places("Sneak to White House across apartment interiors, corporate offices and courtyards"),
            Places({"apartment interiors", "corporate offices", "courtyards"}, "White House"));
  EXPECT_EQ(gc::_places("a walk to the castle"), Places({}, ""));
  EXPECT_EQ(gc::_places("To Rome we go"), Places({}, ""));
  EXPECT_EQ(gc::_places("march to The Citadel"), Places({}, "The Citadel"));
  EXPECT_EQ(gc::_places("reach Old Big Grey Stone Tower"), Places({}, "Old Big Grey Stone"));
  EXPECT_EQ(gc::_places("Through the long and winding tunnels of the old abandoned mine, a, b, c, d, e, f, g"),
            Places({"long", "a", "b", "c", "d", "e"}, ""));  // "a" alone is a place: no blank follows it
  EXPECT_EQ(gc::_places("in the Forest until dawn then A cave with bats; to Home"), Places({"Forest", "cave"}, "Home"));
}

TEST(GameCardOtherKinds, ShooterCardInACity) {
  const Json card = gc::propose("a first-person shooter in the city");
  EXPECT_EQ(keys(card), (std::vector<std::string>{"sentence", "genre", "givens", "levels", "stages", "boss",
                                                  "aspects", "look_and_sound"}));
  EXPECT_EQ(card["genre"], "fps");
  EXPECT_EQ(aspect_ids(card), (std::vector<std::string>{"structure", "hero", "enemies", "level_1", "level_2", "level_3"}));
  EXPECT_EQ(card["aspects"][0]["question"], "How many sectors, and do they have parts?");
  EXPECT_EQ(card["aspects"][0]["example"], "3 sectors — each brings one new challenge; the last one is the finale.");
  EXPECT_EQ(card["aspects"][1]["title"], "The hero");
  EXPECT_EQ(card["aspects"][1]["example"], gc::_HERO()["fps"]);
  EXPECT_EQ(card["aspects"][2]["example"],
            "A few kinds of enemies: some rush in, some keep their distance and shoot or throw, a few are tougher and "
            "need more hits. They react to noise and take cover when hurt.");
  // "in the city" is a place on the way: every sector is there.
  EXPECT_EQ(card["aspects"][3]["title"], "Sector 1: City");
  const Json plain = gc::propose("a first-person shooter set downtown, city streets");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Sector 1: The edge of the city",
       "Where: the edge of the city. Goal: reach the exit. New: the basics: move, aim, shoot, reload. Danger: enemies. "
       "Mood: calm, finding your feet. Length: about 2 minutes."},
      {"Sector 2: The middle of the city",
       "Where: the middle of the city. Goal: reach the exit. New: tighter rooms and cover. Danger: enemies in "
       "numbers. Mood: harder, more pressure. Length: about 2 minutes."},
      {"Sector 3: The heart of the city",
       "Where: the heart of the city. Goal: reach the end. New: everything so far, harder. Danger: enemies in "
       "numbers. Mood: tense, the big finish. Length: about 3 minutes."},
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const Json area = plain["aspects"][3 + k];
    EXPECT_EQ(area["title"], rows[k].first);
    EXPECT_EQ(area["example"], rows[k].second);
    EXPECT_EQ(area["question"], "What happens in sector " + std::to_string(k + 1) + "?");
    EXPECT_EQ(keys(area), (std::vector<std::string>{"id", "title", "question", "example", "mechanics",
                                                    "from_sentence"}));
  }
}

TEST(GameCardOtherKinds, SizesPlacesBossAndEnemies) {
  auto card = [](const std::string& s, const std::string& kind, std::optional<int64_t> n,
                 std::optional<int64_t> st = std::nullopt) { return gc::_propose_generic(s, nullptr, kind, n, st); };
  // Three places and a destination over 3, 4 and 5 areas.
  const std::string trip = "a stealth game to White House across apartment interiors, corporate offices and courtyards";
  auto wheres = [&](int64_t n) {
    std::vector<std::string> out;
    const Json c = card(trip, "3d", n);
    for (const auto& a : c["aspects"]) {
      const std::string t = a["example"].get<std::string>();
      if (t.starts_with("Where: ")) out.push_back(t.substr(7, t.find(". Goal") - 7));
    }
    return out;
  };
  EXPECT_EQ(wheres(3), (std::vector<std::string>{"apartment interiors", "corporate offices", "White House"}));
  EXPECT_EQ(wheres(4), (std::vector<std::string>{"apartment interiors", "corporate offices", "courtyards",
                                                 "White House"}));
  EXPECT_EQ(wheres(5), (std::vector<std::string>{"apartment interiors", "apartment interiors", "corporate offices",
                                                 "courtyards", "White House"}));

  EXPECT_EQ(card("a horror game with 4 levels", "horror", 0)["levels"], 4);
  EXPECT_EQ(card("a horror game", "horror", 12)["levels"], 8);
  EXPECT_EQ(card("a horror game with 2 acts of 3 levels", "horror", std::nullopt, 0)["stages"], 0);
  EXPECT_EQ(card("a horror game", "horror", std::nullopt, 9)["stages"], 6);
  const Json parts = card("a horror game with 2 acts of 3 levels", "horror", std::nullopt);
  EXPECT_EQ(parts["aspects"][0]["example"],
            "2 areas, 3 parts each — each brings one new challenge; the last one is the finale.");
  EXPECT_TRUE(parts["aspects"].back()["example"].get<std::string>().ends_with("about 3 minutes, 3 parts."));

  const Json one = card("a horror game in the forest", "horror", 1);
  EXPECT_EQ(one["aspects"].back()["example"],
            "Where: forest. Goal: reach the end. New: the basics: move, look, interact. Danger: enemies. Mood: calm, "
            "finding your feet. Length: about 3 minutes.");
  EXPECT_EQ(card("a horror game by the forest", "horror", 1)["aspects"].back()["example"].get<std::string>().substr(0, 36),
            "Where: the heart of the forest. Goal");
  EXPECT_EQ(card("a horror game", "horror", 1)["aspects"].back()["title"], "Area 1: The start");

  const Json race = card("a kart game where you jump", "racing", 2);
  EXPECT_EQ(aspect_ids(race), (std::vector<std::string>{"structure", "hero", "level_1", "level_2"}));
  EXPECT_EQ(race["aspects"][0]["question"], "How many tracks?");
  EXPECT_EQ(race["aspects"][1]["title"], "The player");
  EXPECT_EQ(race["aspects"][1]["example"],
            "The car: accelerate, brake, steer, drift through corners, and a boost that fills with clean driving, "
            "jump. A crash costs time, not the race.");
  EXPECT_EQ(card("a puzzle where you jump", "puzzle", 2)["aspects"][1]["example"], gc::_HERO()["puzzle"]);
  EXPECT_EQ(card("a strategy game", "strategy", 2)["aspects"][2]["id"], "enemies");

  const Json foes = card("fight giant spiders and a mercenary, then the infected; beat the boss", "shooter", 2);
  EXPECT_EQ(foes["aspects"][2]["example"].get<std::string>().substr(0, 45),
            "Giant spiders, the infected, a mercenaries: s");
  EXPECT_EQ(foes["aspects"][2]["from_sentence"], true);
  const Json boss = foes["aspects"][3];
  EXPECT_EQ(boss["title"], "The boss: The Boss");
  EXPECT_EQ(boss["example"].get<std::string>().substr(0, 34), "The Boss waits in the last sector.");
  EXPECT_NE(foes["aspects"].back()["example"].get<std::string>().find(
                "Goal: defeat The Boss. New: everything so far, harder. Danger: the boss and its helpers."),
            std::string::npos);
  EXPECT_NE(foes["aspects"][4]["example"].get<std::string>().find(
                "Danger: giant spiders, the infected, a mercenaries."),
            std::string::npos);
  EXPECT_EQ(card("a shooter with an evil king", "shooter", 2)["aspects"][3]["name"], "Evil King");
}

}  // namespace
