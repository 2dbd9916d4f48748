// A whole team run over the conductor's operations, in the order a task runner calls them.
#include <mutex>

#include "core/orchestrator/conductor/conductor.h"
#include "core/orchestrator/conductor/internal.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"

namespace core::orchestrator::conductor {

namespace {

// Builds the result reported for an agent whose run threw. Identity fields come from the agent, an
// absent role becomes "" (otherwise it is lowercased), success is false and error holds the given
// text; the response and marker requests stay at their defaults, so read_markers and
// deliver_replies skip it.
AgentResult failed_run(const Agent& agent, const std::string& error) {
  AgentResult r;
  r.agent_id = agent.id;
  r.agent_name = agent.name;
  r.role = py::lower(agent.role.value_or(""));
  r.success = false;
  r.error = error;
  return r;
}

// Marks each agent's task running in the plan as its run starts, and remembers who started.
class MarkingExecutor : public AgentExecutor {
 public:
  // Holds references only, so the conductor and inner executor must outlive it. run_team makes a
  // fresh one per phase, so started() lists just that phase's agents.
  MarkingExecutor(Conductor& conductor, AgentExecutor& inner) : conductor_(conductor), inner_(inner) {}
  AgentResult run(const Agent& agent, const std::vector<std::string>& context, std::stop_token stop) override {
    // The task is marked running before the run, so mark_results can later move it to completed or
    // failed.
    conductor_.mark_agent_running(conductor_.plan_id(), agent.id);
    {
      // The lock keeps started_ consistent when runs are started from more than one thread.
      std::lock_guard lock(mu_);
      started_.push_back(agent);
    }
    return inner_.run(agent, context, std::move(stop));
  }
  // Returns a copy taken under the lock, so the caller can read it while other runs still append.
  std::vector<Agent> started() const {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  Conductor& conductor_;
  AgentExecutor& inner_;
  mutable std::mutex mu_;
  std::vector<Agent> started_;
};

// Runs outside a phase (re-invocations, delegations) report an error as a failed result, as a phase does.
class GuardedExecutor : public AgentExecutor {
 public:
  explicit GuardedExecutor(AgentExecutor& inner) : inner_(inner) {}
  // Cancelled passes straight through so the whole run stops. A timeout or other error that
  // arrives after a stop was requested is also turned into Cancelled rather than recorded as an
  // agent failure. Otherwise a timeout becomes a failed result with kTimedOut, and any other error
  // is logged and becomes a failed result carrying its text.
  AgentResult run(const Agent& agent, const std::vector<std::string>& context, std::stop_token stop) override {
    try {
      // stop is copied here, not moved, because the handlers below still check it.
      return inner_.run(agent, context, stop);
    } catch (const Cancelled&) {
      throw;
    } catch (const py::TimeoutError&) {
      if (stop.stop_requested()) throw Cancelled();
      return failed_run(agent, kTimedOut);
    } catch (const std::exception& e) {
      if (stop.stop_requested()) throw Cancelled();
      logger().error("Agent " + agent.name + " crashed: " + error_text(e));
      return failed_run(agent, error_text(e));
    }
  }

 private:
  AgentExecutor& inner_;
};

// Fills the marker requests that the executor left empty from the response.
void read_markers(Conductor& conductor, AgentResult& r, const std::vector<Agent>& team) {
  // Requests the executor already supplied take precedence; only empty lists are parsed from the
  // response. Delegations also get the sender's id.
  if (!r.success || r.response.empty()) return;
  if (r.reinvoke_requests.empty()) r.reinvoke_requests = conductor.extract_reinvocations(r.response, team);
  if (r.delegate_requests.empty()) r.delegate_requests = conductor.extract_delegations(r.response, team, r.agent_id);
}

// Failed or empty results are skipped. Each reply is extracted with its sender's id and handed to
// the conductor for the project.
void deliver_replies(Conductor& conductor, const std::vector<AgentResult>& results, const std::vector<Agent>& team,
                     int64_t project_id) {
  for (const auto& r : results) {
    if (!r.success || r.response.empty()) continue;
    conductor.process_replies(conductor.extract_replies(r.response, team, r.agent_id), project_id);
  }
}

// A missing error text is recorded as "".
void mark_results(Conductor& conductor, const std::vector<AgentResult>& results) {
  for (const auto& r : results) {
    if (r.success) {
      conductor.mark_agent_completed(conductor.plan_id(), r.agent_id, r.response);
    } else {
      conductor.mark_agent_failed(conductor.plan_id(), r.agent_id, r.error.value_or(""));
    }
  }
}

}  // namespace

TeamRun run_team(Conductor& conductor, const std::vector<Agent>& agents, AgentExecutor& executor,
                 const TeamRunOptions& options, std::stop_token stop) {
  TeamRun out;
  // What the earlier phases said; every agent starts from the caller's texts and these.
  std::vector<std::string> outputs;
  // context is the caller's texts followed by everything in outputs; outputs alone is what gets
  // saved in the checkpoint.
  std::vector<std::string> context = options.context;
  auto add_outputs = [&](std::vector<std::string> lines) {
    for (auto& line : lines) {
      outputs.push_back(line);
      context.push_back(std::move(line));
    }
  };
  std::vector<int64_t> completed_ids;
  // Checkpoints are loaded, saved and completed only when a correlation id is given.
  const bool keyed = !options.correlation_id.empty();

  if (options.resume && keyed) {
    Json saved = conductor.load_checkpoint(options.correlation_id);
    // A checkpoint already marked completed is ignored, and the run starts from nothing. A missing
    // agent_index reads as -1.
    if (saved.is_object() && !saved.value("completed", false)) {
      out.resumed_after_phase = saved.value("agent_index", int64_t{-1});
      completed_ids = saved.value("completed_agents", std::vector<int64_t>{});
      // Only string entries of an array are taken; a missing or non-array list adds no lines.
      const Json& previous = saved["context"]["previous_outputs"];
      std::vector<std::string> lines;
      if (previous.is_array()) {
        for (const auto& o : previous) {
          if (o.is_string()) lines.push_back(o.get<std::string>());
        }
      }
      add_outputs(std::move(lines));
    }
  }

  const PhaseGrouping phases = conductor.create_phases(agents);
  out.plan_id = conductor.create_plan(options.task, agents, options.project_id, options.correlation_id);

  GuardedExecutor guarded(executor);
  for (const auto& [phase, members] : phases) {
    if (stop.stop_requested()) throw Cancelled();
    // Example: with resumed_after_phase 2, phases 1 and 2 are marked running and then completed
    // without running, and phase 3 runs with the checkpoint's outputs in context.
    if (phase <= out.resumed_after_phase) {
      // Done before the restart: the plan learns it, so the later phases' tasks become ready.
      for (const auto& a : members) {
        conductor.mark_agent_running(out.plan_id, a.id);
        conductor.mark_agent_completed(out.plan_id, a.id, "completed before the run resumed");
      }
      continue;
    }

    // This wraps the raw executor, not guarded, so an agent's error reaches execute_phase and the
    // handler below.
    MarkingExecutor marking(conductor, executor);
    PhaseResult pr;
    pr.priority = phase;
    try {
      pr.results = conductor.execute_phase(members, marking, context, stop);
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      // Only a phase with one agent to run ends with its agent's error: it takes that agent's place here too.
      if (stop.stop_requested()) throw Cancelled();
      auto started = marking.started();
      // With no agent started, the error is not an agent's and goes to the caller unchanged.
      if (started.empty()) throw;
      logger().error("Agent " + started.front().name + " crashed: " + error_text(e));
      pr.results = {failed_run(started.front(), error_text(e))};
    }
    // Plan status is recorded first. Markers are then filled so that post_phase_process and the
    // re-invocation and delegation steps see the requests parsed from responses.
    mark_results(conductor, pr.results);
    for (auto& r : pr.results) read_markers(conductor, r, agents);

    auto mutations = conductor.post_phase_process(pr.results, agents);
    out.dag_mutations.insert(out.dag_mutations.end(), mutations.begin(), mutations.end());
    deliver_replies(conductor, pr.results, agents, options.project_id);
    // The phase's outputs join context before the re-runs, so they see them.
    add_outputs(pr.all_responses());

    // Re-invocations, round after round while the re-runs ask for more.
    std::vector<ReinvokeRequest> requests = pr.all_reinvocations();
    // Rounds stop once a round asks for nothing or the limit is reached; requests left at the
    // limit are dropped. Re-runs only fill extra_results: they are not marked in the plan, not
    // post-processed and not counted in completed_ids or the gate's files.
    for (int64_t round = 0; round < MAX_REINVOCATION_ROUNDS && !requests.empty(); ++round) {
      // guarded turns a re-run's error into a failed result instead of ending the team run.
      PhaseResult rerun{phase, conductor.execute_reinvocations(requests, guarded, context, stop), nullptr};
      for (auto& r : rerun.results) read_markers(conductor, r, agents);
      deliver_replies(conductor, rerun.results, agents, options.project_id);
      add_outputs(rerun.all_responses());
      requests = rerun.all_reinvocations();
      out.extra_results.insert(out.extra_results.end(), rerun.results.begin(), rerun.results.end());
    }

    // Delegations: one pass per phase; the conductor's depth limit bounds the run.
    PhaseResult delegated{phase,
                          conductor.execute_delegations(pr.all_delegations(), guarded, context, options.project_id,
                                                        stop),
                          nullptr};
    // Delegations come only from the phase's own results. Delegated results get replies delivered
    // but are not read for markers.
    deliver_replies(conductor, delegated.results, agents, options.project_id);
    add_outputs(delegated.all_responses());
    out.extra_results.insert(out.extra_results.end(), delegated.results.begin(), delegated.results.end());

    // Only the phase's own successful agents are recorded; failed ones are left out of the
    // checkpoint's completed list.
    for (const auto& r : pr.results) {
      if (r.success) completed_ids.push_back(r.agent_id);
    }

    Json names = Json::array();
    for (const auto& a : members) names.push_back(a.name);
    pr.gate_decision = conductor.check_gate(
        phase, options.project_id, Json{{"phase", phase}, {"agents", names}, {"files", pr.all_file_results()}}, stop);
    // Refused only when the decision is an object whose "approved" is absent or false; a
    // non-object decision lets the run go on.
    const bool refused = pr.gate_decision.is_object() && !pr.gate_decision.value("approved", false);
    // The phase is stored before the callback, even when refused, so on_phase sees the kept
    // element.
    out.phases.push_back(pr);
    if (options.on_phase) options.on_phase(out.phases.back());
    if (refused) {
      out.refused_gate = PHASE_GATES.at(phase);
      // Returns without saving this phase's checkpoint or completing it, so a resume restarts from
      // the last approved phase.
      return out;
    }
    if (keyed) {
      // Saved after each approved phase with the phase number, every completed id so far and all
      // outputs, including any restored on resume.
      conductor.save_checkpoint(options.project_id, options.correlation_id, phase, completed_ids, outputs,
                                options.task);
    }
  }
  // Reached only when no gate refused; a completed checkpoint is ignored by a later resume.
  if (keyed) conductor.complete_checkpoint(options.correlation_id);
  return out;
}

}  // namespace core::orchestrator::conductor
