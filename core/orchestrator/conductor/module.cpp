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

std::unique_ptr<Conductor> conductor_for_call() {
  std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> rt;
  try {
    rt = core::runtime::orchestrator::get_runtime();
  } catch (const py::RuntimeError&) {
    // Not started: the conductor goes without the runtime's components.
  }
  return std::make_unique<Conductor>(runtime_of(std::move(rt)));
}

std::vector<Agent> agents_of(const Json& value, const std::string& name) {
  if (!value.is_array()) sdk::raise_argument_type(name, "list", value);
  std::vector<Agent> out;
  for (const auto& item : value) {
    if (!item.is_object()) sdk::raise_argument_type(name, "list of StoreAgent", value);
    out.push_back(item.get<Agent>());
  }
  return out;
}

Agent agent_of(const Json& value, const std::string& name) {
  if (!value.is_object()) sdk::raise_argument_type(name, "StoreAgent", value);
  return value.get<Agent>();
}

template <class T>
std::vector<T> records_of(const Json& value, const std::string& name) {
  if (!value.is_array()) sdk::raise_argument_type(name, "list", value);
  std::vector<T> out;
  for (const auto& item : value) out.push_back(item.get<T>());
  return out;
}

std::vector<std::string> texts_of(const Json& value, const std::string& name) {
  return sdk::ArgTraits<std::vector<std::string>>::from(value, name);
}

// An id as isinstance(value, int) takes it (a bool is one).
int64_t strict_int(const Json& value, const std::string& name) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (!value.is_number_integer()) sdk::raise_argument_type(name, "int", value);
  return value.get<int64_t>();
}

std::optional<std::string> plan_id_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) sdk::raise_argument_type("plan_id", "str", value);
  return value.get<std::string>();
}

// A registered module function standing in for the caller's executor.
class RegistryExecutor : public AgentExecutor {
 public:
  RegistryExecutor(std::string module, std::string function)
      : module_(std::move(module)), function_(std::move(function)) {}
  AgentResult run(const Agent& agent, const std::vector<std::string>& context, std::stop_token) override {
    const sdk::Function* f = sdk::Registry::instance().find(module_, function_);
    if (!f || !*f) throw py::RuntimeError("executor " + module_ + "." + function_ + " is not registered");
    sdk::Args args;
    args.keywords = Json{{"agent", agent}, {"context", context}};
    Json answer = (*f)(args);
    return answer.get<AgentResult>();
  }

 private:
  std::string module_, function_;
};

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

Json phases_json(const PhaseGrouping& phases) {
  Json out = Json::object();
  for (const auto& [phase, members] : phases) out[std::to_string(phase)] = members;
  return out;
}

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

PhaseResult phase_result_of(const Json& self) { return self.get<PhaseResult>(); }

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  return {
      "core.orchestrator.conductor",
      {
          def("constants", [] { return constants(); }),
          def("phase_of", [](const Json& role) {
                if (!role.is_null() && !role.is_string()) sdk::raise_argument_type("role", "str", role);
                return phase_of(role.is_string() ? std::optional<std::string>(role.get<std::string>()) : std::nullopt);
              },
              arg("role") = nullptr),
          def("AgentResult", [](const Json& fields) { return Json(fields.get<AgentResult>()); }, arg("fields")),
          def("PhaseResult", [](const Json& fields) { return Json(fields.get<PhaseResult>()); }, arg("fields")),
          def("all_file_results", [](const Json& self) { return Json(phase_result_of(self).all_file_results()); },
              arg("self")),
          def("all_responses", [](const Json& self) { return Json(phase_result_of(self).all_responses()); },
              arg("self")),
          def("all_reinvocations", [](const Json& self) { return Json(phase_result_of(self).all_reinvocations()); },
              arg("self")),
          def("all_delegations", [](const Json& self) { return Json(phase_result_of(self).all_delegations()); },
              arg("self")),

          def("create_phases", [](const Json& agents) {
                return phases_json(conductor_for_call()->create_phases(agents_of(agents, "agents")));
              },
              arg("agents")),
          def("create_plan",
              [](const std::string& task, const Json& agents, const Json& project_id, const std::string& correlation_id) {
                auto team = agents_of(agents, "agents");
                const int64_t project = integer_value(project_id, "project_id");
                auto id = conductor_for_call()->create_plan(task, team, project, correlation_id);
                return id ? Json(*id) : Json(nullptr);
              },
              arg("task"), arg("agents"), arg("project_id"), arg("correlation_id")),

          def("check_gate",
              [](const Json& priority, const Json& project_id, const Json& context) {
                const int64_t phase = integer_value(priority, "priority");
                const int64_t project = integer_value(project_id, "project_id");
                if (!context.is_null() && !context.is_object()) sdk::raise_argument_type("context", "dict", context);
                return conductor_for_call()->check_gate(phase, project, context);
              },
              arg("priority"), arg("project_id"), arg("context") = nullptr),
          def("save_checkpoint",
              [](const Json& project_id, const std::string& correlation_id, const Json& completed_phase,
                 const Json& completed_agent_ids, const Json& context, const std::string& task_prompt) {
                const int64_t project = integer_value(project_id, "project_id");
                const int64_t phase = integer_value(completed_phase, "completed_phase");
                if (!completed_agent_ids.is_array()) {
                  sdk::raise_argument_type("completed_agent_ids", "list", completed_agent_ids);
                }
                std::vector<int64_t> ids;
                for (const auto& id : completed_agent_ids) ids.push_back(integer_value(id, "completed_agent_ids"));
                conductor_for_call()->save_checkpoint(project, correlation_id, phase, ids,
                                                      texts_of(context, "context"), task_prompt);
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
              [](const Json& agents, const Json& executor, const Json& context) {
                auto team = agents_of(agents, "agents");
                auto texts = texts_of(context, "context");
                auto run = executor_of(executor);
                return Json(conductor_for_call()->execute_phase(team, *run, texts));
              },
              arg("agents"), arg("executor"), arg("context")),
          def("_safe_execute",
              [](const Json& agent, const Json& executor, const Json& context) {
                auto a = agent_of(agent, "agent");
                auto texts = texts_of(context, "context");
                auto run = executor_of(executor);
                return Json(conductor_for_call()->_safe_execute(a, *run, texts, {}));
              },
              arg("agent"), kw_only(), arg("executor"), arg("context")),
          def("_run_provider_group",
              [](const Json& agents, const Json& executor, const Json& context) {
                auto team = agents_of(agents, "agents");
                auto texts = texts_of(context, "context");
                auto run = executor_of(executor);
                return Json(conductor_for_call()->_run_provider_group(team, *run, texts, {}));
              },
              arg("agents"), kw_only(), arg("executor"), arg("context")),

          def("post_phase_process",
              [](const Json& phase_results, const Json& all_agents) {
                auto results = records_of<AgentResult>(phase_results, "phase_results");
                auto team = agents_of(all_agents, "all_agents");
                return Json(conductor_for_call()->post_phase_process(results, team));
              },
              arg("phase_results"), arg("all_agents")),
          def("check_unread_messages",
              [](const Json& project_id, const Json& agents) {
                const int64_t project = strict_int(project_id, "project_id");
                auto team = agents_of(agents, "agents");
                Json out = Json::object();
                auto counts = conductor_for_call()->check_unread_messages(project, team);
                for (const auto& a : team) {
                  if (auto it = counts.find(a.id); it != counts.end()) out[std::to_string(a.id)] = it->second;
                }
                return out;
              },
              arg("project_id"), arg("agents")),
          def("mark_agent_running",
              [](const Json& plan_id, const Json& agent_id) {
                auto plan = plan_id_of(plan_id);
                conductor_for_call()->mark_agent_running(plan, strict_int(agent_id, "agent_id"));
              },
              arg("plan_id"), arg("agent_id")),
          def("mark_agent_completed",
              [](const Json& plan_id, const Json& agent_id, const std::string& result) {
                auto plan = plan_id_of(plan_id);
                conductor_for_call()->mark_agent_completed(plan, strict_int(agent_id, "agent_id"), result);
              },
              arg("plan_id"), arg("agent_id"), arg("result") = ""),
          def("mark_agent_failed",
              [](const Json& plan_id, const Json& agent_id, const std::string& error) {
                auto plan = plan_id_of(plan_id);
                conductor_for_call()->mark_agent_failed(plan, strict_int(agent_id, "agent_id"), error);
              },
              arg("plan_id"), arg("agent_id"), arg("error") = ""),
          def("redelegate_failed_task",
              [](const Json& plan_id, const Json& failed_agent_id, const Json& new_agent_id, const std::string& reason) {
                auto plan = plan_id_of(plan_id);
                conductor_for_call()->redelegate_failed_task(plan, strict_int(failed_agent_id, "failed_agent_id"),
                                                             strict_int(new_agent_id, "new_agent_id"), reason);
              },
              arg("plan_id"), arg("failed_agent_id"), arg("new_agent_id"), arg("reason") = ""),

          def("extract_reinvocations",
              [](const std::string& response, const Json& all_agents) {
                return Json(conductor_for_call()->extract_reinvocations(response, agents_of(all_agents, "all_agents")));
              },
              arg("response"), arg("all_agents")),
          def("execute_reinvocations",
              [](const Json& reinvocations, const Json& executor, const Json& context) {
                auto requests = records_of<ReinvokeRequest>(reinvocations, "reinvocations");
                auto texts = texts_of(context, "context");
                auto run = executor_of(executor);
                return Json(conductor_for_call()->execute_reinvocations(requests, *run, texts));
              },
              arg("reinvocations"), arg("executor"), arg("context")),
          def("extract_delegations",
              [](const std::string& response, const Json& all_agents, const Json& from_agent_id) {
                auto team = agents_of(all_agents, "all_agents");
                return Json(conductor_for_call()->extract_delegations(response, team,
                                                                      strict_int(from_agent_id, "from_agent_id")));
              },
              arg("response"), arg("all_agents"), arg("from_agent_id")),
          def("execute_delegations",
              [](const Json& delegations, const Json& executor, const Json& context, const Json& project_id) {
                auto requests = records_of<DelegateRequest>(delegations, "delegations");
                auto texts = texts_of(context, "context");
                const int64_t project = strict_int(project_id, "project_id");
                auto run = executor_of(executor);
                return Json(conductor_for_call()->execute_delegations(requests, *run, texts, project));
              },
              arg("delegations"), arg("executor"), arg("context"), arg("project_id")),
          def("extract_replies",
              [](const std::string& response, const Json& all_agents, const Json& from_agent_id) {
                auto team = agents_of(all_agents, "all_agents");
                return Json(
                    conductor_for_call()->extract_replies(response, team, strict_int(from_agent_id, "from_agent_id")));
              },
              arg("response"), arg("all_agents"), arg("from_agent_id")),
          def("process_replies",
              [](const Json& replies, const Json& project_id) {
                auto records = records_of<ReplyRecord>(replies, "replies");
                conductor_for_call()->process_replies(records, strict_int(project_id, "project_id"));
              },
              arg("replies"), arg("project_id")),

          def("run_team",
              [](const Json& agents, const Json& executor, const std::string& task, const Json& project_id,
                 const std::string& correlation_id, const Json& context, bool resume) {
                auto team = agents_of(agents, "agents");
                auto run = executor_of(executor);
                TeamRunOptions options;
                options.task = task;
                options.project_id = integer_value(project_id, "project_id");
                options.correlation_id = correlation_id;
                options.context = texts_of(context, "context");
                options.resume = resume;
                auto c = conductor_for_call();
                TeamRun r = run_team(*c, team, *run, options);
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
