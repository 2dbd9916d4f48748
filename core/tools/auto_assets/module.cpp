/*
 * Registers both asset functions under core.tools.auto_assets, with project_type optional and null
 * when left out.
 */
#include "core/tools/auto_assets/auto_assets.h"
#include "sdk/module.h"

namespace core::tools::auto_assets {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.tools.auto_assets",
          {def("detect_project_type", &detect_project_type, arg("workspace")),
           def("generate_missing_assets", &generate_missing_assets, arg("workspace"), arg("app_name"),
               arg("project_type") = nullptr)},
          nullptr,
          nullptr};
}

}  // namespace core::tools::auto_assets
