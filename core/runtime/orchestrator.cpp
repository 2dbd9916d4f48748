/*
 * Builds the agent runtime as one object, keeps one shared instance in a process-wide atomic
 * pointer, and exposes it to the registry. init_runtime constructs a RuntimeOrchestrator,
 * publishes it, then calls start(). start() starts the audit log, loads each store, and records
 * their counts under a mutex, and summary reports those counts. The registry entries take JSON
 * arguments, open the database file by path when one is given, and convert a project id from any
 * JSON number to int64 before calling cleanup_project.
 */
#include "core/runtime/orchestrator.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "host/storage.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"

namespace core::runtime::orchestrator {

namespace {

// A function-local static, created on first use; loads and stores on it are atomic, so a reader
// gets either the old pointer or the new one.
std::atomic<std::shared_ptr<RuntimeOrchestrator>>& singleton() {
  static std::atomic<std::shared_ptr<RuntimeOrchestrator>> runtime;
  return runtime;
}

}  // namespace

// Members are built in declaration order, so `events` already exists when its address is handed to
// each component built after it.
RuntimeOrchestrator::RuntimeOrchestrator(SessionFactory session_factory)
    : _session_factory(std::move(session_factory)),
      events(),
      audit(_session_factory, &events),
      memory(&events, _session_factory),
      bus(&events, _session_factory),
      artifacts(&events, _session_factory),
      gates(&events),
      checkpoints(_session_factory),
      delegator(&events),
      learning(&events, _session_factory),
      fallback({"claude", "openai", "ollama"},
               host::runtime::RetryPolicy{.max_attempts = 3, .base_delay = 2.0, .max_delay = 30.0}, &events) {}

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
  // The lock covers only the stored counts; loaded_ is set only after every load above has
  // returned.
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
  // Null when the runtime has no database, otherwise the database file's path.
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
  // The runtime is published before start(), so if start() throws, get_runtime() still returns it
  // and its summary shows started as false.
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

// ---- Registry -------------------------------------------------------------------------------------------------

namespace {

constexpr const char* kTooLarge = "Python int too large to convert to C long";

// An integer argument as the runtime takes it: an int as it is, another number truncated toward zero.
int64_t project_id_arg(const Json& value) {
  // A boolean counts as 1 or 0.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {  // checked first: an unsigned number is also is_number_integer()
    // Values above INT64_MAX, such as 2^63, raise the same overflow message as an out-of-range
    // float.
    if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw py::OverflowError(kTooLarge);
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    // Truncation is toward zero: 3.7 gives 3, and -3.7 gives -3.
    double d = std::trunc(value.get<double>());
    if (std::isnan(d)) throw py::ValueError("cannot convert float NaN to integer");
    // The accepted range is [-2^63, 2^63); the upper bound is exclusive because 2^63 does not fit
    // in int64. Infinities also fail this check.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) throw py::OverflowError(kTooLarge);
    return static_cast<int64_t>(d);
  }
  raise_argument_type("project_id", "int", value);
}

}  // namespace

// Each entry checks its argument names and counts first, then answers with the runtime's summary
// or with null.
void register_functions(core::Registry& registry) {
  const std::string m = "core.runtime.orchestrator";
  // `session_factory` crosses the registry as the path of the database file, or null for none.
  registry.add(m, "init_runtime", [](const Args& a) {
    a.check("init_runtime", {"session_factory"}, 0, 0);
    SessionFactory db;
    // A null session_factory, like an absent one, leaves the runtime without a database.
    if (const Json* f = a.find(SIZE_MAX, "session_factory"); f && !f->is_null()) {
      if (!f->is_string()) raise_argument_type("session_factory", "str", *f);
      db = host::Database::open(f->get<std::string>());
    }
    return init_runtime(std::move(db))->summary();
  });
  registry.add(m, "get_runtime", [](const Args& a) {
    a.check("get_runtime", {}, 0, 0);
    return get_runtime()->summary();
  });
  registry.add(m, "cleanup_project", [](const Args& a) {
    a.check("cleanup_project", {"project_id"}, 1, 1);
    int64_t id = project_id_arg(a.require(0, "project_id", "cleanup_project"));
    get_runtime()->cleanup_project(id);
    return Json(nullptr);
  });
}

}  // namespace core::runtime::orchestrator
