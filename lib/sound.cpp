#include "lib/sound.h"

#include <ebur128.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "lib/fs.h"

namespace qov::sound {

namespace stdfs = std::filesystem;

namespace {

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndCloser>;

struct StateFree {
  void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};
using State = std::unique_ptr<ebur128_state, StateFree>;

bool is_ogg(const stdfs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ogg" || ext == ".oga";
}

}  // namespace

Status write(const stdfs::path& path, const Pcm& pcm, double ogg_quality) {
  if (pcm.channels < 1 || pcm.rate < 1) return Error("write " + path.string() + ": no channels or no sample rate");
  SF_INFO info{};
  info.samplerate = pcm.rate;
  info.channels = pcm.channels;
  info.format = is_ogg(path) ? (SF_FORMAT_OGG | SF_FORMAT_VORBIS) : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const stdfs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp" + std::to_string(::getpid()));
  {
    SndFile f(sf_open(tmp.c_str(), SFM_WRITE, &info));
    if (!f) return Error("write " + path.string() + ": " + sf_strerror(nullptr));
    if (is_ogg(path)) {
      double q = ogg_quality;
      sf_command(f.get(), SFC_SET_VBR_ENCODING_QUALITY, &q, sizeof(q));
    } else {
      sf_command(f.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    // Handed over a block at a time: the Vorbis coder moves what it has not coded yet down its buffer after each
    // block, so one call with a whole track would cost time that grows with the square of its length.
    const auto frames = static_cast<sf_count_t>(pcm.frames());
    constexpr sf_count_t kBlock = 4096;
    sf_count_t written = 0;
    while (written < frames) {
      const sf_count_t n = std::min(kBlock, frames - written);
      if (sf_writef_float(f.get(), pcm.samples.data() + written * pcm.channels, n) != n) break;
      written += n;
    }
    if (written != frames) {
      Error e("write " + path.string() + ": " + sf_strerror(f.get()));
      f.reset();
      std::error_code ec;
      stdfs::remove(tmp, ec);
      return e;
    }
  }
  std::error_code ec;
  stdfs::rename(tmp, path, ec);
  if (ec) {
    stdfs::remove(tmp, ec);
    return fs::os_error("rename", path, ec.value());
  }
  return {};
}

Result<Pcm> read(const stdfs::path& path) {
  SF_INFO info{};
  SndFile f(sf_open(path.c_str(), SFM_READ, &info));
  if (!f) return Error("read " + path.string() + ": " + sf_strerror(nullptr));
  Pcm pcm;
  pcm.rate = info.samplerate;
  pcm.channels = info.channels;
  // The frame count of an Ogg file may be an estimate: read in blocks until the end.
  std::vector<float> block(static_cast<size_t>(4096 * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_float(f.get(), block.data(), 4096);
    if (got <= 0) break;
    pcm.samples.insert(pcm.samples.end(), block.begin(), block.begin() + got * info.channels);
  }
  if (sf_error(f.get()) != SF_ERR_NO_ERROR) return Error("read " + path.string() + ": " + sf_strerror(f.get()));
  return pcm;
}

Loudness loudness(const Pcm& pcm) {
  Loudness out;
  for (float s : pcm.samples) out.sample_peak = std::max(out.sample_peak, static_cast<double>(std::fabs(s)));
  const double neg_inf = -std::numeric_limits<double>::infinity();
  const size_t frames = pcm.frames();
  const auto ms = static_cast<unsigned long>(static_cast<double>(frames) * 1000.0 / pcm.rate);
  if (frames == 0 || ms == 0) {
    out.lufs = neg_inf;
    return out;
  }
  State st(ebur128_init(static_cast<unsigned>(pcm.channels), static_cast<unsigned long>(pcm.rate),
                        EBUR128_MODE_I));
  if (!st) {
    out.lufs = neg_inf;
    return out;
  }
  ebur128_add_frames_float(st.get(), pcm.samples.data(), frames);
  double lufs = neg_inf;
  if (ms < 400) {  // the last `ms` of the 400 ms window, ungated: the whole sound
    if (ebur128_loudness_window(st.get(), ms, &lufs) != EBUR128_SUCCESS) lufs = neg_inf;
  } else if (ebur128_loudness_global(st.get(), &lufs) != EBUR128_SUCCESS) {
    lufs = neg_inf;
  }
  out.lufs = lufs;
  return out;
}

}  // namespace qov::sound
