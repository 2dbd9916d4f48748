/*
 * Keeps approval requests in memory under one mutex, numbered from 1, and lets runs block on them.
 * request opens a pending entry, and approve, reject and cancel all go through decide, which
 * changes only a pending entry, wakes every waiter and publishes on the bus after the lock is
 * released. wait and request_gate sleep on that same condition variable, and request_gate also
 * returns when its stop token is triggered. Typed-gate switches live in two maps, and the
 * per-project one is consulted before the everywhere one.
 */
#include "sdk/runtime/approval_gate.h"

namespace sdk::runtime {

void to_json(Json& j, const GateRequest& g) {
  j = Json{{"id", g.id},
           {"project_id", g.project_id},
           {"title", g.title},
           {"details", g.details},
           {"requested_by", g.requested_by},
           {"status", g.status},
           {"decided_by", g.decided_by},
           {"note", g.note},
           {"created_at", g.created_at},
           {"decided_at", g.decided_at}};
}

ApprovalGate::ApprovalGate(EventBus* bus) : bus_(bus) {}

GateRequest ApprovalGate::request(int64_t project_id, const std::string& title, Json details,
                                  const std::string& requested_by) {
  GateRequest g;
  {
    std::lock_guard lock(mu_);
    g.id = next_id_++;
    g.project_id = project_id;
    g.title = title;
    g.details = std::move(details);
    g.requested_by = requested_by;
    g.created_at = now_iso();
    items_[g.id] = g;
  }
  // The event is published after the lock is released, so the bus never runs while mu_ is held.
  if (bus_) bus_->publish("gate.requested", Json(g), "gates");
  return g;
}

bool ApprovalGate::decide(int64_t id, const std::string& status, const std::string& by, const std::string& note) {
  GateRequest g;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    // Only a pending request can be decided: an unknown id or a second decision returns false and
    // leaves the first decision, its time and its note as they were.
    if (it == items_.end() || it->second.status != "pending") return false;
    it->second.status = status;
    it->second.decided_by = by;
    it->second.note = note;
    it->second.decided_at = now_iso();
    // The entry is copied under the lock so the event can be built and published after the lock is
    // released.
    g = it->second;
  }
  // Wakes every blocked wait and request_gate; each re-checks its own id's status, so waiters on
  // other requests go back to sleep.
  changed_.notify_all();
  if (bus_) bus_->publish("gate.resolved", Json(g), "gates");
  return true;
}

bool ApprovalGate::approve(int64_t id, const std::string& by, const std::string& note) {
  return decide(id, "approved", by, note);
}

bool ApprovalGate::reject(int64_t id, const std::string& by, const std::string& note) {
  return decide(id, "rejected", by, note);
}

std::optional<GateRequest> ApprovalGate::get(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<GateRequest> ApprovalGate::pending(std::optional<int64_t> project_id) const {
  std::lock_guard lock(mu_);
  std::vector<GateRequest> out;
  // items_ is keyed by increasing id, so the result comes out oldest first.
  for (const auto& [id, g] : items_) {
    if (g.status == "pending" && (!project_id || g.project_id == *project_id)) out.push_back(g);
  }
  return out;
}

std::optional<GateRequest> ApprovalGate::wait(int64_t id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // An unknown id returns before waiting; no method here erases an entry, so items_.at below finds
  // it once this check passes.
  if (!items_.count(id)) return std::nullopt;
  // On timeout the predicate may still be false; the request is then returned still "pending", so
  // callers tell a timeout from a decision by its status.
  changed_.wait_for(lock, timeout, [&] { return items_.at(id).status != "pending"; });
  return items_.at(id);
}

}  // namespace sdk::runtime

namespace sdk::runtime {

void to_json(Json& j, const ApprovalDecision& d) {
  j = Json{{"request_id", d.request_id}, {"project_id", d.project_id}, {"gate_type", d.gate_type},
           {"approved", d.approved},     {"decided_by", d.decided_by}, {"note", d.note}};
}

void ApprovalGate::set_enabled(std::optional<int64_t> project_id, const std::string& gate_type, bool enabled) {
  std::lock_guard lock(mu_);
  if (project_id) {
    enabled_[{*project_id, gate_type}] = enabled;
  } else {
    enabled_everywhere_[gate_type] = enabled;
  }
}

bool ApprovalGate::is_enabled(int64_t project_id, const std::string& gate_type) const {
  std::lock_guard lock(mu_);
  // A project's own setting wins even when it is false: with "deploy_approval" on everywhere and
  // off for project 7, project 7 gets false and project 8 falls through to true.
  if (auto it = enabled_.find({project_id, gate_type}); it != enabled_.end()) return it->second;
  if (auto it = enabled_everywhere_.find(gate_type); it != enabled_everywhere_.end()) return it->second;
  return false;
}

// cancel follows the same pending-only rule as approve and reject, with an empty decided_by.
bool ApprovalGate::cancel(int64_t id, const std::string& note) { return decide(id, "cancelled", "", note); }

std::optional<ApprovalDecision> ApprovalGate::request_gate(int64_t project_id, const std::string& gate_type,
                                                           Json context, std::stop_token stop) {
  // The request is titled with the gate type, and "conductor" is its requester; "gate.requested"
  // is published before this thread starts waiting.
  GateRequest opened = request(project_id, gate_type, Json{{"gate_type", gate_type}, {"context", std::move(context)}},
                               "conductor");
  GateRequest now;
  {
    std::unique_lock lock(mu_);
    // The stop_token overload of condition_variable_any::wait returns when stop is requested, even
    // while the predicate is still false.
    changed_.wait(lock, stop, [&] { return items_.at(opened.id).status != "pending"; });
    now = items_.at(opened.id);
  }
  // Still pending here means the wait ended because of the stop, so the request is closed as
  // cancelled and drops out of pending().
  if (now.status == "pending") {
    cancel(opened.id, "the run was stopped");
    return std::nullopt;
  }
  // A request cancelled through cancel also yields nullopt, so callers get a decision only for
  // approved or rejected.
  if (now.status == "cancelled") return std::nullopt;
  return ApprovalDecision{now.id, now.project_id, gate_type, now.status == "approved", now.decided_by, now.note};
}

}  // namespace sdk::runtime
