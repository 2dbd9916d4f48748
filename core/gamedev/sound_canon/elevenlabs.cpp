/*
 * Remakes a game's effects, and optionally its music, with ElevenLabs, then records the new files
 * and sources in the sound record. _el_sfx makes one effect file and is also used by try_another
 * for single ElevenLabs takes. apply_elevenlabs works through every unlocked, requested effect
 * slot, then the music slots when asked. It saves the record, reads the account before and after
 * to report credits used, and ends with a full check.
 */
#include <cmath>
#include <set>
#include <string>

#include "core/gamedev/audio_elevenlabs/audio_elevenlabs.h"
#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;
namespace syn = core::gamedev::audio_synth;
namespace el = core::gamedev::audio_elevenlabs;

namespace {

int64_t take_number(const Json& take) {
  // A boolean take counts as 1 or 0, and a finite float is truncated, so 2.7 becomes take 2.
  if (take.is_boolean()) return take.get<bool>() ? 1 : 0;
  if (take.is_number_integer()) return take.get<int64_t>();
  if (take.is_number_float() && std::isfinite(take.get<double>())) {
    return static_cast<int64_t>(std::trunc(take.get<double>()));
  }
  sdk::raise_argument_type("take", "int", take);
}

// More lenient than the card's lock reader: a locked field that is not a list, or holds
// non-strings, just contributes nothing.
std::set<std::string> locked_keys(const Json& cfg) {
  std::set<std::string> out;
  if (const auto it = cfg.find("locked"); it != cfg.end() && it->is_array()) {
    for (const Json& k : *it) {
      if (k.is_string()) out.insert(k.get<std::string>());
    }
  }
  return out;
}

// The account record, or null when it cannot be read.
Json account_or_null(const sdk::ModuleContext& ctx) {
  // Any standard exception while reading the account gives null, so credit reporting is skipped
  // instead of failing the run.
  try {
    return el::account(ctx);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Credits can only be computed when "used" is a real number; booleans are excluded explicitly.
bool has_number(const Json& account) {
  return account.is_object() && account.contains("used") && account["used"].is_number() &&
         !account["used"].is_boolean();
}

// The planned tracks of the canon copy; {} when it is missing, unreadable, not JSON or has none.
Json planned_tracks(const stdfs::path& g) {
  try {
    const Json copy = py::json::loads(read_utf8(_canon_path(g, "audio.json")));
    if (copy.is_object() && copy.contains("tracks") && copy["tracks"].is_object()) return copy["tracks"];
  } catch (const py::OSError&) {
  } catch (const py::ValueError&) {
  } catch (const py::RecursionError&) {
  }
  return Json::object();
}

Json& sources_of(Json& cfg) {
  Json& s = cfg["sources"];
  // A sources entry that is missing or not an object is replaced with an empty one, dropping
  // whatever it held.
  if (!s.is_object()) s = Json::object();
  return s;
}

}  // namespace

std::string _el_sfx(const sdk::ModuleContext& ctx, const stdfs::path& g, const Json& cfg, const Json& ev,
                    const Json& take) {
  if (!cfg.is_object()) sdk::raise_argument_type("cfg", "dict", cfg);
  if (!ev.is_string()) sdk::raise_argument_type("ev", "str", ev);
  const int64_t n = take_number(take);
  const std::string& event = ev.get_ref<const std::string&>();
  plain_file_name(event, "event");
  // "goal" keeps its own name even if the recipe table maps it; any other event uses its recipe
  // name when it has one.
  const std::string name = event == "goal" ? "goal" : _RECIPE().contains(event) ? _RECIPE()[event].get<std::string>()
                                                                                 : event;
  auto [prompt, seconds] = el::sfx_prompt(name, _canon(g), text_or(cfg, "sfx_style", "soft"));
  // Take 2 asks for "Variation 3", so every non-zero take adds its own variation line.
  if (n != 0) prompt += " Variation " + std::to_string(n + 1) + ": a different take.";
  syn::Samples s = el::to_array(el::generate_sfx(ctx, prompt, seconds), true);
  float peak = 0;
  // The generated sound is scaled so its largest sample has magnitude 1; peak 0.5 divides every
  // sample by 0.5, and a silent sound is divided by 1.
  for (const float v : s.data) peak = std::max(peak, std::fabs(v));
  const float divisor = peak == 0 ? 1.0f : peak;
  for (float& v : s.data) v /= divisor;
  // Trimming comes after peak scaling and before the final loudness normalisation.
  s = syn::trim(s);
  const std::string rel = "audio/el/" + event + (n != 0 ? "_take" + std::to_string(n) : std::string()) + ".wav";
  syn::write(inside(g, rel, "the sound file"), syn::normalize(std::move(s), effect_target(event)));
  return "res://" + rel;
}

// keys, when given, limits which slots are remade; locked slots are never remade, and music is
// only attempted when music is truthy.
Json apply_elevenlabs(const sdk::ModuleContext& ctx, const stdfs::path& godot_dir, const Json& keys,
                      const Json& music) {
  if (!keys.is_null() && !keys.is_array()) sdk::raise_argument_type("keys", "list", keys);
  const stdfs::path& g = godot_dir;
  const auto hold = hold_game(g);
  Json cfg = _existing(g);
  // A game must already have Qov's sounds, because this only replaces slots that exist.
  if (cfg.empty()) throw py::FileNotFoundError("add Qov's sounds first — ElevenLabs remakes them");
  const std::set<std::string> locked = locked_keys(cfg);
  const auto wanted = [&keys, &locked](const std::string& key) {
    if (locked.count(key)) return false;
    // A null or empty keys list means every unlocked slot.
    if (keys.is_array() && !keys.empty()) {
      for (const Json& k : keys) {
        if (k == key) return true;
      }
      return false;
    }
    return true;
  };
  // The account is read before anything is generated so the credits used can be worked out at the
  // end.
  const Json before = account_or_null(ctx);
  Json made = Json::array();
  Json failed = Json::array();

  // Event names are copied first because the loop rewrites cfg["sfx"] while walking them.
  std::vector<std::string> events;
  if (const auto t = cfg.find("sfx"); t != cfg.end() && t->is_object()) {
    for (const auto& [id, files] : t->items()) events.push_back(id);
  }
  for (const std::string& id : events) {
    const std::string key = "sfx:" + id;
    if (!wanted(key)) continue;
    try {
      const std::string file = _el_sfx(ctx, g, cfg, id, 0);
      cfg["sfx"][id] = Json::array({file});
      sources_of(cfg)[key] = "elevenlabs";
      made.push_back(key);
    } catch (const std::exception& e) {
      // One failing effect is recorded with its message cut to 200 characters and the rest still
      // run.
      failed.push_back(Json{{"key", key}, {"error", py::cut(e.what(), 200)}});
    }
  }

  Json note = nullptr;
  const bool with_music = sdk::py_truth(music);
  if (with_music) {
    const Json canon = _canon(g);
    const Json tracks = planned_tracks(g);
    std::vector<std::string> names;
    if (const auto t = cfg.find("music"); t != cfg.end() && t->is_object()) {
      for (const auto& [name, file] : t->items()) names.push_back(name);
    }
    for (const std::string& name : names) {
      const std::string key = "music:" + name;
      // The "win" jingle is never sent to ElevenLabs.
      if (!wanted(key) || name == "win") continue;
      try {
        plain_file_name(name, "track");
        // A track without a canon plan is described only by the record's mood, defaulting to
        // "cozy".
        const Json spec = tracks.contains(name) ? tracks[name] : Json{{"mood", text_or(cfg, "mood", "cozy")}};
        std::string audio;
        try {
          audio = el::generate_music(ctx, el::music_prompt(spec, name, canon), 60);
        } catch (const el::ElevenLabsError& e) {
          // A 402 status gets the paid-plan note; any other ElevenLabs error gets a note with its
          // status.
          note = e.status == 402 ? "ElevenLabs music needs a paid plan — the music stays Qov's own."
                                 : "ElevenLabs music failed (" + std::to_string(e.status) +
                                       ") — the music stays Qov's own.";
          // The first ElevenLabs music error stops all remaining tracks; already-made tracks stay
          // in cfg.
          break;
        }
        // The generated track is levelled to the music target before it is written as
        // "audio/el/music_<name>.ogg".
        syn::Samples s = syn::normalize(el::to_array(audio, false), TARGET_LUFS()["music"].get<double>());
        const std::string rel = "audio/el/music_" + name + ".ogg";
        syn::write(inside(g, rel, "the sound file"), std::move(s));
        cfg["music"][name] = "res://" + rel;
        sources_of(cfg)[key] = "elevenlabs";
        made.push_back(key);
      } catch (...) {
        _save_cfg(g, cfg);  // what was made so far stays recorded
        throw;
      }
    }
  }
  _save_cfg(g, cfg);
  const Json after = account_or_null(ctx);
  Json credits = nullptr;
  // With used 1200 before and 1500 after, credits_used is 300; it stays an integer only when both
  // readings are integers.
  if (has_number(before) && has_number(after)) {
    const Json& a = after["used"];
    const Json& b = before["used"];
    credits = a.is_number_integer() && b.is_number_integer() ? Json(a.get<int64_t>() - b.get<int64_t>())
                                                              : Json(a.get<double>() - b.get<double>());
  }
  Json report = Json::object();
  report["made"] = made;
  report["failed"] = failed;
  // "made with ElevenLabs" is reported whenever music was requested and no note was set, even if
  // no track was wanted.
  report["music"] = !note.is_null() ? note : Json(with_music ? "made with ElevenLabs" : "kept");
  report["credits_used"] = credits;
  report["account"] = after;
  // The report ends with a full check of the game's sound after the new files are recorded.
  report["check"] = check(g);
  return report;
}

}  // namespace core::gamedev::sound_canon
