#include "core/intelligence/vector_store/vector_store.h"

#include <algorithm>

#include "core/intelligence/prompt_history/vector_store.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "sdk/module.h"

namespace core::intelligence::vector_store {

namespace embed = core::intelligence::prompt_history;

VectorStore::VectorStore() : store_(&core::runtime::orchestrator::get_runtime()->learning) {}

VectorStore::VectorStore(const sdk::runtime::LearningStore& store) : store_(&store) {}

std::vector<qov::Json> VectorStore::search_lessons(const std::string& query, std::optional<int64_t> project_id,
                                                   int64_t top_k) const {
  std::vector<qov::Json> out;
  if (top_k <= 0) return out;
  const std::vector<double> q = embed::local_embed_text(query);
  struct Scored {
    double score;
    const sdk::runtime::Lesson* lesson;
  };
  // Newest first, as the store gives them; a stable sort keeps that order among equal scores.
  const std::vector<sdk::runtime::Lesson> lessons = store_->lessons(project_id, "", SIZE_MAX);
  std::vector<Scored> scored;
  for (const auto& l : lessons) {
    const double s = embed::local_cosine_similarity(q, embed::local_embed_text(l.text));
    if (s > 0) scored.push_back({s, &l});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  for (const auto& s : scored) {
    if (static_cast<int64_t>(out.size()) >= top_k) break;
    out.push_back(qov::Json{{"id", s.lesson->id},
                            {"content", s.lesson->text},
                            {"category", s.lesson->category},
                            {"project_id", s.lesson->project_id ? qov::Json(*s.lesson->project_id) : qov::Json()},
                            {"score", s.score}});
  }
  return out;
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.intelligence.vector_store",
          {def(
              "search_lessons",
              [](const std::string& query, const std::optional<int64_t>& project_id, int64_t top_k) {
                return VectorStore().search_lessons(query, project_id, top_k);
              },
              arg("query"), sdk::kw_only(), arg("project_id") = nullptr, arg("top_k") = 5)},
          nullptr,
          nullptr};
}

}  // namespace core::intelligence::vector_store
