// core.orchestrator.conductor — runs a team of agents phase by phase: agents whose roles share a phase run side by
// side (one thread per model provider), the phases run one after another, earlier phases feeding later ones.
//
// The records every caller shares (Agent, AgentResult, PhaseResult, the marker requests), the executor contract
// that runs one agent, and the Conductor with its operations. The caller (the assistant service's task runner)
// either drives the phases itself:
//
//   Conductor c(runtime_of(core::runtime::orchestrator::get_runtime()));
//   auto phases = c.create_phases(agents);
//   c.create_plan(task, agents, project_id, correlation_id);
//   for (auto& [priority, members] : phases) { auto results = c.execute_phase(members, executor, context, stop); ... }
//
// or hands the whole run to run_team(), which follows that order with the markers, gates and checkpoints.
//
// Logs on "qov.orchestrator".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk::runtime {
class TaskDelegator;
class ApprovalGate;
class MessageBus;
class CheckpointStore;
}  // namespace sdk::runtime

namespace core::runtime::orchestrator {
class RuntimeOrchestrator;
}

namespace core::orchestrator::conductor {

using qov::Json;

// ---- Records ------------------------------------------------------------------------------------------------------

// A team member as the server stores it. The conductor reads `id`, `name`, `role` and `llm_provider`; `record`
// keeps the whole stored member (model, prompt, ...) for the executor.
struct Agent {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> role;          // null or absent: nullopt
  std::optional<std::string> llm_provider;  // null or absent: nullopt
  Json record = Json::object();             // the member as given (its JSON form); may be empty

  bool operator==(const Agent&) const = default;
};

// An agent's request that a teammate runs once more ("[INVOKE: name | reason]").
struct ReinvokeRequest {
  Agent agent;             // the teammate found in the team
  std::string agent_name;  // the name as the marker wrote it, trimmed
  std::string reason;      // trimmed, whole

  bool operator==(const ReinvokeRequest&) const = default;
};

// An agent's hand-over of a task to a teammate ("[DELEGATE: name | task]").
struct DelegateRequest {
  Agent agent;
  std::string agent_name;
  std::string task;
  int64_t from_agent_id = 0;  // the agent whose response held the marker

  bool operator==(const DelegateRequest&) const = default;
};

// An agent's answer to a teammate's request ("[REPLY: name | answer]").
struct ReplyRecord {
  Agent agent;  // the agent the answer is for
  std::string agent_name;
  std::string answer;
  int64_t from_agent_id = 0;  // the answering agent

  bool operator==(const ReplyRecord&) const = default;
};

// The outcome of one agent's run within a phase.
struct AgentResult {
  int64_t agent_id = 0;
  std::string agent_name;
  std::string role;
  std::string response;
  std::vector<std::string> file_results;
  double duration_ms = 0.0;
  bool success = true;
  std::optional<std::string> error;
  std::optional<std::string> build_result;
  std::vector<ReinvokeRequest> reinvoke_requests;  // filled by whoever runs the agent, never by the conductor
  std::vector<DelegateRequest> delegate_requests;

  bool operator==(const AgentResult&) const = default;
};

// The outcome of one phase (one priority level).
struct PhaseResult {
  int64_t priority = 0;
  std::vector<AgentResult> results;
  Json gate_decision = nullptr;  // the approval gate's decision after this phase, or null

  // Each computed afresh on every call.
  std::vector<std::string> all_file_results() const;
  // "**<name> (<role>):**\n" and the first 12000 characters of each successful response.
  std::vector<std::string> all_responses() const;
  std::vector<ReinvokeRequest> all_reinvocations() const;
  std::vector<DelegateRequest> all_delegations() const;

  bool operator==(const PhaseResult&) const = default;
};

// Phases and the plan: phase number to the agents of that phase, in ascending phase order.
using PhaseGrouping = std::map<int64_t, std::vector<Agent>>;

// ---- The executor contract ----------------------------------------------------------------------------------------

// Runs one agent's whole turn (prompt, model call, file operations) and returns its result. Blocking; it may be
// called from several threads at once (one per model provider). It honours `stop`: once stop is requested it ends
// its run soon, by returning or by throwing (Cancelled or any error). A py::TimeoutError that it throws counts as
// the agent running out of time.
class AgentExecutor {
 public:
  virtual ~AgentExecutor() = default;
  virtual AgentResult run(const Agent& agent, const std::vector<std::string>& context, std::stop_token stop) = 0;
};

using ExecutorFunction =
    std::function<AgentResult(const Agent& agent, const std::vector<std::string>& context, std::stop_token stop)>;

// An executor over a plain function.
class FunctionExecutor : public AgentExecutor {
 public:
  explicit FunctionExecutor(ExecutorFunction fn) : fn_(std::move(fn)) {}
  AgentResult run(const Agent& agent, const std::vector<std::string>& context, std::stop_token stop) override {
    return fn_(agent, context, std::move(stop));
  }

 private:
  ExecutorFunction fn_;
};

// Thrown out of the conductor's operations when their stop token was requested: a cancelled run is never turned
// into a failed result. An executor may throw it too when it sees its stop token.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// ---- What the conductor runs on -----------------------------------------------------------------------------------

// The agent runtime's components that the conductor drives; each may be null (the conductor then skips what needs
// it). `owner` keeps them alive for as long as the conductor lives.
struct ConductorRuntime {
  std::shared_ptr<const void> owner;
  sdk::runtime::TaskDelegator* delegator = nullptr;
  sdk::runtime::ApprovalGate* gates = nullptr;
  sdk::runtime::MessageBus* bus = nullptr;
  sdk::runtime::CheckpointStore* checkpoints = nullptr;
};

// The four components of the server's runtime (every field null for a null runtime).
ConductorRuntime runtime_of(std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> runtime);

// Pauses and deadlines. The real one waits on the steady clock; tests give one that runs faster.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits `duration`; returns early with false once `stop` is requested.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};
std::shared_ptr<Clock> steady_clock();

// The agent message bus of the pipeline helpers: finds the questions an agent asks in its response.
class AgentMessageBus {
 public:
  virtual ~AgentMessageBus() = default;
  virtual std::vector<Json> parse_questions(const std::string& response, const std::string& role) = 0;
};

// The pipeline helpers' checkpoint manager: made with the conductor and handed out.
class CheckpointManager {
 public:
  virtual ~CheckpointManager() = default;
};

// The pipeline helpers. Any member may be empty: the conductor then goes without it, as without the helpers.
struct Pipeline {
  std::function<std::shared_ptr<AgentMessageBus>()> make_message_bus;
  std::function<std::shared_ptr<CheckpointManager>()> make_checkpoint_manager;
  std::function<std::vector<Json>(const std::string& response, const std::string& role)> parse_dag_mutations;
};

// The process's pipeline helpers (none until installed); a conductor made without its own looks them up here.
void install_pipeline(std::shared_ptr<const Pipeline> pipeline);
std::shared_ptr<const Pipeline> installed_pipeline();

struct ConductorOptions {
  std::shared_ptr<Clock> clock;                 // null: steady_clock()
  std::shared_ptr<const Pipeline> pipeline;     // null: installed_pipeline() at each use
};

// ---- The conductor ------------------------------------------------------------------------------------------------

class Conductor {
 public:
  explicit Conductor(ConductorRuntime runtime = {}, ConductorOptions options = {});
  Conductor(const Conductor&) = delete;
  Conductor& operator=(const Conductor&) = delete;

  AgentMessageBus* message_bus() const { return _message_bus.get(); }
  CheckpointManager* checkpoint_manager() const { return _checkpoint_mgr.get(); }
  const std::optional<std::string>& plan_id() const { return _plan_id; }
  int64_t delegation_depth() const { return _delegation_depth.load(); }

  // Phases and the plan.
  PhaseGrouping create_phases(const std::vector<Agent>& agents) const;
  // The plan id the task delegator returned, or nullopt without a delegator.
  std::optional<std::string> create_plan(const std::string& task, const std::vector<Agent>& agents,
                                         int64_t project_id, const std::string& correlation_id);

  // Gates and checkpoints. check_gate returns the decision ({"approved", ...}) or null; it waits for the user until
  // the decision comes or `stop` is requested (then Cancelled).
  Json check_gate(int64_t priority, int64_t project_id, const Json& context = nullptr, std::stop_token stop = {});
  void save_checkpoint(int64_t project_id, const std::string& correlation_id, int64_t completed_phase,
                       const std::vector<int64_t>& completed_agent_ids, const std::vector<std::string>& context,
                       const std::string& task_prompt = "");
  // The saved checkpoint of the run, or null.
  Json load_checkpoint(const std::string& correlation_id) const;
  void complete_checkpoint(const std::string& correlation_id);

  // One phase: one result per agent that ran. Cancelled when `stop` is requested.
  std::vector<AgentResult> execute_phase(const std::vector<Agent>& agents, AgentExecutor& executor,
                                         const std::vector<std::string>& context, std::stop_token stop = {});

  // After a phase.
  std::vector<Json> post_phase_process(const std::vector<AgentResult>& phase_results,
                                       const std::vector<Agent>& all_agents);
  std::map<int64_t, int64_t> check_unread_messages(int64_t project_id, const std::vector<Agent>& agents);
  void mark_agent_running(const std::optional<std::string>& plan_id, int64_t agent_id);
  void mark_agent_completed(const std::optional<std::string>& plan_id, int64_t agent_id, const std::string& result = "");
  void mark_agent_failed(const std::optional<std::string>& plan_id, int64_t agent_id, const std::string& error = "");
  void redelegate_failed_task(const std::optional<std::string>& plan_id, int64_t failed_agent_id,
                              int64_t new_agent_id, const std::string& reason = "");

  // Markers.
  std::vector<ReinvokeRequest> extract_reinvocations(const std::string& response,
                                                     const std::vector<Agent>& all_agents) const;
  std::vector<AgentResult> execute_reinvocations(const std::vector<ReinvokeRequest>& reinvocations,
                                                 AgentExecutor& executor, const std::vector<std::string>& context,
                                                 std::stop_token stop = {});
  std::vector<DelegateRequest> extract_delegations(const std::string& response, const std::vector<Agent>& all_agents,
                                                   int64_t from_agent_id) const;
  std::vector<AgentResult> execute_delegations(const std::vector<DelegateRequest>& delegations,
                                               AgentExecutor& executor, const std::vector<std::string>& context,
                                               int64_t project_id, std::stop_token stop = {});
  std::vector<ReplyRecord> extract_replies(const std::string& response, const std::vector<Agent>& all_agents,
                                           int64_t from_agent_id) const;
  void process_replies(const std::vector<ReplyRecord>& replies, int64_t project_id);

  // The two helpers of one execute_phase call, over that call's executor, context copy and stop token.
  AgentResult _safe_execute(const Agent& agent, AgentExecutor& executor, const std::vector<std::string>& context,
                            std::stop_token stop);
  std::vector<AgentResult> _run_provider_group(const std::vector<Agent>& agents, AgentExecutor& executor,
                                               const std::vector<std::string>& context, std::stop_token stop);

 private:
  std::shared_ptr<const Pipeline> pipeline() const;
  Clock& clock() const;

  ConductorRuntime _rt;
  sdk::runtime::TaskDelegator* _delegator = nullptr;
  sdk::runtime::ApprovalGate* _gates = nullptr;
  sdk::runtime::MessageBus* _bus = nullptr;
  sdk::runtime::CheckpointStore* _checkpoints = nullptr;
  std::optional<std::string> _plan_id;
  std::atomic<int64_t> _delegation_depth{0};  // raised before a delegation call's first wait
  std::shared_ptr<AgentMessageBus> _message_bus;
  std::shared_ptr<CheckpointManager> _checkpoint_mgr;
  ConductorOptions _options;
};

// ---- A whole run ----------------------------------------------------------------------------------------------------

struct TeamRunOptions {
  std::string task;                // the task's text (the plan's parent task, the checkpoint's prompt)
  int64_t project_id = 0;
  std::string correlation_id;      // the run's key for its plan and checkpoint
  std::vector<std::string> context;  // texts every agent starts with, before the earlier phases' outputs
  bool resume = true;              // skip the phases a saved checkpoint of this correlation id has completed
  // Called after each phase with its result (gate decision set), e.g. to stream progress.
  std::function<void(const PhaseResult&)> on_phase;
};

struct TeamRun {
  std::optional<std::string> plan_id;
  std::vector<PhaseResult> phases;           // the phases that ran, in order
  std::vector<AgentResult> extra_results;    // re-invocation and delegation runs, in run order
  std::vector<Json> dag_mutations;           // what the phases' responses asked of the task graph
  std::optional<std::string> refused_gate;   // the gate type the user refused; the run stopped after that phase
  int64_t resumed_after_phase = -1;          // the checkpoint's completed phase when the run resumed, else -1
};

// Runs the whole team: phases in ascending order, each agent's task marked in the plan, then the phase's
// re-invocations (at most MAX_REINVOCATION_ROUNDS rounds), delegations and replies, the phase gate (a refusal
// stops the run) and the checkpoint; the checkpoint is completed when every phase has run. Cancelled when `stop`
// is requested.
TeamRun run_team(Conductor& conductor, const std::vector<Agent>& agents, AgentExecutor& executor,
                 const TeamRunOptions& options, std::stop_token stop = {});

// ---- Constants ----------------------------------------------------------------------------------------------------

extern const std::map<std::string, int64_t> ROLE_PRIORITY;
extern const std::map<int64_t, std::string> PHASE_GATES;
inline constexpr int64_t MAX_REINVOCATION_ROUNDS = 3;
inline constexpr int64_t MAX_DELEGATION_DEPTH = 5;
inline constexpr int64_t UNKNOWN_ROLE_PHASE = 99;
extern const std::vector<std::string> _default_order;
extern const std::vector<std::string> FALLBACK_ORDER;  // QOV_FALLBACK_ORDER, read once at load
extern const char* const INVOKE_PATTERN;
extern const char* const DELEGATE_PATTERN;
extern const char* const REPLY_PATTERN;

// The phase of a role: ROLE_PRIORITY of the lower-cased role, the work's own phase for the roles that have
// instruction texts but no entry there, else 99.
int64_t phase_of(const std::optional<std::string>& role);

// JSON forms of the records (the marker requests carry their agent's JSON form under "agent").
void to_json(Json& j, const Agent& a);
void from_json(const Json& j, Agent& a);
void to_json(Json& j, const ReinvokeRequest& r);
void to_json(Json& j, const DelegateRequest& r);
void to_json(Json& j, const ReplyRecord& r);
void to_json(Json& j, const AgentResult& r);
void from_json(const Json& j, AgentResult& r);
void to_json(Json& j, const PhaseResult& p);
void from_json(const Json& j, PhaseResult& p);

// The records' names when a call's argument is of the wrong kind ("expected list of StoreAgent, got list").
inline const char* arg_type_name(const Agent*) { return "StoreAgent"; }
inline const char* arg_type_name(const AgentResult*) { return "AgentResult"; }
inline const char* arg_type_name(const PhaseResult*) { return "PhaseResult"; }

}  // namespace core::orchestrator::conductor
