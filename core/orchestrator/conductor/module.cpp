// The conductor's functions as `qov-server call core.orchestrator.conductor <fn>` reaches them.
//
// Each call works on a conductor of its own over the server's agent runtime (none while the runtime is not
// started), so state kept between calls of one run (the plan id, the delegation counter) starts afresh. An
// executor crosses as the name of a registered function, {"module": ..., "function": ...}, called with the
// keywords `agent` and `context` and answering an AgentResult.
#include "core/orchestrator/conductor/conductor.h"
#include "core/orchestrator/conductor/internal.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::orchestrator::conductor {

namespace {

// get_runtime throwing py::RuntimeError is taken to mean the runtime is not started. rt then stays
// empty and the conductor is built from runtime_of an empty pointer.
std::unique_ptr<Conductor> conductor_for_call() {
  std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> rt;
  try {
    rt = core::runtime::orchestrator::get_runtime();
  } catch (const py::RuntimeError&) {
    // Not started: the conductor goes without the runtime's components.
  }
  return std::make_unique<Conductor>(runtime_of(std::move(rt)));
}

// A registered module function standing in for the caller's executor.
class RegistryExecutor : public AgentExecutor {
 public:
  // Holds only the two names. The function is looked up on each run, so it need not be registered
  // when the executor is made.
  RegistryExecutor(std::string module, std::string function)
      : module_(std::move(module)), function_(std::move(function)) {}
  // The stop token is not passed to the registered function. A phase stop or the deadline in
  // _safe_execute is therefore acted on only after the function returns.
  AgentResult run(const Agent& agent, const std::vector<std::string>& context, std::stop_token) override {
    const sdk::Function* f = sdk::Registry::instance().find(module_, function_);
    // A missing entry and an empty function object both count as not registered.
    if (!f || !*f) throw py::RuntimeError("executor " + module_ + "." + function_ + " is not registered");
    sdk::Args args;
    // The agent goes through to_json for Agent, so the keys of its original record travel with it.
    args.keywords = Json{{"agent", agent}, {"context", context}};
    Json answer = (*f)(args);
    // The answer is read by from_json for AgentResult, which raises unless it is an object whose
    // fields have the right types.
    return answer.get<AgentResult>();
  }

 private:
  std::string module_, function_;
};

// Only an object whose "module" and "function" are both strings is accepted, and other keys are
// ignored. Anything else, a bare string included, is a TypeError.
std::unique_ptr<AgentExecutor> executor_of(const Json& value) {
  if (value.is_object()) {
    auto m = value.find("module");
    auto f = value.find("function");
    if (m != value.end() && f != value.end() && m->is_string() && f->is_string()) {
      return std::make_unique<RegistryExecutor>(m->get<std::string>(), f->get<std::string>());
    }
  }
  throw py::TypeError(
      "executor must name a registered function: {\"module\": \"<dotted.module>\", \"function\": \"<name>\"}");
}

// Phase numbers become string keys because JSON object keys are strings; phase 3 becomes "3".
Json phases_json(const PhaseGrouping& phases) {
  Json out = Json::object();
  for (const auto& [phase, members] : phases) out[std::to_string(phase)] = members;
  return out;
}

// Rebuilds the module's tables for callers: ROLE_PRIORITY and _WORK_PHASES from their row lists,
// PHASE_GATES keyed by the phase as a string, and the three patterns as their raw regex text.
Json constants() {
  Json priority = Json::object();
  for (const auto& [role, phase] : role_priority_rows()) priority[role] = phase;
  Json work = Json::object();
  for (const auto& [role, phase] : work_phase_rows()) work[role] = phase;
  Json gates = Json::object();
  for (const auto& [phase, gate] : PHASE_GATES) gates[std::to_string(phase)] = gate;
  return Json{{"ROLE_PRIORITY", priority},
              {"_WORK_PHASES", work},
              {"PHASE_GATES", gates},
              {"MAX_REINVOCATION_ROUNDS", MAX_REINVOCATION_ROUNDS},
              {"MAX_DELEGATION_DEPTH", MAX_DELEGATION_DEPTH},
              {"FALLBACK_ORDER", FALLBACK_ORDER},
              {"_default_order", _default_order},
              {"INVOKE_PATTERN", INVOKE_PATTERN},
              {"DELEGATE_PATTERN", DELEGATE_PATTERN},
              {"REPLY_PATTERN", REPLY_PATTERN}};
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  using sdk::StrictInt;
  using sdk::TruncatedInt;
  using Agents = std::vector<Agent>;
  using Texts = std::vector<std::string>;
  using PlanId = std::optional<std::string>;
  // phase_of accepts a null role, read as "", which lands on UNKNOWN_ROLE_PHASE. The AgentResult
  // and PhaseResult entries only pass their argument through the JSON forms, which check types and
  // fill defaults.
  return {
      "core.orchestrator.conductor",
      {
          def("constants", [] { return constants(); }),
          def("phase_of", [](const std::optional<std::string>& role) { return phase_of(role); },
              arg("role") = nullptr),
          def("AgentResult", [](const AgentResult& fields) { return fields; }, arg("fields")),
          def("PhaseResult", [](const PhaseResult& fields) { return fields; }, arg("fields")),
          def("all_file_results", [](const PhaseResult& self) { return self.all_file_results(); }, arg("self")),
          def("all_responses", [](const PhaseResult& self) { return self.all_responses(); }, arg("self")),
          def("all_reinvocations", [](const PhaseResult& self) { return self.all_reinvocations(); }, arg("self")),
          def("all_delegations", [](const PhaseResult& self) { return self.all_delegations(); }, arg("self")),

          def("create_phases",
              [](const Agents& agents) { return phases_json(conductor_for_call()->create_phases(agents)); },
              arg("agents")),
          // The plan's, the gate's and the checkpoint's integers take any number, a fraction dropped.
          def("create_plan",
              [](const std::string& task, const Agents& agents, TruncatedInt project_id,
                 const std::string& correlation_id) {
                auto id = conductor_for_call()->create_plan(task, agents, project_id, correlation_id);
                // A plan that could not be made comes back as null, not as an empty string.
                return id ? Json(*id) : Json(nullptr);
              },
              arg("task"), arg("agents"), arg("project_id"), arg("correlation_id")),

          def("check_gate",
              [](TruncatedInt priority, TruncatedInt project_id, const Json& context) {
                // context may be absent (null) or an object. Anything else is refused, naming the
                // parameter "context" and the type "dict".
                if (!context.is_null() && !context.is_object()) sdk::raise_argument_type("context", "dict", context);
                return conductor_for_call()->check_gate(priority, project_id, context);
              },
              arg("priority"), arg("project_id"), arg("context") = nullptr),
          def("save_checkpoint",
              [](TruncatedInt project_id, const std::string& correlation_id, TruncatedInt completed_phase,
                 const std::vector<TruncatedInt>& completed_agent_ids, const Texts& context,
                 const std::string& task_prompt) {
                // The ids arrive as TruncatedInt and are copied into plain int64_t values for the
                // conductor.
                const std::vector<int64_t> ids(completed_agent_ids.begin(), completed_agent_ids.end());
                conductor_for_call()->save_checkpoint(project_id, correlation_id, completed_phase, ids, context,
                                                      task_prompt);
              },
              arg("project_id"), arg("correlation_id"), arg("completed_phase"), arg("completed_agent_ids"),
              arg("context"), arg("task_prompt") = ""),
          def("load_checkpoint",
              [](const std::string& correlation_id) { return conductor_for_call()->load_checkpoint(correlation_id); },
              arg("correlation_id")),
          def("complete_checkpoint",
              [](const std::string& correlation_id) { conductor_for_call()->complete_checkpoint(correlation_id); },
              arg("correlation_id")),

          def("execute_phase",
              [](const Agents& agents, const Json& executor, const Texts& context) {
                // The executor is built before the conductor, so a malformed executor value fails
                // before the runtime is looked up.
                auto run = executor_of(executor);
                return conductor_for_call()->execute_phase(agents, *run, context);
              },
              arg("agents"), arg("executor"), arg("context")),
          def("_safe_execute",
              [](const Agent& agent, const Json& executor, const Texts& context) {
                auto run = executor_of(executor);
                // A default-constructed std::stop_token never reports a stop, so this call is
                // never Cancelled by its caller; it can still time out.
                return conductor_for_call()->_safe_execute(agent, *run, context, {});
              },
              arg("agent"), kw_only(), arg("executor"), arg("context")),
          def("_run_provider_group",
              [](const Agents& agents, const Json& executor, const Texts& context) {
                auto run = executor_of(executor);
                // The same token rule holds here: the agents run in turn with 2 s pauses, each
                // through _safe_execute.
                return conductor_for_call()->_run_provider_group(agents, *run, context, {});
              },
              arg("agents"), kw_only(), arg("executor"), arg("context")),

          def("post_phase_process",
              [](const std::vector<AgentResult>& phase_results, const Agents& all_agents) {
                return conductor_for_call()->post_phase_process(phase_results, all_agents);
              },
              arg("phase_results"), arg("all_agents")),
          def("check_unread_messages",
              [](StrictInt project_id, const Agents& agents) {
                // Keys are agent ids as strings, only for listed agents that the conductor
                // returned a count for. An agent listed twice writes the same key twice with the
                // same value.
                Json out = Json::object();
                auto counts = conductor_for_call()->check_unread_messages(project_id, agents);
                for (const auto& a : agents) {
                  if (auto it = counts.find(a.id); it != counts.end()) out[std::to_string(a.id)] = it->second;
                }
                return out;
              },
              arg("project_id"), arg("agents")),
          def("mark_agent_running",
              [](const PlanId& plan_id, StrictInt agent_id) {
                // Each of these plan updates runs on its own conductor, with the plan id supplied
                // by the caller rather than taken from an earlier call.
                conductor_for_call()->mark_agent_running(plan_id, agent_id);
              },
              arg("plan_id"), arg("agent_id")),
          def("mark_agent_completed",
              [](const PlanId& plan_id, StrictInt agent_id, const std::string& result) {
                conductor_for_call()->mark_agent_completed(plan_id, agent_id, result);
              },
              arg("plan_id"), arg("agent_id"), arg("result") = ""),
          def("mark_agent_failed",
              [](const PlanId& plan_id, StrictInt agent_id, const std::string& error) {
                conductor_for_call()->mark_agent_failed(plan_id, agent_id, error);
              },
              arg("plan_id"), arg("agent_id"), arg("error") = ""),
          def("redelegate_failed_task",
              [](const PlanId& plan_id, StrictInt failed_agent_id, StrictInt new_agent_id, const std::string& reason) {
                conductor_for_call()->redelegate_failed_task(plan_id, failed_agent_id, new_agent_id, reason);
              },
              arg("plan_id"), arg("failed_agent_id"), arg("new_agent_id"), arg("reason") = ""),

          def("extract_reinvocations",
              [](const std::string& response, const Agents& all_agents) {
                // Extraction only reads the response; nothing is run or sent.
                return conductor_for_call()->extract_reinvocations(response, all_agents);
              },
              arg("response"), arg("all_agents")),
          def("execute_reinvocations",
              [](const std::vector<ReinvokeRequest>& reinvocations, const Json& executor, const Texts& context) {
                auto run = executor_of(executor);
                // Requests arrive through from_json for ReinvokeRequest, so a request without
                // "agent" or "reason" is a KeyError before anything runs.
                return conductor_for_call()->execute_reinvocations(reinvocations, *run, context);
              },
              arg("reinvocations"), arg("executor"), arg("context")),
          def("extract_delegations",
              [](const std::string& response, const Agents& all_agents, StrictInt from_agent_id) {
                return conductor_for_call()->extract_delegations(response, all_agents, from_agent_id);
              },
              arg("response"), arg("all_agents"), arg("from_agent_id")),
          def("execute_delegations",
              [](const std::vector<DelegateRequest>& delegations, const Json& executor, const Texts& context,
                 StrictInt project_id) {
                auto run = executor_of(executor);
                // Delegations arrive through from_json for DelegateRequest, which requires
                // "agent", "task" and "from_agent_id".
                return conductor_for_call()->execute_delegations(delegations, *run, context, project_id);
              },
              arg("delegations"), arg("executor"), arg("context"), arg("project_id")),
          def("extract_replies",
              [](const std::string& response, const Agents& all_agents, StrictInt from_agent_id) {
                // from_agent_id is only recorded on each reply; the target comes from the marker's
                // name.
                return conductor_for_call()->extract_replies(response, all_agents, from_agent_id);
              },
              arg("response"), arg("all_agents"), arg("from_agent_id")),
          def("process_replies",
              [](const std::vector<ReplyRecord>& replies, StrictInt project_id) {
                // When the conductor has no message bus, this call does nothing.
                conductor_for_call()->process_replies(replies, project_id);
              },
              arg("replies"), arg("project_id")),

          def("run_team",
              [](const Agents& agents, const Json& executor, const std::string& task, TruncatedInt project_id,
                 const std::string& correlation_id, const Texts& context, bool resume) {
                auto run = executor_of(executor);
                TeamRunOptions options;
                options.task = task;
                options.project_id = project_id;
                options.correlation_id = correlation_id;
                options.context = context;
                options.resume = resume;
                // The conductor is held in c for the whole team run, so one conductor serves every
                // phase of it.
                auto c = conductor_for_call();
                TeamRun r = run_team(*c, agents, *run, options);
                // An absent plan id or refused gate becomes null; the other fields go through
                // their own JSON forms.
                return Json{{"plan_id", r.plan_id ? Json(*r.plan_id) : Json(nullptr)},
                            {"phases", r.phases},
                            {"extra_results", r.extra_results},
                            {"dag_mutations", r.dag_mutations},
                            {"refused_gate", r.refused_gate ? Json(*r.refused_gate) : Json(nullptr)},
                            {"resumed_after_phase", r.resumed_after_phase}};
              },
              arg("agents"), arg("executor"), kw_only(), arg("task") = "", arg("project_id") = 0,
              arg("correlation_id") = "", arg("context") = Json::array(), arg("resume") = true),
      },
      {},
      nullptr};
}

}  // namespace core::orchestrator::conductor
