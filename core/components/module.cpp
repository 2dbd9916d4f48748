/*
 * Registers core.components with one function, MFLUX_VENV, resolved against each call context's
 * runtime home; the two remaining fields stay null.
 */
#include "core/components/components.h"
#include "sdk/module.h"

namespace core::components {

sdk::Module module() {
  return {"core.components",
          {sdk::def("MFLUX_VENV", [](const sdk::ModuleContext& ctx) { return MFLUX_VENV(ctx.runtime_home); })},
          nullptr,
          nullptr};
}

}  // namespace core::components
