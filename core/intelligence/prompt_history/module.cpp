/*
 * Exposes PromptHistory as module core.intelligence.prompt_history, with no routes and no start
 * hook. Each bound function builds a fresh PromptHistory over the server's database, so no history
 * object is kept between calls, and passes its arguments through unchanged. The defaults declared
 * here are what module callers get: source "manual", limit 20, min_tasks 3 for get_best_version
 * but 5 for check_regression, and threshold 0.15.
 */
#include "core/intelligence/prompt_history/prompt_history.h"
#include "sdk/database.h"
#include "sdk/module.h"

namespace core::intelligence::prompt_history {

namespace {

// The history over the server's database.
PromptHistory history(const sdk::ModuleContext& ctx) {
  // The factory lambda captures ctx by value and asks it for the database each time PromptHistory
  // opens one; no vector store is passed.
  return PromptHistory([ctx] { return ctx.database(); });
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::ModuleContext;
  return {"core.intelligence.prompt_history",
          {
              def("record_version",
                  [](const ModuleContext& ctx, int64_t agent_id, const std::string& agent_role, int64_t project_id,
                     const std::string& prompt_text, const std::string& source) {
                    // record_version is the only function declared with sdk::kw_only before its
                    // arguments; it returns the new version number, or nothing when recording
                    // failed.
                    return history(ctx).record_version(agent_id, agent_role, project_id, prompt_text, source);
                  },
                  sdk::kw_only(), arg("agent_id"), arg("agent_role"), arg("project_id"), arg("prompt_text"),
                  arg("source") = "manual"),
              def("get_history",
                  [](const ModuleContext& ctx, int64_t agent_id, int64_t project_id, int64_t limit) {
                    // Returns at most limit versions, newest first; the binding's default is 20.
                    return history(ctx).get_history(agent_id, project_id, limit);
                  },
                  arg("agent_id"), arg("project_id"), arg("limit") = 20),
              def("compare_versions",
                  [](const ModuleContext& ctx, const std::string& version_id_a, const std::string& version_id_b) {
                    // The two ids are version row ids (UUID strings), not version numbers.
                    return history(ctx).compare_versions(version_id_a, version_id_b);
                  },
                  arg("version_id_a"), arg("version_id_b")),
              def("get_best_version",
                  [](const ModuleContext& ctx, int64_t agent_id, int64_t project_id, int64_t min_tasks) {
                    // get_best_version requires 3 rewarded tasks by default, fewer than
                    // check_regression's 5.
                    return history(ctx).get_best_version(agent_id, project_id, min_tasks);
                  },
                  arg("agent_id"), arg("project_id"), arg("min_tasks") = 3),
              def("update_reward",
                  [](const ModuleContext& ctx, int64_t agent_id, int64_t project_id, double reward) {
                    // Nothing is returned: PromptHistory logs any failure and never passes it on.
                    history(ctx).update_reward(agent_id, project_id, reward);
                  },
                  arg("agent_id"), arg("project_id"), arg("reward")),
              def("check_regression",
                  [](const ModuleContext& ctx, int64_t agent_id, int64_t project_id, int64_t min_tasks,
                     double regression_threshold) {
                    // A regression is reported only when the drop exceeds regression_threshold,
                    // 0.15 by default.
                    return history(ctx).check_regression(agent_id, project_id, min_tasks, regression_threshold);
                  },
                  arg("agent_id"), arg("project_id"), arg("min_tasks") = 5, arg("regression_threshold") = 0.15),
          },
          nullptr,
          nullptr};
}

}  // namespace core::intelligence::prompt_history
