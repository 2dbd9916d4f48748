/*
 * Installs and configures an audio rig in the Godot project under root/godot. install copies the
 * rig script into addons/qov_audio and adds the QovAudio autoload to project.godot when it is not
 * already there. apply and apply_arpg both hold the game for the whole call, render the plan's
 * sound tables, install, and save a config record that carries locked, sources and variants over
 * from the previous config. Each also writes a canon copy of the plan. apply additionally takes a
 * checkpoint first, unwires duplicates and wires the plan's events, while apply_arpg uses fixed
 * action-RPG settings.
 */
#include <string>

#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "core/project_files/project_files.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/repr.h"
#include "lib/py/shutil.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;

namespace {

const char* const kAutoload = "QovAudio=\"*res://addons/qov_audio/qov_audio.gd\"";

// The number of sound files the four tables name: a list counts its length, anything else 1.
int64_t count_files(const Json& tables) {
  // A missing table, or one that is not an object, counts 0. For example, music {a: [x, y]} with
  // sfx {b: "z"} gives 3.
  int64_t n = 0;
  for (const char* table : {"music", "states", "ambience", "sfx"}) {
    const auto t = tables.find(table);
    if (t == tables.end() || !t->is_object()) continue;
    for (const auto& [name, v] : t->items()) n += v.is_array() ? static_cast<int64_t>(v.size()) : 1;
  }
  return n;
}

// Returns the previous config's value for the key, or the fallback when the key is absent.
Json kept(const Json& prev, const char* key, Json fallback) {
  const auto it = prev.find(key);
  return it == prev.end() ? std::move(fallback) : *it;
}

void put_tables(Json& record, const Json& tables) {
  // All four tables must be present in `tables`.
  for (const char* table : {"music", "states", "ambience", "sfx"}) record[table] = tables.at(table);
}

// The canon copy: every key of the plan but `sources`, then the rendered tables under `files`.
void write_canon_copy(const stdfs::path& root, const Json& p, const Json& tables) {
  Json canon = Json::object();
  for (const auto& [k, v] : p.items()) {
    // Sources are left out here; the saved record keeps the previous config's sources instead.
    if (k != "sources") canon[k] = v;
  }
  canon["files"] = tables;
  replace_file(project_files::canon_dir(root) / "audio.json", record_text(canon));
}

}  // namespace

Json install(const stdfs::path& godot_dir) {
  // The hold lives until install returns.
  const auto hold = hold_game(godot_dir);
  const stdfs::path addon = godot_dir / "addons" / "qov_audio";
  std::error_code ec;
  stdfs::create_directories(addon, ec);
  // A failure to create the directory is raised as an OS error naming the addon path.
  if (ec) py::raise_os_error(ec.value(), addon);
  const stdfs::path rig = addon / "qov_audio.gd";
  py::copy2(RIG(), rig);
  const stdfs::path project = godot_dir / "project.godot";
  std::string text = read_lf(project);
  // Finding "QovAudio=" anywhere in the file skips the edit, so running install again changes
  // nothing.
  if (text.find("QovAudio=") == std::string::npos) {
    const std::string line = kAutoload;
    if (const auto at = text.find("[autoload]\n"); at != std::string::npos) {
      // 11 is the length of "[autoload]\n"; the header is rewritten as itself plus a blank line
      // and the entry, which puts the entry first in the section.
      text.replace(at, 11, "[autoload]\n\n" + line + "\n");
    } else if (py::endswith(text, "[autoload]")) {
      text += "\n\n" + line + "\n";  // the header is the file's last text
    } else {
      while (!text.empty() && text.back() == '\n') text.pop_back();
      text += "\n\n[autoload]\n\n" + line + "\n";
    }
    replace_file(project, text);
  }
  return Json::array({rig.string(), project.string()});
}

Json apply(const stdfs::path& root, const Json& p) {
  if (!p.is_object()) sdk::raise_argument_type("p", "dict", p);
  const sdk::Function& checkpoint = sdk::import_function("core.assistant.run_mode", "checkpoint");
  const stdfs::path g = root / "godot";
  std::error_code ec;
  // An error while checking counts as a missing project.
  if (!stdfs::exists(g / "project.godot", ec)) {
    throw py::FileNotFoundError(
        "This game is not set up in the game engine yet. In Vava Zuz, Play and test, press Create and open it first.");
  }
  const auto hold = hold_game(g);
  // The checkpoint is taken before any file changes; its sha, when present, goes into the report.
  const Json saved = checkpoint(sdk::Args{Json::array({g.string(), "before adding sound (QovAudio)"}), Json::object()});
  // Tables are rendered before install, and duplicates are unwired before the events are wired.
  const Json tables = render(g, p);
  const Json installed = install(g);
  const Json deduped = unwire_duplicates(g);
  const Json& events = required(p, "events");
  const Json wired = wire(g, events);

  // The automatic jump sound stays on unless an event object has event "jump" with wire "code".
  bool jump = true;
  if (events.is_array()) {
    for (const Json& e : events) {
      if (e.is_object() && e.value("event", Json()) == "jump" && e.value("wire", Json()) == "code") jump = false;
    }
  }
  const Json autos = {{"land", true}, {"step", true}, {"jump", jump}};
  const Json prev = _existing(g);

  Json record = {{"version", 1},
                 {"mood", required(p, "mood")},
                 {"sfx_style", required(p, "sfx_style")},
                 {"buses", required(p, "buses")},
                 {"crossfade", 1.2},
                 {"locked", kept(prev, "locked", Json::array())},
                 {"sources", kept(prev, "sources", Json::object())},
                 {"variants", kept(prev, "variants", Json::object())},
                 {"ceiling_db", -1.0},
                 {"state_fade", 0.6}};
  Json rules = Json::array();
  // A missing or null threats value gives an empty list. Each entry must be an object with match
  // and state, and a missing or null flag becomes "".
  if (const auto t = p.find("threats"); t != p.end() && !t->is_null()) {
    if (!t->is_array()) sdk::raise_argument_type("threats", "list", *t);
    for (const Json& s : *t) {
      if (!s.is_object()) sdk::raise_argument_type("threats", "list of dict", *t);
      const Json flag = s.value("flag", Json());
      rules.push_back(Json{{"match", required(s, "match")}, {"state", required(s, "state")},
                           {"flag", flag.is_null() ? Json("") : flag}});
    }
  }
  record["threats"] = std::move(rules);
  record["duck"] = Json{{"checkpoint", 5}, {"goal", 8}, {"respawn", 3}, {"boss_intro", 4}};
  record["auto"] = autos;
  put_tables(record, tables);
  _save_cfg(g, record);
  write_canon_copy(root, p, tables);
  Json report = Json::object();
  // The report's checkpoint is null when the checkpoint result has no sha.
  report["checkpoint"] = saved.is_object() && saved.contains("sha") ? saved["sha"] : Json(nullptr);
  report["installed"] = installed;
  report["wired"] = wired;
  report["deduped"] = deduped;
  report["auto"] = autos;
  report["files"] = count_files(tables);
  report["check"] = check(g);
  return report;
}

Json apply_arpg(const stdfs::path& root, const Json& p) {
  if (!p.is_object()) sdk::raise_argument_type("p", "dict", p);
  const stdfs::path g = root / "godot";
  const auto hold = hold_game(g);
  const Json tables = render(g, p);
  const Json installed = install(g);
  const Json prev = _existing(g);
  Json record = {{"version", 1},
                 {"genre", "action_rpg"},
                 {"topdown", true},
                 {"mood", required(p, "mood")},
                 {"sfx_style", required(p, "sfx_style")},
                 {"buses", required(p, "buses")},
                 {"crossfade", 1.2},
                 {"locked", kept(prev, "locked", Json::array())},
                 {"sources", kept(prev, "sources", Json::object())},
                 {"variants", kept(prev, "variants", Json::object())},
                 {"ceiling_db", -1.0},
                 {"state_fade", 0.8},
                 {"threats", Json::array()},
                 {"duck", {{"boss_intro", 4}, {"gear", 3}, {"door_open", 2}, {"boss_phase", 3}}},
                 {"auto", {{"land", false}, {"step", true}, {"jump", false}}},
                 {"step_every", 0.34}};
  put_tables(record, tables);
  _save_cfg(g, record);
  write_canon_copy(root, p, tables);
  const int64_t files = count_files(tables);
  Json report = Json::object();
  report["installed"] = installed;
  report["files"] = files;
  report["check"] = check(g);
  return report;
}

}  // namespace core::gamedev::sound_canon
