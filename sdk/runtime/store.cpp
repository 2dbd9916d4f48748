/*
 * Thin table helper for one component: each call first runs the component's migration once, then
 * queries or writes the table through the shared Database.
 */
#include "sdk/runtime/store.h"

#include "sdk/database.h"

namespace sdk::runtime {

Store::Store(SessionFactory db, std::string component, std::string table, Steps steps)
    : db_(std::move(db)), component_(std::move(component)), table_(std::move(table)), steps_(std::move(steps)) {}

void Store::ensure_schema() const {
  if (!db_ || schema_) return;
  db_->migrate(component_, steps_);
  // Set only after migrate returns, so a throwing migration is retried on the next call.
  schema_ = true;
}

Json Store::rows(const std::string& order_by) const {
  if (!db_) return Json::array();
  ensure_schema();
  std::string sql = "SELECT * FROM " + quote_identifier(table_);
  if (!order_by.empty()) sql += " ORDER BY " + order_by;
  return db_->query(sql);
}

int64_t Store::insert(const std::string& sql, const std::vector<Json>& params) const {
  // Does not check db_ itself; its callers check persistent() first.
  ensure_schema();
  return db_->transaction([&](Database& db) {
    db.exec(sql, params);
    return db.last_insert_id();
  });
}

void Store::clear_project(int64_t project_id) const {
  if (!db_) return;
  ensure_schema();
  db_->exec("DELETE FROM " + quote_identifier(table_) + " WHERE project_id = ?", {project_id});
}

}  // namespace sdk::runtime
