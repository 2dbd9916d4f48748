/*
 * Builds the one-paragraph sound summary shown for a game and decides whether a user prompt is
 * asking about sound. brief_line reads fields from a sound record and appends the list of events
 * that have sounds. asks_for_sound reduces the prompt to ASCII before running two case-insensitive
 * patterns over it.
 */
#include "core/gamedev/sound_canon/sound_canon.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace {

// f"{cfg.get(key)}": the value's printed form, None for a missing one.
std::string printed(const Json& cfg, const char* key) {
  // Only a missing key gives "None"; a key present with a null value goes through py::str like any
  // other value.
  const auto it = cfg.find(key);
  return it == cfg.end() ? "None" : py::str(*it);
}

}  // namespace

// A null or empty record gives the fixed "no sound yet" text; otherwise the line names mood,
// effect style and ambience, then lists the events that have sounds.
std::string brief_line(const Json& cfg) {
  // Anything other than null or an object is rejected before the emptiness test, so an empty list
  // never reaches it.
  if (!cfg.is_null() && !cfg.is_object()) sdk::raise_argument_type("cfg", "dict", cfg);
  if (cfg.is_null() || cfg.empty()) {
    return "Sound: this game has no sound yet \u2014 music, ambience and sound effects are part of finishing it "
           "(post_gamedev_project_audio_apply adds Qov's free set and wires the events).";
  }
  std::string line = "Sound (.qov/canon/audio.json): " + printed(cfg, "mood") + " mood, " +
                     printed(cfg, "sfx_style") + " effects, ambience " + printed(cfg, "ambience") +
                     ". The QovAudio autoload plays music per scene; call QovAudio.play(\"<event>\") where a new event "
                     "happens (events with sounds: ";
  // The key holding the event list comes from the recipes registry in two steps: the first
  // lookup's result is itself looked up.
  const std::string key = core::recipes::get(core::recipes::get("game_adaptive_music_2"));
  const auto it = cfg.find(key);
  // A record without that key still gets the surrounding parentheses, just with nothing between
  // them.
  if (it != cfg.end()) {
    // Every element must be a string; one wrong element fails the whole line rather than being
    // skipped.
    if (!it->is_array()) throw py::TypeError("the sound record's " + py::repr_str(key) + " must be a list of texts");
    std::vector<std::string> names;
    for (const auto& v : *it) {
      if (!v.is_string()) throw py::TypeError("the sound record's " + py::repr_str(key) + " must be a list of texts");
      names.push_back(v.get<std::string>());
    }
    line += py::join(", ", names);
  }
  line +=
      "). Adaptive music: put a boss node in the group \"boss\" and a chaser in the group \"threat\" (or give it an "
      "`active` flag) \u2014 the music switches while it is active and plays a victory stinger when the boss is gone.";
  return line;
}

bool asks_for_sound(const Json& prompt) {
  if (!prompt.is_string()) sdk::raise_argument_type("prompt", "str", prompt);
  // Both patterns are compiled once, on the first call, and reused after that.
  static const py::re::Pattern sound = py::re::compile(_SOUND, py::re::I);
  static const py::re::Pattern codework = py::re::compile(_CODEWORK, py::re::I);
  // The dotless ı becomes i before NFKD, and NFKD splits accented letters into base letter plus
  // mark, so the ASCII filter below keeps "e" from "é" and drops only the mark.
  const std::string folded = py::nfkd(py::replace(prompt.get_ref<const std::string&>(), "\u0131", "i"));
  std::string ascii;
  for (char c : folded) {
    // Bytes at or above 0x80 are dropped one by one; this also removes every byte of any character
    // NFKD did not turn into ASCII.
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  }
  if (!sound.search(ascii)) return false;
  // A match of the sound pattern is cancelled by any match of the code-work pattern, so a prompt
  // must hit the first and miss the second to count.
  return !codework.search(ascii);
}

}  // namespace core::gamedev::sound_canon
