/*
 * Registers decide, deploy_command and published_address under core.assistant.outward with their
 * named arguments; decide is wrapped in a forwarding lambda, the others are bound directly.
 */
#include "core/assistant/outward/outward.h"
#include "sdk/module.h"

namespace core::assistant::outward {

sdk::Module module() {
  return {"core.assistant.outward",
          {sdk::def("decide", [](const std::string& approval_id, bool allow) { return decide(approval_id, allow); },
                    sdk::arg("approval_id"), sdk::arg("allow")),
           sdk::def("deploy_command", &deploy_command, sdk::arg("deploy"), sdk::arg("root"), sdk::arg("name")),
           sdk::def("published_address", &published_address, sdk::arg("output"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::outward
