/*
 * Exposes MOODS, build and install; build's `painted` can only be passed by keyword and defaults
 * to false.
 */
#include "core/gamedev/ui_theme/ui_theme.h"
#include "sdk/module.h"

namespace core::gamedev::ui_theme {

sdk::Module module() {
  using sdk::arg;
  return {"core.gamedev.ui_theme",
          {sdk::def("MOODS", [] { return MOODS(); }),
           sdk::def("build", &build, arg("canon"), sdk::kw_only(), arg("painted") = false),
           sdk::def("install", &install, arg("godot_dir"), arg("theme"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::ui_theme
