/*
 * Exposes GENRES, fold and read_scenario as the module's callable functions, with fold taking `s`
 * and read_scenario taking `sentence`.
 */
#include "core/gamedev/style_catalog/style_catalog.h"
#include "sdk/module.h"

namespace core::gamedev::style_catalog {

sdk::Module module() {
  return {"core.gamedev.style_catalog",
          {sdk::def("GENRES", [] { return GENRES(); }), sdk::def("fold", &fold, sdk::arg("s")),
           sdk::def("read_scenario", &read_scenario, sdk::arg("sentence"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::style_catalog
