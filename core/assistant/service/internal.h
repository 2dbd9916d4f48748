// The assistant service's inner parts: the store of sessions, runs and their events in the server's database, the
// live runs with their worker threads and stop tokens, and the approvals a run waits for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/assistant/readiness/readiness.h"
#include "core/assistant/service/markers.h"
#include "core/assistant/service/service.h"
#include "core/assistant/service/workspace.h"
#include "core/brief_phases/brief_phases.h"
#include "lib/py/errors.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace qov::log {
class Logger;
}
namespace core::assistant::tool_catalog {
struct Catalog;
}
namespace sdk {
class Database;
class Publisher;
}  // namespace sdk

namespace core::assistant::service {

// A turn that comes while the service is stopping (the route answers 503).
class ShuttingDown : public py::RuntimeError {
 public:
  using py::RuntimeError::RuntimeError;
};

// The service's logger, "qov.assistant".
const qov::log::Logger& log();

// A function of another module, or nullptr when that module or function is not loaded.
const sdk::Function* other(const std::string& module, const std::string& function);

// The server's own API as the readiness auditor reads it (GET), with the caller's credentials and none of the
// service's own; nothing when the host serves no requests here or the caller sent no client key.
std::optional<core::assistant::readiness::HttpGet> own_api(const sdk::ModuleContext& ctx, const Caller& caller);

// Sessions, runs and run events, kept in the server's database (component "assistant.service").
class Store {
 public:
  explicit Store(std::shared_ptr<sdk::Database> db);

  // The session `id` when it exists, else a new one (with a fresh id); its id.
  std::string session(const std::optional<std::string>& id, const TurnRequest& req, const std::string& now);
  void add_run(const Json& row);
  bool session_exists(const std::string& session_id);
  // The newest conversation (of the project, when given): {id, provider, model, project_seq}, or null.
  Json last_session(const std::optional<int64_t>& project_seq);
  // The session's last `limit` runs, oldest first: {run_id, prompt, status, started_at, project_id}.
  Json session_runs(const std::string& session_id, int64_t limit);
  // The chat's saved setup ({provider, model, ...}) of the project, else the one saved without a project; null.
  Json chat_setup(const std::optional<int64_t>& project_seq);
  void save_chat_setup(const std::optional<int64_t>& project_seq, const Json& setup, const std::string& now);
  // The project the session's runs work in, once one has.
  std::optional<int64_t> session_project(const std::string& session_id);
  void set_session_project(const std::string& session_id, int64_t project_id);
  void finish_run(const std::string& run_id, const std::string& status, const std::string& error,
                  const std::string& finished_at, double duration_s);
  // The run's record, or null.
  Json run(const std::string& run_id);
  Json runs(int64_t limit);
  void add_event(const std::string& run_id, int64_t seq, const std::string& at, const Json& event);
  // The last `limit` events of the run, oldest first.
  Json events(const std::string& run_id, int64_t limit);
  // What the session's last `runs` finished runs said, oldest first: "You were asked: <prompt>\n<the answers>",
  // each cut to `max_chars` characters (the run `except` left out).
  std::vector<std::string> conversation(const std::string& session_id, const std::string& except, int64_t runs,
                                        size_t max_chars);
  // Runs left "running" by a server that ended without finishing them become "interrupted".
  void close_orphans(const std::string& now);
  // Removes the sessions that only ever got cards (no run, no project) and were last used before `before`, at most
  // once an hour of `now` (the first call always); how many went.
  int64_t prune_card_sessions(const std::string& now, const std::string& before);

 private:
  std::shared_ptr<sdk::Database> db_;
  std::mutex prune_mu_;
  std::string next_prune_;  // the time of `now` from which the next prune runs
};

// Days a session that only ever got cards is kept after its last turn (the setting `card_session_days`, a whole
// number from 1 to 3650; 30 when it is unset or not such a number).
int64_t card_session_days(const sdk::ModuleContext& ctx);

// One approval that a run waits for.
struct Approval {
  std::string id;
  std::string run_id;
  std::string session_id;
  std::string module;
  std::string cls;
  std::string tool;
  std::string summary;
  Json choices = Json::array();
  std::chrono::steady_clock::time_point asked;
  std::optional<bool> allowed;  // set once answered
  std::string choice;
  std::function<void(bool allow, const std::string& choice)> on_answer;  // called once, outside the lock
  bool outlives_run = false;  // a publish card: it may be answered after its run has ended
};

// The project a run works in.
struct RunProject {
  int64_t id = 0;
  std::string name;
  std::filesystem::path folder;
  bool created = false;  // made for this run
};

// The most replies one agent of a run gives (each reply's markers acted on, their results sent back) unless the
// setting `agent_max_steps` says otherwise.
inline constexpr int64_t DEFAULT_MAX_STEPS = 30;

int64_t agent_max_steps(const sdk::ModuleContext& ctx);
// Whether agents' commands may reach the network (the setting `agent_shell_network`: "1", "true" or "on").
bool agent_shell_network(const sdk::ModuleContext& ctx);
// The project of the chat's context (`project_seq`, `context_project_seq`, `project` by number or name, or a
// folder inside workspaces_root() given as its path, links resolved), else a new one: a folder under
// workspaces_root() named after the prompt and its record in the `projects` table. ValueError for a project that
// does not exist or has no folder, and for a path outside the folder of projects.
RunProject project_of(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module);

struct Run {
  std::string id;
  std::string session_id;
  std::string module;
  std::string module_label;
  std::string provider;
  std::string model;
  std::string brief;
  std::filesystem::path folder;  // the project folder, where the agents' files go
  RunProject project;
  WriteTally tally;                // what the agents' markers wrote
  int64_t max_steps = DEFAULT_MAX_STEPS;
  bool shell_network = false;
  std::atomic<double> spent_usd{0.0};  // from the providers' reported tokens
  std::atomic<bool> over_budget{false};
  std::string checkpoint_id;       // the checkpoint taken before the agents, when one was
  TurnRequest req;
  Caller caller;  // the credentials its tool calls act with (memory only)
  Json team = Json::array();
  std::vector<std::string> context;  // the conversation so far, for every agent of the run
  std::map<int64_t, std::string> agent_instructions;  // the architect's word for each agent, by the agent's id
  bool phased = false;  // the brief runs in phases: each phase's agents read only that phase's description
  std::optional<std::pair<std::string, std::string>> phase_model;  // a heavy phase's (provider, model) for its agents
  std::chrono::steady_clock::time_point started;
  std::string started_at;  // local ISO time

  std::stop_source stop;
  std::atomic<bool> done{false};
  std::mutex mu;          // the event sequence
  int64_t seq = 0;
  std::jthread thread;
};

class Service {
 public:
  // The service of the context's runtime home (one per home and process), made on first use.
  static std::shared_ptr<Service> of(const sdk::ModuleContext& ctx);
  // Every service of the process.
  static std::vector<std::shared_ptr<Service>> all();

  explicit Service(const sdk::ModuleContext& ctx);
  ~Service();

  const sdk::ModuleContext& ctx() const { return ctx_; }
  Store& store() { return *store_; }
  std::string now() const;

  // Starts the run on its worker thread; false when the service is shutting down.
  bool launch(const std::shared_ptr<Run>& run);
  std::shared_ptr<Run> live(const std::string& run_id);
  // The runs this service holds (live, or ended and not yet reaped), in the order they started.
  std::vector<std::shared_ptr<Run>> live_runs();
  // Publishes `event` on the run's socket and keeps it in the store (with the run id and a time).
  void emit(Run& run, Json event);
  // Puts a step event on the agent runtime's audit trail (what emit does first).
  void audit(Run& run, const Json& event);

  // Opens an approval for the run, publishes its `approval_required` event and returns its id. `on_answer` is called
  // once with the answer.
  std::string ask_approval(Run& run, Approval approval);
  // Files an approval whose id and `approval_required` event come from elsewhere (a delivery's publish card).
  void adopt_approval(Run& run, Approval approval);
  // Keeps an approval of the run under its id, stamped with the run and the time it was asked.
  std::shared_ptr<Approval> file_approval(Run& run, Approval approval);
  Json pending(const std::optional<std::string>& session);
  Json answer(const std::string& approval_id, bool allow, const std::optional<std::string>& choice);
  // Stops the live runs of a conversation; how many.
  int64_t stop_session(const std::string& session_id);
  // Drops the run's approvals that were never answered (the run ended).
  void forget_approvals(const std::string& run_id);

  // The tools of this server (the tool catalog of the context's OpenAPI document), built on first use; nullptr
  // when the context has no document or the catalog cannot be built (logged).
  std::shared_ptr<const core::assistant::tool_catalog::Catalog> tools();

  void shutdown();

 private:
  void execute(const std::shared_ptr<Run>& run);
  void reap();

  sdk::ModuleContext ctx_;
  std::unique_ptr<Store> store_;
  std::mutex mu_;
  bool closing_ = false;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  std::map<std::string, std::shared_ptr<Approval>> approvals_;
  std::shared_ptr<const core::assistant::tool_catalog::Catalog> tools_;
};

// Runs the run's team to its end on the calling thread; returns {"status", "error"}. Honours the run's stop token.
Json run_team_of(Service& service, Run& run, std::stop_token stop);

// After a build: the delivery of what was built (when the delivery module is loaded and the run's vertical is known),
// its checklist as `steps` events, its result as a `delivery` event, and while it fails for a reason in the code,
// up to REPAIR_ROUNDS repair turns (`repair_turn` with the repair prompt, true when it changed the project), each
// followed by a new delivery; a turn that changed nothing (the cause is outside the project) ends the rounds. A
// publish card the delivery offers becomes an approval of the run that outlives it: its answer goes to
// outward.decide.
void deliver_after_build(Service& service, Run& run, std::stop_token stop,
                         const std::function<bool(const std::string& prompt)>& repair_turn);

// ---- An agent's steps ---------------------------------------------------------------------------------------------

// What the markers of one reply did: the reply as the chat shows it (each marker replaced by a short note), one line
// per marker for the agent's next message, the project paths written (relative to the project folder), whether the
// project may have changed, and how many markers the reply held.
struct ReplyActs {
  std::string shown;
  std::vector<std::string> lines;
  std::vector<std::string> files;
  bool edited = false;
  size_t markers = 0;
};
// Acts on the markers of `reply` in order, in the run's project folder; every step is published on the run's socket.
ReplyActs act_on_reply(Service& service, Run& run, const std::string& agent, std::string_view reply,
                       std::stop_token stop);

struct AgentOutcome {
  std::string summary;             // the last reply as shown, and the files written, for the agents after it
  std::vector<std::string> files;  // project paths, each once
  std::string error;               // set when the agent was ended at the step cap
  int64_t steps = 0;
};

// One agent's replies: each reply's markers are acted on and what they gave goes back in the next message (the last
// few steps, each cut, so that a long run's messages stay the same size), until a reply without markers, the run's
// step cap, its budget (counted from the provider's reported tokens at the cost estimator's prices; past it the run
// stops with a `budget` event) or its stop. Raises the conductor's Cancelled when the run stops.
class AgentSteps {
 public:
  AgentSteps(Service& service, Run& run, std::string agent, std::string provider, std::string model);
  AgentOutcome run(const std::string& system, const std::string& task, std::stop_token stop);
  // Called after a reply whose markers may have changed the project (the build gate's turn); what it gives is
  // added to what the agent reads back.
  std::function<std::string(const ReplyActs&)> on_edit;

 private:
  double cost_of(const std::string& system, const std::string& user, const std::string& reply) const;

  Service& service_;
  Run& run_;
  std::string agent_;
  std::string provider_;
  std::string model_;
};

// ---- The steps around the agents ------------------------------------------------------------------------------------

// Whether a project's runs work in the non-destructive edit mode: the project's own switch (`qov safe-edit on|off`)
// when it has one, else the setting `safe_edit_mode` (on unless "off", "0" or "false"). In that mode a checkpoint is
// taken before the agents and restored when the build check fails after an agent.
bool safe_edit_on(const sdk::ModuleContext& ctx, int64_t project_id);
// The brief's phases when the partitioner is switched on (QOV_ENABLE_PARTITIONER) and the brief is large enough,
// cut by the architect's model when it is enabled, else by the run's; a `phase` event names them, or says that the
// brief runs in one pass when no phase came back (an empty list then).
std::vector<core::brief_phases::BriefPhase> brief_phases_of(Service& service, Run& run,
                                                            const std::vector<std::string>& roles,
                                                            std::stop_token stop);
// The stronger (provider, model) a brief phase whose model tier is not "standard" asks for: the supervisor's senior
// model; nothing for a standard phase or when no senior model has a key.
std::optional<std::pair<std::string, std::string>> phase_model_of(Service& service, const std::string& model_tier);
// A `phase` event.
void phase_event(Service& service, Run& run, bool ok, const std::string& text, Json extra = Json::object());
// The symbols of `symbols` that the project's source does not hold (the build gate's feature coverage).
std::vector<std::string> phase_lacks(const std::filesystem::path& folder, const std::vector<std::string>& symbols);
// When the server's architect is enabled, its analysis of the run's brief for the run's team: what it says of the
// task goes into every agent's context and its instruction for an agent into that agent's task; an `analysis`
// event says what it found or that it failed (the agents then start without it).
void architect_analysis(Service& service, Run& run, std::stop_token stop);
// Takes the checkpoint before the agents (in the non-destructive mode) and publishes a `checkpoint` event.
void take_checkpoint(Service& service, Run& run);

struct GateOutcome {
  bool ran = false;    // a check of the project's stack ran
  bool ok = true;
  std::string errors;  // what a failed check printed, cut
};
// The build gate's cheapest failing check of the project; a `gate` event says what it found.
GateOutcome run_gate(Service& service, Run& run, const std::string& agent);
// Puts the project back as the run's checkpoint had it (a `checkpoint` event says so).
void restore_after_failed_gate(Service& service, Run& run);
// The supervisor's fixes and analysis, its web half for a web project and its Swift half for a Swift app (an XcodeGen
// spec, a Swift package or Swift sources), up to MAX_REVIEW_PASSES passes (a `review` event each), each pass's issues
// sent to the run's model as a fix request whose edits are acted on; build errors that remain go to the senior
// model with the escalation prompt (an `escalation` event).
void review_passes(Service& service, Run& run, std::stop_token stop);
// The quality pass over the project after the agents (core.quality_pass): each of its reports a `quality` event.
void quality_pass(Service& service, Run& run, std::stop_token stop);
// Writes the project's memory file (a `memory` event).
void write_memory(Service& service, Run& run, const std::vector<Json>& agents, const std::vector<Json>& files,
                  bool build_ok);

// ---- Tool calls ----------------------------------------------------------------------------------------------------

// The longest body of a tool's answer that a `tool_result` event carries, in characters.
inline constexpr size_t MAX_TOOL_RESULT = 2000;

// Runs the tool calls of one agent's reply, in order, for the run: each is resolved against the server's tools of
// the run's module, checked for its requirements (a missing one refuses it with a `needs` card before anything
// else), approved by the user when its class is gated, and sent to the server's route with the run's caller's
// credentials. Every step is published on the run's socket (`prereq_required`, `tool_refused`,
// `approval_required`, `tool_use`, `tool_result`). Gives one line per call, for the agents that come next.
std::vector<std::string> run_tool_calls(Service& service, Run& run, const std::string& agent,
                                        const std::vector<ToolMarker>& markers, std::stop_token stop);

// The part of an agent's system prompt that names the server's tools of the run's module and how to call them;
// empty when the run cannot run tools (no caller, no dispatch) or the module has none. At most MAX_TOOLS_SHOWN
// tools, each description cut to one short line.
inline constexpr size_t MAX_TOOLS_SHOWN = 40;
std::string tool_prompt_section(Service& service, const Run& run);

// `body` as a tool result shows it: a JSON body with the values of secret-looking members ("token", "secret",
// "password", "api_key", "credential", "authorization" in their names) hidden, cut to MAX_TOOL_RESULT characters.
std::string shown_result(const std::string& body);

// Random lower-case hexadecimal text of `bytes` bytes.
std::string random_hex(size_t bytes);

}  // namespace core::assistant::service
