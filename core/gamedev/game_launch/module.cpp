/*
 * Exposes the launch functions as "core.gamedev.game_launch". After args, the parameters are
 * keyword-only. On load, it registers end_all to run when the host stops, so engines still running
 * end with the server.
 */
#include "core/gamedev/game_launch/game_launch.h"
#include "sdk/module.h"

namespace core::gamedev::game_launch {

sdk::Module module() {
  using sdk::arg;
  return {"core.gamedev.game_launch",
          {sdk::def("CHECK", [] { return CHECK; }), sdk::def("TEST", [] { return TEST; }),
           sdk::def("PLAYER", [] { return PLAYER; }), sdk::def("engine", &engine),
           sdk::def("run", &run, arg("args"), sdk::kw_only(), arg("purpose"), arg("capture_output") = true,
                    arg("timeout") = nullptr, arg("text") = false),
           sdk::def("popen", &popen, arg("args"), sdk::kw_only(), arg("purpose"), arg("stdout") = "devnull",
                    arg("stderr") = "devnull")},
          nullptr,
          // Engines still running when the server stops end with it.
          [](const sdk::ModuleContext&) { sdk::on_host_stop([] { end_all(); }); }};
}

}  // namespace core::gamedev::game_launch
