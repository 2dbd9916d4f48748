// The publish/subscribe hub behind the host's WebSocket endpoints. Other parts of the host publish JSON events
// (objects with a text `type`) to a channel; every WebSocket open on that channel receives them as text messages.
//
//   host::Hub::instance().publish(host::Hub::run_channel(run_id), {{"type", "text"}, {"text", "Hello"}});
//   host::Hub::instance().finish(host::Hub::run_channel(run_id));   // subscribers get a close 1000
//
// Run and pipeline channels keep their recent events, so a client that connects just after the run started still
// sees it from the beginning, and one that connects after the end gets the events and then the close. The project
// activity feed is live only. Messages that clients send on a channel go to the listener registered for its kind
// (the project feed's `run_task`, for example).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/publisher.h"

namespace host {

class Hub : public sdk::Publisher {
 public:
  // The process-wide hub that the WebSocket endpoints use.
  static Hub& instance();
  Hub();

  // One receiving end. Both functions are called with the hub's lock held: they must not block or call the hub.
  struct Subscriber {
    std::function<void(const std::string& text)> send;
    std::function<void(uint16_t code)> close;
  };

  // Sends `message` to every subscriber of `channel` as compact JSON. Throws std::invalid_argument unless it is an
  // object whose `type` is text. Publishing to a finished channel reopens it.
  void publish(const std::string& channel, const qov::Json& message) override;
  // Ends `channel`: every subscriber gets a close with `code`; later subscribers get the kept events and the close.
  void finish(const std::string& channel, uint16_t code = 1000) override;
  // Subscribes, first sending the kept events (and the close, when the channel is finished). Returns an id for
  // unsubscribe().
  uint64_t subscribe(const std::string& channel, Subscriber subscriber);
  void unsubscribe(const std::string& channel, uint64_t id);
  size_t subscriber_count(const std::string& channel) const;

  // Channels whose name starts with `prefix` keep their last `max_events` events (0: none).
  void keep_events(const std::string& prefix, size_t max_events);

  // A message that a client sent on a channel; `reply` sends an event back to that client only.
  // Registers the listener for channels starting with `prefix` (replacing an earlier one for the same prefix).
  void listen(const std::string& prefix, Listener listener) override;
  // Hands a client's message to its listener; false when no listener takes that channel.
  bool deliver(const std::string& channel, const qov::Json& message,
               const std::function<void(const qov::Json&)>& reply);

 private:
  struct Channel {
    std::map<uint64_t, Subscriber> subscribers;
    std::deque<std::string> kept;
    std::optional<uint16_t> finished;
    uint64_t finished_order = 0;
  };
  size_t kept_limit(const std::string& channel) const;
  void forget_old_finished();

  mutable std::mutex mu_;
  std::map<std::string, Channel> channels_;
  std::map<std::string, size_t> keep_;
  std::map<std::string, Listener> listeners_;
  uint64_t next_id_ = 1;
  uint64_t finish_counter_ = 0;
};

}  // namespace host
