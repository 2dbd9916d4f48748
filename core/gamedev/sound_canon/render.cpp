#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;
namespace syn = core::gamedev::audio_synth;

namespace {

const std::set<std::string>& variant_events() {
  static const std::set<std::string> v = {"jump", "land",      "step",  "collect", "stomp",    "hurt",
                                          "menu_move", "swing", "hit", "enemy_die", "gold"};
  return v;
}

const Json& key_of(const Json& rec, const char* key) {
  const auto it = rec.find(key);
  if (it == rec.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

const std::string& text_of(const Json& v, const std::string& what) {
  if (!v.is_string()) sdk::raise_argument_type(what, "str", v);
  return v.get_ref<const std::string&>();
}

// A name that becomes a file name must stay one: no folder separators, no "..", no NUL.
void check_file_name(const std::string& name, const char* what) {
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
    throw py::ValueError(std::string("a sound ") + what + " name cannot become a file name: " + py::repr_str(name));
  }
}

bool truth(const Json& spec, const char* key, bool fallback) {
  const auto it = spec.find(key);
  if (it == spec.end()) return fallback;
  const Json& v = *it;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_null()) return false;
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

double number_of(const Json& v, const std::string& what) {
  if (!v.is_number() || v.is_boolean()) sdk::raise_argument_type(what, "number", v);
  return v.get<double>();
}

const Json* entry(const Json& existing, const char* table, const std::string& name) {
  const auto t = existing.find(table);
  if (t == existing.end() || !t->is_object()) return nullptr;
  const auto e = t->find(name);
  return e == t->end() ? nullptr : &*e;
}

// Runs each job on a few threads and writes its samples to its file under `godot_dir`; rethrows the first failure
// in the jobs' order once every thread has stopped.
void run_jobs(const stdfs::path& godot_dir,
              const std::vector<std::pair<std::string, std::function<syn::Samples()>>>& jobs) {
  std::vector<std::exception_ptr> failed(jobs.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      if (!jobs[i].second) continue;
      try {
        syn::write(godot_dir / jobs[i].first, jobs[i].second());
      } catch (...) {
        failed[i] = std::current_exception();
      }
    }
  };
  const size_t threads = std::min<size_t>(jobs.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  for (const auto& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace

Json render(const stdfs::path& godot_dir, const Json& p, const Json& variants) {
  if (!p.is_object()) sdk::raise_argument_type("p", "dict", p);
  if (!variants.is_number() && !variants.is_boolean()) sdk::raise_argument_type("variants", "int", variants);
  int64_t takes_of_variant = 0;  // int(variants)
  if (variants.is_boolean()) {
    takes_of_variant = variants.get<bool>() ? 1 : 0;
  } else if (variants.is_number_float()) {
    takes_of_variant = static_cast<int64_t>(std::clamp(std::trunc(variants.get<double>()), -1e6, 1e6));
  } else {
    takes_of_variant = variants.get<int64_t>();
  }

  const Json& tracks = key_of(p, "tracks");
  if (!tracks.is_object()) sdk::raise_argument_type("tracks", "dict", tracks);
  const auto states_it = p.find("states");
  const Json states = states_it == p.end() || states_it->is_null() ? Json::object() : *states_it;
  if (!states.is_object()) sdk::raise_argument_type("states", "dict", states);
  const std::string& ambience_id = text_of(key_of(p, "ambience"), "ambience");
  const Json& sounds = key_of(p, "sounds");
  if (!sounds.is_array()) sdk::raise_argument_type("sounds", "list", sounds);
  // Every name that becomes a file is checked before anything is written.
  for (const auto& [name, spec] : tracks.items()) check_file_name(name, "track");
  for (const auto& [name, spec] : states.items()) check_file_name(name, "state");
  check_file_name(ambience_id, "ambience");
  for (const auto& e : sounds) check_file_name(text_of(e, "sounds"), "event");

  const Json existing = _existing(godot_dir);
  std::set<std::string> kept;
  if (const auto l = existing.find("locked"); l != existing.end() && l->is_array()) {
    for (const auto& k : *l) {
      if (k.is_string()) kept.insert(k.get<std::string>());
    }
  }
  if (const auto s = existing.find("sources"); s != existing.end() && s->is_object()) {
    for (const auto& [k, v] : s->items()) {
      if (v != "qov_free") kept.insert(k);
    }
  }
  const auto style = [&p]() -> const std::string& { return text_of(key_of(p, "sfx_style"), "sfx_style"); };
  const double music_target = TARGET_LUFS()["music"].get<double>();
  const double sfx_target = TARGET_LUFS()["sfx"].get<double>();
  const double ambience_target = TARGET_LUFS()["ambience"].get<double>();
  // The long sounds (music, states, ambience) are made and coded on several threads; each job writes its own file.
  // The answer is assembled in the plan's order afterwards, and the first failure in that order is the one raised.
  std::vector<std::pair<std::string, std::function<syn::Samples()>>> jobs;
  const auto job = [&jobs](std::string relative, std::function<syn::Samples()> make) {
    // Two sounds that land on one file: the later one is what the file holds, as when they are made in turn.
    for (auto& [earlier, its_make] : jobs) {
      if (earlier == relative) its_make = nullptr;
    }
    jobs.emplace_back(std::move(relative), std::move(make));
    return "res://" + jobs.back().first;
  };

  Json music = Json::object();
  for (const auto& [name, spec] : tracks.items()) {
    if (const Json* old = entry(existing, "music", name); old && kept.count("music:" + name)) {
      music[name] = *old;
      continue;
    }
    if (name == "win") {
      music[name] = job("audio/music/" + name + ".ogg", [sfx_style = style(), music_target] {
        auto jingle = syn::sfx("win", sfx_style);
        if (!jingle) throw py::RuntimeError("the synthesizer made no win jingle");
        return syn::normalize(syn::_reverb(*jingle, 1.6, 0.25), music_target + 2);
      });
      continue;
    }
    if (!spec.is_object()) sdk::raise_argument_type("tracks", "dict of track records", tracks);
    const bool shaker = truth(spec, "shaker", false);
    const bool bass = truth(spec, "bass", true);
    std::string mood = text_of(key_of(spec, "mood"), "mood");
    const double bpm = number_of(key_of(spec, "bpm"), "bpm");
    music[name] = job("audio/music/" + name + ".ogg", [name = name, mood = std::move(mood), bpm, bass, shaker,
                                                       music_target] {
      return syn::normalize(syn::music(name, mood, bpm, bass, shaker), music_target + (shaker ? 1 : 0));
    });
  }

  Json state_files = Json::object();
  const std::string seed = game_folder(stdfs::absolute(godot_dir).lexically_normal()).filename().string();
  for (const auto& [name, spec] : states.items()) {
    if (const Json* old = entry(existing, "states", name); old && kept.count("state:" + name)) {
      state_files[name] = *old;
      continue;
    }
    if (!spec.is_object()) sdk::raise_argument_type("states", "dict of state records", states);
    std::string mood = text_of(key_of(spec, "mood"), "mood");
    const double bpm = number_of(key_of(spec, "bpm"), "bpm");
    state_files[name] = job("audio/music/state_" + name + ".ogg", [&seed, mood = std::move(mood), bpm, music_target] {
      return syn::normalize(syn::action(seed, mood, bpm), music_target + 3);
    });
  }

  Json ambience = Json::object();
  if (const Json* old = entry(existing, "ambience", "default"); old && kept.count("ambience:default")) {
    ambience["default"] = *old;
  } else {
    ambience["default"] = job("audio/ambience/" + ambience_id + ".ogg", [&ambience_id, ambience_target] {
      return syn::normalize(syn::ambience(ambience_id), ambience_target);
    });
  }
  run_jobs(godot_dir, jobs);

  const auto put = [&godot_dir](const std::string& relative, const syn::Samples& s) {
    syn::write(godot_dir / relative, s);
    return "res://" + relative;
  };
  Json sfx = Json::object();
  for (const auto& e : sounds) {
    const std::string& event = e.get_ref<const std::string&>();
    if (const Json* old = entry(existing, "sfx", event); old && kept.count("sfx:" + event)) {
      sfx[event] = *old;
      continue;
    }
    const std::string recipe = _RECIPE().contains(event) ? _RECIPE()[event].get<std::string>() : event;
    const int64_t takes = variant_events().count(event) ? takes_of_variant : 1;
    const double target = event == "step" ? sfx_target - 8
                          : event == "menu_move" || event == "land" ? sfx_target - 2
                                                                     : sfx_target;
    Json files = Json::array();
    for (int64_t i = 0; i < takes; ++i) {
      const auto s = syn::sfx(recipe, style(), i);
      if (!s) break;
      files.push_back(put("audio/sfx/" + event + "_" + std::to_string(i) + ".wav", syn::normalize(*s, target)));
    }
    if (!files.empty()) sfx[event] = std::move(files);
  }
  return Json{{"music", std::move(music)}, {"states", std::move(state_files)}, {"ambience", std::move(ambience)},
              {"sfx", std::move(sfx)}};
}

}  // namespace core::gamedev::sound_canon
