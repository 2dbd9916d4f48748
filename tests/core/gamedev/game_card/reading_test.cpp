// Reading the game sentence: folding, number words, the givens, theme and place words, the action-RPG test and the
// style catalog; and the reading patterns (givens, the action-RPG boss, places, kinds, the two chat tests) against
// python3 running the same patterns on generated sentences.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/gamedev/game_card/game_card.h"
#include "tests/core/gamedev/game_card/helpers.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/gamedev/style_catalog/style_catalog.h"
#include "tests/lib/py/oracle.h"

namespace {

namespace gc = core::gamedev::game_card;
using qov::Json;
using game_card_test::keys;
using game_card_test::read_text;

Json card_givens(const std::string& sentence) { return gc::givens(sentence); }

TEST(GameCardFold, AsciiLowerCaseWithTurkishLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Üç Bölüm", "uc bolum"},
      {"IŞIK ıLIK", "isik ilik"},
      {"İstanbul", "istanbul"},
      {"Straße — ﬁre", "strae  fire"},  // no ASCII base: dropped; the ligature decomposes
      {"Dört DÜNYA", "dort dunya"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gc::_fold(in), out) << in;
}

TEST(GameCardNumbers, DigitsAndNumberWords) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"12", 12}, {"07", 7}, {"dokuz", 9}, {"on", 10}, {"three", 3}, {"twelve", 0}, {"", 0}, {"3a", 0}, {"Two", 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(gc::_n(in), out) << in;
  EXPECT_EQ(gc::_N(),
            "(\\d{1,2}|one|two|three|four|five|six|seven|eight|nine|ten|bir|iki|uc|dort|bes|alti|yedi|sekiz|dokuz|on)");
}

TEST(GameCardGivens, CountsBossMovesAndEnemies) {
  const Json empty = Json::parse(R"({"levels":null,"stages":null,"boss":null,"hero_moves":[],"enemies":[]})");
  EXPECT_EQ(card_givens(""), empty);
  EXPECT_EQ(card_givens("a calm stroll"), empty);

  struct Count {
    std::string sentence;
    Json levels, stages;
  };
  const std::vector<Count> counts = {
      {"3 worlds with 4 levels each", 3, 4},
      {"two zones of 3 levels", 2, 3},
      {"3 dünya ve 5 aşama", 3, 5},
      {"a platformer with 5 levels", 5, nullptr},
      {"a 5-level platformer", 5, nullptr},
      {"üç bölümlü bir oyun", 3, nullptr},
      {"4 stages", 4, nullptr},
      {"zero: 0 levels", 0, nullptr},
      // A count starts at a word boundary: a word ending in a number word, or a longer number, is no count.
      {"dungeon levels everywhere", nullptr, nullptr},
      {"123 levels", nullptr, nullptr},
      {"3 worlds often levels", nullptr, nullptr},
  };
  for (const auto& c : counts) {
    const Json g = card_givens(c.sentence);
    EXPECT_EQ(g["levels"], c.levels) << c.sentence;
    EXPECT_EQ(g["stages"], c.stages) << c.sentence;
  }

  const std::vector<std::pair<std::string, Json>> bosses = {
      {"a fire dragon guards the end", "Fire Dragon"},
      {"fight the dragon boss", "Dragon"},
      {"beat the boss", "a boss"},
      {"The Ice Queen rules", "Ice Queen"},
      {"the stone-golem boss", "Stone-Golem"},
      {"a stone-golem waits", "Golem"},  // a hyphenated word is no boss word, but its last part is
      {"kötü büyücü bekliyor", "Kotu Buyucu"},
      {"no one waits at the end", nullptr},
  };
  for (const auto& [sentence, boss] : bosses) EXPECT_EQ(card_givens(sentence)["boss"], boss) << sentence;

  EXPECT_EQ(card_givens("wall jump and dash")["hero_moves"], Json::array({"dash", "wall_jump"}));
  EXPECT_EQ(card_givens("run and jump")["hero_moves"], Json::array());
  // Enemies by trigger words as substrings; the boss row never counts, and rows without words never match.
  EXPECT_EQ(card_givens("a ghost, a shadow monster and the boss; patrol and swoop")["enemies"],
            Json::array({"light_shy_enemy", "chase"}));
}

TEST(GameCardWords, ThemeAndSettingByListOrder) {
  EXPECT_EQ(gc::_theme("a frozen lava cave"), "fire");
  EXPECT_EQ(gc::_theme("ice and fire"), "fire");
  EXPECT_EQ(gc::_theme("snowy night"), "dark");  // aliases in their order: night before snow
  EXPECT_EQ(gc::_theme("a calm meadow"), "default");
  EXPECT_EQ(gc::_setting("an endless plain"), "world");
  EXPECT_EQ(gc::_setting("a city under the sea"), "city");
  EXPECT_EQ(gc::_setting("the castle tower"), "tower");
}

TEST(GameCardArpg, CanonGenreFirstThenTheStyleCatalog) {
  EXPECT_TRUE(gc::is_arpg("a cosy farming game", Json{{"genre", "Hand-painted action RPG"}}));
  EXPECT_TRUE(gc::is_arpg("x", Json{{"genre", "action_rpg"}}));
  EXPECT_TRUE(gc::is_arpg("x", Json{{"genre", "HACK AND SLASH"}}));
  EXPECT_FALSE(gc::is_arpg("an action rpg", Json{{"genre", "2D platformer"}}));
  EXPECT_FALSE(gc::is_arpg("an action rpg", Json{{"genre", "Tower Defence"}}));
  // An empty genre (or one naming neither) leaves it to the sentence.
  for (const Json& genre : {Json(nullptr), Json(false), Json(0), Json(""), Json::array(), Json("cosy sim")}) {
    EXPECT_TRUE(gc::is_arpg("a top-down action RPG with loot", Json{{"genre", genre}})) << genre;
  }
  EXPECT_TRUE(gc::is_arpg("a dungeon crawler like diablo"));
  EXPECT_FALSE(gc::is_arpg("a platformer, a side-scroller with loot"));  // the platformer words outnumber
  EXPECT_FALSE(gc::is_arpg("a quiet walk"));                       // no genre guess at all
  EXPECT_FALSE(gc::is_arpg("a racing game", Json::object()));
}

TEST(StyleCatalog, RankedGenreGuesses) {
  namespace sc = core::gamedev::style_catalog;
  EXPECT_EQ(sc::read_scenario("nothing here")["genre"], Json::array());
  EXPECT_EQ(sc::read_scenario("An Action-RPG, a hack and slash")["genre"],
            Json::parse(R"([["action_rpg", 2], ["rpg", 1]])"));
  EXPECT_EQ(sc::read_scenario("a racing puzzle")["genre"], Json::parse(R"([["puzzle", 1], ["racing", 1]])"));
  EXPECT_EQ(sc::read_scenario("bir yarış oyunu")["genre"], Json::parse(R"([["racing", 1]])"));
  // Whole words only: "raceway" and "farmer" name no genre.
  EXPECT_EQ(sc::read_scenario("a raceway farmer")["genre"], Json::array());
}

// Sentences made from pieces that exercise every pattern: counts, bosses, verbs, places, kinds, chat requests.
std::vector<std::string> card_sentences() {
  const std::vector<std::string> heads = {"",
                                          "A platformer with ",
                                          "an action rpg where a hero ",
                                          "Build me a first-person shooter ",
                                          "Bir oyun: ",
                                          "let's design "};
  const std::vector<std::string> middles = {
      "3 worlds of 4 levels",        "two zones, 3 stages",        "5-level",          "12 chapters x nine levels",
      "üç dünya ve dört bölüm",      "on bölümlü",                  "123 levels",      "add 2 levels",
      "add on new levels",           "iki yeni bölüm ekle",         "three more levels", "change level 2",
      "rework the hero",             "Bölüm 2'yi değiştir",         "a fire dragon",   "the dragon boss",
      "the red dragon waits as the final boss", "boss: the frost giant", "defeats the witch queen at the end",
      "fights against the ice queen", "fights through the swamp",   "hunts a golem and then faces the kraken",
      "the stone-golem sits as boss", "beat the boss",              "wall jump, dash and glide",
      "ghosts and bats in a dark cave", "giant spiders and a mercenary", "the infected",
      "across apartment interiors, corporate offices and courtyards to White House",
      "through the forest then the old mine until dawn; later", "to The Citadel", "towards the castle",
      "in a racing platformer",      "a realistic farming game",    "a third-person zombie survival shooter",
      "a game of puzzles",           "open world kart racer",       "game design please", "oyunu tasarlayalım",
      "make the boss harder",        "new enemies",                 "add. A level",     "another level",
      "ZIPLA ve koş",                "jumping over 3d gaps",        "İSTANBUL’da geçen bir oyun", "oyun tasarımı"};
  const std::vector<std::string> tails = {"", ".", " with a boss", ", then a twist.", " please!"};
  std::vector<std::string> out;
  size_t i = 0;
  for (const auto& h : heads) {
    for (const auto& m : middles) {
      out.push_back(h + m + tails[i++ % tails.size()]);
      out.push_back(m + " and " + middles[(i * 7) % middles.size()]);
    }
  }
  return out;
}

TEST(GameCardReading, SamePatternsAsPythonOnGeneratedSentences) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const std::vector<std::string> sentences = card_sentences();
  const std::string script = read_text(std::string(QOV_SOURCE_DIR) + "/tests/core/gamedev/game_card/reference.py");
  const Json input = Json{{"mechanics", core::gamedev::level_plan_cards::MECHANICS()}, {"sentences", sentences}};
  auto out = py_test::run_python(script, input.dump());
  ASSERT_TRUE(out.has_value());
  const Json expected = Json::parse(*out);
  ASSERT_EQ(expected.size(), sentences.size());
  for (size_t i = 0; i < sentences.size(); ++i) {
    const std::string& s = sentences[i];
    const Json& e = expected[i];
    EXPECT_EQ(gc::_fold(s), e["fold"]) << s;
    EXPECT_EQ(gc::givens(s), e["givens"]) << s;
    EXPECT_EQ(gc::_propose_arpg(s, nullptr, std::nullopt, std::nullopt)["aspects"][3]["name"], e["arpg_boss"]) << s;
    const auto [places, dest] = gc::_places(s);
    EXPECT_EQ(Json::array({places, dest}), e["places"]) << s;
    EXPECT_EQ(gc::generic_kind(s), e["kind"]) << s;
    EXPECT_EQ(gc::asks_for_design(s), e["asks_for_design"]) << s;
    const auto [asks, count] = gc::asks_for_design_change(s);
    EXPECT_EQ(Json::array({asks, count}), e["asks_for_design_change"]) << s;
  }
}

}  // namespace
