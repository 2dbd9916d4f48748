// `qov server logs -n 50` on a long server.log against `tail -n 50` on the same file.
//
// The log is written once into a temporary runtime home: QOV_LOGS_BENCH_MB megabytes (default 1024) of lines of
// 40 to 160 bytes. Both sides read the file from the page cache after the first round. Run:
//   <build>/bin/qov_logs_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/server/manager.h"
#include "lib/process.h"

namespace {

struct LogFile {
  std::string home;
  std::string path;
  LogFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qov-logs-bench-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    path = home + "/server.log";
    const char* mb_env = std::getenv("QOV_LOGS_BENCH_MB");
    const long long mb = mb_env != nullptr ? std::atoll(mb_env) : 1024;
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    unsigned seed = 1;
    for (int i = 0; chunk.size() < (4 << 20); ++i) {
      seed = seed * 1103515245u + 12345u;
      chunk += "[2026-12-16 09:14:26] INFO request " + std::to_string(i) + " " +
               std::string(20 + (seed >> 16) % 120, 'a' + i % 26) + "\n";
    }
    for (long long written = 0; written < mb << 20; written += static_cast<long long>(chunk.size())) out << chunk;
    ::setenv("QOV_HOME", home.c_str(), 1);
  }
  ~LogFile() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

const LogFile& logFile() {
  static LogFile f;
  return f;
}

void BM_QovLogs50(benchmark::State& state) {
  const auto& f = logFile();
  auto m = qov::server::Manager::DefaultManager("127.0.0.1", 1);
  if (m->LogFile != f.path) state.SkipWithError("the manager's log is not the benchmark's");
  for (auto _ : state) {
    auto r = m->Logs(50);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_QovLogs50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tail50(benchmark::State& state) {
  const auto& f = logFile();
  qov::proc::Options o;
  o.argv = {"tail", "-n", "50", f.path};
  for (auto _ : state) {
    auto r = qov::proc::run(o);
    if (!r || !r->success()) state.SkipWithError("tail failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Tail50)->Unit(benchmark::kMillisecond)->UseRealTime();

// `tail` pays for starting a process; this is that cost alone, for reading the two above side by side.
void BM_ProcessStartTrue(benchmark::State& state) {
  qov::proc::Options o;
  o.argv = {"true"};
  for (auto _ : state) benchmark::DoNotOptimize(qov::proc::run(o));
}
BENCHMARK(BM_ProcessStartTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
