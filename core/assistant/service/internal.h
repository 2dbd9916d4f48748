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
#include <thread>
#include <vector>

#include "core/assistant/service/service.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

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

// Sessions, runs and run events, kept in the server's database (component "assistant.service").
class Store {
 public:
  explicit Store(std::shared_ptr<sdk::Database> db);

  // The session `id` when it exists, else a new one (with a fresh id); its id.
  std::string session(const std::optional<std::string>& id, const TurnRequest& req, const std::string& now);
  void add_run(const Json& row);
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

 private:
  std::shared_ptr<sdk::Database> db_;
};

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
};

struct Run {
  std::string id;
  std::string session_id;
  std::string module;
  std::string module_label;
  std::string provider;
  std::string model;
  std::string brief;
  std::filesystem::path folder;  // where the agents' files go
  TurnRequest req;
  Caller caller;  // the credentials its tool calls act with (memory only)
  Json team = Json::array();
  std::vector<std::string> context;  // the conversation so far, for every agent of the run
  std::chrono::steady_clock::time_point started;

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
  // Publishes `event` on the run's socket and keeps it in the store (with the run id and a time).
  void emit(Run& run, Json event);

  // Opens an approval for the run, publishes its `approval_required` event and returns its id. `on_answer` is called
  // once with the answer.
  std::string ask_approval(Run& run, Approval approval);
  Json pending(const std::optional<std::string>& session);
  Json answer(const std::string& approval_id, bool allow, const std::optional<std::string>& choice);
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

// Writes the files an agent's reply creates ("[CREATE_FILE: path]" ... "[/CREATE_FILE]") into `folder`, refusing a
// path that leaves it; gives the reply as the chat shows it (each file's content replaced by a note) and the paths
// written, relative to the folder, in order.
std::pair<std::string, std::vector<std::string>> write_created_files(const std::string& reply,
                                                                     const std::filesystem::path& folder);

// ---- Tool calls ----------------------------------------------------------------------------------------------------

// One "[TOOL:name key="value" key='<JSON>' ...]" marker of an agent's reply: the tool name, its arguments in order
// (a double-quoted value as text, a single-quoted one as the JSON value it holds), the marker's text and where it
// stands in the reply (bytes). A malformed marker carries the reason in `error` and is never run.
struct ToolMarker {
  std::string name;
  Json args = Json::object();
  std::string text;
  size_t start = 0;
  size_t end = 0;
  std::string error;
};
// Every marker of `reply`, in order, the malformed ones among them.
std::vector<ToolMarker> parse_tool_markers(const std::string& reply);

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
