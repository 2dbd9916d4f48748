#include "core/gamedev/godot_project/godot_project.h"
#include "sdk/module.h"

namespace core::gamedev::godot_project {

sdk::Module module() {
  return {"core.gamedev.godot_project",
          {sdk::def("is_web_page_game", &is_web_page_game, sdk::arg("path")),
           sdk::def("string_literal", &string_literal, sdk::arg("s")),
           sdk::def("scaffold", &scaffold, sdk::arg("name"), sdk::arg("root"), sdk::arg("canon"))},
          {},
          {}};
}

}  // namespace core::gamedev::godot_project
