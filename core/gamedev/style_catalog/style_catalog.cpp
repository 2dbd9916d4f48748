/*
 * Folds a sentence to lower-case ASCII and scores every genre by how many of its distinct words
 * appear in it as whole words. rules() compiles one pattern per GENRES row on first use and reuses
 * it on every later call. read_scenario runs each pattern over the folded text, keeps the genres
 * with at least one hit and sorts them by count. The table's words are written in folded form, so
 * accented Turkish spellings in the sentence can still reach them.
 */
#include "core/gamedev/style_catalog/style_catalog.h"

#include <algorithm>
#include <vector>

#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::gamedev::style_catalog {

namespace {

// One genre row: its id, its words, and the whole-word pattern compiled from those words.
struct Rule {
  std::string id;
  std::vector<std::string> words;
  py::re::Pattern pattern;  // one alternative per word, whole words only
};

const std::vector<Rule>& rules() {
  // Built once, on the first call, in GENRES().items() order; that is also the order ties keep in
  // read_scenario.
  static const std::vector<Rule> out = [] {
    std::vector<Rule> r;
    for (const auto& [id, words] : GENRES().items()) {
      std::vector<std::string> alts;
      for (const auto& w : words) alts.push_back(w.get<std::string>());
      // Words go into the alternation as they are written; for example, the rpg row gives
      // \b(rpg|role-playing|role playing|jrpg|quest|rol yapma)\b.
      r.push_back({id, alts, py::re::compile("\\b(" + py::join("|", alts) + ")\\b")});
    }
    return r;
  }();
  return out;
}

}  // namespace

std::string fold(const std::string& s) {
  // ı is replaced first because NFKD leaves it as a single non-ASCII letter, which the byte filter
  // would drop; NFKD splits letters such as ç into c plus a combining mark, so çiftlik folds to
  // ciftlik.
  const std::string d = py::nfkd(py::replace(s, "ı", "i"));
  std::string out;
  out.reserve(d.size());
  for (const char c : d) {
    // Every UTF-8 byte of a non-ASCII character is 0x80 or above, so each such character, and each
    // combining mark that NFKD split off, is dropped whole.
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  }
  return py::lower(out);
}

const Json& GENRES() {
  static const Json table = Json::parse(R"({
    "action_rpg": ["action rpg", "action-rpg", "arpg", "hack and slash", "hack n slash", "hack'n'slash", "diablo",
                   "dungeon crawler", "zelda-like", "zeldalike", "loot", "aksiyon rpg", "zindan"],
    "rpg": ["rpg", "role-playing", "role playing", "jrpg", "quest", "rol yapma"],
    "platformer": ["platformer", "platforming", "platform game", "side-scroller", "side scroller", "jump n run",
                   "jump and run", "metroidvania", "platform oyunu"],
    "puzzle": ["puzzle", "puzzles", "sokoban", "match-3", "match three", "bulmaca"],
    "racing": ["racing", "racer", "race", "kart", "yaris", "yarisi"],
    "shooter": ["shooter", "shoot em up", "shmup", "fps", "first-person shooter", "nisanci"],
    "strategy": ["strategy", "rts", "tower defense", "tower defence", "strateji"],
    "visual_novel": ["visual novel", "gorsel roman"],
    "rhythm": ["rhythm", "ritim"],
    "farming": ["farming", "farm", "ciftlik"],
    "survival": ["survival", "hayatta kalma"],
    "horror": ["horror", "korku"]
  })");
  return table;
}

Json read_scenario(const std::string& sentence) {
  const std::string t = fold(sentence);
  std::vector<std::pair<int64_t, size_t>> hits;  // (distinct words found, row)
  const auto& table = rules();
  for (size_t i = 0; i < table.size(); ++i) {
    std::vector<std::string> seen;
    for (const auto& m : table[i].pattern.finditer(t)) {
      const std::string w = m.group(1);
      // Hits are distinct by matched text, so "loot and more loot" counts loot only once for
      // action_rpg.
      if (std::find(seen.begin(), seen.end(), w) == seen.end()) seen.push_back(w);
    }
    if (!seen.empty()) hits.emplace_back(static_cast<int64_t>(seen.size()), i);
  }
  // stable_sort keeps rules() order among equal counts; "action rpg" scores one word in both
  // action_rpg and rpg, and whichever comes first in that order stays first.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json genre = Json::array();
  for (const auto& [count, row] : hits) genre.push_back(Json::array({table[row].id, count}));
  return Json{{"genre", std::move(genre)}};
}

}  // namespace core::gamedev::style_catalog
