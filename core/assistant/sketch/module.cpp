/*
 * Registers the module "core.assistant.sketch" as a list of named callables with their argument
 * names, plus the route provider. Platformer constants are exposed as zero-argument functions, and
 * _dir's path is returned as a string so it fits into JSON.
 */
#include "core/assistant/sketch/sketch.h"
#include "sdk/module.h"

namespace core::assistant::sketch {

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.sketch",
          {def("_dir", [](const sdk::ModuleContext& ctx, const std::string& sid) { return qov::Json(_dir(ctx, sid).string()); },
               arg("sid")),
           def("get", &get, arg("sid")),
           def("save", &save, arg("sid"), arg("s")),
           def("read", &read, arg("sid")),
           def("approve", &approve, arg("sid")),
           def("platformer.read", &platformer::read, arg("s")),
           def("platformer.DEFAULT_STYLE", [] { return platformer::DEFAULT_STYLE; }),
           def("platformer.STYLES", [] { return platformer::STYLES(); }),
           def("platformer.strokes_of", &platformer::strokes_of, arg("canvas")),
           def("platformer.level_of", &platformer::level_of, arg("marks"), arg("strokes"), arg("look"), arg("title"),
               arg("brief")),
           def("platformer.STEP_WORDS", [] { return platformer::STEP_WORDS(); }),
           def("platformer.DETAIL_WORDS", [] { return platformer::DETAIL_WORDS(); }),
           def("room_edit.reading", &room_edit::reading, arg("s"), arg("room"))},
          routes,
          nullptr};
}

}  // namespace core::assistant::sketch
