// Rendering the free sound set into a Godot project: the file tables, kept slots, takes, names and the files
// themselves as the outside tools read them.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "tests/support/module_calls.h"
#include "tests/support/sound_tools.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
namespace syn = core::gamedev::audio_synth;
namespace stdfs = std::filesystem;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;
using qov::testing::ffmpeg_loudness;
using qov::testing::tool_output;

// A small plan: a title and a win track, one state, a cave, four effects.
Json small_plan() {
  // Title plays at 120 without bass, and win has no bass key at all. With a danger state at 140,
  // cave ambience and four effects, the plan reaches every table that render fills.
  return Json{{"mood", "cozy"},
              {"sfx_style", "soft"},
              {"ambience", "cave"},
              {"tracks", {{"title", {{"mood", "title"}, {"bpm", 120}, {"bass", false}}}, {"win", {{"mood", "title"}, {"bpm", 66}}}}},
              {"states", {{"danger", {{"mood", "danger"}, {"bpm", 140}}}}},
              {"sounds", {"goal", "jump", "menu_move", "step"}}};
}

// The Godot folder sits two levels inside the temp dir, so files escaping it can still be looked
// for inside the temp dir.
struct Game {
  TempDir dir{"qov-render"};
  stdfs::path godot = dir / "mygame/godot";
  Game() { stdfs::create_directories(godot); }
  stdfs::path file(const std::string& res) const { return godot / res.substr(std::string("res://").size()); }
};

// Each effect gets two takes numbered from 0, except goal, which gets one. The ambience is filed
// under "default" and named after the plan's ambience, and state tracks get a state_ prefix.
TEST(SoundRender, TablesFilesLoudnessAndTheSameSamplesTwice) {
  Game game;
  const Json tables = sc::render(game.godot, small_plan());
  EXPECT_EQ(tables.dump(),
            R"({"music":{"title":"res://audio/music/title.ogg","win":"res://audio/music/win.ogg"},)"
            R"("states":{"danger":"res://audio/music/state_danger.ogg"},)"
            R"("ambience":{"default":"res://audio/ambience/cave.ogg"},)"
            R"("sfx":{"goal":["res://audio/sfx/goal_0.wav"],)"
            R"("jump":["res://audio/sfx/jump_0.wav","res://audio/sfx/jump_1.wav"],)"
            R"("menu_move":["res://audio/sfx/menu_move_0.wav","res://audio/sfx/menu_move_1.wav"],)"
            R"("step":["res://audio/sfx/step_0.wav","res://audio/sfx/step_1.wav"]}})");
  // Targets: music -20, win -18, states -17, ambience -30, effects -16, step -24, menu_move -18.
  const std::vector<std::pair<std::string, double>> targets = {
      {"res://audio/music/title.ogg", -20}, {"res://audio/music/win.ogg", -18},
      {"res://audio/music/state_danger.ogg", -17}, {"res://audio/ambience/cave.ogg", -30},
      {"res://audio/sfx/goal_0.wav", -16}, {"res://audio/sfx/jump_1.wav", -16},
      {"res://audio/sfx/step_0.wav", -24}, {"res://audio/sfx/menu_move_0.wav", -18}};
  for (const auto& [res, target] : targets) {
    // Each file's measured loudness must be within 1 LU of its target.
    EXPECT_NEAR(syn::measure(syn::read(game.file(res)))["lufs"].get<double>(), target, 1.0) << res;
  }
  // The goal effect is the win recipe, without the win track's reverb.
  EXPECT_LT(syn::read(game.file("res://audio/sfx/goal_0.wav")).frames(),
            syn::read(game.file("res://audio/music/win.ogg")).frames());

  // Rendering a second time must give equal tables and identical samples, so the synthesis must be
  // deterministic.
  std::map<std::string, std::vector<float>> first;
  for (const auto& [res, target] : targets) first[res] = syn::read(game.file(res)).data;
  EXPECT_EQ(sc::render(game.godot, small_plan()), tables);
  for (const auto& [res, target] : targets) EXPECT_EQ(syn::read(game.file(res)).data, first[res]) << res;

  // The outside-tool checks are optional and skip the rest of the test when ffmpeg or ogginfo is
  // missing.
  if (!qov::proc::find_executable("ffmpeg") || !qov::proc::find_executable("ogginfo")) {
    GTEST_SKIP() << "ffmpeg or ogginfo missing";
  }
  for (const char* res : {"res://audio/music/title.ogg", "res://audio/music/state_danger.ogg",
                          "res://audio/ambience/cave.ogg"}) {
    const auto path = game.file(res);
    const std::string info = tool_output({"ogginfo", path.string()});
    EXPECT_NE(info.find("Vorbis stream 1"), std::string::npos) << info;
    // ffmpeg's loudness reading must agree with the synth's own measure to within 0.5.
    const double ff = ffmpeg_loudness(path).first;
    EXPECT_NEAR(ff, syn::measure(syn::read(path))["lufs"].get<double>(), 0.5) << res;
  }
  // The WAV effects must be 16-bit little-endian PCM.
  const std::string probe = tool_output({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                 "default=nw=1", game.file("res://audio/sfx/jump_0.wav").string()});
  EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
}

// A locked slot keeps its record entry when the record has one. A slot whose source is anything
// but qov_free is kept even without a lock. Kept entries are returned as found, and nothing is
// rendered over them.
TEST(SoundRender, KeptSlotsAreCopiedAndLeftUntouched) {
  Game game;
  const std::string own = "not really a sound";
  stdfs::create_directories(game.godot / "audio/own");
  for (const char* f : {"audio/own/jump.wav", "audio/own/title.ogg", "audio/own/amb.ogg", "audio/own/danger.ogg"}) {
    std::ofstream(game.godot / f) << own;
  }
  Json existing = {{"locked", {"sfx:jump", "sfx:step", "ambience:default", "state:danger"}},
                   {"sources", {{"music:title", "elevenlabs"}, {"music:win", "qov_free"}}},
                   {"music", {{"title", "res://audio/own/title.ogg"}, {"win", "res://audio/own/old_win.ogg"}}},
                   {"states", {{"danger", "res://audio/own/danger.ogg"}}},
                   {"ambience", {{"default", "res://audio/own/amb.ogg"}}},
                   {"sfx", {{"jump", {"res://audio/own/jump.wav", 7}}}}};
  // The record must already be on disk, because render reads it from the project folder.
  sc::_save_cfg(game.godot, existing);
  const Json tables = sc::render(game.godot, small_plan());
  EXPECT_EQ(tables["music"]["title"], "res://audio/own/title.ogg");   // another source
  EXPECT_EQ(tables["music"]["win"], "res://audio/music/win.ogg");     // the free source keeps nothing
  EXPECT_EQ(tables["states"]["danger"], "res://audio/own/danger.ogg");
  EXPECT_EQ(tables["ambience"]["default"], "res://audio/own/amb.ogg");
  EXPECT_EQ(tables["sfx"]["jump"], Json({"res://audio/own/jump.wav", 7}));  // whatever its form
  EXPECT_EQ(tables["sfx"]["step"].size(), 2u);  // locked, but the record had no entry: rendered
  EXPECT_FALSE(stdfs::exists(game.godot / "audio/music/title.ogg"));
  EXPECT_FALSE(stdfs::exists(game.godot / "audio/music/state_danger.ogg"));
  EXPECT_FALSE(stdfs::exists(game.godot / "audio/ambience/cave.ogg"));
  EXPECT_FALSE(stdfs::exists(game.godot / "audio/sfx/jump_0.wav"));
  for (const char* f : {"audio/own/jump.wav", "audio/own/title.ogg", "audio/own/amb.ogg"}) {
    std::ifstream in(game.godot / f);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, own) << f;
  }
}

TEST(SoundRender, AFileThatCannotBeWrittenIsRaisedAndNoEffectsFollow) {
  Game game;
  // A folder at win.ogg's path makes that write fail with OSError. No audio/sfx folder exists
  // afterwards, which shows effects are written after the music. Once the folder is removed, the
  // same plan renders.
  stdfs::create_directories(game.godot / "audio/music/win.ogg/taken");  // a folder where the jingle goes
  EXPECT_THROW(sc::render(game.godot, small_plan()), py::OSError);
  EXPECT_FALSE(stdfs::exists(game.godot / "audio/sfx"));
  stdfs::remove_all(game.godot / "audio/music/win.ogg");
  EXPECT_EQ(sc::render(game.godot, small_plan())["music"]["win"], "res://audio/music/win.ogg");
}

TEST(SoundRender, TakesNamesAndWrongInputs) {
  Game game;
  Json p = small_plan();
  p["tracks"] = Json::object();
  p["states"] = nullptr;
  p["sounds"] = {"jump", "goal"};
  // With 0 takes, jump drops out entirely but goal still gets its single file. A take count of 1.9
  // is cut to 1. A sound name the event table lacks, such as explosion, is skipped without error.
  // A null states table comes back empty.
  const Json none = sc::render(game.godot, p, 0);
  EXPECT_EQ(none["sfx"], (Json{{"goal", {"res://audio/sfx/goal_0.wav"}}}));
  EXPECT_EQ(none["states"], Json::object());
  EXPECT_EQ(sc::render(game.godot, p, 1.9)["sfx"]["jump"].size(), 1u);  // a number becomes an integer
  p["sounds"] = {"explosion", "jump"};
  EXPECT_EQ(sc::render(game.godot, p, 3)["sfx"].dump(),
            R"({"jump":["res://audio/sfx/jump_0.wav","res://audio/sfx/jump_1.wav","res://audio/sfx/jump_2.wav"]})");

  Game fresh;
  // Names that hold "..", a slash, a backslash or a NUL byte raise ValueError. This holds for
  // tracks, states, the ambience and sounds, and the error comes before anything is written, so no
  // audio folder appears and nothing lands outside.
  for (const auto& [key, bad] : std::vector<std::pair<std::string, Json>>{
           {"tracks", {{"../../escape", {{"mood", "cozy"}, {"bpm", 90}}}}},
           {"tracks", {{"a\\b", {{"mood", "cozy"}, {"bpm", 90}}}}},
           {"states", {{"boss/x", {{"mood", "boss"}, {"bpm", 90}}}}},
           {"ambience", "../cave"},
           {"sounds", {"jump", std::string("ju\0mp", 5)}},
           {"sounds", {"jump", ".."}}}) {
    Json q = small_plan();
    q[key] = bad;
    EXPECT_THROW(sc::render(fresh.godot, q), py::ValueError) << bad;
    EXPECT_FALSE(stdfs::exists(fresh.godot / "audio")) << bad;  // refused before anything is written
  }
  EXPECT_FALSE(stdfs::exists(fresh.dir / "escape.ogg"));
  // A missing tracks table raises KeyError, but sfx_style is read only when an effect is actually
  // rendered.
  Json no_tracks = small_plan();
  no_tracks.erase("tracks");
  EXPECT_THROW(sc::render(fresh.godot, no_tracks), py::KeyError);
  Json no_style = small_plan();
  no_style.erase("sfx_style");
  no_style["tracks"] = Json::object();
  no_style["states"] = Json::object();
  no_style["sounds"] = Json::array();
  EXPECT_NO_THROW(sc::render(fresh.godot, no_style));  // nothing needed the effect style
  no_style["sounds"] = {"jump"};
  EXPECT_THROW(sc::render(fresh.godot, no_style), py::KeyError);

  ModuleCalls call(sc::module());
  // Wrong kinds through the call seam name the parameter: an array plan names 'p', and a string
  // take count names variants.
  EXPECT_NE(call.type_error("render", Json::array({fresh.godot.string(), Json::array()})).find("'p'"),
            std::string::npos);
  EXPECT_NE(call.type_error("render", Json::array({fresh.godot.string(), small_plan(), "2"})).find("variants"),
            std::string::npos);
}

}  // namespace
