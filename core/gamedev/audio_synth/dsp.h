// The synthesizer's building blocks: its random numbers, oscillators, envelopes, filters, drums and loop closing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace core::gamedev::audio_synth::dsp {

using Buf = std::vector<float>;
inline constexpr double kRate = 44100.0;

// SplitMix64 seeded by the FNV-1a hash of a text, with our own distributions.
class Rng {
 public:
  explicit Rng(std::string_view seed);
  uint64_t next();
  double uniform();  // [0, 1)
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int below(int n) { return static_cast<int>(uniform() * n); }
  bool chance(double p) { return uniform() < p; }
  float noise() { return static_cast<float>(uniform() * 2.0 - 1.0); }

 private:
  uint64_t state_;
};

size_t samples_of(double seconds);
double midi_hz(double midi);

enum class Wave { Sine, Triangle, Square, Saw, Soft };

struct Note {
  double hz = 440;
  double hz_end = 0;      // glide target over the held part (0: none)
  double len = 0.2;       // held seconds
  double attack = 0.005;
  double decay = 0;       // seconds of the exponential fall towards `sustain` (0: none)
  double sustain = 1;
  double release = 0.05;
  float gain = 0.3f;
  Wave wave = Wave::Sine;
  double lowpass = 0;     // Hz of a one-pole low-pass on the voice (0: none)
  double vibrato = 0;     // depth in semitones at 5.5 Hz
};
// Mixes the note into `out` from sample `at`, growing `out` when the note rings past its end.
void play(Buf& out, size_t at, const Note& n);

struct Noise {
  double len = 0.1;
  double attack = 0.002;
  double decay = 0;
  double release = 0.02;
  float gain = 0.3f;
  double lowpass = 0;      // Hz (0: none)
  double lowpass_end = 0;  // sweep target over the sound (0: none)
  double highpass = 0;     // Hz (0: none)
  bool crunchy = false;    // held noise, as old sound chips made it
};
void hiss(Buf& out, size_t at, const Noise& n, Rng& rng);

void kick(Buf& out, size_t at, float gain);
void snare(Buf& out, size_t at, float gain, Rng& rng);
void hat(Buf& out, size_t at, float gain, Rng& rng);
void shake(Buf& out, size_t at, float gain, Rng& rng);

// Ends a loop of `length` samples: what rings past the end is mixed into the start (the loop plays on into it).
void fold_loop(Buf& x, size_t length);
// Ends a loop of `length` samples by crossfading the `length`.. tail over the start (for continuous beds).
void crossfade_loop(Buf& x, size_t length);

}  // namespace core::gamedev::audio_synth::dsp
