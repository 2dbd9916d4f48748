// One read-change-write of the schedule store, timed.
//
//   qov_timed_agents_bench <store file> [rounds]   runs `_locked` on the store that many times (default 7), each
//                                                  time marking it changed so that it is parsed, dumped and written
//                                                  back whole, and prints the best and the median time in ms.
// bench/timed_agents_vs_python.sh makes a store of 2,000 schedules with full histories and times python3's
// json.load and json.dumps(indent=1, ensure_ascii=False) of the same file beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/assistant/timed_agents/timed_agents.h"
#include "sdk/module_context.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qov_timed_agents_bench <store file> [rounds]\n");
    return 2;
  }
  ::setenv("QOV_TIMED_AGENTS", argv[1], 1);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const sdk::ModuleContext ctx =
      sdk::standalone_context("core.assistant.timed_agents", std::filesystem::path(argv[1]).parent_path());
  namespace ta = core::assistant::timed_agents;
  std::vector<double> ms;
  size_t schedules = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ta::_locked(ctx, [&](ta::Box& box) {
      schedules = box.data["schedules"].size();
      box.dirty = true;
    });
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%zu\t%.2f\t%.2f\n", schedules, ms.front(), ms[ms.size() / 2]);
  return 0;
}
