// Sound effects: one recipe per event of the game's sound tables, in a chip ("8bit") or a soft character.
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/audio_synth/dsp.h"

namespace core::gamedev::audio_synth {

using namespace dsp;

namespace {

// What a recipe works with: its buffer, the take's pitch and length factors, the character and the generator.
struct Fx {
  // Starts empty; play and hiss grow it, so its final length is the end of the latest sound.
  Buf out;
  // pitch multiplies every frequency and stretch scales every length and start time. Both stay 1
  // for take 0.
  double pitch = 1, stretch = 1;
  bool chip = false;
  // A reference to the caller's generator, so an Fx must not outlive the Rng it was given.
  Rng& rng;

  // In chip style, both voices are square. In soft style, tone is a sine and body is a triangle.
  Wave tone() const { return chip ? Wave::Square : Wave::Sine; }
  Wave body() const { return chip ? Wave::Square : Wave::Triangle; }
  // Start times are stretched along with lengths, so a longer take keeps its sounds in proportion.
  size_t at(double seconds) const { return samples_of(seconds * stretch); }
  // A gliding tone from `hz` to `hz_end` (0: steady) for `len` seconds.
  void glide(double start, double hz, double hz_end, double len, float gain, Wave w, double decay = 0) {
    // With decay above zero, sustain becomes 0 and the tone fades out within its held time. Chip
    // sounds skip the 6 kHz low-pass.
    play(out, at(start),
         Note{.hz = hz * pitch, .hz_end = hz_end > 0 ? hz_end * pitch : 0, .len = len * stretch, .attack = 0.004,
              .decay = decay, .sustain = decay > 0 ? 0.0 : 1.0, .release = 0.03, .gain = gain, .wave = w,
              .lowpass = chip ? 0.0 : 6000.0});
  }
  // Plays the frequencies back to back, each `each` seconds long with `ring` seconds of release.
  // In soft style each note decays to 40% with the Soft wave; in chip style it is a steady square.
  void notes(double start, std::initializer_list<double> hz, double each, float gain, double ring = 0.08) {
    double t = start;
    for (double h : hz) {
      play(out, at(t),
           Note{.hz = h * pitch, .len = each * stretch, .attack = 0.003, .decay = chip ? 0 : 0.15,
                .sustain = chip ? 1.0 : 0.4, .release = ring, .gain = gain, .wave = chip ? Wave::Square : Wave::Soft});
      // t advances unscaled because at() applies stretch when placing the note.
      t += each;
    }
  }
  // A lowpass of 0 leaves the top unfiltered. Chip style holds each noise value for several
  // samples (crunchy).
  void noise(double start, double len, float gain, double lowpass, double highpass = 0, double lowpass_end = 0,
             double decay = 0) {
    hiss(out, at(start),
         Noise{.len = len * stretch, .attack = 0.003, .decay = decay, .release = 0.03, .gain = gain,
               .lowpass = lowpass, .lowpass_end = lowpass_end, .highpass = highpass, .crunchy = chip},
         rng);
  }
};

using Recipe = std::function<void(Fx&)>;

// The map is built once. Each recipe adds its layered sounds to f.out from near time 0, and its
// keys are the names sfx accepts besides the "goal" alias.
const std::map<std::string, Recipe>& recipes() {
  static const std::map<std::string, Recipe> r = {
      {"jump", [](Fx& f) { f.glide(0, 300, 720, 0.16, 0.4f, f.tone()); }},
      {"land", [](Fx& f) {
         f.glide(0, 140, 55, 0.1, 0.5f, Wave::Sine, 0.05);
         f.noise(0, 0.07, 0.25f, 900, 0, 0, 0.03);
       }},
      {"step", [](Fx& f) {
         f.noise(0, 0.05, 0.35f, 1600, 200, 0, 0.018);
         f.glide(0, 95, 70, 0.04, 0.2f, Wave::Sine, 0.02);
       }},
      {"collect", [](Fx& f) { f.notes(0, {988, 1319}, 0.07, 0.3f, 0.18); }},
      {"gold", [](Fx& f) {
         f.notes(0, {1568, 2093, 2637}, 0.045, 0.22f, 0.15);
         f.noise(0.05, 0.15, 0.06f, 0, 6000, 0, 0.06);
       }},
      {"hurt", [](Fx& f) {
         f.glide(0, 520, 190, 0.24, 0.35f, f.body());
         f.noise(0, 0.1, 0.15f, 3000, 0, 0, 0.04);
       }},
      {"respawn", [](Fx& f) { f.notes(0, {523, 587, 659, 784, 880}, 0.06, 0.25f, 0.3); }},
      {"stomp", [](Fx& f) {
         f.glide(0, 260, 80, 0.12, 0.45f, Wave::Sine, 0.06);
         f.noise(0, 0.05, 0.25f, 2000, 0, 0, 0.02);
       }},
      {"grab", [](Fx& f) {
         f.noise(0, 0.09, 0.3f, 3000, 800, 0, 0.04);
         f.glide(0, 620, 0, 0.03, 0.2f, f.tone(), 0.015);
       }},
      {"release", [](Fx& f) { f.noise(0, 0.26, 0.35f, 500, 150, 3200); }},
      {"checkpoint", [](Fx& f) { f.notes(0, {523, 659, 784, 1047}, 0.08, 0.28f, 0.35); }},
      {"win", [](Fx& f) {
         f.notes(0, {523, 659, 784, 1047}, 0.11, 0.26f, 0.1);
         f.notes(0.5, {1319}, 0.6, 0.28f, 0.4);
         f.notes(0.5, {784}, 0.6, 0.16f, 0.4);
       }},
      {"menu_move", [](Fx& f) { f.glide(0, 880, 0, 0.035, 0.3f, f.tone(), 0.02); }},
      {"menu_select", [](Fx& f) { f.notes(0, {660, 990}, 0.06, 0.3f, 0.1); }},
      {"bloom", [](Fx& f) {
         // These call play directly, so pitch and stretch are applied by hand, and the 5 kHz
         // low-pass applies in both styles.
         for (double hz : {784.0, 988.0, 1175.0}) {
           play(f.out, 0,
                Note{.hz = hz * f.pitch, .len = 0.5 * f.stretch, .attack = 0.12, .release = 0.35, .gain = 0.12f,
                     .wave = f.chip ? Wave::Square : Wave::Soft, .lowpass = 5000});
         }
         f.noise(0, 0.6, 0.05f, 0, 5000);
       }},
      {"swing", [](Fx& f) { f.noise(0, 0.2, 0.45f, 400, 120, 2600); }},
      {"swing_heavy", [](Fx& f) {
         f.noise(0, 0.32, 0.5f, 220, 80, 1300);
         f.glide(0.05, 85, 60, 0.25, 0.25f, Wave::Sine, 0.12);
       }},
      {"hit", [](Fx& f) {
         f.noise(0, 0.07, 0.45f, 4000, 0, 0, 0.03);
         f.glide(0, 190, 90, 0.09, 0.4f, Wave::Sine, 0.05);
       }},
      {"dodge", [](Fx& f) { f.noise(0, 0.14, 0.35f, 900, 300, 4500); }},
      {"potion", [](Fx& f) {
         // The five blip pitches come from f.rng, so they differ between takes and styles but
         // repeat for the same take.
         for (int i = 0; i < 5; ++i) f.glide(i * 0.045, f.rng.range(400, 900), 0, 0.025, 0.18f, Wave::Sine, 0.015);
         f.glide(0.25, 300, 520, 0.16, 0.28f, f.tone());
       }},
      {"enemy_windup", [](Fx& f) {
         // Calls play directly to combine a glide with vibrato, which glide() does not offer.
         play(f.out, 0,
              Note{.hz = 150 * f.pitch, .hz_end = 420 * f.pitch, .len = 0.4 * f.stretch, .attack = 0.05,
                   .release = 0.05, .gain = 0.35f, .wave = f.body(), .lowpass = f.chip ? 0.0 : 3000.0, .vibrato = 0.5});
       }},
      {"enemy_die", [](Fx& f) {
         f.glide(0, 620, 80, 0.42, 0.35f, f.body());
         f.noise(0.05, 0.35, 0.15f, 2500, 0, 300, 0.15);
       }},
      {"bolt", [](Fx& f) {
         f.glide(0, 1250, 300, 0.17, 0.3f, Wave::Square);
         f.noise(0, 0.12, 0.12f, 0, 2500, 0, 0.05);
       }},
      {"gear", [](Fx& f) {
         for (double hz : {523.0, 1307.0, 2311.0}) f.glide(0, hz, 0, 0.22, 0.14f, Wave::Sine, 0.08);
         f.noise(0, 0.02, 0.2f, 0, 3000);
       }},
      {"door_open", [](Fx& f) {
         // The door creaks as a vibrato saw, then a thud starts at 0.5 s, as the creak's held part
         // ends.
         play(f.out, 0,
              Note{.hz = 118 * f.pitch, .hz_end = 96 * f.pitch, .len = 0.5 * f.stretch, .attack = 0.04,
                   .release = 0.05, .gain = 0.3f, .wave = Wave::Saw, .lowpass = 1400, .vibrato = 0.6});
         f.glide(0.5, 110, 50, 0.14, 0.4f, Wave::Sine, 0.06);
       }},
      {"slam", [](Fx& f) {
         f.glide(0, 95, 38, 0.3, 0.55f, Wave::Sine, 0.12);
         f.noise(0, 0.18, 0.3f, 1200, 0, 0, 0.07);
       }},
      {"charge", [](Fx& f) {
         play(f.out, 0,
              Note{.hz = 200 * f.pitch, .hz_end = 900 * f.pitch, .len = 0.6 * f.stretch, .attack = 0.05,
                   .release = 0.06, .gain = 0.3f, .wave = f.body(), .lowpass = f.chip ? 0.0 : 4000.0, .vibrato = 0.3});
       }},
      {"boss_phase", [](Fx& f) {
         f.glide(0, 60, 0, 0.7, 0.35f, Wave::Sine, 0.4);
         f.glide(0.05, 220, 330, 0.6, 0.2f, f.body());
         f.noise(0, 0.3, 0.15f, 600, 0, 0, 0.12);
       }},
      {"boss_intro", [](Fx& f) {
         for (double hz : {110.0, 130.8, 164.8}) {
           play(f.out, 0,
                Note{.hz = hz * f.pitch, .len = 0.9 * f.stretch, .attack = 0.01, .decay = 0.5, .sustain = 0.3,
                     .release = 0.3, .gain = 0.2f, .wave = Wave::Saw, .lowpass = 1500});
         }
         // kick ignores pitch and stretch, so it sounds the same in every take.
         kick(f.out, 0, 0.5f);
       }},
      {"victory", [](Fx& f) {
         f.notes(0, {523, 659, 784}, 0.1, 0.26f, 0.05);
         f.notes(0.3, {1047}, 0.5, 0.28f, 0.4);
         f.notes(0.3, {659}, 0.5, 0.16f, 0.4);
       }},
      {"level_up", [](Fx& f) {
         f.notes(0, {523, 587, 659, 698, 784, 880, 988}, 0.045, 0.22f, 0.04);
         // Each call holds a single frequency, so all three chord notes start together at 0.32 s.
         for (double hz : {1047.0, 1319.0, 1568.0}) f.notes(0.32, {hz}, 0.45, 0.14f, 0.35);
       }},
  };
  return r;
}

}  // namespace

// Returns nullopt for a negative take or an unknown recipe. "goal" plays the "win" recipe. The
// seed joins name, style and take, so each combination always renders the same samples.
std::optional<Samples> sfx(const std::string& recipe, const std::string& style, const std::optional<int64_t>& variant) {
  const int64_t take = variant.value_or(0);
  if (take < 0) return std::nullopt;
  const std::string name = recipe == "goal" ? "win" : recipe;
  const auto& table = recipes();
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  Rng rng("sfx|" + name + "|" + style + "|" + std::to_string(take));
  // Only the exact style "8bit" selects the chip character; any other style gives the soft one.
  Fx f{.out = {}, .pitch = 1, .stretch = 1, .chip = style == "8bit", .rng = rng};
  if (take > 0) {  // later takes: the same sound a little higher or lower, shorter or longer
    // Pitch varies within ±1.5 semitones; for example, a draw of 1.0 gives 2^(1/12) ≈ 1.059.
    // Stretch varies between 0.9 and 1.1.
    f.pitch = std::pow(2.0, rng.range(-1.5, 1.5) / 12.0);
    f.stretch = rng.range(0.9, 1.1);
  }
  // The recipe fills f.out, which is returned as one channel.
  it->second(f);
  return Samples{1, std::move(f.out)};
}

}  // namespace core::gamedev::audio_synth
