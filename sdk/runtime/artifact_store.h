// Typed artifacts of a project (a plan, a design, a test report, a file list) that agents hand to each other.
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

struct Artifact {
  int64_t id = 0;
  int64_t project_id = 0;
  std::string kind;  // "plan", "design", "test_report", ...
  std::string name;
  Json content;
  std::string agent;
  std::string created_at;
};

void to_json(Json& j, const Artifact& a);

class ArtifactStore {
 public:
  ArtifactStore(EventBus* bus, SessionFactory session_factory);

  // Reads every stored artifact into memory (replacing what was there) and returns how many there are.
  int64_t load_from_db();

  // Stores an artifact (written through before this returns) and publishes "artifact.created".
  Artifact put(int64_t project_id, const std::string& kind, const std::string& name, Json content,
               const std::string& agent = "");
  std::optional<Artifact> get(int64_t id) const;
  // The project's artifacts, oldest first; only those of `kind` unless it is empty.
  std::vector<Artifact> list(int64_t project_id, const std::string& kind = "") const;
  // Removes every artifact of the project.
  void clear_project(int64_t project_id);
  size_t size() const;

 private:
  EventBus* bus_;
  Store store_;
  mutable std::mutex mu_;
  std::map<int64_t, Artifact> items_;
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
