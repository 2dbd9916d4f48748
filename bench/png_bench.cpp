// The PNG of a full phone page stitched to the canvas cap (20,000 CSS px at scale 2: 780 x 40,000 pixels) written by
// qov::png::write, beside ffmpeg writing the same raw RGB pixels as a PNG. The pixels look like a page: white
// space, coloured bands and rows of small dark glyphs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "lib/png.h"
#include "lib/process.h"

namespace {

namespace fs = std::filesystem;

const qov::png::Image& page_pixels() {
  static const qov::png::Image image = [] {
    auto img = qov::png::Image::blank(780, 40000);
    std::mt19937 rnd(7);
    for (int y = 0; y < img.height; ++y) {
      const int band = y / 600;
      const bool coloured = band % 3 == 1;
      const bool text_row = (y % 40) >= 10 && (y % 40) < 26;
      for (int x = 0; x < img.width; ++x) {
        uint8_t* p = img.rgb.data() + (static_cast<size_t>(y) * img.width + x) * 3;
        p[0] = coloured ? 30 : 255;
        p[1] = coloured ? static_cast<uint8_t>(80 + band % 100) : 255;
        p[2] = coloured ? 160 : 255;
        if (text_row && x > 40 && x < 740 && (x / 9) % 7 != 0 && rnd() % 10 < 3) p[0] = p[1] = p[2] = 20;
      }
    }
    return img;
  }();
  return image;
}

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qov-png-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_QovPngWrite(benchmark::State& state) {
  const auto& img = page_pixels();
  for (auto _ : state) qov::png::write(scratch() / "qov.png", img);
  state.counters["bytes"] = static_cast<double>(fs::file_size(scratch() / "qov.png"));
}
BENCHMARK(BM_QovPngWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegPngFromRaw(benchmark::State& state) {
  const auto& img = page_pixels();
  const fs::path raw = scratch() / "page.rgb";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(img.rgb.data()),
                                             static_cast<std::streamsize>(img.rgb.size()));
  qov::proc::Options o;
  o.argv = {"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "780x40000", "-i",
            raw.string(), "-frames:v", "1", (scratch() / "ffmpeg.png").string()};
  for (auto _ : state) {
    auto r = qov::proc::run(o);
    if (!r || !r->success()) state.SkipWithError("ffmpeg failed");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(scratch() / "ffmpeg.png"));
}
BENCHMARK(BM_FfmpegPngFromRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
