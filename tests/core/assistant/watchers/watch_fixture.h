// What the watchers' tests share: a module context at a fixed moment in UTC, a temporary home, providers pointed
// at a closed port, and neighbour modules played by functions registered for the test's life only.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/watchers/watchers.h"
#include "lib/json_fwd.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/fake_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

// The process's local zone is UTC while it lives.
class UtcZone {
 public:
  UtcZone() : tz_(std::in_place, "TZ", "UTC") { ::tzset(); }
  ~UtcZone() {
    tz_.reset();
    ::tzset();
  }

 private:
  std::optional<ScopedEnv> tz_;
};

// A neighbour module's function, registered while the object lives; it records the arguments of each call.
class StandIn {
 public:
  StandIn(std::string module, std::string function, std::function<qov::Json(const sdk::Args&)> fn)
      : module_(std::move(module)), function_(std::move(function)), calls_(std::make_shared<std::vector<sdk::Args>>()) {
    sdk::Registry::instance().add(module_, function_, [calls = calls_, fn = std::move(fn)](const sdk::Args& a) {
      calls->push_back(a);
      return fn(a);
    });
  }
  ~StandIn() { sdk::Registry::instance().remove(module_, function_); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::vector<sdk::Args>& calls() const { return *calls_; }

 private:
  std::string module_, function_;
  std::shared_ptr<std::vector<sdk::Args>> calls_;
};

// 2026-05-06 08:00:00 UTC, a Wednesday in ISO week 19.
inline constexpr long long kWednesday = 1778054400;

struct WatchersFixture : ::testing::Test {
  UtcZone zone;
  TempHome home{"qov-watch"};
  ProviderEnv providers{home.dir()};
  long long now = kWednesday;
  sdk::ModuleContext ctx = [this] {
    sdk::ModuleContext c = sdk::standalone_context("core.assistant.watchers", home.path());
    c.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
    return c;
  }();
  // The owner vault: holds nothing unless a test puts a secret in it.
  std::shared_ptr<qov::Json> vault = std::make_shared<qov::Json>(qov::Json::object());
  StandIn owner_vault{"core.owner_vault", "secret", [v = vault](const sdk::Args& a) -> qov::Json {
                        const std::string name = a.positional[0].get<std::string>();
                        return v->contains(name) ? (*v)[name] : qov::Json(nullptr);
                      }};
};

}  // namespace qov::testing
