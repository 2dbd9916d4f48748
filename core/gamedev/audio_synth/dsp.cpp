/*
 * Renders the synthesizer's primitives into float buffers at kRate: a seeded generator,
 * table-based oscillators, and play and hiss, which each add one enveloped voice into a Buf from a
 * given sample. Both functions grow the buffer when a sound runs past its end and mix by addition,
 * so callers can lay many sounds into one Buf in any order. The fixed drum voices are built on the
 * same two functions. After all sounds are placed, the caller runs fold_loop or crossfade_loop
 * once to wrap or blend the overhang and cut the buffer to loop length. Randomness comes only from
 * the Rng passed in, so output depends on the seed and the call order.
 */
#include "core/gamedev/audio_synth/dsp.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace core::gamedev::audio_synth::dsp {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The table has one extra entry so sine can read t[i + 1] at i = kTable - 1 without wrapping.
constexpr size_t kTable = 4096;

// The table is filled once, on first use, and shared by all later calls.
const std::array<float, kTable + 1>& sine_table() {
  static const auto t = [] {
    std::array<float, kTable + 1> out{};
    for (size_t i = 0; i <= kTable; ++i) out[i] = static_cast<float>(std::sin(kTwoPi * static_cast<double>(i) / kTable));
    return out;
  }();
  return t;
}

// sin(2πp) for a phase p in [0, 1).
inline float sine(double p) {
  const auto& t = sine_table();
  const double x = p * kTable;
  const auto i = static_cast<size_t>(x);
  const float f = static_cast<float>(x - static_cast<double>(i));
  return t[i] + (t[i + 1] - t[i]) * f;
}

inline float wave_at(Wave w, double p) {
  switch (w) {
    case Wave::Sine:
      return sine(p);
    case Wave::Triangle:
      // The triangle starts at its top: p = 0 gives 1, p = 0.5 gives -1, and p near 1 climbs back
      // to 1.
      return static_cast<float>(4.0 * std::fabs(p - 0.5) - 1.0);
    case Wave::Square:
      // Square peaks at ±0.7 and saw at ±0.8, below the ±1 of sine and triangle.
      return p < 0.5 ? 0.7f : -0.7f;
    case Wave::Saw:
      return static_cast<float>(2.0 * p - 1.0) * 0.8f;
    case Wave::Soft: {
      // Soft adds the second and third harmonics at 0.15 and 0.05. Their phases are wrapped back
      // into [0, 1) for sine.
      double p2 = p * 2.0;
      p2 -= std::floor(p2);
      double p3 = p * 3.0;
      p3 -= std::floor(p3);
      return sine(p) * 0.8f + sine(p2) * 0.15f + sine(p3) * 0.05f;
    }
  }
  return 0;
}

// Coefficient a of the one-pole filter y += a·(x − y). For 1800 Hz, a is about 0.226; as the
// cutoff rises, a approaches 1 and the input passes almost unchanged.
inline double pole(double hz) { return 1.0 - std::exp(-kTwoPi * hz / kRate); }

}  // namespace

// Each byte of the seed text is folded into the state, so equal texts always give equal sequences.
Rng::Rng(std::string_view seed) : state_(14695981039346656037ull) {
  for (unsigned char c : seed) {
    state_ ^= c;
    state_ *= 1099511628211ull;
  }
}

// Each call advances the state by a fixed increment and returns a scrambled copy of it.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits scaled by 2^-53 fill a double's mantissa, giving [0, 1) without ever reaching 1.
double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Negative times give 0, and fractions of a sample are truncated.
size_t samples_of(double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * kRate); }

// MIDI 69 gives 440 Hz and MIDI 81 gives 880 Hz.
double midi_hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// The envelope has a linear attack, an exponential fall from 1 toward sustain once the attack is
// over, and a linear ramp to zero over the release. The held length, release and attack are each
// at least one sample, so total is never zero.
void play(Buf& out, size_t at, const Note& n) {
  const size_t held = std::max<size_t>(1, samples_of(n.len));
  const size_t rel = std::max<size_t>(1, samples_of(n.release));
  const size_t att = std::max<size_t>(1, samples_of(n.attack));
  const size_t total = held + rel;
  if (out.size() < at + total) out.resize(at + total, 0.0f);
  // Multiplying hz by this per-sample ratio over the held samples lands it on hz_end. For example,
  // a kick gliding 150→45 over 0.16 s applies the ratio 7056 times.
  const double ratio = n.hz_end > 0 ? std::pow(n.hz_end / n.hz, 1.0 / static_cast<double>(held)) : 1.0;
  // After decay seconds, level has fallen to 1/e.
  const double fall = n.decay > 0 ? std::exp(-1.0 / (n.decay * kRate)) : 1.0;
  const double lp = n.lowpass > 0 ? pole(n.lowpass) : 1.0;
  const double vib_step = 5.5 / kRate;
  const double depth = n.vibrato * 0.0577622650466621;  // ln 2 / 12 per semitone
  double hz = n.hz, phase = 0, vib = 0, level = 1.0, y = 0;
  for (size_t i = 0; i < total; ++i) {
    double env = i < att ? static_cast<double>(i) / static_cast<double>(att) : 1.0;
    // With sustain 0 the sound decays away entirely; with sustain 1, level has no effect.
    env *= n.sustain + (1.0 - n.sustain) * level;
    if (i >= held) env *= 1.0 - static_cast<double>(i - held) / static_cast<double>(rel);
    double f = hz;
    if (n.vibrato > 0) {  // 2^(depth/12 · sin) to first order: the depths used are a fraction of a semitone
      f *= 1.0 + depth * static_cast<double>(sine(vib));
      vib += vib_step;
      if (vib >= 1.0) vib -= 1.0;
    }
    const double x = wave_at(n.wave, phase);
    // The filter runs on the raw wave before the envelope; lp = 1 leaves the wave unfiltered.
    y += lp * (x - y);
    out[at + i] += static_cast<float>(y * env) * n.gain;
    phase += f / kRate;
    if (phase >= 1.0) phase -= std::floor(phase);
    if (i < held) hz *= ratio;
    if (i >= att) level *= fall;
  }
}

// Works like play but with no sustain: after the attack the envelope is just the falling level.
// The high-pass is the input minus a low-passed copy of itself. A cutoff sweep recomputes its
// coefficient only every 32 samples, so the cutoff moves in small steps.
void hiss(Buf& out, size_t at, const Noise& n, Rng& rng) {
  const size_t held = std::max<size_t>(1, samples_of(n.len));
  const size_t rel = std::max<size_t>(1, samples_of(n.release));
  const size_t att = std::max<size_t>(1, samples_of(n.attack));
  const size_t total = held + rel;
  if (out.size() < at + total) out.resize(at + total, 0.0f);
  const double fall = n.decay > 0 ? std::exp(-1.0 / (n.decay * kRate)) : 1.0;
  const double hp = n.highpass > 0 ? pole(n.highpass) : 0.0;
  double lp_hz = n.lowpass;
  const double lp_ratio =
      n.lowpass > 0 && n.lowpass_end > 0 ? std::pow(n.lowpass_end / n.lowpass, 1.0 / static_cast<double>(total)) : 1.0;
  double low = 0, hp_low = 0, level = 1.0, held_value = 0;
  double lp = lp_hz > 0 ? pole(lp_hz) : 0.0;
  for (size_t i = 0; i < total; ++i) {
    double env = i < att ? static_cast<double>(i) / static_cast<double>(att) : level;
    if (i >= held) env *= 1.0 - static_cast<double>(i - held) / static_cast<double>(rel);
    double x;
    if (n.crunchy) {
      // Crunchy noise holds each random value for 6 samples.
      if (i % 6 == 0) held_value = rng.noise();
      x = held_value;
    } else {
      x = rng.noise();
    }
    if (lp_hz > 0) {
      low += lp * (x - low);
      x = low;
      if (lp_ratio != 1.0) {
        lp_hz *= lp_ratio;
        if (i % 32 == 0) lp = pole(lp_hz);
      }
    }
    if (hp > 0) {
      hp_low += hp * (x - hp_low);
      x -= hp_low;
    }
    out[at + i] += static_cast<float>(x * env) * n.gain;
    if (i >= att) level *= fall;
  }
}

// A 150→45 Hz falling sine that decays to silence within the held part.
void kick(Buf& out, size_t at, float gain) {
  play(out, at, Note{.hz = 150, .hz_end = 45, .len = 0.16, .attack = 0.002, .decay = 0.09, .sustain = 0,
                     .release = 0.04, .gain = gain, .wave = Wave::Sine});
}

// Noise band-limited to 900–7000 Hz, over a short 190 Hz triangle body at half gain.
void snare(Buf& out, size_t at, float gain, Rng& rng) {
  hiss(out, at, Noise{.len = 0.14, .attack = 0.002, .decay = 0.05, .release = 0.03, .gain = gain, .lowpass = 7000,
                      .highpass = 900},
       rng);
  play(out, at, Note{.hz = 190, .len = 0.06, .attack = 0.002, .decay = 0.03, .sustain = 0, .release = 0.02,
                     .gain = gain * 0.5f, .wave = Wave::Triangle});
}

void hat(Buf& out, size_t at, float gain, Rng& rng) {
  // Noise above 7 kHz only, about 40 ms including its release.
  hiss(out, at, Noise{.len = 0.03, .attack = 0.001, .decay = 0.012, .release = 0.01, .gain = gain, .highpass = 7000},
       rng);
}

void shake(Buf& out, size_t at, float gain, Rng& rng) {
  // Noise between 4.5 and 10 kHz, with a slower 12 ms attack than the hat.
  hiss(out, at, Noise{.len = 0.05, .attack = 0.012, .decay = 0.025, .release = 0.02, .gain = gain, .lowpass = 10000,
                      .highpass = 4500},
       rng);
}

// Each sample past length is added into the start of the loop, taken mod length so tails longer
// than the loop wrap again. A buffer shorter than length is padded with silence first.
void fold_loop(Buf& x, size_t length) {
  if (x.size() < length) x.resize(length, 0.0f);
  for (size_t i = length; i < x.size(); ++i) x[(i - length) % length] += x[i];
  x.resize(length);
}

void crossfade_loop(Buf& x, size_t length) {
  // The fade spans the overhang past length, capped at length. For a 24 s bed with one extra
  // second, that is 44100 samples.
  const size_t fade = std::min(length, x.size() - std::min(x.size(), length));
  for (size_t i = 0; i < fade; ++i) {
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(fade);
    // An equal-power pair (sin² + cos² = 1). At i = 0 the start is almost all tail sample
    // x[length], which continues on from x[length - 1], so the seam has no jump.
    const double in = std::sin(t * kTwoPi / 4.0), out = std::cos(t * kTwoPi / 4.0);
    x[i] = static_cast<float>(x[i] * in + x[length + i] * out);
  }
  x.resize(length);
}

}  // namespace core::gamedev::audio_synth::dsp
