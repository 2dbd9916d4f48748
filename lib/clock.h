// The time a waiting loop reads and the pauses it takes. Code that waits long (polls, time limits) takes a Clock, so
// that a test can run a five-minute wait on a clock of its own instead of sleeping through it.
#pragma once

#include <chrono>
#include <thread>

namespace qov {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// The machine's steady clock and real pauses.
class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
};

inline const Clock& steadyClock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace qov
