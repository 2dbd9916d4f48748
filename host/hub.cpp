/*
 * Routes JSON events by channel name. publish serializes an event once. It keeps a tail of recent
 * events when the channel's longest matching prefix in keep_ allows it, then sends the event to
 * each subscriber. subscribe replays that tail before joining. finish closes the subscribers with
 * a code and remembers the code, so a late subscriber gets the tail and is closed at once. One
 * mutex guards channels, keep limits and listeners, and deliver instead hands a message to the
 * listener with the longest matching prefix.
 */
#include "host/hub.h"

#include <stdexcept>

#include "host/answer_text.h"

namespace host {

namespace {
// Finished channels kept for late subscribers; older ones without subscribers are forgotten.
constexpr size_t kFinishedKept = 256;
}  // namespace

Hub& Hub::instance() {
  static Hub hub;
  return hub;
}

Hub::Hub() {
  // Channels under these prefixes keep their last 5000 events unless keep_events changes the
  // limit.
  keep_["run/"] = 5000;
  keep_["pipeline/"] = 5000;
}

// The longest matching prefix wins: with "run/"→5000 and "run/x/"→10, channel "run/x/1" gets 10,
// and a channel that matches no prefix gets 0 and keeps nothing.
size_t Hub::kept_limit(const std::string& channel) const {
  size_t best_len = 0;
  size_t limit = 0;
  for (const auto& [prefix, n] : keep_) {
    if (channel.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best_len) {
      best_len = prefix.size();
      limit = n;
    }
  }
  return limit;
}

void Hub::publish(const std::string& channel, const qov::Json& message) {
  if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
    throw std::invalid_argument("a hub event is a JSON object with a text \"type\"");
  }
  std::string text = answer_text(message);
  std::lock_guard lock(mu_);
  Channel& ch = channels_[channel];
  // A new event reopens a finished channel, so later subscribers join it live instead of being
  // closed.
  ch.finished.reset();
  size_t limit = kept_limit(channel);
  if (limit > 0) {
    ch.kept.push_back(text);
    while (ch.kept.size() > limit) ch.kept.pop_front();
  }
  // Sends run while mu_ is held.
  for (auto& [id, sub] : ch.subscribers) sub.send(text);
}

void Hub::finish(const std::string& channel, uint16_t code) {
  std::lock_guard lock(mu_);
  Channel& ch = channels_[channel];
  ch.finished = code;
  ch.finished_order = ++finish_counter_;
  for (auto& [id, sub] : ch.subscribers) sub.close(code);
  ch.subscribers.clear();
  // A channel with neither a tail nor a keep limit is dropped at once; any other stays so late
  // subscribers still get its tail and close code.
  if (ch.kept.empty() && kept_limit(channel) == 0) {
    channels_.erase(channel);
  }
  forget_old_finished();
}

void Hub::forget_old_finished() {
  size_t finished = 0;
  for (const auto& [name, ch] : channels_) finished += ch.finished.has_value() ? 1 : 0;
  // Each pass erases the finished channel without subscribers that has the lowest finished_order,
  // and it stops early when no such channel is left.
  while (finished > kFinishedKept) {
    auto oldest = channels_.end();
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
      if (!it->second.finished || !it->second.subscribers.empty()) continue;
      if (oldest == channels_.end() || it->second.finished_order < oldest->second.finished_order) oldest = it;
    }
    if (oldest == channels_.end()) break;
    channels_.erase(oldest);
    --finished;
  }
}

uint64_t Hub::subscribe(const std::string& channel, Subscriber subscriber) {
  std::lock_guard lock(mu_);
  // An id is handed out even for a finished channel whose subscriber is closed and never stored;
  // unsubscribing it then erases nothing.
  uint64_t id = next_id_++;
  Channel& ch = channels_[channel];
  for (const auto& text : ch.kept) subscriber.send(text);
  if (ch.finished) {
    subscriber.close(*ch.finished);
    return id;
  }
  ch.subscribers.emplace(id, std::move(subscriber));
  return id;
}

void Hub::unsubscribe(const std::string& channel, uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  it->second.subscribers.erase(id);
  // A live channel nobody listens to and that keeps nothing is dropped.
  if (it->second.subscribers.empty() && it->second.kept.empty() && !it->second.finished) channels_.erase(it);
}

size_t Hub::subscriber_count(const std::string& channel) const {
  std::lock_guard lock(mu_);
  auto it = channels_.find(channel);
  return it == channels_.end() ? 0 : it->second.subscribers.size();
}

void Hub::keep_events(const std::string& prefix, size_t max_events) {
  std::lock_guard lock(mu_);
  keep_[prefix] = max_events;
}

void Hub::listen(const std::string& prefix, Listener listener) {
  std::lock_guard lock(mu_);
  listeners_[prefix] = std::move(listener);
}

bool Hub::deliver(const std::string& channel, const qov::Json& message,
                  const std::function<void(const qov::Json&)>& reply) {
  // The listener is copied out of the map and called after the lock is released, so it may call
  // back into the hub.
  Listener listener;
  {
    std::lock_guard lock(mu_);
    size_t best = 0;
    for (const auto& [prefix, l] : listeners_) {
      if (channel.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
        best = prefix.size();
        listener = l;
      }
    }
  }
  if (!listener) return false;
  listener(channel, message, reply);
  return true;
}

}  // namespace host
