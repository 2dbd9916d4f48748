// The skeleton the runtime's stores share: their table (created by a numbered migration on first use), the rows
// loaded at start, inserts that give back the new row's id, and clearing one project's rows. Without a database
// (a null SessionFactory) a store keeps nothing on disk and every call here but persistent() is a no-op.
//
// A Store is not locked: the component that owns it calls it under its own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/runtime/common.h"

namespace sdk::runtime {

class Store {
 public:
  using Steps = std::vector<std::pair<int, std::string>>;

  // `component` names the migration ("runtime.memory"); `table` is the store's table; `steps` its schema.
  Store(SessionFactory db, std::string component, std::string table, Steps steps);

  bool persistent() const { return db_ != nullptr; }
  const SessionFactory& database() const { return db_; }

  // Applies the schema steps once per Store.
  void ensure_schema() const;
  // Every row of the table (after ensure_schema), ordered by `order_by` when it is not empty; [] without a
  // database.
  Json rows(const std::string& order_by = {}) const;
  // Runs the insert `sql` in a transaction and returns the new row's id.
  int64_t insert(const std::string& sql, const std::vector<Json>& params) const;
  // Deletes the project's rows.
  void clear_project(int64_t project_id) const;

 private:
  SessionFactory db_;
  std::string component_;
  std::string table_;
  Steps steps_;
  mutable bool schema_ = false;
};

}  // namespace sdk::runtime
