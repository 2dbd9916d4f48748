/*
 * Registers motion_of as the only function of core.gamedev.hero_animation, with no routes. The
 * lambda receives the folder as a filesystem path.
 */
#include "core/gamedev/hero_animation/hero_animation.h"
#include "sdk/module.h"

namespace core::gamedev::hero_animation {

sdk::Module module() {
  return {"core.gamedev.hero_animation",
          {sdk::def("motion_of", [](const std::filesystem::path& folder) { return motion_of(folder); },
                    sdk::arg("folder"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::hero_animation
