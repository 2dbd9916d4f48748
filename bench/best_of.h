// The best time of five runs, in milliseconds: for the small benchmark programs that a script compares with python3.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace qov_bench {

inline double best_ms(const std::function<void()>& f) {
  double best = 1e18;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace qov_bench
