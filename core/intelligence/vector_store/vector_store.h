// core.intelligence.vector_store — lessons found by meaning: the lessons of the agent runtime's learning store
// (the project's own and the general ones), ranked by how close their words are to a query.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/runtime/learning_store.h"

namespace sdk {
struct Module;
}

namespace core::intelligence::vector_store {

class VectorStore {
 public:
  // Over the shared agent runtime's lessons (raises when the runtime is not started).
  VectorStore();
  // Over a given store (tests, tools).
  explicit VectorStore(const sdk::runtime::LearningStore& store);

  // The `top_k` lessons closest to `query` (cosine similarity of their embeddings, closest first; equal scores
  // newest first), each {"id", "content", "category", "project_id", "score"}. Lessons with nothing in common with
  // the query (score 0) are left out.
  std::vector<qov::Json> search_lessons(const std::string& query, std::optional<int64_t> project_id = std::nullopt,
                                        int64_t top_k = 5) const;

 private:
  const sdk::runtime::LearningStore* store_;
};

sdk::Module module();

}  // namespace core::intelligence::vector_store
