/*
 * Holds per-project key/value facts in a map keyed by (project, key), so each project's entries
 * are contiguous and sorted by key. With a database every set and remove also writes
 * runtime_memory, and load_from_db replaces the map with that table's rows at start; reads come
 * from the map only. Changes publish "memory.updated" or "memory.cleared" after the lock is
 * released.
 */
#include "sdk/runtime/shared_memory.h"

#include "sdk/database.h"

namespace sdk::runtime {

void to_json(Json& j, const MemoryEntry& e) {
  j = Json{{"project_id", e.project_id}, {"key", e.key}, {"value", e.value}, {"agent", e.agent},
           {"updated_at", e.updated_at}};
}

SharedMemory::SharedMemory(EventBus* bus, SessionFactory session_factory)
    : bus_(bus),
      store_(std::move(session_factory), "runtime.memory", "runtime_memory",
             {{1,
               "CREATE TABLE runtime_memory (project_id INTEGER NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
               "agent TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY (project_id, key));"}}) {}

int64_t SharedMemory::load_from_db() {
  std::lock_guard lock(mu_);
  if (!store_.persistent()) return 0;
  std::map<std::pair<int64_t, std::string>, MemoryEntry> loaded;
  for (const auto& r : store_.rows()) {
    // Values are stored as JSON text; from_text gives back the parsed value, or the raw string if
    // it is not JSON.
    MemoryEntry e{r["project_id"].get<int64_t>(), r["key"].get<std::string>(), from_text(r["value"]),
                  r["agent"].get<std::string>(), r["updated_at"].get<std::string>()};
    loaded[{e.project_id, e.key}] = std::move(e);
  }
  entries_ = std::move(loaded);
  return static_cast<int64_t>(entries_.size());
}

MemoryEntry SharedMemory::set(int64_t project_id, const std::string& key, Json value, const std::string& agent) {
  MemoryEntry e{project_id, key, std::move(value), agent, now_iso()};
  {
    std::lock_guard lock(mu_);
    if (const auto& db = store_.database()) {
      store_.ensure_schema();
      // An upsert: setting an existing key replaces its value, agent and time in place, so a key
      // has at most one row.
      db->exec(
          "INSERT INTO runtime_memory (project_id, key, value, agent, updated_at) VALUES (?, ?, ?, ?, ?) "
          "ON CONFLICT (project_id, key) DO UPDATE SET value = excluded.value, agent = excluded.agent, "
          "updated_at = excluded.updated_at",
          {project_id, key, to_text(e.value), agent, e.updated_at});
    }
    // Runs after the write, so a throwing write leaves the map unchanged.
    entries_[{project_id, key}] = e;
  }
  if (bus_) bus_->publish("memory.updated", Json{{"project_id", project_id}, {"key", key}, {"agent", agent}}, "memory");
  return e;
}

std::optional<MemoryEntry> SharedMemory::get(int64_t project_id, const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({project_id, key});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool SharedMemory::remove(int64_t project_id, const std::string& key) {
  std::lock_guard lock(mu_);
  if (const auto& db = store_.database()) {
    store_.ensure_schema();
    db->exec("DELETE FROM runtime_memory WHERE project_id = ? AND key = ?", {project_id, key});
  }
  // The row is deleted unconditionally; the return value reflects only the map.
  return entries_.erase({project_id, key}) > 0;
}

std::vector<MemoryEntry> SharedMemory::entries(int64_t project_id) const {
  std::lock_guard lock(mu_);
  std::vector<MemoryEntry> out;
  // The empty string is the smallest key, so lower_bound lands on the project's first entry and
  // the loop stops at the next project.
  for (auto it = entries_.lower_bound({project_id, std::string()}); it != entries_.end() && it->first.first == project_id;
       ++it) {
    out.push_back(it->second);
  }
  return out;
}

std::string SharedMemory::as_text(int64_t project_id) const {
  std::string out;
  // entries() locks, so as_text must not hold mu_.
  for (const auto& e : entries(project_id)) {
    // A string "nextjs" prints as nextjs, while a number or object prints as compact JSON.
    out += e.key + ": " + (e.value.is_string() ? e.value.get<std::string>() : to_text(e.value)) + "\n";
  }
  return out;
}

void SharedMemory::clear_project(int64_t project_id) {
  {
    std::lock_guard lock(mu_);
    store_.clear_project(project_id);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // erase returns the next iterator, keeping the loop valid while removing.
      it = it->first.first == project_id ? entries_.erase(it) : std::next(it);
    }
  }
  if (bus_) bus_->publish("memory.cleared", Json{{"project_id", project_id}}, "memory");
}

size_t SharedMemory::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace sdk::runtime
