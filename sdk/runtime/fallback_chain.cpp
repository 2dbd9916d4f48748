/*
 * Runs one call against an ordered list of providers, retrying each up to max_attempts times with
 * exponential backoff before moving on, and throwing AllProvidersFailed once the list is
 * exhausted.
 */
#include "sdk/runtime/fallback_chain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace sdk::runtime {

double RetryPolicy::delay_after(int attempt) const {
  if (attempt < 1) return 0.0;
  // With base 2 and cap 30, attempts 1, 2, 3 and 4 give 2, 4, 8 and 16 seconds; attempt 5 gives
  // 32, capped to 30.
  double d = base_delay * std::pow(2.0, attempt - 1);
  return std::min(d, max_delay);
}

FallbackChain::FallbackChain(std::vector<std::string> providers, RetryPolicy retry_policy, EventBus* bus)
    : providers_(std::move(providers)), policy_(retry_policy), bus_(bus) {
  if (policy_.max_attempts < 1) policy_.max_attempts = 1;
  sleep_ = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, seconds)));
  };
}

void FallbackChain::set_sleep(Sleep sleep) {
  std::lock_guard lock(mu_);
  sleep_ = std::move(sleep);
}

Json FallbackChain::run(const Call& call) const {
  Sleep sleep;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock, so a set_sleep during a run does not change this run.
    sleep = sleep_;
  }
  std::string failures;
  for (size_t i = 0; i < providers_.size(); ++i) {
    const std::string& provider = providers_[i];
    std::string last_error;
    for (int attempt = 1; attempt <= policy_.max_attempts; ++attempt) {
      try {
        return call(provider);
      } catch (const std::exception& e) {
        last_error = e.what();
      }
      // No wait follows the last attempt of a provider.
      if (attempt < policy_.max_attempts) sleep(policy_.delay_after(attempt));
    }
    failures += (failures.empty() ? "" : "; ") + provider + ": " + last_error;
    if (bus_ && i + 1 < providers_.size()) {
      bus_->publish("fallback.switched", Json{{"from", provider}, {"to", providers_[i + 1]}, {"error", last_error}},
                    "fallback");
    }
  }
  // With no providers the loop never runs and this throws at once.
  throw AllProvidersFailed("all providers failed (" + failures + ")");
}

}  // namespace sdk::runtime
