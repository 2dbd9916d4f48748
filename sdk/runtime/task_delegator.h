// Sub-task delegation: an agent hands part of its task to another role and later collects the result.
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

 private:
  bool finish(int64_t id, const std::string& status, Json result);

  EventBus* bus_;
  mutable std::mutex mu_;
  std::map<int64_t, Delegation> items_;
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
