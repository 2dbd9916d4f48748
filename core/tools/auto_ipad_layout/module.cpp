// iPad layout fixes of an iPhone app. They rewrite SwiftUI views that only Xcode can check: here the tool answers
// with zero counts and changes nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_ipad_layout {

using qov::Json;

Json fix_ipad_layout(const std::filesystem::path& workspace) {
  (void)project_root(workspace);
  return Json{{"fixes_applied", 0}, {"files_modified", 0}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {
      "core.tools.auto_ipad_layout", {def("fix_ipad_layout", &fix_ipad_layout, arg("workspace"))}, nullptr, nullptr};
}

}  // namespace core::tools::auto_ipad_layout
