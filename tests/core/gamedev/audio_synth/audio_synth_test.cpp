// The synthesizer: equal inputs give equal samples, every effect of the sound tables exists, loudness lands on its
// target under a -1 dBFS ceiling, loops stay seamless through an Ogg Vorbis round trip, and the measures agree with
// ffmpeg's and sox's.
#include "core/gamedev/audio_synth/audio_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "core/gamedev/sound_canon/sound_canon.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "tests/support/module_calls.h"
#include "tests/support/sound_tools.h"
#include "tests/support/temp_dir.h"

namespace {

namespace syn = core::gamedev::audio_synth;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;
using qov::testing::ffmpeg_loudness;
using qov::testing::tool_output;

// Both helpers read a single field of the dictionary that measure returns.
double lufs(const syn::Samples& s) { return syn::measure(s)["lufs"].get<double>(); }
double peak(const syn::Samples& s) { return syn::measure(s)["peak_db"].get<double>(); }

// Builds floor(seconds × SR) samples of gain·sin(2π·hz·i/SR). For example, 0.1 s at 44100 Hz gives
// 4410 samples.
syn::Samples tone(double seconds, double hz, float gain) {
  syn::Samples s;
  for (size_t i = 0; i < static_cast<size_t>(seconds * syn::SR); ++i) {
    s.data.push_back(gain * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / syn::SR)));
  }
  return s;
}

// True when the program can be found as an executable.
bool have(const char* program) { return qov::proc::find_executable(program).has_value(); }

// Output depends only on the inputs. Changing the name, a flag, the variant or the style changes
// the samples, and repeating a call repeats them exactly.
TEST(AudioSynth, EqualInputsGiveEqualSamplesAndSeedsMatter) {
  const auto a = syn::music("level_1", "cozy", 76);
  const auto b = syn::music("level_1", "cozy", 76);
  EXPECT_EQ(a.data, b.data);
  EXPECT_NE(syn::music("level_2", "cozy", 76).data, a.data);
  EXPECT_NE(syn::music("level_1", "cozy", 76, true, true).data, a.data);
  EXPECT_EQ(syn::action("game", "danger", 100).data, syn::action("game", "danger", 100).data);
  EXPECT_EQ(syn::ambience("cave").data, syn::ambience("cave").data);
  EXPECT_EQ(syn::sfx("jump", "8bit", 1)->data, syn::sfx("jump", "8bit", 1)->data);
  EXPECT_NE(syn::sfx("jump", "8bit", 1)->data, syn::sfx("jump", "8bit", 0)->data);
  EXPECT_NE(syn::sfx("jump", "soft", 0)->data, syn::sfx("jump", "8bit", 0)->data);
  // Eight bars: the tempo sets the length.
  EXPECT_NEAR(syn::measure(a)["seconds"].get<double>(), 32 * 60.0 / 76, 0.01);
}

TEST(AudioSynth, EveryEventOfTheTablesHasAnEffectAndNothingElseDoes) {
  // "win" is added by hand next to the table ids; the set drops any duplicates.
  std::set<std::string> ids{"win"};
  for (const auto& [id, row] : core::gamedev::sound_canon::EVENTS().items()) ids.insert(id);
  for (const auto& id : core::gamedev::sound_canon::ARPG_SOUNDS()) ids.insert(id);
  for (const auto& id : ids) {
    for (const char* style : {"8bit", "soft"}) {
      const auto s = syn::sfx(id, style, 0);
      ASSERT_TRUE(s.has_value()) << id;
      // Each effect is normalized to -16 LUFS and must stay under 4 s and under the ceiling.
      const auto n = syn::normalize(*s, -16);
      const Json m = syn::measure(n);
      EXPECT_LT(m["seconds"].get<double>(), 4.0) << id;
      // -0.99 allows a little rounding around the -1 dBFS ceiling.
      EXPECT_LE(m["peak_db"].get<double>(), -0.99) << id;
      EXPECT_NEAR(m["lufs"].get<double>(), -16.0, 1.0) << id << " " << style;
    }
  }
  // An unknown recipe, or a negative variant, gives no sound. An unknown style still gives one.
  EXPECT_FALSE(syn::sfx("explosion", "soft").has_value());
  EXPECT_FALSE(syn::sfx("jump", "soft", -1).has_value());
  EXPECT_TRUE(syn::sfx("jump", "unknown style", 7).has_value());
}

TEST(AudioSynth, NormalizeLandsOnTargetUnderTheCeilingAndShortSoundsMeasure) {
  struct Case {
    syn::Samples s;
    double target;
  };
  std::vector<Case> cases = {
      {tone(2.0, 440, 0.05f), -20},           // quiet sine pushed up
      {tone(2.0, 440, 0.9f), -30},            // loud sine brought down
      {tone(0.12, 1000, 0.5f), -16},          // under the 400 ms gate
      {syn::music("t", "boss", 150), -17},    // drums: the limiter works hard
      {syn::ambience("night_forest"), -30},
  };
  // This is a two-channel buffer with interleaved left and right samples.
  syn::Samples clicks{2, {}};  // stereo, quiet, with loud clicks: brought up, the clicks meet the limiter
  for (size_t i = 0; i < static_cast<size_t>(3 * syn::SR); ++i) {
    // A click is the first 30 samples of every second, at 0.9.
    const float click = i % static_cast<size_t>(syn::SR) < 30 ? 0.9f : 0.0f;
    const float v = 0.01f * static_cast<float>(std::sin(2 * M_PI * 220 * static_cast<double>(i) / syn::SR));
    // The right channel gets half the tone and the click with its sign flipped.
    clicks.data.insert(clicks.data.end(), {v + click, 0.5f * v - click});
  }
  cases.push_back({clicks, -14});
  for (const auto& c : cases) {
    // Each case must land within 1 LU of its target, stay under the ceiling, and keep its frame
    // count.
    const auto n = syn::normalize(c.s, c.target);
    EXPECT_NEAR(lufs(n), c.target, 1.0);
    EXPECT_LE(peak(n), -0.99);
    EXPECT_EQ(n.frames(), c.s.frames());
  }
  // 0.1 s is shorter than one 400 ms gating block, yet the measure must still be finite.
  const double short_lufs = lufs(tone(0.1, 1000, 0.5f));
  EXPECT_TRUE(std::isfinite(short_lufs));
  EXPECT_NEAR(short_lufs, lufs(tone(1.0, 1000, 0.5f)), 0.5);  // ungated power of a steady tone: the same
  // 4410 zero samples (0.1 s): normalizing silence must not blow up, and the measure reports the
  // -120 floor and full silence.
  const auto silent = syn::normalize(syn::Samples{1, std::vector<float>(4410, 0.0f)}, -16);
  EXPECT_EQ(syn::measure(silent)["lufs"], -120.0);
  EXPECT_EQ(syn::measure(silent)["silence"], 1.0);
}

TEST(AudioSynth, SilenceCountsAgainstAFixedFloor) {
  syn::Samples half = tone(1.0, 440, 0.5f);
  // Appending as many zeros as there are samples makes the second half silent, so the silence
  // fraction is about 0.5.
  half.data.resize(half.data.size() * 2, 0.0f);
  EXPECT_NEAR(syn::measure(half)["silence"].get<double>(), 0.5, 0.03);
  // A quiet but steady bed (-50 dBFS) is not silence; the same bed at -70 dBFS is.
  EXPECT_EQ(syn::measure(tone(1.0, 200, 0.0045f))["silence"], 0.0);
  EXPECT_EQ(syn::measure(tone(1.0, 200, 0.0004f))["silence"], 1.0);
  // Normalized cave ambience is mostly above the floor.
  EXPECT_LT(syn::measure(syn::normalize(syn::ambience("cave"), -30))["silence"].get<double>(), 0.3);
}

TEST(AudioSynth, LoopsAreSeamlessThroughTheOggRoundTripAndACutIsNot) {
  TempDir dir{"qov-synth"};
  const std::vector<std::pair<std::string, syn::Samples>> loops = {
      {"cozy", syn::normalize(syn::music("level_1", "cozy", 76), -20)},
      {"upbeat", syn::normalize(syn::music("level_2", "upbeat", 114, true, true), -19)},
      {"danger", syn::normalize(syn::action("game", "danger", 116), -17)},
      {"boss", syn::normalize(syn::action("game", "boss", 158), -17)},
      {"night", syn::normalize(syn::ambience("night_forest"), -30)},
      {"day", syn::normalize(syn::ambience("day_forest"), -30)},
      {"cave", syn::normalize(syn::ambience("cave"), -30)},
  };
  for (const auto& [name, s] : loops) {
    const auto file = dir / (name + ".ogg");
    // A write to Ogg and a read back must keep the exact frame count.
    syn::write(file, s);
    const auto back = syn::read(file);
    EXPECT_EQ(back.frames(), s.frames()) << name;
    // Passing true asks measure for the loop seam step between the last sample and the first.
    const Json m = syn::measure(back, true);
    EXPECT_LT(m["seam_step"].get<double>(), 0.05) << name;
    EXPECT_LT(m["silence"].get<double>(), 0.3) << name;
    // This bound is looser than the -0.99 used before encoding.
    EXPECT_LE(m["peak_db"].get<double>(), -0.9) << name;
  }
  // A loop cut in the middle of a loud tone clicks.
  syn::Samples cut;
  // The period is 100 samples. The last index, 22025, is 25 past a multiple of 100, a quarter
  // period, so the buffer ends at 0.8 and restarts at sin(0) = 0, a step of 0.8.
  for (int i = 0; i < 22026; ++i) cut.data.push_back(0.8f * static_cast<float>(std::sin(2 * M_PI * i / 100.0)));
  EXPECT_GT(syn::measure(cut, true)["seam_step"].get<double>(), 0.5);  // ends on the crest, starts at zero
  // Without the loop flag no seam_step key is reported.
  EXPECT_FALSE(syn::measure(tone(0.5, 440, 0.8f)).contains("seam_step"));
}

TEST(AudioSynth, FilesPassTheOutsideToolsAndLoudnessAgreesWithFfmpeg) {
  // These checks need the outside tools and are skipped without them.
  if (!have("ffmpeg") || !have("ogginfo") || !have("sox")) GTEST_SKIP() << "ffmpeg, ogginfo or sox missing";
  TempDir dir{"qov-synth"};
  const auto music = syn::normalize(syn::music("title", "title", 66, false), -20);
  syn::write(dir / "deep/music/title.ogg", music);  // missing folders are made
  const auto fx = syn::normalize(*syn::sfx("hit", "soft", 0), -16);
  syn::write(dir / "hit.wav", fx);

  const std::string info = tool_output({"ogginfo", (dir / "deep/music/title.ogg").string()});
  // ogginfo must find a Vorbis stream and print no warning.
  EXPECT_NE(info.find("Vorbis stream 1"), std::string::npos) << info;
  EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
  // The WAV must be 16-bit little-endian PCM at 44100 Hz, mono.
  const std::string probe = tool_output({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                 "-of", "default=nw=1", (dir / "hit.wav").string()});
  EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;

  // Our loudness must agree with ffmpeg's within 0.5 LU and our peak within 0.2 dB, and the file
  // must sit near its -20 target.
  const auto [ff_lufs, ff_peak] = ffmpeg_loudness(dir / "deep/music/title.ogg");
  const Json ours = syn::measure(syn::read(dir / "deep/music/title.ogg"), true);
  EXPECT_NEAR(ours["lufs"].get<double>(), ff_lufs, 0.5);
  EXPECT_NEAR(ours["peak_db"].get<double>(), ff_peak, 0.2);
  EXPECT_NEAR(ff_lufs, -20.0, 1.0);

  const std::string stats = tool_output({"sox", (dir / "hit.wav").string(), "-n", "stats"});
  // The peak level is read from sox's stats text, and it must match ours within 0.1 dB and stay
  // under the ceiling.
  const auto pk = py::re::findall(R"(Pk lev dB\s+(-?[0-9.]+))", stats);
  ASSERT_FALSE(pk.empty()) << stats;
  EXPECT_NEAR(std::stod(pk[0]), syn::measure(syn::read(dir / "hit.wav"))["peak_db"].get<double>(), 0.1);
  EXPECT_LE(std::stod(pk[0]), -0.9);
}

TEST(AudioSynth, ReverbTrimAndTheCallSeam) {
  const auto dry = *syn::sfx("win", "soft");
  // The reverb adds a 1.6 s tail, 1.6 × 44100 = 70560 frames.
  const auto wet = syn::_reverb(dry, 1.6, 0.25);
  EXPECT_EQ(wet.frames(), dry.frames() + static_cast<size_t>(1.6 * syn::SR));
  const auto after = [&wet, &dry](double from, double to) {  // the wet sound's peak this long after the dry one ends
    // at(s) points s seconds past the end of the dry sound inside the wet buffer.
    const auto at = [&](double s) { return wet.data.begin() + static_cast<std::ptrdiff_t>(dry.frames() + s * syn::SR); };
    return syn::measure(syn::Samples{1, {at(from), at(to)}})["peak_db"].get<double>();
  };
  EXPECT_GT(after(0.0, 0.2), -70.0);  // the room rings on
  EXPECT_LT(after(1.2, 1.6), after(0.0, 0.2) - 20);  // and dies away

  // One second of silence before the hit and five seconds after it.
  syn::Samples padded{1, std::vector<float>(syn::SR, 0.0f)};
  const auto hit = *syn::sfx("hit", "soft", 0);
  padded.data.insert(padded.data.end(), hit.data.begin(), hit.data.end());
  padded.data.resize(padded.data.size() + 5 * syn::SR, 0.0f);
  // The trimmed sound is shorter than the hit plus 10 ms (SR/100 = 441 frames) and keeps more than
  // half of the hit.
  const auto cut = syn::trim(padded);
  EXPECT_LT(cut.frames(), hit.frames() + syn::SR / 100);
  EXPECT_GT(cut.frames(), hit.frames() / 2);
  syn::Samples long_one = tone(6.0, 300, 0.5f);
  // Even a steady sound is cut to at most 3.5 s.
  EXPECT_LE(syn::trim(long_one).frames(), static_cast<size_t>(3.5 * syn::SR));

  // These calls go through the JSON module seam: samples travel as a dictionary with a channel
  // count.
  ModuleCalls call(syn::module());
  const Json s = call("sfx", Json{{"recipe", "collect"}, {"style", "8bit"}, {"variant", 1}});
  EXPECT_EQ(s["channels"], 1);
  const Json n = call("normalize", Json{{"samples", s}, {"target", -16}});
  EXPECT_NEAR(call("measure", Json{{"samples", n}})["lufs"].get<double>(), -16.0, 1.0);
  // A missing sound comes back as JSON null.
  EXPECT_EQ(call("sfx", Json{{"recipe", "explosion"}, {"style", "8bit"}}), nullptr);
  EXPECT_EQ(call("SR", Json::array()), 44100);
  // A samples field that cannot be decoded raises ValueError.
  EXPECT_THROW(call("measure", Json{{"samples", {{"channels", 1}, {"samples", "%%%"}}}}), py::ValueError);
  // The type error names the tempo argument, which was given a string.
  EXPECT_NE(call.type_error("music", Json::array({"a", "cozy", "fast"})).find("tempo"), std::string::npos);
  TempDir dir{"qov-synth"};
  // A missing file raises FileNotFoundError; bytes that are not a sound raise OSError.
  EXPECT_THROW(syn::read(dir / "none.wav"), py::FileNotFoundError);
  dir.write("junk.wav", "not a sound");
  EXPECT_THROW(syn::read(dir / "junk.wav"), py::OSError);
}

}  // namespace
