/*
 * Builds the table that exposes the supervisor's web helpers to the sdk by string name, with named
 * arguments and defaults. The routes function returns an empty list, so this module adds no HTTP
 * endpoints.
 */
#include "core/supervisor/functions.h"
#include "core/supervisor/web.h"

namespace core::supervisor {

// Each entry's registered name is identical to the C++ function it binds, leading underscores
// included, so renaming a function means updating its string here too; arg() entries give the
// parameters their call names.
std::vector<sdk::FunctionDef> web_functions() {
  using sdk::arg;
  using sdk::def;
  // Callers may omit arguments given defaults here: framework and project_type default to nullptr,
  // build_output to an empty string, pass_number to 1 and is_web to false. The two resolve_*
  // entries declare no arguments.
  return {
      def("resolve_supervisor_model", &resolve_supervisor_model),
      def("resolve_senior_model", &resolve_senior_model),
      def("auto_fix_web_patterns", &auto_fix_web_patterns, arg("workspace")),
      def("_alias_points_into_src", &_alias_points_into_src, arg("alias_targets")),
      def("_uses_client_hooks", &_uses_client_hooks, arg("content")),
      def("_component_imports", &_component_imports, arg("components")),
      def("_section_rank", &_section_rank, arg("name")),
      def("_jsx_elements", &_jsx_elements, arg("components"), arg("sep")),
      def("analyze_web_workspace", &analyze_web_workspace, arg("workspace"), arg("framework") = nullptr),
      def("analyze_build_output", &analyze_build_output, arg("build_output")),
      def("analyze_web_build_output", &analyze_web_build_output, arg("build_output")),
      def("build_fix_prompt_for_agent", &build_fix_prompt_for_agent, arg("task"), arg("workspace_tree"),
          arg("fix_instructions"), arg("file_contents"), arg("project_type") = nullptr),
      def("_guess_lang", &_guess_lang, arg("path")),
      def("_build_platform_rules", &_build_platform_rules, arg("project_type")),
      def("build_supervisor_prompt", &build_supervisor_prompt, arg("task"), arg("workspace_tree"), arg("issues"),
          arg("build_output") = "", arg("pass_number") = 1),
      def("build_senior_fix_prompt", &build_senior_fix_prompt, arg("task"), arg("workspace_tree"),
          arg("build_errors"), arg("file_contents"), arg("is_web") = false),
  };
}

// The web half declares no HTTP routes: the review loop calls these functions in-process.
std::vector<sdk::Route> routes(const sdk::ModuleContext&) { return {}; }

}  // namespace core::supervisor
