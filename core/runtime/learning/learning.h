// core.runtime.learning — the lesson store: what earlier tasks taught (from the architect's reviews and system
// fixes), kept per project in the server's database and read back by the architect's suggestions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct ModuleContext;
}  // namespace sdk

namespace core::runtime::learning {

using qov::Json;

struct Lesson {
  int64_t project_id = 0;
  std::string category;
  std::string summary;
  std::string detail;
  std::string source;
  std::string severity;
};
void to_json(Json& j, const Lesson& l);

// What the architect writes lessons to and reads them from. Implementations may raise; the architect's callers
// catch it.
class LearningStore {
 public:
  virtual ~LearningStore() = default;
  virtual void add_lesson(const Lesson& lesson) = 0;
  // The project's lessons, oldest first; project 0 gives every project's lessons.
  virtual std::vector<Lesson> lessons_for_project(int64_t project_id) = 0;
};

// The store in the server's database (table `lessons`). A lesson equal to one the project already has (same
// category, summary and detail) is not stored twice. Safe to share between threads.
class DatabaseLearningStore : public LearningStore {
 public:
  explicit DatabaseLearningStore(std::shared_ptr<sdk::Database> db);
  void add_lesson(const Lesson& lesson) override;
  std::vector<Lesson> lessons_for_project(int64_t project_id) override;

 private:
  std::shared_ptr<sdk::Database> db_;
};

std::shared_ptr<DatabaseLearningStore> store(const sdk::ModuleContext& ctx);

}  // namespace core::runtime::learning
