// The assistant service as its neighbours use it (`svc`): start a turn, look at this process's live runs, interrupt
// a conversation. The scheduled agents take it as an argument, so that tests hand them a scripted one; in the server
// they get the host's, `svc(ctx)`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/service/service.h"
#include "lib/json_fwd.h"

namespace core::assistant::service {

// A run's log as it stands: its meta.json, its folder under the run log's root, and a named note written into it.
struct RunLog {
  Json meta = Json::object();
  std::filesystem::path dir;
  std::function<void(const std::string& key, const Json& value)> annotate;
};

// A live run of this server process, as read at one moment.
struct LiveRun {
  std::string run_id;
  bool done = false;
  Json events = Json::array();  // oldest first, each with its "type" (and "text" for text events)
  std::string session_id;
  std::string module;
  std::string vertical;
  std::optional<RunLog> log;
};

// The service over its live runs. Functions of other modules that take `svc` are given the host's (svc(ctx));
// tests give them one of their own.
class Svc {
 public:
  virtual ~Svc() = default;
  // The live runs of this process, in the order they started.
  virtual std::vector<LiveRun> runs() const = 0;
  // One live run; nothing for an id this process does not know (a run of an earlier process).
  virtual std::optional<LiveRun> get(const std::string& run_id) const = 0;
  // Starts a turn without a caller (its agents' gated tools stay refused) and answers once the run started or did
  // not: {"status": "running", "run_id", ...}, an "ask" with its candidates, or another status with a "reason".
  virtual Json start_turn(const TurnRequest& req) = 0;
  virtual void interrupt(const std::string& session_id) = 0;
};
// The host's service: the live runs of this process over the context's runtime home.
std::shared_ptr<Svc> svc(const sdk::ModuleContext& ctx);

}  // namespace core::assistant::service
