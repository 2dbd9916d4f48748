// Adding sound to a game and installing the action-RPG set: the rig and its autoload, wiring, the sound record and
// its canon copy, the checkpoint taken first, and a second run that changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/assistant/run_mode/run_mode.h"
#include "core/checkpoint/checkpoint.h"
#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/godot_check.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
namespace stdfs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;

// The exact entry install is expected to write under [autoload]. It is used both to build the
// expected project files and to search the applied one.
const std::string kAutoloadLine = "QovAudio=\"*res://addons/qov_audio/qov_audio.gd\"";

// The checkpoint service replaced for the test's life by one that records its calls and answers `answer`.
class CheckpointStandIn {
 public:
  // Saves whatever function is already registered as run_mode's checkpoint so that the destructor
  // can put it back, then registers a recorder in its place.
  explicit CheckpointStandIn(std::function<Json(const sdk::Args&)> answer) {
    if (const sdk::Function* old = sdk::Registry::instance().find("core.assistant.run_mode", "checkpoint")) {
      before_ = *old;
    }
    sdk::Registry::instance().add("core.assistant.run_mode", "checkpoint", [this, answer](const sdk::Args& a) {
      {
        std::lock_guard lock(mu_);
        calls_.push_back(a.positional);
      }
      // answer runs after the lock is released, so a slow answer does not hold mu_.
      return answer(a);
    });
  }
  // Restores the saved function, or removes the entry when there was none, so later tests see the
  // registry as it was before.
  ~CheckpointStandIn() {
    if (before_) {
      sdk::Registry::instance().add("core.assistant.run_mode", "checkpoint", before_);
    } else {
      sdk::Registry::instance().remove("core.assistant.run_mode", "checkpoint");
    }
  }
  // Returns a copy taken under the lock, so callers can index it while more calls arrive.
  std::vector<Json> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Stays empty when nothing was registered before, and its truth value decides between restore
  // and remove.
  sdk::Function before_;
  mutable std::mutex mu_;
  std::vector<Json> calls_;
};

// Reads the file's bytes unchanged. A file that cannot be opened gives an empty string, which is
// why the rig test asserts non-empty first.
std::string whole_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A sound of the user's own (the synthesizer's bell at the effects' target).
void own_sound(const stdfs::path& file) {
  // The pointer returned by sfx is dereferenced without a check, so this relies on "collect" in
  // the "8bit" style producing a sound.
  core::gamedev::audio_synth::write(file, core::gamedev::audio_synth::normalize(*core::gamedev::audio_synth::sfx("collect", "8bit"), -16.0));
}

// Collects keys in the record's iteration order. The tests compare them with ordered vectors, so
// they check key order, not just the set of keys.
std::vector<std::string> keys_of(const Json& rec) {
  std::vector<std::string> out;
  for (const auto& [k, v] : rec.items()) out.push_back(k);
  return out;
}

// A small Godot 4 game in a temp folder whose scripts hold the lines that apply wires: the jump
// velocity, take_hit's early return and coin collection.
struct SoundGame {
  // Declared first because root and g are built from dir, and members are initialised in
  // declaration order.
  TempDir dir{"qov-apply"};
  stdfs::path root = dir / "mygame";
  stdfs::path g = root / "godot";
  SoundGame() {
    dir.write("mygame/godot/project.godot",
              "config_version=5\n\n[application]\n\nconfig/name=\"Moss\"\nrun/main_scene=\"res://main.tscn\"\n"
              "config/features=PackedStringArray(\"4.2\")\n");
    dir.write("mygame/godot/main.tscn", "[gd_scene format=3]\n\n[node name=\"Main\" type=\"Node2D\"]\n");
    dir.write("mygame/godot/scripts/player.gd",
              "extends CharacterBody2D\n\nfunc _physics_process(delta):\n\tif is_on_floor():\n"
              "\t\tvelocity.y = JUMP_VELOCITY\n\tmove_and_slide()\n\nfunc take_hit(amount):\n\tif dead: return\n"
              "\thp -= amount\n");
    dir.write("mygame/godot/scripts/coin.gd", "extends Area2D\n\nfunc collect():\n\tqueue_free()\n");
    // The active flag here is what turns into the record's threat entry {match boss_guardian,
    // state boss, flag active}.
    dir.write("mygame/godot/scripts/boss_guardian.gd", "extends Node2D\nvar active := false\n");
  }
  // A small plan over the game's own scan.
  Json plan() const {
    // The threats and events come from scanning this very project, so the plan matches its
    // scripts. sources pins jump to qov_free, and sources is the last key, which the canon check
    // below relies on.
    return Json{{"version", 1},
                {"mood", "cozy"},
                {"sfx_style", "soft"},
                {"ambience", "cave"},
                {"tracks", {{"title", {{"mood", "title"}, {"bpm", 120}}}, {"win", {{"mood", "title"}, {"bpm", 66}}}}},
                {"states", {{"boss", {{"mood", "boss"}, {"bpm", 140}}}}},
                {"threats", sc::threats(g)},
                {"events", sc::scan(g)},
                {"sounds", {"jump", "land", "step", "collect", "hurt"}},
                {"buses", sc::BUSES()},
                {"sources", {{"sfx:jump", "qov_free"}}}};
  }
};

// Each case gives project.godot before install and its exact text after. The entry goes straight
// after the header and one blank line, ahead of existing entries. CRLF lines are rewritten as LF.
// A QovAudio key already present, even pointing elsewhere, leaves the file byte for byte.
TEST(SoundInstall, RegistersTheAutoloadOnce) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"no section, three line feeds", "config_version=5\n\n\n", "config_version=5\n\n[autoload]\n\n" + kAutoloadLine + "\n"},
      {"no section, no final line feed", "a=1", "a=1\n\n[autoload]\n\n" + kAutoloadLine + "\n"},
      {"section with another singleton", "a=1\n\n[autoload]\n\nOther=\"*res://o.gd\"\n",
       "a=1\n\n[autoload]\n\n" + kAutoloadLine + "\n\nOther=\"*res://o.gd\"\n"},
      {"carriage returns", "a=1\r\n[autoload]\r\nOther=\"*res://o.gd\"\r\n",
       "a=1\n[autoload]\n\n" + kAutoloadLine + "\nOther=\"*res://o.gd\"\n"},
      {"header as the last text", "a=1\n\n[autoload]", "a=1\n\n[autoload]\n\n" + kAutoloadLine + "\n"},
      {"already registered anywhere", "[autoload]\nQovAudio=\"*res://elsewhere.gd\"\r\n",
       "[autoload]\nQovAudio=\"*res://elsewhere.gd\"\r\n"},
  };
  // A fresh folder per case, so one case's rig or project file cannot leak into the next.
  for (const auto& c : cases) {
    TempDir dir{"qov-install"};
    dir.write("project.godot", c.before);
    const Json got = sc::install(dir.path());
    // install returns the rig's path first and the project file second, both as full paths under
    // the folder.
    EXPECT_EQ(got, Json::array({dir.file("addons/qov_audio/qov_audio.gd"), dir.file("project.godot")})) << c.name;
    EXPECT_EQ(dir.read("project.godot"), c.after) << c.name;
    // The installed rig must equal the shipped RIG() file byte for byte.
    EXPECT_EQ(dir.read("addons/qov_audio/qov_audio.gd"), whole_file(sc::RIG())) << c.name;
  }
  // The rig keeps the shipped file's modification time and bits; a missing project file fails after the copy.
  TempDir dir{"qov-install"};
  // With no project.godot, install throws FileNotFoundError, but only after copying the rig. The
  // stat comparison below depends on that copy being there.
  EXPECT_THROW(sc::install(dir.path()), py::FileNotFoundError);
  // Compares whole seconds of the modification time and all permission bits, 07777, including
  // setuid, setgid and sticky.
  struct stat a {}, b {};
  ::stat(sc::RIG().c_str(), &a);
  ::stat(dir.file("addons/qov_audio/qov_audio.gd").c_str(), &b);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777);
  // A relative folder gives relative paths.
  ModuleCalls calls(sc::module());
  // An empty project file is enough for install: the autoload section is added to it.
  dir.write("project.godot", "");
  const auto here = stdfs::current_path();
  // The working folder is changed for the call and restored on both the normal and the throwing
  // path, so later tests don't run inside this temp folder.
  stdfs::current_path(dir.path());
  Json rel;
  try {
    rel = calls("install", Json::array({"."}));
  } catch (...) {
    stdfs::current_path(here);
    throw;
  }
  stdfs::current_path(here);
  EXPECT_EQ(rel, Json::array({"./addons/qov_audio/qov_audio.gd", "./project.godot"}));
}

TEST(SoundInstall, TheRigIsAGodot4Autoload) {
  const std::string rig = whole_file(sc::RIG());
  // Stops here if the rig could not be read, printing the path that was tried.
  ASSERT_FALSE(rig.empty()) << sc::RIG();
  EXPECT_NE(rig.find("\nextends Node\n"), std::string::npos);
  EXPECT_NE(rig.find("func play(event: String) -> void:"), std::string::npos);
  EXPECT_NE(rig.find("const RECORD_PATH := \"res://audio.json\""), std::string::npos);
  // Every record key the rig must read appears in it as a quoted string.
  for (const char* key : {"\"buses\"", "\"music\"", "\"states\"", "\"threats\"", "\"crossfade\"", "\"ceiling_db\"",
                          "\"ambience\"", "\"sfx\"", "\"duck\"", "\"auto\"", "\"step_every\"", "\"state_fade\"",
                          "\"boss\"", "\"threat\""}) {
    EXPECT_NE(rig.find(key), std::string::npos) << key;
  }
  SoundGame game;
  sc::install(game.g);
  game.dir.write("mygame/godot/audio.json", "{}");
  EXPECT_EQ(qov::testing::godot4_problems(game.g), std::vector<std::string>{});
}

// A full apply on the sample game, then a second apply with the same plan that must leave scripts,
// record and project file as they were.
TEST(SoundApply, WritesEverythingThenASecondApplyChangesNothing) {
  SoundGame game;
  int n = 0;
  // Each checkpoint call answers cp1, cp2 and so on, so the second apply's "cp2" shows that a
  // fresh checkpoint is taken every run.
  CheckpointStandIn cp([&n](const sdk::Args&) { return Json{{"sha", "cp" + std::to_string(++n)}}; });
  const Json p = game.plan();
  const Json report = sc::apply(game.root, p);

  // The report's keys in exactly this order.
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"checkpoint", "installed", "wired", "deduped", "auto", "files", "check"}));
  EXPECT_EQ(report["checkpoint"], "cp1");
  ASSERT_EQ(cp.calls().size(), 1u);
  // One checkpoint call, given the Godot folder and a message naming QovAudio, made before
  // anything else changes.
  EXPECT_EQ(cp.calls()[0], Json::array({game.g.string(), "before adding sound (QovAudio)"}));
  EXPECT_EQ(report["installed"],
            Json::array({(game.g / "addons/qov_audio/qov_audio.gd").string(), (game.g / "project.godot").string()}));
  std::vector<std::string> wired;
  // Flattens each wiring entry to "event@file:line" and keeps the report's order, which here is
  // alphabetical by event.
  for (const Json& w : report["wired"]) wired.push_back(w["event"].get<std::string>() + "@" + w["file"].get<std::string>() + ":" + std::to_string(w["line"].get<int64_t>()));
  EXPECT_EQ(wired, (std::vector<std::string>{"collect@scripts/coin.gd:4", "hurt@scripts/player.gd:10",
                                             "jump@scripts/player.gd:6"}));
  EXPECT_EQ(report["deduped"], Json::array());
  // land and step have no event in the scripts, so the rig plays them itself (true). jump is wired
  // into player.gd, so it is false.
  EXPECT_EQ(report["auto"], Json::parse(R"({"land": true, "step": true, "jump": false})"));
  // 14 files: one each for the title and win tracks, the boss state and the cave ambience, plus
  // two takes for each of the five effects.
  EXPECT_EQ(report["files"], 1 + 1 + 1 + 1 + 5 * 2);  // title, win, boss, cave; five effects of two takes
  // On failure the summary is printed, so the failing checks are visible.
  EXPECT_EQ(report["check"]["issues"], 0) << report["check"]["summary"];
  EXPECT_EQ(report["check"]["summary"], "Audio check: 16 checks, all fine.");

  const std::string player = whole_file(game.g / "scripts/player.gd");
  // The inserted call copies the indentation of the line it follows (two tabs here) and carries
  // the "# qov-audio" marker.
  EXPECT_NE(player.find("\t\tvelocity.y = JUMP_VELOCITY\n\t\tQovAudio.play(\"jump\")  # qov-audio\n"), std::string::npos);
  // hurt goes right after take_hit's early return at one tab, so a dead player plays no hurt
  // sound.
  EXPECT_NE(player.find("\tif dead: return\n\tQovAudio.play(\"hurt\")  # qov-audio\n"), std::string::npos);
  EXPECT_NE(whole_file(game.g / "project.godot").find("[autoload]\n\n" + kAutoloadLine + "\n"), std::string::npos);

  const Json record = qov::parse_json(whole_file(game.g / "audio.json"));
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"version", "mood", "sfx_style", "buses", "crossfade", "locked", "sources",
                                      "variants", "ceiling_db", "state_fade", "threats", "duck", "auto", "music",
                                      "states", "ambience", "sfx"}));
  // The one threat found comes from boss_guardian.gd and its active flag.
  EXPECT_EQ(record["threats"], Json::parse(R"([{"match": "boss_guardian", "state": "boss", "flag": "active"}])"));
  EXPECT_EQ(record["duck"], Json::parse(R"({"checkpoint": 5, "goal": 8, "respawn": 3, "boss_intro": 4})"));
  EXPECT_EQ(record["locked"], Json::array());
  // The canon copy's keys are the plan's keys in order, with the final "sources" dropped and
  // "files" appended.
  const Json canon = qov::parse_json(whole_file(game.root / ".qov/canon/audio.json"));
  std::vector<std::string> canon_keys = keys_of(p);
  canon_keys.pop_back();  // sources
  canon_keys.push_back("files");
  EXPECT_EQ(keys_of(canon), canon_keys);
  EXPECT_EQ(canon["files"]["sfx"], record["sfx"]);
  // The first newline is followed by a space and a quote, which shows the record is written with
  // an indent of one space.
  EXPECT_EQ(whole_file(game.g / "audio.json").find("\n \""), whole_file(game.g / "audio.json").find('\n'));  // indent of one

  // Again: nothing wired or removed, the project file and scripts untouched, the same record.
  const std::string audio = whole_file(game.g / "audio.json");
  // The inode and nanosecond modification time are taken before the second run, to prove
  // project.godot was neither rewritten nor replaced.
  struct stat before {};
  ::stat((game.g / "project.godot").c_str(), &before);
  const Json again = sc::apply(game.root, p);
  EXPECT_EQ(again["checkpoint"], "cp2");
  EXPECT_EQ(again["wired"], Json::array());
  EXPECT_EQ(again["deduped"], Json::array());
  EXPECT_EQ(again["installed"], report["installed"]);
  EXPECT_EQ(whole_file(game.g / "scripts/player.gd"), player);
  EXPECT_EQ(whole_file(game.g / "audio.json"), audio);
  struct stat after {};
  ::stat((game.g / "project.godot").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Refusals that must change nothing, and a second run where the old record's lock, source, variant
// and own file carry through.
TEST(SoundApply, RefusalsAndCarriedBookkeeping) {
  SoundGame game;
  // A null answer from the checkpoint service ends up as a null checkpoint in the report further
  // down.
  CheckpointStandIn cp([](const sdk::Args&) { return Json(nullptr); });
  // No project file: the message, no checkpoint, nothing written.
  stdfs::remove(game.g / "project.godot");
  // Without project.godot, apply must fail with this exact message, before any checkpoint is taken
  // and before audio or addons folders are made.
  try {
    sc::apply(game.root, game.plan());
    ADD_FAILURE() << "no error";
  } catch (const py::FileNotFoundError& e) {
    EXPECT_STREQ(e.what(),
                 "This game is not set up in the game engine yet. In Vava Zuz, Play and test, press Create and open "
                 "it first.");
  }
  EXPECT_TRUE(cp.calls().empty());
  EXPECT_FALSE(stdfs::exists(game.g / "audio"));
  EXPECT_FALSE(stdfs::exists(game.g / "addons"));
  ModuleCalls calls(sc::module());
  // type_error returns the raised message, or "no TypeError". Here the plan is a string instead of
  // an object.
  EXPECT_NE(calls.type_error("apply", Json::array({game.root.string(), "plan"})), "no TypeError");

  // A previous record's lock and source survive; no jump event in code: the rig plays the jump.
  game.dir.write("mygame/godot/project.godot", "config_version=5\n");
  own_sound(game.g / "audio/own/sfx_jump.wav");
  const std::string mine = whole_file(game.g / "audio/own/sfx_jump.wav");
  // A previous record on disk: sfx:jump is locked, sourced from own_files, with the user's own
  // file. music:title is at variant 2.
  sc::_save_cfg(game.g, {{"locked", {"sfx:jump"}},
                         {"sources", {{"sfx:jump", "own_files"}}},
                         {"variants", {{"music:title", 2}}},
                         {"sfx", {{"jump", {"res://audio/own/sfx_jump.wav"}}}}});
  Json p = game.plan();
  Json events = Json::array();
  // Drops jump from the scanned events and erases threats, so the code has no jump call and the
  // plan has no threat list.
  for (const Json& e : p["events"]) {
    if (e["event"] != "jump") events.push_back(e);
  }
  p["events"] = events;
  p.erase("threats");
  const Json r = sc::apply(game.root, p);
  EXPECT_TRUE(r["checkpoint"].is_null());
  // With no jump event in code, the rig plays jump on its own.
  EXPECT_EQ(r["auto"]["jump"], true);
  const Json record = sc::_existing(game.g);
  EXPECT_EQ(record["locked"], Json::array({"sfx:jump"}));
  // The old own_files source wins over the plan's qov_free for the locked jump.
  EXPECT_EQ(record["sources"], Json::parse(R"({"sfx:jump": "own_files"})"));
  EXPECT_EQ(record["variants"], Json::parse(R"({"music:title": 2})"));
  EXPECT_EQ(record["sfx"]["jump"], Json::array({"res://audio/own/sfx_jump.wav"}));
  // A plan without threats gives an empty threat list, not a missing key.
  EXPECT_EQ(record["threats"], Json::array());
  // The locked own file's bytes are untouched.
  EXPECT_EQ(whole_file(game.g / "audio/own/sfx_jump.wav"), mine);

  // A plan without its mood fails after the scripts are wired, before the record.
  const std::string audio = whole_file(game.g / "audio.json");
  p.erase("mood");
  // Without mood, apply throws KeyError and audio.json stays byte for byte as before.
  EXPECT_THROW(sc::apply(game.root, p), py::KeyError);
  EXPECT_EQ(whole_file(game.g / "audio.json"), audio);
}

// Uses the real run_mode checkpoint, so restoring it must bring back the Godot folder as it was
// before apply.
TEST(SoundApply, TheCheckpointRestoresTheGodotFolder) {
  SoundGame game;
  TempDir home{"qov-home"};
  const sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.run_mode", home.path());
  CheckpointStandIn cp([&ctx](const sdk::Args& a) {
    return core::assistant::run_mode::checkpoint(ctx, a.positional.at(0).get<std::string>(), a.positional.at(1));
  });
  const std::string player = whole_file(game.g / "scripts/player.gd");
  const Json report = sc::apply(game.root, game.plan());
  ASSERT_TRUE(report["checkpoint"].is_string());
  EXPECT_NE(whole_file(game.g / "scripts/player.gd"), player);
  // Restores by the sha in the report. On failure the error text, if any, is printed.
  const auto back = core::checkpoint::restore_checkpoint(ctx, report["checkpoint"]);
  ASSERT_TRUE(back.ok) << back.error.value_or("");
  EXPECT_EQ(whole_file(game.g / "scripts/player.gd"), player);
  // audio.json did not exist at checkpoint time, and after restore it is gone, so files added
  // after the snapshot are removed too.
  EXPECT_FALSE(stdfs::exists(game.g / "audio.json"));
  // A folder that cannot be snapshotted is an error, not an answer.
  EXPECT_THROW(core::assistant::run_mode::checkpoint(ctx, game.dir / "nowhere", "x"), py::RuntimeError);
}

TEST(SoundApplyArpg, RecordReportAndCarriedBookkeeping) {
  SoundGame game;
  TempDir home{"qov-home"};
  const sdk::ModuleContext ctx = sdk::standalone_context("core.gamedev.sound_canon", home.path());
  // A junk sources value is set on the plan to show that it is not copied into the canon copy.
  Json p = sc::plan_arpg(ctx, Json{{"title", "Grim Hollow"}});
  p["sources"] = Json{{"x", 1}};
  const Json report = sc::apply_arpg(game.root, p);
  // The action-RPG install reports only installed, files and check: no checkpoint, wiring, dedupe
  // or auto map.
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"installed", "files", "check"}));
  // 36 files in all. The trailing 8 is one extra file for each of the eight effects named, which
  // get two takes.
  EXPECT_EQ(report["files"], 3 + 2 + 1 + 22 + 8);  // two takes: step, hurt, menu_move, swing, hit, enemy_die, gold, collect
  const Json record = sc::_existing(game.g);
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"version", "genre", "topdown", "mood", "sfx_style", "buses", "crossfade", "locked",
                                      "sources", "variants", "ceiling_db", "state_fade", "threats", "duck", "auto",
                                      "step_every", "music", "states", "ambience", "sfx"}));
  // Here land is false, unlike the platformer apply where the rig plays land itself.
  EXPECT_EQ(record["auto"], Json::parse(R"({"land": false, "step": true, "jump": false})"));
  EXPECT_EQ(record["duck"], Json::parse(R"({"boss_intro": 4, "gear": 3, "door_open": 2, "boss_phase": 3})"));
  EXPECT_EQ(record["state_fade"], 0.8);
  EXPECT_EQ(record["step_every"], 0.34);
  // apply_arpg does not touch the game's scripts.
  EXPECT_EQ(whole_file(game.g / "scripts/player.gd").find("QovAudio"), std::string::npos);  // not wired
  const Json canon = qov::parse_json(whole_file(game.root / ".qov/canon/audio.json"));
  EXPECT_FALSE(canon.contains("sources"));
  EXPECT_EQ(keys_of(canon).back(), "files");
  const Json& check = report["check"];
  EXPECT_EQ(check["issues"], 0) << check["summary"];
  // The last check is "wired", with an empty value and its fixed detail, compared as compact JSON.
  EXPECT_EQ(check["checks"].back().dump(),
            R"({"id":"wired","ok":true,"value":[],"detail":"every event plays its sound"})");

  // Locks and sources outlive a reinstall.
  Json kept = record;
  kept["locked"] = Json::array({"music:default"});
  kept["sources"] = Json{{"sfx:gold", "own_files"}};
  kept["sfx"]["gold"] = Json::array({"res://audio/own/sfx_gold.wav"});
  own_sound(game.g / "audio/own/sfx_gold.wav");
  sc::_save_cfg(game.g, kept);
  sc::apply_arpg(game.root, p);
  const Json again = sc::_existing(game.g);
  EXPECT_EQ(again["locked"], kept["locked"]);
  EXPECT_EQ(again["sources"], kept["sources"]);
  // The locked track keeps the file it had before the reinstall.
  EXPECT_EQ(again["music"]["default"], record["music"]["default"]);
  EXPECT_EQ(again["sfx"]["gold"], Json::array({"res://audio/own/sfx_gold.wav"}));
  p.erase("buses");
  // A plan without buses makes apply_arpg throw KeyError.
  EXPECT_THROW(sc::apply_arpg(game.root, p), py::KeyError);
}

}  // namespace
