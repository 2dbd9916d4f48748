// core.task_brief_context — what an agent is told about the project and the work so far before it runs: the
// codebase overview, earlier agents' outputs, lessons, project settings, its tools, design references and skill
// packs, the paths it may not write, the Swift types a scaffold still lacks, and the task's estimated cost. Every
// source is optional; the record is rebuilt for every agent run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct Module;
struct ModuleContext;
template <class T>
class Record;
}  // namespace sdk

namespace core::task_brief_context {

using qov::Json;

// Context injected into agent system prompt before task execution.
struct TaskContext {
  std::string codebase_summary;
  std::string previous_outputs;
  std::string related_lessons;
  std::string project_config;
  std::string tool_section;
  std::string cost_estimate;
  std::string forbidden_paths;
  std::string design_inspiration;
  std::string skill_bundles;
  std::string scaffold_deps;
  bool budget_ok = true;
};
const sdk::Record<TaskContext>& record_of(const TaskContext*);
void to_json(Json& j, const TaskContext& c);
void from_json(const Json& j, TaskContext& c);

// ---- Tables -------------------------------------------------------------------------------------------------------

const std::vector<std::string>& _DESIGN_ROLES();
const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& _SKILL_PACK_MAP();
const std::vector<std::string>& _SCAFFOLD_ROLES();
// The seven configuration keys that may be shown, in their order.
const std::vector<std::string>& CONFIG_KEYS();

// ---- The sources ----------------------------------------------------------------------------------------------------

// Where the builder gets each section's material. host() wires the server's own components; tests replace one
// at a time. A source that raises fails its own step (or, for the tool section and the cost estimate, the call).
struct BriefSources {
  std::function<Json(const std::string& project_path, int64_t max_files)> index_codebase;
  std::function<Json(const std::string& query, int64_t project_id, int64_t top_k)> search_lessons;
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string& project_id)> config_rows;
  std::function<std::optional<std::string>(int64_t seq_id)> project_type;
  std::function<std::string(const std::string& agent_role)> tool_section;
  std::function<Json(const std::string& role, const std::optional<std::string>& project_type,
                     const std::string& task_description, int64_t n)>
      top_for_role;
  std::function<Json(const std::string& role, int64_t n)> recipes_for_role;
  std::function<Json()> platform_principles;
  std::function<std::string(const Json& inspirations, const Json& recipes, const Json& principles)>
      format_for_prompt;
  // {"forbidden_globs": [...], "file_exists": bool}
  std::function<Json(const std::string& project_path)> load_ignore;
  std::function<Json(const std::string& task_description, const std::string& model)> estimate_cost;
  // The folder holding `data/skill_bundles`.
  std::function<std::string()> server_root;

  // The server's components; `db` is the database the lesson search and the project queries need (may be null).
  static BriefSources host(std::shared_ptr<sdk::Database> db);
};

// The server folder (QOV_SERVER_ROOT when set, else share/qov/server beside the program's bin folder).
std::string _server_root();

// ---- The builder ----------------------------------------------------------------------------------------------------

// `use_database`: whether a database session is given (the lessons, the configuration section and the project-type
// hint need one). Raises TypeError for a `previous_agent_outputs` that is neither a list nor null, and for list
// entries that are not mappings.
TaskContext build_task_brief_context(const BriefSources& sources, int64_t project_id, const std::string& project_path,
                                     const std::string& agent_role, const std::string& task_description = "",
                                     const Json& previous_agent_outputs = nullptr, bool use_database = false);

// The prompt followed by the record's non-empty sections under "# Task Context (Auto-injected)" (the tool section
// last), then the cost estimate; the prompt unchanged when no section is filled.
std::string inject_context_into_prompt(const std::string& system_prompt, const TaskContext& ctx);

// The type names the app's "@main" entry point calls with an empty argument list that no struct, class, enum or
// actor of the project's Swift files declares; sorted, without repeats.
std::vector<std::string> _detect_missing_swift_scaffold_types(const std::string& project_path);

sdk::Module module();

}  // namespace core::task_brief_context
