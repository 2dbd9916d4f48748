// The whole web fix pass (auto_fix_web_patterns) over a Next.js project of 5,000 files, beside `cat` of the same
// files. Run: <build>/bin/qov_web_autofix_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/supervisor/web.h"
#include "lib/log.h"
#include "lib/process.h"

namespace {

namespace stdfs = std::filesystem;

// Holds the generated tree's root, each written file's full path in the order written, and the
// total bytes of text. BM_CatSameFiles passes files to cat as arguments, and every benchmark
// reports bytes through SetBytesProcessed.
struct Project {
  stdfs::path root;
  std::vector<std::string> files;
  size_t bytes = 0;
};

// Writes the text under the root, creating any missing parent folders, and records the path and
// size. The size added is the text's length, so bytes counts the text handed to the stream.
void put(Project& p, const std::string& rel, const std::string& text) {
  stdfs::path path = p.root / rel;
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  p.files.push_back(path.string());
  p.bytes += text.size();
}

// Builds one TSX component named Section<i>: a section with a heading, twelve fixed paragraphs and
// an item list. A client component adds 'use client', useState and a toggle button; any other gets
// a next/link import and a Link.
std::string component(int i, bool client) {
  std::string name = "Section" + std::to_string(i);
  std::string text = client ? "'use client'\n\nimport { useState } from 'react'\n" : "import Link from 'next/link'\n";
  text += "\ntype Props = { title?: string; items?: string[] }\n\n";
  text += "export default function " + name + "({ title = 'Section " + std::to_string(i) + "', items = [] }: Props) {\n";
  if (client) text += "  const [open, setOpen] = useState(false)\n";
  text += "  return (\n    <section className=\"mx-auto max-w-6xl px-6 py-16\">\n";
  text += "      <h2 className=\"text-3xl font-semibold tracking-tight\">{title}</h2>\n";
  for (int k = 0; k < 12; ++k) {
    text += "      <p className=\"mt-4 text-lg leading-8 text-gray-600\">Paragraph " + std::to_string(k) +
            " of the section, written to look like a real component with real copy in it.</p>\n";
  }
  text += client ? "      <button onClick={() => setOpen(!open)}>{open ? 'Less' : 'More'}</button>\n"
                 : "      <Link href=\"/about\">About</Link>\n";
  text += "      <ul>{items.map((item) => (<li key={item}>{item}</li>))}</ul>\n    </section>\n  )\n}\n";
  return text;
}

// Builds the tree once, on the first call, through the static's initializer, so all three
// benchmarks read the same files. The root is a "site" folder inside a fresh mkdtemp folder.
Project& project() {
  static Project p = [] {
    Project out;
    char tmpl[] = "/tmp/qov-webbench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    out.root = stdfs::path(tmpl) / "site";
    put(out, "package.json",
        R"({"name": "bench", "dependencies": {"next": "14.2.0", "react": "18.3.1"}, "devDependencies": {"typescript": "5.4.5"}})");
    put(out, "tsconfig.json",
        R"({"compilerOptions": {"paths": {"@/*": ["./*"]}, "moduleResolution": "bundler", "jsx": "preserve", "noEmit": true}})");
    put(out, "app/page.tsx", component(0, false));
    int n = 1;
    // Stops at 5,000 files, the three fixed files included, with at most 50 per group folder. n %
    // 10 picks the kind: n=1 gives styles/group0/s1.css, n=2 a server component, n=3 a client
    // component (3 % 3 == 0) and n=10 lib/group0/util10.ts. That makes 4,997 generated files, n
    // from 1 to 4,997, in groups 0 to 99.
    for (int folder = 0; out.files.size() < 5000; ++folder) {
      for (int k = 0; k < 50 && out.files.size() < 5000; ++k, ++n) {
        std::string dir = "components/group" + std::to_string(folder) + "/";
        switch (n % 10) {
          case 0: put(out, "lib/group" + std::to_string(folder) + "/util" + std::to_string(n) + ".ts",
                      "export function helper" + std::to_string(n) + "(a: number, b: number) {\n  return a + b\n}\n");
            break;
          case 1: put(out, "styles/group" + std::to_string(folder) + "/s" + std::to_string(n) + ".css",
                      ".section-" + std::to_string(n) + " { margin: 0 auto; padding: 2rem; }\n");
            break;
          default: put(out, dir + "Section" + std::to_string(n) + ".tsx", component(n, n % 3 == 0));
        }
      }
    }
    // At exit, removes the whole mkdtemp folder, not just "site". Errors are caught in ec and
    // ignored.
    std::atexit([] { std::error_code ec; stdfs::remove_all(project().root.parent_path(), ec); });
    return out;
  }();
  return p;
}

void BM_WebFixPass(benchmark::State& state) {
  Project& p = project();
  qov::log::set_threshold(qov::log::Level::Warning);
  // Logs below Warning are turned off so they stay out of the timing.
  core::supervisor::auto_fix_web_patterns(p.root);  // a first pass fixes what there is; the timed ones re-check
  for (auto _ : state) {
    auto fixes = core::supervisor::auto_fix_web_patterns(p.root);
    benchmark::DoNotOptimize(fixes);
  }
  // The byte count is one whole pass over the tree per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
  state.counters["files"] = static_cast<double>(p.files.size());
}
BENCHMARK(BM_WebFixPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebWorkspaceAnalysis(benchmark::State& state) {
  Project& p = project();
  for (auto _ : state) {
    // Only analyses the tree and writes nothing, so no untimed first pass is needed.
    auto issues = core::supervisor::analyze_web_workspace(p.root);
    benchmark::DoNotOptimize(issues);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_WebWorkspaceAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: a single cat over every file, all paths in one argv, output discarded. A launch
// failure or a non-zero exit marks the benchmark as failed.
void BM_CatSameFiles(benchmark::State& state) {
  Project& p = project();
  qov::proc::Options o;
  o.argv = {"/bin/cat"};
  o.argv.insert(o.argv.end(), p.files.begin(), p.files.end());
  o.stdout_to = qov::proc::Redirect::discard();
  for (auto _ : state) {
    auto r = qov::proc::run(o);
    if (!r || r->exit_code != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_CatSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
