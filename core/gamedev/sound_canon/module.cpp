/*
 * Builds the table that exposes the sound canon to Python as module "core.gamedev.sound_canon".
 * Constants become zero-argument functions, and each function is bound with its argument names and
 * defaults so Python callers may pass them by keyword. Paths handed back to Python are turned into
 * strings first. Context parameters such as the one `_el_sfx` takes are not among the named
 * arguments, so callers supply only the listed ones.
 */
#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "core/recipes/recipes.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::gamedev::sound_canon {

// The defaults given by `arg(...) = value` are what Python sees when a keyword is left out, for
// example variants 2 for render and source "qov_free" for try_another.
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
           def("wire", &wire, arg("godot_dir"), arg("events")),
           def("unwire_duplicates", &unwire_duplicates, arg("godot_dir")),
           def("check", &check, arg("godot_dir")),
           def("res", [](const Path& godot_dir, const Json& path) { return res(godot_dir, path).string(); },
               arg("godot_dir"), arg("path")),
           def("install", &install, arg("godot_dir")),
           def("apply", &apply, arg("root"), arg("p")),
           def("apply_arpg", &apply_arpg, arg("root"), arg("p")),
           def("sound_map", &sound_map, arg("godot_dir")),
           def("set_lock", &set_lock, arg("godot_dir"), arg("key"), arg("locked")),
           def("try_another", &try_another, arg("godot_dir"), arg("key"), arg("source") = "qov_free"),
           def("replace",
               [](const Path& godot_dir, const Json& key, const Json& data, const Json& filename) {
                 // Each argument is checked before any decoding, so a wrong kind raises TypeError
                 // naming the argument as Python would, with "bytes" named for data.
                 if (!key.is_string()) sdk::raise_argument_type("key", "str", key);
                 if (!data.is_string()) sdk::raise_argument_type("data", "bytes", data);
                 if (!filename.is_string()) sdk::raise_argument_type("filename", "str", filename);
                 auto raw = qov::fs::base64_decode(data.get<std::string>());  // bytes travel as base64
                 // Text that does not decode raises ValueError, and nothing reaches replace.
                 if (!raw) throw py::ValueError("data is not base64 text");
                 return replace(godot_dir, key, *raw, filename);
               },
               arg("godot_dir"), arg("key"), arg("data"), arg("filename")),
           def("_el_sfx",
               [](const sdk::ModuleContext& ctx, const Path& g, const Json& cfg, const Json& ev, const Json& take) {
                 // Forwarded unchanged; the wrapper exists so `take` can default to 0.
                 return _el_sfx(ctx, g, cfg, ev, take);
               },
               arg("g"), arg("cfg"), arg("ev"), arg("take") = 0),
           def("apply_elevenlabs", &apply_elevenlabs, arg("godot_dir"), arg("keys") = nullptr, arg("music") = true),
           def("brief_line", &brief_line, arg("cfg")),
           def("asks_for_sound", &asks_for_sound, arg("prompt"))},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::sound_canon
