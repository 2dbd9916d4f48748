// A run's team through the conductor, each agent with its system prompt and the configured provider.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/assistant/service/internal.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module.h"

#include "core/architect/providers.h"
#include "core/orchestrator/conductor/conductor.h"
#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/event_bus.h"

namespace core::assistant::service {

namespace {


// "[CREATE_FILE: path]" then the content, closed by "[/CREATE_FILE]".
const py::re::Pattern& create_file_pattern() {
  static const py::re::Pattern p =
      py::re::compile(R"(\[CREATE_FILE:\s*([^\]\n]+?)\s*\]\n?(.*?)\n?\[/CREATE_FILE\])", py::re::DOTALL);
  return p;
}

}  // namespace

std::pair<std::string, std::vector<std::string>> write_created_files(const std::string& reply,
                                                                     const std::filesystem::path& folder) {
  std::vector<std::string> written;
  std::string shown;
  size_t at = 0;
  for (const auto& m : create_file_pattern().finditer(reply)) {
    shown += reply.substr(at, m.start_byte(0) - at);
    at = m.end_byte(0);
    const std::string rel = py::strip(m.group(1));
    auto target = qov::fs::join_inside(folder, rel);
    if (!target || rel.empty() || std::filesystem::path(rel).is_absolute()) {
      shown += "(refused to write " + rel + ": it is outside the run's folder)";
      continue;
    }
    std::error_code ec;
    std::filesystem::create_directories(target->parent_path(), ec);
    auto st = qov::fs::write_file(*target, m.group(2), 0644);
    if (ec || !st.ok()) {
      shown += "(could not write " + rel + ")";
      continue;
    }
    written.push_back(rel);
    shown += "(wrote " + rel + ")";
  }
  shown += reply.substr(at);
  return {py::strip(shown), written};
}

namespace conductor = core::orchestrator::conductor;

namespace {

std::string system_prompt_of(const Json& agent, const std::string& brief, const std::filesystem::path& folder) {
  const std::string runtime_context = "The run's folder, where every file you create goes: " + folder.string();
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

class Executor : public conductor::AgentExecutor {
 public:
  Executor(Service& service, Run& run) : service_(service), run_(run) {}

  conductor::AgentResult run(const conductor::Agent& agent, const std::vector<std::string>& context,
                             std::stop_token stop) override {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string role = agent.role.value_or("");
    service_.emit(run_, Json{{"type", "tool_use"},
                             {"name", "Task"},
                             {"text", agent.name + " (" + role + ") is working"},
                             {"agent", agent.name}});
    std::string user = run_.brief;
    if (!context.empty()) user += "\n\nWhat came before this task:\n\n" + py::join("\n\n", context);
    const std::string provider =
        _provider_of(agent.llm_provider && !agent.llm_provider->empty() ? *agent.llm_provider : run_.provider);
    std::string model = run_.model;
    if (auto m = agent.record.find("llm_model"); m != agent.record.end() && m->is_string() && !m->empty()) {
      model = m->get<std::string>();
    }
    model = _model_of(provider, model);
    std::string system = system_prompt_of(agent.record, run_.brief, run_.folder);
    if (const std::string tools = tool_prompt_section(service_, run_); !tools.empty()) system += "\n\n" + tools;
    const std::string reply = core::architect::call_provider(provider, model, system, user, stop);
    auto [written, files] = write_created_files(reply, run_.folder);
    // The tool calls are read from the reply without the files' contents: a file may well mention a marker.
    const std::vector<ToolMarker> markers = parse_tool_markers(written);
    std::string shown;
    size_t at = 0;
    for (const auto& m : markers) {
      if (!m.error.empty() || m.start < at) continue;
      shown += written.substr(at, m.start - at) + "(tool " + m.name + ")";
      at = m.end;
    }
    shown += written.substr(at);
    for (const auto& f : files) service_.emit(run_, Json{{"type", "tool_use"}, {"name", "Write"}, {"text", f}});
    if (!shown.empty()) service_.emit(run_, Json{{"type", "assistant_text"}, {"text", shown}, {"agent", agent.name}});
    if (!files.empty()) {
      // The written files as the chat and `qov assistant` read them: an `assets` event, each file by its full path.
      Json assets = Json::array();
      for (const auto& f : files) assets.push_back(Json{{"path", (run_.folder / f).string()}});
      service_.emit(run_, Json{{"type", "assets"}, {"assets", assets}});
    }
    const std::vector<std::string> tool_lines = run_tool_calls(service_, run_, agent.name, markers, stop);
    if (!markers.empty() && stop.stop_requested()) throw conductor::Cancelled();
    conductor::AgentResult r;
    r.agent_id = agent.id;
    r.agent_name = agent.name;
    r.role = role;
    r.response = reply;
    if (!tool_lines.empty()) r.response += "\n\nWhat the tool calls gave:\n" + py::join("\n", tool_lines);
    r.file_results = files;
    r.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }

 private:
  Service& service_;
  Run& run_;
};

}  // namespace

Json run_team_of(Service& service, Run& run, std::stop_token stop) {
  std::vector<conductor::Agent> agents;
  for (const Json& member : run.team) agents.push_back(member.get<conductor::Agent>());
  std::error_code ec;
  std::filesystem::create_directories(run.folder, ec);
  if (ec) return Json{{"status", "error"}, {"error", "The run's folder cannot be made: " + ec.message()}};

  Executor executor(service, run);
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
  return Json{{"status", "done"}};
}


}  // namespace core::assistant::service
