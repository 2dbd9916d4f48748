/*
 * Holds a project's artifacts in an in-memory map keyed by id, backed by a runtime_artifacts table
 * when the Store is persistent. With a database, the table's autoincrement id is used, and
 * load_from_db refills the map from the table; without one, ids come from next_id_. Reads are
 * served only from the map, under one mutex, and put publishes "artifact.created" after the lock
 * is released.
 */
#include "sdk/runtime/artifact_store.h"

#include "sdk/database.h"

namespace sdk::runtime {

void to_json(Json& j, const Artifact& a) {
  j = Json{{"id", a.id},           {"project_id", a.project_id}, {"kind", a.kind},
           {"name", a.name},       {"content", a.content},       {"agent", a.agent},
           {"created_at", a.created_at}};
}

// The Store is given one schema entry, version 1, which creates the table and its (project_id,
// kind) index.
ArtifactStore::ArtifactStore(EventBus* bus, SessionFactory session_factory)
    : bus_(bus),
      store_(std::move(session_factory), "runtime.artifacts", "runtime_artifacts",
             {{1,
               "CREATE TABLE runtime_artifacts (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, "
               "kind TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL, agent TEXT NOT NULL, "
               "created_at TEXT NOT NULL);"
               "CREATE INDEX runtime_artifacts_project ON runtime_artifacts(project_id, kind);"}}) {}

int64_t ArtifactStore::load_from_db() {
  std::lock_guard lock(mu_);
  if (!store_.persistent()) return 0;
  std::map<int64_t, Artifact> loaded;
  // Rows are read in id order; content is stored as text and parsed back with from_text.
  for (const auto& r : store_.rows("id")) {
    Artifact a{r["id"].get<int64_t>(),        r["project_id"].get<int64_t>(), r["kind"].get<std::string>(),
               r["name"].get<std::string>(),  from_text(r["content"]),        r["agent"].get<std::string>(),
               r["created_at"].get<std::string>()};
    loaded[a.id] = std::move(a);
  }
  items_ = std::move(loaded);
  // next_id_ continues after the highest loaded id: ids 1, 2 and 5 give 6, and an empty table
  // restarts it at 1.
  next_id_ = items_.empty() ? 1 : items_.rbegin()->first + 1;
  return static_cast<int64_t>(items_.size());
}

Artifact ArtifactStore::put(int64_t project_id, const std::string& kind, const std::string& name, Json content,
                            const std::string& agent) {
  Artifact a{0, project_id, kind, name, std::move(content), agent, now_iso()};
  {
    std::lock_guard lock(mu_);
    if (store_.persistent()) {
      // The insert runs under mu_, so the id the database assigns and the map entry are made
      // together.
      a.id = store_.insert(
          "INSERT INTO runtime_artifacts (project_id, kind, name, content, agent, created_at) VALUES (?, ?, ?, ?, ?, ?)",
          {project_id, kind, name, to_text(a.content), agent, a.created_at});
    } else {
      a.id = next_id_++;
    }
    items_[a.id] = a;
  }
  if (bus_) {
    // The event carries only the identifying fields, not the content.
    bus_->publish("artifact.created",
                  Json{{"project_id", project_id}, {"id", a.id}, {"kind", kind}, {"name", name}}, "artifacts");
  }
  return a;
}

std::optional<Artifact> ArtifactStore::get(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<Artifact> ArtifactStore::list(int64_t project_id, const std::string& kind) const {
  std::lock_guard lock(mu_);
  std::vector<Artifact> out;
  for (const auto& [id, a] : items_) {
    // An empty kind matches every kind; map order makes the list oldest first.
    if (a.project_id == project_id && (kind.empty() || a.kind == kind)) out.push_back(a);
  }
  return out;
}

void ArtifactStore::clear_project(int64_t project_id) {
  std::lock_guard lock(mu_);
  // The stored rows and the cached ones are removed under the same lock.
  store_.clear_project(project_id);
  std::erase_if(items_, [&](const auto& item) { return item.second.project_id == project_id; });
}

size_t ArtifactStore::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace sdk::runtime
