/*
 * Registers the audio synthesis functions under the module name core.gamedev.audio_synth, binding
 * each one to named keyword arguments so callers can pass them by name. A few arguments carry
 * defaults: bass is on, shaker is off, variant is null and loop is off.
 */
#include "core/gamedev/audio_synth/audio_synth.h"
#include "sdk/module.h"

namespace core::gamedev::audio_synth {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // normalize and write are overloaded, so each is cast to its const-reference form to pick one
  // function whose address can be taken. The last two fields of the module are passed as null.
  return {"core.gamedev.audio_synth",
          {def("SR", [] { return SR; }),
           def("music", &music, arg("name"), arg("mood"), arg("tempo"), arg("bass") = true, arg("shaker") = false),
           def("action", &action, arg("name"), arg("mood"), arg("tempo")),
           def("ambience", &ambience, arg("kind")),
           def("sfx", &sfx, arg("recipe"), arg("style"), arg("variant") = nullptr),
           def("_reverb", &_reverb, arg("samples"), arg("decay"), arg("mix")),
           def("normalize", static_cast<Samples (*)(const Samples&, double)>(&normalize), arg("samples"),
               arg("target")),
           def("trim", &trim, arg("samples")),
           def("write", static_cast<void (*)(const std::filesystem::path&, const Samples&)>(&write), arg("path"),
               arg("samples")),
           def("read", &read, arg("path")),
           def("measure", &measure, arg("samples"), arg("loop") = false)},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::audio_synth
