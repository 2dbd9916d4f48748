// The ElevenLabs remake against a fake of the service: effects and tracks remade, locks and keys, the music notes
// for 402, 500 and a late answer, failed effects, the account's credits, and the effect maker's files and prompts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/gamedev/audio_elevenlabs/audio_elevenlabs.h"
#include "core/gamedev/audio_synth/audio_synth.h"
#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module.h"
#include "tests/support/fake_elevenlabs.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sc = core::gamedev::sound_canon;
namespace syn = core::gamedev::audio_synth;
namespace el = core::gamedev::audio_elevenlabs;
namespace stdfs = std::filesystem;
using qov::Json;
using qov::testing::FakeElevenLabs;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Member order matters: g is built from dir, and url reads fake's address, so both must come
// first. The game sits in reef/godot, and its canon copy in reef/.qov/canon.
struct Remake {
  TempDir dir{"qov-remake"};
  stdfs::path g = dir / "reef/godot";
  FakeElevenLabs fake{"el-key"};
  ScopedEnv url{"ELEVENLABS_BASE_URL", fake.base_url().c_str()};
  ScopedEnv key{"ELEVENLABS_API_KEY", "el-key"};
  // ELEVENLABS_TIMEOUT is given nullptr here; the late-answer test sets it to 1.
  ScopedEnv timeout{"ELEVENLABS_TIMEOUT", nullptr};
  sdk::ModuleContext ctx = sdk::standalone_context("core.gamedev.sound_canon", dir / "home");
  Remake() {
    stdfs::create_directories(g);
    // land is locked, so it is never remade. jump has a variant count of 2, and tense is the mood
    // for tracks not planned in the canon copy.
    sc::_save_cfg(g, Json{{"mood", "tense"},
                          {"locked", {"sfx:land"}},
                          {"variants", {{"sfx:jump", 2}}},
                          {"music", {{"title", "res://audio/music/title.ogg"}, {"level_1", "res://audio/music/level_1.ogg"},
                                     {"win", "res://audio/music/win.ogg"}}},
                          {"states", {{"danger", "res://audio/music/state_danger.ogg"}}},
                          {"sfx", {{"jump", {"res://audio/sfx/jump_0.wav", "res://audio/sfx/jump_1.wav"}},
                                   {"land", {"res://audio/sfx/land_0.wav"}},
                                   {"step", {"res://audio/sfx/step_0.wav"}}}}});
    // Only title is planned, so its prompt takes mood title while level_1 falls back to tense.
    dir.write("reef/.qov/canon/audio.json", R"({"tracks": {"title": {"mood": "title", "bpm": 90}}})");
    dir.write("reef/.qov/canon/canon.json", R"({"title": "Reef Runner", "genre": "platformer"})");
  }
  Json record() const { return sc::_existing(g); }
};

TEST(SoundRemake, EffectsAndTracksRemadeAndRecorded) {
  Remake r;
  // With no keys given, every unlocked effect and track is remade except win. Effects come before
  // music in made.
  const Json report = sc::apply_elevenlabs(r.ctx, r.g);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"made", "failed", "music", "credits_used", "account", "check"}));
  EXPECT_EQ(report["made"], Json::array({"sfx:jump", "sfx:step", "music:title", "music:level_1"}));
  EXPECT_EQ(report["failed"], Json::array());
  EXPECT_EQ(report["music"], "made with ElevenLabs");
  // Two effects at 100 credits and two tracks at 1000; the account's used count goes from 1000 to
  // 3200.
  EXPECT_EQ(report["credits_used"], 2 * 100 + 2 * 1000);
  EXPECT_EQ(report["account"]["used"], 1000 + 2200);
  EXPECT_TRUE(report["check"].contains("summary"));

  const Json rec = r.record();
  // The two old jump files are replaced by one new file under audio/el. The variants entry is
  // kept, as checked below.
  EXPECT_EQ(rec["sfx"]["jump"], Json::array({"res://audio/el/jump.wav"}));
  EXPECT_EQ(rec["sfx"]["land"], Json::array({"res://audio/sfx/land_0.wav"}));  // locked
  EXPECT_EQ(rec["music"]["level_1"], "res://audio/el/music_level_1.ogg");
  EXPECT_EQ(rec["music"]["win"], "res://audio/music/win.ogg");
  EXPECT_EQ(rec["states"]["danger"], "res://audio/music/state_danger.ogg");
  EXPECT_EQ(rec["variants"], Json::parse(R"({"sfx:jump": 2})"));
  EXPECT_EQ(rec["sources"], Json::parse(R"({"sfx:jump": "elevenlabs", "sfx:step": "elevenlabs",
                                            "music:title": "elevenlabs", "music:level_1": "elevenlabs"})"));
  // Loudness like the free set: step 8 under the effects' target, jump at it, music at its own.
  const auto lufs = [&r](const char* rel) { return syn::measure(syn::read(r.g / rel))["lufs"].get<double>(); };
  // step lands 8 under the effects' -16 target.
  EXPECT_NEAR(lufs("audio/el/step.wav"), -24.0, 1.0);
  EXPECT_NEAR(lufs("audio/el/jump.wav"), -16.0, 1.0);
  EXPECT_NEAR(lufs("audio/el/music_title.ogg"), -20.0, 1.0);
  // Tracks are written in stereo, effects in mono.
  EXPECT_EQ(syn::read(r.g / "audio/el/music_title.ogg").channels, 2);
  EXPECT_EQ(syn::read(r.g / "audio/el/jump.wav").channels, 1);

  // The prompts: the track planned in the canon copy, an unplanned one from the record's mood; 60 seconds each.
  const auto music = r.fake.requests("/v1/music");
  ASSERT_EQ(music.size(), 2u);
  EXPECT_NE(music[0]["body"]["prompt"].get<std::string>().find("Mood: title."), std::string::npos);
  EXPECT_NE(music[0]["body"]["prompt"].get<std::string>().find("Reef Runner"), std::string::npos);
  EXPECT_NE(music[1]["body"]["prompt"].get<std::string>().find("Mood: tense."), std::string::npos);
  // 60000 ms is the 60 seconds each track asks for.
  EXPECT_EQ(music[0]["body"]["music_length_ms"], 60000);
  const auto sfx = r.fake.requests("/v1/sound-generation");
  ASSERT_EQ(sfx.size(), 2u);
  EXPECT_NE(sfx[0]["body"]["text"].get<std::string>().find("jump"), std::string::npos);
  EXPECT_NE(sfx[0]["body"]["text"].get<std::string>().find("soft"), std::string::npos);  // no style: soft
  EXPECT_EQ(sfx[0]["body"]["text"].get<std::string>().find("Variation"), std::string::npos);
}

TEST(SoundRemake, KeysLocksAndTheMusicSwitch) {
  Remake r;
  // The win track is never remade, a locked slot is skipped even when named.
  Json report = sc::apply_elevenlabs(r.ctx, r.g, Json::array({"sfx:land", "music:win", "sfx:jump"}));
  // Listed keys still obey the rules: land is locked and win is never remade, so only jump is
  // made. No music request is sent, yet the note still reads made with ElevenLabs.
  EXPECT_EQ(report["made"], Json::array({"sfx:jump"}));
  EXPECT_EQ(report["music"], "made with ElevenLabs");
  EXPECT_TRUE(r.fake.requests("/v1/music").empty());

  // Music off: no track touched, the canon copy not needed.
  r.dir.write("reef/.qov/canon/audio.json", "{not json");
  // An empty key array remakes every unlocked effect. false leaves music alone, so the broken
  // canon copy is never parsed.
  report = sc::apply_elevenlabs(r.ctx, r.g, Json::array(), false);
  EXPECT_EQ(report["made"], Json::array({"sfx:jump", "sfx:step"}));
  EXPECT_EQ(report["music"], "kept");
  EXPECT_EQ(r.record()["music"]["title"], "res://audio/music/title.ogg");

  ModuleCalls calls(sc::module(), r.dir / "home");
  // type_error returns "no TypeError" when the call does not raise; here keys given as a bare
  // string must raise.
  EXPECT_NE(calls.type_error("apply_elevenlabs", Json::array({r.g.string(), "sfx:jump"})), "no TypeError");

  // No sound yet: refused before the service is asked.
  TempDir empty{"qov-remake"};
  const size_t asked = r.fake.requests("/v1/user/subscription").size();
  try {
    sc::apply_elevenlabs(r.ctx, empty.path());
    ADD_FAILURE() << "no error";
  } catch (const py::FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "add Qov's sounds first — ElevenLabs remakes them");
  }
  empty.write("audio.json", "{}");
  EXPECT_THROW(sc::apply_elevenlabs(r.ctx, empty.path()), py::FileNotFoundError);
  // The subscription count is unchanged, so neither refusal reached the service, and the "{}"
  // record was not rewritten.
  EXPECT_EQ(r.fake.requests("/v1/user/subscription").size(), asked);
  EXPECT_EQ(empty.read("audio.json"), "{}");
}

TEST(SoundRemake, MusicNotesFailedEffectsAndCredits) {
  struct Case {
    int status;
    std::string note;
  } cases[] = {{402, "ElevenLabs music needs a paid plan — the music stays Qov's own."},
               {500, "ElevenLabs music failed (500) — the music stays Qov's own."}};
  for (const auto& c : cases) {
    Remake r;
    // The same body is sent for both statuses; the note differs only by status.
    r.fake.fail("/v1/music", c.status, R"({"detail": {"status": "payment_required"}})");
    const Json report = sc::apply_elevenlabs(r.ctx, r.g);
    EXPECT_EQ(report["music"], c.note);
    EXPECT_EQ(report["made"], Json::array({"sfx:jump", "sfx:step"}));
    // The first track's failure ends the music part, while the effects made before it are still
    // saved.
    EXPECT_EQ(r.fake.requests("/v1/music").size(), 1u);  // no later track is tried
    EXPECT_EQ(report["failed"], Json::array());
    EXPECT_EQ(r.record()["sfx"]["jump"], Json::array({"res://audio/el/jump.wav"}));
    EXPECT_EQ(r.record()["music"]["title"], "res://audio/music/title.ogg");
  }

  // An effect that fails keeps its file; its error's first 200 characters are listed. The account unreadable
  // before the run: no credits, the record read after.
  Remake r;
  // A 300-character body is cut so that, with the "ElevenLabs said 500: " prefix, the error is
  // exactly 200 characters.
  r.fake.fail("/v1/sound-generation", 500, std::string(300, 'x'));
  r.fake.fail("/v1/user/subscription", 500);
  // nullptr keys remakes everything unlocked, and music stays off.
  const Json report = sc::apply_elevenlabs(r.ctx, r.g, nullptr, false);
  ASSERT_EQ(report["failed"].size(), 1u);
  EXPECT_EQ(report["failed"][0]["key"], "sfx:jump");
  const std::string error = report["failed"][0]["error"];
  EXPECT_EQ(error.size(), 200u);
  EXPECT_EQ(error.rfind("ElevenLabs said 500: xxx", 0), 0u);
  EXPECT_EQ(report["made"], Json::array({"sfx:step"}));
  // The failed jump keeps both of its old files, while step is still made.
  EXPECT_EQ(r.record()["sfx"]["jump"], Json::array({"res://audio/sfx/jump_0.wav", "res://audio/sfx/jump_1.wav"}));
  EXPECT_TRUE(report["credits_used"].is_null());
  // Credits need the count from before the run, yet the account still shows the answer read after
  // it.
  EXPECT_EQ(report["account"]["tier"], "creator");

  // An account without a count: no credits either.
  Remake other;
  // used(nullptr) gives an account answer with no used count, so credits cannot be worked out.
  other.fake.used(nullptr);
  EXPECT_TRUE(sc::apply_elevenlabs(other.ctx, other.g, nullptr, false)["credits_used"].is_null());
}

TEST(SoundRemake, LateAnswersAndNonServiceFailures) {
  Remake r;
  // A one-second limit against held answers: the effect fails with a timeout text and music gets
  // the 504 note.
  ScopedEnv quick("ELEVENLABS_TIMEOUT", "1");
  r.fake.hold("/v1/sound-generation");
  r.fake.hold("/v1/music");
  const Json report = sc::apply_elevenlabs(r.ctx, r.g, Json::array({"sfx:step", "music:title", "music:level_1"}));
  ASSERT_EQ(report["failed"].size(), 1u);
  EXPECT_NE(report["failed"][0]["error"].get<std::string>().find("did not answer within"), std::string::npos);
  EXPECT_EQ(report["music"], "ElevenLabs music failed (504) — the music stays Qov's own.");
  EXPECT_EQ(report["made"], Json::array());
  // Lets the held requests finish before the fixture is torn down.
  r.fake.release();

  // Music whose answer is not audio: the effects made are saved, then the error ends the call.
  Remake bad;
  // A music answer that is not audio raises ValueError rather than a note, after jump's new file
  // is already recorded.
  bad.fake.music_audio("not audio at all");
  EXPECT_THROW(sc::apply_elevenlabs(bad.ctx, bad.g), py::ValueError);
  EXPECT_EQ(bad.record()["sfx"]["jump"], Json::array({"res://audio/el/jump.wav"}));
  EXPECT_EQ(bad.record()["music"]["title"], "res://audio/music/title.ogg");
}

TEST(SoundRemake, TheEffectMakersFilesAndPrompts) {
  Remake r;
  const Json cfg = {{"sfx_style", "8bit"}};
  EXPECT_EQ(sc::_el_sfx(r.ctx, r.g, cfg, "jump"), "res://audio/el/jump.wav");
  EXPECT_EQ(sc::_el_sfx(r.ctx, r.g, cfg, "jump", 2), "res://audio/el/jump_take2.wav");
  // 1.7 is written as take1, so the number is cut to a whole take.
  EXPECT_EQ(sc::_el_sfx(r.ctx, r.g, cfg, "land", 1.7), "res://audio/el/land_take1.wav");
  // goal is not in the record but is still made.
  EXPECT_EQ(sc::_el_sfx(r.ctx, r.g, cfg, "goal"), "res://audio/el/goal.wav");
  const auto reqs = r.fake.requests("/v1/sound-generation");
  ASSERT_EQ(reqs.size(), 4u);
  const std::string second = reqs[1]["body"]["text"];
  // The second request was take 2, yet its text names variation 3.
  EXPECT_TRUE(py::endswith(second, " Variation 3: a different take.")) << second;
  EXPECT_NE(reqs[0]["body"]["text"].get<std::string>().find("8-bit"), std::string::npos);
  EXPECT_NE(reqs[3]["body"]["text"].get<std::string>().find("goal"), std::string::npos);
  EXPECT_EQ(reqs[0]["query"], "output_format=mp3_44100_128");
  EXPECT_NEAR(syn::measure(syn::read(r.g / "audio/el/land_take1.wav"))["lufs"].get<double>(), -18.0, 1.0);
  // A cfg that is not an object, a key that is not a string and a take that is not a number raise
  // TypeError; a key with a path step raises ValueError.
  EXPECT_THROW(sc::_el_sfx(r.ctx, r.g, "cfg", "jump"), py::TypeError);
  EXPECT_THROW(sc::_el_sfx(r.ctx, r.g, cfg, 3), py::TypeError);
  EXPECT_THROW(sc::_el_sfx(r.ctx, r.g, cfg, "jump", "two"), py::TypeError);
  EXPECT_THROW(sc::_el_sfx(r.ctx, r.g, cfg, "../x"), py::ValueError);

  // A wrong key is the service's refusal.
  ScopedEnv wrong("ELEVENLABS_API_KEY", "other");
  try {
    sc::_el_sfx(r.ctx, r.g, cfg, "jump");
    ADD_FAILURE() << "no error";
  } catch (const el::ElevenLabsError& e) {
    // The fake answers an unknown key with 401, which reaches the caller as ElevenLabsError with
    // that status.
    EXPECT_EQ(e.status, 401);
  }
}

}  // namespace
