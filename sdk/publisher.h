// Where modules publish live events for the host's WebSocket feeds. The host's hub implements it and hands it to
// every module in its ModuleContext.
//
//   ctx.publisher->publish(sdk::Publisher::run_channel(run_id), {{"type", "text"}, {"text", "Hello"}});
//   ctx.publisher->finish(sdk::Publisher::run_channel(run_id));   // subscribers get a close 1000
//   ctx.publisher->listen("project/", [](auto& channel, auto& message, auto& reply) { ... });
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {

class Publisher {
 public:
  virtual ~Publisher() = default;

  static std::string run_channel(const std::string& run_id) { return "run/" + run_id; }
  static std::string project_channel(const std::string& project_id) { return "project/" + project_id; }
  static std::string pipeline_channel(const std::string& run_id) { return "pipeline/" + run_id; }

  // Sends `message` (a JSON object with a text `type`; else std::invalid_argument) to every subscriber of
  // `channel`. Publishing to a finished channel reopens it.
  virtual void publish(const std::string& channel, const qov::Json& message) = 0;
  // Ends `channel`: every subscriber gets a close with `code`.
  virtual void finish(const std::string& channel, uint16_t code = 1000) = 0;

  // A message that a client sent on a channel; `reply` sends an event back to that client only. Called on the
  // connection's thread: a listener answers at once and hands longer work to threads of its own.
  using Reply = std::function<void(const qov::Json&)>;
  using Listener = std::function<void(const std::string& channel, const qov::Json& message, const Reply& reply)>;
  // Takes the client messages of the channels starting with `prefix` (replacing an earlier listener for the same
  // prefix; the longest matching prefix wins).
  virtual void listen(const std::string& prefix, Listener listener) = 0;
};

}  // namespace sdk
