// Masking of chat text (`qov::repl::Mask`) over 1 MB of mixed chat output. bench/mask_vs_perl.sh runs the same
// substitutions with perl -pe over the same text and compares the results and the times.
//
//   qov_mask_bench [benchmark flags]
//   qov_mask_bench --write-corpus=<file> --write-masked=<file>   (writes the text and its masked form, then exits)
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <string_view>

#include "internal/repl/mask.h"

namespace {

// A fixed computer, so that the work does not depend on the machine the benchmark runs on.
const qov::repl::Masker& masker() {
  static const qov::repl::Masker m =
      qov::repl::NewMasker("/Users/alice", {"alice", "Wonderland"}, {"Alices-MacBook-Pro", "dev"});
  return m;
}

// About 1 MB of what the chat prints: answers in English and Turkish, progress, paths of every kind, keys,
// addresses and names, in a fixed order with changing numbers.
const std::string& corpus() {
  static const std::string text = [] {
    const char* lines[] = {
        "I made a one page website for the bakery with a menu, opening hours and a contact form.",
        "Wrote /Users/alice/Qov Projects/bakery-%/src/pages/index.astro and styles.css.",
        "Fırın için tek sayfalık bir site yaptım; menü, çalışma saatleri ve iletişim formu var. Çiçek Bahçesi %",
        "The preview runs at http://127.0.0.1:5173/ and the build took % seconds.",
        "Created \"/Users/alice/Qov Projects/shop-%\" with a README and a package.json file.",
        "Set the key with Authorization: Bearer abcdefghijklmnop%qrstuvwx for the test call.",
        "Send the report to alice.wonder+% @ nothing, or to orders%@bakery-example.com today.",
        "Step % copied the site from /srv/qov/data/assistant_workspaces/sess%/run%/site/index.html.",
        "Logs are in /tmp/qov-%/server.log and ~/Library/Logs/Qov/run-%.log on Alices-MacBook-Pro.",
        "Hi Alice, the dev server on dev is ready; Wonderland checks pass (% of % tests).",
        "Your OpenAI key sk-proj-AbCdEfGhIjKlMnOp% is saved; ghp_0123456789abcdefghijABCDEFGHIJ% too.",
        "Nothing private here: the cards, the colours and the % photos of bread look fine to me.",
        "Opened '/Users/alice/Qov Projects/game-%/' and the /Users folder listing C:\\Users\\alice\\notes-%.txt.",
        "A token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sig% came back from the sign-in step.",
        "Bu adımda % dosya değişti ve derleme başarıyla bitti; önizleme hazır, deneyebilirsin.",
        "Checked /Users/alice/Documents/menu-%.pdf and /Users/alice for images of the shop front.",
    };
    std::string t;
    for (std::size_t i = 0; t.size() < 1000000; ++i) {
      std::string_view line = lines[i % std::size(lines)];
      const std::string n = std::to_string(i);
      for (char c : line) {
        if (c == '%') {
          t += n;
        } else {
          t += c;
        }
      }
      t += '\n';
    }
    return t;
  }();
  return text;
}

void BM_Mask1MB(benchmark::State& state) {
  const auto& text = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(masker().Mask(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Mask1MB)->Unit(benchmark::kMillisecond);

// One chat answer of a few lines, as the chat masks it.
void BM_MaskShortAnswer(benchmark::State& state) {
  const std::string text =
      "I made the site and saved it in /Users/alice/Qov Projects/bakery/index.html.\n"
      "Open it at http://127.0.0.1:5173/ to try it, Alice.\n";
  for (auto _ : state) benchmark::DoNotOptimize(masker().Mask(text));
}
BENCHMARK(BM_MaskShortAnswer)->Unit(benchmark::kMicrosecond);

bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpusPath, maskedPath;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.rfind("--write-corpus=", 0) == 0) corpusPath = a.substr(15);
    if (a.rfind("--write-masked=", 0) == 0) maskedPath = a.substr(15);
  }
  if (!corpusPath.empty() || !maskedPath.empty()) {
    bool ok = true;
    if (!corpusPath.empty()) ok = writeFile(corpusPath, corpus()) && ok;
    if (!maskedPath.empty()) ok = writeFile(maskedPath, masker().Mask(corpus())) && ok;
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
