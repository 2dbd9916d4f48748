// Reading the game sentence: folding, number words, what the sentence already settles, theme and place words, and
// whether the game is an action RPG.
#include <algorithm>

#include "core/gamedev/game_card/game_card.h"
#include "core/gamedev/game_card/internal.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/gamedev/style_catalog/style_catalog.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::game_card {

namespace ld = core::gamedev::level_plan_cards;

namespace {

// Theme words are plain substring tests in list order, so "fire and ice" gives "fire". Aliases are
// tried only when no theme word appears, so "a lava cave in the snow" gives "fire".
const std::vector<std::string> kThemes = {"storm", "wind", "fire", "dark", "shadow", "ice", "water", "stone"};
const std::vector<std::pair<std::string, std::string>> kThemeAliases = {
    {"lava", "fire"}, {"night", "dark"}, {"rock", "stone"}, {"snow", "ice"}, {"lantern", "dark"}};
// The first place in list order wins, not the first in the text, so "a city on an island" gives
// "island".
const std::vector<std::string> kPlaces = {"tower",  "forest", "cave",    "island",   "city",   "castle",  "desert",
                                          "mountain", "hollow", "garden", "sky",     "sea",    "ruins",   "swamp",
                                          "grove",  "marsh",  "bog",     "jungle",   "temple", "crypt",   "catacomb",
                                          "mine",   "village", "dungeon", "wasteland"};
// Tested as substrings of the lower-cased canon genre; an action-RPG word wins over an other-genre
// word.
const std::vector<std::string> kArpgWords = {"action rpg", "action-rpg", "arpg", "hack and slash", "diablo"};
const std::vector<std::string> kOtherGenreWords = {"platform", "puzzle",  "racing",     "visual novel",
                                                   "rhythm",   "farming", "tower defen"};

bool holds(const std::string& text, const std::string& word) { return text.find(word) != std::string::npos; }

bool holds_any(const std::string& text, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return holds(text, w); });
}

std::string boss_alternation() { return "(?:" + py::join("|", _BOSS_WORDS()) + ")"; }

// The two count forms; a count starts at a word boundary, so "dungeon levels" and "123 levels" name none.
const py::re::Pattern& two_counts() {
  static const py::re::Pattern p = py::re::compile(
      "\\b" + _N() + "\\s+(worlds?|zones?|areas?|acts?|chapters?|dunya\\w*)\\s*(?:,|with|of|x|each with|each having|ve)?"
      "\\s*\\b" + _N() + "\\s+(levels?|stages?|bolum\\w*|asama\\w*)");
  return p;
}
const py::re::Pattern& one_count() {
  // A hyphen may join the number and the word, as in "5-level".
  static const py::re::Pattern p = py::re::compile("\\b" + _N() + "[\\s-]+(levels?|stages?|bolum\\w*)");
  return p;
}
const py::re::Pattern& boss_after_article() {
  // Up to two words may sit between the article and the boss word: "the ice dragon king" captures
  // "ice dragon king".
  static const py::re::Pattern p =
      py::re::compile("(?:the|a|an)\\s+((?:[a-z-]+\\s){0,2}" + boss_alternation() + ")\\b");
  return p;
}
const py::re::Pattern& boss_anywhere() {
  static const py::re::Pattern p = py::re::compile("\\b((?:[a-z-]+\\s)?" + boss_alternation() + ")\\b");
  return p;
}

// The mechanics of a kind whose trigger words stand in t as plain substrings, in table order.
Json mechanics_named(const std::string& t, const std::string& kind, const std::vector<std::string>& except) {
  Json out = Json::array();
  // Only mechanics of the asked kind that have trigger words count; the listed ids are skipped
  // even when their words appear.
  for (const auto& [id, row] : ld::MECHANICS().items()) {
    if (row.at("kind") != kind || std::find(except.begin(), except.end(), id) != except.end()) continue;
    auto words = row.find("words");
    if (words == row.end()) continue;
    if (std::any_of(words->begin(), words->end(), [&](const Json& w) { return holds(t, w.get<std::string>()); })) {
      out.push_back(id);
    }
  }
  return out;
}

}  // namespace

const Json& _NUM() {
  static const Json table = Json::parse(
      R"({"one":1,"two":2,"three":3,"four":4,"five":5,"six":6,"seven":7,"eight":8,"nine":9,"ten":10,)"
      R"("bir":1,"iki":2,"uc":3,"dort":4,"bes":5,"alti":6,"yedi":7,"sekiz":8,"dokuz":9,"on":10})");
  return table;
}

const std::string& _N() {
  static const std::string pattern = [] {
    std::vector<std::string> words;
    for (const auto& [w, v] : _NUM().items()) words.push_back(w);
    // The digits alternative comes first, so a search tries digits before number words.
    return "(\\d{1,2}|" + py::join("|", words) + ")";
  }();
  return pattern;
}

const std::vector<std::string>& _BOSS_WORDS() {
  static const std::vector<std::string> words = {
      "boss",  "dragon", "king",   "queen",   "lord",    "giant", "titan", "guardian", "warden", "golem", "hydra",
      "witch", "sorcerer", "beast", "kraken", "ejderha", "kral",  "kralice", "cadi",   "buyucu", "dev"};
  return words;
}

int64_t _n(const std::string& s) {
  // "07" gives 7, "three" gives 3; "", "eleven" and "100 levels" give 0.
  if (!s.empty() && py::isdecimal(s)) return py::int_(s);
  auto it = _NUM().find(s);
  return it == _NUM().end() ? 0 : it->get<int64_t>();
}

std::string _fold(const std::string& s) {
  // An empty sentence folds to "" without calling the style catalog.
  return s.empty() ? "" : style_catalog::fold(s);
}

Json givens(const std::string& sentence) {
  const std::string t = _fold(sentence);
  // Every key is always present: counts and boss are null, and moves and enemies are empty lists,
  // when the sentence says nothing.
  Json g = Json::object();
  g["levels"] = nullptr;
  g["stages"] = nullptr;
  g["boss"] = nullptr;
  g["hero_moves"] = Json::array();
  g["enemies"] = Json::array();

  if (auto m = two_counts().search(t)) {
    g["levels"] = _n(m->group(1));
    g["stages"] = _n(m->group(3));
  } else if (auto one = one_count().search(t)) {
    g["levels"] = _n(one->group(1));
  }

  auto boss = boss_after_article().search(t);
  // The article form is preferred because it keeps up to two words before the boss word; the
  // fallback keeps one.
  if (!boss) boss = boss_anywhere().search(t);
  if (boss) {
    static const py::re::Pattern trailing_boss = py::re::compile("\\s+boss$");
    const std::string name = py::strip(trailing_boss.sub("", py::strip(boss->group(1))));
    // "the dark boss" becomes "Dark", while a bare "a boss" strips to "boss" and becomes the
    // placeholder "a boss".
    g["boss"] = !name.empty() && name != "boss" ? py::title(name) : "a boss";
  }

  // Running and jumping are left out of the hero moves, and the boss is left out of the enemies.
  g["hero_moves"] = mechanics_named(t, "move", {"run", "jump"});
  g["enemies"] = mechanics_named(t, "enemy", {"boss"});
  return g;
}

std::string _theme(const std::string& text) {
  for (const auto& w : kThemes) {
    if (holds(text, w)) return w;
  }
  for (const auto& [alias, theme] : kThemeAliases) {
    if (holds(text, alias)) return theme;
  }
  return "default";
}

std::string _setting(const std::string& text) {
  for (const auto& w : kPlaces) {
    if (holds(text, w)) return w;
  }
  return "world";
}

bool is_arpg(const std::string& sentence, const Json& canon) {
  detail::check_canon(canon);
  std::string g;
  if (canon.is_object()) {
    auto it = canon.find("genre");
    // A falsy genre is ignored, so the sentence decides instead.
    if (it != canon.end() && sdk::py_truth(*it)) g = py::lower(ld::text_form(*it));
  }
  if (!g.empty()) {
    if (g == "action_rpg" || holds_any(g, kArpgWords)) return true;
    if (holds_any(g, kOtherGenreWords)) return false;
  }
  const Json scenario = style_catalog::read_scenario(sentence);
  const Json& genres = scenario.at("genre");
  // True only when the catalog's first genre guess names "action_rpg"; no guesses at all means
  // false.
  return !genres.empty() && genres.at(0).at(0) == "action_rpg";
}

}  // namespace core::gamedev::game_card
