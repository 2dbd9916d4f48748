/*
 * Finds a Godot project's sound events and music-threat scripts by matching the function names and
 * file names of its .gd scripts against the word tables of tables.cpp. scripts_of lists the
 * scripts in a fixed sorted order, and both scan and threats walk that list. read_text loads each
 * script, and event_of ranks the events for one function name. scan keeps one record per (event,
 * file) pair and ends with the rig's land and step rows. threats records at most one threat state
 * per script, taken from its file name.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;

namespace {

std::string read_text(const stdfs::path& file) {
  std::error_code ec;
  // A directory is reported as EISDIR before any stream is opened on it.
  if (stdfs::is_directory(file, ec)) py::raise_os_error(EISDIR, file);
  std::ifstream in(file, std::ios::binary);
  // When the open fails without setting errno, EACCES is reported instead of a zero error code.
  if (!in) py::raise_os_error(errno != 0 ? errno : EACCES, file);
  std::stringstream ss;
  ss << in.rdbuf();
  // bad() after the buffer copy means the read itself failed, so the error is EIO rather than the
  // open's errno.
  if (in.bad()) py::raise_os_error(EIO, file);
  // Invalid UTF-8 is replaced rather than raised, so a bad byte in one script never stops the
  // scan.
  return py::decode_utf8(ss.str(), py::Errors::Replace);
}

// This is a substring test, not a whole-word test: "coin" matches "add_coins". Every entry of
// `words` must be a string, or get_ref throws.
bool any_word(const std::string& lowered, const Json& words) {
  for (const auto& w : words) {
    if (lowered.find(w.get_ref<const std::string&>()) != std::string::npos) return true;
  }
  return false;
}

// `wire` is "code" for events found in a script and "rig" for the rows that scan adds itself.
Json code_event(const std::string& event, const std::string& file, const std::string& func, const char* wire) {
  return Json{{"event", event}, {"file", file}, {"func", func}, {"wire", wire}};
}

// The event of function `name` in a script (menu script or not), or "" for none.
std::string event_of(const std::string& name, const std::string& stem_lower, bool menu) {
  // match anchors at the start of the name, so accessor-style names such as "is_jumping" or
  // "get_coin" never name an event.
  static const py::re::Pattern prefixes = py::re::compile("(can|is|has|get|should|set)_");
  // The signal handler is matched by the script's file stem and not by its name: the first
  // _FILE_EVENTS event whose word occurs in the stem wins.
  if (name == "_on_body_entered") {
    for (const auto& [event, words] : _FILE_EVENTS().items()) {
      if (any_word(stem_lower, words)) return event;
    }
    return "";
  }
  // Underscore names are passed over outside menu scripts, except "_move" and "_choose", which are
  // EVENTS words themselves.
  if (!name.empty() && name[0] == '_' && !menu && name != "_move" && name != "_choose") return "";
  if (prefixes.match(name)) return "";
  const std::string lowered = py::lower(name);
  std::string best;
  // Rank 0 is an exact word, 1 is a substring, and 2 is no match. Starting at 2 means a name that
  // matches nothing returns "".
  int best_rank = 2;
  for (const auto& [event, row] : EVENTS().items()) {
    if (event.rfind("menu", 0) == 0 && !menu) continue;
    const Json& words = row[0];
    int rank = 2;
    for (const auto& w : words) {
      if (lowered == w.get_ref<const std::string&>()) rank = 0;
    }
    // An event with no words, such as bloom, can never be chosen here.
    if (rank == 2 && !words.empty() && any_word(lowered, words)) rank = 1;
    // A better rank always wins, and a tie goes to the alphabetically smaller id. For "jump_land",
    // jump and land both rank 1, so "jump" is returned.
    if (rank < best_rank || (rank == best_rank && rank < 2 && event < best)) {
      best_rank = rank;
      best = event;
    }
  }
  return best;
}

}  // namespace

// Every path that "scripts/**/*.gd" matches under `godot_dir`, in ascending order component by component. Folder
// links are not followed.
std::vector<Script> scripts_of(const stdfs::path& godot_dir) {
  std::vector<Script> out;
  std::vector<std::pair<stdfs::path, std::vector<std::string>>> todo{{godot_dir / "scripts", {"scripts"}}};
  struct stat st {};
  // lstat keeps a symlinked scripts folder from being followed; a missing or non-directory scripts
  // folder gives an empty list.
  if (::lstat(todo[0].first.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  while (!todo.empty()) {
    // The directories are walked depth-first from a stack; the visit order does not matter because
    // of the sort at the end.
    auto [dir, parts] = std::move(todo.back());
    todo.pop_back();
    std::error_code ec;
    // An error opening or advancing a directory ends that directory quietly and keeps what was
    // found so far.
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::vector<std::string> sub = parts;
      sub.push_back(name);
      std::error_code kind_ec;
      const bool is_dir = it->is_directory(kind_ec) && !it->is_symlink(kind_ec);
      // Any entry whose name is longer than ".gd" and ends in it is listed, whatever its kind.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gd") == 0) out.push_back({sub, it->path()});
      if (is_dir) todo.emplace_back(it->path(), std::move(sub));
    }
  }
  // Component-wise comparison puts {"scripts","a","z.gd"} before {"scripts","b.gd"}, because "a" <
  // "b.gd".
  std::sort(out.begin(), out.end(), [](const Script& a, const Script& b) { return a.parts < b.parts; });
  return out;
}

bool _words(const Json& name, const Json& words) {
  // The type errors are named after the Python types the caller passes.
  if (!name.is_string()) sdk::raise_argument_type("name", "str", name);
  if (!words.is_array()) sdk::raise_argument_type("words", "tuple", words);
  for (const auto& w : words) {
    if (!w.is_string()) sdk::raise_argument_type("words", "tuple of str", words);
  }
  return any_word(py::lower(name.get_ref<const std::string&>()), words);
}

Json scan(const stdfs::path& godot_dir) {
  // With M, only a func at the very start of a line is found, so indented functions are not
  // scanned.
  static const py::re::Pattern func = py::re::compile(R"(^func\s+(\w+)\s*\()", py::re::M);
  static const py::re::Pattern jump =
      py::re::compile(R"(^(\s*)velocity\.y\s*=\s*[^\n]*jump[^\n]*$)", py::re::M | py::re::I);
  Json out = Json::array();
  // Only the first function of a file that maps to an event is kept for that event; later ones are
  // dropped.
  std::set<std::pair<std::string, std::string>> seen;
  bool land = false;
  auto add = [&](const std::string& event, const std::string& file, const std::string& fn) {
    if (!seen.insert({event, file}).second) return;
    out.push_back(code_event(event, file, fn, "code"));
    if (event == "land") land = true;
  };
  for (const Script& s : scripts_of(godot_dir)) {
    const std::string file = s.rel();
    const std::string stem_lower = py::lower(s.stem());
    // A script counts as a menu script when its stem contains "menu", which unlocks the menu
    // events and underscore names.
    const bool menu = stem_lower.find("menu") != std::string::npos;
    const std::string text = read_text(s.path);
    for (const auto& m : func.finditer(text)) {
      const std::string name = m.group(1);
      const std::string event = event_of(name, stem_lower, menu);
      if (!event.empty()) add(event, file, name);
    }
    // The jump-line record carries the func "(jump line)", which wire() reads as an order to
    // insert below the jump line. It is dropped when a function already gave this file a jump
    // event.
    if (jump.search(text)) add("jump", file, "(jump line)");
  }
  // The rig's land row is added only when no script produced land; step is added in every case.
  if (!land) out.push_back(code_event("land", "", "(hero movement)", "rig"));
  out.push_back(code_event("step", "", "(hero movement)", "rig"));
  return out;
}

Json threats(const stdfs::path& godot_dir) {
  static const py::re::Pattern active = py::re::compile(R"(^var\s+active\b)", py::re::M);
  Json out = Json::array();
  for (const Script& s : scripts_of(godot_dir)) {
    const std::string stem = s.stem();
    const std::string stem_lower = py::lower(stem);
    for (const auto& [state, words] : _THREAT_WORDS().items()) {
      // A script whose stem matches no threat words is never read.
      if (!any_word(stem_lower, words)) continue;
      // The flag is "active" when some line of the script starts with a `var active` declaration.
      const bool flag = active.search(read_text(s.path)).has_value();
      out.push_back(Json{{"match", stem}, {"state", state}, {"file", s.rel()}, {"flag", flag ? "active" : ""}});
      // The break gives each script one record, for the first state whose words match its stem.
      break;
    }
  }
  return out;
}

}  // namespace core::gamedev::sound_canon
