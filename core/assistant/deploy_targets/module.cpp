#include "core/assistant/deploy_targets/deploy_targets.h"
#include "sdk/module.h"

namespace core::assistant::deploy_targets {

sdk::Module module() {
  return {"core.assistant.deploy_targets", {sdk::def("TARGETS", [] { return TARGETS(); })}, nullptr, nullptr};
}

}  // namespace core::assistant::deploy_targets
