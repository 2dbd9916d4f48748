/*
 * Registers the side_rooms functions as the module "core.gamedev.side_rooms": the two jump tables,
 * the blank room, parse, check_game and build_godot with named arguments, where build_godot's last
 * four arguments are keyword-only.
 */
#include "core/gamedev/side_rooms/side_rooms.h"
#include "sdk/module.h"

namespace core::gamedev::side_rooms {

sdk::Module module() {
  return {"core.gamedev.side_rooms",
          {sdk::def("JUMP", [] { return JUMP(); }), sdk::def("DOUBLE", [] { return DOUBLE(); }),
           sdk::def("blank", [] { return blank(); }),
           sdk::def("parse", &parse, sdk::arg("rows"), sdk::arg("room_id")),
           sdk::def("check_game", &check_game, sdk::arg("parsed"), sdk::arg("pairs"), sdk::arg("name")),
           sdk::def("build_godot", &build_godot, sdk::arg("dest"), sdk::arg("parsed"), sdk::arg("links"), sdk::kw_only(),
                    sdk::arg("title"), sdk::arg("world"), sdk::arg("names"), sdk::arg("extra"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::side_rooms
