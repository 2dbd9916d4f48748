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

bool is_ogg(const stdfs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ogg" || ext == ".oga";
}

}  // namespace

Status write(const stdfs::path& path, PcmView pcm, double ogg_quality) {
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
  const auto ch = static_cast<size_t>(std::max(info.channels, 1));
  // Room for the frames the header announces, as far as the file's size can hold them (a frame of plain PCM takes
  // at least a byte a channel): a WAV is read into place without growing. The frame count of an Ogg file may be an
  // estimate, so the reading goes on in blocks until the end either way.
  std::error_code ec;
  const auto bytes = stdfs::file_size(path, ec);
  if (!ec && info.frames > 0) {
    pcm.samples.reserve(std::min(static_cast<size_t>(info.frames), static_cast<size_t>(bytes) / ch) * ch);
  }
  constexpr size_t kBlock = 4096;
  std::vector<float> block;
  for (;;) {
    const size_t have = pcm.samples.size();
    const size_t room = (pcm.samples.capacity() - have) / ch;
    sf_count_t got = 0;
    if (room > 0) {
      const size_t n = std::min(room, kBlock);
      pcm.samples.resize(have + n * ch);
      got = sf_readf_float(f.get(), pcm.samples.data() + have, static_cast<sf_count_t>(n));
      pcm.samples.resize(have + static_cast<size_t>(std::max<sf_count_t>(got, 0)) * ch);
    } else {  // past what was reserved: only what is really read makes the samples grow
      block.resize(kBlock * ch);
      got = sf_readf_float(f.get(), block.data(), static_cast<sf_count_t>(kBlock));
      if (got > 0) pcm.samples.insert(pcm.samples.end(), block.begin(), block.begin() + got * static_cast<sf_count_t>(ch));
    }
    if (got <= 0) break;
  }
  if (sf_error(f.get()) != SF_ERR_NO_ERROR) return Error("read " + path.string() + ": " + sf_strerror(f.get()));
  return pcm;
}

Result<double> sample_peak(const stdfs::path& path) {
  SF_INFO info{};
  SndFile f(sf_open(path.c_str(), SFM_READ, &info));
  if (!f) return Error("read " + path.string() + ": " + sf_strerror(nullptr));
  std::vector<float> block(static_cast<size_t>(4096 * info.channels));
  float peak = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(f.get(), block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got * info.channels; ++i) peak = std::max(peak, std::fabs(block[static_cast<size_t>(i)]));
  }
  if (sf_error(f.get()) != SF_ERR_NO_ERROR) return Error("read " + path.string() + ": " + sf_strerror(f.get()));
  return static_cast<double>(peak);
}

struct LoudnessMeter::State {
  State(unsigned channels, unsigned long rate) : st(ebur128_init(channels, rate, EBUR128_MODE_I)) {}
  ebur128_state* st;
  ~State() {
    if (st != nullptr) ebur128_destroy(&st);
  }
};

LoudnessMeter::LoudnessMeter(int rate, int channels) : rate_(rate), channels_(channels) {
  if (rate > 0 && channels > 0) {
    state_ = std::make_unique<State>(static_cast<unsigned>(channels), static_cast<unsigned long>(rate));
  }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(std::span<const float> samples) {
  for (float s : samples) peak_ = std::max(peak_, static_cast<double>(std::fabs(s)));
  if (channels_ <= 0) return;
  const size_t frames = samples.size() / static_cast<size_t>(channels_);
  frames_ += frames;
  if (state_ && state_->st != nullptr && frames > 0) ebur128_add_frames_float(state_->st, samples.data(), frames);
}

Loudness LoudnessMeter::result() const {
  Loudness out;
  out.sample_peak = peak_;
  const double neg_inf = -std::numeric_limits<double>::infinity();
  const auto ms = rate_ > 0 ? static_cast<unsigned long>(static_cast<double>(frames_) * 1000.0 / rate_) : 0;
  if (frames_ == 0 || ms == 0 || !state_ || state_->st == nullptr) {
    out.lufs = neg_inf;
    return out;
  }
  double lufs = neg_inf;
  if (ms < 400) {  // the last `ms` of the 400 ms window, ungated: the whole sound
    if (ebur128_loudness_window(state_->st, ms, &lufs) != EBUR128_SUCCESS) lufs = neg_inf;
  } else if (ebur128_loudness_global(state_->st, &lufs) != EBUR128_SUCCESS) {
    lufs = neg_inf;
  }
  out.lufs = lufs;
  return out;
}

Loudness loudness(PcmView pcm) {
  LoudnessMeter meter(pcm.rate, pcm.channels);
  meter.add(pcm.samples);
  return meter.result();
}

}  // namespace qov::sound
