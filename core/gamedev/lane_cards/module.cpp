/*
 * Registers the lane_cards functions with no routes. It also installs a serve check that reads
 * CARDS, so a table that fails its checks stops the server at start instead of on the first
 * request.
 */
#include "core/gamedev/lane_cards/lane_cards.h"
#include "sdk/module.h"

namespace core::gamedev::lane_cards {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  sdk::on_serve_check([] { (void)CARDS(); });  // a broken table stops the server at start
  return {"core.gamedev.lane_cards",
          {def("CARDS", [] { return CARDS(); }), def("WORKER_LANES", [] { return WORKER_LANES(); }),
           def("ARBITER_SEAT", [] { return ARBITER_SEAT(); }), def("get_card", &get_card, arg("key")),
           def("all_cards", &all_cards), def("render_markdown", &render_markdown, arg("card"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::lane_cards
