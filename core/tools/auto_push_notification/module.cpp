// A push notification service added to an app. It needs the platform's SDK (Xcode, the Android SDK) to build and
// check: here the tool answers that it made nothing and changes nothing.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/tools/project_files.h"
#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::tools::auto_push_notification {

using qov::Json;

Json inject_push_notification(const std::filesystem::path& workspace, const std::string& /*app_name*/,
                              const std::optional<std::string>& /*project_type*/) {
  (void)project_root(workspace);
  return Json{{"success", false}, {"files_created", Json::array()}};
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_push_notification",
          {def("inject_push_notification", &inject_push_notification, arg("workspace"), arg("app_name"),
               arg("project_type") = nullptr)},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_push_notification
