#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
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

const Json* entry(const Json& existing, const char* table, const std::string& name) {
  const auto t = existing.find(table);
  if (t == existing.end() || !t->is_object()) return nullptr;
  const auto e = t->find(name);
  return e == t->end() ? nullptr : &*e;
}

// Runs the jobs on a few threads, the heaviest first so that no long job starts late and runs on alone at the end.
// Each job's failure is kept in its place.
std::vector<std::exception_ptr> run_jobs(const std::vector<std::function<void()>>& jobs,
                                         const std::vector<double>& weights) {
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&weights](size_t a, size_t b) { return weights[a] > weights[b]; });
  std::vector<std::exception_ptr> failed(jobs.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t n = next++; n < order.size(); n = next++) {
      const size_t i = order[n];
      if (!jobs[i]) continue;
      try {
        jobs[i]();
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
  return failed;
}

// Seconds of sound a piece of 32 beats at `bpm` lasts, as the synthesizer bounds the tempo.
double piece_seconds(double bpm) { return 32 * 60.0 / std::clamp(bpm, 30.0, 300.0); }

// The effects of one event, made ahead on the worker threads; they are written in the plan's order afterwards.
struct EffectTakes {
  std::string event;
  std::string recipe;
  int64_t takes = 0;
  double target = 0;
  std::vector<syn::Samples> made;  // the first takes, in order
  bool ended = false;              // the synthesizer had no more takes to give
  std::exception_ptr failed;       // what making the next take raised
};

// At most this many takes of one event are made ahead; any further ones are made as they are written.
constexpr int64_t kTakesAhead = 8;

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

  const Json& tracks = required(p, "tracks");
  if (!tracks.is_object()) sdk::raise_argument_type("tracks", "dict", tracks);
  const auto states_it = p.find("states");
  const Json states = states_it == p.end() || states_it->is_null() ? Json::object() : *states_it;
  if (!states.is_object()) sdk::raise_argument_type("states", "dict", states);
  const std::string& ambience_id = text_value(required(p, "ambience"), "ambience");
  const Json& sounds = required(p, "sounds");
  if (!sounds.is_array()) sdk::raise_argument_type("sounds", "list", sounds);
  // Every name that becomes a file is checked before anything is written.
  for (const auto& [name, spec] : tracks.items()) plain_file_name(name, "track");
  for (const auto& [name, spec] : states.items()) plain_file_name(name, "state");
  plain_file_name(ambience_id, "ambience");
  for (const auto& e : sounds) plain_file_name(text_value(e, "sounds"), "event");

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
  const auto style = [&p]() -> const std::string& { return text_value(required(p, "sfx_style"), "sfx_style"); };
  const double music_target = TARGET_LUFS()["music"].get<double>();
  const double ambience_target = TARGET_LUFS()["ambience"].get<double>();
  // The long sounds (music, states, ambience) are made and coded on several threads; each job writes its own file.
  // The answer is assembled in the plan's order afterwards, and the first failure in that order is the one raised.
  // The effects are made on the same threads, but written only once every long sound is, in the plan's order.
  std::vector<std::pair<std::string, std::function<syn::Samples()>>> jobs;
  std::vector<double> weights;  // about how long each job takes: seconds of sound, the ambience counting double
  const auto job = [&jobs, &weights](std::string relative, double weight, std::function<syn::Samples()> make) {
    // Two sounds that land on one file: the later one is what the file holds, as when they are made in turn.
    for (auto& [earlier, its_make] : jobs) {
      if (earlier == relative) its_make = nullptr;
    }
    jobs.emplace_back(std::move(relative), std::move(make));
    weights.push_back(weight);
    return "res://" + jobs.back().first;
  };

  Json music = Json::object();
  for (const auto& [name, spec] : tracks.items()) {
    if (const Json* old = entry(existing, "music", name); old && kept.count("music:" + name)) {
      music[name] = *old;
      continue;
    }
    if (name == "win") {
      music[name] = job("audio/music/" + name + ".ogg", 3.0, [sfx_style = style(), music_target] {
        auto jingle = syn::sfx("win", sfx_style);
        if (!jingle) throw py::RuntimeError("the synthesizer made no win jingle");
        return syn::normalize(syn::_reverb(*jingle, 1.6, 0.25), music_target + 2);
      });
      continue;
    }
    if (!spec.is_object()) sdk::raise_argument_type("tracks", "dict of track records", tracks);
    const bool shaker = flag_of(spec, "shaker", false);
    const bool bass = flag_of(spec, "bass", true);
    std::string mood = text_value(required(spec, "mood"), "mood");
    const double bpm = number_value(required(spec, "bpm"), "bpm");
    music[name] = job("audio/music/" + name + ".ogg", piece_seconds(bpm), [name = name, mood = std::move(mood), bpm,
                                                                           bass, shaker, music_target] {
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
    std::string mood = text_value(required(spec, "mood"), "mood");
    const double bpm = number_value(required(spec, "bpm"), "bpm");
    state_files[name] = job("audio/music/state_" + name + ".ogg", piece_seconds(bpm),
                            [&seed, mood = std::move(mood), bpm, music_target] {
                              return syn::normalize(syn::action(seed, mood, bpm), music_target + 3);
                            });
  }

  Json ambience = Json::object();
  if (const Json* old = entry(existing, "ambience", "default"); old && kept.count("ambience:default")) {
    ambience["default"] = *old;
  } else {
    ambience["default"] = job("audio/ambience/" + ambience_id + ".ogg", 48.0, [&ambience_id, ambience_target] {
      return syn::normalize(syn::ambience(ambience_id), ambience_target);
    });
  }

  Json sfx = Json::object();
  std::vector<EffectTakes> effects;
  std::vector<std::optional<Json>> kept_effects;  // per event of the plan: its record's files when the slot is kept
  for (const auto& e : sounds) {
    const std::string& event = e.get_ref<const std::string&>();
    if (const Json* old = entry(existing, "sfx", event); old && kept.count("sfx:" + event)) {
      kept_effects.emplace_back(*old);
      continue;
    }
    kept_effects.emplace_back();
    EffectTakes t;
    t.event = event;
    t.recipe = _RECIPE().contains(event) ? _RECIPE()[event].get<std::string>() : event;
    t.takes = variant_events().count(event) ? takes_of_variant : 1;
    t.target = effect_target(event);
    effects.push_back(std::move(t));
  }

  std::vector<std::function<void()>> work;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i].second) {
      work.emplace_back();
      continue;
    }
    work.emplace_back([&godot_dir, &job = jobs[i]] { syn::write(godot_dir / job.first, job.second()); });
  }
  for (EffectTakes& t : effects) {
    weights.push_back(static_cast<double>(std::clamp<int64_t>(t.takes, 0, kTakesAhead)));
    work.emplace_back([&t, &style] {
      try {
        for (int64_t i = 0; i < std::min(t.takes, kTakesAhead); ++i) {
          auto s = syn::sfx(t.recipe, style(), i);
          if (!s) {
            t.ended = true;
            return;
          }
          t.made.push_back(syn::normalize(std::move(*s), t.target));
        }
      } catch (...) {
        t.failed = std::current_exception();
      }
    });
  }
  const std::vector<std::exception_ptr> failed = run_jobs(work, weights);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (failed[i]) std::rethrow_exception(failed[i]);
  }

  size_t next_effect = 0;
  for (size_t k = 0; k < sounds.size(); ++k) {
    const std::string& event = sounds[k].get_ref<const std::string&>();
    if (kept_effects[k]) {
      sfx[event] = *kept_effects[k];
      continue;
    }
    EffectTakes& t = effects[next_effect++];
    Json files = Json::array();
    const auto put = [&godot_dir, &event, &files](int64_t take, syn::Samples&& s) {
      const std::string relative = "audio/sfx/" + event + "_" + std::to_string(take) + ".wav";
      syn::write(godot_dir / relative, std::move(s));
      files.push_back("res://" + relative);
    };
    int64_t i = 0;
    for (; i < static_cast<int64_t>(t.made.size()); ++i) put(i, std::move(t.made[static_cast<size_t>(i)]));
    if (t.failed) std::rethrow_exception(t.failed);
    for (; !t.ended && i < t.takes; ++i) {
      auto s = syn::sfx(t.recipe, style(), i);
      if (!s) break;
      put(i, syn::normalize(std::move(*s), t.target));
    }
    if (!files.empty()) sfx[event] = std::move(files);
  }
  return Json{{"music", std::move(music)}, {"states", std::move(state_files)}, {"ambience", std::move(ambience)},
              {"sfx", std::move(sfx)}};
}

}  // namespace core::gamedev::sound_canon
