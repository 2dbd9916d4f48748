/*
 * Registers the project tool functions under "core.project_tools", with routes as the third module
 * field. TOOLS and TEST_TIMEOUT_SECONDS are exposed as zero-argument functions, and the four count
 * parsers take raw runner output. run_tests defaults to no coverage and generate_changelog to a
 * limit of 100.
 */
#include "core/project_tools/project_tools.h"
#include "sdk/module.h"

namespace core::project_tools {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.project_tools",
          {
              def("TOOLS", [] { return TOOLS(); }),
              def("TEST_TIMEOUT_SECONDS", [] { return TEST_TIMEOUT_SECONDS; }),
              def("counts_from_pytest_junit", &counts_from_pytest_junit, arg("xml")),
              def("counts_from_go_json", &counts_from_go_json, arg("events")),
              def("counts_from_cargo", &counts_from_cargo, arg("output")),
              def("counts_from_node", &counts_from_node, arg("output")),
              def("test_command", [](const sdk::ModuleContext& ctx, const std::string& folder, bool with_coverage,
                                     const std::string& report) {
                    // folder and report arrive as strings and convert implicitly to the paths
                    // test_command takes.
                    return test_command(ctx, folder, with_coverage, report);
                  }, arg("folder"), arg("with_coverage"), arg("report")),
              def("run_tests", &run_tests, arg("project_path"), arg("with_coverage") = false),
              def("collect_metrics", &collect_metrics, arg("project_path")),
              def("generate_changelog", &generate_changelog, arg("project_path"), arg("limit") = 100),
          },
          routes,
          nullptr};
}

}  // namespace core::project_tools
