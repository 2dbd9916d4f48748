// The runtime's audit trail: who did what, on which project. Entries are only ever added.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/runtime/common.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/store.h"

namespace sdk::runtime {

struct AuditEntry {
  int64_t id = 0;
  std::optional<int64_t> project_id;
  std::string actor;   // the agent, user or component
  std::string action;  // "file.write", "task.start", ...
  Json details;
  std::string time;
};

void to_json(Json& j, const AuditEntry& e);

class AuditLog {
 public:
  AuditLog(EventBus* bus, SessionFactory session_factory);

  // Prepares the store (its table, with a database). Safe to call again.
  void start();
  bool started() const;

  // Adds an entry and publishes "audit.recorded". With a database, the entry is written before this returns.
  AuditEntry record(std::optional<int64_t> project_id, const std::string& actor, const std::string& action,
                    Json details = Json::object());

  // The latest entries, newest first, at most `limit`; only one project's when `project_id` is set.
  std::vector<AuditEntry> entries(std::optional<int64_t> project_id = std::nullopt, size_t limit = 100) const;

 private:
  Store store_;
  EventBus* bus_;
  mutable std::mutex mu_;
  bool started_ = false;
  std::vector<AuditEntry> memory_;  // without a database
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
