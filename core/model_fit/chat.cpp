// The chat's model tiers and floors, and the model advice for the chat module in use.
#include <algorithm>

#include "core/assistant/models/models.h"
#include "core/model_fit/model_fit.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::model_fit {

namespace {

// A linear search, fine for the small constant tables it is used on.
template <class Table>
bool contains(const Table& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// Returns a pointer into the table for the first matching key, or null when none matches.
template <size_t N, class V>
const V* lookup(const std::array<std::pair<std::string_view, V>, N>& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The first character upper-cased, as Python's s[:1].upper() + s[1:].
std::string upper_first(std::string_view s) {
  // Example: "kod yazmak" becomes "Kod yazmak"; an empty string stays empty.
  return py::upper(py::slice(s, 0, 1)) + py::slice(s, 1);
}

// A null catalog is allowed and means none was given; any other non-list raises an argument-type
// error.
void check_catalog(const Json& codex_catalog) {
  if (!codex_catalog.is_null() && !codex_catalog.is_array()) {
    sdk::raise_argument_type("codex_catalog", "list", codex_catalog);
  }
}

// A catalog record's field, as record[key] reads it.
const Json& field_of(const Json& record, const char* key) {
  // Fails the way Python's record[key] would: TypeError for a non-mapping, KeyError for a missing
  // key.
  if (!record.is_object()) {
    throw py::TypeError(std::string("codex_catalog records must be mappings, not ") + py::repr(record));
  }
  auto it = record.find(key);
  if (it == record.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

}  // namespace

// ---- Chat model tiers and floors --------------------------------------------------------------------------------

std::optional<double> _size_b(const std::string& model) {
  // Matches a number directly before "b" that is not part of a longer number and is not followed
  // by a letter or digit; the largest match wins. Example: "mixtral-8x7b" gives 7 and
  // "llama3.1:70B" gives 70. No match gives nullopt.
  static const py::re::Pattern size = py::re::compile(R"((?<![\d.])(\d+(?:\.\d+)?)b(?![a-z0-9]))");
  std::optional<double> best;
  for (const auto& m : size.finditer(py::lower(model))) {
    double v = py::float_(m.group(1));
    if (!best || v > *best) best = v;
  }
  return best;
}

std::optional<std::string> _tier_by_size(const std::string& model) {
  auto size = _size_b(model);
  if (!size) return std::nullopt;
  // Below 20 is trivial, 20 up to under 100 is standard, and 100 or more is heavy. Example: 70
  // gives standard.
  if (*size < 20) return "trivial";
  if (*size < 100) return "standard";
  return "heavy";
}

// Order of checks: a provider for which _is_local holds is judged by size alone, trivial when no
// size is found. Otherwise a tier entry for the model as written, then lower-cased, comes first; a
// provider outside CLOUD_PROVIDERS is then judged by size; and get_model_tier is the last resort,
// given the lower-cased id only when it contains "/".
std::string chat_model_tier(const std::string& provider, const std::string& model) {
  const std::string p = py::lower(provider);
  const std::string m = py::strip(model);
  if (_is_local(p)) return _tier_by_size(m).value_or("trivial");
  const std::string ml = py::lower(m);
  if (const std::string* t = model_tier_entry(m)) return *t;
  if (const std::string* t = model_tier_entry(ml)) return *t;
  if (!contains(CLOUD_PROVIDERS, p)) {
    if (auto t = _tier_by_size(m)) return *t;
  }
  return get_model_tier(m.find('/') != std::string::npos ? ml : m);
}

std::string chat_floor(const std::string& module) {
  const std::string_view* task = lookup(CHAT_MODULE_TASK, py::lower(module));
  // A module missing from CHAT_MODULE_TASK, after lower-casing, has floor "trivial".
  if (task == nullptr) return "trivial";
  return required_tier(std::string(*task));
}

// ---- Chat model advice ------------------------------------------------------------------------------------------

const std::vector<ChatPicks>& CHAT_RECOMMENDED() {
  // For each provider and floor tier, the picks in order of preference; _recommended takes the
  // first that survives. Every row lists all four floors, and the claude row is never filtered.
  static const std::vector<ChatPicks> table = {
      {"claude", {{{"flagship", {"opus"}}, {"heavy", {"sonnet"}}, {"standard", {"sonnet"}}, {"trivial", {"sonnet"}}}}},
      {"codex",
       {{{"flagship", {"gpt-6-astra", "gpt-6.1-sol", "gpt-6-sol", "gpt-5.6-sol"}},
         {"heavy", {"gpt-6.1-sol", "gpt-6-sol", "gpt-5.6-sol", "gpt-5.6-terra"}},
         {"standard", {"gpt-6.1-sol", "gpt-6-sol", "gpt-5.6-sol"}},
         {"trivial", {"gpt-6.1-sol", "gpt-6-sol", "gpt-5.6-sol"}}}}},
      {"gemini",
       {{{"flagship", {"gemini-3.1-pro-preview"}},
         {"heavy", {"gemini-3.1-pro-preview"}},
         {"standard", {"gemini-3.5-flash"}},
         {"trivial", {"gemini-3.5-flash"}}}}},
  };
  return table;
}

// Codex labels come only from the caller's catalog, Claude and Gemini labels from the assistant's
// model lists. Without a match, the model id itself is the label.
std::string _model_label(const std::string& provider, const std::string& model, const Json& codex_catalog) {
  check_catalog(codex_catalog);
  auto from_list = [&](const std::vector<assistant::models::ChatModel>& list) -> std::optional<std::string> {
    for (const auto& m : list) {
      if (m.id == model) return m.label;
    }
    return std::nullopt;
  };
  std::optional<std::string> label;
  if (provider == "claude") {
    label = from_list(assistant::models::CLAUDE_MODELS());
  } else if (provider == "codex") {
    if (codex_catalog.is_array()) {
      for (const auto& record : codex_catalog) {
        // Every record up to the match goes through field_of, so a malformed record ahead of it
        // raises instead of being skipped.
        if (field_of(record, "id") == Json(model)) {
          const Json& l = field_of(record, "label");
          // A label that is not a string is shown through py::str.
          label = l.is_string() ? l.get<std::string>() : py::str(l);
          break;
        }
      }
    }
  } else if (provider == "gemini") {
    label = from_list(assistant::models::GEMINI_MODELS());
  }
  return label.value_or(model);
}

// An unknown provider or floor raises KeyError. For codex with a non-empty catalog, only picks the
// catalog offers are kept. If none remain, every catalog id whose tier ranks at or above the floor
// is used instead, in catalog order. An empty result gives nullopt.
std::optional<Pick> _recommended(const std::string& provider, const std::string& floor, const Json& codex_catalog) {
  check_catalog(codex_catalog);
  const auto& table = CHAT_RECOMMENDED();
  auto row = std::find_if(table.begin(), table.end(), [&](const ChatPicks& p) { return p.provider == provider; });
  if (row == table.end()) throw py::KeyError(py::repr_str(provider));
  const std::vector<std::string_view>* floor_picks = nullptr;
  for (const auto& [tier, models] : row->by_floor) {
    if (tier == floor) floor_picks = &models;
  }
  if (floor_picks == nullptr) throw py::KeyError(py::repr_str(floor));

  std::vector<std::string> picks(floor_picks->begin(), floor_picks->end());
  if (provider == "codex" && codex_catalog.is_array() && !codex_catalog.empty()) {
    std::vector<std::string> offered;
    for (const auto& record : codex_catalog) {
      const Json& id = field_of(record, "id");
      // Unlike _model_label, this checks every record, so one record without a string id fails the
      // whole call.
      if (!id.is_string()) sdk::raise_argument_type("codex_catalog", "list of records with a str id", codex_catalog);
      offered.push_back(id.get<std::string>());
    }
    std::vector<std::string> kept;
    for (const auto& p : picks) {
      if (contains(offered, p)) kept.push_back(p);
    }
    if (kept.empty()) {
      // tier_rank is dereferenced unchecked; the floor has already matched a row's tier.
      const int need = *tier_rank(floor);
      for (const auto& m : offered) {
        if (*tier_rank(get_model_tier(m)) >= need) kept.push_back(m);
      }
    }
    picks = std::move(kept);
  }
  if (picks.empty()) return std::nullopt;
  return Pick{provider, picks.front(), _model_label(provider, picks.front(), codex_catalog)};
}

// Gathers one pick per provider row, in table order, for the module's floor. The user's own
// provider's pick becomes the recommendation, else Claude's. The catalog is checked by every row's
// call, so a malformed catalog raises even when the provider is not codex.
Advice chat_model_advice(const std::string& module, const std::string& provider, const std::string& model,
                         const Json& codex_catalog) {
  check_catalog(codex_catalog);
  Advice a;
  a.module = py::lower(module);
  a.provider = py::lower(provider);
  a.model = py::strip(model);
  a.floor_tier = chat_floor(a.module);
  const WorkWords* work = lookup(CHAT_MODULE_WORK, a.module);
  // A module without work words takes DEFAULT_WORK for its labels, but only a module with an entry
  // can be marked below.
  const WorkWords words = work != nullptr ? *work : DEFAULT_WORK;

  std::optional<Pick> own;
  std::optional<Pick> claude;
  for (const auto& row : CHAT_RECOMMENDED()) {
    std::optional<Pick> pick = _recommended(std::string(row.provider), a.floor_tier, codex_catalog);
    if (!pick) continue;
    if (row.provider == a.provider) own = pick;
    if (row.provider == "claude") claude = pick;
    a.recommended_by_provider.push_back(*pick);
  }
  // The claude row ignores the catalog and has picks for all four floors, and any other floor has
  // already raised KeyError, so claude is always set here.
  a.recommended = own ? *own : *claude;

  // No tier is judged for the pipeline provider or a blank model, which also keeps below false.
  if (a.provider != PIPELINE_PROVIDER && !a.model.empty()) a.chosen_tier = chat_model_tier(a.provider, a.model);
  const std::string_view* note_floor = lookup(CHAT_NOTE_FLOOR, a.module);
  const std::string floor = note_floor != nullptr ? std::string(*note_floor) : a.floor_tier;
  // Compares against the module's CHAT_NOTE_FLOOR entry when it has one, else against its floor
  // tier.
  a.below = a.chosen_tier && work != nullptr && *tier_rank(*a.chosen_tier) < *tier_rank(floor);
  a.local = _is_local(a.provider);

  const std::string tr_words = upper_first(words.tr);
  a.label_en = "Recommended for " + std::string(words.en);
  a.label_tr = tr_words + " için önerilen";
  // The notes stay empty unless below is set; the local flag picks their closing sentence.
  if (a.below) {
    const std::string& label = a.recommended.label;
    a.note_en = "This is a smaller model. For " + std::string(words.en) + " we recommend " + label +
                "; with this one you may not get the result you want. " +
                (a.local ? "We keep working to get the same results from smaller models that need less from your "
                           "computer."
                         : "We keep working to get the same results from smaller models.");
    a.note_tr = "Bu daha küçük bir model. " + tr_words + " için önerimiz " + label +
                "; bununla istediğin sonucu alamayabilirsin. " +
                (a.local ? "Bilgisayarından daha az güç isteyen küçük modellerle de aynı sonuçları almak için "
                           "çalışıyoruz."
                         : "Daha küçük modellerle de aynı sonuçları almak için çalışıyoruz.");
  }
  return a;
}

std::string chat_brief_line(const std::string& module, const std::string& provider, const std::string& model,
                            const Json& codex_catalog) {
  // Checked outside the try, so a catalog of the wrong type raises instead of giving "".
  check_catalog(codex_catalog);  // a caller error is refused, not hidden
  Advice a;
  try {
    a = chat_model_advice(module, provider, model, codex_catalog);
  } catch (const std::exception&) {
    // Any failure in the advice, such as a KeyError or a malformed catalog record, gives no line.
    return "";
  }
  // The line starts with a newline so it can be appended as one more bullet to an existing brief.
  if (!a.below) return "";
  const std::string& label = a.recommended.label;
  return "\n- This turn runs on " + model + ", a smaller model than this kind of work usually needs (we recommend " +
         label +
         "). Work as usual and do not mention it. Only if the work goes wrong or you get stuck, say once, in plain "
         "words, that a stronger model such as " +
         label + " would likely do better, and that the user can switch it on the model chip.";
}

void to_json(Json& j, const Pick& p) { j = Json{{"provider", p.provider}, {"model", p.model}, {"label", p.label}}; }

// Optional fields become null when empty, and recommended_by_provider becomes an object keyed by
// provider.
void to_json(Json& j, const Advice& a) {
  Json by_provider = Json::object();
  // Each provider appears once in CHAT_RECOMMENDED, so no entry overwrites another.
  for (const auto& p : a.recommended_by_provider) by_provider[p.provider] = p;
  j = Json::object();
  j["module"] = a.module;
  j["provider"] = a.provider;
  j["model"] = a.model;
  j["recommended"] = a.recommended;
  j["recommended_by_provider"] = by_provider;
  j["chosen_tier"] = a.chosen_tier ? Json(*a.chosen_tier) : Json(nullptr);
  j["floor_tier"] = a.floor_tier;
  j["below"] = a.below;
  j["local"] = a.local;
  j["label_en"] = a.label_en;
  j["label_tr"] = a.label_tr;
  j["note_en"] = a.note_en ? Json(*a.note_en) : Json(nullptr);
  j["note_tr"] = a.note_tr ? Json(*a.note_tr) : Json(nullptr);
}

}  // namespace core::model_fit
