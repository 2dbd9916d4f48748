// Model keys, chat-model names, and reading a team sentence into roles with their models.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/assistant/crew_plan/crew_plan.h"
#include "core/openai_compat/openai_compat.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::assistant::crew_plan {

namespace re = py::re;

// ---- MODELS -----------------------------------------------------------------------------------------------------

const std::vector<ModelRef>& Models::values() const {
  // Each row is key, display label, provider and the provider's model id; order matters, since
  // _codex_default falls back to the first codex row.
  static const std::vector<ModelRef> rows = {
      {"opus", "Claude Opus 5.5", "claude", "opus"},
      {"sonnet", "Claude Sonnet 5", "claude", "sonnet"},
      {"haiku", "Claude Haiku 4.5", "claude", "haiku"},
      {"fable", "Claude Fable 5.1", "claude", "fable"},
      {"astra", "GPT-6 Astra", "codex", "gpt-6-astra"},
      {"sol", "GPT-5.6 Sol", "codex", "gpt-5.6-sol"},
      {"terra", "GPT-5.6 Terra", "codex", "gpt-5.6-terra"},
      {"luna", "GPT-5.6 Luna", "codex", "gpt-5.6-luna"},
      {"gpt-image", "GPT Image 2.5", "openai-image", "gpt-image-2.5-flare"},
      {"gpt-image-sunburst", "GPT Image 2.5 Sunburst", "openai-image", "gpt-image-2.5-sunburst"},
  };
  return rows;
}

// A key "p/m" resolves when "p" has an OpenAI-compatible preset and "m" is not blank, giving key
// "p/m" and label "<preset label> · m"; only the first slash splits, so the model part may hold
// further slashes.
std::optional<ModelRef> Models::_compat(const std::string& key) {
  const auto slash = key.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string provider = key.substr(0, slash);
  const std::string model = key.substr(slash + 1);
  const auto* preset = core::openai_compat::preset(provider);
  if (preset == nullptr) return std::nullopt;
  if (py::strip(model).empty()) return std::nullopt;
  return ModelRef{key, preset->label + " · " + model, provider, model};
}

// The fixed table is searched first, so a preset key can never shadow a table key.
std::optional<ModelRef> Models::get(const std::string& key) const {
  for (const auto& row : values()) {
    if (row.key == key) return row;
  }
  return _compat(key);
}

// Like get, but an unknown key throws KeyError naming it.
ModelRef Models::at(const std::string& key) const {
  auto row = get(key);
  if (!row) throw py::KeyError(py::repr_str(key));
  return *row;
}

bool Models::contains(const std::string& key) const { return get(key).has_value(); }

const Models& MODELS() {
  static const Models m;
  return m;
}

// Falls back to the first codex row; the model from the Codex config file replaces it only when it
// equals a codex row's model id. A missing HOME, an unreadable file or no model line all give the
// fallback.
std::string _codex_default() {
  std::string fallback;
  for (const auto& row : MODELS().values()) {
    if (row.provider == "codex") {
      fallback = row.key;
      break;
    }
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fallback;
  std::ifstream in(std::filesystem::path(home) / ".codex" / "config.toml", std::ios::binary);
  if (!in) return fallback;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fallback;
  // MULTILINE lets ^ match at every line start, so the first `model = "..."` line anywhere in the
  // file is used, whatever section it sits in.
  auto m = re::search(R"re(^model\s*=\s*"([^"]+)")re", buf.str(), re::MULTILINE);
  if (!m) return fallback;
  const std::string value = m->group(1);
  for (const auto& row : MODELS().values()) {
    if (row.provider == "codex" && row.model == value) return row.key;
  }
  return fallback;
}

namespace {

// MODEL_NAMES' written forms, longest first (equal lengths in table order), optionally only some providers'.
std::vector<std::pair<std::string, std::string>> forms_longest_first(bool chat_only) {
  std::vector<std::pair<std::string, std::string>> forms;
  for (const auto& [form, key] : MODEL_NAMES()) {
    if (chat_only) {
      const auto row = MODELS().get(key);
      // With chat_only, forms whose key is unknown or whose provider is neither claude nor codex
      // are left out, so image models are never found by named_chat_model.
      if (!row || (row->provider != "claude" && row->provider != "codex")) continue;
    }
    forms.emplace_back(form, key);
  }
  // Longest first lets a longer form claim its text before a shorter form that is its prefix; the
  // stable sort keeps table order among equal lengths.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const auto& a, const auto& b) { return py::len(a.first) > py::len(b.first); });
  return forms;
}

std::string lookup_name(const std::string& written) {
  // The written text is lowercased and compared exactly with each form; text matching no form
  // throws KeyError.
  const std::string lower = py::lower(written);
  for (const auto& [form, key] : MODEL_NAMES()) {
    if (form == lower) return key;
  }
  throw py::KeyError(py::repr_str(lower));
}

bool is_codex(const std::string& key) {
  const auto row = MODELS().get(key);
  return row && row->provider == "codex";
}

}  // namespace

std::optional<ModelRef> named_chat_model(const std::string& prompt) {
  // Built once from the chat forms, longest first, so the alternation tries the longer name before
  // a shorter one at the same place.
  static const std::string names = [] {
    std::vector<std::string> escaped;
    for (const auto& [form, key] : forms_longest_first(true)) escaped.push_back(re::escape(form));
    return py::join("|", escaped);
  }();
  // The two templates are tried in order, and the first accepted match in either wins.
  for (const std::string& tmpl : {_NAMED_FORMS().first, _NAMED_FORMS().second}) {
    const std::string pattern = py::replace(tmpl, "{names}", names);
    for (const auto& m : re::finditer(pattern, prompt, re::IGNORECASE)) {
      const std::string written = m.group("n");
      const std::u32string cps = py::to_u32(written);
      // The match ignores case, so it counts only if it starts with a capital or holds a digit:
      // "Nova" or "nova 2" would count, a plain lowercase "nova" would not.
      const bool capital = !cps.empty() && py::isupper(py::chr(cps.front()));
      const bool digit = std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
      if (!capital && !digit) continue;
      return MODELS().at(lookup_name(written));
    }
  }
  return std::nullopt;
}

// ---- Reading a sentence -----------------------------------------------------------------------------------------

std::string _fold(const std::string& s) {
  // Both Turkish i forms become plain i before accents are stripped and the text lowercased, so
  // they fold like the forms they are compared with.
  std::string t = py::replace(py::replace(s, "ı", "i"), "İ", "i");
  return py::lower(py::strip_accents(t));
}

bool is_team_request(const std::string& prompt) {
  // A plain substring test on folded text, so a phrase also matches inside a longer word.
  const std::string folded = _fold(prompt);
  return std::any_of(TEAM_INTENT().begin(), TEAM_INTENT().end(),
                     [&](const std::string& phrase) { return folded.find(phrase) != std::string::npos; });
}

std::string label_of(const std::string& key, const std::string& prompt) {
  const Role* role = BY_KEY(key);
  if (role == nullptr) return key;
  // Any match of _TURKISH anywhere in the prompt picks the role's own label; otherwise its English
  // label when it has one.
  if (re::search(_TURKISH, prompt)) return role->label;
  return role->label_en.empty() ? role->label : role->label_en;
}

std::vector<std::string> _clauses(const std::string& prompt) {
  std::string rest = prompt;
  // Only text after the first colon is split, so "team: writer, reviewer" drops "team"; pieces are
  // cut at commas, semicolons, newlines, " ve ", " and " and ". ", and empty pieces are dropped.
  if (const auto colon = rest.find(':'); colon != std::string::npos) rest = rest.substr(colon + 1);
  std::vector<std::string> out;
  for (const auto& piece : re::split(R"([,;\n]| ve | and |\. )", rest)) {
    std::string p = py::strip(piece);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

std::vector<std::string> _models_in(const std::string& clause) {
  static const auto forms = forms_longest_first(false);
  const std::string folded = _fold(clause);
  std::vector<std::pair<int64_t, int64_t>> taken;
  std::vector<std::pair<int64_t, std::string>> findings;
  for (const auto& [form, key] : forms) {
    // Forms are tried longest first on the folded clause, and a match starting inside a span a
    // longer form already took is skipped.
    for (const auto& m : re::finditer("(?<![a-z0-9])" + re::escape(form) + "(?![a-z0-9])", folded)) {
      const int64_t start = m.start();
      const bool inside = std::any_of(taken.begin(), taken.end(),
                                      [&](const auto& span) { return span.first <= start && start < span.second; });
      if (inside) continue;
      taken.emplace_back(start, m.end());
      findings.emplace_back(start, key);
    }
  }
  // A bare "codex" stands for the configured default codex model, but only when the clause named
  // no codex model itself.
  if (auto codex = re::search("(?<![a-z0-9])codex(?![a-z0-9])", folded)) {
    const bool named = std::any_of(findings.begin(), findings.end(), [](const auto& f) { return is_codex(f.second); });
    if (!named) findings.emplace_back(codex->start(), _codex_default());
  }
  // Findings are put back into clause order and deduplicated, so a clause mentioning model B, then
  // A, then B again gives [B, A].
  std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> keys;
  for (const auto& [pos, key] : findings) {
    if (!in(keys, key)) keys.push_back(key);
  }
  return keys;
}

const Role* _role_in(const std::string& clause) {
  // "codex" names a model, not work: its first letters must not read as the role word "code".
  const std::string folded = re::sub("codex", "     ", _fold(clause));
  const Role* best = nullptr;
  size_t best_len = 0;
  for (const auto& role : ROLES()) {
    for (const auto& word : role.words) {
      // A role word needs a non-letter before it but not after, so it also matches as a prefix
      // ("review" in "reviewer"); the longest matching word over all roles wins, ties going to the
      // earlier role.
      if (!re::search("(?<![a-z])" + re::escape(word), folded)) continue;
      const size_t n = py::len(word);
      if (best == nullptr || n > best_len) {
        best = &role;
        best_len = n;
      }
    }
  }
  return best;
}

std::pair<std::vector<PlanRole>, std::vector<std::string>> parse(const std::string& prompt) {
  std::vector<PlanRole> rows;
  std::vector<std::string> named;
  for (const auto& clause : _clauses(prompt)) {
    const Role* role = _role_in(clause);
    const std::vector<std::string> models = _models_in(clause);
    for (const auto& k : models) {
      // named gathers every model mentioned in any clause, even clauses that yield no role.
      if (!in(named, k)) named.push_back(k);
    }
    if (role == nullptr) continue;
    // A clause without a model counts as a role only when it has at most three words, and never
    // for visuals, so a long sentence that merely uses a role word adds no role.
    if (models.empty() && (py::split(clause).size() > 3 || role->key == "visuals")) continue;
    // Each role appears once; a later clause for the same role is ignored, though its models still
    // went into named.
    if (std::any_of(rows.begin(), rows.end(), [&](const PlanRole& r) { return r.key == role->key; })) continue;
    // The first model found staffs the role and the rest become its alternatives; with none, the
    // role's default model is used.
    const std::vector<std::string> chosen = models.empty() ? std::vector<std::string>{role->default_model} : models;
    PlanRole row;
    row.key = role->key;
    row.label = label_of(role->key, prompt);
    row.model = chosen.front();
    row.alternatives.assign(chosen.begin() + 1, chosen.end());
    rows.push_back(std::move(row));
  }
  auto position = [](const std::string& key) {
    const auto& roles = ROLES();
    return std::find_if(roles.begin(), roles.end(), [&](const Role& r) { return r.key == key; }) - roles.begin();
  };
  // Rows end up in ROLES order, not in the order the sentence named them.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const PlanRole& a, const PlanRole& b) { return position(a.key) < position(b.key); });
  return {rows, named};
}

}  // namespace core::assistant::crew_plan
