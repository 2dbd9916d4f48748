/*
 * Registers the godot_project functions under core.gamedev.godot_project, together with the routes
 * built by routes(). The arg defaults make a caller who leaves them out use the current folder
 * ("."), registered projects only, and the StandaloneOSX target for builds.
 */
#include "core/gamedev/godot_project/godot_project.h"
#include "sdk/module.h"

namespace core::gamedev::godot_project {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.gamedev.godot_project",
          {
              def("is_web_page_game", &is_web_page_game, arg("path")),
              def("string_literal", &string_literal, arg("s")),
              def("scaffold", &scaffold, arg("name"), arg("root"), arg("canon")),
              def("_game_folder", &_game_folder, arg("project"), arg("project_path"), arg("registered_only") = true),
              def("detect_game", &detect_game, arg("project"), arg("project_path") = "."),
              def("game_platforms", &game_platforms),
              def("build_game", &build_game, arg("project"), arg("project_path") = ".",
                  arg("target_platform") = "StandaloneOSX"),
              def("test_game", &test_game, arg("project"), arg("project_path") = "."),
          },
          routes,
          {}};
}

}  // namespace core::gamedev::godot_project
