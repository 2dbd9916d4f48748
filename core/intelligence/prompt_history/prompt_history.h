// core.intelligence.prompt_history — the versions of each agent's system prompt on each project, with the running
// average of the task rewards each version collected while it was the newest, in the server's database (table
// prompt_versions).
//
// PromptHistory never raises to its caller for a failure inside an operation: it logs through
// "qov.intelligence.prompt_history" and returns the operation's empty value. Version numbers and rewards are
// written by single SQL statements under the unique key (agent_id, project_id, version), so concurrent writers
// for one pair lose nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/intelligence/prompt_history/vector_store.h"
#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::intelligence::prompt_history {

using qov::Json;

// Gives the database to work in; called once per operation.
using SessionFactory = std::function<std::shared_ptr<sdk::Database>()>;

// The schema of the table, applied by the first operation on a database.
void ensure_schema(sdk::Database& db);

class PromptHistory {
 public:
  // Without a factory every operation returns its empty value at once and touches nothing.
  explicit PromptHistory(SessionFactory session_factory = nullptr, VectorStore vectors = VectorStore::local());

  // The new version number of the pair, or none on failure.
  std::optional<int64_t> record_version(int64_t agent_id, const std::string& agent_role, int64_t project_id,
                                        const std::string& prompt_text, const std::string& source = "manual") const;
  // History entries, newest first, at most `limit`.
  Json get_history(int64_t agent_id, int64_t project_id, int64_t limit = 20) const;
  // The comparison record, {"error": ...}, or {} without a factory.
  Json compare_versions(const std::string& version_id_a, const std::string& version_id_b) const;
  // The best-version record, or null.
  Json get_best_version(int64_t agent_id, int64_t project_id, int64_t min_tasks = 3) const;
  // Credits `reward` to the pair's newest version.
  void update_reward(int64_t agent_id, int64_t project_id, double reward) const;
  // The regression record when the newest version's average fell more than the threshold below the previous
  // one's, else null.
  Json check_regression(int64_t agent_id, int64_t project_id, int64_t min_tasks = 5,
                        double regression_threshold = 0.15) const;

 private:
  std::shared_ptr<sdk::Database> open() const;

  SessionFactory session_factory_;
  VectorStore vectors_;
};

sdk::Module module();

}  // namespace core::intelligence::prompt_history
