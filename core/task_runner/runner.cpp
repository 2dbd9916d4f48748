// A project's agents at work on a task, every step on the project's activity feed.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/agents/agents.h"
#include "core/architect/providers.h"
#include "core/assistant/service/markers.h"
#include "core/db/models/models.h"
#include "core/model_fit/model_fit.h"
#include "core/orchestrator/conductor/conductor.h"
#include "core/prompt_assembly/prompt_assembly.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "core/task_runner/internal.h"
#include "core/tools/project_files.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/publisher.h"

namespace core::task_runner {

namespace conductor = core::orchestrator::conductor;

namespace {

const qov::log::Logger& log() { return qov::log::get("core.task_runner"); }

// The same gate type selects which gate requests GateWatch publishes, and which pending gate
// design_approval decides when no request id is given.
constexpr const char* kDesignGate = "design_review";
// The longest title a work item gets from its task, in characters.
constexpr size_t kTitleChars = 120;
// The longest part of the earlier agents' words an agent reads.
constexpr size_t kContextChars = 24000;

// One entry per project's active run. The runner thread sets done as its last step so that
// reap_locked can drop the entry. Because thread is a jthread, destroying a Live requests stop and
// joins, and stop_all can cancel it.
struct Live {
  int64_t run_id = 0;
  std::atomic<bool> done{false};
  std::jthread thread;
};

std::mutex g_mu;
// Guarded by g_mu. Keying by project id is what limits each project to one run at a time.
std::map<int64_t, std::shared_ptr<Live>> g_runs;  // by project

// Without a publisher, events are silently dropped. The channel is built from the project id as
// decimal text.
void publish(const sdk::ModuleContext& ctx, int64_t project_id, const Json& event) {
  if (ctx.publisher == nullptr) return;
  ctx.publisher->publish(sdk::Publisher::project_channel(std::to_string(project_id)), event);
}

// Takes the first line of the trimmed task, trimmed again. A line over 120 characters keeps its
// first 119, right-stripped, plus "…". For example, a 200-character line becomes 119 characters
// and the ellipsis, 120 in all. An empty task gives an empty title.
std::string title_of(const std::string& task) {
  const auto lines = py::splitlines(py::strip(task));
  std::string first = lines.empty() ? std::string() : py::strip(lines.front());
  if (py::len(first) > kTitleChars) first = py::rstrip(py::slice(first, 0, kTitleChars - 1)) + "…";
  return first;
}

// A null runtime lets a run go on without gates; GateWatch and design_approval both accept null.
std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> runtime_or_null() {
  try {
    return core::runtime::orchestrator::get_runtime();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// One agent's turn: its model's reply to the task (with what the agents before it said), the files its markers
// create in the project folder, each step on the feed and in its work item.
class FeedExecutor : public conductor::AgentExecutor {
 public:
  // provider and model come from model_for. item is the work item's id, which stays 0 until
  // run_task has created the item.
  struct Member {
    std::string provider;
    std::string model;
    int64_t item = 0;
  };

  FeedExecutor(const sdk::ModuleContext& ctx, int64_t project_id, std::string task, std::filesystem::path folder,
               std::map<int64_t, Member> members)
      : ctx_(ctx), project_id_(project_id), task_(std::move(task)), folder_(std::move(folder)),
        members_(std::move(members)) {}

  // members_.at throws for an agent with no entry. run_task builds members_ from the same agent
  // list it passes to the conductor, so every agent it runs has one.
  conductor::AgentResult run(const conductor::Agent& agent, const std::vector<std::string>& context,
                             std::stop_token stop) override {
    const Member& m = members_.at(agent.id);
    const std::string role = agent.role.value_or("");
    const Json who{{"agent_id", agent.id}, {"agent_name", agent.name}};
    // The work item turns in_progress before any feed event, so the board and the feed agree from
    // the first step.
    _set_work_item(ctx_, m.item, "in_progress");
    event("agent_activity", who, {{"status", "working"}, {"message", agent.name + " is working on the task"}});
    event("agent_thinking", who, {});

    std::string user = task_;
    if (!context.empty()) {
      std::string before = py::join("\n\n", context);
      // Only the tail is kept, because the latest teammates' words matter most. For example, 30000
      // bytes of earlier output drops its first 6000 bytes. The limit counts bytes, not
      // characters.
      if (before.size() > kContextChars) before = before.substr(before.size() - kContextChars);
      user += "\n\nWhat your teammates did before you:\n\n" + before;
    }
    std::string system;
    try {
      system = core::prompt_assembly::build_system_prompt(agent.record, task_);
    } catch (const std::exception& e) {
      log().warning("the system prompt of " + agent.name + " failed: " + sdk::describe_error(e));
      system = "You are " + agent.name + ", working as " + role + " in a team.";
    }
    // Appended to every system prompt, fallback included, so that write_files can find the reply's
    // CREATE_FILE markers.
    system += "\n\nCreate each file with a [CREATE_FILE: relative/path] line, its whole content, then [/CREATE_FILE].";

    conductor::AgentResult r;
    r.agent_id = agent.id;
    r.agent_name = agent.name;
    r.role = role;
    // The duration covers prompt building onward from here, including the model call and file
    // writing.
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    try {
      // A streamed reply goes on the feed piece by piece (partial), then whole.
      reply = core::architect::call_provider_streamed(
          m.provider, m.model, system, user,
          [&](const std::string& piece) { event("agent_speaking", who, {{"message", piece}, {"partial", true}}); },
          stop);
    } catch (const core::architect::CallCancelled&) {
      // Cancellation is rethrown as conductor::Cancelled so execute can end the run as "stopped".
      // Any other error also counts as cancellation once stop is requested.
      throw conductor::Cancelled();
    } catch (const std::exception& e) {
      if (stop.stop_requested()) throw conductor::Cancelled();
      const std::string why = sdk::describe_error(e);
      // A failed answer is returned as an unsuccessful result rather than thrown, so the conductor
      // goes on with the rest of the team, and execute counts it.
      _set_work_item(ctx_, m.item, "failed");
      event("agent_activity", who, {{"status", "failed"}, {"message", agent.name + " could not answer: " + why}});
      event("agent_idle", who, {});
      r.success = false;
      r.error = why;
      return r;
    }
    // Files are written before the whole reply is published, so the agent_tool events come before
    // the final agent_speaking.
    r.file_results = write_files(who, reply);
    event("agent_speaking", who, {{"message", reply}, {"partial", false}});
    event("agent_idle", who, {});
    _set_work_item(ctx_, m.item, "done");
    r.response = reply;
    r.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }

 private:
  // Keys from who, then from extra, are copied over the type, and a later key overwrites an
  // earlier one. For example, a "type" key in extra would replace the event type.
  void event(const char* type, const Json& who, const Json& extra) {
    Json e{{"type", type}};
    for (const auto& [k, v] : who.items()) e[k] = v;
    for (const auto& [k, v] : extra.items()) e[k] = v;
    publish(ctx_, project_id_, e);
  }

  // The reply's file blocks, written inside the project folder (a path that leaves it is refused and said so).
  std::vector<std::string> write_files(const Json& who, const std::string& reply) {
    std::vector<std::string> written;
    // Only CreateFile markers count. Each one yields exactly one agent_tool event whose result is
    // empty when written and the reason otherwise. Only the paths actually written are returned,
    // and execute totals these for its summary.
    for (const auto& marker : core::assistant::service::parse_markers(reply)) {
      if (marker.kind != core::assistant::service::MarkerKind::CreateFile) continue;
      std::string outcome;
      if (!marker.error.empty()) {
        outcome = "refused: " + marker.error;
      } else if (folder_.empty()) {
        outcome = "not written: the project has no folder";
      } else {
        try {
          core::tools::rewrite_inside(core::tools::project_root(folder_), marker.path, marker.body);
          written.push_back(marker.path);
          outcome = "written";
        } catch (const std::exception& e) {
          outcome = "refused: " + sdk::describe_error(e);
        }
      }
      event("agent_tool", who,
            {{"tool", "write_file"}, {"query", marker.path}, {"message", "write_file: " + marker.path},
             {"result", outcome == "written" ? std::string() : outcome}});
    }
    return written;
  }

  // A copy of the context, kept for the executor's lifetime on the runner thread.
  sdk::ModuleContext ctx_;
  int64_t project_id_;
  std::string task_;
  std::filesystem::path folder_;
  std::map<int64_t, Member> members_;
};

// While it lives, each design review the project's run asks for is published on the feed.
class GateWatch {
 public:
  // Subscribes only when a runtime exists. With none, id_ stays 0 and the destructor does nothing.
  // The callback captures its own copy of the context because it may fire after the constructor
  // returns.
  GateWatch(const sdk::ModuleContext& ctx, int64_t project_id,
            std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> rt)
      : rt_(std::move(rt)) {
    if (!rt_) return;
    sdk::ModuleContext c = ctx;
    // Every gate.requested event reaches this callback. Those of other projects and other gate
    // types return without publishing.
    id_ = rt_->events.subscribe("gate.requested", [c, project_id](const sdk::runtime::Event& e) {
      const Json& g = e.data;
      if (g.value("project_id", int64_t{0}) != project_id) return;
      const Json details = g.value("details", Json::object());
      if (details.value("gate_type", "") != kDesignGate) return;
      publish(c, project_id,
              Json{{"type", "design_approval_pending"},
                   {"request_id", g.value("id", int64_t{0})},
                   {"gate_type", kDesignGate},
                   {"message", "The design is ready for review: approve it to let the team build, or refuse it to stop."},
                   {"context", details.value("context", Json(nullptr))}});
    });
  }
  ~GateWatch() {
    if (rt_) rt_->events.unsubscribe(id_);
  }
  // Copying is deleted so the subscription is released exactly once, by the one owner's
  // destructor.
  GateWatch(const GateWatch&) = delete;
  GateWatch& operator=(const GateWatch&) = delete;

 private:
  std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> rt_;
  uint64_t id_ = 0;
};

// Runs on the runner thread. watch lives for the whole run_team call, so design reviews reach the
// feed only while the team is running. The correlation id is "task-" plus the run id, such as
// "task-7" for run 7.
void execute(const sdk::ModuleContext& ctx, int64_t project_id, int64_t run_id, const std::string& task,
             const std::vector<conductor::Agent>& agents, FeedExecutor& executor, std::stop_token stop) {
  auto rt = runtime_or_null();
  GateWatch watch(ctx, project_id, rt);
  conductor::Conductor c(conductor::runtime_of(rt));
  conductor::TeamRunOptions options;
  options.task = task;
  options.project_id = project_id;
  options.correlation_id = "task-" + std::to_string(run_id);
  options.resume = false;
  conductor::TeamRun result;
  try {
    result = conductor::run_team(c, agents, executor, options, stop);
  } catch (const conductor::Cancelled&) {
    finish_run(ctx, run_id, "stopped", "");
    return;
  } catch (const std::exception& e) {
    const std::string why = sdk::describe_error(e);
    log().error("task run " + std::to_string(run_id) + " failed: " + why);
    finish_run(ctx, run_id, "failed", why);
    publish(ctx, project_id, Json{{"type", "error"}, {"message", "The task failed: " + why},
                                  {"problem", sdk::problem("server_error", why)}});
    return;
  }
  // Tallies every agent result across all phases. first_error is the first failure in phase order,
  // and files collects every written path.
  size_t ok = 0, all = 0;
  std::string first_error;
  std::vector<std::string> files;
  for (const auto& phase : result.phases) {
    for (const auto& r : phase.results) {
      ++all;
      if (r.success) ++ok;
      if (!r.success && first_error.empty()) first_error = r.error.value_or("");
      files.insert(files.end(), r.file_results.begin(), r.file_results.end());
    }
  }
  // Checked before the success count, so a refused design ends the run as "refused" even when
  // agents finished.
  if (result.refused_gate) {
    const std::string why = "The " + *result.refused_gate + " was refused, so the team stopped after that phase.";
    finish_run(ctx, run_id, "refused", why);
    publish(ctx, project_id, Json{{"type", "error"}, {"message", why}, {"problem", sdk::problem("invalid_input", why)}});
    return;
  }
  // This also covers a run with no results at all (all == 0), whose message then ends with an
  // empty error.
  if (ok == 0) {
    const std::string why = "None of the agents could finish the task: " + first_error;
    finish_run(ctx, run_id, "failed", why);
    publish(ctx, project_id, Json{{"type", "error"}, {"message", why}, {"problem", sdk::problem("ai_failed", why)}});
    return;
  }
  // The error column holds the first error only when some agents failed. For example, 3 of 4
  // finished with 2 files gives "3 of 4 agents finished, 2 files written."
  finish_run(ctx, run_id, "done", ok == all ? "" : first_error);
  std::string summary = std::to_string(ok) + " of " + std::to_string(all) + " agents finished";
  if (!files.empty()) summary += ", " + std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") + " written";
  summary += ".";
  publish(ctx, project_id, Json{{"type", "task_complete"}, {"run_id", run_id}, {"message", summary}});
}

// The caller must hold g_mu. Erasing drops the last owner of a finished Live, whose jthread is
// then joined; the thread has already set done, so the join only waits for it to exit.
void reap_locked() {
  for (auto it = g_runs.begin(); it != g_runs.end();) {
    if (it->second->done.load()) {
      it = g_runs.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::string no_model_sentence() {
  return "No AI model is ready: add a key for Claude, OpenAI, OpenRouter or Gemini (qov config), or start Ollama.";
}

// The agent's own ready provider wins, adjusted for the project's tier. If that adjustment moves
// to another provider that is not ready, the agent keeps its own provider and model. Otherwise the
// project's ready provider with its model is used, which may be empty, and last pick_model, which
// is nullopt when nothing is ready.
std::optional<std::pair<std::string, std::string>> model_for(const Json& agent, const std::string& project_provider,
                                                             const std::string& project_model,
                                                             const std::string& model_tier) {
  const std::string own = agent.value("llm_provider", "");
  if (!own.empty() && provider_ready(own)) {
    auto moved = core::model_fit::effective_model_for_project_tier(own, agent.value("llm_model", ""),
                                                                   agent.value("role", ""), model_tier);
    if (moved.first != own && !provider_ready(moved.first)) moved = {own, agent.value("llm_model", "")};
    return moved;
  }
  if (!project_provider.empty() && provider_ready(project_provider)) return std::make_pair(project_provider, project_model);
  return pick_model(model_tier);
}

// All checks and model choices happen before anything is written, so a refused task leaves no run
// or work item behind.
int64_t run_task(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& task, bool direct) {
  if (py::strip(task).empty()) throw Refusal("invalid_input", "A task needs some text.");
  auto db = ctx.database();
  const auto project = core::db::models::get_project(*db, project_id);
  if (!project) throw Refusal("not_found", "There is no project " + std::to_string(project_id) + ".");
  const Json records = core::agents::list_agents(*db, project_id);
  if (records.empty()) {
    throw Refusal("invalid_input", "Project " + std::to_string(project_id) + " has no agents yet; give it a team first.");
  }
  std::string provider, model, tier;
  for (const auto& [key, value] : core::db::models::project_config(*db, std::to_string(project_id))) {
    if (key == "model_provider") provider = value;
    if (key == "model_name") model = value;
    if (key == "model_tier") tier = value;
  }
  std::vector<conductor::Agent> agents;
  std::map<int64_t, FeedExecutor::Member> members;
  ReadinessMemo memo;
  for (const auto& r : records) {
    auto m = model_for(r, provider, model, tier);
    // One agent without a model refuses the whole task.
    if (!m) throw Refusal("ai_signed_out", no_model_sentence());
    conductor::Agent a;
    a.id = r["id"].get<int64_t>();
    a.name = r.value("name", "");
    a.role = r.value("role", "");
    a.llm_provider = m->first;
    a.record = r;
    agents.push_back(std::move(a));
    members[agents.back().id] = {m->first, m->second, 0};
  }

  // The lock is held from the busy check until the entry is stored, so two calls for the same
  // project cannot both start a run. The run and work item rows are written under it too.
  std::lock_guard lock(g_mu);
  reap_locked();
  if (g_runs.count(project_id)) {
    throw Refusal("busy", "Project " + std::to_string(project_id) + " is already working on a task; wait for it to finish.");
  }
  const int64_t run_id = add_run(ctx, project_id, task, direct);
  const std::string title = title_of(task);
  for (const auto& a : agents) {
    members[a.id].item = add_work_item(ctx, project_id, run_id, a.id, a.name, a.role.value_or(""), title);
  }
  auto live = std::make_shared<Live>();
  live->run_id = run_id;
  // The project's location is the folder files are written into. An empty path means no file gets
  // written.
  auto executor = std::make_shared<FeedExecutor>(ctx, project_id, task, project->location, std::move(members));
  sdk::ModuleContext c = ctx;
  std::weak_ptr<Live> weak = live;
  // The thread holds only a weak pointer, so g_runs remains the sole owner of the Live. done is
  // set even when execute throws, because the exception is caught and logged first.
  live->thread = std::jthread([c, project_id, run_id, task, agents, executor, weak](std::stop_token stop) {
    try {
      execute(c, project_id, run_id, task, agents, *executor, stop);
    } catch (const std::exception& e) {
      log().error("task run " + std::to_string(run_id) + ": " + sdk::describe_error(e));
    }
    if (auto l = weak.lock()) l->done = true;
  });
  g_runs[project_id] = live;
  return run_id;
}

bool running(int64_t project_id) {
  std::lock_guard lock(g_mu);
  // Reaping first keeps a finished run from reporting as still going.
  reap_locked();
  return g_runs.count(project_id) > 0;
}

void stop_all() {
  std::map<int64_t, std::shared_ptr<Live>> runs;
  {
    std::lock_guard lock(g_mu);
    // The map is taken out under the lock, and the joins happen outside it. Stop is requested on
    // every run before any join, so the runs wind down together.
    runs.swap(g_runs);
  }
  for (auto& [id, live] : runs) live->thread.request_stop();
  for (auto& [id, live] : runs) {
    if (live->thread.joinable()) live->thread.join();
  }
}

int64_t design_approval(int64_t project_id, bool approved, std::optional<int64_t> request_id,
                        const std::string& feedback) {
  auto rt = runtime_or_null();
  if (rt) {
    for (const auto& g : rt->gates.pending(project_id)) {
      // With a request id, only that gate matches. Without one, pending gates of type
      // design_review match in the order pending returns them. If approve or reject returns false,
      // the next match is tried.
      if (request_id ? g.id != *request_id : g.details.value("gate_type", "") != kDesignGate) continue;
      const bool decided = approved ? rt->gates.approve(g.id, "feed", feedback) : rt->gates.reject(g.id, "feed", feedback);
      if (decided) return g.id;
    }
  }
  // Also reached when there is no runtime.
  throw Refusal("not_found", "No design review of project " + std::to_string(project_id) + " is waiting for a decision.");
}

void on_feed_message(const sdk::ModuleContext& ctx, const std::string& channel, const Json& message,
                     const std::function<void(const Json&)>& reply) {
  auto refuse = [&](const std::string& kind, const std::string& why) {
    reply(Json{{"type", "error"}, {"message", why}, {"problem", sdk::problem(kind, why)}});
  };
  const std::string type = message.value("type", "");
  int64_t project_id = 0;
  // The id is the text after the first '/'. With no '/', find's npos plus one wraps to 0 and the
  // whole channel is parsed. For example, "project/12" gives 12, while "project/12x" and
  // "project/abc" give 0 and are refused.
  const std::string id_text = channel.substr(channel.find('/') + 1);
  try {
    size_t used = 0;
    project_id = std::stoll(id_text, &used);
    if (used != id_text.size()) project_id = 0;
  } catch (const std::exception&) {
    project_id = 0;
  }
  if (project_id <= 0) return refuse("not_found", "There is no project " + py::repr_str(id_text) + ".");
  try {
    if (type == "run_task") {
      auto task = message.find("task");
      if (task == message.end() || !task->is_string()) return refuse("invalid_input", "A run_task message needs a text \"task\".");
      auto direct = message.find("direct");
      // direct is true when absent, null or true. Any other value, such as false or a string, is
      // false. A started run sends nothing back here; its progress arrives on the feed.
      run_task(ctx, project_id, task->get<std::string>(), direct == message.end() || direct->is_null() || *direct == true);
    } else if (type == "design_approval") {
      auto approved = message.find("approved");
      if (approved == message.end() || !approved->is_boolean()) {
        return refuse("invalid_input", "A design_approval message needs \"approved\": true or false.");
      }
      std::optional<int64_t> request_id;
      // A request_id that is not an integer is ignored, and the decision falls back to the
      // design_review type.
      if (auto r = message.find("request_id"); r != message.end() && r->is_number_integer()) request_id = r->get<int64_t>();
      auto feedback = message.find("feedback");
      design_approval(project_id, approved->get<bool>(), request_id,
                      feedback != message.end() && feedback->is_string() ? feedback->get<std::string>() : "");
    } else {
      refuse("not_ready_yet", "This Qov does not handle \"" + type + "\" messages on a project feed yet.");
    }
  } catch (const Refusal& r) {
    refuse(r.kind, r.what());
  } catch (const std::exception& e) {
    log().error("a " + type + " message failed: " + sdk::describe_error(e));
    refuse("server_error", sdk::describe_error(e));
  }
}

}  // namespace core::task_runner
