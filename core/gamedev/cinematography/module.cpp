/*
 * Registers the look-card functions and tables under the module name core.gamedev.cinematography,
 * each def exposing one function by its own name with the header's defaults. Tables and constants
 * are wrapped in lambdas, so each call answers them afresh, and RIG_DIR crosses as a string. A
 * check at serve start reads the preset table once, so a broken table stops the server before any
 * call reaches it.
 */
#include "core/gamedev/cinematography/cinematography.h"
#include "sdk/module.h"

namespace core::gamedev::cinematography {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  sdk::on_serve_check([] { (void)PRESETS(); });  // a broken table stops the server at start
  return {"core.gamedev.cinematography",
          {def("PRESETS", [] { return PRESETS(); }), def("CAMERA_LANGUAGE", [] { return CAMERA_LANGUAGE(); }),
           def("_DIM_OF_STYLE", [] { return _DIM_OF_STYLE(); }), def("_WORD", [] { return _WORD(); }),
           def("RIG_DIR", [] { return RIG_DIR().string(); }), def("FULL", [] { return FULL; }),
           def("PARTIAL", [] { return PARTIAL; }), def("_ASK", [] { return std::string(_ASK); }),
           def("_WORK", [] { return std::string(_WORK); }), def("_fold", &_fold, arg("s")),
           def("support", &support, arg("preset_id")),
           def("camera_language", [](const Json& camera) { return camera_language(camera); }, arg("camera")),
           def("propose",
               [](const Json& canon, const Json& style, const std::string& idea, sdk::StrictInt count) {
                 // The count arrives as sdk::StrictInt and is handed to propose as its int64_t
                 // count.
                 return propose(canon, style, idea, count);
               },
               arg("canon") = nullptr, arg("style") = nullptr, arg("idea") = "", arg("count") = 3),
           def("config", &config, arg("preset_id"), arg("canon") = nullptr, arg("style") = nullptr,
               arg("overrides") = nullptr),
           def("apply", &apply, arg("godot_dir"), arg("cfg"), arg("canon_dir") = nullptr),
           def("targets", &targets, arg("cfg")), def("brief_line", &brief_line, arg("cfg")),
           def("asks_for_cinema", &asks_for_cinema, arg("prompt"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::cinematography
