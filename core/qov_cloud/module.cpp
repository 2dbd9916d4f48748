// core.qov_cloud — where a schedule's runs happen. This host has no cloud peer, so every schedule runs here.
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "sdk/module.h"

namespace core::qov_cloud {

using qov::Json;

// Whether the schedule's runs happen on this machine.
bool runs_here(const Json& /*schedule*/) { return true; }

sdk::Module module() {
  return {"core.qov_cloud", {sdk::def("runs_here", &runs_here, sdk::arg("s"))}, nullptr, nullptr};
}

}  // namespace core::qov_cloud
