// core.gamedev.audio_elevenlabs — a game's sound effects and music made by the ElevenLabs service on the user's own
// account: the prompts built from the game's concept canon, the two generation calls, the answer turned into
// samples for the synthesizer's tools, and the account's subscription reading.
//
// The service is reached at ELEVENLABS_BASE_URL (default https://api.elevenlabs.io) with the user's key from the
// key store (ELEVENLABS_API_KEY), sent only over https or to a loopback address; every call is bounded by
// ELEVENLABS_TIMEOUT seconds (default 300). Anything the service refuses or fails at raises ElevenLabsError with
// the answer's status; no answer in time counts as 504, no connection as 503, no key as 401.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"

namespace core::gamedev::audio_elevenlabs {

using qov::Json;

class ElevenLabsError : public py::Exception {
 public:
  ElevenLabsError(int status, const std::string& message) : py::Exception(message), status(status) {}
  const char* type() const noexcept override { return "ElevenLabsError"; }
  int status;
};

// The service's base address, without a trailing "/".
std::string API();
// (prompt, seconds) for one effect: `name` the effect's name, `canon` the game's concept canon, `style` the effects'
// character ("8bit" or "soft").
std::pair<std::string, double> sfx_prompt(const Json& name, const Json& canon, const Json& style);
// The effect's audio (the answer's bytes, MP3) for `prompt` and `duration` seconds.
std::string generate_sfx(const sdk::ModuleContext& ctx, const Json& prompt, const Json& duration);
// The prompt of one music track from its planned record, its name and the concept canon.
std::string music_prompt(const Json& track, const Json& name, const Json& canon);
// The track's audio (MP3) for `prompt`, `length` seconds long.
std::string generate_music(const sdk::ModuleContext& ctx, const Json& prompt, const Json& length);
// The samples of an answer's audio at the synthesizer's rate: one channel when `mono`, else two. ValueError when
// the bytes are not audio.
audio_synth::Samples to_array(const std::string& audio, bool mono);
// The account's subscription: {tier, used, limit, resets}; `used` the characters used so far.
Json account(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::gamedev::audio_elevenlabs
