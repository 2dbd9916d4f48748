#include <algorithm>
#include <set>
#include <string>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;
namespace syn = core::gamedev::audio_synth;

namespace {

// A missing table reads as a shared empty object, so callers can iterate it without a check; a
// table present with any other type ends the call with TypeError.
const Json& table_or_empty(const Json& cfg, const char* key) {
  static const Json empty = Json::object();
  const auto it = cfg.find(key);
  if (it == cfg.end()) return empty;
  if (!it->is_object()) {
    throw py::TypeError("the sound record's " + std::string(key) + " must be a dict, not " + sdk::py_type_name(*it));
  }
  return *it;
}

// The record's `locked` list as a set of slot keys (a missing list counts as empty).
std::set<std::string> lock_set(const Json& cfg) {
  std::set<std::string> out;
  const auto it = cfg.find("locked");
  if (it == cfg.end()) return out;
  // Unlike a missing list, a wrong type is an error, so a damaged record is reported instead of
  // silently unlocking everything.
  if (!it->is_array()) throw py::TypeError("the sound record's locked must be a list, not " + sdk::py_type_name(*it));
  for (const Json& k : *it) {
    if (!k.is_string()) throw py::TypeError("the sound record's locked must list slot keys");
    out.insert(k.get<std::string>());
  }
  return out;
}

Json as_list(const std::set<std::string>& keys) {
  Json out = Json::array();
  for (const std::string& k : keys) out.push_back(k);  // a set of UTF-8 texts is in code point order
  return out;
}

// cfg[key] as a record, created empty when missing.
Json& sub_record(Json& cfg, const char* key) {
  // operator[] inserts a null entry for a missing key, which is then replaced with an empty
  // object; an existing non-object value is rejected, not overwritten.
  Json& v = cfg[key];
  if (v.is_null()) v = Json::object();
  if (!v.is_object()) throw py::TypeError("the sound record's " + std::string(key) + " must be a dict");
  return v;
}

// The canon copy of the sound plan; {} when it is missing, unreadable or not JSON.
Json canon_copy(const stdfs::path& g) {
  // Read, decode and recursion failures all reduce to an empty plan, so callers fall back to their
  // default specs.
  try {
    const Json v = py::json::loads(read_utf8(_canon_path(g, "audio.json")));
    return v.is_object() ? v : Json::object();
  } catch (const py::OSError&) {
  } catch (const py::ValueError&) {
  } catch (const py::RecursionError&) {
  }
  return Json::object();
}

const Json& spec_table(const Json& canon, const char* key) {
  static const Json empty = Json::object();
  const auto it = canon.find(key);
  return it != canon.end() && it->is_object() ? *it : empty;
}

// Error text used when decoding a replacement file yields nothing.
const char* const kNotAudio = "that file is not audio Qov can read";

}  // namespace

// Returns only has_sound false for a missing or empty record; otherwise one row per slot across
// music, states, ambience and sfx, plus the scanned events that have no effect yet.
Json sound_map(const sdk::ModuleContext& ctx, const stdfs::path& godot_dir) {
  const Json cfg = _existing(godot_dir);
  if (cfg.empty()) return Json{{"has_sound", false}};
  const std::set<std::string> locked = lock_set(cfg);
  const Json& sources_of = table_or_empty(cfg, "sources");
  Json rows = Json::array();
  const std::pair<const char*, const char*> tables[] = {
      {"music", "music"}, {"states", "state"}, {"ambience", "ambience"}, {"sfx", "sfx"}};
  // The states table yields kind "state", so its keys read "state:calm" and not "states:calm".
  for (const auto& [table, kind] : tables) {
    for (const auto& [name, value] : table_or_empty(cfg, table).items()) {
      const std::string key = std::string(kind) + ":" + name;
      Json row = {{"key", key}, {"kind", kind}, {"name", name}};
      if (std::string(kind) == "sfx") {
        const auto e = EVENTS().find(name);
        // The label is the second element of the EVENTS entry; an unknown event gets its name
        // title-cased, so "boss_hit" shows as "Boss Hit".
        row["label"] = e != EVENTS().end() ? (*e)[1] : Json(py::title(py::replace(name, "_", " ")));
        row["files"] = value;
      } else {
        // Effects already hold a list of files, while the other tables hold one path, which is
        // wrapped so every row has a list.
        row["files"] = Json::array({value});
      }
      row["locked"] = locked.count(key) != 0;
      const auto s = sources_of.find(key);
      // A slot with no recorded source is shown as Qov's free set.
      row["source"] = s != sources_of.end() ? *s : Json("qov_free");
      rows.push_back(std::move(row));
    }
  }
  const Json& sfx = table_or_empty(cfg, "sfx");
  std::set<std::string> events;
  // Collecting into a set folds events found more than once and puts the unmapped list in sorted
  // order.
  for (const Json& rec : scan(godot_dir)) events.insert(rec["event"].get<std::string>());
  Json unmapped = Json::array();
  for (const std::string& e : events) {
    if (!sfx.contains(e)) unmapped.push_back(e);
  }
  // A missing mood or sfx_style is reported as null instead of being left out.
  const auto field = [&cfg](const char* key) { return cfg.contains(key) ? cfg[key] : Json(nullptr); };
  return Json{{"has_sound", true},      {"mood", field("mood")},    {"sfx_style", field("sfx_style")},
              {"rows", std::move(rows)}, {"unmapped", unmapped}, {"sources", sources(ctx)}};
}

// Locking or unlocking a key only touches the locked list; it does not check that the slot has a
// sound.
Json set_lock(const stdfs::path& godot_dir, const Json& key, const Json& locked) {
  if (!key.is_string()) sdk::raise_argument_type("key", "str", key);
  const auto hold = hold_game(godot_dir);
  Json cfg = _existing(godot_dir);
  _slot(cfg, key);
  // Going through a set makes locking an already locked key, or unlocking one that is not locked,
  // a no-op.
  std::set<std::string> keys = lock_set(cfg);
  // locked is read for truthiness, so 0, "", null and an empty list all mean unlock.
  const bool on = sdk::py_truth(locked);
  if (on) {
    keys.insert(key.get<std::string>());
  } else {
    keys.erase(key.get<std::string>());
  }
  // The list is rewritten in sorted order on every call, whatever order it had before.
  cfg["locked"] = as_list(keys);
  _save_cfg(godot_dir, cfg);
  return Json{{"key", key}, {"locked", on}};
}

// Makes the next numbered take for one slot and points the slot at it. Effects can come from
// ElevenLabs; every other case uses the local synthesizer.
Json try_another(const sdk::ModuleContext& ctx, const stdfs::path& godot_dir, const Json& key, const Json& source) {
  if (!key.is_string()) sdk::raise_argument_type("key", "str", key);
  if (!source.is_string()) sdk::raise_argument_type("source", "str", source);
  const stdfs::path& g = godot_dir;
  const auto hold = hold_game(g);
  Json cfg = _existing(g);
  const auto [table, name] = _slot(cfg, key);
  const std::string k = key.get<std::string>();
  // Locked slots are refused before the take counter moves.
  if (lock_set(cfg).count(k)) throw py::PermissionError(k + " is locked — unlock it first");
  Json& variants = sub_record(cfg, "variants");
  // The take counter starts at 0, so the first call makes take 1, for example
  // "audio/sfx/jump_take1.wav".
  const Json before = variants.contains(k) ? variants[k] : Json(0);
  if (!before.is_number_integer()) throw py::TypeError("the take count of " + k + " must be an int");
  const int64_t n = before.get<int64_t>() + 1;
  // The new count is only written to disk by _save_cfg below, so a failed render leaves the stored
  // count unchanged.
  variants[k] = n;

  // Only effects go to ElevenLabs; music or states asked for with that source fall through to the
  // synthesizer.
  if (source == "elevenlabs" && table == "sfx") {
    const std::string file = _el_sfx(ctx, g, cfg, name, n);
    cfg["sfx"][name] = Json::array({file});
    sub_record(cfg, "sources")[k] = "elevenlabs";
    _save_cfg(g, cfg);
    return Json{{"key", key}, {"take", n}, {"file", file}};
  }

  const Json canon = canon_copy(g);
  const std::string style = text_or(cfg, "sfx_style", "soft");
  const double music_target = TARGET_LUFS()["music"].get<double>();
  // Each take gets its own file name, so earlier takes stay on disk and only the record moves to
  // the new one.
  const std::string take = "_take" + std::to_string(n);
  std::string rel;
  syn::Samples s;
  if (table == "sfx") {
    // The name ends up in a file path, so it must be a plain file name.
    plain_file_name(name, "event");
    const std::string recipe = _RECIPE().contains(name) ? _RECIPE()[name].get<std::string>() : name;
    // The seed is n + 2, so take 1 renders with seed 3; the same take number and style give the
    // same sound again.
    auto made = syn::sfx(recipe, style, n + 2);
    if (!made) throw py::KeyError(py::repr_str(k));
    s = syn::normalize(std::move(*made), effect_target(name));
    rel = "audio/sfx/" + name + take + ".wav";
  } else if (table == "music") {
    plain_file_name(name, "track");
    // The "win" track is a jingle made from the "win" effect with reverb, levelled 2 above the
    // music target.
    if (name == "win") {
      const auto jingle = syn::sfx("win", style, n + 2);
      if (!jingle) throw py::KeyError(py::repr_str(k));
      s = syn::normalize(syn::_reverb(*jingle, 1.6, 0.25), music_target + 2);
    } else {
      const Json& planned = spec_table(canon, "tracks");
      // A track not in the canon plan gets the record's mood (default "cozy"), 76 bpm and bass.
      const Json spec = planned.contains(name) ? planned[name]
                                               : Json{{"mood", text_or(cfg, "mood", "cozy")}, {"bpm", 76}, {"bass", true}};
      if (!spec.is_object()) throw py::TypeError("the track " + py::repr_str(name) + " must be planned as a dict");
      s = syn::normalize(syn::music(name + "#" + std::to_string(n), text_value(required(spec, "mood"), "mood"),
                                    number_value(required(spec, "bpm"), "bpm"), flag_of(spec, "bass", true),
                                    flag_of(spec, "shaker", false)),
                         music_target);
    }
    rel = "audio/music/" + name + take + ".ogg";
  } else if (table == "states") {
    plain_file_name(name, "state");
    const Json& planned = spec_table(canon, "states");
    // An unplanned state uses its own name as mood, at 100 bpm.
    const Json spec = planned.contains(name) ? planned[name] : Json{{"mood", name}, {"bpm", 100}};
    if (!spec.is_object()) throw py::TypeError("the state " + py::repr_str(name) + " must be planned as a dict");
    // The seed comes from the game folder's name, so the same state and take number sound
    // different in different games.
    const std::string seed = game_folder(stdfs::absolute(g).lexically_normal()).filename().string();
    s = syn::normalize(syn::action(seed + "#" + std::to_string(n), text_value(required(spec, "mood"), "mood"),
                                   number_value(required(spec, "bpm"), "bpm")),
                       music_target + 3);
    // States are levelled 3 above the music target, matching the offset check uses for "danger"
    // and "boss".
    rel = "audio/music/state_" + name + take + ".ogg";
  } else {
    // Ambience slots, and any table not handled above, have no takes and end in KeyError.
    throw py::KeyError(py::repr_str(k));  // the ambience has no takes
  }
  // inside confines the relative path to the game folder before the file is written.
  syn::write(inside(g, rel, "the sound file"), std::move(s));
  // An effect's list is replaced with the one new file, dropping any other files it listed.
  if (table == "sfx") {
    cfg["sfx"][name] = Json::array({"res://" + rel});
  } else {
    cfg[table][name] = "res://" + rel;
  }
  sub_record(cfg, "sources")[k] = "qov_free";
  _save_cfg(g, cfg);
  return Json{{"key", key}, {"take", n}, {"file", "res://" + rel}};
}

// Puts the user's own audio file into one slot, levelled like Qov's sounds, and locks the slot so
// later takes cannot overwrite it.
Json replace(const stdfs::path& godot_dir, const Json& key, const std::string& data, const Json& filename) {
  if (!key.is_string()) sdk::raise_argument_type("key", "str", key);
  if (!filename.is_string()) sdk::raise_argument_type("filename", "str", filename);
  const stdfs::path& g = godot_dir;
  const auto hold = hold_game(g);
  Json cfg = _existing(g);
  const auto [table, name] = _slot(cfg, key);
  const std::string k = key.get<std::string>();
  const bool effect = table == "sfx";
  const std::string ext = effect ? "wav" : "ogg";
  // Every ":" of the slot key becomes "_"; the name must still be one file name inside audio/own/.
  const std::string rel = "audio/own/" + py::replace(k, ":", "_") + "." + ext;
  // For "sfx:jump" the target is "audio/own/sfx_jump.wav"; replacing again overwrites that same
  // file.
  plain_file_name(py::replace(k, ":", "_"), "slot");
  const stdfs::path target = inside(g, rel, "the sound file");

  std::optional<syn::Samples> got;
  try {
    // Effects are decoded to one channel and everything else to two.
    got = syn::decode(data, filename.get<std::string>(), effect ? 1 : 2);
  } catch (const py::ValueError&) {
    // Any ValueError from decoding is reported as the ten-minute limit.
    throw py::ValueError("longer than 10 minutes");
  }
  if (!got) throw py::ValueError(kNotAudio);
  syn::Samples decoded = std::move(*got);
  // The limit is SR × 600 frames, ten minutes at the synthesizer's sample rate.
  if (decoded.frames() > static_cast<size_t>(syn::SR * 600)) throw py::ValueError("longer than 10 minutes");
  const Json& targets = TARGET_LUFS();
  // Effects, ambience and music use their own targets; states use the music target plus 3, as in
  // try_another.
  const double level = effect                ? targets["sfx"].get<double>()
                       : table == "ambience" ? targets["ambience"].get<double>()
                       : table == "states"   ? targets["music"].get<double>() + 3
                                             : targets["music"].get<double>();
  // The decoded sound is the largest thing held here: it is levelled, measured and written in place.
  decoded = syn::normalize(std::move(decoded), level);
  // The measurement is taken on the levelled sound, before it is moved into the writer, and is
  // returned to the caller.
  const Json measured = syn::measure(decoded, !effect);
  syn::write(target, std::move(decoded));
  const std::string file = "res://" + rel;
  if (effect) {
    cfg["sfx"][name] = Json::array({file});
  } else {
    cfg[table][name] = file;
  }
  // The source is recorded as own_files and the key is added to the locked list in the same save.
  sub_record(cfg, "sources")[k] = "own_files";
  std::set<std::string> locked = lock_set(cfg);
  locked.insert(k);
  cfg["locked"] = as_list(locked);
  _save_cfg(g, cfg);
  return Json{{"key", key}, {"file", file}, {"locked", true}, {"measure", measured}};
}

}  // namespace core::gamedev::sound_canon
