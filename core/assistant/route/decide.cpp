// The route decision: run the turn in one module now ("direct") or let the user choose ("ask").
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/assistant/modules/modules.h"
#include "core/assistant/route/fold.h"
#include "core/assistant/route/route.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::route {

namespace {

namespace catalog = core::assistant::modules;

constexpr std::array<std::string_view, 5> kFillOrder = {"app", "gamedev", "web", "growth", "media"};

struct Vertical {
  std::string_view vertical;
  std::string_view module;
  std::string_view noun;
};
constexpr std::array<Vertical, 5> kVerticals = {{{"web", "web", "website"},
                                                 {"web_game", "web", "browser game"},
                                                 {"ios_game", "app", "iPhone game"},
                                                 {"mac_app", "app", "desktop app"},
                                                 {"ai_app", "code", "AI vision project"}}};

Vertical vertical_row(const std::string& v) {
  for (const auto& row : kVerticals) {
    if (row.vertical == v) return row;
  }
  return {v, "app", "app"};  // "ios_app", "rn_app", "android_app"
}

// Searched in the prompt's tokens joined with single spaces; case-sensitive, no flags. A pattern is a list of
// alternatives, each a chain of patterns found one after another, each at or after the end of the one before:
// "A.*B" over a text without line breaks, in two linear searches instead of one that backtracks through the
// whole text after every A. (A's words are whole words, so the leftmost A also ends first.)
//
// Every match needs one of the words of `needs_one_of` standing alone between word boundaries, which in the folded
// text is a word or a part of a word between full stops (or such a part starting with `needs_start` when that is
// given): a prompt with none of them is not searched.
struct ProductPattern {
  std::string module;
  std::vector<std::string_view> needs_one_of;
  std::string_view needs_start;
  std::vector<std::vector<py::re::Pattern>> alternatives;
  std::vector<uint64_t> hashes = {};  // of needs_one_of

  bool needed(std::string_view part) const {
    if (!needs_start.empty() && part.starts_with(needs_start)) return true;
    return std::find(needs_one_of.begin(), needs_one_of.end(), part) != needs_one_of.end();
  }

  bool worth_searching(const FoldedPrompt& folded) const {
    // Words without a full stop by their hashes and first bytes (the texts compared only on a hash that agrees);
    // the few words with full stops part by part.
    const uint64_t start = detail::prefix8(needs_start);
    const uint64_t start_mask = detail::cut8(~uint64_t{0}, needs_start.size());
    for (const uint32_t first : folded.distinct) {
      const uint64_t h = folded.hashes[first];
      for (size_t k = 0; k < hashes.size(); ++k) {
        if (h == hashes[k] && folded.words[first] == needs_one_of[k]) return true;
      }
      if (!needs_start.empty() && (folded.prefixes[first] & start_mask) == start &&
          folded.words[first].starts_with(needs_start)) {
        return true;
      }
    }
    for (const auto& head : folded.inner_heads) {
      const std::string_view w = folded.words[head.word];
      for (size_t a = 0; a <= w.size();) {
        const size_t b = std::min(w.find('.', a), w.size());
        if (needed(w.substr(a, b - a))) return true;
        a = b + 1;
      }
    }
    return false;
  }

  bool search(const FoldedPrompt& folded) const {
    if (!worth_searching(folded)) return false;
    const std::string_view text = folded.text;
    for (const auto& chain : alternatives) {
      size_t at = 0;
      bool found = true;
      for (const auto& pattern : chain) {
        const auto span = pattern.search_bytes(text, at);
        if (!span) {
          found = false;
          break;
        }
        at = span->second;
      }
      if (found) return true;
    }
    return false;
  }
};

const std::vector<ProductPattern>& made_for_a_product() {
  using py::re::compile;
  static const std::vector<ProductPattern> rows = [] {
    std::vector<ProductPattern> made = {
        {"store",
         {"store", "google", "magaza", "aso"},
         {},
         {{compile("\\b(app store|play store|google play|store|magaza)\\s+(listing|page|description|metadata|"
                   "keywords?|text|copy|aciklama\\w*|sayfa\\w*)\\b|\\baso\\b")}}},
        {"persona",
         {"presenter", "spokesperson", "persona", "influencer", "talking"},
         "sunucu",
         {{compile("\\b(presenter|spokesperson|persona|influencer|talking head|sunucu\\w*)\\b"),
           compile("\\b(video|promo|reel|clip|film)\\b")},
          {compile("\\b(video|promo|reel)\\b"), compile("\\b(presenter|spokesperson|persona|influencer)\\b")}}},
    };
    for (auto& row : made) {
      for (auto w : row.needs_one_of) row.hashes.push_back(detail::key_hash(w));
    }
    return made;
  }();
  return rows;
}

// The head of a prompt or a label, folded for comparison: lower case, only a-z and 0-9 kept.
std::string head_key(std::string_view s) {
  std::string lowered = py::lower(s);
  std::string out;
  for (char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// str() of a value as Python's f-string shows it.
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return py::repr(v.get<double>());
  return v.dump();
}

// An empty object with room for `fields` keys: an object is a list of pairs that would otherwise grow a key at a
// time.
Json object_for(size_t fields) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(fields);
  return j;
}

// Appends a key that `object` does not hold yet (operator[] would look through the keys for it first).
void put(Json& object, std::string_view key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(std::string(key), std::move(value));
}

Json record(std::string_view decision, const std::optional<std::string>& module, double confidence, Json candidates,
            const Json* entity, const std::string& reason) {
  Json r = object_for(6);
  put(r, "decision", std::string(decision));
  put(r, "module", module ? Json(*module) : Json(nullptr));
  put(r, "confidence", confidence);
  put(r, "candidates", std::move(candidates));
  put(r, "entity", entity ? *entity : Json(nullptr));
  put(r, "reason", reason);
  return r;
}

// The decision running on this thread: its prompt, the copy of it that the modules it calls are given, and the
// prompt's fold.
struct InProgress {
  std::string_view prompt;
  const FoldedPrompt* folded = nullptr;
  const char* copy = nullptr;
};
thread_local InProgress in_progress;

// Makes a decision's fold available to the modules it calls, until the decision ends.
class Sharing {
 public:
  Sharing(std::string_view prompt, const FoldedPrompt& folded) : saved_(in_progress) {
    in_progress = {prompt, &folded, nullptr};
  }
  ~Sharing() { in_progress = saved_; }
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;

 private:
  InProgress saved_;
};

}  // namespace

const FoldedPrompt* folded_in_progress(std::string_view prompt) {
  const InProgress& now = in_progress;
  if (now.folded == nullptr || now.prompt.size() != prompt.size()) return nullptr;
  if (now.prompt.data() != prompt.data() && now.copy != prompt.data() &&
      std::memcmp(now.prompt.data(), prompt.data(), prompt.size()) != 0) {
    return nullptr;
  }
  return now.folded;
}

std::optional<std::string> named_module(std::string_view prompt) {
  // The head is the text before the first colon, less the white space in front (what strip() removes at the end
  // lies after the colon).
  const size_t colon = prompt.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string head = py::lstrip(prompt.substr(0, colon));
  if (py::len(head) > 40) return std::nullopt;
  const std::string key = head_key(head);
  for (const auto& m : catalog::MODULES()) {
    if (head_key(m.label()) == key || m.id() == key) return m.id();
  }
  return std::nullopt;
}

namespace detail {

Json menu_of(std::span<const MenuRow> rows, int64_t n) {
  std::vector<const MenuRow*> picked;
  if (n > 0) {
    for (const auto& r : rows) {
      if (static_cast<int64_t>(picked.size()) >= n) break;
      if (r.score > 0) picked.push_back(&r);
    }
    for (auto id : kFillOrder) {
      if (static_cast<int64_t>(picked.size()) >= n) break;
      bool have = std::any_of(picked.begin(), picked.end(), [&](const MenuRow* p) { return p->id == id; });
      if (have) continue;
      auto it = std::find_if(rows.begin(), rows.end(), [&](const MenuRow& r) { return r.id == id; });
      if (it != rows.end()) picked.push_back(&*it);
    }
  }
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(picked.size());
  for (const auto* r : picked) {
    Json c = object_for(4);
    put(c, "id", std::string(r->id));
    put(c, "label", std::string(r->label));
    put(c, "icon", std::string(r->icon));
    put(c, "score", r->score);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace detail

Json _menu(const std::vector<ModuleScore>& rows, int64_t n) {
  std::vector<detail::MenuRow> views;
  views.reserve(rows.size());
  for (const auto& r : rows) views.push_back({r.id, r.label, r.icon, r.score});
  return detail::menu_of(views, n);
}

namespace {

// Steps 2 to 11, once the prompt is folded and its entity (step 1) found.
Json decide_for(std::string_view prompt, const FoldedPrompt& folded, const Json* entity,
                const std::optional<std::string>& context_module, const std::optional<std::string>& project_type,
                const std::optional<std::string>& forced_module, int64_t max_candidates) {
  // 2. A module picked by hand.
  if (forced_module && !forced_module->empty()) {
    if (const auto* m = catalog::BY_ID().find(*forced_module)) {
      return record("direct", m->id(), 1.0, Json::array(), entity, "chosen by the user");
    }
    return record("ask", std::nullopt, 0.0,
                  _menu(score(folded, std::nullopt, std::nullopt, std::nullopt), max_candidates), entity,
                  "unknown module '" + *forced_module + "'");
  }

  // 3. A module named at the head of the prompt.
  if (auto named = named_module(prompt)) {
    return record("direct", *named, 1.0, Json::array(), entity,
                  "named in the prompt (" + catalog::BY_ID().at(*named).label() + ")");
  }

  // 4. to 6. Scores, lead and confidence.
  std::optional<std::string> entity_module;
  if (entity != nullptr) {
    auto it = entity->find("module");
    if (it != entity->end() && !it->is_null()) {
      if (!it->is_string()) sdk::raise_argument_type("entity_module", "str", *it);
      entity_module = it->get<std::string>();
    }
  }
  // The rows stay numbers until a record needs their texts.
  const detail::Scores scored = detail::scores(folded, context_module, project_type, entity_module);
  const auto& mods = catalog::MODULES();
  // On the stack for a catalog of the usual size (a list of them would be just past what the allocator keeps ready).
  std::array<detail::MenuRow, 32> near;
  std::vector<detail::MenuRow> far(scored.order.size() > near.size() ? scored.order.size() : 0);
  const std::span<detail::MenuRow> rows =
      far.empty() ? std::span<detail::MenuRow>(near).first(scored.order.size()) : std::span<detail::MenuRow>(far);
  for (size_t k = 0; k < scored.order.size(); ++k) {
    const uint32_t m = scored.order[k];
    rows[k] = {mods[m].id(), mods[m].label(), mods[m].icon(), scored.score[m]};
  }
  const detail::MenuRow& top = rows[0];
  const detail::MenuRow& second = rows[1];
  const double lead =
      second.score == 0 ? std::numeric_limits<double>::infinity() : top.score / second.score;
  double confidence = 0.0;
  if (top.score != 0) confidence = py::round(std::min(1.0, top.score / (top.score + second.score + 1.0)), 2);
  const double nudged = std::max(confidence, 0.8);

  // 7. A new build of a known vertical.
  // Both neighbours are called with the prompt alone: its text is copied into the arguments once.
  // The arguments of the thread's last decision are kept for the next, so that the copy reuses their room (one
  // decision at a time per thread; one made inside another, or of a long prompt, has its own).
  struct Kept {
    sdk::Args args;
    bool busy = false;
  };
  thread_local Kept kept;
  sdk::Args own;
  const bool reuse = !kept.busy && prompt.size() <= (size_t{1} << 16);
  sdk::Args& with_prompt = reuse ? kept.args : own;
  if (with_prompt.positional.empty()) with_prompt.positional.push_back(std::string());
  std::string& copied = with_prompt.positional[0].get_ref<std::string&>();
  copied.assign(prompt);
  // A module called with that copy (which it reads in place) is known to hold the prompt without comparing texts.
  struct Copy {
    Copy(const std::string& text, bool* busy) : busy_(busy) {
      in_progress.copy = text.data();
      if (busy_ != nullptr) *busy_ = true;
    }
    ~Copy() {
      in_progress.copy = nullptr;
      if (busy_ != nullptr) *busy_ = false;
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

   private:
    bool* busy_;
  } const copy(copied, reuse ? &kept.busy : nullptr);
  static const std::string kCards = "core.assistant.build_cards", kVerticalOf = "vertical_of";
  Json v = sdk::import_function(kCards, kVerticalOf)(with_prompt);
  if (v.is_string()) {
    const std::string vertical = v.get<std::string>();
    const detail::MenuRow* game = nullptr;
    for (const auto& r : rows) {
      if (r.id == "gamedev") game = &r;
    }
    if (vertical == "ios_game" || vertical == "web_game" || (game != nullptr && game->score == 0)) {
      const Vertical row = vertical_row(vertical);
      return record("direct", std::string(row.module), nudged, detail::menu_of(rows, max_candidates), entity,
                    "a new " + std::string(row.noun) + " to build");
    }
  }

  // 8. Ads inside the user's app or game.
  static const std::string kAds = "core.assistant.app_ads", kAsksForAds = "asks_for_in_app_ads";
  Json ads = sdk::import_function(kAds, kAsksForAds)(with_prompt);
  if (sdk::py_truth(ads)) {
    return record("direct", std::string("ads"), nudged, detail::menu_of(rows, max_candidates), entity,
                  "ads inside the app or game");
  }

  // 9. A store listing or a presenter video.
  for (const ProductPattern& made : made_for_a_product()) {
    if (made.search(folded)) {
      const std::string& module = made.module;
      return record("direct", module, nudged, detail::menu_of(rows, max_candidates), entity,
                    module == "store" ? "a store listing" : "a presenter video");
    }
  }

  // 10. Enough evidence.
  if (top.score >= DIRECT_MIN_SCORE && lead >= DIRECT_MIN_LEAD) {
    std::string why = py::join(", ", scored.matched(scored.order[0]));
    if (entity_module && *entity_module == top.id) {
      if (!why.empty()) why += " + ";
      auto kind = entity->find("kind");
      std::string kind_text =
          kind == entity->end() || kind->is_null() ? std::string("project") : text_of(*kind);
      auto name = entity->find("name");
      why += kind_text + " " + text_of(name == entity->end() ? Json(nullptr) : *name);
    }
    return record("direct", std::string(top.id), confidence, detail::menu_of(rows, max_candidates), entity,
                  "matched: " + why);
  }

  // 11. Ask.
  std::string reason;
  if (top.score == 0) {
    reason = "no module vocabulary in the prompt";
  } else if (top.score < DIRECT_MIN_SCORE) {
    reason = "too little evidence for " + std::string(top.label);
  } else {
    reason = std::string(top.label) + " and " + std::string(second.label) + " are too close";
  }
  return record("ask", std::nullopt, confidence, detail::menu_of(rows, max_candidates), entity, reason);
}

}  // namespace

Json decide(std::string_view prompt, const std::optional<std::string>& context_module,
            const std::optional<std::string>& project_type, const std::optional<std::string>& forced_module,
            const Json& entities, int64_t max_candidates) {
  if (!entities.is_null() && !entities.is_array()) sdk::raise_argument_type("entities", "list", entities);
  const FoldedPrompt folded(prompt);
  const Sharing sharing(prompt, folded);
  // 1. The project or persona the prompt names.
  const Json* entity = detail::find_entity(folded, entities);
  return decide_for(prompt, folded, entity, context_module, project_type, forced_module, max_candidates);
}

Json decide(std::string_view prompt, const std::optional<std::string>& context_module,
            const std::optional<std::string>& project_type, const std::optional<std::string>& forced_module,
            const EntityIndex& entities, int64_t max_candidates) {
  const FoldedPrompt folded(prompt);
  const Sharing sharing(prompt, folded);
  const Json* entity = entities.find(folded);
  return decide_for(prompt, folded, entity, context_module, project_type, forced_module, max_candidates);
}

}  // namespace core::assistant::route
