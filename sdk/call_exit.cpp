/*
 * Keeps the hooks in a static vector guarded by a mutex.
 */
#include "sdk/call_exit.h"

#include <mutex>
#include <vector>

namespace sdk {

namespace {
std::mutex& call_exit_mu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::function<void()>>& call_exit_hooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
}  // namespace

void before_call_exit(std::function<void()> hook) {
  std::lock_guard lock(call_exit_mu());
  call_exit_hooks().push_back(std::move(hook));
}

void run_call_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(call_exit_mu());
    // The swap empties the list, so a second run finds nothing, and hooks run unlocked, so they
    // may register others (which this run skips).
    hooks.swap(call_exit_hooks());
  }
  for (const auto& hook : hooks) hook();
}

}  // namespace sdk
