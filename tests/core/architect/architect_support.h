// Doubles for the architect's tests: a settings repository and a lesson store in memory.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/runtime/learning/learning.h"

namespace qov::testing {

// The text of what `f` raises, or "no error".
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

struct MemoryRepo : core::config::ConfigRepo {
  std::map<std::string, std::string> values;
  bool fail = false;
  mutable std::vector<std::string> asked;
  std::optional<std::string> get(const std::string& key) const override {
    asked.push_back(key);
    if (fail) throw std::runtime_error("settings unavailable");
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

struct MemoryLessons : core::runtime::learning::LearningStore {
  std::vector<core::runtime::learning::Lesson> stored;
  bool fail_reads = false;
  bool fail_writes = false;
  void add_lesson(const core::runtime::learning::Lesson& l) override {
    if (fail_writes) throw std::runtime_error("store is full");
    stored.push_back(l);
  }
  std::vector<core::runtime::learning::Lesson> lessons_for_project(int64_t project_id) override {
    if (fail_reads) throw std::runtime_error("store is down");
    std::vector<core::runtime::learning::Lesson> out;
    for (const auto& l : stored) {
      if (project_id == 0 || l.project_id == project_id) out.push_back(l);
    }
    return out;
  }
};

}  // namespace qov::testing
