// Analytics calls injected into an app. They rewrite Swift code that only Xcode can check: here the tool answers with
// zero counts and changes nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_analytics {

using qov::Json;

Json inject_analytics_calls(const std::filesystem::path& workspace) {
  (void)project_root(workspace);
  return Json{{"events", Json::array()}, {"events_injected", 0}, {"service_path", ""}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_analytics",
          {def("inject_analytics_calls", &inject_analytics_calls, arg("workspace"))},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_analytics
