// Adds up the run folders of the current month under a run log root, as the spending watcher does, and prints the
// totals: `qov_spend_bench <root>`. bench/spend_vs_cat.sh times it beside cat of the same files.
#include <chrono>
#include <cstdio>

#include "core/assistant/watchers/watchers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qov_spend_bench <runs root>\n");
    return 2;
  }
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto [today, month] = core::assistant::watchers::spend_in(argv[1], now);
  std::printf("%.2f %.2f\n", today, month);
  return 0;
}
