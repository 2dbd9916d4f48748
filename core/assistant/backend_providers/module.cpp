/*
 * Registers the backend_providers functions as a module; data defaults to a limit of 20 and a null
 * provider and root.
 */
#include "core/assistant/backend_providers/backend_providers.h"
#include "sdk/module.h"

namespace core::assistant::backend_providers {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.backend_providers",
          {def("LABELS", [] { return LABELS(); }), def("spec_line", &spec_line, arg("provider")),
           def("web_page_line", &web_page_line, arg("provider")),
           def("data", &data, arg("site"), arg("limit") = 20, arg("provider") = nullptr, arg("root") = nullptr)},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::backend_providers
