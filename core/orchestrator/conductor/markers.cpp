// Agent markers: re-invocation ([INVOKE:), delegation ([DELEGATE:) and replies ([REPLY:).
#include "core/orchestrator/conductor/conductor.h"
#include "core/orchestrator/conductor/internal.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/task_delegator.h"

namespace core::orchestrator::conductor {

// Compiled with DOTALL, so a payload may run across lines. For "[INVOKE: Alice | fix the tests]"
// with INVOKE_PATTERN, group 1 gives "Alice" and group 2 "fix the tests". The hit keeps the name
// as written, while the team lookup ignores case.
std::vector<MarkerHit> find_markers(const char* pattern, const std::string& response, const std::vector<Agent>& team,
                                    const char* warning) {
  std::vector<MarkerHit> out;
  const auto compiled = py::re::compile(pattern, py::re::DOTALL);
  for (const auto& m : compiled.finditer(response)) {
    std::string name = py::strip(m.group(1));
    std::string payload = py::strip(m.group(2));
    const std::string wanted = py::lower(name);
    const Agent* found = nullptr;
    for (const auto& a : team) {
      if (py::lower(a.name) == wanted) {
        found = &a;
        break;
      }
    }
    // `warning` must contain "%s": otherwise find returns npos and replace throws. A target
    // missing from the team drops only that one marker; the rest still count.
    if (!found) {
      std::string line = warning;
      line.replace(line.find("%s"), 2, name);
      logger().warning(line);
      continue;
    }
    out.push_back(MarkerHit{found, std::move(name), std::move(payload)});
  }
  return out;
}

// ---- Re-invocation ----------------------------------------------------------------------------------------------------

std::vector<ReinvokeRequest> Conductor::extract_reinvocations(const std::string& response,
                                                              const std::vector<Agent>& all_agents) const {
  std::vector<ReinvokeRequest> out;
  // The reason is cut to 80 characters for the log only; the request keeps it whole.
  for (auto& hit : find_markers(INVOKE_PATTERN, response, all_agents, "  INVOKE target '%s' not found in team")) {
    logger().info("  \U0001F504 Re-invocation requested: " + hit.name + " (reason: " + py::cut(hit.payload, 80) + ")");
    out.push_back(ReinvokeRequest{*hit.agent, std::move(hit.name), std::move(hit.payload)});
  }
  return out;
}

namespace {

// The first request for each agent (by id), in order.
template <class Request>
std::vector<const Request*> first_per_agent(const std::vector<Request>& requests) {
  // Returns pointers into `requests`, so the result is valid only while that vector lives. For
  // requests to agent ids 3, 5, 3 it keeps the first request for 3 and the one for 5, in that
  // order.
  std::vector<const Request*> kept;
  for (const auto& r : requests) {
    bool seen = false;
    for (const Request* k : kept) seen = seen || k->agent.id == r.agent.id;
    if (!seen) kept.push_back(&r);
  }
  return kept;
}

}  // namespace

// Runs each re-invoked agent once, in request order and one after another, without the guard of
// _safe_execute. An executor error reaches the caller; it becomes Cancelled when a stop was
// requested.
std::vector<AgentResult> Conductor::execute_reinvocations(const std::vector<ReinvokeRequest>& reinvocations,
                                                          AgentExecutor& executor,
                                                          const std::vector<std::string>& context,
                                                          std::stop_token stop) {
  std::vector<AgentResult> out;
  if (reinvocations.empty()) return out;
  for (const ReinvokeRequest* r : first_per_agent(reinvocations)) {
    if (stop.stop_requested()) throw Cancelled();
    // Each run gets its own copy of the context with a section carrying the reason. The caller's
    // context and the other runs' contexts stay unchanged.
    std::vector<std::string> copy = context;
    copy.push_back("## Re-invocation\nYou have been re-invoked by a team member.\n**Reason:** " + r->reason +
                   "\n\nPlease address this request and update your work accordingly.");
    try {
      out.push_back(executor.run(r->agent, copy, stop));
    } catch (...) {
      if (stop.stop_requested()) throw Cancelled();
      throw;
    }
    if (stop.stop_requested()) throw Cancelled();
  }
  return out;
}

// ---- Delegation -------------------------------------------------------------------------------------------------------

std::vector<DelegateRequest> Conductor::extract_delegations(const std::string& response,
                                                            const std::vector<Agent>& all_agents,
                                                            int64_t from_agent_id) const {
  std::vector<DelegateRequest> out;
  for (auto& hit :
       find_markers(DELEGATE_PATTERN, response, all_agents, "  DELEGATE target '%s' not found in team")) {
    // from_agent_id appears only in this log and in the request record; the target is resolved
    // from the marker's name.
    logger().info("  \U0001F4CB Delegation requested: " + std::to_string(from_agent_id) + " \u2192 " + hit.name +
                  " (" + py::cut(hit.payload, 80) + ")");
    out.push_back(DelegateRequest{*hit.agent, std::move(hit.name), std::move(hit.payload), from_agent_id});
  }
  return out;
}

// Registers delegated tasks in the plan and then runs them. A call that pushes the depth past
// MAX_DELEGATION_DEPTH returns nothing, with nothing registered, sent or run.
std::vector<AgentResult> Conductor::execute_delegations(const std::vector<DelegateRequest>& delegations,
                                                        AgentExecutor& executor,
                                                        const std::vector<std::string>& context, int64_t project_id,
                                                        std::stop_token stop) {
  std::vector<AgentResult> out;
  if (delegations.empty()) return out;
  // Raised before anything waits, so calls in progress side by side each take their own step.
  const int64_t depth = ++_delegation_depth;
  if (depth > MAX_DELEGATION_DEPTH) {
    logger().warning("Max delegation depth (" + std::to_string(MAX_DELEGATION_DEPTH) +
                     ") reached, skipping further delegations");
    return out;
  }

  // Every delegation is registered, duplicates for one agent included, although only the first per
  // agent runs below. A failed registration is logged and the loop goes on, but Cancelled still
  // ends the call.
  if (_delegator && _plan_id && !_plan_id->empty()) {
    for (const auto& d : delegations) {
      try {
        sdk::runtime::SubTask t;
        t.agent_id = d.agent.id;
        t.description = "Delegated: " + py::cut(d.task, 200);
        t.priority = 50;
        // The subtask's metadata records who delegated it and the depth this call reached.
        t.metadata = Json{{"delegated_by", d.from_agent_id}, {"delegation_depth", depth}};
        _delegator->add_subtask(*_plan_id, std::move(t));
      } catch (const Cancelled&) {
        throw;
      } catch (const std::exception& e) {
        logger().warning("Failed to register delegation in DAG: " + error_text(e));
      }
    }
  }

  for (const DelegateRequest* d : first_per_agent(delegations)) {
    if (stop.stop_requested()) throw Cancelled();
    std::vector<std::string> copy = context;
    copy.push_back("## Delegated Task\nAgent #" + std::to_string(d->from_agent_id) +
                   " has delegated the following task to you:\n\n**Task:** " + d->task +
                   "\n\nPlease complete this specific task and report your results.");
    // The request message carries the task cut to 1,000 characters, while the agent's context
    // holds it whole. Only std::exception is swallowed here.
    if (_bus) {
      try {
        _bus->send(sdk::runtime::AgentMessage{sdk::runtime::MessageKind::REQUEST, project_id, d->from_agent_id,
                                              d->agent.id, "Delegated task", py::cut(d->task, 1000)});
      } catch (const std::exception&) {
        // The message only tells the agent; its run goes on without it.
      }
    }
    try {
      out.push_back(executor.run(d->agent, copy, stop));
    } catch (...) {
      if (stop.stop_requested()) throw Cancelled();
      throw;
    }
    if (stop.stop_requested()) throw Cancelled();
  }
  return out;
}

// ---- Replies ----------------------------------------------------------------------------------------------------------

std::vector<ReplyRecord> Conductor::extract_replies(const std::string& response, const std::vector<Agent>& all_agents,
                                                    int64_t from_agent_id) const {
  std::vector<ReplyRecord> out;
  // Replies are only collected here; process_replies sends them.
  for (auto& hit : find_markers(REPLY_PATTERN, response, all_agents, "  REPLY target '%s' not found in team")) {
    logger().info("  \U0001F4AC Reply: agent " + std::to_string(from_agent_id) + " \u2192 " + hit.name + " (" +
                  py::cut(hit.payload, 80) + ")");
    out.push_back(ReplyRecord{*hit.agent, std::move(hit.name), std::move(hit.payload), from_agent_id});
  }
  return out;
}

// With no replies or no bus, nothing happens. Each reply goes out as a RESPONSE with the answer
// cut to 2,000 characters, and a failed send is logged while the rest still go.
void Conductor::process_replies(const std::vector<ReplyRecord>& replies, int64_t project_id) {
  if (replies.empty() || !_bus) return;
  for (const auto& r : replies) {
    try {
      _bus->send(sdk::runtime::AgentMessage{sdk::runtime::MessageKind::RESPONSE, project_id, r.from_agent_id,
                                            r.agent.id, "Reply", py::cut(r.answer, 2000)});
    } catch (const std::exception& e) {
      logger().warning("Failed to deliver reply: " + error_text(e));
    }
  }
}

}  // namespace core::orchestrator::conductor
