// Module scoring: every module of the catalog against a prompt, by the keywords that fire plus context bonuses.
//
// The keywords of all modules are folded once into two hash tables: one-word keywords, probed with each token and
// with each token less an ending of the suffix set, and phrases, probed by their first word at every phrase
// boundary of the folded prompt. The answers are those of _hit for each keyword; the tables only save scanning the
// prompt once per keyword.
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

// A keyword holding a character that no folded prompt holds can never fire.
bool foldable(std::string_view kw) {
  for (char c : kw) {
    if (!detail::is_alnum_lower(c) && c != '.' && c != ' ') return false;
  }
  return true;
}

}  // namespace

struct KeywordSet::Impl {
  struct Entry {
    std::string folded;
    size_t first_len;  // a phrase's first word: the text before its first space
  };
  std::vector<Entry> entries;
  detail::KeyTable words;    // one-word keywords, by the word
  detail::KeyTable phrases;  // phrases, by their first word

  // Phrases whose first word is `head`, the text from `at` to the next space: each fires when the rest follows,
  // then a boundary.
  void fire_phrases(uint64_t h, std::string_view head, std::string_view text, size_t at,
                    std::vector<uint8_t>& hit) const {
    if (!phrases.may_hold(h)) return;
    phrases.each(h, [&](uint32_t n) {
      const auto& e = entries[n];
      if (std::string_view(e.folded).substr(0, e.first_len) != head) return;
      const size_t end = at + e.folded.size();
      if (end <= text.size() && text.compare(at, e.folded.size(), e.folded) == 0 &&
          (end == text.size() || !detail::is_alnum_lower(text[end]))) {
        hit[n] = 1;
      }
    });
  }

  void fire_word(uint64_t h, std::string_view word, std::vector<uint8_t>& hit) const {
    if (!words.may_hold(h)) return;
    words.each(h, [&](uint32_t n) {
      if (entries[n].folded == word) hit[n] = 1;
    });
  }
};

KeywordSet::KeywordSet(const std::vector<std::string>& keywords) : impl_(std::make_unique<Impl>()) {
  Impl& k = *impl_;
  for (const auto& raw : keywords) {
    std::string kw = _norm(raw);
    const size_t space = kw.find(' ');
    k.entries.push_back({std::move(kw), space});
  }
  for (uint32_t n = 0; n < k.entries.size(); ++n) {
    const auto& e = k.entries[n];
    if (e.folded.empty() || !foldable(e.folded)) continue;
    if (e.first_len != std::string::npos) {
      k.phrases.add(detail::key_hash(std::string_view(e.folded).substr(0, e.first_len)), n);
    } else if (e.folded.front() != '.') {  // no token begins with a full stop
      k.words.add(detail::key_hash(e.folded), n);
    }
  }
}

KeywordSet::~KeywordSet() = default;
KeywordSet::KeywordSet(KeywordSet&&) noexcept = default;
KeywordSet& KeywordSet::operator=(KeywordSet&&) noexcept = default;

size_t KeywordSet::size() const { return impl_->entries.size(); }

std::vector<uint8_t> KeywordSet::hits(const FoldedPrompt& prompt) const {
  // A word fires the one-word keywords equal to it and the phrases starting with it; a stem (the word less one
  // ending) the one-word keywords of three characters or more equal to it; a place after a full stop inside a word
  // the phrases starting there.
  const Impl& k = *impl_;
  std::vector<uint8_t> hit(k.entries.size(), 0);
  const std::string_view text = prompt.text;
  auto at = [&](std::string_view w) { return static_cast<size_t>(w.data() - text.data()); };
  for (const uint32_t first : prompt.distinct) {
    const std::string_view w = prompt.words[first];
    const uint64_t h = prompt.hashes[first];
    k.fire_word(h, w, hit);
    if (!k.phrases.may_hold(h)) continue;
    for (int32_t i = static_cast<int32_t>(first); i >= 0; i = prompt.next_same[static_cast<size_t>(i)]) {
      const std::string_view occurrence = prompt.words[static_cast<size_t>(i)];
      k.fire_phrases(h, occurrence, text, at(occurrence), hit);
    }
  }
  for (const auto& stem : prompt.stems) {
    if (stem.size >= 3) k.fire_word(stem.hash, prompt.words[stem.word].substr(0, stem.size), hit);
  }
  for (const auto& head : prompt.inner_heads) {
    const std::string_view w = prompt.words[head.word];
    k.fire_phrases(head.hash, w.substr(head.size), text, at(w) + head.size, hit);
  }
  return hit;
}

namespace {

// Every keyword of the catalog in one set, module after module in catalog order: the keywords of module m are the
// entries first[m] to first[m + 1].
struct KeywordIndex {
  std::vector<size_t> first;
  KeywordSet set{{}};
};

const KeywordIndex& keyword_index() {
  static const KeywordIndex index = [] {
    KeywordIndex k;
    std::vector<std::string> all;
    for (const auto& mod : catalog::MODULES()) {
      k.first.push_back(all.size());
      for (const auto& kw : mod.keywords()) all.push_back(kw);
    }
    k.first.push_back(all.size());
    k.set = KeywordSet(all);
    return k;
  }();
  return index;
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
  return score(FoldedPrompt(prompt), context_module, project_type, entity_module);
}

std::vector<ModuleScore> score(const FoldedPrompt& prompt, const std::optional<std::string>& context_module,
                               const std::optional<std::string>& project_type,
                               const std::optional<std::string>& entity_module) {
  const KeywordIndex& index = keyword_index();

  const std::vector<uint8_t> hit = index.set.hits(prompt);

  const std::string ptype = project_type && !project_type->empty() ? py::lower(*project_type) : std::string();
  const auto& mods = catalog::MODULES();
  std::vector<ModuleScore> rows;
  rows.reserve(mods.size());
  for (size_t m = 0; m < mods.size(); ++m) {
    const auto& mod = mods[m];
    ModuleScore row;
    row.id = mod.id();
    row.label = mod.label();
    row.icon = mod.icon();
    const size_t from = index.first[m];
    const size_t to = index.first[m + 1];
    row.matched.reserve(static_cast<size_t>(std::count(hit.begin() + static_cast<std::ptrdiff_t>(from),
                                                        hit.begin() + static_cast<std::ptrdiff_t>(to), 1)));
    for (size_t n = from; n < to; ++n) {
      if (hit[n]) row.matched.push_back(mod.keywords()[n - from]);
    }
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
