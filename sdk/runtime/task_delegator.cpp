/*
 * Tracks two kinds of work in memory behind one mutex: single delegations to a role, which go from
 * pending to completed or failed once, and plans of subtasks with dependencies. A subtask is Ready
 * when every dependency is Completed, otherwise Pending; mark_running, mark_completed and
 * mark_failed move it on, completing one promotes waiting siblings to Ready, and redelegate
 * returns a failed one to Ready or Pending under a new agent. Each change publishes an event after
 * the lock is released.
 */
#include "sdk/runtime/task_delegator.h"

#include "lib/py/errors.h"
#include "lib/py/repr.h"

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
    // Ids start at 1 and items_ is ordered by id, so children and pending list delegations in
    // creation order.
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
    // Only a pending delegation can finish, so a second complete or fail on it returns false.
    if (it == items_.end() || it->second.status != "pending") return false;
    it->second.status = status;
    it->second.result = std::move(result);
    it->second.finished_at = now_iso();
    d = it->second;
  }
  // Any status other than "completed" is published as task.failed.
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

// ---- Plans ----

namespace sdk::runtime {

const char* value_of(TaskStatus status) {
  switch (status) {
    case TaskStatus::Pending: return "pending";
    case TaskStatus::Ready: return "ready";
    case TaskStatus::Running: return "running";
    case TaskStatus::Completed: return "completed";
    case TaskStatus::Failed: return "failed";
  }
  // Reached only for a value outside the enumerators.
  return "pending";
}

void to_json(Json& j, const SubTask& t) {
  j = Json{{"task_id", t.task_id},         {"agent_id", t.agent_id}, {"description", t.description},
           {"depends_on", t.depends_on},   {"priority", t.priority}, {"metadata", t.metadata},
           {"status", value_of(t.status)}, {"result", t.result},     {"error", t.error},
           {"reason", t.reason},           {"previous_agents", t.previous_agents}};
}

void to_json(Json& j, const Plan& p) {
  j = Json{{"plan_id", p.plan_id},           {"project_id", p.project_id}, {"parent_task", p.parent_task},
           {"correlation_id", p.correlation_id}, {"created_at", p.created_at}, {"tasks", p.tasks}};
}

std::string TaskDelegator::create_plan(int64_t project_id, const std::string& parent_task,
                                       const std::string& correlation_id) {
  Plan p;
  {
    std::lock_guard lock(mu_);
    // Plan and task counters are shared across all plans, so ids are unique: plan-1, plan-2, and
    // task-1, task-2 whichever plan they join.
    p.plan_id = "plan-" + std::to_string(next_plan_++);
    p.project_id = project_id;
    p.parent_task = parent_task;
    p.correlation_id = correlation_id;
    p.created_at = now_iso();
    plans_[p.plan_id] = p;
  }
  if (bus_) {
    bus_->publish("plan.created",
                  Json{{"plan_id", p.plan_id}, {"project_id", project_id}, {"correlation_id", correlation_id}},
                  "delegator");
  }
  return p.plan_id;
}

bool TaskDelegator::dependencies_done(const Plan& plan, const SubTask& task) const {
  // A dependency id that names no task in the plan does not block, since no matching task is
  // found.
  for (const auto& dep : task.depends_on) {
    for (const auto& t : plan.tasks) {
      if (t.task_id == dep && t.status != TaskStatus::Completed) return false;
    }
  }
  return true;
}

SubTask* TaskDelegator::find_task(const std::string& plan_id, const std::string& task_id) {
  auto p = plans_.find(plan_id);
  if (p == plans_.end()) return nullptr;
  for (auto& t : p->second.tasks) {
    // The pointer is into the plan's vector; callers use it only while holding the lock, before
    // any push_back could move it.
    if (t.task_id == task_id) return &t;
  }
  return nullptr;
}

void TaskDelegator::publish_task(const std::string& type, const std::string& plan_id, const SubTask& task) {
  if (!bus_) return;
  // Spreads the subtask's fields beside plan_id in the event data, such as plan_id "plan-1",
  // task_id "task-3" and status "ready".
  const Json fields = task;
  Json data{{"plan_id", plan_id}};
  for (const auto& [k, v] : fields.items()) data[k] = v;
  bus_->publish(type, std::move(data), "delegator");
}

SubTask TaskDelegator::add_subtask(const std::string& plan_id, SubTask task) {
  {
    std::lock_guard lock(mu_);
    auto p = plans_.find(plan_id);
    // An unknown plan raises KeyError with the quoted plan id.
    if (p == plans_.end()) throw py::KeyError(py::repr_str(plan_id));
    // Any task_id, result or error the caller set is overwritten, so the delegator owns ids and a
    // new subtask starts clean.
    task.task_id = "task-" + std::to_string(next_task_++);
    task.result = nullptr;
    task.error.clear();
    // A task depending on task-1 starts Pending while task-1 is not Completed, and Ready
    // otherwise.
    task.status = dependencies_done(p->second, task) ? TaskStatus::Ready : TaskStatus::Pending;
    p->second.tasks.push_back(task);
  }
  publish_task("plan.task_added", plan_id, task);
  return task;
}

std::vector<SubTask> TaskDelegator::agent_tasks(const std::string& plan_id, int64_t agent_id) const {
  std::lock_guard lock(mu_);
  std::vector<SubTask> out;
  auto p = plans_.find(plan_id);
  if (p == plans_.end()) return out;
  // The agent's subtasks in the order they were added.
  for (const auto& t : p->second.tasks) {
    if (t.agent_id == agent_id) out.push_back(t);
  }
  return out;
}

std::optional<Plan> TaskDelegator::plan(const std::string& plan_id) const {
  std::lock_guard lock(mu_);
  auto p = plans_.find(plan_id);
  if (p == plans_.end()) return std::nullopt;
  // Returns a copy, so later changes are not seen through it.
  return p->second;
}

bool TaskDelegator::mark_running(const std::string& plan_id, const std::string& task_id) {
  SubTask copy;
  {
    std::lock_guard lock(mu_);
    SubTask* t = find_task(plan_id, task_id);
    // Running may start from Pending as well as Ready, so dependencies are not enforced here.
    if (!t || (t->status != TaskStatus::Pending && t->status != TaskStatus::Ready)) return false;
    t->status = TaskStatus::Running;
    copy = *t;
  }
  publish_task("plan.task_running", plan_id, copy);
  return true;
}

bool TaskDelegator::mark_completed(const std::string& plan_id, const std::string& task_id, Json result) {
  SubTask copy;
  {
    std::lock_guard lock(mu_);
    SubTask* t = find_task(plan_id, task_id);
    if (!t || t->status != TaskStatus::Running) return false;
    t->status = TaskStatus::Completed;
    t->result = std::move(result);
    copy = *t;
    // find_task already found the plan, so at() does not throw here.
    Plan& p = plans_.at(plan_id);
    for (auto& other : p.tasks) {
      // If task-2 depends on task-1 and task-3 on both, completing task-1 makes task-2 Ready while
      // task-3 stays Pending until task-2 completes.
      if (other.status == TaskStatus::Pending && dependencies_done(p, other)) other.status = TaskStatus::Ready;
    }
  }
  publish_task("plan.task_completed", plan_id, copy);
  return true;
}

bool TaskDelegator::mark_failed(const std::string& plan_id, const std::string& task_id, const std::string& error) {
  SubTask copy;
  {
    std::lock_guard lock(mu_);
    SubTask* t = find_task(plan_id, task_id);
    // Only a running task can fail; its dependents stay Pending until it is redelegated and
    // completed.
    if (!t || t->status != TaskStatus::Running) return false;
    t->status = TaskStatus::Failed;
    t->error = error;
    copy = *t;
  }
  publish_task("plan.task_failed", plan_id, copy);
  return true;
}

bool TaskDelegator::redelegate(const std::string& plan_id, const std::string& task_id, int64_t new_agent_id,
                               const std::string& reason) {
  SubTask copy;
  {
    std::lock_guard lock(mu_);
    SubTask* t = find_task(plan_id, task_id);
    if (!t || t->status != TaskStatus::Failed) return false;
    // The old agent is kept in previous_agents, so repeated redelegations keep the full chain.
    t->previous_agents.push_back(t->agent_id);
    t->agent_id = new_agent_id;
    t->reason = reason;
    t->error.clear();
    // Status is recomputed rather than set to Ready, since a task may have run from Pending with a
    // dependency not yet Completed.
    t->status = dependencies_done(plans_.at(plan_id), *t) ? TaskStatus::Ready : TaskStatus::Pending;
    copy = *t;
  }
  publish_task("plan.task_redelegated", plan_id, copy);
  return true;
}

}  // namespace sdk::runtime
