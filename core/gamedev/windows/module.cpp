/*
 * Exposes install, which takes the Godot project folder and the concept canon, as the module's
 * only function.
 */
#include "core/gamedev/windows/windows.h"
#include "sdk/module.h"

namespace core::gamedev::windows {

sdk::Module module() {
  using sdk::arg;
  return {"core.gamedev.windows", {sdk::def("install", &install, arg("godot_dir"), arg("canon"))}, nullptr, nullptr};
}

}  // namespace core::gamedev::windows
