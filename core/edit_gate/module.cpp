/*
 * Registers the edit gate's functions as the module "core.edit_gate". Each def binds a name to a
 * C++ function, names its arguments in order and gives the defaults a caller may leave out. `deep`
 * defaults to false wherever it appears. `wait_s` of runtime_smoke can only be passed by keyword,
 * after kw_only(). The HTTP side is not in this list: it is handed over through `routes`, which
 * builds the verify route.
 */
#include "core/edit_gate/edit_gate.h"
#include "sdk/module.h"

namespace core::edit_gate {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  namespace fs = std::filesystem;
  return {"core.edit_gate",
          {
              def("verify", &verify, arg("project_path"), arg("project_type") = nullptr,
                  arg("timeout") = VERIFIER_TIMEOUT_DEFAULT, arg("deep") = false),
              def("_which", &_which, arg("binary")),
              def("detect_project_type", &detect_project_type, arg("path")),
              def("_has_xcodegen_marker", &_has_xcodegen_marker, arg("yml")),
              def("_is_nextjs", &_is_nextjs, arg("pkg_json")),
              def("_run",
                  [](const std::vector<std::string>& cmd, const fs::path& cwd, double timeout) {
                    // A RunOutcome is returned as a four-item array in the order returncode,
                    // stdout tail, stderr summary, duration. The extra environment parameter of
                    // _run is not exposed here, so it keeps its default.
                    return to_json_tuple(_run(cmd, cwd, timeout));
                  },
                  arg("cmd"), arg("cwd"), arg("timeout")),
              def("_error_lines", &_error_lines, arg("text"), arg("limit") = 40),
              def("_verify_swift_package", &_verify_swift_package, arg("path"), arg("timeout")),
              def("_verify_typescript", &_verify_typescript, arg("path"), arg("timeout"), arg("label") = "typescript"),
              def("_verify_node", &_verify_node, arg("path"), arg("timeout")),
              def("_verify_python", &_verify_python, arg("path"), arg("timeout")),
              def("_verify_go", &_verify_go, arg("path"), arg("timeout")),
              def("_verify_rust", &_verify_rust, arg("path"), arg("timeout")),
              def("project_platform", &project_platform, arg("path")),
              def("_purge_build_output", &_purge_build_output, arg("path")),
              def("_xcodebuild_compile", &_xcodebuild_compile, arg("path"), arg("ptype")),
              def("_verify_ios_xcodegen", &_verify_ios_xcodegen, arg("path"), arg("timeout"), arg("deep") = false),
              def("_verify_ios_xcodeproj", &_verify_ios_xcodeproj, arg("path"), arg("timeout"), arg("deep") = false),
              def("runtime_smoke", &runtime_smoke, arg("path"), kw_only(), arg("wait_s") = 10.0),
              def("_pick_simulator", &_pick_simulator, arg("list_output")),
              def("_find_fresh_crash", &_find_fresh_crash, arg("dirs"), arg("app_name"), arg("since_ts")),
              def("android_toolchain_ready", &android_toolchain_ready),
              def("_verify_android", &_verify_android, arg("path"), arg("timeout"), arg("deep") = false),
              def("ensure_infoplist", &ensure_infoplist, arg("project_path")),
              def("ensure_main_compiled", &ensure_main_compiled, arg("project_path")),
              def("_safe_read", &_safe_read, arg("p")),
              def("_sources_block", &_sources_block, arg("text")),
              def("_build_sources_block", &_build_sources_block, arg("excludes")),
              def("feature_coverage", &feature_coverage, arg("workspace_path"), arg("symbols")),
              def("constants", &constants),
          },
          routes,
          nullptr};
}

}  // namespace core::edit_gate
