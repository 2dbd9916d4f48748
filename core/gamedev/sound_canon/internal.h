// What the files of core.gamedev.sound_canon share beyond its public functions: the game's scripts, whole-text
// reads and atomic writes, paths kept inside the Godot folder, the per-game writer lock, and the probe that the
// self-check measures files with.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace core::gamedev::sound_canon {

using qov::Json;

// One script of the game: every path that "scripts/**/*.gd" matches under the Godot folder.
struct Script {
  std::vector<std::string> parts;  // components below the Godot folder: "scripts", ..., "x.gd"
  std::filesystem::path path;
  std::string rel() const;  // the parts joined by "/"
  std::string stem() const;
};
// The game's scripts in ascending order, component by component. Folder links are not followed.
std::vector<Script> scripts_of(const std::filesystem::path& godot_dir);

// A text file read whole as strict UTF-8 (UnicodeDecodeError otherwise); OSError when it cannot be read.
std::string read_utf8(const std::filesystem::path& file);
// As read_utf8, every "\r\n" and lone "\r" read as "\n" (Python's universal newlines).
std::string read_lf(const std::filesystem::path& file);
// Replaces `file` with `text` through a temporary sibling, keeping its permission bits (0644 for a new file).
void replace_file(const std::filesystem::path& file, const std::string& text);

// `root` joined with `relative` when the result stays inside `root` (links resolved); ValueError naming `what`
// otherwise.
std::filesystem::path inside(const std::filesystem::path& root, const std::string& relative, const std::string& what);
// The file a record's res:// path names: every "res://" removed, the rest joined inside `godot_dir`. TypeError when
// the path is not text, ValueError when it leaves the folder.
std::filesystem::path res(const std::filesystem::path& godot_dir, const Json& path);

// rec[key]; KeyError naming the key when the record lacks it.
const Json& required(const Json& rec, const char* key);
// The text `v`; TypeError naming `what` otherwise.
const std::string& text_value(const Json& v, const std::string& what);
// The text cfg[key]; `fallback` when it is missing or null, TypeError when it is another kind.
std::string text_or(const Json& cfg, const char* key, const char* fallback);
// Python's truth of spec[key], `fallback` when the key is missing.
bool flag_of(const Json& spec, const char* key, bool fallback);
// The number `v` (not a flag); TypeError naming `what` otherwise.
double number_value(const Json& v, const std::string& what);

// A name that becomes a file name must stay one: no folder separators, no "..", no NUL (ValueError).
void plain_file_name(const std::string& name, const char* what);
// The loudness an effect is made at: the effects' target, 8 below for "step", 2 below for "menu_move" and "land".
double effect_target(const std::string& event);

// Holds the writer lock of the game whose Godot folder is `godot_dir` (keyed by its canonical path) until the
// returned value goes. The same thread may take it again inside.
std::shared_ptr<void> hold_game(const std::filesystem::path& godot_dir);

// How the self-check reads and measures one sound file: `loop` unset for an effect.
using FileProbe = std::function<Json(const std::filesystem::path& file, std::optional<bool> loop)>;
// The probe in use: the synthesizer's read and measure unless a stand-in was put in its place.
FileProbe file_probe();
// Puts `probe` in place (an empty function brings the synthesizer back).
void set_file_probe(FileProbe probe);

}  // namespace core::gamedev::sound_canon
