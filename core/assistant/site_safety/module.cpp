#include "core/assistant/site_safety/site_safety.h"
#include "sdk/module.h"

namespace core::assistant::site_safety {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.site_safety",
          {def("scan", [](const std::filesystem::path& folder) { return scan(folder); }, arg("folder")),
           def("scan_app", [](const std::filesystem::path& folder) { return scan_app(folder); }, arg("folder")),
           def("summary", [](const qov::Json& record) { return summary(record); }, arg("record")),
           def("app_summary", [](const qov::Json& record) { return app_summary(record); }, arg("record"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::site_safety
