#include "core/gamedev/room_layout/room_layout.h"
#include "sdk/module.h"

namespace core::gamedev::room_layout {

sdk::Module module() {
  return {"core.gamedev.room_layout",
          {sdk::def("parse", &parse, sdk::arg("text"), sdk::arg("room_id"), sdk::arg("cell")),
           sdk::def("check", &check, sdk::arg("parsed"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::room_layout
