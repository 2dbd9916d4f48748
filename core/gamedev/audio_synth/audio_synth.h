// core.gamedev.audio_synth — Qov's own sound synthesizer: looping music and adaptive-state tracks, ambience beds and
// sound effects made from oscillators, noise and filters, and the tools around them (reverb, loudness
// normalisation with a peak limiter, trimming, measuring, reading and writing WAV and Ogg Vorbis files).
//
// Nothing is kept between calls: each call seeds its own generator (SplitMix64 from the FNV-1a hash of its seed
// text), so the same inputs give the same samples on every machine. Through `qov-server call`, samples travel as
// {"channels": n, "samples": base64 of little-endian float32, interleaved} at SR samples a second.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/module_context.h"

namespace core::gamedev::audio_synth {

using qov::Json;

inline constexpr int64_t SR = 44100;

struct Samples {
  int channels = 1;
  std::vector<float> data;  // interleaved
  size_t frames() const { return channels > 0 ? data.size() / static_cast<size_t>(channels) : 0; }
  size_t size() const { return frames(); }
};
void to_json(Json& j, const Samples& s);
void from_json(const Json& j, Samples& s);
inline const char* arg_type_name(const Samples*) { return "Samples"; }

// One looping music track. `name` seeds the melody; `mood` is one of title, cozy, tense, upbeat, finale, danger,
// boss (another mood is composed as cozy); `tempo` in beats a minute.
Samples music(const std::string& name, const std::string& mood, double tempo, bool bass = true, bool shaker = false);
// One looping adaptive-state track (danger, boss...), seeded by `name`.
Samples action(const std::string& name, const std::string& mood, double tempo);
// One ambience loop: night_forest, day_forest, cave (another id gives a plain wind bed).
Samples ambience(const std::string& kind);
// One sound effect: `recipe` an event id of the sound tables or "win", `style` "8bit" or "soft", `variant` the take
// (none: take 0). Nothing for a recipe it does not know or a negative take.
std::optional<Samples> sfx(const std::string& recipe, const std::string& style,
                           const std::optional<int64_t>& variant = std::nullopt);
// A room reverb: `decay` seconds to fall by 60 dB, `mix` the share of the reverberated sound; the tail is kept.
Samples _reverb(const Samples& samples, double decay, double mix);
// The samples at `target` LUFS integrated loudness, a limiter holding the peak at -1 dBFS.
Samples normalize(const Samples& samples, double target);
// The same, made in the samples given: no second copy of a long sound.
Samples normalize(Samples&& samples, double target);
// An outside effect cut to its sound: silence at both ends removed, at most 3.5 seconds, short fades.
Samples trim(const Samples& samples);
// Writes a file encoded after its extension (.ogg Ogg Vorbis, else 16-bit WAV), making missing folders.
void write(const std::filesystem::path& path, const Samples& samples);
// The same, free to change the samples given when the file has to be written again.
void write(const std::filesystem::path& path, Samples&& samples);
// The samples of a file at SR (ValueError for another rate or more than ten minutes).
Samples read(const std::filesystem::path& path);
// Decodes the bytes of an audio file of any plain format (`name` its file name, only the last component used) with
// ffmpeg into samples at SR with `channels` channels, at most a little over ten minutes of them; the work is done
// in a private temporary folder that is removed afterwards. Nothing when ffmpeg cannot read it; FileNotFoundError
// when ffmpeg cannot be started; ValueError when the sound is longer than ten minutes. Playlists and lists of other
// files are never read. QOV_FFMPEG_TIMEOUT (seconds, default 300) bounds ffmpeg's run.
std::optional<Samples> decode(const std::string& bytes, const std::string& name, int channels);
// {peak_db, lufs, seconds, silence} and, for a loop, seam_step.
Json measure(const Samples& samples, bool loop = false);

sdk::Module module();

}  // namespace core::gamedev::audio_synth
