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
constexpr std::array<int8_t, 256> kSlots = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<int8_t>(c - 'a');
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(26 + c - '0');
  t['.'] = 36;
  t[' '] = 37;
  return t;
}();
inline int slot(char c) { return kSlots[static_cast<unsigned char>(c)]; }

// A trie over the folded keywords, built as rows of child slots and then packed: each node keeps its children as
// a short list of (character, node) pairs, so that the whole trie stays small enough for the cache.
struct Trie {
  struct Node {
    uint32_t edges = 0;      // first edge in edge_char/edge_to
    uint16_t edge_count = 0;
    uint16_t end_count = 0;  // keyword numbers in ends[end_begin ...]
    uint32_t end_begin = 0;
    int32_t dense = -1;      // a row of child slots, for a node with many children
  };
  std::vector<std::array<int32_t, kAlphabet>> dense;
  std::vector<Node> nodes;
  std::vector<char> edge_char;
  std::vector<int32_t> edge_to;
  std::vector<int32_t> ends;

  // Building form: one row of child slots per node.
  std::vector<std::array<int32_t, kAlphabet>> rows;
  std::vector<std::vector<int32_t>> row_ends;

  Trie() { add_row(); }
  int32_t add_row() {
    std::array<int32_t, kAlphabet> row;
    row.fill(-1);
    rows.push_back(row);
    row_ends.emplace_back();
    return static_cast<int32_t>(rows.size() - 1);
  }
  // False when the keyword holds a character that the folded prompt never holds (it can never fire).
  bool insert(std::string_view kw, int32_t number) {
    for (char c : kw) {
      if (slot(c) < 0) return false;
    }
    int32_t node = 0;
    for (char c : kw) {
      int s = slot(c);
      if (rows[node][s] < 0) {
        int32_t n = add_row();
        rows[node][s] = n;
      }
      node = rows[node][s];
    }
    row_ends[node].push_back(number);
    return true;
  }
  void pack() {
    static constexpr char kChars[kAlphabet + 1] = "abcdefghijklmnopqrstuvwxyz0123456789. ";
    nodes.resize(rows.size());
    for (size_t n = 0; n < rows.size(); ++n) {
      nodes[n].edges = static_cast<uint32_t>(edge_char.size());
      for (int s = 0; s < kAlphabet; ++s) {
        if (rows[n][s] < 0) continue;
        edge_char.push_back(kChars[s]);
        edge_to.push_back(rows[n][s]);
        ++nodes[n].edge_count;
      }
      if (nodes[n].edge_count > 4) {
        nodes[n].dense = static_cast<int32_t>(dense.size());
        dense.push_back(rows[n]);
      }
      nodes[n].end_begin = static_cast<uint32_t>(ends.size());
      nodes[n].end_count = static_cast<uint16_t>(row_ends[n].size());
      ends.insert(ends.end(), row_ends[n].begin(), row_ends[n].end());
    }
    rows.clear();
    rows.shrink_to_fit();
    row_ends.clear();
    row_ends.shrink_to_fit();
  }
  // The child of `node` by `c`, or -1.
  int32_t child(int32_t node, char c) const {
    const Node& n = nodes[node];
    if (n.dense >= 0) {
      const int s = slot(c);
      return s < 0 ? -1 : dense[n.dense][s];
    }
    const char* first = edge_char.data() + n.edges;
    for (uint16_t i = 0; i < n.edge_count; ++i) {
      if (first[i] == c) return edge_to[n.edges + i];
    }
    return -1;
  }
  void fire(int32_t node, std::vector<uint8_t>& hit) const {
    const Node& n = nodes[node];
    for (uint32_t i = 0; i < n.end_count; ++i) hit[ends[n.end_begin + i]] = 1;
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
    k.words.pack();
    k.phrases.pack();
    return k;
  }();
  return index;
}

void walk_word(const Trie& t, std::string_view tok, std::vector<uint8_t>& hit) {
  int32_t node = 0;
  for (size_t i = 0;; ++i) {
    if (t.nodes[node].end_count != 0 && (i == tok.size() || (i >= 3 && is_suffix(tok.substr(i))))) {
      t.fire(node, hit);
    }
    if (i == tok.size()) break;
    node = t.child(node, tok[i]);
    if (node < 0) break;
  }
}

// Phrases start where no [a-z0-9] character comes before: at a token's start or after a full stop in it.
void walk_phrases(const Trie& t, std::string_view text, std::vector<uint8_t>& hit) {
  for (size_t p = 0; p < text.size(); ++p) {
    if (p != 0 && text[p - 1] != ' ' && text[p - 1] != '.') continue;
    int32_t node = 0;
    for (size_t q = p; q < text.size(); ++q) {
      node = t.child(node, text[q]);
      if (node < 0) break;
      if (t.nodes[node].end_count != 0 && (q + 1 == text.size() || !detail::is_alnum_lower(text[q + 1]))) {
        t.fire(node, hit);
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
