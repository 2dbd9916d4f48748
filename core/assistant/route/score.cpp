// Module scoring: every module of the catalog against a prompt, by the keywords that fire plus context bonuses.
//
// The keywords of all modules are folded once into two hash tables: one-word keywords, probed with each token and
// with each token less an ending of the suffix set, and phrases, probed by their first word at every phrase
// boundary of the folded prompt. The answers are those of _hit for each keyword; the tables only save scanning the
// prompt once per keyword.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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
  // Each keyword's size and prefix8, side by side: most comparisons need nothing else.
  struct Short {
    uint64_t prefix;
    uint64_t size;
  };
  std::vector<Short> shorts;
  // One-word keywords by the word, and phrases (their numbers marked with kPhrase) by their first word, in one
  // table: a word of the prompt is looked up once for both.
  static constexpr uint32_t kPhrase = uint32_t{1} << 31;
  detail::KeyTable keys;

  // Whether phrase `n` stands whole at `at` of the folded text, then a boundary.
  bool phrase_at(uint32_t n, std::string_view text, size_t at) const {
    return detail::phrase_at(text, at, entries[n].folded, entries[n].first_len);
  }

  bool same_word(uint32_t n, std::string_view word, uint64_t prefix) const {
    const Short& k = shorts[n];
    return k.prefix == prefix && k.size == word.size() &&
           (k.size <= 8 || detail::same_after8(entries[n].folded.data(), word.data(), k.size));
  }
};

KeywordSet::KeywordSet(const std::vector<std::string>& keywords) : impl_(std::make_unique<Impl>()) {
  Impl& k = *impl_;
  for (const auto& raw : keywords) {
    std::string kw = _norm(raw);
    const size_t space = kw.find(' ');
    const uint64_t prefix = detail::prefix8(kw);
    k.shorts.push_back({prefix, kw.size()});
    k.entries.push_back({std::move(kw), space});
  }
  for (uint32_t n = 0; n < k.entries.size(); ++n) {
    const auto& e = k.entries[n];
    if (e.folded.empty() || !foldable(e.folded)) continue;
    if (e.first_len != std::string::npos) {
      k.keys.add(detail::key_hash(std::string_view(e.folded).substr(0, e.first_len)), n | Impl::kPhrase);
    } else if (e.folded.front() != '.') {  // no token begins with a full stop
      k.keys.add(detail::key_hash(e.folded), n);
    }
  }
}

KeywordSet::~KeywordSet() = default;
KeywordSet::KeywordSet(KeywordSet&&) noexcept = default;
KeywordSet& KeywordSet::operator=(KeywordSet&&) noexcept = default;

size_t KeywordSet::size() const { return impl_->entries.size(); }

std::vector<uint8_t> KeywordSet::hits(const FoldedPrompt& prompt) const {
  // A word fires the one-word keywords equal to it and the phrases starting with it (standing whole at one of its
  // occurrences); a stem (the word less one ending) the one-word keywords of three characters or more equal to it;
  // a place after a full stop inside a word the phrases starting there.
  const Impl& k = *impl_;
  std::vector<uint8_t> hit(k.entries.size(), 0);
  const std::string_view text = prompt.text;
  auto at = [&](std::string_view w) { return static_cast<size_t>(w.data() - text.data()); };
  // First the words the table's filter lets through, gathered without a branch (in a prompt of keywords it lets
  // about every other word through, which no guess foresees); then those are looked up.
  thread_local std::vector<uint32_t> passed;
  passed.resize(prompt.distinct.size());
  size_t count = 0;
  for (const uint32_t first : prompt.distinct) {
    passed[count] = first;
    count += k.keys.may_hold(prompt.hashes[first]);
  }
  for (size_t c = 0; c < count; ++c) {
    const uint32_t first = passed[c];
    const uint64_t h = prompt.hashes[first];
    const std::string_view word = prompt.words[first];
    const uint64_t prefix = prompt.prefixes[first];
    k.keys.each(h, [&](uint32_t v) {
      const uint32_t n = v & ~Impl::kPhrase;
      if ((v & Impl::kPhrase) == 0) {
        if (k.same_word(n, word, prefix)) hit[n] = 1;
        return;
      }
      for (int32_t i = static_cast<int32_t>(first); i >= 0 && hit[n] == 0;
           i = prompt.next_same[static_cast<size_t>(i)]) {
        if (k.phrase_at(n, text, at(prompt.words[static_cast<size_t>(i)]))) hit[n] = 1;
      }
    });
  }
  for (const auto& stem : prompt.stems) {
    if (stem.size < 3 || !k.keys.may_hold(stem.hash)) continue;
    const std::string_view piece = prompt.words[stem.word].substr(0, stem.size);
    const uint64_t prefix = detail::cut8(prompt.prefixes[stem.word], stem.size);
    k.keys.each(stem.hash, [&](uint32_t v) {
      if ((v & Impl::kPhrase) == 0 && k.same_word(v, piece, prefix)) hit[v] = 1;
    });
  }
  for (const auto& head : prompt.inner_heads) {
    if (!k.keys.may_hold(head.hash)) continue;
    const size_t place = at(prompt.words[head.word]) + head.size;
    k.keys.each(head.hash, [&](uint32_t v) {
      if ((v & Impl::kPhrase) != 0 && k.phrase_at(v & ~Impl::kPhrase, text, place)) hit[v & ~Impl::kPhrase] = 1;
    });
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

namespace detail {

Scores scores(const FoldedPrompt& prompt, const std::optional<std::string>& context_module,
              const std::optional<std::string>& project_type, const std::optional<std::string>& entity_module) {
  const KeywordIndex& index = keyword_index();
  Scores out;
  out.hits = index.set.hits(prompt);
  const std::string ptype = project_type && !project_type->empty() ? py::lower(*project_type) : std::string();
  const auto& mods = catalog::MODULES();
  out.score.resize(mods.size());
  for (size_t m = 0; m < mods.size(); ++m) {
    const auto& mod = mods[m];
    const auto from = static_cast<std::ptrdiff_t>(index.first[m]);
    const auto to = static_cast<std::ptrdiff_t>(index.first[m + 1]);
    double s = static_cast<double>(std::count(out.hits.begin() + from, out.hits.begin() + to, 1));
    if (context_module && *context_module == mod.id()) s += CONTEXT_BONUS;
    if (!ptype.empty() &&
        std::find(mod.project_types().begin(), mod.project_types().end(), ptype) != mod.project_types().end()) {
      s += PROJECT_TYPE_BONUS;
    }
    if (entity_module && *entity_module == mod.id()) s += ENTITY_BONUS;
    out.score[m] = s;
  }
  // Best first, catalog order among equal scores: an insertion sort of a score list this short, which keeps equal
  // ones in order.
  out.order.resize(mods.size());
  for (uint32_t m = 0; m < out.order.size(); ++m) {
    size_t at = m;
    while (at > 0 && out.score[out.order[at - 1]] < out.score[m]) {
      out.order[at] = out.order[at - 1];
      --at;
    }
    out.order[at] = m;
  }
  return out;
}

std::vector<std::string> Scores::matched(size_t m) const {
  const KeywordIndex& index = keyword_index();
  const auto& keywords = catalog::MODULES()[m].keywords();
  std::vector<std::string> out;
  for (size_t n = index.first[m]; n < index.first[m + 1]; ++n) {
    if (hits[n]) out.push_back(keywords[n - index.first[m]]);
  }
  return out;
}

}  // namespace detail

std::vector<ModuleScore> score(const FoldedPrompt& prompt, const std::optional<std::string>& context_module,
                               const std::optional<std::string>& project_type,
                               const std::optional<std::string>& entity_module) {
  const detail::Scores s = detail::scores(prompt, context_module, project_type, entity_module);
  const auto& mods = catalog::MODULES();
  std::vector<ModuleScore> rows;
  rows.reserve(mods.size());
  for (const uint32_t m : s.order) {
    ModuleScore row;
    row.id = mods[m].id();
    row.label = mods[m].label();
    row.icon = mods[m].icon();
    row.score = s.score[m];
    row.matched = s.matched(m);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace core::assistant::route
