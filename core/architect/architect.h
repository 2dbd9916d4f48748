// core.architect — the optional model-driven layer beside the conductor: with a model of its own choice, reached
// through a fixed fallback order of providers, it analyses a task before the agents run, reviews each phase and
// the finished task (keeping its lessons), verifies a task against its project folder, suggests system
// improvements from the stored lessons, describes system fixes and rewrites agent prompts.
//
// One Architect per server process (init_architect at start, get_architect later). Its methods may be called from
// any number of threads at once: the provider choice of a call is returned by the detection that made it (never
// read back from shared state), the call counter is atomic, and every method that calls a model takes a stop token
// that aborts the transfer in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/architect/providers.h"
#include "lib/json_fwd.h"

namespace core::config {
class ConfigRepo;
}
namespace core::runtime::learning {
class LearningStore;
}

namespace core::architect {

using qov::Json;

// ---- records ------------------------------------------------------------------------------------------------------

struct TaskAnalysis {
  std::string complexity = "medium";
  std::string task_type;
  std::vector<std::string> risks;
  std::vector<Json> recommended_team;
  std::map<int64_t, std::string> agent_instructions;  // agent id -> instruction
  std::vector<std::string> phase_hints;
  int64_t estimated_phases = 0;
  double confidence = 0.0;
  std::string rewritten_prompt;
  std::string icon_description;
};

struct PhaseReview {
  double quality_score = 0.0;
  std::vector<std::string> issues;
  std::map<int64_t, std::string> corrections;  // agent id -> correction
  std::vector<Json> should_reinvoke;           // {"agent_name", "reason"} as the model gave them
  std::string downstream_context;
};

struct PostTaskReview {
  bool success = true;
  double quality_score = 0.0;
  std::vector<Json> lessons;              // {"category", "summary", "detail", "severity"}
  std::vector<Json> prompt_improvements;  // {"agent_role", "improvement"}
  std::vector<std::string> workflow_suggestions;
};

struct SystemSuggestion {
  std::string category;
  std::string title;
  std::string description;
  std::string priority = "medium";
  bool auto_applicable = false;
  Json change = Json::object();
};

void to_json(Json& j, const TaskAnalysis& v);
void to_json(Json& j, const PhaseReview& v);
void to_json(Json& j, const PostTaskReview& v);
void to_json(Json& j, const SystemSuggestion& v);

// ---- the architect ------------------------------------------------------------------------------------------------

// A provider id and a model id.
using ProviderModel = std::pair<std::string, std::string>;

class Architect {
 public:
  // "analyze", "review", "post_task" and "suggest".
  static const std::map<std::string, std::string>& DEFAULT_PROMPTS();

  explicit Architect(std::string llm_provider = "claude", std::string llm_model = "",
                     std::shared_ptr<const core::config::ConfigRepo> config_repo = nullptr,
                     std::shared_ptr<core::runtime::learning::LearningStore> learning = nullptr, bool enabled = true);

  bool enabled() const { return enabled_; }
  const core::config::ConfigRepo* config_repo() const { return config_repo_.get(); }
  core::runtime::learning::LearningStore* learning() const { return learning_.get(); }

  // The system prompt for a prompt key: a custom one from the configuration (kept once found), else the default.
  std::string _get_prompt(const std::string& key);

  // Agent records: objects with "id", "name", "role". Agent results: objects with "agent_name", "role", "success",
  // "response", "duration_ms", "error".
  TaskAnalysis analyze_task(const std::string& task_prompt, const Json& available_agents,
                            const std::string& project_context = "", std::stop_token stop = {});
  PhaseReview review_phase(int64_t phase_priority, const Json& phase_results, const std::string& task_prompt,
                           const Json& all_agents, std::stop_token stop = {});
  PostTaskReview post_task_review(const std::string& task_prompt, const Json& all_results, bool build_success = true,
                                  bool deploy_success = true, int64_t project_id = 0, std::stop_token stop = {});
  std::vector<SystemSuggestion> suggest_improvements(int64_t project_id = 0, std::stop_token stop = {});
  // `lessons`: a list of records with "summary".
  std::string optimize_prompt(const std::string& agent_role, const std::string& current_prompt, const Json& lessons,
                              const std::string& feedback = "", std::stop_token stop = {});
  Json verify_task(const std::string& task_prompt, const Json& all_results, const Json& file_results,
                   const std::string& workspace, bool build_succeeded = true, std::stop_token stop = {});
  std::string _verify_file_structure(const std::string& task_prompt, const Json& file_results,
                                     const std::string& workspace) const;
  Json apply_system_fix(const std::string& fix_description, int64_t project_id = 0, std::stop_token stop = {});

  // One system prompt and one user message to the architect's model, with the provider fallback; raises
  // py::RuntimeError "Architect: no LLM provider available" when every provider failed, CallCancelled when `stop`
  // was triggered.
  std::string _call_llm(const std::string& system_prompt, const std::string& user_message, std::stop_token stop = {});
  // The attempts _call_llm would make now (the override's one, or the first attempt and the fallbacks), with the
  // detection's side effects; for the status and for tests.
  std::vector<ProviderModel> _attempts();

  std::string _call_claude(const std::string& model, const std::string& system, const std::string& user,
                           std::stop_token stop = {});
  std::string _call_gemini(const std::string& model, const std::string& system, const std::string& user,
                           std::stop_token stop = {});
  std::string _call_openrouter(const std::string& model, const std::string& system, const std::string& user,
                               std::stop_token stop = {});
  std::string _call_openai(const std::string& model, const std::string& system, const std::string& user,
                           std::stop_token stop = {});
  std::string _call_ollama(const std::string& model, const std::string& system, const std::string& user,
                           std::stop_token stop = {});

  // The model id to use; also sets the provider shown by stats. detect() returns both of the pair it chose.
  std::string _detect_best_model();
  ProviderModel detect();

  // The JSON object in a reply (whole, fenced, or between the outer braces); an empty object when there is none,
  // null for the reply null; py::TypeError for JSON of another kind.
  static Json _parse_json(const std::string& text);

  void _persist_lessons(const Json& lessons, int64_t project_id);

  // {"enabled", "provider", "model", "calls", "custom_prompts"}.
  Json stats() const;

 private:
  std::string call_one(const std::string& provider, const std::string& model, const std::string& system,
                       const std::string& user, std::stop_token stop);
  std::optional<std::string> config_value(const std::string& key) const;
  std::string key_for(const std::string& config_key, const std::string& env, const std::string& default_name) const;

  mutable std::mutex mu_;  // guards provider_ and custom_prompts_
  std::string provider_;
  const std::string model_;
  std::shared_ptr<const core::config::ConfigRepo> config_repo_;
  std::shared_ptr<core::runtime::learning::LearningStore> learning_;
  const bool enabled_;
  std::atomic<int64_t> call_count_{0};
  std::vector<std::pair<std::string, std::string>> custom_prompts_;  // in the order found
};

// The developer's pinned (provider, model) for `role`, or nothing; never raises.
std::optional<ProviderModel> _get_override(const std::string& role);

// Creates the server's architect (replacing any earlier one) and returns it. `enabled` unset: enabled when a Claude
// or OpenAI key is found (the user's, or a platform default where allowed) or a local Ollama server answers.
std::shared_ptr<Architect> init_architect(std::shared_ptr<const core::config::ConfigRepo> config_repo = nullptr,
                                          std::shared_ptr<core::runtime::learning::LearningStore> learning = nullptr,
                                          std::optional<bool> enabled = std::nullopt);
// The server's architect, or null before init_architect.
std::shared_ptr<Architect> get_architect();

// {"initialized", "enabled", "provider", "model", "calls", "custom_prompts"} as the status route answers.
Json architect_status();

}  // namespace core::architect
