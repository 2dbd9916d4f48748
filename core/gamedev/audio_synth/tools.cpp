// Reverb, loudness, trimming, measuring and the sound files.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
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

qov::sound::Pcm pcm_of(const Samples& s) { return qov::sound::Pcm{static_cast<int>(SR), s.channels, s.data}; }

double lufs_of(const Samples& s) { return qov::sound::loudness(pcm_of(s)).lufs; }

double peak_of(const std::vector<float>& data) {
  float peak = 0;
  for (float v : data) peak = std::max(peak, std::fabs(v));
  return peak;
}

double db(double linear) { return linear > 0 ? std::max(kFloorDb, 20.0 * std::log10(linear)) : kFloorDb; }

// Holds every sample within ±kCeiling: the gain falls ahead of a peak (2 ms) and recovers over about 80 ms.
void limit(Samples& s) {
  const size_t frames = s.frames();
  const auto ch = static_cast<size_t>(s.channels);
  if (frames == 0) return;
  std::vector<double> want(frames, 1.0);
  for (size_t i = 0; i < frames; ++i) {
    double peak = 0;
    for (size_t c = 0; c < ch; ++c) peak = std::max(peak, static_cast<double>(std::fabs(s.data[i * ch + c])));
    if (peak > kCeiling) want[i] = kCeiling / peak;
  }
  const size_t w = 88;
  // The least wanted gain over the next w samples (a sliding minimum), then its average over the last w samples:
  // never above the gain that the peak itself needs.
  std::vector<double> ahead(frames);
  std::deque<size_t> q;
  for (size_t j = frames; j-- > 0;) {
    while (!q.empty() && want[q.back()] >= want[j]) q.pop_back();
    q.push_back(j);
    while (q.front() >= j + w) q.pop_front();
    ahead[j] = want[q.front()];
  }
  const double release = 1.0 - std::exp(-1.0 / (0.08 * static_cast<double>(SR)));
  double sum = 0, gain = 1.0;
  for (size_t i = 0; i < frames; ++i) {
    sum += ahead[i];
    if (i >= w) sum -= ahead[i - w];
    const double avg = i + 1 >= w ? sum / static_cast<double>(w) : (sum + static_cast<double>(w - i - 1)) / static_cast<double>(w);
    gain = std::min(avg, gain + (1.0 - gain) * release);
    for (size_t c = 0; c < ch; ++c) {
      float& v = s.data[i * ch + c];
      v = static_cast<float>(std::clamp(v * gain, -kCeiling, kCeiling));
    }
  }
}

Samples scaled(const Samples& s, double gain) {
  Samples out = s;
  for (float& v : out.data) v = static_cast<float>(v * gain);
  return out;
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

Samples normalize(const Samples& samples, double target) {
  const double start = lufs_of(samples);
  if (!std::isfinite(start) || !std::isfinite(target)) {
    Samples out = samples;
    limit(out);
    return out;
  }
  double gain = std::pow(10.0, (target - start) / 20.0);
  if (peak_of(samples.data) * gain <= kCeiling) return scaled(samples, gain);  // loudness scales with the gain
  // The limiter takes off some loudness when it works: correct the gain for what it took, a few times at most.
  Samples out;
  for (int round = 0; round < 4; ++round) {
    out = scaled(samples, gain);
    limit(out);
    const double got = lufs_of(out);
    if (!std::isfinite(got) || std::fabs(got - target) < 0.1) break;
    gain *= std::pow(10.0, (target - got) / 20.0);
  }
  return out;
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

void write(const stdfs::path& path, const Samples& samples) {
  std::error_code ec;
  if (path.has_parent_path()) {
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) py::raise_os_error(ec.value(), path.parent_path());
  }
  qov::sound::Pcm pcm = pcm_of(samples);
  const auto put = [&path](const qov::sound::Pcm& p) {
    const auto done = qov::sound::write(path, p);
    if (!done.ok()) throw py::OSError(done.error().message());
  };
  put(pcm);
  // Lossy coding lifts peaks by a fraction of a dB: only a sound near the ceiling can pass it.
  if (path.extension() != ".ogg" || peak_of(pcm.samples) < kCeiling * 0.85) return;
  // Lossy coding can lift a peak that sat at the ceiling: read the file back and bring it under again.
  for (int round = 0; round < 3; ++round) {
    auto back = qov::sound::read(path);
    if (!back.ok()) throw py::OSError(back.error().message());
    const double peak = peak_of(back.value().samples);
    if (peak <= kCeiling) return;
    const double gain = kCeiling / peak * 0.995;
    for (float& v : pcm.samples) v = static_cast<float>(v * gain);
    put(pcm);
  }
}

Samples read(const stdfs::path& path) {
  std::error_code ec;
  if (!stdfs::exists(path, ec)) py::raise_os_error(ENOENT, path);
  auto got = qov::sound::read(path);
  if (!got.ok()) throw py::OSError(got.error().message());
  const qov::sound::Pcm& pcm = got.value();
  if (pcm.rate != SR) {
    throw py::ValueError("sound at " + std::to_string(pcm.rate) + " samples a second, not " + std::to_string(SR) +
                         ": " + path.string());
  }
  if (pcm.frames() > static_cast<size_t>(SR * 600)) throw py::ValueError("sound longer than ten minutes: " + path.string());
  return Samples{pcm.channels, pcm.samples};
}

Json measure(const Samples& samples, bool loop) {
  const auto level = qov::sound::loudness(pcm_of(samples));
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
