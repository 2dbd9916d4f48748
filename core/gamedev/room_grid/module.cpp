/*
 * Exposes the room grid's column and row limits, MAX_COLS and MAX_ROWS, through the module
 * core.gamedev.room_grid.
 */
#include "core/gamedev/room_grid/room_grid.h"
#include "sdk/module.h"

namespace core::gamedev::room_grid {

sdk::Module module() {
  return {"core.gamedev.room_grid",
          {sdk::def("MAX_COLS", [] { return MAX_COLS; }), sdk::def("MAX_ROWS", [] { return MAX_ROWS; })},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::room_grid
