/*
 * Owns the process-wide agent runtime. A RuntimeOrchestrator wires every component to one event
 * bus and an optional database, and a single atomic shared pointer holds the instance that
 * get_runtime hands out. init_runtime publishes a new instance before starting it. start loads the
 * stores in a fixed order and records their counts, which summary reports.
 */
#include "core/runtime/orchestrator/orchestrator.h"

#include <atomic>

#include "sdk/database.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"

namespace core::runtime::orchestrator {

namespace {

std::atomic<std::shared_ptr<RuntimeOrchestrator>>& singleton() {
  static std::atomic<std::shared_ptr<RuntimeOrchestrator>> runtime;
  return runtime;
}

}  // namespace

// Construction follows declaration order, so `events` exists before any component receives its
// address. The fallback chain gets three providers and a retry policy of 3 attempts, with delays
// from 2.0 up to 30.0.
RuntimeOrchestrator::RuntimeOrchestrator(SessionFactory session_factory)
    : _session_factory(std::move(session_factory)),
      events(),
      audit(&events, _session_factory),
      memory(&events, _session_factory),
      bus(&events, _session_factory),
      artifacts(&events, _session_factory),
      gates(&events),
      checkpoints(&events, _session_factory),
      delegator(&events),
      learning(&events, _session_factory),
      fallback({"claude", "openai", "ollama"},
               sdk::runtime::RetryPolicy{.max_attempts = 3, .base_delay = 2.0, .max_delay = 30.0}, &events) {}

void RuntimeOrchestrator::start() {
  audit.start();
  Counts counts;
  counts.memory = memory.load_from_db();
  counts.checkpoints = checkpoints.load_from_db();
  counts.lessons = learning.load_from_db();
  counts.artifacts = artifacts.load_from_db();
  qov::log::get("qov.runtime")
      .info(py::percent_format("Qov Agent Runtime initialized (memory=%d, checkpoints=%d, lessons=%d, artifacts=%d)",
                               {counts.memory, counts.checkpoints, counts.lessons, counts.artifacts}));
  // The counts become visible only after all four loads have returned; a throwing load leaves
  // loaded() empty.
  std::lock_guard lock(mu_);
  loaded_ = counts;
}

void RuntimeOrchestrator::cleanup_project(int64_t project_id) {
  memory.clear_project(project_id);
  bus.clear_project(project_id);
  artifacts.clear_project(project_id);
  learning.clear_project(project_id);
}

std::optional<RuntimeOrchestrator::Counts> RuntimeOrchestrator::loaded() const {
  std::lock_guard lock(mu_);
  return loaded_;
}

Json RuntimeOrchestrator::summary() const {
  auto counts = loaded();
  Json out = Json::object();
  out["database"] = _session_factory ? Json(_session_factory->file().string()) : Json(nullptr);
  out["started"] = counts.has_value();
  out["counts"] = counts ? Json{{"memory", counts->memory},
                                {"checkpoints", counts->checkpoints},
                                {"lessons", counts->lessons},
                                {"artifacts", counts->artifacts}}
                         : Json(nullptr);
  return out;
}

std::shared_ptr<RuntimeOrchestrator> init_runtime(SessionFactory session_factory) {
  auto runtime = std::make_shared<RuntimeOrchestrator>(std::move(session_factory));
  // Because the runtime is published first, a failing start() still leaves it as the shared one,
  // with started false.
  singleton().store(runtime);
  runtime->start();
  return runtime;
}

std::shared_ptr<RuntimeOrchestrator> get_runtime() {
  auto runtime = singleton().load();
  if (!runtime) {
    throw py::RuntimeError("Agent runtime not initialized. Call init_runtime() during application startup.");
  }
  return runtime;
}

void reset_runtime_for_testing() { singleton().store(nullptr); }

}  // namespace core::runtime::orchestrator
