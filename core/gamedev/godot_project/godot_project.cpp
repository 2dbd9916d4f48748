/*
 * Answers whether a folder holds a plain web-page game, and writes the starting files of a Godot 4
 * project. is_web_page_game checks in a fixed order: the path's status, an index.html at the top,
 * the marker files, and then the extension of each top-level entry. It returns false at the first
 * sign of an engine project. scaffold takes the project's name from the canon, quotes it with
 * string_literal, and writes project.godot and then .gitignore into <root>/godot.
 */
#include "core/gamedev/godot_project/godot_project.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/str.h"
#include "sdk/function.h"

namespace core::gamedev::godot_project {

namespace fs = std::filesystem;

namespace {

// Files at the top of a folder that mean the game has an engine project of its own.
constexpr const char* kEngineMarkers[] = {
    "project.godot",                    // Godot
    "ProjectSettings/ProjectVersion.txt",  // Unity
    "Cargo.toml",                       // Bevy
    "main.lua",                         // LÖVE
    "conf.lua",                         // LÖVE
};

// Extensions of entries at the top that mean the same (Unreal, Xcode).
constexpr const char* kEngineExtensions[] = {".uproject", ".xcodeproj", ".xcworkspace"};

}  // namespace

bool is_web_page_game(const std::string& path) {
  std::error_code ec;
  const fs::path dir(path);
  auto st = fs::status(dir, ec);
  // A path that is missing answers false. Any other status error, such as a refused permission,
  // raises OSError with the system's message.
  if (ec || !fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw py::OSError("cannot read " + path + ": " + ec.message());
    }
    return false;
  }
  if (!fs::is_directory(st)) throw py::OSError("not a folder: " + path);
  // The error_code overload returns false on any error, so an index.html that cannot be checked
  // counts as absent.
  if (!fs::is_regular_file(dir / "index.html", ec)) return false;
  for (const char* marker : kEngineMarkers) {
    // The same error code is reused here, so a marker that cannot be checked counts as absent
    // rather than raising.
    if (fs::exists(dir / marker, ec)) return false;
  }
  fs::directory_iterator it(dir, ec);
  if (ec) throw py::OSError("cannot list " + path + ": " + ec.message());
  // Only the entries at the top are compared. An engine project inside a subfolder does not change
  // the answer.
  for (const auto& entry : it) {
    // extension() keeps the dot and is compared exactly, so "Game.uproject" gives ".uproject" and
    // matches, and a folder such as "App.xcodeproj" matches the same way.
    const std::string ext = entry.path().extension().string();
    for (const char* engine_ext : kEngineExtensions) {
      if (ext == engine_ext) return false;
    }
  }
  return true;
}

std::string string_literal(const std::string& s) {
  std::string out = "\"";
  // The text is walked as code points, so a multi-byte character is copied whole and only the
  // listed characters are escaped.
  for (char32_t c : py::to_u32(s)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029 || c == 0x85) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += py::from_u32(std::u32string(1, c));
        }
    }
  }
  return out + "\"";
}

qov::Json scaffold(const std::string& name, const std::string& root, const qov::Json& canon) {
  if (!canon.is_null() && !canon.is_object()) sdk::raise_argument_type("canon", "dict", canon);
  std::string title = name;
  if (canon.is_object()) {
    // A title that is missing, is not a string, or is only whitespace leaves the game's name in
    // place. A usable title is stored stripped.
    if (auto it = canon.find("title"); it != canon.end() && it->is_string() && !py::strip(it->get<std::string>()).empty()) {
      title = py::strip(it->get<std::string>());
    }
  }
  const fs::path dir = fs::path(root) / "godot";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories reports no error when the folder already exists, so calling scaffold again
  // overwrites the two files.
  if (ec) py::raise_os_error(ec.value(), dir);
  const std::string settings =
      "; Engine configuration file.\n"
      "config_version=5\n"
      "\n"
      "[application]\n"
      "\n"
      "config/name=" + string_literal(title) + "\n"
      "config/features=PackedStringArray(\"4.3\", \"GL Compatibility\")\n"
      "\n"
      "[rendering]\n"
      "\n"
      "renderer/rendering_method=\"gl_compatibility\"\n"
      "renderer/rendering_method.mobile=\"gl_compatibility\"\n"
      "textures/canvas_textures/default_texture_filter=0\n";
  // The two files are written one after the other. If .gitignore fails, project.godot has already
  // been written.
  for (const auto& [file, text] : {std::pair<const char*, std::string>{"project.godot", settings},
                                   std::pair<const char*, std::string>{".gitignore", ".godot/\n"}}) {
    if (auto done = qov::fs::write_atomic(dir / file, text); !done.ok()) throw py::OSError(done.error().message());
  }
  // The name returned is the one written into project.godot, which is the stripped title when one
  // was used.
  return {{"path", dir.string()}, {"name", title}};
}

}  // namespace core::gamedev::godot_project
