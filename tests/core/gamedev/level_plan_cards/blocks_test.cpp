// The installation's building blocks, checked as files (Godot 4 does not run here): every block declares level
// mechanics in its header line, the scripts use Godot 4 forms only, the rig reads every field of the cinema record,
// and the server finds the folder beside itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/gamedev/cinematography/cinematography.h"
#include "core/gamedev/level_plan_cards/level_plan_cards.h"
#include "lib/process.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "tests/support/scoped_env.h"

namespace {

namespace lp = core::gamedev::level_plan_cards;
using qov::Json;
using qov::testing::ScopedEnv;

// The source tree's block folder; tests that need the module to read it set QOV_BLOCKS_DIR to this
// path.
const std::filesystem::path kShippedBlocks = std::filesystem::path(QOV_SOURCE_DIR) / "share/qov/gamedev/blocks";

// A missing file reads as an empty string rather than failing.
std::string block_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Recursive, so subfolders such as `cinema/` are included; sorted so failures appear in a stable
// order.
std::vector<std::filesystem::path> shipped_scripts() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kShippedBlocks)) {
    if (e.path().extension() == ".gd") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BuildingBlocks, HeadersNameKnownMechanics) {
  // Points the module at the shipped folder for this test's scope only.
  ScopedEnv env("QOV_BLOCKS_DIR", kShippedBlocks.string().c_str());
  const Json provides = lp::blocks_provided();
  EXPECT_GE(provides.size(), 5u);
  // Every id a header declares must be a known mechanic.
  for (const auto& [id, file] : provides.items()) EXPECT_TRUE(lp::MECHANICS().contains(id)) << id << " in " << file;
  // Only top-level scripts must open with the header; scripts in subfolders, such as the rig, are
  // exempt.
  for (const auto& e : std::filesystem::directory_iterator(kShippedBlocks)) {
    if (e.path().extension() != ".gd") continue;
    EXPECT_TRUE(py::startswith(block_text(e.path()), "## @qov-block: provides=")) << e.path();
  }
  EXPECT_EQ(core::gamedev::cinematography::support("lantern_night"), "full");
}

TEST(BuildingBlocks, ScriptsUseGodot4FormsOnly) {
  // Forms that Godot 4 no longer parses or that name classes it renamed.
  const std::vector<std::pair<std::string, std::string>> godot3 = {
      {"^\\s*onready\\s+var", "onready without @"},      {"^\\s*export(\\s|\\()", "export without @"},
      {"^\\s*tool\\s*$", "tool without @"},              {"\\byield\\s*\\(", "yield (await in Godot 4)"},
      {"\\bFile\\.new\\(", "File (FileAccess)"},         {"\\bKinematicBody2D\\b", "KinematicBody2D"},
      {"\\bsetget\\b", "setget"},                        {"\\bdeg2rad\\b|\\brad2deg\\b", "deg2rad"},
      {"\\.instance\\(\\)", "instance()"},               {"\\brand_range\\(", "rand_range"},
      {"\\bPool\\w+Array\\b", "pool arrays"},            {"\\bchange_scene\\(", "change_scene"},
      {"\\bhint_color\\b", "hint_color"},                {"\\bSCREEN_TEXTURE\\b", "SCREEN_TEXTURE"},
      {"\\bParticles2D\\b", "Particles2D"},              {"\\bJSON\\.parse\\(", "JSON.parse"},
      {"\\.connect\\(\"\\w+\",\\s*self", "string connect"}, {"\\bPosition2D\\b", "Position2D"},
  };
  // Patterns are searched in multiline mode so that `^` anchors at every line, not only the first.
  for (const auto& path : shipped_scripts()) {
    const std::string text = block_text(path);
    EXPECT_TRUE(py::re::search("^extends \\w+$", text, py::re::M).has_value()) << path;
    for (const auto& [pattern, what] : godot3) {
      auto m = py::re::search(pattern, text, py::re::M);
      // On failure, the matched text is printed beside the path and the form's name.
      EXPECT_FALSE(m.has_value()) << path << ": " << what << ": " << (m ? m->group(0) : "");
    }
    size_t n = 0;
    // Lines are counted from 1 so the report reads as path:line.
    for (const auto& line : py::split(text, "\n")) {
      ++n;
      EXPECT_FALSE(py::startswith(line, " ")) << path << ":" << n << " indents with blanks (the blocks use tabs)";
      EXPECT_EQ(line.find('\r'), std::string::npos) << path << ":" << n;
    }
  }
}

TEST(BuildingBlocks, RigReadsTheRecordItIsGiven) {
  const std::string rig = block_text(kShippedBlocks / "cinema/qov_cinema.gd");
  EXPECT_EQ(rig.find("provides="), std::string::npos);  // the rig provides no level mechanic
  EXPECT_NE(rig.find("\"res://cinema.json\""), std::string::npos);
  EXPECT_NE(rig.find("FileAccess.get_file_as_string"), std::string::npos);
  EXPECT_NE(rig.find("JSON.parse_string"), std::string::npos);
  // Every field of a 2D cinema record that the rig builds from is read by name.
  std::set<std::string> fields;
  // Collects every key at any depth, descending into objects held in arrays. A `std::function`
  // lets the lambda call itself.
  std::function<void(const Json&)> walk = [&](const Json& v) {
    if (!v.is_object()) return;
    for (const auto& [k, child] : v.items()) {
      fields.insert(k);
      walk(child);
      if (child.is_array()) {
        for (const auto& item : child) walk(item);
      }
    }
  };
  // The union of keys over these five looks is the set the rig must handle.
  for (const char* look : {"lantern_night", "golden_hour", "overcast_mist", "torchlit_dungeon", "neon_night"}) {
    walk(core::gamedev::cinematography::config(look));
  }
  for (const char* unread : {"version", "preset", "label", "time", "temperature", "camera_type", "camera_rules",
                             "trailer", "aspect"}) {
    fields.erase(unread);  // for the agents and the self-check, not for the rig
  }
  // Each remaining key must appear in the rig as a double-quoted string.
  for (const auto& f : fields) EXPECT_NE(rig.find("\"" + f + "\""), std::string::npos) << f;
}

TEST(BuildingBlocks, TheServerFindsTheFolderBesideItself) {
  // With the variable unset, the server must locate the folder on its own.
  ScopedEnv unset("QOV_BLOCKS_DIR", nullptr);
  qov::proc::Options o;
  o.argv = {std::string(QOV_BINARY_DIR) + "/bin/qov-server", "call", "core.gamedev.level_plan_cards", "BLOCKS_DIR",
            "[]"};
  // A home that does not exist leaves no stored setting that could supply the folder.
  o.env = {"QOV_HOME=/nonexistent/qov-home"};
  o.timeout = std::chrono::seconds(60);
  auto r = qov::proc::run(o);
  ASSERT_TRUE(r.ok());
  // The server prints the result as JSON, here a single string holding the path.
  const std::filesystem::path dir = Json::parse(r->out).get<std::string>();
  EXPECT_EQ(dir, std::filesystem::canonical(QOV_BINARY_DIR) / "share/qov/gamedev/blocks");
  // Each shipped script must appear byte for byte at the same relative path in the folder the
  // server found.
  for (const auto& path : shipped_scripts()) {
    const auto relative = std::filesystem::relative(path, kShippedBlocks);
    EXPECT_EQ(block_text(dir / relative), block_text(path)) << relative;
  }
}

}  // namespace
