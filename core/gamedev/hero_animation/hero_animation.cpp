/*
 * Scans a game's folder for script files and reports, as one count and three flags, how the code
 * moves its hero. The walk callback drops dependency, build and engine-cache folders from
 * dirnames. Each matching file of at most 2 MiB is then read, decoded with replacement characters,
 * and tested against three patterns. A flag stays set once any file sets it.
 */
#include "core/gamedev/hero_animation/hero_animation.h"

#include <algorithm>

#include "lib/fs.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/walk.h"

namespace core::gamedev::hero_animation {

namespace fs = std::filesystem;
using qov::Json;

Json motion_of(const fs::path& folder) {
  int64_t scripts = 0;
  bool publishes = false, velocity = false, resets = false;
  py::walk(folder.string(), [&](py::WalkEntry& e) {
    std::erase_if(e.dirnames, [](const std::string& d) {
      return d == "node_modules" || d == ".git" || d == "dist" || d == "build" || d == ".godot";
    });
    for (const auto& name : e.filenames) {
      if (!py::endswith(name, {".js", ".mjs", ".ts", ".jsx", ".tsx", ".gd"})) continue;
      auto text = qov::fs::read_file(fs::path(e.dirpath) / name);
      // Files that cannot be read, or are larger than 2 MiB, are skipped and not counted in
      // scripts.
      if (!text || text->size() > 2 * 1024 * 1024) continue;
      ++scripts;
      const std::string code = py::decode_utf8(*text, py::Errors::Replace);
      // The lazy gap of at most 400 characters lets "player" match only near a mention of qovGame.
      publishes = publishes || py::re::compile(R"(qovGame[\s\S]{0,400}?\bplayer\b)").search(code).has_value();
      velocity = velocity || py::re::compile(R"(\bsetVelocity[XY]?\s*\(|\bvelocity\s*[.=])").search(code).has_value();
      resets = resets || code.find("updateFromGameObject") != std::string::npos;
    }
  });
  return Json{{"scripts", scripts},
              {"publishes_player", publishes},
              {"moves_by_velocity", velocity},
              {"resets_body", resets}};
}

}  // namespace core::gamedev::hero_animation
