// The assistant service as other modules use it (`svc`): start a turn, look at this process's runs, interrupt a
// conversation. The scheduled agents and research take it as an argument, so that tests hand them a scripted one;
// in the server they get the host's, `host_svc()`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/service/service.h"
#include "lib/json.h"

namespace core::assistant::service {

// What a run keeps about itself.
struct RunLog {
  virtual ~RunLog() = default;
  // Its record: `status` ("running", then "ok" or a failure), `cost_usd`, `error`, ...
  virtual Json meta() const = 0;
  // Its folder.
  virtual std::filesystem::path dir() const = 0;
  // Records a named note on the run.
  virtual void annotate(const std::string& key, const Json& value) = 0;
};

// One run the service knows, as it is now.
struct LiveRun {
  std::string run_id;
  std::string session_id;
  std::string module;
  std::string vertical;
  bool done = false;              // ended, and ended for good
  Json events = Json::array();    // its events, oldest first ({type, text, ...})
  std::shared_ptr<RunLog> log;    // null when the run has none
};

struct Svc {
  virtual ~Svc() = default;
  // Starts a turn and answers once its run started or it did not: {"status": "running", "run_id", ...}, an `ask`
  // with its candidates, or another status with a `reason`. Turns started here carry no caller.
  virtual Json start_turn(const TurnRequest& req) = 0;
  // The ids of the runs it knows.
  virtual std::vector<std::string> runs() = 0;
  // One run, or nothing for an id it does not know.
  virtual std::optional<LiveRun> get(const std::string& run_id) = 0;
  // Stops what the conversation is doing.
  virtual void interrupt(const std::string& session_id) = 0;
};

// The service of the running server; null until one is set (in `qov-server call`, in tests that set none).
std::shared_ptr<Svc> host_svc();
void set_host_svc(std::shared_ptr<Svc> svc);

}  // namespace core::assistant::service
