#include "core/net_guard/net_guard.h"
#include "lib/json.h"
#include "sdk/module.h"

namespace core::net_guard {

sdk::Module module() {
  return {"core.net_guard",
          {sdk::def("why_blocked", [](const std::string& url) -> qov::Json {
                      auto reason = why_blocked(url);
                      if (!reason) return nullptr;
                      return *reason;
                    }, sdk::arg("url"))},
          nullptr,
          nullptr};
}

}  // namespace core::net_guard
