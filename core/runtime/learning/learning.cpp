/*
 * Keeps lessons in a `lessons` table of the database it is given. The constructor migrates the
 * schema, add_lesson writes a lesson unless an equal one exists, and lessons_for_project reads
 * lessons back in insertion order. store builds a new store on the context's database at each
 * call, so the migration step runs each time a store is made.
 */
#include "core/runtime/learning/learning.h"

#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::runtime::learning {

void to_json(Json& j, const Lesson& l) {
  j = Json{{"project_id", l.project_id}, {"category", l.category}, {"summary", l.summary},
           {"detail", l.detail},         {"source", l.source},     {"severity", l.severity}};
}

DatabaseLearningStore::DatabaseLearningStore(std::shared_ptr<sdk::Database> db) : db_(std::move(db)) {
  // Version 1 of the "runtime.learning" schema; the index on (project_id, id) matches the
  // per-project read ordered by id.
  db_->migrate("runtime.learning",
               {{1,
                 "CREATE TABLE IF NOT EXISTS lessons (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, "
                 "category TEXT NOT NULL, summary TEXT NOT NULL, detail TEXT NOT NULL, source TEXT NOT NULL, "
                 "severity TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                 "CREATE INDEX IF NOT EXISTS lessons_project ON lessons (project_id, id);"}});
}

void DatabaseLearningStore::add_lesson(const Lesson& l) {
  // The duplicate check and the insert run inside one transaction.
  db_->transaction([&](sdk::Database& db) {
    auto same = db.query_one(
        "SELECT id FROM lessons WHERE project_id = ? AND category = ? AND summary = ? AND detail = ?",
        {l.project_id, l.category, l.summary, l.detail});
    // Equality covers project, category, summary and detail only: a repeat with another source or
    // severity is dropped, and the first one stays.
    if (!same.is_null()) return;
    db.exec("INSERT INTO lessons (project_id, category, summary, detail, source, severity) VALUES (?, ?, ?, ?, ?, ?)",
            {l.project_id, l.category, l.summary, l.detail, l.source, l.severity});
  });
}

std::vector<Lesson> DatabaseLearningStore::lessons_for_project(int64_t project_id) {
  // Project 0 is not used as a filter; it reads every project's lessons.
  Json rows = project_id == 0
                  ? db_->query("SELECT * FROM lessons ORDER BY id")
                  : db_->query("SELECT * FROM lessons WHERE project_id = ? ORDER BY id", {project_id});
  std::vector<Lesson> out;
  for (const auto& r : rows) {
    out.push_back(Lesson{r["project_id"].get<int64_t>(), r["category"], r["summary"], r["detail"], r["source"],
                         r["severity"]});
  }
  return out;
}

std::shared_ptr<DatabaseLearningStore> store(const sdk::ModuleContext& ctx) {
  return std::make_shared<DatabaseLearningStore>(ctx.database());
}

}  // namespace core::runtime::learning
