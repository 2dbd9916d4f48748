// Project-scoped shared memory: facts the agents of one project share ("stack" -> "nextjs"), kept across restarts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/runtime/common.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/store.h"

namespace sdk::runtime {

struct MemoryEntry {
  int64_t project_id = 0;
  std::string key;
  Json value;
  std::string agent;  // who wrote it last
  std::string updated_at;
};

void to_json(Json& j, const MemoryEntry& e);

class SharedMemory {
 public:
  SharedMemory(EventBus* bus, SessionFactory session_factory);

  // Reads every stored entry into memory (replacing what was there) and returns how many there are.
  int64_t load_from_db();

  // Sets `key` of the project (written through before this returns) and publishes "memory.updated".
  MemoryEntry set(int64_t project_id, const std::string& key, Json value, const std::string& agent = "");
  std::optional<MemoryEntry> get(int64_t project_id, const std::string& key) const;
  // False when the key was not set.
  bool remove(int64_t project_id, const std::string& key);
  // The project's entries, by key.
  std::vector<MemoryEntry> entries(int64_t project_id) const;
  // The project's memory as lines "key: value" (text values as they are, others as JSON), for a prompt.
  std::string as_text(int64_t project_id) const;
  // Removes every entry of the project and publishes "memory.cleared".
  void clear_project(int64_t project_id);
  // Entries held for all projects.
  size_t size() const;

 private:
  EventBus* bus_;
  Store store_;
  mutable std::mutex mu_;
  std::map<std::pair<int64_t, std::string>, MemoryEntry> entries_;
};

}  // namespace sdk::runtime
