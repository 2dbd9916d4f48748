// One phase: which agents still run, how (alone, one after another, or one thread per model provider), and how a
// failing or late agent is reported.
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "core/orchestrator/conductor/conductor.h"
#include "core/orchestrator/conductor/internal.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/runtime/task_delegator.h"

namespace core::orchestrator::conductor {

namespace {

// Builds the record for an agent that did not finish. It has an empty response, success false, the
// given error, and the role lower-cased, or empty when the agent has none.
AgentResult failed_result(const Agent& agent, const std::string& error) {
  AgentResult r;
  r.agent_id = agent.id;
  r.agent_name = agent.name;
  r.role = py::lower(agent.role.value_or(""));
  r.response = "";
  r.success = false;
  r.error = error;
  return r;
}

// This is the grouping key for parallel runs: the provider name lower-cased, so "OpenAI" and
// "openai" share one group. A missing or empty provider falls into the single group "unknown".
std::string provider_key(const Agent& agent) {
  if (!agent.llm_provider || agent.llm_provider->empty()) return "unknown";
  return py::lower(*agent.llm_provider);
}

}  // namespace

// Runs one agent under a deadline of kAgentTimeLimit (600,000 ms, ten minutes). A timeout or a
// crash becomes a failed AgentResult instead of an exception; only a stop of the phase escapes, as
// Cancelled.
AgentResult Conductor::_safe_execute(const Agent& agent, AgentExecutor& executor,
                                     const std::vector<std::string>& context, std::stop_token stop) {
  if (stop.stop_requested()) throw Cancelled();
  // The agent stops when the phase stops or its time is up.
  std::stop_source agent_stop;
  // Forwards a phase stop to agent_stop, so the executor watches one token that covers both the
  // phase and the deadline.
  std::stop_callback follow_phase(stop, [&agent_stop] { agent_stop.request_stop(); });
  std::atomic<bool> timed_out{false};
  Clock& timer = clock();
  // sleep_for returns true only when the full time passed without `finished` being requested. Only
  // then is the agent marked timed out and told to stop.
  std::jthread deadline([&](std::stop_token finished) {
    if (timer.sleep_for(kAgentTimeLimit, finished)) {
      timed_out = true;
      agent_stop.request_stop();
    }
  });

  std::optional<AgentResult> result;
  std::exception_ptr failure;
  try {
    result = executor.run(agent, context, agent_stop.get_token());
  } catch (...) {
    failure = std::current_exception();
  }
  // Wakes the deadline thread and joins it, so timed_out holds its final value and nothing the
  // thread captured by reference is touched after this frame ends.
  deadline.request_stop();
  deadline.join();

  // A phase stop wins over any outcome, even a result that finished.
  if (stop.stop_requested()) throw Cancelled();
  bool timeout = timed_out.load();
  std::string crash;
  // Once the deadline fired, what the executor threw is not inspected, including a Cancelled
  // raised in answer to the forwarded stop; the agent counts as timed out. A result returned after
  // the deadline fired is also reported as a timeout.
  if (failure && !timeout) {
    try {
      std::rethrow_exception(failure);
    } catch (const Cancelled&) {
      throw;
    } catch (const py::TimeoutError&) {
      timeout = true;
    } catch (const std::exception& e) {
      crash = error_text(e);
    } catch (...) {
      crash = "unknown error";
    }
  }
  if (timeout) {
    logger().warning("Agent " + agent.name + " timed out during parallel execution (10 min limit)");
    return failed_result(agent, kTimedOut);
  }
  if (failure) {
    logger().error("Agent " + agent.name + " crashed during parallel execution: " + crash);
    return failed_result(agent, crash);
  }
  return std::move(*result);
}

namespace {

// Runs the agents one at a time, sleeping `pause` before each agent except the first. sleep_for
// returning false means the stop came during the pause. For example, three agents with a 3,000 ms
// pause wait 6 s in all.
std::vector<AgentResult> run_in_turn(Conductor& conductor, Clock& clock, const std::vector<Agent>& agents,
                                     AgentExecutor& executor, const std::vector<std::string>& context,
                                     std::stop_token stop, std::chrono::milliseconds pause) {
  std::vector<AgentResult> out;
  for (size_t i = 0; i < agents.size(); ++i) {
    if (i > 0 && !clock.sleep_for(pause, stop)) throw Cancelled();
    out.push_back(conductor._safe_execute(agents[i], executor, context, stop));
  }
  return out;
}

}  // namespace

std::vector<AgentResult> Conductor::_run_provider_group(const std::vector<Agent>& agents, AgentExecutor& executor,
                                                        const std::vector<std::string>& context,
                                                        std::stop_token stop) {
  // Within one provider's group, agents are spaced kGroupPause (2 s) apart.
  return run_in_turn(*this, clock(), agents, executor, context, std::move(stop), kGroupPause);
}

// An empty list, or a list whose agents were all processed already, gives an empty result without
// logging a mode.
std::vector<AgentResult> Conductor::execute_phase(const std::vector<Agent>& agents, AgentExecutor& executor,
                                                  const std::vector<std::string>& context, std::stop_token stop) {
  if (agents.empty()) return {};

  std::vector<Agent> to_run;
  // With a delegator and a non-empty plan id, only the first task listed for an agent decides.
  // Pending or ready runs, completed or running is skipped, and any other state runs with a
  // warning. An agent with no task at all runs.
  if (_delegator && _plan_id && !_plan_id->empty()) {
    for (const auto& a : agents) {
      auto tasks = _delegator->agent_tasks(*_plan_id, a.id);
      if (tasks.empty()) {
        to_run.push_back(a);
        continue;
      }
      const std::string state = sdk::runtime::value_of(tasks.front().status);
      if (state == "pending" || state == "ready") {
        to_run.push_back(a);
      } else if (state == "completed" || state == "running") {
        logger().debug("Agent " + a.name + " already processed, skipping");
      } else {
        logger().warning("Agent " + a.name + " in unexpected state " + state + ", running anyway");
        to_run.push_back(a);
      }
    }
  } else {
    to_run = agents;
  }
  if (to_run.empty()) return {};

  if (to_run.size() == 1) {
    // A single agent runs unguarded, with the caller's own context: its error is the caller's.
    try {
      AgentResult r = executor.run(to_run.front(), context, stop);
      if (stop.stop_requested()) throw Cancelled();
      return {std::move(r)};
    } catch (...) {
      if (stop.stop_requested()) throw Cancelled();
      throw;
    }
  }

  const std::vector<std::string> shared_context = context;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::vector<Agent>>> groups;
  // Groups keep the order in which their providers first appear, and each group keeps agent order.
  // For A (openai), B (claude), C (OpenAI), the groups are openai [A, C] and claude [B].
  for (const auto& a : to_run) {
    names.push_back(a.name);
    const std::string key = provider_key(a);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) {
      groups.emplace_back(key, std::vector<Agent>{a});
    } else {
      it->second.push_back(a);
    }
  }
  const std::string names_line = py::join(", ", names);

  // With only one provider, every agent runs in turn with 3 s pauses instead of on threads.
  if (groups.size() == 1) {
    logger().info("  \u26a1 Staggered execution (single provider): " + names_line);
    return run_in_turn(*this, clock(), to_run, executor, shared_context, stop, kSingleProviderPause);
  }

  logger().info("  \u26a1 Parallel execution (multi-provider): " + names_line);
  std::vector<std::vector<AgentResult>> per_group(groups.size());
  std::vector<std::exception_ptr> failures(groups.size());
  {
    // One thread per provider group. Each thread writes only its own slot of per_group and
    // failures, so no lock is needed, and leaving the block joins every jthread.
    std::vector<std::jthread> threads;
    threads.reserve(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      threads.emplace_back([&, g] {
        try {
          per_group[g] = _run_provider_group(groups[g].second, executor, shared_context, stop);
        } catch (...) {
          failures[g] = std::current_exception();
        }
      });
    }
  }  // every group has ended here
  if (stop.stop_requested()) throw Cancelled();
  // The first failing group in group order supplies the exception, and the results of all other
  // groups are dropped.
  for (const auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
  std::vector<AgentResult> out;
  // Results come out group by group, so the example above yields A, C, B rather than the input
  // order.
  for (auto& results : per_group) {
    for (auto& r : results) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace core::orchestrator::conductor
