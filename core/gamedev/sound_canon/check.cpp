/*
 * Checks a game's sound record and files and reports each finding as an id, an ok flag, an
 * optional value and a detail, plus an issue count and a one-line summary. Music, states and
 * ambience are held to loudness, peak, loop-seam and silence limits, and effects to peak, loudness
 * and length limits. Then every event found in the game, or the fixed action-RPG list, must have
 * an effect, and events the scan marks as code-wired must have a QovAudio.play call in their
 * script. The record read here is audio.json in the game folder itself.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;

namespace {

const char* const kNoSound = "Audio check: this game has no sound yet (res://audio.json).";

// The record's table `key`: absent counts as empty; anything but an object ends the check.
Json table_of(const Json& cfg, const char* key) {
  const auto it = cfg.find(key);
  if (it == cfg.end()) return Json::object();
  if (!it->is_object()) {
    throw py::TypeError("the sound record's " + std::string(key) + " must be a dict, not " + sdk::py_type_name(*it));
  }
  return *it;
}

// A measurement key that a test reaches; KeyError when the measurement lacks it.
double reading(const Json& m, const char* key) {
  if (!m.is_object()) throw py::TypeError("a measurement must be a dict, not " + sdk::py_type_name(m));
  const auto it = m.find(key);
  if (it == m.end()) throw py::KeyError(py::repr_str(key));
  if (!it->is_number()) throw py::TypeError(std::string(key) + " must be a number, not " + sdk::py_type_name(*it));
  return it->get<double>();
}

// Errors from the filesystem count as "does not exist" instead of being thrown.
bool file_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
}

// A null value pointer leaves out the "value" field, as for missing files.
Json check_entry(const std::string& id, bool ok, const Json* value, const std::string& detail) {
  Json e = {{"id", id}, {"ok", ok}};
  if (value != nullptr) e["value"] = *value;
  e["detail"] = detail;
  return e;
}

// Sorts and drops duplicates, so an event that is unwired in two places is named once.
std::string sorted_joined(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return py::join(", ", items);
}

}  // namespace

Json check(const stdfs::path& godot_dir) {
  Json cfg;
  try {
    cfg = py::json::loads(read_utf8(godot_dir / "audio.json"));
  } catch (const py::OSError&) {
    // A missing or undecodable record is one issue with no checks; a record that decodes to
    // something other than an object is an error instead.
    return Json{{"issues", 1}, {"checks", Json::array()}, {"summary", kNoSound}};
  } catch (const py::ValueError&) {  // not UTF-8, not JSON
    return Json{{"issues", 1}, {"checks", Json::array()}, {"summary", kNoSound}};
  }
  if (!cfg.is_object()) {
    throw py::TypeError("the sound record must hold a JSON object, not " + sdk::py_type_name(cfg));
  }
  // One probe is made per check and used for every file below.
  const FileProbe probe = file_probe();
  Json checks = Json::array();

  // States are judged against the music target; their ids read "music:<name>", so they share the
  // music prefix.
  const std::pair<const char*, const char*> roles[] = {{"music", "music"}, {"music", "states"}, {"ambience", "ambience"}};
  const Json& targets = TARGET_LUFS();
  for (const auto& [role, key] : roles) {
    const Json table = table_of(cfg, key);
    for (const auto& [name, path] : table.items()) {
      const std::string id = std::string(role) + ":" + name;
      const stdfs::path file = res(godot_dir, path);
      if (!file_exists(file)) {
        checks.push_back(check_entry(id, false, nullptr, "file missing: " + path.get<std::string>()));
        continue;
      }
      // Any name starting with "win" counts as a jingle and is spared the silence limit, while the
      // +2 offset below applies only to a name that is exactly "win".
      const bool jingle = py::startswith(name, "win");
      const Json m = probe(file, !jingle);
      // For a music target of −16, "win" wants −14, "danger" and "boss" want −13, and every other
      // track wants −16.
      const double offset = name == "win" ? 2 : (name == "danger" || name == "boss") ? 3 : 0;
      const double target = targets[role].get<double>() + offset;
      // Passing needs peak ≤ −0.9 dB, loudness within 3 LU of target, a seam step under 0.05
      // (taken as 0 when not measured) and, unless a jingle, silence under 0.3.
      const bool ok = reading(m, "peak_db") <= -0.9 && std::fabs(reading(m, "lufs") - target) <= 3 &&
                      (m.contains("seam_step") ? reading(m, "seam_step") : 0.0) < 0.05 &&
                      (jingle || reading(m, "silence") < 0.3);
      checks.push_back(check_entry(id, ok, &m,
                             ok ? "ok"
                                : std::string(role) + " '" + name + "' off target: " + py::repr(m) + " (want ≈" +
                                      py::repr(Json(target)) + " LUFS, peak ≤ −1 dB, no click at the loop point)"));
    }
  }

  // Each file of an effect is checked on its own, so an effect with two files adds two checks
  // under the same id.
  const Json sfx = table_of(cfg, "sfx");
  for (const auto& [event, paths] : sfx.items()) {
    const std::string id = "sfx:" + event;
    if (!paths.is_array()) throw py::TypeError("the effect " + py::repr_str(event) + " must list its files");
    for (const Json& path : paths) {
      const stdfs::path file = res(godot_dir, path);
      if (!file_exists(file)) {
        checks.push_back(check_entry(id, false, nullptr, "file missing: " + path.get<std::string>()));
        continue;
      }
      const Json m = probe(file, std::nullopt);
      // Effects have no per-event target: any loudness above −34 LUFS passes, and they must be
      // shorter than 4 seconds.
      const bool ok = reading(m, "peak_db") <= -0.9 && reading(m, "lufs") > -34 && reading(m, "seconds") < 4;
      checks.push_back(check_entry(id, ok, &m, ok ? "ok" : "sfx '" + event + "': " + py::repr(m)));
    }
  }

  // Action-RPG games take their required events from ARPG_SOUNDS and skip the scan, which also
  // leaves the wiring check with nothing to test.
  const bool arpg = cfg.contains("genre") && cfg["genre"] == "action_rpg";
  Json scanned = arpg ? Json::array() : scan(godot_dir);
  std::set<std::string> events;
  if (arpg) {
    for (const Json& id : ARPG_SOUNDS()) events.insert(id.get<std::string>());
  } else {
    for (const Json& rec : scanned) events.insert(rec["event"].get<std::string>());
  }
  Json missing = Json::array();
  std::vector<std::string> missing_names;
  for (const std::string& e : events) {  // a set iterates in ascending order
    if (!sfx.contains(e)) {
      missing.push_back(e);
      missing_names.push_back(e);
    }
  }
  // The map check is always added, and passes when its value list is empty.
  checks.push_back(check_entry("map", missing.empty(), &missing,
                         missing.empty() ? "every event in the game has a sound"
                                         : "events without a sound: " + py::join(", ", missing_names)));

  Json unwired = Json::array();
  std::vector<std::string> unwired_names;
  for (const Json& rec : scanned) {
    // Only records wired in code and naming a script are read; other wiring kinds are not checked
    // here.
    if (rec["wire"] != "code" || rec["file"].get<std::string>().empty()) continue;
    const std::string event = rec["event"].get<std::string>();
    const std::string text = read_utf8(inside(godot_dir, rec["file"].get<std::string>(), "a script"));
    // The match is exact text, so QovAudio.play('jump') or extra spaces inside the call count as
    // unwired.
    if (text.find("QovAudio.play(\"" + event + "\")") == std::string::npos) {
      unwired.push_back(event);
      unwired_names.push_back(event);
    }
  }
  checks.push_back(check_entry("wired", unwired.empty(), &unwired,
                         unwired.empty() ? "every event plays its sound"
                                         : "events not wired in code: " + sorted_joined(unwired_names)));

  // Issues point into checks, which is not changed again until it is moved into the result.
  std::vector<const Json*> issues;
  for (const Json& e : checks) {
    if (!e["ok"].get<bool>()) issues.push_back(&e);
  }
  std::string summary;
  if (issues.empty()) {
    summary = "Audio check: " + std::to_string(checks.size()) + " checks, all fine.";
  } else {
    std::vector<std::string> shown;
    // At most six issues are spelled out; with nine issues the summary says 9 and lists the first
    // six in check order.
    for (size_t i = 0; i < issues.size() && i < 6; ++i) {
      shown.push_back("[" + (*issues[i])["id"].get<std::string>() + "] " + (*issues[i])["detail"].get<std::string>());
    }
    summary = "Audio check found " + std::to_string(issues.size()) + " issue(s): " + py::join(" ", shown);
  }
  return Json{{"issues", static_cast<int64_t>(issues.size())}, {"checks", std::move(checks)}, {"summary", summary}};
}

}  // namespace core::gamedev::sound_canon
