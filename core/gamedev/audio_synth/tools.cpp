// Reverb, loudness, trimming, measuring and the sound files.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <limits>
#include <system_error>

#include "core/gamedev/audio_synth/audio_synth.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/sound.h"
#include "sdk/registry.h"

namespace core::gamedev::audio_synth {

namespace stdfs = std::filesystem;

namespace {

constexpr double kCeiling = 0.8912509381337456;  // -1 dBFS
constexpr double kFloorDb = -120.0;              // what digital silence measures as

qov::sound::PcmView view_of(const Samples& s) { return {static_cast<int>(SR), s.channels, s.data}; }

double lufs_of(const Samples& s) { return qov::sound::loudness(view_of(s)).lufs; }

double peak_of(const std::vector<float>& data) {
  float peak = 0;
  for (float v : data) peak = std::max(peak, std::fabs(v));
  return peak;
}

double db(double linear) { return linear > 0 ? std::max(kFloorDb, 20.0 * std::log10(linear)) : kFloorDb; }

// The peak limiter, one frame at a time: every sample is held within ±kCeiling, the gain falling ahead of a peak
// (2 ms) and recovering over about 80 ms. `in(i, c)` gives a sample of the sound before limiting and `out(i, c, v)`
// takes the limited one. Frame i is given out once the input has been read up to 2 ms past it, and its input is
// read once more then: the limited sound can take the place of the one it comes from, or be measured and dropped.
template <typename In, typename Out>
void limit_frames(size_t frames, size_t ch, In in, Out out) {
  constexpr size_t w = 88;
  const auto want = [&](size_t j) {  // the gain frame j needs on its own
    double peak = 0;
    for (size_t c = 0; c < ch; ++c) peak = std::max(peak, static_cast<double>(std::fabs(in(j, c))));
    return peak > kCeiling ? kCeiling / peak : 1.0;
  };
  // The least wanted gain over the next w frames (a sliding minimum: a queue of rising wants), then its average over
  // the last w frames: never above the gain that the peak itself needs.
  std::array<std::pair<size_t, double>, w + 1> queue{};
  size_t head = 0, count = 0, pushed = 0;
  std::array<double, w> history{};
  const double release = 1.0 - std::exp(-1.0 / (0.08 * static_cast<double>(SR)));
  double sum = 0, gain = 1.0;
  for (size_t i = 0; i < frames; ++i) {
    for (; pushed < std::min(frames, i + w); ++pushed) {
      const double v = want(pushed);
      while (count > 0 && queue[(head + count - 1) % (w + 1)].second >= v) --count;
      queue[(head + count) % (w + 1)] = {pushed, v};
      ++count;
    }
    while (queue[head].first < i) {
      head = (head + 1) % (w + 1);
      --count;
    }
    const double ahead = queue[head].second;
    sum += ahead;
    if (i >= w) sum -= history[i % w];
    history[i % w] = ahead;
    const double avg = i + 1 >= w ? sum / static_cast<double>(w)
                                  : (sum + static_cast<double>(w - i - 1)) / static_cast<double>(w);
    gain = std::min(avg, gain + (1.0 - gain) * release);
    for (size_t c = 0; c < ch; ++c) out(i, c, static_cast<float>(std::clamp(in(i, c) * gain, -kCeiling, kCeiling)));
  }
}

// Limits `s` in place, its samples first multiplied by `gain` when one is given (as a scaled copy's floats would be).
void limit(Samples& s, std::optional<double> gain = std::nullopt) {
  const auto ch = static_cast<size_t>(s.channels);
  float* d = s.data.data();
  const auto put = [d, ch](size_t i, size_t c, float v) { d[i * ch + c] = v; };
  if (gain) {
    const double g = *gain;
    limit_frames(s.frames(), ch, [d, ch, g](size_t i, size_t c) { return static_cast<float>(d[i * ch + c] * g); }, put);
  } else {
    limit_frames(s.frames(), ch, [d, ch](size_t i, size_t c) { return d[i * ch + c]; }, put);
  }
}

// The loudness `s` would have once multiplied by `gain` and limited, measured on the way without being kept.
double limited_lufs(const Samples& s, double gain) {
  const auto ch = static_cast<size_t>(s.channels);
  const float* d = s.data.data();
  qov::sound::LoudnessMeter meter(static_cast<int>(SR), s.channels);
  constexpr size_t kBlock = 4096;
  std::vector<float> block;
  block.reserve(kBlock * ch);
  limit_frames(
      s.frames(), ch, [d, ch, gain](size_t i, size_t c) { return static_cast<float>(d[i * ch + c] * gain); },
      [&](size_t, size_t, float v) {
        block.push_back(v);
        if (block.size() == kBlock * ch) {
          meter.add(block);
          block.clear();
        }
      });
  meter.add(block);
  return meter.result().lufs;
}

void scale(Samples& s, double gain) {
  for (float& v : s.data) v = static_cast<float>(v * gain);
}

}  // namespace

void to_json(Json& j, const Samples& s) {
  std::string bytes(s.data.size() * sizeof(float), '\0');
  if (!s.data.empty()) std::memcpy(bytes.data(), s.data.data(), bytes.size());
  j = Json{{"channels", s.channels}, {"samples", qov::fs::base64_encode(bytes)}};
}

void from_json(const Json& j, Samples& s) {
  const auto ch = j.find("channels");
  const auto data = j.find("samples");
  if (ch == j.end() || !ch->is_number_integer() || ch->get<int64_t>() < 1 || ch->get<int64_t>() > 8) {
    throw py::ValueError("samples need a channel count from 1 to 8");
  }
  if (data == j.end() || !data->is_string()) throw py::ValueError("samples need their base64 float32 data");
  const auto bytes = qov::fs::base64_decode(data->get_ref<const std::string&>());
  if (!bytes) throw py::ValueError("samples are not base64");
  s.channels = static_cast<int>(ch->get<int64_t>());
  if (bytes->size() % (sizeof(float) * static_cast<size_t>(s.channels)) != 0) {
    throw py::ValueError("samples do not fill whole frames of float32");
  }
  s.data.resize(bytes->size() / sizeof(float));
  if (!bytes->empty()) std::memcpy(s.data.data(), bytes->data(), bytes->size());
  for (float v : s.data) {
    if (!std::isfinite(v)) throw py::ValueError("samples must be finite");
  }
}

Samples _reverb(const Samples& samples, double decay, double mix) {
  const auto ch = static_cast<size_t>(samples.channels);
  const size_t frames = samples.frames();
  const size_t tail = static_cast<size_t>(std::clamp(decay, 0.0, 10.0) * SR);
  const double wet = std::clamp(mix, 0.0, 1.0);
  Samples out{samples.channels, std::vector<float>((frames + tail) * ch, 0.0f)};
  static constexpr std::array<size_t, 4> kCombs{1116, 1188, 1277, 1356};
  static constexpr std::array<size_t, 2> kPasses{556, 441};
  for (size_t c = 0; c < ch; ++c) {
    std::vector<double> x(frames + tail, 0.0), y(frames + tail, 0.0);
    for (size_t i = 0; i < frames; ++i) x[i] = samples.data[i * ch + c];
    for (size_t k = 0; k < kCombs.size(); ++k) {
      const size_t d = kCombs[k] + 23 * c;
      const double g = std::pow(10.0, -3.0 * static_cast<double>(d) / (std::max(decay, 0.01) * SR));
      std::vector<double> line(d, 0.0);
      double damp = 0;
      for (size_t i = 0, pos = 0; i < x.size(); ++i, pos = (pos + 1) % d) {
        const double delayed = line[pos];
        damp += 0.7 * (delayed - damp);
        line[pos] = x[i] + g * damp;
        y[i] += delayed * 0.25;
      }
    }
    for (size_t d : kPasses) {
      std::vector<double> line(d, 0.0);
      for (size_t i = 0, pos = 0; i < y.size(); ++i, pos = (pos + 1) % d) {
        const double delayed = line[pos];
        const double v = y[i] + 0.5 * delayed;
        line[pos] = v;
        y[i] = delayed - 0.5 * v;
      }
    }
    for (size_t i = 0; i < frames + tail; ++i) {
      out.data[i * ch + c] = static_cast<float>(x[i] * (1.0 - wet) + y[i] * wet);
    }
  }
  return out;
}

Samples normalize(const Samples& samples, double target) { return normalize(Samples(samples), target); }

Samples normalize(Samples&& samples, double target) {
  Samples s = std::move(samples);
  const double start = lufs_of(s);
  if (!std::isfinite(start) || !std::isfinite(target)) {
    limit(s);
    return s;
  }
  double gain = std::pow(10.0, (target - start) / 20.0);
  if (peak_of(s.data) * gain <= kCeiling) {  // loudness scales with the gain
    scale(s, gain);
    return s;
  }
  // The limiter takes off some loudness when it works: correct the gain for what it took, a few times at most. Each
  // try is measured while it is limited; the samples change once, with the gain of the last try.
  double used = gain;
  for (int round = 0; round < 4; ++round) {
    used = gain;
    const double got = limited_lufs(s, gain);
    if (!std::isfinite(got) || std::fabs(got - target) < 0.1) break;
    gain *= std::pow(10.0, (target - got) / 20.0);
  }
  limit(s, used);
  return s;
}

Samples trim(const Samples& samples) {
  const auto ch = static_cast<size_t>(samples.channels);
  const size_t frames = samples.frames();
  auto loud = [&](size_t i, double floor) {
    for (size_t c = 0; c < ch; ++c) {
      if (std::fabs(samples.data[i * ch + c]) >= floor) return true;
    }
    return false;
  };
  size_t first = 0, last = frames;
  while (first < frames && !loud(first, 0.01)) ++first;  // -40 dB: where the sound starts
  if (first == frames) first = 0;
  while (last > first && !loud(last - 1, 0.001)) --last;  // -60 dB: where its tail has died away
  if (last <= first) last = frames;
  first -= std::min(first, static_cast<size_t>(SR / 500));  // keep 2 ms before the start
  last = std::min(last, first + static_cast<size_t>(3.5 * SR));
  Samples out{samples.channels,
              std::vector<float>(samples.data.begin() + static_cast<std::ptrdiff_t>(first * ch),
                                 samples.data.begin() + static_cast<std::ptrdiff_t>(last * ch))};
  const size_t n = out.frames();
  const size_t in_fade = std::min(n, static_cast<size_t>(SR / 500));
  const size_t out_fade = std::min(n, static_cast<size_t>(SR / 20));
  for (size_t i = 0; i < n; ++i) {
    double g = 1.0;
    if (i < in_fade) g *= static_cast<double>(i) / static_cast<double>(in_fade);
    if (n - i <= out_fade) g *= static_cast<double>(n - i - 1) / static_cast<double>(out_fade);
    for (size_t c = 0; c < ch; ++c) out.data[i * ch + c] = static_cast<float>(out.data[i * ch + c] * g);
  }
  return out;
}

namespace {

// Writes `samples`. When the Vorbis coding lifts a peak over the ceiling, the sound is brought under it and written
// again: in `own` when the caller gave its samples away, else in a copy made then.
void write_file(const stdfs::path& path, const Samples& samples, std::vector<float>* own) {
  std::error_code ec;
  if (path.has_parent_path()) {
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) py::raise_os_error(ec.value(), path.parent_path());
  }
  const auto put = [&path, &samples](std::span<const float> data) {
    const auto done = qov::sound::write(path, {static_cast<int>(SR), samples.channels, data});
    if (!done.ok()) throw py::OSError(done.error().message());
  };
  put(samples.data);
  // Lossy coding lifts peaks by a fraction of a dB: only a sound near the ceiling can pass it.
  if (path.extension() != ".ogg" || peak_of(samples.data) < kCeiling * 0.85) return;
  std::vector<float> copy;
  // Lossy coding can lift a peak that sat at the ceiling: read the file back and bring it under again.
  for (int round = 0; round < 3; ++round) {
    auto back = qov::sound::sample_peak(path);
    if (!back.ok()) throw py::OSError(back.error().message());
    const double peak = back.value();
    if (peak <= kCeiling) return;
    const double gain = kCeiling / peak * 0.995;
    if (own == nullptr) {
      copy = samples.data;
      own = &copy;
    }
    for (float& v : *own) v = static_cast<float>(v * gain);
    put(*own);
  }
}

}  // namespace

void write(const stdfs::path& path, const Samples& samples) { write_file(path, samples, nullptr); }

void write(const stdfs::path& path, Samples&& samples) { write_file(path, samples, &samples.data); }

Samples read(const stdfs::path& path) {
  std::error_code ec;
  if (!stdfs::exists(path, ec)) py::raise_os_error(ENOENT, path);
  auto got = qov::sound::read(path);
  if (!got.ok()) throw py::OSError(got.error().message());
  qov::sound::Pcm pcm = std::move(got).value();
  if (pcm.rate != SR) {
    throw py::ValueError("sound at " + std::to_string(pcm.rate) + " samples a second, not " + std::to_string(SR) +
                         ": " + path.string());
  }
  if (pcm.frames() > static_cast<size_t>(SR * 600)) throw py::ValueError("sound longer than ten minutes: " + path.string());
  return Samples{pcm.channels, std::move(pcm.samples)};
}

Json measure(const Samples& samples, bool loop) {
  const auto level = qov::sound::loudness(view_of(samples));
  const auto ch = static_cast<size_t>(samples.channels);
  const size_t frames = samples.frames();
  // The share of 50 ms blocks whose level stays under -60 dBFS.
  const size_t block = static_cast<size_t>(SR / 20);
  size_t blocks = 0, quiet = 0;
  for (size_t at = 0; at < frames; at += block) {
    const size_t end = std::min(frames, at + block);
    if (end - at < block / 2 && blocks > 0) break;
    double sum = 0;
    for (size_t i = at * ch; i < end * ch; ++i) sum += static_cast<double>(samples.data[i]) * samples.data[i];
    const double rms = std::sqrt(sum / static_cast<double>((end - at) * ch));
    ++blocks;
    if (rms < 0.001) ++quiet;
  }
  Json out = Json::object();
  out["peak_db"] = db(level.sample_peak);
  out["lufs"] = std::isfinite(level.lufs) ? std::max(level.lufs, kFloorDb) : kFloorDb;
  out["seconds"] = static_cast<double>(frames) / static_cast<double>(SR);
  out["silence"] = blocks == 0 ? 1.0 : static_cast<double>(quiet) / static_cast<double>(blocks);
  if (loop) {
    // How much the step from the last sample to the first differs from the step just before it: a click at the
    // seam shows, a waveform that carries on through it does not.
    double worst = 0;
    if (frames >= 3) {
      for (size_t c = 0; c < ch; ++c) {
        const double a = samples.data[(frames - 2) * ch + c], b = samples.data[(frames - 1) * ch + c],
                     first = samples.data[c];
        worst = std::max(worst, std::fabs((first - b) - (b - a)));
      }
    }
    out["seam_step"] = worst;
  }
  return out;
}

}  // namespace core::gamedev::audio_synth
