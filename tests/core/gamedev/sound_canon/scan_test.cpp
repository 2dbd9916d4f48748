// The scan of a game's scripts for events and threat scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;

// Builds an expected scan row; wire is "code" for rows found in scripts.
Json ev(const std::string& event, const std::string& file, const std::string& func, const char* wire = "code") {
  return Json{{"event", event}, {"file", file}, {"func", func}, {"wire", wire}};
}
// These rows come from the rig and have no file. The land row appears only when no script supplies
// a land function, while the step row ends every scan shown here.
const Json kLandRig = ev("land", "", "(hero movement)", "rig");
const Json kStepRig = ev("step", "", "(hero movement)", "rig");

// The name is lower-cased and each word is searched as a substring. The words themselves are not
// lower-cased, so "X" never matches, and an empty word list matches nothing.
TEST(SoundWords, SubstringsOfTheLowerCasedName) {
  EXPECT_TRUE(sc::_words("On_Coin_Pickup", Json::array({"coin"})));
  EXPECT_FALSE(sc::_words("bloom", Json::array()));
  EXPECT_FALSE(sc::_words("x", Json::array({"X"})));  // words compared as they are
  EXPECT_THROW(sc::_words(1, Json::array({"a"})), py::TypeError);
  EXPECT_THROW(sc::_words("a", "a"), py::TypeError);
  EXPECT_THROW(sc::_words("a", Json::array({1})), py::TypeError);
}

// With no scripts folder, or no folder at all, only the two rig rows come back and threats is
// empty.
TEST(SoundScan, NoScriptsGivesTheTwoRigRows) {
  TempDir dir{"qov-scan"};
  EXPECT_EQ(sc::scan(dir.path()), Json::array({kLandRig, kStepRig}));
  EXPECT_EQ(sc::scan(dir.path() / "missing"), Json::array({kLandRig, kStepRig}));
  EXPECT_EQ(sc::threats(dir.path()), Json::array());
}

// Rows follow the sorted script paths and, within one script, the order of its functions. So
// player.gd gives hurt, collect and checkpoint in that order, not in event-table order. Later
// functions matching an event already recorded in the same script add nothing. The static and
// nested-class land functions do not count, so the land rig row stays. torch.gd's _on_body_entered
// gives bloom, while the same function in spikes.gd gives no row.
TEST(SoundScan, FunctionRulesMenusPrefixesAndOrder) {
  TempDir dir{"qov-scan"};
  dir.write("scripts/player.gd",
            "extends CharacterBody2D\n"
            "func take_hit(d):\n\tpass\n"
            "func on_coin_pickup():\n\tpass\n"
            "func grab_gem():\n\tpass\n"           // second collect in this script: nothing more
            "func get_coin():\n\tpass\n"           // a getter
            "func is_hurt():\n\tpass\n"            // a predicate
            "func Get_coin():\n\tpass\n"           // the prefix rule keeps case: collect, already recorded
            "func _on_hit():\n\tpass\n"            // private outside a menu
            "func _move():\n\tpass\n"              // menu rows are passed over here
            "func hurt_at_checkpoint():\n\tpass\n" // checkpoint < hurt
            "static func land():\n\tpass\n"
            "class Inner:\n\tfunc land():\n\t\tpass\n"
            "func  Take_Hit ( ):\n\tpass\n");
  dir.write("scripts/main_menu.gd", "func _move():\n\tpass\nfunc _on_hit():\n\tpass\nfunc _choose():\n\tpass\n");
  dir.write("scripts/torch.gd", "func _on_body_entered(b):\n\tpass\nfunc light_up():\n\tpass\n");
  dir.write("scripts/spikes.gd", "func _on_body_entered(b):\n\tpass\n");
  const Json got = sc::scan(dir.path());
  EXPECT_EQ(got, Json::array({ev("menu_move", "scripts/main_menu.gd", "_move"),
                              ev("menu_select", "scripts/main_menu.gd", "_choose"),
                              ev("hurt", "scripts/player.gd", "take_hit"),
                              ev("collect", "scripts/player.gd", "on_coin_pickup"),
                              ev("checkpoint", "scripts/player.gd", "hurt_at_checkpoint"),
                              ev("bloom", "scripts/torch.gd", "_on_body_entered"), kLandRig, kStepRig}))
      << got.dump(1);
}

// Only .gd files under scripts are scanned. A line assigning to velocity.y with a jump word gives
// a "(jump line)" row, but += does not. Paths sort part by part, so scripts/a/b.gd (part "a")
// comes before scripts/a.gd (part "a.gd"), even though '.' sorts before '/' as plain text. A land
// function in a script replaces the land rig row. A script with an undecodable byte is still read,
// and its hurt function is found.
TEST(SoundScan, JumpLinesLandFunctionsAndPathOrder) {
  TempDir dir{"qov-scan"};
  dir.write("scripts/a.gd", "func jump():\n\tvelocity.y = JUMP_VELOCITY\n");
  dir.write("scripts/a/b.gd", "func _physics_process(d):\n    velocity.y = -jump_speed * 2\n");
  dir.write("scripts/Zed.gd", "func f():\n\tvelocity.y += JUMP\n");  // an increment is no jump line
  dir.write("scripts/alpha.gd", "func land():\n\tpass\n");
  dir.write("scripts/notes.txt", "func jump():\n");
  dir.write("other/x.gd", "func jump():\n");
  dir.write("scripts/bad.gd", std::string("func coin\xff_pickup():\nfunc hurt():\n"));
  const Json got = sc::scan(dir.path());
  EXPECT_EQ(got, Json::array({ev("jump", "scripts/a/b.gd", "(jump line)"), ev("jump", "scripts/a.gd", "jump"),
                              ev("land", "scripts/alpha.gd", "land"), ev("hurt", "scripts/bad.gd", "hurt"),
                              kStepRig}))
      << got.dump(1);
}

// A symlinked folder under scripts is not entered. A folder named like a script raises OSError for
// the whole call, and an unreadable script raises PermissionError. That last check is skipped when
// running as root, since root can read the file anyway.
TEST(SoundScan, FolderLinksAreNotFollowedAndUnreadableScriptsStopTheCall) {
  TempDir dir{"qov-scan"};
  TempDir outside{"qov-scan-out"};
  outside.write("hurt.gd", "func hurt():\n\tpass\n");
  std::filesystem::create_directories(dir / "scripts");
  std::filesystem::create_directory_symlink(outside.path(), dir / "scripts/linked");
  EXPECT_EQ(sc::scan(dir.path()), Json::array({kLandRig, kStepRig}));

  std::filesystem::create_directories(dir / "scripts/odd.gd");
  EXPECT_THROW(sc::scan(dir.path()), py::OSError);
  std::filesystem::remove(dir / "scripts/odd.gd");
  if (::geteuid() != 0) {
    dir.write("scripts/locked.gd", "func hurt():\n");
    ::chmod((dir / "scripts/locked.gd").c_str(), 0);
    EXPECT_THROW(sc::scan(dir.path()), py::PermissionError);
  }
}

// Threats come from file names. match is the file stem as written and state is boss or danger.
// flag is "active" only when a line starts with a declaration of a var named exactly active, so
// active_timer and the indented declaration both give "". player.gd matches no threat word.
TEST(SoundThreats, FileNameWordsFlagsAndOrder) {
  TempDir dir{"qov-scan"};
  dir.write("scripts/boss_guardian.gd", "var hp = 3\n");
  dir.write("scripts/enemies/ShadowChaser.gd", "extends Node\nvar active := false\n");
  dir.write("scripts/stalker.gd", "var active_timer = 0\n");
  dir.write("scripts/titanic_door.gd", "  var active = true\n");
  dir.write("scripts/player.gd", "var active = true\n");
  EXPECT_EQ(sc::threats(dir.path()),
            Json::array({Json{{"match", "boss_guardian"}, {"state", "boss"}, {"file", "scripts/boss_guardian.gd"},
                              {"flag", ""}},
                         Json{{"match", "ShadowChaser"}, {"state", "danger"},
                              {"file", "scripts/enemies/ShadowChaser.gd"}, {"flag", "active"}},
                         Json{{"match", "stalker"}, {"state", "danger"}, {"file", "scripts/stalker.gd"}, {"flag", ""}},
                         Json{{"match", "titanic_door"}, {"state", "boss"}, {"file", "scripts/titanic_door.gd"},
                              {"flag", ""}}}));
}

// scan takes a single argument named godot_dir, and calling it with none or two raises TypeError.
// threats refuses the argument name "path".
TEST(SoundScan, TakesExactlyItsOneArgument) {
  TempDir dir{"qov-scan"};
  ModuleCalls call(sc::module());
  EXPECT_EQ(call("scan", Json{{"godot_dir", dir.dir()}}).size(), 2u);
  EXPECT_NE(call.type_error("scan", Json::array()), "no TypeError");
  EXPECT_NE(call.type_error("scan", Json::array({dir.dir(), dir.dir()})), "no TypeError");
  EXPECT_NE(call.type_error("threats", Json{{"path", dir.dir()}}), "no TypeError");
}

}  // namespace
