// The Python behaviour kit on the work the modules do most: case mapping, indexing and slicing, regex search and
// substitution, JSON. bench/py_bench.py times python3 on the same inputs; bench/README.md has both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace {

std::string fill_1mb(const std::string& para) {
  std::string t;
  while (t.size() < 1000000) t += para;
  return t;
}

// About 1 MB of mixed English and Turkish prose, the same text as bench/py_bench.py builds.
const std::string& text_1mb() {
  static const std::string text =
      fill_1mb("The Quick Brown Fox jumps over the lazy dog near İSTANBUL; Çiçek Bahçesi ŞEHİR ığdır. "
               "Color.accent is used 42 times in ContentView.swift, see https://example.com/path?q=1.\n");
  return text;
}

const std::string& latin1_1mb() {
  static const std::string text =
      fill_1mb("Ça a été très réussi: Größe, Straße und Übermaß bei der Ausfahrt. Señor Muñoz, ÀÉÎÕÜ.\n");
  return text;
}

const std::string& greek_1mb() {
  static const std::string text =
      fill_1mb("ΟΔΥΣΣΕΥΣ και ΑΧΙΛΛΕΥΣ: Η ΚΑΛΗ ΜΕΡΑ ΤΟΥ ΚΟΣΜΟΥ. Привет, МИР! ΣΟΦΟΣ.\n");
  return text;
}

// The positions python's measurement indexes: a stride through the text that visits every part of it.
std::int64_t probe(std::int64_t k, std::int64_t n) { return (k * 7919) % n; }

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

void BM_LowerLatin1_1MB(benchmark::State& state) {
  const auto& text = latin1_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(py::lower(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerLatin1_1MB)->Unit(benchmark::kMillisecond);

void BM_LowerGreekCyrillic1MB(benchmark::State& state) {
  const auto& text = greek_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(py::lower(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerGreekCyrillic1MB)->Unit(benchmark::kMillisecond);

void BM_UpperMixed1MB(benchmark::State& state) {
  const auto& text = text_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(py::upper(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UpperMixed1MB)->Unit(benchmark::kMillisecond);

// s[i] and s[i:i+20] through the free functions, which take a plain UTF-8 text and so walk it on every call.
void BM_IndexFreeFunction1MB(benchmark::State& state) {
  const auto& text = text_1mb();
  const auto n = static_cast<std::int64_t>(py::len(text));
  std::int64_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(py::at(text, probe(k++, n)));
}
BENCHMARK(BM_IndexFreeFunction1MB)->Unit(benchmark::kMicrosecond);

void BM_SliceFreeFunction1MB(benchmark::State& state) {
  const auto& text = text_1mb();
  const auto n = static_cast<std::int64_t>(py::len(text));
  std::int64_t k = 0;
  for (auto _ : state) {
    std::int64_t i = probe(k++, n);
    benchmark::DoNotOptimize(py::slice(text, i, i + 20));
  }
}
BENCHMARK(BM_SliceFreeFunction1MB)->Unit(benchmark::kMicrosecond);

// The same through a Text, which keeps the code-point positions: constant time per call after one pass.
void BM_TextBuild1MB(benchmark::State& state) {
  const auto& text = text_1mb();
  for (auto _ : state) benchmark::DoNotOptimize(py::Text(text));
}
BENCHMARK(BM_TextBuild1MB)->Unit(benchmark::kMillisecond);

void BM_TextIndex1MB(benchmark::State& state) {
  const py::Text text(text_1mb());
  const auto n = static_cast<std::int64_t>(text.size());
  std::int64_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(text[probe(k++, n)]);
}
BENCHMARK(BM_TextIndex1MB)->Unit(benchmark::kNanosecond);

void BM_TextSlice1MB(benchmark::State& state) {
  const py::Text text(text_1mb());
  const auto n = static_cast<std::int64_t>(text.size());
  std::int64_t k = 0;
  for (auto _ : state) {
    std::int64_t i = probe(k++, n);
    benchmark::DoNotOptimize(text.slice(i, i + 20));
  }
}
BENCHMARK(BM_TextSlice1MB)->Unit(benchmark::kNanosecond);

// A Python-style loop, [s[i] for i in range(len(s))], over the whole 1 MB text: building the Text included.
void BM_TextLoopEveryIndex1MB(benchmark::State& state) {
  for (auto _ : state) {
    py::Text text(text_1mb());
    std::vector<std::string> chars;
    chars.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) chars.push_back(text[static_cast<std::int64_t>(i)]);
    benchmark::DoNotOptimize(chars);
  }
}
BENCHMARK(BM_TextLoopEveryIndex1MB)->Unit(benchmark::kMillisecond);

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
