#include "core/gamedev/godot_project/godot_project.h"

#include <filesystem>
#include <system_error>

#include "lib/py/errors.h"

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
  if (ec || !fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw py::OSError("cannot read " + path + ": " + ec.message());
    }
    return false;
  }
  if (!fs::is_directory(st)) throw py::OSError("not a folder: " + path);
  if (!fs::is_regular_file(dir / "index.html", ec)) return false;
  for (const char* marker : kEngineMarkers) {
    if (fs::exists(dir / marker, ec)) return false;
  }
  fs::directory_iterator it(dir, ec);
  if (ec) throw py::OSError("cannot list " + path + ": " + ec.message());
  for (const auto& entry : it) {
    const std::string ext = entry.path().extension().string();
    for (const char* engine_ext : kEngineExtensions) {
      if (ext == engine_ext) return false;
    }
  }
  return true;
}

}  // namespace core::gamedev::godot_project
