#include "core/gamedev/sound_canon/sound_canon.h"
#include "core/recipes/recipes.h"
#include "sdk/module.h"

namespace core::gamedev::sound_canon {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using Path = std::filesystem::path;
  return {"core.gamedev.sound_canon",
          {def("RIG", [] { return RIG().string(); }), def("TARGET_LUFS", [] { return TARGET_LUFS(); }),
           def("BUSES", [] { return BUSES(); }), def("EVENTS", [] { return EVENTS(); }),
           def("_FILE_EVENTS", [] { return _FILE_EVENTS(); }), def("_RECIPE", [] { return _RECIPE(); }),
           def("_THREAT_WORDS", [] { return _THREAT_WORDS(); }), def("ARPG_SOUNDS", [] { return ARPG_SOUNDS(); }),
           def("_recipe", [](const std::string& name) { return core::recipes::get(name); }, arg("name")),
           def("_SOUND", [] { return std::string(_SOUND); }), def("_CODEWORK", [] { return std::string(_CODEWORK); }),
           def("_existing", &_existing, arg("g")),
           def("_save_cfg", [](const Path& g, const Json& cfg) { _save_cfg(g, cfg); }, arg("g"), arg("cfg")),
           def("_slot", &_slot, arg("cfg"), arg("key")),
           def("_canon_path", [](const Path& g, const Json& name) { return _canon_path(g, name).string(); }, arg("g"),
               arg("name")),
           def("_canon", &_canon, arg("g")),
           def("_words", &_words, arg("name"), arg("words")),
           def("scan", &scan, arg("godot_dir")),
           def("threats", &threats, arg("godot_dir")),
           def("_mood", &_mood, arg("canon")),
           def("plan", &plan, arg("canon"), arg("cinema") = nullptr, arg("style") = nullptr, arg("levels") = nullptr,
               arg("events") = nullptr, arg("threats_found") = nullptr),
           def("plan_arpg", &plan_arpg, arg("canon"), arg("cinema") = nullptr),
           def("sources", &sources),
           def("render", &render, arg("godot_dir"), arg("p"), arg("variants") = 2),
           def("brief_line", &brief_line, arg("cfg")),
           def("asks_for_sound", &asks_for_sound, arg("prompt"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::sound_canon
