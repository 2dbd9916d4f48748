// The model-provider fallback chain: try each provider in order, each a few times with growing delays.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/runtime/common.h"
#include "sdk/runtime/event_bus.h"
#include "lib/py/errors.h"

namespace sdk::runtime {

struct RetryPolicy {
  int max_attempts = 3;     // attempts per provider, at least 1
  double base_delay = 2.0;  // seconds before the second attempt
  double max_delay = 30.0;  // cap of any delay

  // Seconds to wait after failed attempt `attempt` (1-based): base_delay doubled per attempt, capped at max_delay.
  double delay_after(int attempt) const;
};

// Every provider failed; what() lists each provider's last error.
class AllProvidersFailed : public py::RuntimeError {
 public:
  using py::RuntimeError::RuntimeError;
  const char* type() const noexcept override { return "AllProvidersFailed"; }
};

class FallbackChain {
 public:
  using Call = std::function<Json(const std::string& provider)>;
  using Sleep = std::function<void(double seconds)>;

  FallbackChain(std::vector<std::string> providers, RetryPolicy retry_policy, EventBus* bus);

  const std::vector<std::string>& providers() const { return providers_; }
  const RetryPolicy& retry_policy() const { return policy_; }

  // Calls `call` with each provider in order until one returns; a provider is tried up to max_attempts times,
  // with the policy's delays in between. Publishes "fallback.switched" when it moves to the next provider.
  // Raises AllProvidersFailed when none returns.
  Json run(const Call& call) const;

  // Replaces how the chain waits between attempts (tests).
  void set_sleep(Sleep sleep);

 private:
  std::vector<std::string> providers_;
  RetryPolicy policy_;
  EventBus* bus_;
  mutable std::mutex mu_;
  Sleep sleep_;
};

}  // namespace sdk::runtime
