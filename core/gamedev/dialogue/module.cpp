/*
 * Exposes only install, under core.gamedev.dialogue, with all four arguments required.
 */
#include "core/gamedev/dialogue/dialogue.h"
#include "sdk/module.h"

namespace core::gamedev::dialogue {

sdk::Module module() {
  using sdk::arg;
  return {"core.gamedev.dialogue",
          {sdk::def("install", &install, arg("godot_dir"), arg("art_dir"), arg("canon"), arg("design"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::dialogue
