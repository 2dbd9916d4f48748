// Doubles for the conductor's tests: a clock that runs a thousand times faster than the wall clock, and an executor
// that plays a script per agent and records every run.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/orchestrator/conductor/conductor.h"
#include "lib/py/errors.h"

namespace core::orchestrator::conductor::testing {

using namespace std::chrono_literals;

// Virtual time: a pause of 3 s takes 3 ms, the 600 s limit 600 ms. now() reads in virtual time.
class FastClock : public Clock {
 public:
  static constexpr int kScale = 1000;
  FastClock() : start_(std::chrono::steady_clock::now()) {}
  std::chrono::steady_clock::time_point now() override {
    auto real = std::chrono::steady_clock::now() - start_;
    return start_ + real * kScale;
  }
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    {
      std::lock_guard lock(mu_);
      pauses_.push_back(duration);
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::microseconds>(duration) / kScale,
                [] { return false; });
    return !stop.stop_requested();
  }
  // The pauses asked for, 600 s deadlines included.
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  // Seconds of virtual time between two points.
  static double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mu_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// What an agent does when run.
struct Script {
  std::string response = "";           // default: "<name> done"
  std::string throw_error;             // throws py::ValueError with this text when set
  bool throw_timeout = false;          // throws py::TimeoutError
  bool wait_for_stop = false;          // blocks until its stop token is requested, then returns
  std::chrono::milliseconds work{0};   // real time the run takes
  std::vector<std::string> files;
  std::string after_start_of;          // waits (at most 60 s) until that agent has started
};

inline Script say(std::string response) {
  Script s;
  s.response = std::move(response);
  return s;
}
inline Script fail(std::string error) {
  Script s;
  s.throw_error = std::move(error);
  return s;
}
inline Script late() {
  Script s;
  s.throw_timeout = true;
  return s;
}
inline Script hang() {
  Script s;
  s.wait_for_stop = true;
  return s;
}
inline Script slow(std::chrono::milliseconds work) {
  Script s;
  s.work = work;
  return s;
}

struct Run {
  std::string agent;
  std::vector<std::string> context;
  const std::vector<std::string>* context_address = nullptr;
  std::chrono::steady_clock::time_point started, finished;
  bool saw_stop = false;
};

class ScriptedExecutor : public AgentExecutor {
 public:
  explicit ScriptedExecutor(Clock& clock) : clock_(clock) {}
  void script(const std::string& agent, Script s) { scripts_[agent] = std::move(s); }

  AgentResult run(const Agent& agent, const std::vector<std::string>& context, std::stop_token stop) override {
    Run r;
    r.agent = agent.name;
    r.context = context;
    r.context_address = &context;
    r.started = clock_.now();
    Script s;
    if (auto it = scripts_.find(agent.name); it != scripts_.end()) s = it->second;
    running_++;
    max_running_ = std::max(max_running_.load(), running_.load());
    {
      std::lock_guard lock(mu_);
      started_.push_back(agent.name);
    }
    started_cv_.notify_all();
    if (!s.after_start_of.empty()) {
      std::unique_lock lock(mu_);
      started_cv_.wait_for(lock, 60s, [&] {
        return std::find(started_.begin(), started_.end(), s.after_start_of) != started_.end();
      });
    }
    auto finish = [&] {
      running_--;
      r.finished = clock_.now();
      r.saw_stop = stop.stop_requested();
      std::lock_guard lock(mu_);
      runs_.push_back(r);
    };
    if (s.work.count() > 0) std::this_thread::sleep_for(s.work);
    if (s.wait_for_stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
    }
    if (!s.throw_error.empty()) {
      finish();
      throw py::ValueError(s.throw_error);
    }
    if (s.throw_timeout) {
      finish();
      throw py::TimeoutError("");
    }
    AgentResult out;
    out.agent_id = agent.id;
    out.agent_name = agent.name;
    out.role = agent.role.value_or("");
    out.response = s.response.empty() ? agent.name + " done" : s.response;
    out.file_results = s.files;
    finish();
    return out;
  }

  std::vector<Run> runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }
  Run run_of(const std::string& agent) const {
    std::lock_guard lock(mu_);
    for (const auto& r : runs_) {
      if (r.agent == agent) return r;
    }
    throw std::runtime_error(agent + " did not run");
  }
  int max_running() const { return max_running_; }
  // Waits (at most 60 s) until `n` runs have started; whether they had.
  bool wait_started(size_t n) {
    std::unique_lock lock(mu_);
    return started_cv_.wait_for(lock, std::chrono::seconds(60), [&] { return started_.size() >= n; });
  }

 private:
  Clock& clock_;
  std::map<std::string, Script> scripts_;
  mutable std::mutex mu_;
  std::vector<Run> runs_;
  std::vector<std::string> started_;
  std::condition_variable started_cv_;
  std::atomic<int> running_{0}, max_running_{0};
};

inline Agent agent(int64_t id, std::string name, std::optional<std::string> role = "developer",
                   std::optional<std::string> provider = std::nullopt) {
  Agent a;
  a.id = id;
  a.name = std::move(name);
  a.role = std::move(role);
  a.llm_provider = std::move(provider);
  return a;
}

inline std::vector<std::string> names_of(const std::vector<AgentResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.agent_name);
  return out;
}

}  // namespace core::orchestrator::conductor::testing
