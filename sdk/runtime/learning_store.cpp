/*
 * Keeps the agents' lessons in an id-ordered map, written through to the runtime_lessons table
 * when a database is given; load_from_db refills the map from that table at start. add assigns the
 * id (the table's autoincrement, or a counter without a database) and publishes "lesson.learned"
 * after releasing the lock; lessons and as_context read the map newest first.
 */
#include "sdk/runtime/learning_store.h"

#include "sdk/database.h"

namespace sdk::runtime {

void to_json(Json& j, const Lesson& l) {
  j = Json{{"id", l.id},
           {"project_id", l.project_id ? Json(*l.project_id) : Json(nullptr)},
           {"category", l.category},
           {"text", l.text},
           {"agent", l.agent},
           {"created_at", l.created_at}};
}

LearningStore::LearningStore(EventBus* bus, SessionFactory session_factory)
    : bus_(bus),
      store_(std::move(session_factory), "runtime.lessons", "runtime_lessons",
             {{1,
               "CREATE TABLE runtime_lessons (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER, "
               "category TEXT NOT NULL, text TEXT NOT NULL, agent TEXT NOT NULL, created_at TEXT NOT NULL);"}}) {}

int64_t LearningStore::load_from_db() {
  std::lock_guard lock(mu_);
  if (!store_.persistent()) return 0;
  std::map<int64_t, Lesson> loaded;
  for (const auto& r : store_.rows("id")) {
    Lesson l{r["id"].get<int64_t>(),
             r["project_id"].is_null() ? std::nullopt : std::optional<int64_t>(r["project_id"].get<int64_t>()),
             r["category"].get<std::string>(),
             r["text"].get<std::string>(),
             r["agent"].get<std::string>(),
             r["created_at"].get<std::string>()};
    loaded[l.id] = std::move(l);
  }
  items_ = std::move(loaded);
  next_id_ = items_.empty() ? 1 : items_.rbegin()->first + 1;
  return static_cast<int64_t>(items_.size());
}

Lesson LearningStore::add(std::optional<int64_t> project_id, const std::string& category, const std::string& text,
                          const std::string& agent) {
  Lesson l{0, project_id, category, text, agent, now_iso()};
  {
    std::lock_guard lock(mu_);
    if (store_.persistent()) {
      // The id comes from the database's new row, so memory and table share ids.
      l.id = store_.insert(
          "INSERT INTO runtime_lessons (project_id, category, text, agent, created_at) VALUES (?, ?, ?, ?, ?)",
          {project_id ? Json(*project_id) : Json(nullptr), category, text, agent, l.created_at});
    } else {
      l.id = next_id_++;
    }
    items_[l.id] = l;
  }
  // Published after the lock is released, since handlers run on this thread and may call back into
  // the store.
  if (bus_) {
    bus_->publish("lesson.learned",
                  Json{{"id", l.id}, {"project_id", project_id ? Json(*project_id) : Json(nullptr)},
                       {"category", category}},
                  "learning");
  }
  return l;
}

std::vector<Lesson> LearningStore::lessons(std::optional<int64_t> project_id, const std::string& category,
                                           size_t limit) const {
  std::lock_guard lock(mu_);
  std::vector<Lesson> out;
  // Reverse iteration over the id-ordered map yields newest first; limit counts only lessons that
  // pass the filters.
  for (auto it = items_.rbegin(); it != items_.rend() && out.size() < limit; ++it) {
    const Lesson& l = it->second;
    // A project-bound lesson is kept only for that same project; a general lesson (nullopt) always
    // passes. With project_id nullopt only general lessons come back.
    if (l.project_id && l.project_id != project_id) continue;
    if (!category.empty() && l.category != category) continue;
    out.push_back(l);
  }
  return out;
}

std::string LearningStore::as_context(std::optional<int64_t> project_id, size_t limit) const {
  std::string out;
  // Takes its lock through lessons(), so it must not lock mu_ itself; std::mutex is not recursive.
  for (const auto& l : lessons(project_id, "", limit)) out += "- [" + l.category + "] " + l.text + "\n";
  return out;
}

void LearningStore::clear_project(int64_t project_id) {
  std::lock_guard lock(mu_);
  store_.clear_project(project_id);
  // Comparing the optional with an int64_t is false for nullopt, so general lessons are kept.
  std::erase_if(items_, [&](const auto& item) { return item.second.project_id == project_id; });
}

size_t LearningStore::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace sdk::runtime
