/*
 * Helpers the sound canon code shares. It has whole-file reads that raise Python-style OSError or
 * decode errors, an atomic rewrite that keeps permission bits, and path joins that refuse to leave
 * a root. It also has JSON field accessors that raise TypeError, KeyError or ValueError in
 * Python's wording. Writer locks live in a process-wide table of weak pointers keyed by each game
 * folder's canonical path, so every holder of one game shares one recursive mutex until the last
 * of them lets go. The measuring probe sits behind its own mutex and can be swapped at run time,
 * falling back to the synthesizer.
 */
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/internal.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::gamedev::sound_canon {

namespace stdfs = std::filesystem;

std::string Script::rel() const { return py::join("/", parts); }
// Drops the last three characters, the ".gd" of every script name: "player.gd" gives "player".
std::string Script::stem() const { return parts.back().substr(0, parts.back().size() - 3); }

std::string read_utf8(const stdfs::path& file) {
  std::error_code ec;
  // A directory is reported as EISDIR before the stream is opened rather than being left to the
  // stream.
  if (stdfs::is_directory(file, ec)) py::raise_os_error(EISDIR, file);
  // Cleared so that a stale errno is not blamed when opening fails; a failure that sets none is
  // reported as EACCES.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) py::raise_os_error(errno != 0 ? errno : EACCES, file);
  std::stringstream ss;
  ss << in.rdbuf();
  // bad() after the copy means the read itself failed part way, reported as EIO.
  if (in.bad()) py::raise_os_error(EIO, file);
  // Strict decoding raises on any invalid UTF-8 sequence instead of replacing it.
  return py::decode_utf8(ss.str(), py::Errors::Strict);
}

std::string read_lf(const stdfs::path& file) {
  const std::string raw = read_utf8(file);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      // A "\r" followed by "\n" yields a single "\n" by skipping the "\n": "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

void replace_file(const stdfs::path& file, const std::string& text) {
  struct stat st {};
  // The existing permission bits, setuid, setgid and sticky included, are kept; when stat fails
  // for any reason, such as a new file, 0644 is used.
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  auto done = qov::fs::write_atomic(file, text, mode);
  if (!done.ok()) throw py::OSError(done.error().message());
}

stdfs::path inside(const stdfs::path& root, const std::string& relative, const std::string& what) {
  // A NUL anywhere, or a join that would leave the root, both end in the same ValueError naming
  // `what`.
  if (relative.find('\0') == std::string::npos) {
    if (auto p = qov::fs::join_inside(root, relative)) return *p;
  }
  throw py::ValueError(what + " leaves the game's Godot folder: " + py::repr_str(relative));
}

stdfs::path res(const stdfs::path& godot_dir, const Json& path) {
  if (!path.is_string()) sdk::raise_argument_type("path", "str", path);
  return inside(godot_dir, py::replace(path.get<std::string>(), "res://", ""), "the sound file");
}

const Json& required(const Json& rec, const char* key) {
  const auto it = rec.find(key);
  if (it == rec.end()) throw py::KeyError(py::repr_str(key));
  return *it;
}

const std::string& text_value(const Json& v, const std::string& what) {
  if (!v.is_string()) sdk::raise_argument_type(what, "str", v);
  return v.get_ref<const std::string&>();
}

std::string text_or(const Json& cfg, const char* key, const char* fallback) {
  const auto it = cfg.find(key);
  // A null value counts as missing, as Python's None would.
  if (it == cfg.end() || it->is_null()) return fallback;
  return text_value(*it, key);
}

bool flag_of(const Json& spec, const char* key, bool fallback) {
  const auto it = spec.find(key);
  // A present key uses Python truthiness, so 0, "" and an empty list or record give false even
  // when `fallback` is true.
  return it == spec.end() ? fallback : sdk::py_truth(*it);
}

double number_value(const Json& v, const std::string& what) {
  // Booleans are refused even though Python counts them as numbers.
  if (!v.is_number() || v.is_boolean()) sdk::raise_argument_type(what, "number", v);
  return v.get<double>();
}

void plain_file_name(const std::string& name, const char* what) {
  // ".." is refused anywhere in the name, so "a..b" fails too, not only a parent step.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
    throw py::ValueError(std::string("a sound ") + what + " name cannot become a file name: " + py::repr_str(name));
  }
}

double effect_target(const std::string& event) {
  const double base = TARGET_LUFS()["sfx"].get<double>();
  // With an effects target of -16, "step" is made at -24, "menu_move" and "land" at -18, and every
  // other event at -16.
  return event == "step" ? base - 8 : event == "menu_move" || event == "land" ? base - 2 : base;
}

std::shared_ptr<void> hold_game(const stdfs::path& godot_dir) {
  static std::mutex table_mu;
  static std::map<std::string, std::weak_ptr<std::recursive_mutex>> table;
  std::error_code ec;
  // Canonical keys make different spellings of one folder share a lock; weakly_canonical also
  // copes with parts that do not exist yet, and on any error the key falls back to the lexically
  // normalized absolute path.
  stdfs::path key = stdfs::weakly_canonical(stdfs::absolute(godot_dir, ec), ec);
  if (ec) key = stdfs::absolute(godot_dir).lexically_normal();
  std::shared_ptr<std::recursive_mutex> mu;
  {
    std::lock_guard lock(table_mu);
    // Expired entries are swept on every call so the table does not keep growing with folders
    // nobody holds.
    for (auto it = table.begin(); it != table.end();) it = it->second.expired() ? table.erase(it) : std::next(it);
    auto& slot = table[key.string()];
    // A live weak pointer means another holder has the mutex, and it is reused; otherwise a new
    // one is made and recorded.
    mu = slot.lock();
    if (!mu) {
      mu = std::make_shared<std::recursive_mutex>();
      slot = mu;
    }
  }
  // Locked after table_mu is released, so waiting on a busy game never blocks lookups for other
  // games.
  mu->lock();
  // The returned pointer owns nothing; its deleter keeps the mutex alive through the captured copy
  // and unlocks it when the last copy of the value goes.
  return std::shared_ptr<void>(nullptr, [mu](void*) { mu->unlock(); });
}

namespace {

std::mutex probe_mu;
std::shared_ptr<const FileProbe> probe_in_use;

}  // namespace

FileProbe file_probe() {
  {
    std::lock_guard lock(probe_mu);
    // A copy of the set probe is returned, so the caller can run it after the lock is released
    // even if set_file_probe replaces it meanwhile.
    if (probe_in_use) return *probe_in_use;
  }
  return [](const stdfs::path& file, std::optional<bool> loop) {
    // An unset `loop` is measured as a non-looping sound.
    return audio_synth::measure(audio_synth::read(file), loop.value_or(false));
  };
}

void set_file_probe(FileProbe probe) {
  std::lock_guard lock(probe_mu);
  // An empty function clears the slot, so file_probe falls back to the synthesizer.
  probe_in_use = probe ? std::make_shared<const FileProbe>(std::move(probe)) : nullptr;
}

}  // namespace core::gamedev::sound_canon
