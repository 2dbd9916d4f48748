/*
 * Reads and writes the game's sound record, audio.json in the Godot folder g, and the concept
 * canon kept with the game's project files. A missing, unreadable or malformed record reads as an
 * empty object, so a fresh game starts from nothing, but valid JSON that is not an object raises
 * TypeError. Writes go through an atomic replace that keeps the file's permission bits. _slot maps
 * a "kind:name" key onto a table and entry of the record, and game_folder takes the folder one
 * level above the Godot folder.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/gamedev/sound_canon/sound_canon.h"
#include "core/project_files/project_files.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;

namespace {

// A JSON record file: its object, {} when it is missing, unreadable, not UTF-8, not JSON or null.
Json read_record(const stdfs::path& file, const char* what) {
  // A file that cannot be opened or read through reads as {}, like a missing one.
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Json::object();
  const std::string text = ss.str();
  // Text that is not UTF-8 reads as {} rather than raising a decode error.
  if (!py::is_valid_utf8(text)) return Json::object();
  Json value;
  try {
    value = py::json::loads(text);
  } catch (const py::ValueError&) {
    return Json::object();
  } catch (const py::RecursionError&) {
    return Json::object();
  }
  // A file holding only null reads as {}.
  if (value.is_null()) return Json::object();
  if (!value.is_object()) {
    throw py::TypeError(std::string(what) + " must hold a JSON object, not " + sdk::py_type_name(value) + ": " +
                        file.string());
  }
  return value;
}

}  // namespace

std::string record_text(const Json& record) {
  py::json::DumpOptions o;
  // One space of indent per level.
  o.indent = 1;
  return py::json::dumps(record, o);
}

Json _existing(const stdfs::path& g) { return read_record(g / "audio.json", "the sound record"); }

void _save_cfg(const stdfs::path& g, const Json& cfg) {
  if (!cfg.is_object()) sdk::raise_argument_type("cfg", "dict", cfg);
  const std::string text = record_text(cfg);
  const stdfs::path file = g / "audio.json";
  struct stat st {};
  // New files get 0644; an existing file keeps its bits.
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  auto done = qov::fs::write_atomic(file, text, mode);
  if (!done.ok()) throw py::OSError(done.error().message());
}

std::pair<std::string, std::string> _slot(const Json& cfg, const Json& key) {
  if (!cfg.is_object()) sdk::raise_argument_type("cfg", "dict", cfg);
  if (!key.is_string()) sdk::raise_argument_type("key", "str", key);
  const std::string k = key.get<std::string>();
  const auto colon = k.find(':');
  // Split at the first colon: "sfx:a:b" gives kind "sfx" and name "a:b", and a key with no colon
  // gives the name "".
  const std::string kind = k.substr(0, colon);
  const std::string name = colon == std::string::npos ? "" : k.substr(colon + 1);
  static const std::pair<const char*, const char*> kTables[] = {
      {"music", "music"}, {"state", "states"}, {"ambience", "ambience"}, {"sfx", "sfx"}};
  for (const auto& [k_kind, table] : kTables) {
    if (kind != k_kind) continue;
    const auto t = cfg.find(table);
    // The entry must exist in the table; any miss, or an unknown kind, falls through to a KeyError
    // naming the whole key.
    if (t != cfg.end() && t->is_object() && t->contains(name)) return {table, name};
    break;
  }
  throw py::KeyError(py::repr_str(k));
}

stdfs::path _canon_path(const stdfs::path& g, const Json& name) {
  if (!name.is_string()) sdk::raise_argument_type("name", "str", name);
  return project_files::canon_file(game_folder(g), name.get<std::string>());
}

stdfs::path game_folder(const stdfs::path& g) {
  const stdfs::path godot = g.has_filename() ? g : g.parent_path();  // "game/godot/" is "game/godot"
  const stdfs::path parent = godot.parent_path();
  // A Godot folder with no parent, such as "godot", gives "." for the game folder; "game/godot"
  // gives "game".
  return parent.empty() ? stdfs::path(".") : parent;
}

Json _canon(const stdfs::path& g) { return read_record(_canon_path(g, "canon.json"), "the concept canon"); }

}  // namespace core::gamedev::sound_canon
