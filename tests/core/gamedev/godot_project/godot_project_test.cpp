/*
 * Tests the Godot project module's two jobs: telling whether a folder is a bare web page game, and
 * scaffolding a Godot project for a game. The fixture builds throwaway folders under one temporary
 * root, and `is_web_page_game` is checked against each. `scaffold` writes a `godot` subfolder
 * holding `project.godot` and `.gitignore`, and its output is compared with text built by
 * `settings_named`. Titles pass through `string_literal`, so a title written to break the settings
 * file must stay one quoted value.
 */
#include "core/gamedev/godot_project/godot_project.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::godot_project {
namespace {

namespace fs = std::filesystem;
using qov::Json;

// `root_` is a reference bound to `dir_.path()`, so `dir_` must be declared first; members
// initialise in declaration order.
class GodotProject : public ::testing::Test {
 protected:
  // A folder named `name` holding `files` (a trailing "/" makes a folder).
  std::string folder(const std::string& name, const std::vector<std::string>& files) {
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const auto& f : files) {
      // The emptiness check guards `back()`; a trailing slash turns the entry into a folder rather
      // than a file.
      if (!f.empty() && f.back() == '/') {
        fs::create_directories(dir / f);
      } else {
        // Parents are made first so nested entries such as "assets/hero.png" can be written.
        fs::create_directories((dir / f).parent_path());
        // The temporary stream writes one byte and closes at the end of the statement, so the file
        // exists before the check.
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
  // Only "page" should pass: `index.html` must be a regular file at the top level, and any one
  // engine or build marker beside it disqualifies the folder.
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
    // Names the failing case in the report, since every case runs in one test.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_web_page_game(folder(c.name, c.files)), c.expected);
  }
}

TEST_F(GodotProject, MissingFolderIsNoGameAndAFileIsAnError) {
  // A missing folder is answered false, while a path that is a regular file raises `OSError`.
  EXPECT_FALSE(is_web_page_game((root_ / "gone").string()));
  std::ofstream(root_ / "file.txt") << "x";
  EXPECT_THROW(is_web_page_game((root_ / "file.txt").string()), py::OSError);
}

// Returns a readable placeholder on a failed read, so a mismatch names the path instead of
// dereferencing an empty result.
std::string project_file(const fs::path& p) {
  auto r = qov::fs::read_file(p);
  return r ? *r : "<unreadable " + p.string() + ">";
}

// `quoted_name` is inserted verbatim, so callers pass the name already quoted, as `string_literal`
// would produce it.
std::string settings_named(const std::string& quoted_name) {
  return "; Engine configuration file.\nconfig_version=5\n\n[application]\n\nconfig/name=" + quoted_name +
         "\nconfig/features=PackedStringArray(\"4.3\", \"GL Compatibility\")\n\n[rendering]\n\n"
         "renderer/rendering_method=\"gl_compatibility\"\nrenderer/rendering_method.mobile=\"gl_compatibility\"\n"
         "textures/canvas_textures/default_texture_filter=0\n";
}

TEST_F(GodotProject, ScaffoldMakesAProjectNamedAfterTheTitle) {
  const fs::path root = root_ / "deep" / "Sketch_s1";
  // The title " Mire " comes back trimmed to "Mire", and "genre" leaves no trace in the output.
  // The root under "deep" does not exist yet.
  const Json made = scaffold("Sketch_s1", root.string(), {{"title", " Mire "}, {"genre", "x"}});
  EXPECT_EQ(made, (Json{{"path", (root / "godot").string()}, {"name", "Mire"}}));
  EXPECT_EQ(project_file(root / "godot/project.godot"), settings_named("\"Mire\""));
  EXPECT_EQ(project_file(root / "godot/.gitignore"), ".godot/\n");

  // Without a title the project takes the game's name; a second scaffold replaces the settings.
  for (const Json& canon : {Json(nullptr), Json::object(), Json{{"title", ""}}, Json{{"title", 3}}}) {
    // A null canon, an empty object, an empty title and a non-string title all fall back to the
    // game's name, each overwriting the previous `project.godot`.
    EXPECT_EQ(scaffold("Sketch_s1", root.string(), canon)["name"], "Sketch_s1") << canon.dump();
    EXPECT_EQ(project_file(root / "godot/project.godot"), settings_named("\"Sketch_s1\"")) << canon.dump();
  }
  const qov::testing::ModuleCalls calls(module());
  // A plain string in the canon position is rejected with a `TypeError` at the module's call
  // boundary.
  EXPECT_NE(calls.type_error("scaffold", Json::array({"n", root.string(), "Mire"})), "no TypeError");
  std::ofstream(root_ / "taken") << "x";
  // A root path that is an existing regular file raises `OSError`.
  EXPECT_THROW(scaffold("n", (root_ / "taken").string(), nullptr), py::OSError);
}

TEST_F(GodotProject, AModelWrittenTitleStaysOneQuotedString) {
  // Quotes, backslashes and line breaks cannot end the string or begin a setting of their own.
  const std::string title = "Mire\"\n[autoload]\nEvil=\"*res://evil.gd\"\\\r\t\x01\u2028é";
  EXPECT_EQ(string_literal(title), "\"Mire\\\"\\n[autoload]\\nEvil=\\\"*res://evil.gd\\\"\\\\\\r\\t\\u0001\\u2028é\"");
  scaffold("n", root_.string(), {{"title", title}});
  const std::string text = project_file(root_ / "godot/project.godot");
  EXPECT_EQ(text, settings_named(string_literal(title)));
  // No line of the written file may open an `[autoload]` section.
  EXPECT_EQ(text.find("\n[autoload]"), std::string::npos);
}

}  // namespace
}  // namespace core::gamedev::godot_project
