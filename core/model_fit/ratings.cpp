// Role ratings, the warning texts and whether a provider serves local models.
#include <algorithm>

#include "core/model_fit/model_fit.h"
#include "core/model_fit/tables.h"
#include "core/openai_compat/openai_compat.h"
#include "lib/py/str.h"

namespace core::model_fit {

namespace {

// Position of `capability` in CAPABILITIES; a name not in the list yields CAPABILITIES.size(), one
// past the end, so a caller must check it before indexing scores.
size_t capability_index(std::string_view capability) {
  return static_cast<size_t>(std::find(CAPABILITIES.begin(), CAPABILITIES.end(), capability) - CAPABILITIES.begin());
}

// Score bands: 5 and above are excellent, 4 good, 3 adequate, 2 suboptimal, and anything lower
// (negatives included) poor; for example, 3 gives "adequate".
std::string level_of(int score) {
  if (score >= 5) return "excellent";
  if (score >= 4) return "good";
  if (score >= 3) return "adequate";
  if (score >= 2) return "suboptimal";
  return "poor";
}

// True when `s` begins with at least one of the prefixes; an empty prefix list gives false.
bool starts_with_any(const std::string& s, const auto& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return py::startswith(s, p); });
}

}  // namespace

const std::vector<ModelRatings>& MODEL_CAPABILITIES() { return data().capabilities; }

const std::vector<std::pair<std::string, std::string>>& ROLE_REQUIREMENTS() { return data().role_requirements; }

Compatibility get_compatibility(const std::string& model, const std::string& role) {
  const auto& requirements = data().role_requirements_index;
  auto req = requirements.find(role);
  // A role missing from the requirements table is judged on the "coding" capability.
  const std::string capability = req == requirements.end() ? "coding" : req->second;

  Compatibility c;
  c.is_local = starts_with_any(model, LOCAL_PREFIXES);
  const auto& rows = data().capabilities;
  auto row = std::find_if(rows.begin(), rows.end(), [&](const ModelRatings& r) { return r.model == model; });
  if (row == rows.end()) {
    // An unrated model gets a guess: 2 when its name has a local prefix, 3 otherwise; both are
    // below 4, so both get recommendations.
    c.score = c.is_local ? 2 : 3;
  } else {
    // Every row rates every capability (checked at load).
    c.score = row->scores[capability_index(capability)];
  }
  c.level = level_of(c.score);
  // Only scores below 4 get alternatives, so "good" and "excellent" leave recommended_models
  // empty.
  if (c.score < 4) c.recommended_models = _get_recommended(capability);
  return c;
}

std::vector<std::string> _get_recommended(const std::string& capability, int64_t top_n) {
  const size_t index = capability_index(capability);
  std::vector<std::pair<std::string, int>> ranked;
  for (const auto& row : data().capabilities) {
    // Models with a never-recommended prefix are left out before ranking, so they can't appear
    // however high they score.
    if (starts_with_any(row.model, NEVER_RECOMMENDED_PREFIXES)) continue;
    // An unknown capability ranks every model at 0, which leaves the table order as the result.
    ranked.emplace_back(row.model, index < CAPABILITIES.size() ? row.scores[index] : 0);
  }
  // A stable sort keeps table order among equal scores, so ties go to the model listed first.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // ranked[:top_n]
  const auto size = static_cast<int64_t>(ranked.size());
  // Slice rules: a negative top_n drops that many from the end (7 models, top_n -2 gives 5), and a
  // top_n past the size is clamped to the size.
  int64_t stop = top_n < 0 ? std::max<int64_t>(0, size + top_n) : std::min(top_n, size);
  std::vector<std::string> out;
  for (int64_t i = 0; i < stop; ++i) out.push_back(ranked[static_cast<size_t>(i)].first);
  return out;
}

Json get_warning_messages(const std::string& locale) {
  const auto& messages = data().warning_messages;
  for (const auto& [key, texts] : messages) {
    // The locale must match a key exactly; otherwise the first entry's texts are returned.
    if (key == locale) return texts;
  }
  return messages.front().second;  // "en", first by the load check
}

bool _is_local(const std::string& provider) {
  // Providers named in _LOCAL_PROVIDERS count first; any other provider counts only when its
  // OpenAI-compatible preset exists and has kind "local".
  if (std::find(_LOCAL_PROVIDERS.begin(), _LOCAL_PROVIDERS.end(), provider) != _LOCAL_PROVIDERS.end()) return true;
  const openai_compat::Preset* p = openai_compat::preset(provider);
  return p != nullptr && p->kind == "local";
}

void to_json(Json& j, const Compatibility& c) {
  j = Json{{"score", c.score}, {"level", c.level}, {"is_local", c.is_local}, {"recommended_models", c.recommended_models}};
}

}  // namespace core::model_fit
