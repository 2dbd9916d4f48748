/*
 * Turns a game's concept canon, cinema, art style, level plan, wired events and found threats into
 * a sound plan. The plan holds a mood and tempo, a music track per level plus title and win
 * tracks, optional danger and boss states, an ambience, the sorted set of effect events, and the
 * bus and loudness tables. The mood comes from keywords in the canon's text and fixes the base
 * tempo that every track and state is offset from. plan_arpg runs plan with a fixed art style and
 * no levels or events, may darken the mood from the title, then puts in its own sounds, states and
 * track list. sources reports the sound sources on offer, with ElevenLabs marked full only when a
 * key resolves.
 */
#include <set>
#include <string>
#include <vector>

#include "core/byok/byok.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace {

using level_plan_cards::text_form;

// None is accepted as well as a record, matching Python's optional arguments.
void need_record(const char* name, const Json& value) {
  if (!value.is_null() && !value.is_object()) sdk::raise_argument_type(name, "dict", value);
}
void need_list(const char* name, const Json& value) {
  if (!value.is_null() && !value.is_array()) sdk::raise_argument_type(name, "list", value);
}

// rec.get(key, "") in its printed form.
std::string field_text(const Json& rec, const char* key) {
  // A non-record, None included, reads as "", so callers need not check first.
  if (!rec.is_object()) return "";
  const auto it = rec.find(key);
  return it == rec.end() ? "" : text_form(*it);
}

// Plain substring match, so "fasten" counts as "fast".
bool has_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

// rec[key] for a record that must have it (KeyError as Python's subscript raises it).
const Json& need_key(const Json& rec, const char* key) {
  // Raised for a threat or event entry that is not a record at all, before its key is looked for.
  if (!rec.is_object()) {
    throw py::TypeError(std::string("expected a record with '") + key + "', got " + sdk::py_type_name(rec));
  }
  const auto it = rec.find(key);
  if (it == rec.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

Json track(const std::string& mood, int64_t bpm, bool bass) { return Json{{"mood", mood}, {"bpm", bpm}, {"bass", bass}}; }

// Only text entries are compared; anything that is not a list holds nothing.
bool holds(const Json& list, const char* id) {
  if (!list.is_array()) return false;
  for (const auto& v : list) {
    if (v.is_string() && v.get_ref<const std::string&>() == id) return true;
  }
  return false;
}

// The mechanics list of a level (a missing or null `mechanics` is empty).
const Json& mechanics_of(const Json& level) {
  // A static empty list, so the returned reference stays valid after the call.
  static const Json none = Json::array();
  const auto it = level.find("mechanics");
  return it == level.end() || it->is_null() ? none : *it;
}

}  // namespace

Json sources(const sdk::ModuleContext& ctx) {
  bool key = false;
  // Any failure resolving the key is treated as having no key, so the list is still returned.
  try {
    key = !core::byok::resolve_key(ctx, "ELEVENLABS_API_KEY", std::string("elevenlabs_api_key")).empty();
  } catch (const std::exception&) {
    key = false;
  }
  auto source = [](const char* id, const char* label, const char* support, const char* cost, const char* blurb) {
    return Json{{"id", id}, {"label", label}, {"support", support}, {"cost", cost}, {"blurb", blurb}};
  };
  return Json::array(
      {source("qov_free", "Qov's own sounds", "full", "$0",
              "SFX, music and ambience synthesized on this computer, matched to the game's canon."),
       source("own_files", "Your own files", "full", "$0",
              "Drop WAV/OGG/MP3 files into the chat or the Library; they replace any sound in the map."),
       source("cc0", "CC0 libraries", "not_yet", "next update \u00b7 $0, asks before downloading",
              "Search free libraries; the license is recorded with every file."),
       source("elevenlabs", "ElevenLabs (AI sound & music)", key ? "full" : "not_yet",
              key ? "your ElevenLabs credits \u00b7 music needs a paid plan" : "add your ElevenLabs key in Settings",
              "Sound effects (and music on a paid plan) from a prompt written from the game's canon.")});
}

std::string _mood(const Json& canon) {
  need_record("canon", canon);
  const std::string text = py::lower(field_text(canon, "tone") + " " + field_text(canon, "genre") + " " +
                                     field_text(canon, "core_loop"));
  // Checks run in order, so a canon that is both "fast" and "horror" is "tense".
  if (has_any(text, {"horror", "tense", "dread", "scary"})) return "tense";
  if (has_any(text, {"action", "fast", "arcade", "energetic"})) return "upbeat";
  return "cozy";
}

Json plan(const sdk::ModuleContext& ctx, const Json& canon, const Json& cinema, const Json& style,
          const Json& levels, const Json& events, const Json& threats_found) {
  need_record("canon", canon);
  need_record("cinema", cinema);
  need_record("style", style);
  need_record("levels", levels);
  need_list("events", events);
  need_list("threats_found", threats_found);

  const std::string mood = _mood(canon);
  const std::string art = field_text(style, "art_style");
  // Only "pixel_8" and "ascii" get 8-bit effects; every other style, or none, is "soft".
  const std::string sfx_style = art == "pixel_8" || art == "ascii" ? "8bit" : "soft";
  std::string time = "night";
  // With no cinema or no "time", the scene is taken as night; "day" and "interior" are the only
  // other choices with their own ambience.
  if (cinema.is_object() && cinema.contains("time")) time = text_form(cinema["time"]);
  const std::string ambience = time == "day" ? "day_forest" : time == "interior" ? "cave" : "night_forest";
  // Base tempo per mood; the title and win tracks run 10 below it, for example 82 for a tense
  // game.
  const int64_t b = mood == "tense" ? 92 : mood == "upbeat" ? 110 : 76;

  Json tracks = Json::object();
  tracks["title"] = track("title", b - 10, false);
  tracks["default"] = track(mood, b, true);
  Json level_list = Json::array();
  if (levels.is_object()) {
    const auto it = levels.find("levels");
    if (it != levels.end() && !it->is_null()) {
      // A `levels` record whose "levels" is present but not a list raises TypeError; a missing or
      // null one means no levels.
      if (!it->is_array()) sdk::raise_argument_type("levels", "level plan with a list of levels", levels);
      level_list = *it;
    }
  }
  const size_t count = level_list.size();
  bool chase = false;
  bool boss_level = false;
  for (size_t i = 0; i < count; ++i) {
    const Json& level = level_list[i];
    if (!level.is_object()) throw py::TypeError("a level must be a record, not " + sdk::py_type_name(level));
    // Only a plan with two or more levels gets a finale, so a single level keeps its mood track.
    const bool last = count >= 2 && i == count - 1;
    const auto n = level.find("n");
    // The track is named from the level's "n" in printed form, else its 1-based position: the
    // second level without "n" is "level_2".
    const std::string name = "level_" + (n == level.end() ? std::to_string(i + 1) : text_form(*n));
    // With base 76 and three levels: level_1 at 76, level_2 at 80, level_3 as the finale at 88.
    Json rec = last ? track("finale", b + 12, true) : track(mood, b + 4 * static_cast<int64_t>(i), true);
    rec["shaker"] = false;
    tracks[name] = std::move(rec);
    const Json& mech = mechanics_of(level);
    chase = chase || holds(mech, "chase");
    // Chase and boss mechanics from any level are gathered so the states below can be added.
    boss_level = boss_level || holds(mech, "boss");
  }
  tracks["win"] = track("title", b - 10, false);

  const Json ev = events.is_array() ? events : Json::array();
  const Json th = threats_found.is_array() ? threats_found : Json::array();
  bool danger_threat = false;
  bool boss_threat = false;
  for (const auto& t : th) {
    const Json& state = need_key(t, "state");
    // Comparing with text never matches a non-text state, so such threats add no state.
    danger_threat = danger_threat || state == "danger";
    boss_threat = boss_threat || state == "boss";
  }
  Json states = Json::object();
  // Danger plays 24 above base and boss 48 above: 116 and 140 for a tense game.
  if (danger_threat || chase) states["danger"] = Json{{"mood", "danger"}, {"bpm", b + 24}};
  if (boss_threat || boss_level) states["boss"] = Json{{"mood", "boss"}, {"bpm", b + 48}};

  // A set, so repeated events appear once and the plan's sounds come out in ascending order.
  std::set<std::string> sounds;
  for (const auto& e : ev) {
    const Json& id = need_key(e, "event");
    // Non-text event ids are kept in their printed form.
    sounds.insert(id.is_string() ? id.get<std::string>() : text_form(id));
  }
  // These effects are always planned, whatever events were wired.
  for (const char* id : {"menu_move", "menu_select", "goal", "jump", "land", "step", "collect", "hurt", "stomp",
                         "checkpoint", "respawn"}) {
    sounds.insert(id);
  }
  // Only a plan with a boss state gets the boss intro and victory effects.
  if (states.contains("boss")) {
    sounds.insert("boss_intro");
    sounds.insert("victory");
  }

  Json p = Json::object();
  p["version"] = 1;
  p["mood"] = mood;
  p["sfx_style"] = sfx_style;
  p["ambience"] = ambience;
  p["bpm"] = b;
  p["tracks"] = std::move(tracks);
  p["states"] = std::move(states);
  p["threats"] = th;
  p["events"] = ev;
  p["sounds"] = Json(std::vector<std::string>(sounds.begin(), sounds.end()));
  p["buses"] = BUSES();
  p["targets"] = TARGET_LUFS();
  p["sources"] = sources(ctx);
  return p;
}

Json plan_arpg(const sdk::ModuleContext& ctx, const Json& canon, const Json& cinema) {
  need_record("canon", canon);
  need_record("cinema", cinema);
  // No levels and no events, so the tracks are only title, default and win.
  Json p = plan(ctx, canon, cinema, Json{{"art_style", "hand_drawn_2d"}}, nullptr, Json::array(), Json::array());
  const std::string tone = py::lower(field_text(canon, "tone") + " " + field_text(canon, "title"));
  // Only a cozy mood is darkened; a tense or upbeat one is kept even with a grim title.
  if (p["mood"] == "cozy" && has_any(tone, {"grim", "dark", "eerie", "mournful", "haunt", "cursed", "ominous"})) {
    p["mood"] = "tense";
    // 92 is plan's tense base tempo, and 82 its title tempo, so the darkened plan matches a tense
    // one.
    p["bpm"] = 92;
    p["tracks"]["default"] = track("tense", 92, true);
    p["tracks"]["title"] = track("title", 82, false);
  }
  const int64_t b = p["bpm"].get<int64_t>();
  p["sounds"] = ARPG_SOUNDS();
  // Both states are always present here, at 20 and 44 above the tempo: 96 and 120 for a cozy game.
  p["states"] = Json{{"danger", {{"mood", "danger"}, {"bpm", b + 20}}}, {"boss", {{"mood", "boss"}, {"bpm", b + 44}}}};
  Json tracks = Json::object();
  // Only the title, default and win tracks are kept in the action RPG plan.
  for (const char* name : {"title", "default", "win"}) tracks[name] = p["tracks"][name];
  p["tracks"] = std::move(tracks);
  p["genre"] = "action_rpg";
  p["topdown"] = true;
  return p;
}

}  // namespace core::gamedev::sound_canon
