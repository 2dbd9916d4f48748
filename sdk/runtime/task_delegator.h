// Sub-task delegation: an agent hands part of its task to another role and later collects the result; and the
// plans of a team run: one plan per run, one sub-task per agent (and per delegated task), with dependencies
// between them and a state each ("pending" until its dependencies have completed, then "ready", "running",
// "completed" or "failed").
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/runtime/common.h"
#include "sdk/runtime/event_bus.h"

namespace sdk::runtime {

struct Delegation {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string parent_task;
  std::string from_agent;
  std::string to_role;
  std::string description;
  std::string status = "pending";  // "pending", "completed", "failed"
  Json result;
  std::string created_at;
  std::string finished_at;
};

void to_json(Json& j, const Delegation& d);

enum class TaskStatus { Pending, Ready, Running, Completed, Failed };

// "pending", "ready", "running", "completed", "failed".
const char* value_of(TaskStatus status);

// One sub-task of a plan. `task_id` is given by add_subtask; `status` follows the task's life.
struct SubTask {
  std::string task_id;
  int64_t agent_id = 0;
  std::string description;
  std::vector<std::string> depends_on;  // task ids of the same plan
  int64_t priority = 0;                 // higher runs earlier
  Json metadata = Json::object();
  TaskStatus status = TaskStatus::Pending;
  Json result;          // what mark_completed recorded
  std::string error;    // what mark_failed recorded
  std::string reason;   // why the task was last handed to another agent
  std::vector<int64_t> previous_agents;  // the agents the task was taken from, oldest first
};

void to_json(Json& j, const SubTask& t);

struct Plan {
  std::string plan_id;
  int64_t project_id = 0;
  std::string parent_task;
  std::string correlation_id;
  std::string created_at;
  std::vector<SubTask> tasks;  // in the order they were added
};

void to_json(Json& j, const Plan& p);

class TaskDelegator {
 public:
  explicit TaskDelegator(EventBus* bus);

  // Records a pending sub-task and publishes "task.delegated".
  Delegation delegate(int64_t project_id, const std::string& parent_task, const std::string& from_agent,
                      const std::string& to_role, const std::string& description);
  // Finishes a pending sub-task and publishes "task.completed" or "task.failed". False when the id is unknown or
  // already finished.
  bool complete(int64_t id, Json result);
  bool fail(int64_t id, const std::string& error);

  std::optional<Delegation> get(int64_t id) const;
  // The sub-tasks of a parent task, oldest first.
  std::vector<Delegation> children(const std::string& parent_task) const;
  // Pending sub-tasks for a role, oldest first (every role when empty).
  std::vector<Delegation> pending(const std::string& to_role = "") const;

  // ---- Plans ----
  // A new empty plan; publishes "plan.created". Returns its id.
  std::string create_plan(int64_t project_id, const std::string& parent_task, const std::string& correlation_id);
  // Adds a sub-task (its task_id, status, result and error are set here) and publishes "plan.task_added"; the
  // task starts "ready" when every task it depends on has completed, else "pending". KeyError for an unknown plan.
  SubTask add_subtask(const std::string& plan_id, SubTask task);
  // The agent's tasks in the plan, in the order they were added; empty for an unknown plan.
  std::vector<SubTask> agent_tasks(const std::string& plan_id, int64_t agent_id) const;
  std::optional<Plan> plan(const std::string& plan_id) const;
  // Moves a task along its states; false when the plan or task is unknown or the task is not in a state it can
  // leave that way (running from pending or ready; completed or failed from running). Completing a task makes
  // the tasks that waited only on it "ready". Each publishes "plan.task_<state>".
  bool mark_running(const std::string& plan_id, const std::string& task_id);
  bool mark_completed(const std::string& plan_id, const std::string& task_id, Json result = nullptr);
  bool mark_failed(const std::string& plan_id, const std::string& task_id, const std::string& error = "");
  // Hands a failed task to another agent: it becomes that agent's, "ready" again (or "pending" while its
  // dependencies run), and publishes "plan.task_redelegated". False when the task is unknown or not failed.
  bool redelegate(const std::string& plan_id, const std::string& task_id, int64_t new_agent_id,
                  const std::string& reason = "");

 private:
  bool finish(int64_t id, const std::string& status, Json result);
  SubTask* find_task(const std::string& plan_id, const std::string& task_id);  // under mu_
  bool dependencies_done(const Plan& plan, const SubTask& task) const;        // under mu_
  void publish_task(const std::string& type, const std::string& plan_id, const SubTask& task);

  EventBus* bus_;
  mutable std::mutex mu_;
  std::map<int64_t, Delegation> items_;
  int64_t next_id_ = 1;
  std::map<std::string, Plan> plans_;
  int64_t next_plan_ = 1;
  int64_t next_task_ = 1;
};

}  // namespace sdk::runtime
