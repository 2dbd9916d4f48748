/*
 * Publish-and-subscribe within one process: publish numbers and timestamps each event, keeps it in
 * a history capped at history_size_ by dropping the oldest, and calls the handlers subscribed to
 * its type or to "*". recent reads that history back. One mutex guards all state.
 */
#include "sdk/runtime/event_bus.h"

#include "lib/log.h"

namespace sdk::runtime {

void to_json(Json& j, const Event& e) {
  j = Json{{"seq", e.seq}, {"type", e.type}, {"data", e.data}, {"source", e.source}, {"time", e.time}};
}

EventBus::EventBus(size_t history_size) : history_size_(history_size) {}

uint64_t EventBus::subscribe(const std::string& type, Handler handler) {
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  subs_.push_back({id, type, std::move(handler)});
  return id;
}

bool EventBus::unsubscribe(uint64_t id) {
  std::lock_guard lock(mu_);
  for (auto it = subs_.begin(); it != subs_.end(); ++it) {
    if (it->id == id) {
      subs_.erase(it);
      return true;
    }
  }
  return false;
}

Event EventBus::publish(const std::string& type, Json data, const std::string& source) {
  Event event;
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mu_);
    event = Event{next_seq_++, type, std::move(data), source, now_iso()};
    history_.push_back(event);
    while (history_.size() > history_size_) history_.pop_front();
    for (const auto& s : subs_) {
      if (s.type == "*" || s.type == type) handlers.push_back(s.handler);
    }
  }
  // Runs outside the lock, so handlers may subscribe or publish; only std::exception is caught,
  // anything else escapes publish.
  for (const auto& h : handlers) {
    try {
      h(event);
    } catch (const std::exception& e) {
      qov::log::get("qov.runtime").warning("event handler for " + type + " failed: " + e.what());
    }
  }
  return event;
}

std::vector<Event> EventBus::recent(size_t limit, const std::string& type) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (auto it = history_.rbegin(); it != history_.rend() && out.size() < limit; ++it) {
    if (type.empty() || it->type == type) out.push_back(*it);
  }
  // Collected newest first, then reversed: with history 1,2,3 and limit 2 it returns 2,3.
  return {out.rbegin(), out.rend()};
}

}  // namespace sdk::runtime
