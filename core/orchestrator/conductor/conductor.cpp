// The conductor's set-up, plan, gates, checkpoints, and what follows a phase.
#include "core/orchestrator/conductor/conductor.h"

#include <condition_variable>
#include <mutex>

#include "core/orchestrator/conductor/internal.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/checkpoint_store.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/task_delegator.h"

namespace core::orchestrator::conductor {

using sdk::runtime::TaskStatus;

// ---- What the conductor runs on -------------------------------------------------------------------------------------

ConductorRuntime runtime_of(std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> runtime) {
  // A null orchestrator gives an all-null runtime, so the conductor skips plan, gate, bus and
  // checkpoint work.
  ConductorRuntime out;
  if (!runtime) return out;
  out.delegator = &runtime->delegator;
  out.gates = &runtime->gates;
  out.bus = &runtime->bus;
  out.checkpoints = &runtime->checkpoints;
  // The shared pointer is moved last: the four raw pointers are read through it first, and owner
  // then keeps the orchestrator they point into alive.
  out.owner = std::move(runtime);
  return out;
}

namespace {

// The default clock when ConductorOptions gives none.
class SteadyClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so the wait ends only when the duration runs out or stop is
    // requested; spurious wakeups re-check it and keep waiting. The local mutex and condition
    // variable exist only to get this stop-aware timed wait.
    cv.wait_for(lock, stop, duration, [] { return false; });
    // True after a full wait, false whenever stop was requested, even if that came just as the
    // time ran out.
    return !stop.stop_requested();
  }
};

// Guards pipeline_installed, which may be installed and read from different threads.
std::mutex pipeline_mu;
std::shared_ptr<const Pipeline> pipeline_installed;

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  // One instance shared by every conductor, created on the first call.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

void install_pipeline(std::shared_ptr<const Pipeline> pipeline) {
  std::lock_guard lock(pipeline_mu);
  pipeline_installed = std::move(pipeline);
}

std::shared_ptr<const Pipeline> installed_pipeline() {
  std::lock_guard lock(pipeline_mu);
  // The copy is taken under the lock, so the caller keeps that pipeline alive even if another is
  // installed afterwards.
  return pipeline_installed;
}

std::string error_text(const std::exception& e) { return e.what(); }

// ---- Construction -----------------------------------------------------------------------------------------------------

Conductor::Conductor(ConductorRuntime runtime, ConductorOptions options)
    : _rt(std::move(runtime)), _options(std::move(options)) {
  // Null pointers make the matching operations no-ops.
  _delegator = _rt.delegator;
  _gates = _rt.gates;
  _bus = _rt.bus;
  _checkpoints = _rt.checkpoints;
  // The pipeline helpers' agent message bus and checkpoint manager: both or neither.
  auto helpers = pipeline();
  // Both factories must be set; otherwise neither object is made and message_bus() and
  // checkpoint_manager() return null.
  if (helpers && helpers->make_message_bus && helpers->make_checkpoint_manager) {
    _message_bus = helpers->make_message_bus();
    _checkpoint_mgr = helpers->make_checkpoint_manager();
  }
}

std::shared_ptr<const Pipeline> Conductor::pipeline() const {
  // Without its own pipeline the conductor looks up the installed one at each use, so a later
  // install_pipeline also reaches conductors already built.
  return _options.pipeline ? _options.pipeline : installed_pipeline();
}

Clock& Conductor::clock() const { return _options.clock ? *_options.clock : *steady_clock(); }

// ---- Phases and the plan ----------------------------------------------------------------------------------------------

PhaseGrouping Conductor::create_phases(const std::vector<Agent>& agents) const {
  PhaseGrouping out;
  // std::map keeps phases in ascending order, and agents keep their input order within a phase.
  // For example, roles in phases 2, 1, 2 give {1: [b], 2: [a, c]}.
  for (const auto& a : agents) out[phase_of(a.role)].push_back(a);
  return out;
}

std::optional<std::string> Conductor::create_plan(const std::string& task, const std::vector<Agent>& agents,
                                                  int64_t project_id, const std::string& correlation_id) {
  if (!_delegator) return std::nullopt;
  // The plan's parent description is the task passed through py::cut with a limit of 200.
  const std::string plan_id = _delegator->create_plan(project_id, py::cut(task, 200), correlation_id);
  // Each call replaces _plan_id, so the last plan created is the one reported.
  _plan_id = plan_id;
  const PhaseGrouping phases = create_phases(agents);
  std::vector<std::string> previous;
  for (const auto& [phase, members] : phases) {
    std::vector<std::string> current;
    for (const auto& a : members) {
      sdk::runtime::SubTask t;
      t.agent_id = a.id;
      // An agent without a role is described as "None".
      t.description = a.name + " (" + a.role.value_or("None") + ")";
      // Each subtask depends only on the subtasks of the phase just before it. For example, with
      // phases 1 (a, b) and 3 (c), c depends on a and b, and a and b depend on nothing.
      t.depends_on = previous;
      // Earlier phases get higher priority: phase 1 gives 99, and the unknown-role phase 99 gives
      // 1.
      t.priority = 100 - phase;
      current.push_back(_delegator->add_subtask(plan_id, std::move(t)).task_id);
    }
    previous = std::move(current);
  }
  logger().info("Execution plan " + plan_id + " created: " + std::to_string(phases.size()) + " phases, " +
                std::to_string(agents.size()) + " agents");
  return plan_id;
}

// ---- Gates and checkpoints --------------------------------------------------------------------------------------------

Json Conductor::check_gate(int64_t priority, int64_t project_id, const Json& context, std::stop_token stop) {
  auto gate = PHASE_GATES.find(priority);
  // Only priorities listed in PHASE_GATES have a gate; any other priority returns null without
  // asking the gates.
  if (gate == PHASE_GATES.end()) return nullptr;
  if (!_gates) return nullptr;
  const std::string& gate_type = gate->second;
  if (!_gates->is_enabled(project_id, gate_type)) return nullptr;
  logger().info("\u23f8\ufe0f  Gate check: " + gate_type + " (after priority phase " + std::to_string(priority) + ")");
  // Blocks until the user decides or stop is requested.
  auto decision = _gates->request_gate(project_id, gate_type, context, stop);
  // A stop during the wait becomes Cancelled, so a cancelled run is never read as a missing
  // decision.
  if (stop.stop_requested()) throw Cancelled();
  logger().info("  Gate " + gate_type + " resolved: approved=" +
                (decision ? (decision->approved ? "True" : "False") : "N/A"));
  // No decision gives null; otherwise the decision is converted by its JSON form.
  return decision ? Json(*decision) : Json(nullptr);
}

void Conductor::save_checkpoint(int64_t project_id, const std::string& correlation_id, int64_t completed_phase,
                                const std::vector<int64_t>& completed_agent_ids,
                                const std::vector<std::string>& context, const std::string& task_prompt) {
  if (!_checkpoints) return;
  sdk::runtime::RunCheckpoint c;
  c.project_id = project_id;
  c.correlation_id = correlation_id;
  // The completed phase number is kept in the checkpoint's agent_index field.
  c.agent_index = completed_phase;
  c.completed_agents = completed_agent_ids;
  // Only the last 20 context entries are saved. For example, 27 entries give from = 7, so entries
  // 7 to 26 are kept; with 20 or fewer, all are kept.
  const size_t from = context.size() > 20 ? context.size() - 20 : 0;
  c.context = Json{{"previous_outputs", std::vector<std::string>(context.begin() + from, context.end())}};
  c.task_prompt = task_prompt;
  _checkpoints->save(c);
  // Builds the "[1, 2, 3]" list used only in the debug line.
  std::string ids = "[";
  for (size_t i = 0; i < completed_agent_ids.size(); ++i) {
    if (i) ids += ", ";
    ids += std::to_string(completed_agent_ids[i]);
  }
  ids += "]";
  logger().debug("Checkpoint saved: phase=" + std::to_string(completed_phase) + ", agents=" + ids);
}

Json Conductor::load_checkpoint(const std::string& correlation_id) const {
  if (!_checkpoints) return nullptr;
  auto c = _checkpoints->load(correlation_id);
  // Null when the store has no checkpoint for this correlation id.
  return c ? Json(*c) : Json(nullptr);
}

void Conductor::complete_checkpoint(const std::string& correlation_id) {
  if (!_checkpoints) return;
  _checkpoints->mark_completed(correlation_id);
}

// ---- After a phase ----------------------------------------------------------------------------------------------------

std::vector<Json> Conductor::post_phase_process(const std::vector<AgentResult>& phase_results,
                                                const std::vector<Agent>& all_agents) {
  (void)all_agents;
  // Returns the DAG mutations of every non-empty response, in result order. Questions found by the
  // message bus are only counted and logged, not returned.
  std::vector<Json> mutations;
  for (const auto& r : phase_results) {
    if (r.response.empty()) continue;
    if (_message_bus) {
      auto questions = _message_bus->parse_questions(r.response, r.role);
      if (!questions.empty()) {
        logger().info("  \U0001F4AC " + std::to_string(questions.size()) + " agent questions from " + r.agent_name);
      }
    }
    auto helpers = pipeline();
    // Without the helpers or their parser, only mutation parsing is skipped for this result; its
    // questions were already handled above.
    if (!helpers || !helpers->parse_dag_mutations) continue;
    auto found = helpers->parse_dag_mutations(r.response, r.role);
    if (found.empty()) continue;
    mutations.insert(mutations.end(), found.begin(), found.end());
    logger().info("  \U0001F500 " + std::to_string(found.size()) + " DAG mutations from " + r.agent_name);
  }
  return mutations;
}

std::map<int64_t, int64_t> Conductor::check_unread_messages(int64_t project_id, const std::vector<Agent>& agents) {
  // Maps agent id to unread count, for agents with at least one message only; without a bus the
  // map is empty.
  std::map<int64_t, int64_t> out;
  if (!_bus) return out;
  for (const auto& a : agents) {
    const int64_t n = _bus->inbox_count(project_id, a.id);
    if (n > 0) out[a.id] = n;
  }
  return out;
}

namespace {

// The first of the agent's tasks in one of `states`, or nullopt.
std::optional<sdk::runtime::SubTask> first_task_in(sdk::runtime::TaskDelegator& delegator, const std::string& plan_id,
                                                   int64_t agent_id, std::initializer_list<TaskStatus> states) {
  // Tasks are scanned in the delegator's order, and the first task in any of the given states
  // wins; the order of `states` ranks nothing.
  for (const auto& t : delegator.agent_tasks(plan_id, agent_id)) {
    for (TaskStatus s : states) {
      if (t.status == s) return t;
    }
  }
  return std::nullopt;
}

}  // namespace

void Conductor::mark_agent_running(const std::optional<std::string>& plan_id, int64_t agent_id) {
  // mark_agent_running takes a Pending or Ready task, while completed and failed take a Running
  // one. So completing an agent that was never marked running finds nothing and does nothing.
  if (!plan_id || plan_id->empty() || !_delegator) return;
  if (auto t = first_task_in(*_delegator, *plan_id, agent_id, {TaskStatus::Pending, TaskStatus::Ready})) {
    _delegator->mark_running(*plan_id, t->task_id);
  }
}

void Conductor::mark_agent_completed(const std::optional<std::string>& plan_id, int64_t agent_id,
                                     const std::string& result) {
  if (!plan_id || plan_id->empty() || !_delegator) return;
  if (auto t = first_task_in(*_delegator, *plan_id, agent_id, {TaskStatus::Running})) {
    // The stored result is the text passed through py::cut with a limit of 500, as is the error in
    // mark_agent_failed.
    _delegator->mark_completed(*plan_id, t->task_id, py::cut(result, 500));
  }
}

void Conductor::mark_agent_failed(const std::optional<std::string>& plan_id, int64_t agent_id,
                                  const std::string& error) {
  if (!plan_id || plan_id->empty() || !_delegator) return;
  if (auto t = first_task_in(*_delegator, *plan_id, agent_id, {TaskStatus::Running})) {
    _delegator->mark_failed(*plan_id, t->task_id, py::cut(error, 500));
  }
}

void Conductor::redelegate_failed_task(const std::optional<std::string>& plan_id, int64_t failed_agent_id,
                                       int64_t new_agent_id, const std::string& reason) {
  if (!plan_id || plan_id->empty() || !_delegator) return;
  // Only a Failed task can be re-delegated; when there is none the call returns silently.
  auto t = first_task_in(*_delegator, *plan_id, failed_agent_id, {TaskStatus::Failed});
  if (!t) return;
  try {
    // A false answer means the task left the Failed state in the meantime; throwing sends it to
    // the same warning as any other failure.
    if (!_delegator->redelegate(*plan_id, t->task_id, new_agent_id, reason)) {
      throw py::RuntimeError("task " + t->task_id + " is no longer failed");
    }
    logger().info("Re-delegated task " + t->task_id + " from agent " + std::to_string(failed_agent_id) + " to " +
                  std::to_string(new_agent_id) + ": " + reason);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    logger().warning("Failed to redelegate: " + error_text(e));
  }
}

}  // namespace core::orchestrator::conductor
