// The sound card: its rows and locks, another take of one sound, and the user's own file decoded by ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/fake_elevenlabs.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
namespace syn = core::gamedev::audio_synth;
namespace stdfs = std::filesystem;
using qov::Json;
using qov::testing::FakeElevenLabs;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// A game folder "tidepool/godot" in a temp folder, with ELEVENLABS_API_KEY unset while the fixture
// lives and a module context whose home is inside the same folder.
struct CardGame {
  TempDir dir{"qov-card"};
  stdfs::path g = dir / "tidepool/godot";
  ScopedEnv no_key{"ELEVENLABS_API_KEY", nullptr};
  sdk::ModuleContext ctx = sdk::standalone_context("core.gamedev.sound_canon", dir / "home");
  CardGame() { stdfs::create_directories(g); }
  std::string audio() const { return dir.read("tidepool/godot/audio.json"); }
  double lufs(const std::string& res) const { return syn::measure(syn::read(g / res.substr(6)))["lufs"].get<double>(); }
};

// A small record as adding sound writes it.
Json card_record() {
  // One locked track (music:title), one effect sourced from elevenlabs (hurt), and jump with three
  // takes.
  return Json{{"version", 1},
              {"mood", "cozy"},
              {"sfx_style", "soft"},
              {"locked", {"music:title"}},
              {"sources", {{"sfx:hurt", "elevenlabs"}}},
              {"music", {{"title", "res://audio/music/title.ogg"}, {"level_1", "res://audio/music/level_1.ogg"},
                         {"win", "res://audio/music/win.ogg"}}},
              {"states", {{"danger", "res://audio/music/state_danger.ogg"}}},
              {"ambience", {{"default", "res://audio/ambience/cave.ogg"}}},
              {"sfx", {{"jump", {"res://audio/sfx/jump_0.wav", "res://audio/sfx/jump_1.wav", "res://audio/sfx/jump_2.wav"}},
                       {"boss_phase", {"res://audio/sfx/boss_phase_0.wav"}},
                       {"menu_select", {"res://audio/sfx/menu_select_0.wav"}},
                       {"hurt", {"res://audio/el/hurt.wav"}},
                       {"goal", {"res://audio/sfx/goal_0.wav"}},
                       {"step", {"res://audio/sfx/step_0.wav"}}}}};
}

// Keys in iteration order, as in keys_of in the apply test.
std::vector<std::string> keys_in(const Json& rec) {
  std::vector<std::string> out;
  for (const auto& [k, v] : rec.items()) out.push_back(k);
  return out;
}

// No record and a record of "null" both give only has_sound false. A saved record gives ordered
// rows with labels, locks and sources, plus the events that have no sound.
TEST(SoundCard, RowsLabelsLocksSourcesAndUnmappedEvents) {
  CardGame game;
  EXPECT_EQ(sc::sound_map(game.ctx, game.g), Json::parse(R"({"has_sound": false})"));
  game.dir.write("tidepool/godot/audio.json", "null");
  EXPECT_EQ(sc::sound_map(game.ctx, game.g), Json::parse(R"({"has_sound": false})"));

  sc::_save_cfg(game.g, card_record());
  // A script with collect and jump functions. Jump has an effect in the record, so only collect
  // and land are expected as unmapped.
  game.dir.write("tidepool/godot/scripts/coin.gd", "func collect():\n\tpass\nfunc jump():\n\tpass\n");
  const Json card = sc::sound_map(game.ctx, game.g);
  EXPECT_EQ(keys_in(card), (std::vector<std::string>{"has_sound", "mood", "sfx_style", "rows", "unmapped", "sources"}));
  std::vector<std::string> order;
  for (const Json& r : card["rows"]) order.push_back(r["key"]);
  // Rows come in the order music, states, ambience, sfx, each in the record's own order, keyed
  // "kind:name".
  EXPECT_EQ(order, (std::vector<std::string>{"music:title", "music:level_1", "music:win", "state:danger",
                                             "ambience:default", "sfx:jump", "sfx:boss_phase", "sfx:menu_select",
                                             "sfx:hurt", "sfx:goal", "sfx:step"}));
  // Non-effect rows have no label. A key missing from the record's sources shows as qov_free.
  EXPECT_EQ(card["rows"][1].dump(),
            R"({"key":"music:level_1","kind":"music","name":"level_1","files":["res://audio/music/level_1.ogg"],)"
            R"("locked":false,"source":"qov_free"})");
  EXPECT_EQ(card["rows"][0]["locked"], true);
  EXPECT_EQ(card["rows"][3]["kind"], "state");
  EXPECT_EQ(card["rows"][5].dump(),
            R"({"key":"sfx:jump","kind":"sfx","name":"jump","label":"Jump","files":["res://audio/sfx/jump_0.wav",)"
            R"("res://audio/sfx/jump_1.wav","res://audio/sfx/jump_2.wav"],"locked":false,"source":"qov_free"})");
  // boss_phase is title-cased to "Boss Phase", while menu_select has the fixed label "Menu
  // choose".
  EXPECT_EQ(card["rows"][6]["label"], "Boss Phase");
  EXPECT_EQ(card["rows"][7]["label"], "Menu choose");
  EXPECT_EQ(card["rows"][8]["source"], "elevenlabs");
  EXPECT_EQ(card["unmapped"], Json::array({"collect", "land"}));  // step has its effect
  // The card's sources list equals what sources(ctx) returns on its own.
  EXPECT_EQ(card["sources"], sc::sources(game.ctx));

  Json bad = card_record();
  bad["states"] = nullptr;
  sc::_save_cfg(game.g, bad);
  // A null states map makes sound_map throw TypeError.
  EXPECT_THROW(sc::sound_map(game.ctx, game.g), py::TypeError);
  ModuleCalls calls(sc::module(), game.dir / "home");
  sc::_save_cfg(game.g, Json{{"sfx", {{"enemy_windup", Json::array()}}}});
  // An effect without a fixed label, like enemy_windup, gets its name title-cased, even with no
  // files.
  EXPECT_EQ(calls("sound_map", Json::array({game.g.string()}))["rows"][0]["label"], "Enemy Windup");
}

TEST(SoundCard, LocksStaySortedAndDistinct) {
  CardGame game;
  // With no record, set_lock throws KeyError and creates no file.
  EXPECT_THROW(sc::set_lock(game.g, "sfx:jump", true), py::KeyError);
  EXPECT_FALSE(stdfs::exists(game.g / "audio.json"));
  Json rec = card_record();
  rec.erase("locked");
  sc::_save_cfg(game.g, rec);
  EXPECT_EQ(sc::set_lock(game.g, "sfx:jump", true), Json::parse(R"({"key": "sfx:jump", "locked": true})"));
  // When the record has no locked key, it is appended after the last existing key.
  EXPECT_EQ(keys_in(sc::_existing(game.g)).back(), "locked");  // added after the last key
  // Any truthy value locks (1, "yes"). Locking jump a second time keeps it listed once, and the
  // list stays sorted.
  sc::set_lock(game.g, "music:level_1", 1);
  sc::set_lock(game.g, "sfx:jump", "yes");
  EXPECT_EQ(sc::_existing(game.g)["locked"], Json::array({"music:level_1", "sfx:jump"}));
  // 0, null, the empty string and false all unlock, and the answer reports locked false.
  for (const Json& off : {Json(0), Json(nullptr), Json(""), Json(false)}) {
    EXPECT_EQ(sc::set_lock(game.g, "sfx:jump", off)["locked"], false) << off;
  }
  EXPECT_EQ(sc::_existing(game.g)["locked"], Json::array({"music:level_1"}));
  // Refused keys are an unknown kind, an empty name, a name the record lacks (land) and a key with
  // no colon. The lock list is unchanged afterwards.
  for (const char* key : {"voice:x", "sfx:", "sfx:land", "nothing"}) {
    EXPECT_THROW(sc::set_lock(game.g, key, true), py::KeyError) << key;
  }
  EXPECT_THROW(sc::set_lock(game.g, 3, true), py::TypeError);
  EXPECT_EQ(sc::_existing(game.g)["locked"], Json::array({"music:level_1"}));
}

TEST(SoundTake, FreeTakesOfEffectsTracksAndStates) {
  CardGame game;
  Json rec = card_record();
  // Without mood in the record, takes fall back to the cozy mood used for the track below.
  rec.erase("mood");
  sc::_save_cfg(game.g, rec);

  // A take replaces all three jump files with one new file, starts the variants counter at 1 and
  // marks the source qov_free.
  const Json first = sc::try_another(game.ctx, game.g, "sfx:jump");
  EXPECT_EQ(first, Json::parse(R"({"key": "sfx:jump", "take": 1, "file": "res://audio/sfx/jump_take1.wav"})"));
  Json now = sc::_existing(game.g);
  EXPECT_EQ(now["sfx"]["jump"], Json::array({"res://audio/sfx/jump_take1.wav"}));
  EXPECT_EQ(now["variants"], Json::parse(R"({"sfx:jump": 1})"));
  EXPECT_EQ(now["sources"]["sfx:jump"], "qov_free");
  // The synthesizer's variant 3 at the effects' target.
  const auto made = syn::read(game.g / "audio/sfx/jump_take1.wav");
  // Compares the sample data with the synthesizer's jump at variant 3, normalised to -16, written
  // and read back the same way.
  EXPECT_EQ(made.data, syn::read([&] {
              const auto p = game.dir / "direct.wav";
              syn::write(p, syn::normalize(*syn::sfx("jump", "soft", 3), -16.0));
              return p;
            }()).data);
  // The second take counts up to 2, and the first take's file stays on disk.
  EXPECT_EQ(sc::try_another(game.ctx, game.g, "sfx:jump", "qov_free")["take"], 2);
  EXPECT_TRUE(stdfs::exists(game.g / "audio/sfx/jump_take1.wav"));
  EXPECT_EQ(sc::try_another(game.ctx, game.g, "sfx:goal")["file"], "res://audio/sfx/goal_take1.wav");
  // Steps are normalised to about -24, quieter than the -16 used for other effects.
  EXPECT_NEAR(game.lufs(sc::try_another(game.ctx, game.g, "sfx:step")["file"]), -24.0, 1.0);

  // A track without a planned spec: cozy, 76 a minute, seed level_1#1, at the music target.
  const Json track = sc::try_another(game.ctx, game.g, "music:level_1", "elevenlabs");
  EXPECT_EQ(track["file"], "res://audio/music/level_1_take1.ogg");
  EXPECT_EQ(sc::_existing(game.g)["sources"]["music:level_1"], "qov_free");
  // The seed is the name, "#", then the take number. The tempo and mood come from the fallback,
  // since the canon copy plans no level_1 track.
  const auto direct = syn::normalize(syn::music("level_1#1", "cozy", 76, true, false), -20.0);
  EXPECT_EQ(syn::read(game.g / "audio/music/level_1_take1.ogg").frames(), direct.frames());
  EXPECT_NEAR(game.lufs(track["file"]), -20.0, 1.0);
  // The win track is normalised to about -18.
  EXPECT_NEAR(game.lufs(sc::try_another(game.ctx, game.g, "music:win")["file"]), -18.0, 1.0);

  // A state from the canon copy's plan: the game folder's name as its seed, 3 above the music target.
  game.dir.write("tidepool/.qov/canon/audio.json", R"({"states": {"danger": {"mood": "danger", "bpm": 130}}})");
  // The state's seed is the game folder's name, not the Godot folder's: "tidepool#1". It lands
  // near -17, three above the -20 music target.
  const Json state = sc::try_another(game.ctx, game.g, "state:danger");
  EXPECT_EQ(state["file"], "res://audio/music/state_danger_take1.ogg");
  EXPECT_EQ(syn::read(game.g / "audio/music/state_danger_take1.ogg").frames(),
            syn::action("tidepool#1", "danger", 130).frames());
  EXPECT_NEAR(game.lufs(state["file"]), -17.0, 1.0);
  game.dir.write("tidepool/.qov/canon/audio.json", R"({"states": {"danger": {"mood": "danger"}}})");
  // A state spec without bpm throws KeyError.
  EXPECT_THROW(sc::try_another(game.ctx, game.g, "state:danger"), py::KeyError);  // no bpm

  // Refusals leave the record as it was.
  const std::string before = game.audio();
  // Ambience takes are refused with KeyError. A locked key gives a PermissionError with the exact
  // message below.
  EXPECT_THROW(sc::try_another(game.ctx, game.g, "ambience:default"), py::KeyError);
  try {
    sc::try_another(game.ctx, game.g, "music:title");
    ADD_FAILURE() << "no error";
  } catch (const py::PermissionError& e) {
    EXPECT_STREQ(e.what(), "music:title is locked — unlock it first");
  }
  EXPECT_THROW(sc::try_another(game.ctx, game.g, "sfx:nothing"), py::KeyError);
  // None of the refusals above wrote to audio.json.
  EXPECT_EQ(game.audio(), before);
  ModuleCalls calls(sc::module(), game.dir / "home");
  // A non-string source and a null key both fail with a type error through the module interface.
  EXPECT_NE(calls.type_error("try_another", Json::array({game.g.string(), "sfx:jump", 1})), "no TypeError");
  EXPECT_NE(calls.type_error("try_another", Json::array({game.g.string(), nullptr})), "no TypeError");
}

// Against a local fake ElevenLabs server, reached through the base URL and key the fake expects.
TEST(SoundTake, AnElevenLabsTakeOfAnEffect) {
  CardGame game;
  FakeElevenLabs fake("el-key");
  ScopedEnv url("ELEVENLABS_BASE_URL", fake.base_url().c_str());
  ScopedEnv key("ELEVENLABS_API_KEY", "el-key");
  Json rec = card_record();
  // With the counter at 2, the next take is 3 and the prompt text carries "Variation 4".
  rec["variants"] = Json{{"sfx:jump", 2}};
  sc::_save_cfg(game.g, rec);
  const Json got = sc::try_another(game.ctx, game.g, "sfx:jump", "elevenlabs");
  // ElevenLabs takes are stored under audio/el, not audio/sfx.
  EXPECT_EQ(got, Json::parse(R"({"key": "sfx:jump", "take": 3, "file": "res://audio/el/jump_take3.wav"})"));
  const Json now = sc::_existing(game.g);
  EXPECT_EQ(now["sources"]["sfx:jump"], "elevenlabs");
  EXPECT_EQ(now["variants"]["sfx:jump"], 3);
  EXPECT_TRUE(stdfs::exists(game.g / "audio/el/jump_take3.wav"));
  const auto reqs = fake.requests("/v1/sound-generation");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0]["body"]["text"].get<std::string>().find(" Variation 4: a different take."), std::string::npos);

  // A failing request leaves audio.json exactly as it was.
  const std::string before = game.audio();
  // The fake answers 500. The error surfaces with type ElevenLabsError and audio.json stays as it
  // was.
  fake.fail("/v1/sound-generation", 500, R"({"detail": "down"})");
  try {
    sc::try_another(game.ctx, game.g, "sfx:jump", "elevenlabs");
    ADD_FAILURE() << "no error";
  } catch (const py::Exception& e) {
    EXPECT_STREQ(e.type(), "ElevenLabsError");
  }
  EXPECT_EQ(game.audio(), before);
}

// An upload made by ffmpeg from a tone: `seconds` long, in the format its extension names.
std::string upload(const TempDir& dir, const std::string& name, double seconds, const std::string& extra = "") {
  // ffmpeg makes a 330 Hz, 48 kHz sine of the given length, picks the output format from the
  // file's extension, and puts any extra argument just before the output path.
  qov::proc::Options o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=330:sample_rate=48000:duration=" + std::to_string(seconds)};
  if (!extra.empty()) o.argv.push_back(extra);
  o.argv.push_back(dir.file(name));
  o.timeout = std::chrono::seconds(120);
  auto ran = qov::proc::run(o);
  // A failed run gives an empty string, which each caller asserts against.
  if (!ran.ok() || !ran.value().success()) return "";
  return dir.read(name);
}

TEST(SoundOwnFile, RealFormatsDecodedNormalisedStoredAndLocked) {
  if (!qov::proc::find_executable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  CardGame game;
  Json rec = card_record();
  // No locks and no sources, so each replace's lock and own_files source are all that is left at
  // the end.
  rec.erase("locked");
  rec.erase("sources");
  sc::_save_cfg(game.g, rec);
  // The display name passed to replace ("../../a.wav", "", ".") does not shape the stored path,
  // which comes from the key. Effects are stored as mono wav, everything else as stereo ogg.
  struct Case {
    const char* key;
    const char* file;
    const char* name;
    std::string stored;
    double target;
    int channels;
  } cases[] = {
      {"sfx:jump", "a.wav", "../../a.wav", "audio/own/sfx_jump.wav", -16.0, 1},
      {"state:danger", "b.mp3", "b.mp3", "audio/own/state_danger.ogg", -17.0, 2},
      {"ambience:default", "c.flac", "", "audio/own/ambience_default.ogg", -30.0, 2},
      {"music:level_1", "d.opus", "decoded.wav", "audio/own/music_level_1.ogg", -20.0, 2},
      {"sfx:jump", "a.wav", ".", "audio/own/sfx_jump.wav", -16.0, 1},  // again: the same file, still locked once
  };
  for (const auto& c : cases) {
    const std::string bytes = upload(game.dir, c.file, 2.5);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const Json got = sc::replace(game.g, c.key, bytes, c.name);
    EXPECT_EQ(got["key"], c.key);
    EXPECT_EQ(got["file"], "res://" + c.stored);
    EXPECT_EQ(got["locked"], true);
    const auto stored = syn::read(game.g / c.stored);
    EXPECT_EQ(stored.channels, c.channels) << c.key;
    EXPECT_NEAR(syn::measure(stored)["lufs"].get<double>(), c.target, 1.0) << c.key;
    // seam_step appears only for the stereo, looping kinds.
    EXPECT_EQ(got["measure"].contains("seam_step"), c.channels == 2) << c.key;  // loops are measured as loops
  }
  const Json now = sc::_existing(game.g);
  EXPECT_EQ(now["sfx"]["jump"], Json::array({"res://audio/own/sfx_jump.wav"}));
  EXPECT_EQ(now["states"]["danger"], "res://audio/own/state_danger.ogg");
  // The locked list ends sorted: every replaced key is locked.
  EXPECT_EQ(now["locked"], Json::array({"ambience:default", "music:level_1", "sfx:jump", "state:danger"}));
  EXPECT_EQ(now["sources"]["sfx:jump"], "own_files");
  // replace adds no variants counter.
  EXPECT_FALSE(now.contains("variants"));
  // A take is refused now that the sound is the user's.
  EXPECT_THROW(sc::try_another(game.ctx, game.g, "sfx:jump"), py::PermissionError);

  ModuleCalls calls(sc::module(), game.dir / "home");
  // A keyword call with base64 data, as the module takes uploads.
  const Json via = calls("replace", Json{{"godot_dir", game.g.string()}, {"key", "sfx:step"},
                                        {"data", qov::fs::base64_encode(upload(game.dir, "e.wav", 0.5))},
                                        {"filename", "e.wav"}});
  EXPECT_EQ(via["file"], "res://audio/own/sfx_step.wav");
  // Data given as a number instead of a base64 string is a type error.
  EXPECT_NE(calls.type_error("replace", Json::array({game.g.string(), "sfx:step", 5, "x.wav"})), "no TypeError");
}

TEST(SoundOwnFile, RefusedUploadsChangeNothing) {
  if (!qov::proc::find_executable("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  CardGame game;
  stdfs::create_directories(game.dir / "tmp");
  // TMPDIR points at an empty folder, so any temporary files left by replace would show at the
  // end.
  ScopedEnv tmp("TMPDIR", game.dir.file("tmp").c_str());
  sc::_save_cfg(game.g, card_record());
  const std::string before = game.audio();
  // Returns the ValueError's message, or "accepted" if replace did not throw.
  const auto refused = [&](const std::string& bytes, const std::string& name) -> std::string {
    try {
      sc::replace(game.g, "sfx:jump", bytes, name);
    } catch (const py::ValueError& e) {
      return e.what();
    }
    return "accepted";
  };
  EXPECT_EQ(refused("this is not a sound at all", "x.wav"), "that file is not audio Qov can read");
  // Empty bytes get the same message as text that is not audio.
  EXPECT_EQ(refused("", "empty.mp3"), "that file is not audio Qov can read");
  // A playlist naming a local sound is not followed.
  ASSERT_FALSE(upload(game.dir, "local.wav", 1).empty());
  // An HLS playlist and an ffconcat list naming a real local wav are both refused with the same
  // message, instead of being decoded from that file.
  EXPECT_EQ(refused("#EXTM3U\n#EXTINF:1,\n" + game.dir.file("local.wav") + "\n", "list.m3u8"),
            "that file is not audio Qov can read");
  EXPECT_EQ(refused("ffconcat version 1.0\nfile '" + game.dir.file("local.wav") + "'\n", "list.txt"),
            "that file is not audio Qov can read");
  // Ten minutes and one second of silence is too long.
  const std::string long_one = upload(game.dir, "long.flac", 601);
  ASSERT_FALSE(long_one.empty());
  EXPECT_EQ(refused(long_one, "long.flac"), "longer than 10 minutes");
  EXPECT_EQ(game.audio(), before);
  EXPECT_FALSE(stdfs::exists(game.g / "audio/own"));
  // An effect the record does not have throws KeyError, even with bytes that are not audio.
  EXPECT_THROW(sc::replace(game.g, "sfx:nothing", "x", "x.wav"), py::KeyError);
  // No temporary folder is left behind.
  EXPECT_TRUE(stdfs::is_empty(game.dir / "tmp"));
}

}  // namespace
