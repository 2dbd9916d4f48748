// A run's team through the conductor, each agent with its system prompt and the configured provider.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>

#include "core/assistant/service/internal.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

#include "core/architect/providers.h"
#include "core/brief_phases/brief_phases.h"
#include "core/orchestrator/conductor/conductor.h"
#include "core/project_notes/project_notes.h"
#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/event_bus.h"

namespace core::assistant::service {

namespace conductor = core::orchestrator::conductor;
using core::brief_phases::BriefPhase;

namespace {

std::string system_prompt_of(const Json& agent, const std::string& brief, const std::filesystem::path& folder) {
  const std::string runtime_context = "The project folder, where every file you create goes: " + folder.string();
  if (const sdk::Function* build = other("core.prompt_assembly", "build_system_prompt")) {
    sdk::Args a;
    a.positional = Json::array({agent, brief});
    a.keywords["runtime_context"] = runtime_context;
    try {
      Json text = (*build)(a);
      if (text.is_string()) return text.get<std::string>();
    } catch (const std::exception& e) {
      log().warning("the system prompt of " + agent.value("name", "an agent") + " failed: " + sdk::describe_error(e));
    }
  }
  return "You are " + agent.value("name", "an agent") + ", working as " + agent.value("role", "developer") +
         " in Qov's team. Create each file with a [CREATE_FILE: relative/path] block closed by [/CREATE_FILE].\n" +
         runtime_context;
}

// What an agent reads about the markers and its steps, after its system prompt.
std::string marker_guide(const Run& run) {
  return "## Working in the project\n"
         "You work in steps. Write markers on lines of their own; after your reply each is carried out in the project "
         "folder and what it gave comes back to you as the next message. Reply without any marker when the work is "
         "done (at most " + std::to_string(run.max_steps) + " replies).\n"
         "- [CREATE_FILE: relative/path] then the whole content, then [/CREATE_FILE]\n"
         "- [EDIT_FILE: relative/path | exact old text | new text] on one line, or the block form: [EDIT_FILE: path], "
         "<<<, OLD, the old lines, >>>, <<<, NEW, the new lines, >>>, [/EDIT_FILE]; the old text must stand exactly "
         "once in the file\n"
         "- [SHELL: command] runs in a sandbox whose working folder is the project"
         + std::string(run.shell_network ? "" : ", without network") + "\n"
         "Paths are relative to the project folder; .git and .qov are never written.";
}

class Executor : public conductor::AgentExecutor {
 public:
  Executor(Service& service, Run& run) : service_(service), run_(run) {}

  conductor::AgentResult run(const conductor::Agent& agent, const std::vector<std::string>& context,
                             std::stop_token stop) override {
    std::string task = run_.brief;
    if (!context.empty()) task += "\n\nWhat came before this task:\n\n" + py::join("\n\n", context);
    if (auto note = run_.agent_instructions.find(agent.id); note != run_.agent_instructions.end()) {
      task += "\n\nThe architect's instruction for you: " + note->second;
    }
    return work(agent, task, stop);
  }

  // One agent at work on `task` (the run's brief, or a repair prompt after a failed delivery).
  conductor::AgentResult work(const conductor::Agent& agent, const std::string& task, std::stop_token stop) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string role = agent.role.value_or("");
    service_.emit(run_, Json{{"type", "tool_use"},
                             {"name", "Task"},
                             {"text", agent.name + " (" + role + ") is working"},
                             {"agent", agent.name}});
    std::string provider =
        _provider_of(agent.llm_provider && !agent.llm_provider->empty() ? *agent.llm_provider : run_.provider);
    std::string model = run_.model;
    if (auto m = agent.record.find("llm_model"); m != agent.record.end() && m->is_string() && !m->empty()) {
      model = m->get<std::string>();
    }
    if (run_.phase_model) std::tie(provider, model) = *run_.phase_model;  // a heavy phase's stronger model
    model = _model_of(provider, model);
    std::string system = system_prompt_of(agent.record, run_.brief, run_.folder);
    system += "\n\n" + marker_guide(run_);
    if (const std::string tools = tool_prompt_section(service_, run_); !tools.empty()) system += "\n\n" + tools;

    AgentSteps steps(service_, run_, agent.name, provider, model);
    // After each reply that changed the project, the build gate; its errors go back to the agent.
    GateOutcome last_gate;
    steps.on_edit = [&](const ReplyActs&) {
      last_gate = run_gate(service_, run_, agent.name);
      if (!last_gate.ran || last_gate.ok) return std::string();
      return "The build check failed after these changes:\n" + last_gate.errors;
    };
    const AgentOutcome outcome = steps.run(system, task, stop);
    if (last_gate.ran && !last_gate.ok && !run_.checkpoint_id.empty()) restore_after_failed_gate(service_, run_);
    for (const auto& f : outcome.files) {
      if (files_.size() < MAX_FILES_PER_RUN) files_.push_back(f);
    }
    agents_.push_back(Json{{"name", agent.name}, {"role", role}});
    conductor::AgentResult r;
    r.agent_id = agent.id;
    r.agent_name = agent.name;
    r.role = role;
    r.response = outcome.summary;
    r.file_results = outcome.files;
    r.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!outcome.error.empty()) {
      r.success = false;
      r.error = outcome.error;
    }
    return r;
  }

  const std::vector<std::string>& files() const { return files_; }
  const std::vector<Json>& agents() const { return agents_; }

 private:
  Service& service_;
  Run& run_;
  std::vector<std::string> files_;
  std::vector<Json> agents_;
};

}  // namespace

namespace {

// Runs `agents` once through the conductor with the run's brief: {"status": "ok"} when one of them succeeded, else
// the run's end ("error", "stopped").
Json run_agents(Service& service, Run& run, const std::vector<conductor::Agent>& agents, Executor& executor,
                std::stop_token stop) {
  // The phase gates of a team that works in several phases: the gate after a phase that another phase follows waits
  // for the user's approval, asked on the run's socket and answered through /assistant/approvals.
  struct Gates {
    sdk::runtime::EventBus bus;
    sdk::runtime::ApprovalGate gate{&bus};
  };
  auto gates = std::make_shared<Gates>();
  int64_t last_phase = -1;
  for (const auto& a : agents) last_phase = std::max(last_phase, conductor::phase_of(a.role));
  bool gated = false;
  for (const auto& a : agents) {
    const int64_t phase = conductor::phase_of(a.role);
    auto g = conductor::PHASE_GATES.find(phase);
    if (g != conductor::PHASE_GATES.end() && phase < last_phase) {
      gates->gate.set_enabled(std::nullopt, g->second, true);
      gated = true;
    }
  }
  std::weak_ptr<Gates> held = gates;
  gates->bus.subscribe("gate.requested", [&service, &run, held](const sdk::runtime::Event& e) {
    const int64_t request_id = e.data.value("id", int64_t{0});
    const std::string type = e.data.value("title", "gate");
    Approval a;
    a.cls = "gate";
    a.tool = type;
    std::string words = type;
    std::replace(words.begin(), words.end(), '_', ' ');
    a.summary = "The team's " + words + " before its next phase";
    // An answer that comes after the run ended finds no gate.
    a.on_answer = [held, request_id](bool allow, const std::string&) {
      auto g = held.lock();
      if (!g) return;
      if (allow) {
        g->gate.approve(request_id, "user");
      } else {
        g->gate.reject(request_id, "user");
      }
    };
    service.ask_approval(run, std::move(a));
  });
  conductor::ConductorRuntime runtime;
  if (gated) {
    runtime.owner = gates;
    runtime.gates = &gates->gate;
  }
  conductor::Conductor c(runtime);
  conductor::TeamRunOptions options;
  options.context = run.context;
  options.task = run.brief;
  options.correlation_id = run.id;
  options.resume = false;
  conductor::TeamRun result;
  try {
    result = conductor::run_team(c, agents, executor, options, stop);
  } catch (const conductor::Cancelled&) {
    return Json{{"status", "stopped"}};
  } catch (const core::architect::CallCancelled&) {
    return Json{{"status", "stopped"}};
  }
  if (stop.stop_requested()) return Json{{"status", "stopped"}};
  // The run failed when no agent succeeded; the first failure says why.
  bool any_ok = false;
  std::string first_error;
  for (const auto& phase : result.phases) {
    for (const auto& r : phase.results) {
      any_ok = any_ok || r.success;
      if (!r.success && first_error.empty()) first_error = r.error.value_or("an agent failed");
    }
  }
  if (!any_ok && !first_error.empty()) return Json{{"status", "error"}, {"error", first_error}};
  if (result.refused_gate) return Json{{"status", "stopped"}};  // the user said no at a gate: not a failure
  return Json{{"status", "ok"}};
}

// The agents of the team whose role a brief phase allows; the whole team when none is.
std::vector<conductor::Agent> agents_of_phase(const std::vector<conductor::Agent>& agents, const BriefPhase& phase) {
  std::vector<conductor::Agent> out;
  for (const auto& a : agents) {
    if (std::find(phase.roles.begin(), phase.roles.end(), a.role.value_or("")) != phase.roles.end()) out.push_back(a);
  }
  return out.empty() ? agents : out;
}

// Runs the brief's phases in order, each with its own checkpoint, the agents its roles allow and its description as
// the whole brief; a phase passes when the build check passes (after the review passes when it first fails) and the
// project's source holds the symbols it must contain (a phase that lacks one runs once more). A phase that does not
// pass ends the phases: the later ones build on it. The run's end, or {"status": "ok"}.
Json run_phases(Service& service, Run& run, const std::vector<conductor::Agent>& agents,
                const std::vector<BriefPhase>& phases, Executor& executor, std::stop_token stop) {
  const std::string whole_brief = run.brief;
  Json end{{"status", "ok"}};
  for (size_t i = 0; i < phases.size() && end["status"] == "ok"; ++i) {
    const BriefPhase& phase = phases[i];
    const std::string name = "Phase " + std::to_string(i + 1) + " of " + std::to_string(phases.size()) + " (" +
                             phase.title + ")";
    const Json about{{"phase", i + 1}, {"of", phases.size()}, {"title", phase.title}};
    run.brief = phase.description;
    run.phase_model = phase_model_of(service, phase.model_tier);
    phase_event(service, run, true,
                name + " starts" + (run.phase_model ? " with the stronger model " + run.phase_model->second : "") + ".",
                about);
    std::string missing;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      take_checkpoint(service, run);
      end = run_agents(service, run, agents_of_phase(agents, phase), executor, stop);
      if (end["status"] != "ok") break;
      GateOutcome gate = run_gate(service, run, name);
      if (gate.ran && !gate.ok) {
        review_passes(service, run, stop);
        if (stop.stop_requested()) return Json{{"status", "stopped"}};
        gate = run_gate(service, run, name);
      }
      if (gate.ran && !gate.ok) {
        end = Json{{"status", "error"}, {"error", name + " still fails its build check after the review passes; the "
                                                          "phases after it did not run."}};
        break;
      }
      missing = py::join(", ", phase_lacks(run.folder, phase.must_contain));
      if (missing.empty()) break;
      if (attempt == 1) phase_event(service, run, false, name + " lacks " + missing + ": it runs once more.", about);
    }
    if (end["status"] == "ok" && !missing.empty()) {
      end = Json{{"status", "error"},
                 {"error", name + " still lacks " + missing + " after running twice; the phases after it did not run."}};
    }
    if (end["status"] == "ok") {
      phase_event(service, run, true, name + " is done.", about);
    } else if (end["status"] == "error") {
      phase_event(service, run, false, end.value("error", name + " failed."), about);
    }
  }
  run.brief = whole_brief;
  run.phase_model.reset();
  return end;
}

}  // namespace

Json run_team_of(Service& service, Run& run, std::stop_token stop) {
  std::vector<conductor::Agent> agents;
  for (const Json& member : run.team) agents.push_back(member.get<conductor::Agent>());
  std::error_code ec;
  std::filesystem::create_directories(run.folder, ec);
  if (ec) return Json{{"status", "error"}, {"error", "The project folder cannot be made: " + ec.message()}};

  // Before the agents: the brief's phases (when switched on and the brief is large), the architect's analysis, the
  // project's memory for every agent, and in the non-destructive mode a checkpoint.
  std::vector<std::string> roles;
  for (const auto& a : agents) {
    if (a.role && std::find(roles.begin(), roles.end(), *a.role) == roles.end()) roles.push_back(*a.role);
  }
  const std::vector<BriefPhase> phases = brief_phases_of(service, run, roles, stop);
  if (stop.stop_requested()) return Json{{"status", "stopped"}};
  run.phased = !phases.empty();
  if (const std::string memory = core::project_notes::read_project_notes(run.folder); !memory.empty()) {
    run.context.push_back("The project's memory file (" + std::string(core::project_notes::MEMORY_FILE) + "):\n" + memory);
  }
  architect_analysis(service, run, stop);
  if (stop.stop_requested()) return Json{{"status", "stopped"}};
  Executor executor(service, run);
  Json end;
  if (phases.empty()) {
    take_checkpoint(service, run);
    end = run_agents(service, run, agents, executor, stop);
    if (end["status"] != "ok") return end;
  } else {
    end = run_phases(service, run, agents, phases, executor, stop);
    if (end["status"] == "stopped" || stop.stop_requested()) return Json{{"status", "stopped"}};
  }
  // After the agents: the review-and-fix passes, the quality pass, then the project's memory file.
  review_passes(service, run, stop);
  if (stop.stop_requested()) return Json{{"status", "stopped"}};
  quality_pass(service, run, stop);
  if (stop.stop_requested()) return Json{{"status", "stopped"}};
  {
    std::vector<Json> files;
    for (const auto& f : executor.files()) files.push_back(Json{{"path", f}});
    const GateOutcome final_gate = run_gate(service, run, "the whole run");
    write_memory(service, run, executor.agents(), files, !final_gate.ran || final_gate.ok);
  }
  // A phase that did not pass ends the run with its reason once the steps after the agents have run.
  if (end["status"] == "error") return end;
  // The delivery runs what was built; a failure in the code gets repair turns of the first agent.
  deliver_after_build(service, run, stop, [&](const std::string& prompt) {
    if (agents.empty()) return false;
    try {
      return !executor.work(agents.front(), prompt, stop).file_results.empty();
    } catch (const conductor::Cancelled&) {
    } catch (const core::architect::CallCancelled&) {
    }
    return false;
  });
  if (stop.stop_requested()) return Json{{"status", "stopped"}};
  return Json{{"status", "done"}};
}

}  // namespace core::assistant::service
