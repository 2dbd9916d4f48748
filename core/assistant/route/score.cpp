// Module scoring: every module of the catalog against a prompt, by the keywords that fire plus context bonuses.
//
// The keywords of all modules are folded once into two tries: one-word keywords, walked along each token (a
// keyword ending inside a token fires when the rest is one ending of the suffix set), and phrases, walked from
// every phrase boundary of the folded prompt. The answers are those of _hit for each keyword; the tries only save
// scanning the prompt once per keyword.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/assistant/modules/modules.h"
#include "core/assistant/route/fold.h"
#include "core/assistant/route/route.h"
#include "lib/py/str.h"

namespace core::assistant::route {

namespace {

namespace catalog = core::assistant::modules;

// Token characters and the space: a-z, 0-9, ".", " ".
constexpr int kAlphabet = 38;
inline int slot(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return 26 + (c - '0');
  if (c == '.') return 36;
  if (c == ' ') return 37;
  return -1;
}

struct Trie {
  std::vector<std::array<int32_t, kAlphabet>> next;
  std::vector<std::vector<int32_t>> ends;  // the keyword numbers that end at each node

  Trie() { add_node(); }
  int32_t add_node() {
    std::array<int32_t, kAlphabet> row;
    row.fill(-1);
    next.push_back(row);
    ends.emplace_back();
    return static_cast<int32_t>(next.size() - 1);
  }
  // False when the keyword holds a character that the folded prompt never holds (it can never fire).
  bool insert(std::string_view kw, int32_t number) {
    for (char c : kw) {
      if (slot(c) < 0) return false;
    }
    int32_t node = 0;
    for (char c : kw) {
      int s = slot(c);
      if (next[node][s] < 0) {
        int32_t n = add_node();
        next[node][s] = n;
      }
      node = next[node][s];
    }
    ends[node].push_back(number);
    return true;
  }
};

struct KeywordIndex {
  struct Entry {
    size_t module;   // position in MODULES
    size_t keyword;  // position in the module's keywords
  };
  std::vector<Entry> entries;
  Trie words;
  Trie phrases;
};

const KeywordIndex& keyword_index() {
  static const KeywordIndex index = [] {
    KeywordIndex k;
    const auto& mods = catalog::MODULES();
    for (size_t m = 0; m < mods.size(); ++m) {
      const auto& kws = mods[m].keywords();
      for (size_t i = 0; i < kws.size(); ++i) {
        const std::string kw = _norm(kws[i]);
        if (kw.empty()) continue;
        const auto number = static_cast<int32_t>(k.entries.size());
        k.entries.push_back({m, i});
        if (kw.find(' ') != std::string::npos) {
          k.phrases.insert(kw, number);
        } else if (kw.front() != '.') {  // no token begins with a full stop
          k.words.insert(kw, number);
        }
      }
    }
    return k;
  }();
  return index;
}

void walk_word(const Trie& t, std::string_view tok, std::vector<uint8_t>& hit) {
  int32_t node = 0;
  for (size_t i = 0;; ++i) {
    if (!t.ends[node].empty() && (i == tok.size() || (i >= 3 && is_suffix(tok.substr(i))))) {
      for (int32_t n : t.ends[node]) hit[n] = 1;
    }
    if (i == tok.size()) break;
    int s = slot(tok[i]);
    if (s < 0 || t.next[node][s] < 0) break;
    node = t.next[node][s];
  }
}

void walk_phrases(const Trie& t, std::string_view text, std::vector<uint8_t>& hit) {
  for (size_t p = 0; p < text.size(); ++p) {
    if (p != 0 && detail::is_alnum_lower(text[p - 1])) continue;
    int32_t node = 0;
    for (size_t q = p; q < text.size(); ++q) {
      int s = slot(text[q]);
      if (s < 0 || t.next[node][s] < 0) break;
      node = t.next[node][s];
      if (!t.ends[node].empty() && (q + 1 == text.size() || !detail::is_alnum_lower(text[q + 1]))) {
        for (int32_t n : t.ends[node]) hit[n] = 1;
      }
    }
  }
}

}  // namespace

Json ModuleScore::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["icon"] = icon;
  j["score"] = score;
  Json m = Json::array();
  for (const auto& k : matched) m.push_back(k);
  j["matched"] = std::move(m);
  return j;
}

std::vector<ModuleScore> score(std::string_view prompt, const std::optional<std::string>& context_module,
                               const std::optional<std::string>& project_type,
                               const std::optional<std::string>& entity_module) {
  const KeywordIndex& index = keyword_index();
  const std::string text = folded_prompt(prompt);

  std::vector<uint8_t> hit(index.entries.size(), 0);
  for (auto tok : detail::words_of(text)) walk_word(index.words, tok, hit);
  walk_phrases(index.phrases, text, hit);

  const std::string ptype = project_type && !project_type->empty() ? py::lower(*project_type) : std::string();
  const auto& mods = catalog::MODULES();
  std::vector<std::vector<size_t>> fired(mods.size());
  for (size_t n = 0; n < index.entries.size(); ++n) {
    if (hit[n]) fired[index.entries[n].module].push_back(index.entries[n].keyword);
  }

  std::vector<ModuleScore> rows;
  rows.reserve(mods.size());
  for (size_t m = 0; m < mods.size(); ++m) {
    const auto& mod = mods[m];
    ModuleScore row;
    row.id = mod.id();
    row.label = mod.label();
    row.icon = mod.icon();
    for (size_t k : fired[m]) row.matched.push_back(mod.keywords()[k]);
    row.score = static_cast<double>(row.matched.size());
    if (context_module && *context_module == mod.id()) row.score += CONTEXT_BONUS;
    if (!ptype.empty() &&
        std::find(mod.project_types().begin(), mod.project_types().end(), ptype) != mod.project_types().end()) {
      row.score += PROJECT_TYPE_BONUS;
    }
    if (entity_module && *entity_module == mod.id()) row.score += ENTITY_BONUS;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ModuleScore& a, const ModuleScore& b) { return a.score > b.score; });
  return rows;
}

}  // namespace core::assistant::route
