/*
 * Publishes the level plan card as the module "core.gamedev.level_plan_cards", with its functions
 * and tables under the same names as in the header. Tables and constants are exposed as
 * zero-argument calls. BLOCKS_DIR comes back as a path string, and the two patterns come back as
 * strings. Before the server serves, a check loads the mechanics table, so a table that cannot be
 * read stops start-up rather than the first call. Defaults callers may omit: canon=null and
 * count=3 for propose, idea="" for evaluate.
 */
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "sdk/module.h"

namespace core::gamedev::level_plan_cards {

sdk::Module module() {
  sdk::on_serve_check([] { (void)MECHANICS(); });  // a broken table stops the server at start
  return {"core.gamedev.level_plan_cards",
          {sdk::def("MECHANICS", [] { return MECHANICS(); }), sdk::def("BASE", [] { return BASE(); }),
           sdk::def("_SUPPORT", [] { return _SUPPORT(); }), sdk::def("_FINALE", [] { return _FINALE(); }),
           sdk::def("_TITLES", [] { return _TITLES(); }), sdk::def("FULL", [] { return FULL; }),
           sdk::def("PARTIAL", [] { return PARTIAL; }),
           sdk::def("BLOCKS_DIR", [] { return BLOCKS_DIR().string(); }),
           sdk::def("_ASK", [] { return std::string(_ASK); }), sdk::def("_WORK", [] { return std::string(_WORK); }),
           sdk::def("_fold", &_fold, sdk::arg("s")), sdk::def("blocks_provided", &blocks_provided),
           sdk::def("status", &status, sdk::arg("mid")), sdk::def("themes", &themes, sdk::arg("text")),
           sdk::def("_level",
                    [](sdk::TruncatedInt n, const std::string& title, const std::string& role,
                       const std::vector<std::string>& mechanics, const std::vector<std::string>& fresh) {
                      // The fifth argument is published as "new", a C++ keyword, so the C++ side
                      // names it fresh. The n argument arrives through sdk::TruncatedInt and is
                      // handed on as the int64_t that _level takes.
                      return _level(n, title, role, mechanics, fresh);
                    },
                    sdk::arg("n"), sdk::arg("title"), sdk::arg("role"), sdk::arg("mechanics"), sdk::arg("new")),
           sdk::def("propose",
                    [](const std::string& idea, const Json& canon, sdk::TruncatedInt count) {
                      // count reaches propose the same way, through sdk::TruncatedInt, with the
                      // published default of 3.
                      return propose(idea, canon, count);
                    },
                    sdk::arg("idea"), sdk::arg("canon") = nullptr, sdk::arg("count") = 3),
           sdk::def("evaluate", &evaluate, sdk::arg("levels"), sdk::arg("idea") = ""),
           sdk::def("asks_for_levels", &asks_for_levels, sdk::arg("prompt"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::level_plan_cards
