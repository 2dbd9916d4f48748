/*
 * Registers the ElevenLabs functions under core.gamedev.audio_elevenlabs for `qov-server call`.
 * Audio travels as text, so generate_sfx and generate_music return base64 of their MP3 bytes, and
 * to_array takes base64 that bytes_of decodes first; sfx_prompt's pair becomes a two-element
 * array.
 */
#include "core/gamedev/audio_elevenlabs/audio_elevenlabs.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::gamedev::audio_elevenlabs {

namespace {

// Audio travels through `qov-server call` as base64 text.
std::string bytes_of(const Json& v, const char* name) {
  // A value that is not a string is refused by its argument name as a "bytes" argument; text that
  // is not valid base64 raises ValueError instead.
  if (!v.is_string()) sdk::raise_argument_type(name, "bytes", v);
  auto raw = qov::fs::base64_decode(v.get<std::string>());
  if (!raw) throw py::ValueError(std::string(name) + " is not base64 text");
  return std::move(*raw);
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.gamedev.audio_elevenlabs",
          {def("API", [] { return API(); }),
           def("sfx_prompt",
               [](const Json& name, const Json& canon, const Json& style) {
                 auto [prompt, seconds] = sfx_prompt(name, canon, style);
                 // The pair becomes [prompt, seconds], for example ["A single jump sound effect…",
                 // 0.6].
                 return Json::array({prompt, seconds});
               },
               arg("name"), arg("canon"), arg("style")),
           def("generate_sfx",
               [](const sdk::ModuleContext& ctx, const Json& prompt, const Json& duration) {
                 return qov::fs::base64_encode(generate_sfx(ctx, prompt, duration));
               },
               arg("prompt"), arg("duration")),
           def("music_prompt", &music_prompt, arg("track"), arg("name"), arg("canon")),
           def("generate_music",
               [](const sdk::ModuleContext& ctx, const Json& prompt, const Json& length) {
                 return qov::fs::base64_encode(generate_music(ctx, prompt, length));
               },
               arg("prompt"), arg("length")),
           def("to_array", [](const Json& audio, bool mono) { return to_array(bytes_of(audio, "audio"), mono); },
               arg("audio"), arg("mono") = false),
           def("account", &account)},
          nullptr,
          nullptr};
}

}  // namespace core::gamedev::audio_elevenlabs
