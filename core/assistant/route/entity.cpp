// Entity matching: which of the user's projects and personas a prompt names.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/assistant/route/fold.h"
#include "core/assistant/route/route.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::route {

namespace {

constexpr std::array<std::string_view, 14> kEntityStop = {"test", "demo",  "app",  "web",    "not",  "yeni",
                                                          "proje", "project", "oyun", "game", "qov", "site",
                                                          "deneme", "edittest"};

// The prompt, folded once, with what the name look-ups need: its words, every stem a one-word name may be (a word,
// or a word less one ending), and every text that runs from a phrase boundary to the next space (the first word
// of a several-word name must be one of them).
struct PromptIndex {
  std::string folded;
  std::vector<std::string_view> words;
  // Stems and heads in one table, told apart by `kind` (one probe per name):
  detail::ViewSet keys;
  enum : uint8_t { kStem = 1, kHead = 2 };
  std::vector<uint8_t> kind;
  // Where each head occurs: first[number] is its first position in `folded`, next[k] the position after
  // positions[k] of the same head (-1 ends the chain).
  std::vector<int32_t> first;
  std::vector<uint32_t> positions;
  std::vector<int32_t> next;
  bool indexed = false;  // stems and heads are known only for a prompt folded here

  PromptIndex() = default;
  PromptIndex(const PromptIndex&) = delete;
  PromptIndex& operator=(const PromptIndex&) = delete;

  int32_t add(std::string_view key, uint8_t what) {
    const int32_t number = keys.insert(key);
    if (static_cast<size_t>(number) == kind.size()) {
      kind.push_back(0);
      first.push_back(-1);
    }
    kind[number] |= what;
    return number;
  }
  // The kinds of `key` (0 when the prompt has it as neither).
  uint8_t kind_of(std::string_view key) const {
    const int32_t number = keys.find(key);
    return number < 0 ? 0 : kind[number];
  }

  void build_stems() {
    for (auto w : words) {
      add(w, kStem);
      for (size_t k = 1; k <= 6 && k < w.size(); ++k) {
        if (is_suffix(w.substr(w.size() - k))) add(w.substr(0, w.size() - k), kStem);
      }
    }
  }

  void build_heads() {
    std::string_view t = folded;
    for (size_t p = 0; p < t.size(); ++p) {
      if (t[p] == ' ') continue;
      if (p != 0 && detail::is_alnum_lower(t[p - 1])) continue;
      size_t e = t.find(' ', p);
      if (e == std::string_view::npos) e = t.size();
      const int32_t number = add(t.substr(p, e - p), kHead);
      positions.push_back(static_cast<uint32_t>(p));
      next.push_back(-1);
      // Chained in reverse order: the order of the positions does not matter to a yes-or-no search.
      next.back() = first[number];
      first[number] = static_cast<int32_t>(positions.size() - 1);
    }
    indexed = true;
  }
};

// Fills `idx` in place: its views point into its own folded text.
void index_prompt(const FoldedPrompt& prompt, PromptIndex& idx) {
  idx.folded = prompt.text;
  idx.words = detail::words_of(idx.folded);
  idx.build_stems();
  idx.build_heads();
}

// Calls `fn` with each name of the row (name, then aliases), as _names lists them.
template <class Fn>
void for_each_name(const Json& ent, Fn&& fn) {
  if (!ent.is_object()) {
    throw py::TypeError("an entity row must be a mapping, not " + sdk::py_type_name(ent));
  }
  auto take = [&](const Json& v, const char* what) {
    if (!sdk::py_truth(v)) return;
    if (!v.is_string()) {
      throw py::TypeError(std::string("an entity ") + what + " must be text, not " + sdk::py_type_name(v));
    }
    fn(v.get_ref<const std::string&>());
  };
  auto name = ent.find("name");
  if (name != ent.end()) take(*name, "name");
  auto aliases = ent.find("aliases");
  if (aliases != ent.end() && sdk::py_truth(*aliases)) {
    if (!aliases->is_array()) {
      throw py::TypeError("entity aliases must be a list, not " + sdk::py_type_name(*aliases));
    }
    for (const auto& a : *aliases) take(a, "alias");
  }
}

// The folded name of a row that the prompt contains (the longest; the earlier on a tie), or empty.
std::string matched_in(const Json& ent, const PromptIndex& idx, std::string& scratch) {
  std::string best;
  for_each_name(ent, [&](const std::string& name) {
    if (idx.indexed) {
      // A name can occur only when its first token is a stem of the prompt (a one-word name) or starts a phrase
      // there (a name of several words): most names stop here, after one token.
      scratch.clear();
      detail::append_tokens(name, scratch, 1);
      if (idx.kind_of(scratch) == 0) return;
    }
    scratch.clear();
    detail::append_tokens(name, scratch);
    if (scratch.size() < _ENTITY_MIN_LEN || is_entity_stop(scratch)) return;
    if (scratch.size() <= best.size()) return;  // only a strictly longer name can replace the result
    const size_t space = scratch.find(' ');
    bool occurs = false;
    if (space == std::string::npos) {
      if (idx.indexed) {
        occurs = (idx.kind_of(scratch) & PromptIndex::kStem) != 0;
      } else {
        for (auto w : idx.words) {
          if (w == scratch ||
              (w.size() > scratch.size() && w.compare(0, scratch.size(), scratch) == 0 &&
               is_suffix(w.substr(scratch.size())))) {
            occurs = true;
            break;
          }
        }
      }
    } else {
      if (!idx.indexed) {
        occurs = detail::bounded_find(idx.folded, scratch);
      } else if (int32_t head = idx.keys.find(std::string_view(scratch).substr(0, space));
                 head >= 0 && (idx.kind[head] & PromptIndex::kHead) != 0) {
        // Only where the first word starts a phrase: the rest must follow, then a boundary.
        const std::string_view t = idx.folded;
        for (int32_t k = idx.first[head]; k >= 0 && !occurs; k = idx.next[k]) {
          const size_t p = idx.positions[k];
          const size_t e = p + scratch.size();
          occurs = e <= t.size() && t.compare(p, scratch.size(), scratch) == 0 &&
                   (e == t.size() || !detail::is_alnum_lower(t[e]));
        }
      }
    }
    if (occurs) best = scratch;
  });
  return best;
}

void check_rows(const Json& entities) {
  if (!entities.is_null() && !entities.is_array()) sdk::raise_argument_type("entities", "list", entities);
}

}  // namespace

bool is_entity_stop(std::string_view folded_name) {
  return std::find(kEntityStop.begin(), kEntityStop.end(), folded_name) != kEntityStop.end();
}

std::vector<std::string> _names(const Json& ent) {
  std::vector<std::string> out;
  for_each_name(ent, [&](const std::string& n) { out.push_back(n); });
  return out;
}

std::optional<std::string> _matched_name(const Json& ent, std::string_view folded) {
  PromptIndex idx;
  idx.folded = std::string(folded);
  // Words as str.split() gives them: any run of white space separates.
  std::vector<std::string> words = py::split(folded);
  for (const auto& w : words) idx.words.push_back(w);
  std::string scratch;
  std::string m = matched_in(ent, idx, scratch);
  if (m.empty()) return std::nullopt;
  return m;
}

namespace {

// The best row and its matched name.
const Json* best_row(const Json& entities, const PromptIndex& idx, std::string& target) {
  const Json* best = nullptr;
  std::string scratch;
  for (const auto& ent : entities) {
    std::string m = matched_in(ent, idx, scratch);
    if (m.empty()) continue;
    if (best == nullptr || m.size() > target.size()) {
      best = &ent;
      target = std::move(m);
    }
  }
  return best;
}

}  // namespace

const Json* find_entity(std::string_view prompt, const Json& entities) {
  check_rows(entities);
  if (entities.is_null() || entities.empty()) return nullptr;
  return detail::find_entity(FoldedPrompt(prompt), entities);
}

namespace detail {

const Json* find_entity(const FoldedPrompt& prompt, const Json& entities) {
  check_rows(entities);
  if (entities.is_null() || entities.empty()) return nullptr;
  PromptIndex idx;
  index_prompt(prompt, idx);
  std::string target;
  return best_row(entities, idx, target);
}

}  // namespace detail

std::vector<const Json*> find_entities(std::string_view prompt, const Json& entities) {
  check_rows(entities);
  std::vector<const Json*> out;
  if (entities.is_null() || entities.empty()) return out;
  PromptIndex idx;
  index_prompt(FoldedPrompt(prompt), idx);
  std::string target;
  const Json* best = best_row(entities, idx, target);
  if (best == nullptr) return out;
  std::string scratch;
  for (const auto& ent : entities) {
    bool same = false;
    for_each_name(ent, [&](const std::string& name) {
      if (same) return;
      scratch.clear();
      detail::append_tokens(name, scratch);
      same = scratch == target;
    });
    if (same) out.push_back(&ent);
  }
  return out;
}

// ---- The index of many rows --------------------------------------------------------------------------------------


using detail::key_hash;

struct EntityIndex::Impl {
  struct Name {
    uint32_t row;      // position in the list
    uint32_t order;    // position among the row's names
    std::string folded;
    size_t first_len;  // the length of its first token
    uint64_t prefix;   // prefix8 of the folded name
  };
  std::vector<const Json*> rows;
  std::vector<Name> names;
  detail::KeyTable words;  // one-token names, by the whole name
  // Names of several tokens, by their first token (its hash) in groups, and in a group by the first character of
  // their second token: a prompt's word is compared only with the names whose second token starts as the next word
  // does (many names may share a first word).
  detail::KeyTable heads;  // a first token's hash -> its group
  static constexpr size_t kClasses = 37;  // a-z, 0-9, anything else
  static size_t class_of(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<size_t>(c - 'a');
    if (c >= '0' && c <= '9') return static_cast<size_t>(c - '0') + 26;
    return 36;
  }
  struct Group {
    std::array<uint32_t, kClasses + 1> from{};  // the names of class c: group_names[from[c]] to group_names[from[c + 1]]
  };
  std::vector<Group> groups;
  std::vector<uint32_t> group_names;
  std::unordered_map<std::string_view, std::vector<uint32_t>> rows_by_name;  // folded name -> rows, in list order
};

EntityIndex::EntityIndex(const Json& entities) : impl_(std::make_unique<Impl>()) {
  check_rows(entities);
  if (entities.is_null()) return;
  Impl& x = *impl_;
  for (const auto& ent : entities) {
    const auto row = static_cast<uint32_t>(x.rows.size());
    x.rows.push_back(&ent);
    uint32_t order = 0;
    for_each_name(ent, [&](const std::string& name) {
      std::string folded;
      detail::append_tokens(name, folded);
      const uint32_t at = order++;
      if (folded.size() < _ENTITY_MIN_LEN || is_entity_stop(folded)) return;
      const size_t space = folded.find(' ');
      const uint64_t prefix = detail::prefix8(folded);
      x.names.push_back({row, at, std::move(folded), space == std::string::npos ? std::string::npos : space, prefix});
    });
  }
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_head;  // a first token's hash -> its names, in order
  std::vector<uint64_t> head_order;
  for (uint32_t i = 0; i < x.names.size(); ++i) {
    const Impl::Name& n = x.names[i];
    if (n.first_len == std::string::npos) {
      x.words.add(key_hash(n.folded), i);
    } else {
      const uint64_t h = key_hash(std::string_view(n.folded).substr(0, n.first_len));
      auto [group, fresh] = by_head.try_emplace(h);
      if (fresh) head_order.push_back(h);
      group->second.push_back(i);
    }
    auto& rows = x.rows_by_name[n.folded];
    if (rows.empty() || rows.back() != n.row) rows.push_back(n.row);
  }
  for (const uint64_t h : head_order) {
    const std::vector<uint32_t>& members = by_head.at(h);
    Impl::Group group;
    for (size_t c = 0; c < Impl::kClasses; ++c) {
      group.from[c] = static_cast<uint32_t>(x.group_names.size());
      for (const uint32_t i : members) {
        const Impl::Name& n = x.names[i];
        if (Impl::class_of(n.folded[n.first_len + 1]) == c) x.group_names.push_back(i);
      }
    }
    group.from[Impl::kClasses] = static_cast<uint32_t>(x.group_names.size());
    x.heads.add(h, static_cast<uint32_t>(x.groups.size()));
    x.groups.push_back(group);
  }
}

EntityIndex::~EntityIndex() = default;
EntityIndex::EntityIndex(EntityIndex&&) noexcept = default;
EntityIndex& EntityIndex::operator=(EntityIndex&&) noexcept = default;

namespace {

// The best name the prompt holds: the longest, then the earliest row, then the row's earliest name.
const EntityIndex::Impl::Name* best_name(const EntityIndex::Impl& x, const FoldedPrompt& prompt) {
  using Name = EntityIndex::Impl::Name;
  const Name* best = nullptr;
  auto consider = [&](const Name& n) {
    if (best == nullptr || n.folded.size() > best->folded.size() ||
        (n.folded.size() == best->folded.size() &&
         (n.row < best->row || (n.row == best->row && n.order < best->order)))) {
      best = &n;
    }
  };
  // A one-token name matches a word, or a word less one ending.
  auto probe_word = [&](uint64_t h, std::string_view stem, uint64_t prefix) {
    if (!x.words.may_hold(h)) return;
    x.words.each(h, [&](uint32_t i) {
      if (detail::same_key(x.names[i].folded, x.names[i].prefix, stem, prefix)) consider(x.names[i]);
    });
  };
  // A name of several tokens starts where a phrase starts (no [a-z0-9] before it): its first token is the text
  // from there to the next space (`h` is that text's hash); the whole name must be there, then a boundary.
  const std::string_view t = prompt.text;
  // `size` is the size of that first token; the name's second token starts after the space that ends it.
  auto probe_head = [&](uint64_t h, size_t at, size_t size) {
    if (!x.heads.may_hold(h) || at + size + 1 >= t.size()) return;
    const size_t c = EntityIndex::Impl::class_of(t[at + size + 1]);
    x.heads.each(h, [&](uint32_t g) {
      const EntityIndex::Impl::Group& group = x.groups[g];
      for (uint32_t k = group.from[c]; k < group.from[c + 1]; ++k) {
        const Name& n = x.names[x.group_names[k]];
        if (detail::phrase_at(t, at, n.folded, n.first_len)) consider(n);
      }
    });
  };
  auto at = [&](std::string_view w) { return static_cast<size_t>(w.data() - t.data()); };
  for (const uint32_t first : prompt.distinct) {
    const uint64_t h = prompt.hashes[first];
    probe_word(h, prompt.words[first], prompt.prefixes[first]);
    if (!x.heads.may_hold(h)) continue;
    for (int32_t i = static_cast<int32_t>(first); i >= 0; i = prompt.next_same[static_cast<size_t>(i)]) {
      probe_head(h, at(prompt.words[static_cast<size_t>(i)]), prompt.words[first].size());
    }
  }
  for (const auto& stem : prompt.stems) {
    probe_word(stem.hash, prompt.words[stem.word].substr(0, stem.size),
               detail::cut8(prompt.prefixes[stem.word], stem.size));
  }
  // Phrases also start after a full stop inside a word.
  for (const auto& head : prompt.inner_heads) {
    probe_head(head.hash, at(prompt.words[head.word]) + head.size, prompt.words[head.word].size() - head.size);
  }
  return best;
}

}  // namespace

const Json* EntityIndex::find(const FoldedPrompt& prompt) const {
  const Impl::Name* n = best_name(*impl_, prompt);
  return n == nullptr ? nullptr : impl_->rows[n->row];
}

std::vector<const Json*> EntityIndex::find_all(const FoldedPrompt& prompt) const {
  std::vector<const Json*> out;
  const Impl::Name* n = best_name(*impl_, prompt);
  if (n == nullptr) return out;
  for (uint32_t row : impl_->rows_by_name.at(n->folded)) out.push_back(impl_->rows[row]);
  return out;
}

}  // namespace core::assistant::route
