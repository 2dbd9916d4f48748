// Sound files and loudness: WAV and Ogg Vorbis through libsndfile, ITU-R BS.1770 loudness and sample peak through
// libebur128. Only sound.cpp includes their headers; programs that never touch sound do not load them.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "lib/error.h"

namespace qov::sound {

// Interleaved float samples, nominally within [-1, 1].
struct Pcm {
  int rate = 44100;
  int channels = 1;
  std::vector<float> samples;
  size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Interleaved float samples held elsewhere, looked at without a copy. A Pcm turns into one.
struct PcmView {
  int rate = 44100;
  int channels = 1;
  std::span<const float> samples;
  PcmView() = default;
  PcmView(int rate_, int channels_, std::span<const float> samples_)
      : rate(rate_), channels(channels_), samples(samples_) {}
  PcmView(const Pcm& pcm) : rate(pcm.rate), channels(pcm.channels), samples(pcm.samples) {}  // NOLINT: implicit
  size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Writes `pcm` to `path`, encoded after its extension: ".ogg" as Ogg Vorbis at `ogg_quality` (0 to 1, as oggenc's
// -q divided by 10), anything else as 16-bit WAV. The file is written to a temporary sibling and renamed over
// `path`, so readers never see half a file. The folder must exist.
Status write(const std::filesystem::path& path, PcmView pcm, double ogg_quality = 0.4);

// The samples of a WAV, Ogg Vorbis or other file that libsndfile reads.
Result<Pcm> read(const std::filesystem::path& path);
// The largest absolute sample of such a file, read a block at a time (the samples are not kept).
Result<double> sample_peak(const std::filesystem::path& path);

struct Loudness {
  // Integrated loudness in LUFS (BS.1770 with its gates); for a sound shorter than the 400 ms gating block, the
  // ungated K-weighted loudness of the whole sound. -infinity for digital silence.
  double lufs = 0;
  double sample_peak = 0;  // largest absolute sample, linear
};
Loudness loudness(PcmView pcm);

// The same measure taken over samples handed over a part at a time, for a sound that is never held whole.
class LoudnessMeter {
 public:
  LoudnessMeter(int rate, int channels);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;
  // The next whole frames of the sound, interleaved.
  void add(std::span<const float> samples);
  // The measure of everything added so far.
  Loudness result() const;

 private:
  struct State;
  int rate_;
  int channels_;
  size_t frames_ = 0;
  double peak_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace qov::sound
