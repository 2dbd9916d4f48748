// Sound files and loudness: a loudness meter fed in parts measures what one look at the whole sound measures, and
// files read back whole, their peak also read without keeping the samples.
#include "lib/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qov::sound {
namespace {

// `seconds` of a tone at `gain` over `channels` channels, each channel a little quieter than the one before, with a
// loud click every second.
Pcm clicking_tone(double seconds, int channels, float gain) {
  Pcm pcm;
  pcm.channels = channels;
  const auto frames = static_cast<size_t>(seconds * pcm.rate);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const float click = i % static_cast<size_t>(pcm.rate) < 20 ? 0.9f : 0.0f;
      pcm.samples.push_back(gain / static_cast<float>(c + 1) *
                                static_cast<float>(std::sin(2 * M_PI * 330.0 * static_cast<double>(i) / pcm.rate)) +
                            click);
    }
  }
  return pcm;
}

TEST(Sound, AMeterFedInPartsMeasuresWhatTheWholeSoundMeasures) {
  struct Case {
    const char* name;
    Pcm pcm;
  };
  const std::vector<Case> cases = {
      {"3 s stereo", clicking_tone(3.0, 2, 0.3f)},
      {"10 s mono", clicking_tone(10.0, 1, 0.05f)},
      {"under the 400 ms gate", clicking_tone(0.2, 2, 0.5f)},
      {"digital silence", Pcm{44100, 1, std::vector<float>(44100, 0.0f)}},
      {"nothing", Pcm{44100, 2, {}}},
  };
  for (const auto& c : cases) {
    const Loudness whole = loudness(c.pcm);
    for (const size_t part_frames : {size_t{1}, size_t{997}, size_t{4096}, size_t{100000}}) {
      LoudnessMeter meter(c.pcm.rate, c.pcm.channels);
      const std::span<const float> all(c.pcm.samples);
      const size_t step = part_frames * static_cast<size_t>(c.pcm.channels);
      for (size_t at = 0; at < all.size(); at += step) meter.add(all.subspan(at, std::min(step, all.size() - at)));
      const Loudness parts = meter.result();
      // Exactly the same figures, not merely close ones: a sound measured in parts must level the same way.
      EXPECT_EQ(parts.lufs, whole.lufs) << c.name << ", parts of " << part_frames;
      EXPECT_EQ(parts.sample_peak, whole.sample_peak) << c.name << ", parts of " << part_frames;
    }
  }
  EXPECT_TRUE(std::isfinite(loudness(cases[2].pcm).lufs));
  EXPECT_EQ(loudness(cases[3].pcm).lufs, -INFINITY);
  EXPECT_EQ(loudness(cases[4].pcm).lufs, -INFINITY);
}

TEST(Sound, FilesReadBackWholeAndTheirPeakReadsWithoutKeepingThem) {
  testing::TempDir dir{"qov-sound"};
  for (const char* name : {"a.wav", "a.ogg"}) {
    SCOPED_TRACE(name);
    const Pcm pcm = clicking_tone(2.5, 2, 0.05f);  // 2.5 s: a last block shorter than the others
    const auto file = dir / name;
    ASSERT_TRUE(write(file, pcm).ok());
    auto back = read(file);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->channels, 2);
    EXPECT_EQ(back->frames(), pcm.frames());
    if (std::string(name) == "a.wav") {  // 16-bit: each sample within a step or two of what was written
      for (size_t i = 0; i < pcm.samples.size(); ++i) ASSERT_NEAR(back->samples[i], pcm.samples[i], 2.0 / 32768);
    }
    const auto peak = sample_peak(file);
    ASSERT_TRUE(peak.ok());
    EXPECT_EQ(peak.value(), loudness(back.value()).sample_peak);
  }
  EXPECT_FALSE(sample_peak(dir / "missing.wav").ok());
  EXPECT_FALSE(read(dir / "missing.wav").ok());
}

}  // namespace
}  // namespace qov::sound
