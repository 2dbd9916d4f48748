// The runtime's event bus: components publish what happened, and any part of the server may listen.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/runtime/common.h"

namespace sdk::runtime {

struct Event {
  uint64_t seq = 0;      // 1, 2, ... in publishing order
  std::string type;      // "memory.updated", "gate.requested", ...
  Json data;
  std::string source;    // the component or agent that published it
  std::string time;      // now_iso() at publishing
};

void to_json(Json& j, const Event& e);

class EventBus {
 public:
  using Handler = std::function<void(const Event&)>;

  explicit EventBus(size_t history_size = 500);

  // Calls `handler` for every event of `type` ("*" for every event); returns the subscription's id.
  uint64_t subscribe(const std::string& type, Handler handler);
  // False when `id` was not subscribed.
  bool unsubscribe(uint64_t id);

  // Delivers the event to its subscribers, in subscription order, on the calling thread. A handler that throws is
  // logged on "qov.runtime" and does not stop the others.
  Event publish(const std::string& type, Json data = Json::object(), const std::string& source = "");

  // The latest events, oldest first, at most `limit`; only those of `type` unless it is empty.
  std::vector<Event> recent(size_t limit = 100, const std::string& type = "") const;

 private:
  struct Subscription {
    uint64_t id;
    std::string type;
    Handler handler;
  };
  mutable std::mutex mu_;
  size_t history_size_;
  uint64_t next_id_ = 1;
  uint64_t next_seq_ = 1;
  std::vector<Subscription> subs_;
  std::deque<Event> history_;
};

}  // namespace sdk::runtime
