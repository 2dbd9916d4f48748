// Lessons the agents learned (what failed and how it was fixed), given back to later agents as context.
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

struct Lesson {
  int64_t id = 0;
  std::optional<int64_t> project_id;  // nullopt: a lesson for every project
  std::string category;               // "build", "review", "deploy", ...
  std::string text;
  std::string agent;
  std::string created_at;
};

void to_json(Json& j, const Lesson& l);

class LearningStore {
 public:
  LearningStore(EventBus* bus, SessionFactory session_factory);

  // Reads every stored lesson into memory (replacing what was there) and returns how many there are.
  int64_t load_from_db();

  // Records a lesson (written through before this returns) and publishes "lesson.learned".
  Lesson add(std::optional<int64_t> project_id, const std::string& category, const std::string& text,
             const std::string& agent = "");
  // The lessons that apply to the project (its own and the general ones), newest first, at most `limit`;
  // only those of `category` unless it is empty.
  std::vector<Lesson> lessons(std::optional<int64_t> project_id, const std::string& category = "",
                              size_t limit = 20) const;
  // The same lessons as lines "- [category] text", for an agent's context.
  std::string as_context(std::optional<int64_t> project_id, size_t limit = 10) const;
  // Removes the project's own lessons (the general ones stay).
  void clear_project(int64_t project_id);
  size_t size() const;

 private:
  EventBus* bus_;
  Store store_;
  mutable std::mutex mu_;
  std::map<int64_t, Lesson> items_;
  int64_t next_id_ = 1;
};

}  // namespace sdk::runtime
