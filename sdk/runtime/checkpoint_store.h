// Checkpoints of a task's progress, so that an interrupted task resumes from its last step after a restart.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/runtime/common.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/store.h"

namespace sdk::runtime {

struct Checkpoint {
  int64_t id = 0;
  std::string task_id;
  int64_t project_id = 0;
  std::string step;
  Json state;
  std::string created_at;
};

void to_json(Json& j, const Checkpoint& c);

// How far a team run got, kept under the run's correlation id: saved after each phase, marked completed when the
// run has finished. Stored as a checkpoint of task `correlation_id` (step "phase <n>", or "completed").
struct RunCheckpoint {
  int64_t project_id = 0;
  std::string correlation_id;
  int64_t agent_index = 0;                // the phase that has just completed
  std::vector<int64_t> completed_agents;  // ids of the agents that have completed
  Json context = Json::object();          // {"previous_outputs": [...]}
  std::string task_prompt;
  bool completed = false;                 // the run has finished
  std::string saved_at;
};

void to_json(Json& j, const RunCheckpoint& c);

class CheckpointStore {
 public:
  CheckpointStore(EventBus* bus, SessionFactory session_factory);

  // Reads every stored checkpoint into memory (replacing what was there) and returns how many there are.
  int64_t load_from_db();

  // Records a checkpoint (written through before this returns).
  Checkpoint save(const std::string& task_id, int64_t project_id, const std::string& step, Json state);
  // The task's latest checkpoint.
  std::optional<Checkpoint> latest(const std::string& task_id) const;
  // The task's checkpoints, oldest first.
  std::vector<Checkpoint> list(const std::string& task_id) const;
  size_t size() const;

  // ---- Team runs ----
  void save(const RunCheckpoint& checkpoint);
  // The run's latest checkpoint (marked completed once the run has finished), or nullopt.
  std::optional<RunCheckpoint> load(const std::string& correlation_id) const;
  // Records that the run has finished; nothing when the run has no checkpoint.
  void mark_completed(const std::string& correlation_id);

 private:
  EventBus* bus_;  // checkpoints publish no events; the bus is taken as every component takes it
  Store store_;
  mutable std::mutex mu_;
  std::map<int64_t, Checkpoint> items_;
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
