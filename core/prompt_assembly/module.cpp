/*
 * Registers the core.prompt_assembly module, binding prompt-building functions and the constant
 * tables to names with their argument names and defaults. Before that it registers the data check
 * to run at serve time. In build_system_prompt, task_text defaults to null and runtime_context is
 * keyword-only with an empty default.
 */
#include "core/prompt_assembly/prompt_assembly.h"
#include "sdk/module.h"

namespace core::prompt_assembly {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  sdk::on_serve_check([] { check_data(); });  // a missing role or text stops the server at start, not an agent at run time
  return {"core.prompt_assembly",
          {
              def("build_system_prompt",
                  [](const Json& agent, const std::optional<std::string>& task_text,
                     const std::string& runtime_context) {
                    // Calls the three-argument overload, which reads the store's current skill
                    // registry on every call, not once at registration.
                    return build_system_prompt(agent, task_text, runtime_context);
                  },
                  arg("agent"), arg("task_text") = nullptr, sdk::kw_only(), arg("runtime_context") = ""),
              def("detect_project_type", &detect_project_type, arg("task")),
              def("_detect_brief_complexity", &_detect_brief_complexity, arg("task_text")),
              def("_build_edit_scope_discipline", &_build_edit_scope_discipline),
              def("_build_lean_standards", &_build_lean_standards, arg("project_type")),
              def("_build_production_standards", &_build_production_standards, arg("task_text")),
              def("tables", &tables),
          },
          {},
          {}};
}

}  // namespace core::prompt_assembly
