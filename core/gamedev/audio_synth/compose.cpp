// Music, adaptive states and ambience beds.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/audio_synth/dsp.h"

namespace core::gamedev::audio_synth {

using namespace dsp;

namespace {

// One musical character that compose reads to fill a loop: a seven-step scale, a key root, chord
// progressions, the lead voice and the rhythm settings. compose indexes each progression at bars 0
// to 3, so every progression needs at least four entries.
struct Mood {
  std::vector<int> scale;                   // semitones of the mode
  int root;                                 // midi note of the key's root (melody octave)
  std::vector<std::vector<int>> progressions;  // chord roots as scale degrees, four bars each
  Wave lead;
  // Cutoff in Hz for the lead's low-pass. A value of 0 turns the filter off, because play only
  // filters when lowpass is above zero.
  double lead_lowpass;
  double density;     // chance of a melody note on an eighth
  // compose steps the bass through each four-beat bar by this many beats. A value of 2 gives two
  // notes per bar and 0.25 gives sixteen. At 0.5 or less, every fourth bass note (index 2 mod 4)
  // plays the fifth instead of the root.
  double bass_step;   // beats between bass notes
  // Values outside 1 to 4 fall to the default case in drums and add no percussion.
  int drums;          // 0 none, 1 light, 2 band, 3 driving, 4 heavy
  float pad_gain;
};

// The table is built once, on the first call. An unknown name falls back to "cozy", so compose
// always gets a usable mood.
const Mood& mood_of(const std::string& name) {
  static const std::map<std::string, Mood> moods = {
      {"title", {{0, 2, 4, 5, 7, 9, 11}, 72, {{0, 3, 4, 0}, {0, 5, 3, 4}}, Wave::Soft, 0, 0.35, 2, 0, 0.07f}},
      {"cozy", {{0, 2, 4, 5, 7, 9, 11}, 72, {{0, 4, 5, 3}, {0, 3, 0, 4}, {5, 3, 0, 4}, {0, 5, 3, 4}}, Wave::Soft, 0,
                0.5, 2, 0, 0.06f}},
      {"tense", {{0, 2, 3, 5, 7, 8, 10}, 69, {{0, 5, 2, 6}, {0, 3, 4, 0}, {0, 6, 5, 4}}, Wave::Triangle, 2500, 0.3, 1,
                 1, 0.07f}},
      {"upbeat", {{0, 2, 4, 5, 7, 9, 10}, 74, {{0, 4, 5, 3}, {0, 3, 4, 3}, {3, 4, 0, 5}}, Wave::Square, 2200, 0.65,
                  0.5, 2, 0.05f}},
      {"finale", {{0, 2, 3, 5, 7, 9, 10}, 74, {{0, 6, 3, 4}, {0, 3, 6, 0}}, Wave::Saw, 2600, 0.7, 0.5, 3, 0.05f}},
      {"danger", {{0, 2, 3, 5, 7, 8, 11}, 69, {{0, 0, 5, 4}, {0, 5, 3, 4}}, Wave::Saw, 1800, 0.35, 0.25, 3, 0.05f}},
      {"boss", {{0, 1, 3, 5, 7, 8, 10}, 64, {{0, 1, 0, 6}, {0, 5, 1, 0}}, Wave::Saw, 1500, 0.3, 0.5, 4, 0.06f}},
  };
  const auto it = moods.find(name);
  return it == moods.end() ? moods.at("cozy") : it->second;
}

// The midi note of scale step `step` (0 = root; 7 = an octave up) from `root`.
int note_of(const Mood& m, int root, int step) {
  // The octave is floor division, so negative steps go down. With n = 7, step -2 gives octave -1
  // and index 5, which is root - 12 + scale[5]. Step 9 gives octave 1 and index 2.
  const int n = static_cast<int>(m.scale.size());
  const int octave = step >= 0 ? step / n : -((-step + n - 1) / n);
  return root + 12 * octave + m.scale[static_cast<size_t>(step - octave * n)];
}

// Adds one bar of percussion starting at sample bar_at, where beat is seconds per beat and `at`
// turns a beat offset into a sample position. Random extra kicks and noise come from the shared
// rng, so they depend on the seed and on the order of earlier draws.
void drums(Buf& out, const Mood& m, size_t bar_at, double beat, int bar, int bars, Rng& rng) {
  const auto at = [&](double beats) { return bar_at + samples_of(beats * beat); };
  switch (m.drums) {
    case 1:
      kick(out, at(0), 0.35f);
      // The light kit plays a kick on every bar but a hat only on odd bars, on the last off-beat.
      if (bar % 2 == 1) hat(out, at(3.5), 0.05f, rng);
      break;
    case 2:
      kick(out, at(0), 0.45f);
      kick(out, at(2), 0.4f);
      // A random pickup kick comes half a beat after beat 2.
      if (rng.chance(0.5)) kick(out, at(2.5), 0.25f);
      snare(out, at(1), 0.22f, rng);
      snare(out, at(3), 0.22f, rng);
      for (int e = 0; e < 8; ++e) hat(out, at(e * 0.5), e % 2 ? 0.05f : 0.08f, rng);
      break;
    case 3:
      for (int q = 0; q < 4; ++q) kick(out, at(q), 0.45f);
      snare(out, at(1), 0.25f, rng);
      snare(out, at(3), 0.25f, rng);
      for (int s = 0; s < 16; ++s) hat(out, at(s * 0.25), s % 2 ? 0.035f : 0.06f, rng);
      break;
    case 4:
      for (int e = 0; e < 8; ++e) {
        // Kicks always land on even eighths. Odd eighths play at 40% chance and at a lower gain.
        if (e % 2 == 0 || rng.chance(0.4)) kick(out, at(e * 0.5), e % 2 ? 0.3f : 0.5f);
      }
      snare(out, at(1), 0.3f, rng);
      snare(out, at(3), 0.3f, rng);
      // Only the loop's last bar gets this four-tone falling fill on beats 2 to 3.5, leading back
      // into bar 0. Tone t glides from 140 - 18t to 70 - 8t Hz, so from 140→70 down to 86→46.
      if (bar == bars - 1) {
        for (int t = 0; t < 4; ++t) {
          play(out, at(2 + t * 0.5), Note{.hz = 140.0 - t * 18, .hz_end = 70.0 - t * 8, .len = 0.2, .decay = 0.1,
                                          .sustain = 0, .release = 0.05, .gain = 0.35f, .wave = Wave::Sine});
        }
      }
      break;
    default:
      break;
  }
}

// One looping piece: eight bars of four beats; what rings past the end continues at the start.
Samples compose(const std::string& seed, const std::string& mood_name, double tempo, bool bass, bool shaker) {
  // The output depends only on the seed, mood, tempo and flags. The order of rng draws below is
  // part of the result, so adding or moving a draw changes every piece.
  Rng rng(seed);
  const Mood& m = mood_of(mood_name);
  // At 120 bpm, beat is 0.5 s and the loop is 8 · 4 · 0.5 = 16 s long.
  const double bpm = std::clamp(tempo, 30.0, 300.0);
  const double beat = 60.0 / bpm;
  const int bars = 8;
  const size_t length = samples_of(bars * 4 * beat);
  // The buffer runs two seconds past the loop so that releases ringing past the end can be folded
  // back into the start by fold_loop.
  Buf out(length + samples_of(2.0), 0.0f);
  // Since below(8) yields 0 to 7, the key lies between root - 5 and root + 2 semitones.
  const int key = m.root - 5 + rng.below(8);  // the seed picks the key
  const auto& prog = m.progressions[static_cast<size_t>(rng.below(static_cast<int>(m.progressions.size())))];

  // A four-bar melody, played twice, its last bar varied the second time.
  struct Tone {
    double start, len;
    int step;
  };
  std::vector<Tone> melody;
  int step = rng.below(5);
  for (int bar = 0; bar < 4; ++bar) {
    const int chord = prog[static_cast<size_t>(bar)];
    // e counts eighths in the bar, and len is a length in eighths: 1 to 3 on even eighths, 1 to 2
    // on odd ones. e advances by len whether or not a note was played, so a rest lasts as long as
    // the note it replaced. A note starting at e = 6 with len 3 runs past the bar line.
    for (int e = 0; e < 8;) {
      const int len = 1 + rng.below(e % 2 == 0 ? 3 : 2);
      // The downbeat always sounds. Other eighths sound with the mood's density.
      if (e == 0 || rng.chance(m.density)) {
        if (e == 0) {
          // Offsets 0, 2 or 4 scale steps give the chord's root, third or fifth.
          step = chord + 2 * rng.below(3);  // a chord tone on the downbeat
        } else {
          // A random walk of -2 to +2 steps, clamped to -2..9, keeps the melody within a bit more
          // than an octave.
          step += rng.below(5) - 2;
          step = std::clamp(step, -2, 9);
        }
        // Start is in beats from the piece's start. For example, bar 2 at eighth 3 gives 8 + 1.5 =
        // 9.5.
        melody.push_back({bar * 4 + e * 0.5, len * 0.5, step});
      }
      e += len;
    }
  }
  for (int half = 0; half < 2; ++half) {
    for (const Tone& t : melody) {
      int s = t.step;
      // On the repeat, tones in the fourth bar (beat 12 onward) shift by -1, 0 or +1 scale step.
      if (half == 1 && t.start >= 12) s += rng.below(3) - 1;
      const double start = (half * 16 + t.start) * beat;
      // Each tone is held for 90% of its slot so neighbouring tones stay separate. Vibrato is
      // added only to the Soft lead.
      play(out, samples_of(start),
           Note{.hz = midi_hz(note_of(m, key, s)), .len = t.len * beat * 0.9, .attack = 0.01, .decay = 0.4,
                .sustain = 0.6, .release = 0.12, .gain = 0.16f, .wave = m.lead, .lowpass = m.lead_lowpass,
                .vibrato = m.lead == Wave::Soft ? 0.08 : 0});
    }
  }

  for (int bar = 0; bar < bars; ++bar) {
    const int chord = prog[static_cast<size_t>(bar % 4)];
    const size_t bar_at = samples_of(bar * 4 * beat);
    for (int v = 0; v < 3; ++v) {  // the pad: the chord's three tones, an octave below the melody
      // Chord steps 0, 2 and 4 are played one octave below the key. The attack is capped at one
      // beat so fast tempos still reach full level within the beat.
      play(out, bar_at,
           Note{.hz = midi_hz(note_of(m, key - 12, chord + 2 * v)), .len = 4 * beat, .attack = std::min(0.3, beat),
                .release = 0.3, .gain = m.pad_gain, .wave = Wave::Triangle, .lowpass = 1800});
    }
    if (bass) {
      // The bass is two octaves below the key; a fifth is 7 semitones above it.
      const int root = note_of(m, key - 24, chord);
      for (double b = 0; b < 4; b += m.bass_step) {
        const bool fifth = m.bass_step <= 0.5 && static_cast<int>(b / m.bass_step) % 4 == 2;
        play(out, bar_at + samples_of(b * beat),
             Note{.hz = midi_hz(fifth ? root + 7 : root), .len = m.bass_step * beat * 0.85, .attack = 0.008,
                  .decay = 0.3, .sustain = 0.7, .release = 0.06, .gain = 0.22f, .wave = Wave::Saw, .lowpass = 500});
      }
    }
    if (shaker) {
      // Below 100 bpm the shaker plays sixteenths, otherwise eighths. Positions that are not whole
      // beats are accented.
      const double every = bpm < 100 ? 0.25 : 0.5;
      for (double b = 0; b < 4; b += every) {
        const bool accent = std::fmod(b, 1.0) != 0.0;
        shake(out, bar_at + samples_of(b * beat), accent ? 0.06f : 0.035f, rng);
      }
    }
    // drums draws from rng after the shaker, so turning the shaker on changes the random drum
    // details.
    drums(out, m, bar_at, beat, bar, bars, rng);
  }
  // Adds the two-second overhang into the loop's start and trims the buffer to exactly length
  // samples.
  fold_loop(out, length);
  return Samples{1, std::move(out)};
}

}  // namespace

Samples music(const std::string& name, const std::string& mood, double tempo, bool bass, bool shaker) {
  // The "music|" prefix and the mood are part of the seed, so the same name yields different
  // pieces per mood and never matches an action() piece.
  return compose("music|" + name + "|" + mood, mood, tempo, bass, shaker);
}

Samples action(const std::string& name, const std::string& mood, double tempo) {
  // Action pieces always have bass. The shaker is added only for the "danger" mood.
  return compose("action|" + name + "|" + mood, mood, tempo, true, mood == "danger");
}

// A 24-second looping ambience: a continuous noise bed, crossfaded at the seam, plus scattered
// event sounds folded into the loop.
Samples ambience(const std::string& kind) {
  Rng rng("ambience|" + kind);
  const size_t length = samples_of(24.0);
  const size_t fade = samples_of(1.0);
  // Two full cycles per loop put the swell at the same phase at both ends of the loop.
  const double lfo_hz = 2.0 / 24.0;  // whole cycles in the loop
  // The bed: wind (filtered noise swelling slowly), or a low rumble in a cave.
  Buf bed(length + fade, 0.0f);
  const bool cave = kind == "cave";
  // The cave uses a 160 Hz cutoff for a low rumble; every other kind uses 500 Hz.
  const double cut = cave ? 160.0 : 500.0;
  // This is the same one-pole coefficient as dsp's pole(cut).
  const double a = 1.0 - std::exp(-6.283185307179586 * cut / kRate);
  double low = 0, low2 = 0;
  for (size_t i = 0; i < bed.size(); ++i) {
    // Two one-pole stages in series give a steeper roll-off. The final gain (3 or 2) makes up for
    // the level the filtering removes.
    low += a * (rng.noise() - low);
    low2 += a * (low - low2);
    // The swell stays between 0.5 and 1.0.
    const double swell = 0.75 + 0.25 * std::sin(6.283185307179586 * lfo_hz * static_cast<double>(i) / kRate);
    bed[i] = static_cast<float>(low2 * swell * (cave ? 3.0 : 2.0));
  }
  // Noise has no release to fold back, so the extra second is blended over the first instead.
  crossfade_loop(bed, length);

  // Three spare seconds hold events that start near 24 s and ring past the end.
  Buf events(length + samples_of(3.0), 0.0f);
  if (kind == "night_forest") {
    // Crickets are bursts of pulses 45 ms apart. The loop bound 3 + below(2) is redrawn on every
    // check, which uses one draw per test. Pulses 0 to 2 always play, pulse 3 plays half the time,
    // and there is never a pulse 4.
    for (double t = rng.range(0.0, 0.6); t < 24.0; t += rng.range(0.5, 1.4)) {  // crickets
      const double hz = rng.range(4100, 4500);
      for (int p = 0; p < 3 + rng.below(2); ++p) {
        play(events, samples_of(t + p * 0.045),
             Note{.hz = hz, .len = 0.02, .attack = 0.004, .release = 0.012, .gain = 0.03f, .wave = Wave::Sine});
      }
    }
    // The owl gives two hoots half a second apart, every 7 to 11 seconds, and starts before 22 s.
    for (double t = rng.range(2.0, 6.0); t < 22.0; t += rng.range(7.0, 11.0)) {  // an owl
      for (int h = 0; h < 2; ++h) {
        play(events, samples_of(t + h * 0.5),
             Note{.hz = 390, .hz_end = 360, .len = 0.3, .attack = 0.06, .release = 0.15, .gain = 0.06f,
                  .wave = Wave::Sine, .vibrato = 0.2});
      }
    }
  } else if (kind == "day_forest") {
    // Each bird call is 2 to 5 chirps 0.11 s apart. Each chirp rises to 1.2–1.6 times the shared
    // base pitch.
    for (double t = rng.range(0.2, 1.5); t < 23.0; t += rng.range(1.2, 3.5)) {  // birds
      const int calls = 2 + rng.below(4);
      const double base = rng.range(2400, 3400);
      for (int c = 0; c < calls; ++c) {
        play(events, samples_of(t + c * 0.11),
             Note{.hz = base, .hz_end = base * rng.range(1.2, 1.6), .len = 0.06, .attack = 0.006, .release = 0.03,
                  .gain = 0.035f, .wave = Wave::Sine});
      }
    }
  } else if (cave) {
    // Each drip has two echoes 0.28 s apart at 0.4 of the previous gain: 0.08, then 0.032, then
    // 0.0128.
    for (double t = rng.range(0.5, 2.0); t < 23.0; t += rng.range(1.5, 4.0)) {  // drips and their echoes
      const double hz = rng.range(1200, 2000);
      for (int e = 0; e < 3; ++e) {
        play(events, samples_of(t + e * 0.28),
             Note{.hz = hz, .hz_end = hz * 0.6, .len = 0.05, .attack = 0.002, .decay = 0.02, .sustain = 0,
                  .release = 0.03, .gain = static_cast<float>(0.08 * std::pow(0.4, e)), .wave = Wave::Sine});
      }
    }
  }
  // Events are folded to length so late sounds wrap to the start. The bed is already exactly
  // length long after crossfade_loop.
  fold_loop(events, length);
  for (size_t i = 0; i < length; ++i) bed[i] += events[i];
  return Samples{1, std::move(bed)};
}

}  // namespace core::gamedev::audio_synth
