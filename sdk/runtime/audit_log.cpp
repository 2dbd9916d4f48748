/*
 * Appends audit entries either to a runtime_audit table, when the Store has a database, or to an
 * in-memory vector. With a database, start must run before record, which otherwise throws, and
 * entries returns nothing until then; reads go straight to the table rather than to a cache.
 * record publishes "audit.recorded" after the lock is released, and entries returns the newest
 * first in both modes.
 */
#include "sdk/runtime/audit_log.h"

#include "sdk/database.h"

namespace sdk::runtime {

void to_json(Json& j, const AuditEntry& e) {
  j = Json{{"id", e.id},
           {"project_id", e.project_id ? Json(*e.project_id) : Json(nullptr)},
           {"actor", e.actor},
           {"action", e.action},
           {"details", e.details},
           {"time", e.time}};
}

AuditLog::AuditLog(EventBus* bus, SessionFactory session_factory)
    : store_(std::move(session_factory), "runtime.audit", "runtime_audit",
             {{1,
               "CREATE TABLE runtime_audit (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER, "
               "actor TEXT NOT NULL, action TEXT NOT NULL, details TEXT NOT NULL, time TEXT NOT NULL);"
               "CREATE INDEX runtime_audit_project ON runtime_audit(project_id, id);"}}),
      bus_(bus) {}

void AuditLog::start() {
  std::lock_guard lock(mu_);
  store_.ensure_schema();
  started_ = true;
}

bool AuditLog::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

AuditEntry AuditLog::record(std::optional<int64_t> project_id, const std::string& actor, const std::string& action,
                            Json details) {
  // The id stays 0 until the store or the counter assigns one; the time is taken before the lock.
  AuditEntry e{0, project_id, actor, action, std::move(details), now_iso()};
  {
    std::lock_guard lock(mu_);
    if (store_.persistent()) {
      // Refused with an error until start has prepared the table.
      if (!started_) throw py::RuntimeError("the audit log is not started");
      e.id = store_.insert("INSERT INTO runtime_audit (project_id, actor, action, details, time) VALUES (?, ?, ?, ?, ?)",
                           {project_id ? Json(*project_id) : Json(nullptr), actor, action, to_text(e.details), e.time});
    } else {
      e.id = next_id_++;
      memory_.push_back(e);
    }
  }
  if (bus_) bus_->publish("audit.recorded", Json(e), "audit");
  return e;
}

std::vector<AuditEntry> AuditLog::entries(std::optional<int64_t> project_id, size_t limit) const {
  std::lock_guard lock(mu_);
  std::vector<AuditEntry> out;
  if (const auto& db = store_.database()) {
    // Before start, an empty list is returned instead of querying.
    if (!started_) return out;
    // ORDER BY id DESC with LIMIT gives the newest entries: limit 100 over 250 rows gives ids 250
    // down to 151.
    Json rows = project_id
                    ? db->query("SELECT * FROM runtime_audit WHERE project_id = ? ORDER BY id DESC LIMIT ?",
                                 {*project_id, static_cast<int64_t>(limit)})
                    : db->query("SELECT * FROM runtime_audit ORDER BY id DESC LIMIT ?", {static_cast<int64_t>(limit)});
    for (const auto& r : rows) {
      out.push_back({r["id"].get<int64_t>(),
                     r["project_id"].is_null() ? std::nullopt : std::optional<int64_t>(r["project_id"].get<int64_t>()),
                     r["actor"].get<std::string>(), r["action"].get<std::string>(), from_text(r["details"]),
                     r["time"].get<std::string>()});
    }
    return out;
  }
  // memory_ is in insertion order, so walking it backwards gives newest first; the loop stops once
  // limit matches have been collected.
  for (auto it = memory_.rbegin(); it != memory_.rend() && out.size() < limit; ++it) {
    // An optional compares equal only when both hold the same value, so entries without a project
    // never match a set project_id.
    if (!project_id || it->project_id == project_id) out.push_back(*it);
  }
  return out;
}

}  // namespace sdk::runtime
