#include "sdk/runtime/task_delegator.h"

namespace sdk::runtime {

void to_json(Json& j, const Delegation& d) {
  j = Json{{"id", d.id},
           {"project_id", d.project_id},
           {"parent_task", d.parent_task},
           {"from_agent", d.from_agent},
           {"to_role", d.to_role},
           {"description", d.description},
           {"status", d.status},
           {"result", d.result},
           {"created_at", d.created_at},
           {"finished_at", d.finished_at}};
}

TaskDelegator::TaskDelegator(EventBus* bus) : bus_(bus) {}

Delegation TaskDelegator::delegate(int64_t project_id, const std::string& parent_task, const std::string& from_agent,
                                   const std::string& to_role, const std::string& description) {
  Delegation d;
  {
    std::lock_guard lock(mu_);
    d.id = next_id_++;
    d.project_id = project_id;
    d.parent_task = parent_task;
    d.from_agent = from_agent;
    d.to_role = to_role;
    d.description = description;
    d.created_at = now_iso();
    items_[d.id] = d;
  }
  if (bus_) bus_->publish("task.delegated", Json(d), "delegator");
  return d;
}

bool TaskDelegator::finish(int64_t id, const std::string& status, Json result) {
  Delegation d;
  {
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end() || it->second.status != "pending") return false;
    it->second.status = status;
    it->second.result = std::move(result);
    it->second.finished_at = now_iso();
    d = it->second;
  }
  if (bus_) bus_->publish(status == "completed" ? "task.completed" : "task.failed", Json(d), "delegator");
  return true;
}

bool TaskDelegator::complete(int64_t id, Json result) { return finish(id, "completed", std::move(result)); }

bool TaskDelegator::fail(int64_t id, const std::string& error) { return finish(id, "failed", Json{{"error", error}}); }

std::optional<Delegation> TaskDelegator::get(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<Delegation> TaskDelegator::children(const std::string& parent_task) const {
  std::lock_guard lock(mu_);
  std::vector<Delegation> out;
  for (const auto& [id, d] : items_) {
    if (d.parent_task == parent_task) out.push_back(d);
  }
  return out;
}

std::vector<Delegation> TaskDelegator::pending(const std::string& to_role) const {
  std::lock_guard lock(mu_);
  std::vector<Delegation> out;
  for (const auto& [id, d] : items_) {
    if (d.status == "pending" && (to_role.empty() || d.to_role == to_role)) out.push_back(d);
  }
  return out;
}

}  // namespace sdk::runtime
