// Installing the kit into Godot projects: the blocks, the template, the scene and the launch settings, the art
// folders, the project settings, the neighbours' steps, and the headless import with and without an engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/fake_godot.h"
#include "tests/support/godot_check.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::gamedev::action_rpg_pack {
namespace {

using qov::Json;
namespace fs = std::filesystem;
using qov::testing::ScopedEnv;

// The kit's own source folder: the installed blocks and the gym template are compared with these
// files by text and by modification time.
const fs::path kKit = fs::path(QOV_SOURCE_DIR) / "share/qov/gamedev/action_rpg";

// Gives the file's text, or a marker naming the path when it can't be read, so a missing file
// fails an EXPECT_EQ with a readable message instead of dereferencing an empty result.
std::string text_of(const fs::path& p) {
  auto r = qov::fs::read_file(p);
  return r ? *r : "<unreadable " + p.string() + ">";
}

// The display section the install writes into project.godot, verbatim; every project-settings case
// expects exactly these five keys, so a change to the kit's display keys must be mirrored here.
const std::string kDisplay =
    "[display]\n\n"
    "window/size/viewport_width=640\n"
    "window/size/viewport_height=360\n"
    "window/size/window_width_override=1280\n"
    "window/size/window_height_override=720\n"
    "window/stretch/mode=\"canvas_items\"\n";

// A neighbour's function replaced for the test's life by one that records its calls.
class StandIn {
 public:
  // Keeps any function already registered under the same module and name, then registers a
  // recorder in its place; the destructor uses the kept one to undo the swap.
  StandIn(std::string module, std::string function, std::function<Json(const sdk::Args&)> fn)
      : module_(std::move(module)), function_(std::move(function)) {
    if (const sdk::Function* old = sdk::Registry::instance().find(module_, function_)) before_ = *old;
    // The recorder captures `this`, so the StandIn must outlive every call made through the
    // registry; its std::mutex member makes the class non-copyable and non-movable, so the
    // captured pointer can't be left behind by a copy.
    sdk::Registry::instance().add(module_, function_, [this, fn](const sdk::Args& a) {
      {
        // The lock guards calls_ so that calls() can read it while another call is being recorded.
        std::lock_guard lock(mu_);
        calls_.push_back(a.positional);
      }
      return fn(a);
    });
  }
  // Puts the earlier function back, or removes the entry when there was none, so later tests see
  // the registry as it was before.
  ~StandIn() {
    if (before_) {
      sdk::Registry::instance().add(module_, function_, before_);
    } else {
      sdk::Registry::instance().remove(module_, function_);
    }
  }
  // Returns a copy taken under the lock, never a reference into calls_.
  std::vector<Json> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::string module_, function_;
  // Stays empty when nothing was registered before; its truth decides between restoring and
  // removing.
  sdk::Function before_;
  mutable std::mutex mu_;
  std::vector<Json> calls_;
};

class InstallTest : public ::testing::Test {
 protected:
  // The art folder holds folders that must be copied whole (one with a nested folder, plus a room
  // folder), a _raw folder and a loose file that must not be, so one install shows both rules.
  InstallTest() {
    dir_.write("game/arpg_art/art_gpt/g_hero.png", "hero");
    dir_.write("game/arpg_art/art_rig/r_head.png", "head");
    dir_.write("game/arpg_art/art_ui/deep/panel.png", "panel");
    dir_.write("game/arpg_art/room/region.json", "{}");
    dir_.write("game/arpg_art/room/room_1.png", "plate");
    dir_.write("game/arpg_art/_raw/hero.png", "raw");
    dir_.write("game/arpg_art/notes.txt", "loose");
    // The godot folder starts empty, with no project.godot, so the first test covers a project
    // without settings.
    fs::create_directories(godot_);
  }

  // Sound defaults to false, so the sound neighbour is only asked when a test passes sound=true;
  // keys in `more` override the defaults one by one.
  Json install(const Json& more = Json::object()) {
    Json args = {{"godot_dir", godot_.string()}, {"art_dir", art_.string()}, {"title", "Moss King: Return"},
                 {"sound", false}};
    for (const auto& [k, v] : more.items()) args[k] = v;
    return kit_("install", args);
  }
  // Canon files go under the game folder's .qov/canon, beside the godot and art folders;
  // CanonAndSound shows the install reads them there.
  void canon(const std::string& name, const std::string& text) { dir_.write("game/.qov/canon/" + name, text); }
  // The second line of game_args.gd is the ARGS constant; the first is the comment header. `at`
  // throws if the file has fewer than two lines.
  std::string args_line() const { return py::splitlines(text_of(godot_ / "game_args.gd")).at(1); }

  // dir_ must stay the first member: members are initialised in declaration order, and root_,
  // godot_, art_ and the PATH value are all built from it.
  qov::testing::TempDir dir_{"qov-install"};
  fs::path root_ = dir_.path() / "game";
  fs::path godot_ = root_ / "godot";
  fs::path art_ = root_ / "arpg_art";
  ScopedEnv blocks_{"QOV_BLOCKS_DIR", (fs::path(QOV_SOURCE_DIR) / "share/qov/gamedev/blocks").string().c_str()};
  // No engine: neither the setting nor PATH names one.
  ScopedEnv bin_{"QOV_GODOT_BIN", nullptr};
  // PATH names only a path inside the temp folder where no engine exists, so without QOV_GODOT_BIN
  // no engine is found and the report's imported is false.
  ScopedEnv path_{"PATH", dir_.file("no-programs").c_str()};
  // The module gets a home folder inside the temp folder, so nothing from the real home is read or
  // written.
  qov::testing::ModuleCalls kit_{module(), dir_.path() / "home"};
};

TEST_F(InstallTest, InstallsIntoAProjectWithoutSettings) {
  // " Old Oak! " becomes boss=Old_Oak, and 0.625 is written with two decimals as 0.62.
  const Json report = install({{"boss", " Old Oak! "}, {"weapon_len", 0.625}});

  // The blocks and the template, with their file times.
  std::vector<std::string> blocks;
  for (const auto& e : fs::directory_iterator(kKit / "blocks")) blocks.push_back(e.path().filename().string());
  // At least seven files, so an empty or missing blocks listing can't pass the loop below without
  // checking anything.
  ASSERT_GE(blocks.size(), 7u);
  for (const std::string& b : blocks) {
    const fs::path copy = godot_ / "scripts/qov" / b;
    EXPECT_EQ(text_of(copy), text_of(kKit / "blocks" / b)) << b;
    // The copy keeps the source's modification time, not the time of the install.
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(kKit / "blocks" / b)) << b;
  }
  // These named blocks must be present whatever the kit folder happens to list.
  for (const char* named : {"qov_game_menu.gd", "qov_ui_theme.gd", "qov_dialogue.gd", "qov_skill_tree.gd",
                            "qov_build_menu.gd", "qov_character_3d.gd", "arpg_region.gd"}) {
    EXPECT_TRUE(fs::exists(godot_ / "scripts/qov" / named)) << named;
  }
  EXPECT_EQ(text_of(godot_ / "game.gd"), text_of(kKit / "gym/arpg/gym.gd"));
  EXPECT_EQ(fs::last_write_time(godot_ / "game.gd"), fs::last_write_time(kKit / "gym/arpg/gym.gd"));
  EXPECT_EQ(text_of(godot_ / "game.tscn"),
            "[gd_scene load_steps=2 format=3]\n\n[ext_resource type=\"Script\" path=\"res://game.gd\" id=\"1\"]\n\n"
            "[node name=\"Game\" type=\"Node2D\"]\nscript = ExtResource(\"1\")\n");
  // "Moss King: Return" becomes Moss_King_Return: the colon is dropped and each blank becomes an
  // underscore.
  EXPECT_EQ(text_of(godot_ / "game_args.gd"),
            "## The game's launch settings (the template reads its args from here when none are given).\n"
            "const ARGS := [\"game=1\", \"art=1\", \"set=gpt\", \"rig=1\", \"region=region\", "
            "\"title=Moss_King_Return\", \"boss=Old_Oak\", \"weapon_len=0.62\"]\n");
  // With no project.godot the install writes one from config_version=5, the display section and an
  // application section naming the main scene.
  EXPECT_EQ(text_of(godot_ / "project.godot"),
            "config_version=5\n\n" + kDisplay + "\n[application]\n\nrun/main_scene=\"res://game.tscn\"\n");

  // The art folders, whole; neither _raw nor loose files.
  EXPECT_EQ(text_of(godot_ / "art_gpt/g_hero.png"), "hero");
  EXPECT_EQ(text_of(godot_ / "art_rig/r_head.png"), "head");
  // Nested folders inside an art folder are copied too, and so is the room folder beside the art_*
  // folders.
  EXPECT_EQ(text_of(godot_ / "art_ui/deep/panel.png"), "panel");
  EXPECT_EQ(text_of(godot_ / "room/room_1.png"), "plate");
  EXPECT_FALSE(fs::exists(godot_ / "_raw"));
  EXPECT_FALSE(fs::exists(godot_ / "notes.txt"));

  // The report: no sound, the theme of the title record, the dialogue and the windows, no engine.
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  // The report's key order is checked as well; "sound" is absent because sound was false.
  EXPECT_EQ(keys, (std::vector<std::string>{"installed", "main_scene", "region", "ui_theme", "dialogue", "windows",
                                            "imported"}));
  EXPECT_EQ(report["installed"], godot_.string());
  EXPECT_EQ(report["main_scene"], "res://game.tscn");
  EXPECT_EQ(report["region"], "region");
  EXPECT_EQ(report["ui_theme"], Json::parse(R"({"mood": "calm", "fonts": ["Alegreya SC", "Alegreya", "Alegreya"]})"));
  EXPECT_EQ(report["dialogue"]["path"], "res://dialogue/lines.json");
  EXPECT_EQ(report["windows"]["path"], "res://ui/windows.json");
  // false because no engine was found.
  EXPECT_EQ(report["imported"], false);
  // Without a canon the neighbours get the title as it was given.
  EXPECT_EQ(qov::parse_json(text_of(godot_ / "ui/windows.json"))["title"], "Moss King: Return");
  const Json lines = qov::parse_json(text_of(godot_ / "dialogue/lines.json"));
  EXPECT_EQ(lines["speakers"]["hero"]["portrait"], "res://art_gpt/g_hero.png");
  EXPECT_EQ(qov::parse_json(text_of(godot_ / "ui/qov_theme.json"))["painted"], true);
}

TEST_F(InstallTest, EditsTheProjectSettings) {
  const std::string main = "run/main_scene=\"res://game.tscn\"";
  // Each pair is the project.godot before the install and the text expected after it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The display section loses its other keys; the next section follows unchanged.
      {"config_version=5\n\n[display]\n\nwindow/vsync/vsync_mode=0\nwindow/size/viewport_width=320\n\n"
       "[rendering]\n\nx=1\n",
       "config_version=5\n\n" + kDisplay + "\n[rendering]\n\nx=1\n\n[application]\n\n" + main + "\n"},
      // A filter of 0 becomes 1; a project without the line gets none.
      {"config_version=5\n\n[rendering]\n\ntextures/canvas_textures/default_texture_filter=0\n",
       "config_version=5\n\n[rendering]\n\ntextures/canvas_textures/default_texture_filter=1\n\n" + kDisplay +
           "\n[application]\n\n" + main + "\n"},
      // The main scene goes first in an application section that lacks it.
      {"config_version=5\n\n[application]\n\nconfig/name=\"Moss\"\n",
       "config_version=5\n\n[application]\n\n" + main + "\n\nconfig/name=\"Moss\"\n\n" + kDisplay},
      // A main scene is replaced where it stands.
      {"config_version=5\n\n[application]\n\nconfig/name=\"Moss\"\nrun/main_scene=\"res://old.tscn\"\n",
       "config_version=5\n\n[application]\n\nconfig/name=\"Moss\"\n" + main + "\n\n" + kDisplay},
      // A display section at the very end.
      {"config_version=5\n[display]\nwindow/size/mode=2", "config_version=5\n" + kDisplay + "\n\n[application]\n\n" + main + "\n"},
  };
  // Each case reinstalls into the same godot folder, so an install over files left by the last one
  // must succeed too.
  for (const auto& [before, after] : cases) {
    dir_.write("game/godot/project.godot", before);
    install();
    EXPECT_EQ(text_of(godot_ / "project.godot"), after) << before;
  }
}

TEST_F(InstallTest, LaunchSettings) {
  struct Case {
    Json args;
    std::string line;
  };
  const std::string head = "const ARGS := [\"game=1\", \"art=1\", \"set=gpt\", \"rig=1\", ";
  const std::vector<Case> cases = {
      {{{"title", "Çağ — ✦"}, {"weapon_len", 1}}, head + "\"region=region\", \"title=a__\", \"weapon_len=1.00\"]"},
      {{{"title", "—✦"}}, head + "\"region=region\", \"title=Game\", \"weapon_len=0.62\"]"},
      // The fortieth kept character is a blank: it stays, as an underscore.
      {{{"title", "abcdefghij abcdefghij abcdefghij abcdef zzz"}, {"boss", ""}},
       head + "\"region=region\", \"title=abcdefghij_abcdefghij_abcdefghij_abcdef_\", \"weapon_len=0.62\"]"},
      {{{"region", "forest"}, {"boss", "!!"}, {"weapon_len", 0.875}},
       head + "\"region=forest\", \"title=Moss_King_Return\", \"boss=\", \"weapon_len=0.88\"]"},
      // The region is one escaped string: a quote or a line break adds no code.
      {{{"region", "x\"]\nprint(\"hi\") #\\"}},
       head + "\"region=x\\\"]\\nprint(\\\"hi\\\") #\\\\\", \"title=Moss_King_Return\", \"weapon_len=0.62\"]"},
  };
  // A boss of "" writes no entry, but "!!" cleans to nothing and still writes boss=; weapon_len
  // 0.875 becomes 0.88, as 0.625 became 0.62.
  for (const Case& c : cases) {
    const Json report = install(c.args);
    EXPECT_EQ(args_line(), c.line) << c.args.dump();
    // Two lines every time: the escaped region can't add a line to the file.
    EXPECT_EQ(py::splitlines(text_of(godot_ / "game_args.gd")).size(), 2u);
    // The report echoes the region as given, unescaped.
    if (c.args.contains("region")) {
      EXPECT_EQ(report["region"], c.args["region"]);
    }
  }
}

// Ends are trimmed before blanks turn into underscores, inner runs of blanks stay doubled, and
// characters outside ASCII are dropped: "Ünder  the  hill" gives nder__the__hill.
TEST_F(InstallTest, SafeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Old Oak! ", "Old_Oak"},
      {"Moss King: Return", "Moss_King_Return"},
      {"", ""},
      {"Ünder  the  hill", "nder__the__hill"},
      {"abcdefghij abcdefghij abcdefghij abcdef zzz", "abcdefghij_abcdefghij_abcdefghij_abcdef"},
      {"\tOak\n", "Oak"},
  };
  // The long input gives 39 characters here, the trailing blank dropped, while the same text as a
  // title in game_args.gd keeps a fortieth character as an underscore.
  for (const auto& [in, out] : cases) EXPECT_EQ(kit_("_safe", Json::array({in})), out) << in;
  EXPECT_NE(kit_.type_error("_safe", Json::array({3})), "no TypeError");
}

TEST_F(InstallTest, RefusesBadArgumentsBeforeWriting) {
  for (const Json& bad : {Json{{"title", nullptr}}, Json{{"region", 3}}, Json{{"boss", nullptr}}}) {
    EXPECT_NE(kit_.type_error("install", [&] {
      Json args = {{"godot_dir", godot_.string()}, {"art_dir", art_.string()}, {"title", "T"}};
      for (const auto& [k, v] : bad.items()) args[k] = v;
      return args;
    }()), "no TypeError") << bad.dump();
  }
  // The type errors come before anything is written: no scripts folder exists.
  EXPECT_FALSE(fs::exists(godot_ / "scripts"));
  // A missing art folder ends the call once the blocks are in.
  EXPECT_THROW(install({{"art_dir", dir_.file("nowhere")}}), py::OSError);
  EXPECT_TRUE(fs::exists(godot_ / "scripts/qov/qov_dialogue.gd"));
  EXPECT_FALSE(fs::exists(godot_ / "game_args.gd"));
}

TEST_F(InstallTest, CanonAndSound) {
  canon("canon.json", R"({"title": "Grim Hollow", "tone": "dark and cursed", "hero": "Ash"})");
  canon("design.json", R"({"levels": [{"title": "The Gate"}, {"title": "The Crypt"}]})");
  StandIn plan("core.gamedev.sound_canon", "plan_arpg", [](const sdk::Args& a) {
    return Json{{"genre", "action_rpg"}, {"from", a.positional.at(0)}};
  });
  StandIn apply("core.gamedev.sound_canon", "apply_arpg", [](const sdk::Args&) {
    return Json{{"installed", true}, {"files", 12}, {"check", Json::object()}};
  });

  // Sound off: the sound module is not asked.
  Json report = install();
  EXPECT_FALSE(report.contains("sound"));
  EXPECT_TRUE(plan.calls().empty());
  EXPECT_TRUE(apply.calls().empty());
  // The canon's tone changes the theme's mood from the calm of the title record to tense.
  EXPECT_EQ(report["ui_theme"]["mood"], "tense");
  EXPECT_EQ(qov::parse_json(text_of(godot_ / "ui/windows.json"))["title"], "Grim Hollow");
  const Json lines = qov::parse_json(text_of(godot_ / "dialogue/lines.json"));
  EXPECT_EQ(lines["levels"].size(), 2u);
  EXPECT_EQ(lines["speakers"]["hero"]["name"], "Ash");

  // Sound on: the plan from the canon as read, applied to the game's project folder; its report kept.
  report = install({{"sound", true}});
  // Exactly one plan call for one install, made with the canon as read.
  ASSERT_EQ(plan.calls().size(), 1u);
  EXPECT_EQ(plan.calls()[0][0]["title"], "Grim Hollow");
  ASSERT_EQ(apply.calls().size(), 1u);
  // Apply gets the game folder, the parent of the godot folder, followed by the plan's result.
  EXPECT_EQ(apply.calls()[0][0], root_.string());
  EXPECT_EQ(apply.calls()[0][1]["from"]["hero"], "Ash");
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  // "sound" sits right after "region" when present.
  EXPECT_EQ(keys, (std::vector<std::string>{"installed", "main_scene", "region", "sound", "ui_theme", "dialogue",
                                            "windows", "imported"}));
  EXPECT_EQ(report["sound"], Json::parse(R"({"installed": true, "files": 12, "check": {}})"));

  // A canon that is not JSON counts as empty: the plan gets {} and the others the title record.
  canon("canon.json", "{not json");
  report = install({{"sound", true}});
  // back() is the latest install's plan call.
  EXPECT_EQ(plan.calls().back()[0], Json::object());
  EXPECT_EQ(report["ui_theme"]["mood"], "calm");
}

TEST_F(InstallTest, ASoundFailureEndsTheCall) {
  StandIn plan("core.gamedev.sound_canon", "plan_arpg", [](const sdk::Args&) { return Json::object(); });
  StandIn apply("core.gamedev.sound_canon", "apply_arpg", [](const sdk::Args&) -> Json {
    throw py::FileNotFoundError("no Godot project in the godot folder");
  });
  // The error from apply reaches the caller as the same type.
  EXPECT_THROW(install({{"sound", true}}), py::FileNotFoundError);
  // project.godot exists but the theme does not, so the project settings come before the sound
  // step and the theme after it.
  EXPECT_FALSE(fs::exists(godot_ / "ui/qov_theme.json"));  // the later steps did not run
  EXPECT_TRUE(fs::exists(godot_ / "project.godot"));
}

// Runs the install with an engine present, either the FakeGodot helper or a shell script named by
// QOV_GODOT_BIN.
class ImportTest : public InstallTest {
 protected:
  // An engine that records its arguments and then runs `then` (a shell line).
  void engine(const std::string& then) {
    // The script writes each argument on its own line to engine/args (its own name excluded, as
    // "$@" omits it), then runs `then`.
    dir_.write("engine/godot", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.file("engine/args") + "\"\n" + then + "\n");
    ::chmod(dir_.file("engine/godot").c_str(), 0755);
  }
  std::string recorded() const { return text_of(dir_.path() / "engine/args"); }
  // A normal PATH so the scripts' commands, such as sleep, can be found.
  ScopedEnv programs_{"PATH", "/usr/local/bin:/usr/bin:/bin"};  // the engines are scripts
};

TEST_F(ImportTest, ImportedWhenTheEngineRanWhateverItsExit) {
  qov::testing::FakeGodot godot;
  EXPECT_EQ(install()["imported"], true);
  const auto argvs = godot.argvs();
  ASSERT_EQ(argvs.size(), 1u);
  EXPECT_EQ(argvs[0], Json::array({"godot", "--headless", "--path", godot_.string(), "--import"}));

  // The engine exits with 1, yet imported is still true: running the engine counts, not its exit
  // code.
  ScopedEnv bin("QOV_GODOT_BIN", dir_.file("engine/godot").c_str());
  engine("exit 1");
  EXPECT_EQ(install()["imported"], true);
  EXPECT_EQ(recorded(), "--headless\n--path\n" + godot_.string() + "\n--import\n");
}

TEST_F(ImportTest, NotImportedWhenTheEngineRunsOutOfTime) {
  ScopedEnv bin("QOV_GODOT_BIN", dir_.file("engine/godot").c_str());
  // The timeout is far shorter than the script's 120-second sleep.
  ScopedEnv timeout("QOV_GODOT_IMPORT_TIMEOUT", "1");
  // exec makes sleep take over the script's own process, so the process the install started is the
  // one that sleeps.
  engine("exec sleep 120");
  const Json report = install();
  // The timeout only clears imported; the rest of the report, such as windows, is still returned.
  EXPECT_EQ(report["imported"], false);
  EXPECT_TRUE(report["windows"].is_object());
  EXPECT_EQ(recorded(), "--headless\n--path\n" + godot_.string() + "\n--import\n");
}

// A whole game laid out as the build lays it out, checked as Godot 4 reads it.
TEST_F(InstallTest, TheInstalledProjectPassesTheGodot4Check) {
  // An existing Godot 4 project with its own application keys, as the build leaves it.
  dir_.write("game/godot/project.godot",
             "config_version=5\n\n[application]\n\nconfig/name=\"Moss\"\nconfig/features=PackedStringArray(\"4.2\")\n");
  // The UI icon the installed game looks for is present, so the check sees a complete layout.
  dir_.write("game/arpg_art/art_ui/icon_whirl.png", "icon");
  install();
  EXPECT_EQ(qov::testing::godot4_problems(godot_), std::vector<std::string>{});
}

}  // namespace
}  // namespace core::gamedev::action_rpg_pack
