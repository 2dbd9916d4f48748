// Picture and animation jobs read from a chat prompt, and the models measured best at them.
#include <algorithm>

#include "core/model_fit/model_fit.h"
#include "core/model_fit/tables.h"
#include "lib/py/str.h"

namespace core::model_fit {

const std::vector<JobWords>& _JOB_WORDS() {
  static const std::vector<JobWords> table = {
      {"tileset", {"tileset", "tile set", "karo", "zemin seti"}},
      {"pixel_character", {"walk cycle", "yuruyus", "walk", "karakter", "character", "hero", "npc", "sprite"}},
      {"animated_scene", {"sahne", "scene", "animasyon", "animation", "prop", "agac", "tree"}},
  };
  return table;
}

const std::vector<JobRecommendation>& JOB_RECOMMENDATIONS() { return data().jobs; }

std::string fold_text(const std::string& text) {
  // The Turkish dotless ı and dotted İ first: NFKD would leave ı alone and split İ into I and a dot above.
  std::string t = py::replace(py::replace(text, "\u0131", "i"), "\u0130", "i");
  return py::lower(py::strip_accents(t));
}

std::optional<std::string> job_for_text(const std::string& text) {
  const std::string folded = fold_text(text);
  auto occurs = [&](std::string_view word) { return folded.find(word) != std::string::npos; };
  if (std::none_of(SIGNAL_WORDS.begin(), SIGNAL_WORDS.end(), occurs)) return std::nullopt;
  for (const auto& row : _JOB_WORDS()) {
    if (std::any_of(row.words.begin(), row.words.end(), occurs)) return std::string(row.job);
  }
  return "pixel_draft";
}

std::optional<JobRecommendation> recommended_for_job(const std::string& job) {
  for (const auto& row : data().jobs) {
    if (row.job != job) continue;
    JobRecommendation out = row;
    if (out.evidence.empty()) out.evidence = std::string(DEFAULT_JOB_EVIDENCE);
    return out;
  }
  return std::nullopt;
}

void to_json(Json& j, const JobRecommendation& r) {
  j = Json::object();
  j["label"] = r.label;
  j["best"] = r.best;
  j["avoid"] = r.avoid;
  j["why"] = r.why;
  j["job"] = r.job;
  j["evidence"] = r.evidence;
}

}  // namespace core::model_fit
