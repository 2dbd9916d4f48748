/*
 * Publishes the platformer room builder as the module "core.gamedev.platformer_room": the kit
 * constants, the kit folder as a string, and each step of building a room. add_terrain and
 * add_things change a scene in place, so each is wrapped to work on a copy and to return {result:
 * count, scene: changed copy}. Callers must carry the returned scene on to the next step and
 * finally to write_scene.
 */
#include "core/gamedev/platformer_room/platformer_room.h"
#include "sdk/module.h"

namespace core::gamedev::platformer_room {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // The scene under construction travels as JSON and comes back changed beside the count.
  auto adding = [](std::int64_t (*add)(qov::Json&, const qov::Json&)) {
    // The copy leaves the caller's scene unchanged. If add throws, nothing is returned, so no
    // half-filled scene reaches the caller.
    return [add](const qov::Json& scene, const qov::Json& level) {
      qov::Json changed = scene;
      const std::int64_t n = add(changed, level);
      return qov::Json{{"result", n}, {"scene", changed}};
    };
  };
  return {"core.gamedev.platformer_room",
          {def("KIT", [] { return KIT; }), def("ROOMS", [] { return ROOMS; }),
           def("KIT_DIR", [] { return KIT_DIR().string(); }),
           def("write_kit", &write_kit, arg("dest")), def("slug", &slug, arg("name")),
           def("start_scene", &start_scene, arg("level"), arg("name")),
           def("add_terrain", adding(&add_terrain), arg("scene"), arg("level")),
           def("add_things", adding(&add_things), arg("scene"), arg("level")),
           def("write_scene", &write_scene, arg("dest"), arg("scene"), arg("level"), arg("name"),
               arg("new_project") = false),
           def("look_of", &look_of, arg("level")), def("paint", &paint, arg("dest"), arg("level"), arg("name"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::platformer_room
