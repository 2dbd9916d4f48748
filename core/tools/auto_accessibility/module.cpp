// Accessibility labels added to an app's views. They rewrite SwiftUI code that only Xcode can check: here the tool
// answers with zero counts and changes nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_accessibility {

using qov::Json;

Json fix_accessibility(const std::filesystem::path& workspace) {
  (void)project_root(workspace);
  return Json{{"labels_added", 0}, {"files_modified", 0}, {"warnings", Json::array()}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_accessibility",
          {def("fix_accessibility", &fix_accessibility, arg("workspace"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_accessibility
