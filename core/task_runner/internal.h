// What the task runner's files share.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "core/task_runner/task_runner.h"
#include "lib/py/time.h"

namespace core::task_runner {

inline std::string iso_time(std::chrono::system_clock::time_point t) {
  return py::fromtimestamp(std::chrono::duration<double>(t.time_since_epoch()).count()).isoformat("seconds");
}
std::string now_text(const sdk::ModuleContext& ctx);

int64_t add_run(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& task, bool direct);
void finish_run(const sdk::ModuleContext& ctx, int64_t run_id, const std::string& status, const std::string& error);
// Runs a stopped server left "running" become "interrupted", their open work items "failed".
void close_orphan_runs(const sdk::ModuleContext& ctx);
int64_t add_work_item(const sdk::ModuleContext& ctx, int64_t project_id, int64_t run_id, int64_t agent_id,
                      const std::string& agent_name, const std::string& role, const std::string& title);

// The (provider, model) a run's agent works with: its own provider when it has a key (its model, moved by the
// project's model tier), else the project's quick-start model, else the first ready provider; nullopt when none.
std::optional<std::pair<std::string, std::string>> model_for(const Json& agent, const std::string& project_provider,
                                                             const std::string& project_model,
                                                             const std::string& model_tier);
// Whether a provider can answer now (a key, or a local Ollama that answers).
bool provider_ready(const std::string& provider);

// While one lives on a thread, provider_ready looks at each provider once: a task's agents mostly share one, and a
// look for a local Ollama waits up to half a second.
class ReadinessMemo {
 public:
  ReadinessMemo();
  ~ReadinessMemo();
  ReadinessMemo(const ReadinessMemo&) = delete;
  ReadinessMemo& operator=(const ReadinessMemo&) = delete;

 private:
  std::map<std::string, bool> seen_;
  ReadinessMemo* outer_;
  friend bool provider_ready(const std::string& provider);
};

}  // namespace core::task_runner
