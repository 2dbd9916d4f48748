// Sound files and loudness: WAV and Ogg Vorbis through libsndfile, ITU-R BS.1770 loudness and sample peak through
// libebur128. Only sound.cpp includes their headers; programs that never touch sound do not load them.
#pragma once

#include <filesystem>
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

// Writes `pcm` to `path`, encoded after its extension: ".ogg" as Ogg Vorbis at `ogg_quality` (0 to 1, as oggenc's
// -q divided by 10), anything else as 16-bit WAV. The file is written to a temporary sibling and renamed over
// `path`, so readers never see half a file. The folder must exist.
Status write(const std::filesystem::path& path, const Pcm& pcm, double ogg_quality = 0.4);

// The samples of a WAV, Ogg Vorbis or other file that libsndfile reads.
Result<Pcm> read(const std::filesystem::path& path);

struct Loudness {
  // Integrated loudness in LUFS (BS.1770 with its gates); for a sound shorter than the 400 ms gating block, the
  // ungated K-weighted loudness of the whole sound. -infinity for digital silence.
  double lufs = 0;
  double sample_peak = 0;  // largest absolute sample, linear
};
Loudness loudness(const Pcm& pcm);

}  // namespace qov::sound
