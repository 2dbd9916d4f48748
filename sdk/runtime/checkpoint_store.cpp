/*
 * Records checkpoints in an in-memory map keyed by increasing id, written through to a
 * runtime_checkpoints table when the Store is persistent, and answers every read from that map. A
 * task's checkpoints are never replaced: each save adds one, and latest scans from the highest id
 * down. Team-run checkpoints are built on top of this: a RunCheckpoint is turned into JSON and
 * saved as an ordinary checkpoint whose task id is the correlation id, and load parses the latest
 * one back field by field. No event is published.
 */
#include "sdk/runtime/checkpoint_store.h"

#include "sdk/database.h"

namespace sdk::runtime {

void to_json(Json& j, const Checkpoint& c) {
  j = Json{{"id", c.id},     {"task_id", c.task_id}, {"project_id", c.project_id},
           {"step", c.step}, {"state", c.state},     {"created_at", c.created_at}};
}

CheckpointStore::CheckpointStore(EventBus* bus, SessionFactory session_factory)
    : bus_(bus),
      store_(std::move(session_factory), "runtime.checkpoints", "runtime_checkpoints",
             {{1,
               "CREATE TABLE runtime_checkpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, task_id TEXT NOT NULL, "
               "project_id INTEGER NOT NULL, step TEXT NOT NULL, state TEXT NOT NULL, created_at TEXT NOT NULL);"
               "CREATE INDEX runtime_checkpoints_task ON runtime_checkpoints(task_id, id);"}}) {}

int64_t CheckpointStore::load_from_db() {
  std::lock_guard lock(mu_);
  if (!store_.persistent()) return 0;
  std::map<int64_t, Checkpoint> loaded;
  // Rows come in id order; state is stored as text and parsed back with from_text.
  for (const auto& r : store_.rows("id")) {
    Checkpoint c{r["id"].get<int64_t>(),      r["task_id"].get<std::string>(), r["project_id"].get<int64_t>(),
                 r["step"].get<std::string>(), from_text(r["state"]),          r["created_at"].get<std::string>()};
    loaded[c.id] = std::move(c);
  }
  items_ = std::move(loaded);
  // The counter continues after the highest loaded id, or restarts at 1 when the table is empty.
  next_id_ = items_.empty() ? 1 : items_.rbegin()->first + 1;
  return static_cast<int64_t>(items_.size());
}

Checkpoint CheckpointStore::save(const std::string& task_id, int64_t project_id, const std::string& step, Json state) {
  Checkpoint c{0, task_id, project_id, step, std::move(state), now_iso()};
  // The insert and the map update both happen under mu_, so the map holds the id the database
  // assigned.
  std::lock_guard lock(mu_);
  if (store_.persistent()) {
    c.id = store_.insert(
        "INSERT INTO runtime_checkpoints (task_id, project_id, step, state, created_at) VALUES (?, ?, ?, ?, ?)",
        {task_id, project_id, step, to_text(c.state), c.created_at});
  } else {
    c.id = next_id_++;
  }
  items_[c.id] = c;
  return c;
}

std::optional<Checkpoint> CheckpointStore::latest(const std::string& task_id) const {
  std::lock_guard lock(mu_);
  // Walking the map from its highest id finds the newest checkpoint first; every task's
  // checkpoints are scanned.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->second.task_id == task_id) return it->second;
  }
  return std::nullopt;
}

std::vector<Checkpoint> CheckpointStore::list(const std::string& task_id) const {
  std::lock_guard lock(mu_);
  std::vector<Checkpoint> out;
  for (const auto& [id, c] : items_) {
    if (c.task_id == task_id) out.push_back(c);
  }
  return out;
}

size_t CheckpointStore::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace sdk::runtime

namespace sdk::runtime {

void to_json(Json& j, const RunCheckpoint& c) {
  j = Json{{"project_id", c.project_id},
           {"correlation_id", c.correlation_id},
           {"agent_index", c.agent_index},
           {"completed_agents", c.completed_agents},
           {"context", c.context},
           {"task_prompt", c.task_prompt},
           {"completed", c.completed},
           {"saved_at", c.saved_at}};
}

namespace {

// Reads leniently: a missing key or one of the wrong JSON type leaves that field at its default
// (empty text, 0 or false), so a partial state still loads.
RunCheckpoint run_checkpoint_from(const Json& state) {
  RunCheckpoint c;
  auto text = [&](const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto integer = [&](const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{0};
  };
  c.project_id = integer("project_id");
  c.correlation_id = text("correlation_id");
  c.agent_index = integer("agent_index");
  // Non-integer entries in completed_agents are skipped, so [3, "x", 5] gives {3, 5}.
  if (auto it = state.find("completed_agents"); it != state.end() && it->is_array()) {
    for (const auto& id : *it) {
      if (id.is_number_integer()) c.completed_agents.push_back(id.get<int64_t>());
    }
  }
  // context is taken as is, whatever its JSON type.
  if (auto it = state.find("context"); it != state.end()) c.context = *it;
  c.task_prompt = text("task_prompt");
  if (auto it = state.find("completed"); it != state.end() && it->is_boolean()) c.completed = it->get<bool>();
  c.saved_at = text("saved_at");
  return c;
}

}  // namespace

void CheckpointStore::save(const RunCheckpoint& checkpoint) {
  RunCheckpoint c = checkpoint;
  c.saved_at = now_iso();
  // The step names the phase, so agent_index 2 gives "phase 2", or it is "completed" once the run
  // has finished; saved_at is stamped here and replaces the caller's value.
  save(c.correlation_id, c.project_id, c.completed ? "completed" : "phase " + std::to_string(c.agent_index), Json(c));
}

std::optional<RunCheckpoint> CheckpointStore::load(const std::string& correlation_id) const {
  auto c = latest(correlation_id);
  // A latest checkpoint whose state is not a JSON object, such as one saved through the generic
  // save under the same task id, counts as none.
  if (!c || !c->state.is_object()) return std::nullopt;
  return run_checkpoint_from(c->state);
}

void CheckpointStore::mark_completed(const std::string& correlation_id) {
  auto c = load(correlation_id);
  // Nothing is saved when the run has no checkpoint or is already completed, so calling this twice
  // adds only one checkpoint.
  if (!c || c->completed) return;
  c->completed = true;
  // Marking completed adds a new checkpoint that copies the last phase's fields; the stored one is
  // left unchanged.
  save(*c);
}

}  // namespace sdk::runtime
