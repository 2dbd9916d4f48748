// The Python behaviour kit on the work the modules do most: lower-casing, regex search and substitution, JSON.
// bench/README.md has python3's timings of the same work.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace {

// About 1 MB of mixed English and Turkish prose, the same text as the python3 measurement builds.
const std::string& text_1mb() {
  static const std::string text = [] {
    const std::string para =
        "The Quick Brown Fox jumps over the lazy dog near İSTANBUL; Çiçek Bahçesi ŞEHİR ığdır. "
        "Color.accent is used 42 times in ContentView.swift, see https://example.com/path?q=1.\n";
    std::string t;
    while (t.size() < 1000000) t += para;
    return t;
  }();
  return text;
}

void BM_LowerAscii1MB(benchmark::State& state) {
  std::string text;
  while (text.size() < 1000000) text += "The Quick Brown Fox Jumps Over The Lazy Dog. ";
  for (auto _ : state) benchmark::DoNotOptimize(py::lower(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerAscii1MB)->Unit(benchmark::kMillisecond);

void BM_LowerMixed1MB(benchmark::State& state) {
  const auto& text = text_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(py::lower(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerMixed1MB)->Unit(benchmark::kMillisecond);

void BM_RegexSearchMiss1MB(benchmark::State& state) {
  auto p = py::re::compile(R"(\bnot_there_\d+\b)", py::re::I);
  const auto& text = text_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(p.search(text));
}
BENCHMARK(BM_RegexSearchMiss1MB)->Unit(benchmark::kMillisecond);

void BM_RegexFindallWords1MB(benchmark::State& state) {
  auto p = py::re::compile(R"(\w+)");
  const auto& text = text_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(p.findall(text));
}
BENCHMARK(BM_RegexFindallWords1MB)->Unit(benchmark::kMillisecond);

void BM_RegexSubAccent1MB(benchmark::State& state) {
  auto p = py::re::compile(R"(\bColor\.accent\b(?!Color))");
  const auto& text = text_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(p.sub("Color.accentColor", text));
}
BENCHMARK(BM_RegexSubAccent1MB)->Unit(benchmark::kMillisecond);

void BM_RegexSearchShortCached(benchmark::State& state) {
  // The free function looks the compiled pattern up in the cache on every call.
  const std::string line = "please build me a small iOS game about cats";
  for (auto _ : state) benchmark::DoNotOptimize(py::re::search(R"(\b(ios|iphone|ipad)\b)", line, py::re::I));
}
BENCHMARK(BM_RegexSearchShortCached)->Unit(benchmark::kMicrosecond);

void BM_JsonDumpsIndent(benchmark::State& state) {
  qov::Json doc = qov::Json::array();
  for (int i = 0; i < 2000; ++i)
    doc.push_back({{"id", i}, {"name", "Çiçek " + std::to_string(i)}, {"score", i * 0.25}, {"tags", {"a", "b"}}});
  for (auto _ : state) benchmark::DoNotOptimize(py::json::dumps(doc, {.indent = 2}));
}
BENCHMARK(BM_JsonDumpsIndent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
