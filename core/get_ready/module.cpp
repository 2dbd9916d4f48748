/*
 * Exposes the installer's catalogue and state functions.
 */
#include "core/get_ready/get_ready.h"
#include "sdk/module.h"

namespace core::get_ready {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.get_ready",
          {
              def("package_row", &package_row, arg("id")),
              def("catalog", &catalog),
              def("package_ready",
                  [](const sdk::ModuleContext& ctx, const std::string& id) { return package_ready(ctx.runtime_home, id); },
                  arg("id")),
              def("in_progress",
                  [](const sdk::ModuleContext& ctx, const std::string& id) { return in_progress(ctx.runtime_home, id); },
                  arg("id")),
              def("mark",
                  [](const sdk::ModuleContext& ctx, const std::string& id, const std::string& state) {
                    mark(ctx.runtime_home, id, state);
                  },
                  arg("id"), arg("state")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::get_ready
