#include "core/assistant/site_payments/site_payments.h"
#include "sdk/module.h"

namespace core::assistant::site_payments {

sdk::Module module() {
  return {"core.assistant.site_payments",
          {sdk::def("check_site", [](const std::filesystem::path& root) { return check_site(root); }, sdk::arg("root"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::site_payments
