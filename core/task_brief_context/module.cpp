/*
 * Registers the task brief functions and tables under "core.task_brief_context" so they can be
 * called through the sdk registry; each def binds a C++ function or lambda to named arguments and
 * their defaults.
 */
#include "core/task_brief_context/task_brief_context.h"
#include "sdk/module.h"
#include "sdk/record.h"

namespace core::task_brief_context {

namespace {

// The skill pack table as a JSON list of [roles, packs] pairs, in table order.
Json pack_map() {
  Json out = Json::array();
  for (const auto& [roles, packs] : _SKILL_PACK_MAP()) out.push_back(Json::array({roles, packs}));
  return out;
}

}  // namespace

// TaskContext is registered as an identity function, so the registry's conversion of `fields` into
// a TaskContext, through from_json, does the work.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::ModuleContext;
  return {"core.task_brief_context",
          {
              // `db_session` crosses the registry as a truth value: given, the server's database is the session.
              def("build_task_brief_context",
                  [](const ModuleContext& ctx, int64_t project_id, const std::string& project_path,
                     const std::string& agent_role, const std::string& task_description,
                     const Json& previous_agent_outputs, const Json& db_session) {
                    // Any truthy db_session picks the context's database for the sources and turns
                    // on the steps that need it; a falsy one hands host a null database.
                    const bool use_db = sdk::py_truth(db_session);
                    return build_task_brief_context(BriefSources::host(use_db ? ctx.database() : nullptr), project_id,
                                                    project_path, agent_role, task_description,
                                                    previous_agent_outputs, use_db);
                  },
                  arg("project_id"), arg("project_path"), arg("agent_role"), arg("task_description") = "",
                  arg("previous_agent_outputs") = nullptr, arg("db_session") = nullptr),
              def("inject_context_into_prompt", &inject_context_into_prompt, arg("system_prompt"), arg("ctx")),
              def("_detect_missing_swift_scaffold_types", &_detect_missing_swift_scaffold_types,
                  arg("project_path")),
              def("TaskContext", [](const TaskContext& c) { return c; }, arg("fields") = Json::object()),
              def("_DESIGN_ROLES", [] { return _DESIGN_ROLES(); }),
              def("_SKILL_PACK_MAP", &pack_map),
              def("_SCAFFOLD_ROLES", [] { return _SCAFFOLD_ROLES(); }),
              def("_server_root", &_server_root),
          },
          nullptr,
          nullptr};
}

}  // namespace core::task_brief_context
