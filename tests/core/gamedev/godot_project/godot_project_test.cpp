#include "core/gamedev/godot_project/godot_project.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/py/errors.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::godot_project {
namespace {

namespace fs = std::filesystem;

class GodotProject : public ::testing::Test {
 protected:
  // A folder named `name` holding `files` (a trailing "/" makes a folder).
  std::string folder(const std::string& name, const std::vector<std::string>& files) {
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const auto& f : files) {
      if (!f.empty() && f.back() == '/') {
        fs::create_directories(dir / f);
      } else {
        fs::create_directories((dir / f).parent_path());
        std::ofstream(dir / f) << "x";
      }
    }
    return dir.string();
  }
  qov::testing::TempDir dir_{"qov-godot"};
  const fs::path& root_ = dir_.path();
};

TEST_F(GodotProject, OnePageWithoutAnEngineProject) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"page", {"index.html", "game.js", "assets/hero.png"}, true},
      {"godot", {"index.html", "project.godot"}, false},
      {"unity", {"index.html", "ProjectSettings/ProjectVersion.txt"}, false},
      {"unreal", {"index.html", "Runner.uproject"}, false},
      {"xcode", {"index.html", "Runner.xcodeproj/"}, false},
      {"bevy", {"index.html", "Cargo.toml"}, false},
      {"love", {"index.html", "main.lua"}, false},
      {"no page", {"game.js"}, false},
      {"page only deeper down", {"web/index.html"}, false},
      {"index.html is a folder", {"index.html/"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_web_page_game(folder(c.name, c.files)), c.expected);
  }
}

TEST_F(GodotProject, MissingFolderIsNoGameAndAFileIsAnError) {
  EXPECT_FALSE(is_web_page_game((root_ / "gone").string()));
  std::ofstream(root_ / "file.txt") << "x";
  EXPECT_THROW(is_web_page_game((root_ / "file.txt").string()), py::OSError);
}

}  // namespace
}  // namespace core::gamedev::godot_project
