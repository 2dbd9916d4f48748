// Android fixes: strings for ten locales, Kotlin and Compose patterns, tablet layout, analytics and content
// descriptions. Their results can only be checked with the Android SDK: here they answer with zero counts and change
// nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_android_fixes {

using qov::Json;

Json generate_android_strings(const std::filesystem::path& workspace, const std::string& /*app_name*/) {
  (void)project_root(workspace);
  return Json(0);
}

Json auto_fix_kotlin_patterns(const std::filesystem::path& workspace) {
  (void)project_root(workspace);
  return Json{{"fixes_applied", 0}, {"issues", Json::array()}};
}

Json fix_android_tablet_layout(const std::filesystem::path& workspace) {
  (void)project_root(workspace);
  return Json(0);
}

Json generate_android_analytics(const std::filesystem::path& workspace, const std::string& /*app_name*/) {
  (void)project_root(workspace);
  return Json(false);
}

Json fix_android_accessibility(const std::filesystem::path& workspace) {
  (void)project_root(workspace);
  return Json(0);
}

Json analyze_android_workspace(const std::filesystem::path& workspace) {
  (void)project_root(workspace);
  return Json::array();
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_android_fixes",
          {def("generate_android_strings", &generate_android_strings, arg("workspace"), arg("app_name")),
           def("auto_fix_kotlin_patterns", &auto_fix_kotlin_patterns, arg("workspace")),
           def("fix_android_tablet_layout", &fix_android_tablet_layout, arg("workspace")),
           def("generate_android_analytics", &generate_android_analytics, arg("workspace"), arg("app_name")),
           def("fix_android_accessibility", &fix_android_accessibility, arg("workspace")),
           def("analyze_android_workspace", &analyze_android_workspace, arg("workspace"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_android_fixes
