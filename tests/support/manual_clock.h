// A clock that moves only when told, for testing long waits without waiting, and a bounded wait for an event.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "lib/clock.h"

namespace qov::testing {

// Starts at an arbitrary point; `sleep_for` moves it on at once, `advance` moves it from another thread. Every
// reading is counted, so a test can wait until the code under test has looked at the clock again.
class ManualClock final : public Clock {
 public:
  time_point now() const override {
    reads_.fetch_add(1);
    return start_ + std::chrono::milliseconds(offset_ms_.load());
  }
  void sleep_for(std::chrono::milliseconds duration) const override { offset_ms_.fetch_add(duration.count()); }
  void advance(std::chrono::milliseconds duration) { offset_ms_.fetch_add(duration.count()); }
  // How far the clock has moved since it was made.
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(offset_ms_.load()); }
  long reads() const { return reads_.load(); }

 private:
  time_point start_ = std::chrono::steady_clock::now();
  mutable std::atomic<long long> offset_ms_{0};
  mutable std::atomic<long> reads_{0};
};

// Waits for `done` to hold, looking every few milliseconds, for at most `bound` (generous: a loaded machine is
// slow, and a prompt event costs nothing extra); whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qov::testing
