/*
 * Exposes behaviour.clean with `kind` and `size` passable only by keyword.
 */
#include "core/gamedev/world_map/world_map.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::gamedev::world_map {

sdk::Module module() {
  return {"core.gamedev.world_map",
          {sdk::def(
              "behaviour.clean",
              [](const qov::Json& raw, const std::string& kind, const std::vector<int64_t>& size) {
                // `size` arrives as a list and must hold exactly two numbers; [20, 12] becomes 20
                // columns and 12 rows.
                if (size.size() != 2) throw py::TypeError("size must be a pair (columns, rows)");
                return behaviour::clean(raw, kind, {size[0], size[1]});
              },
              sdk::arg("raw"), sdk::kw_only(), sdk::arg("kind"), sdk::arg("size"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::world_map
