/*
 * Exposes the fixed theme table and theme resolution as the module core.gamedev.platformer_themes,
 * with resolve taking one argument, theme.
 */
#include "core/gamedev/platformer_themes/platformer_themes.h"
#include "sdk/module.h"

namespace core::gamedev::platformer_themes {

sdk::Module module() {
  return {"core.gamedev.platformer_themes",
          {sdk::def("THEMES", [] { return THEMES(); }), sdk::def("resolve", &resolve, sdk::arg("theme"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::platformer_themes
