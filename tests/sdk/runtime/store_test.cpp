// The stores' shared skeleton: the schema applied once, rows read in order, inserts giving ids, one project cleared.
#include "sdk/runtime/store.h"

#include <gtest/gtest.h>

#include "sdk/database.h"
#include "tests/support/temp_dir.h"

namespace sdk::runtime {
namespace {

const Store::Steps kSteps = {
    {1, "CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER, text TEXT NOT NULL);"}};

TEST(RuntimeStore, SchemaInsertRowsAndClearingOneProject) {
  qov::testing::TempDir dir("qov-store");
  auto db = Database::open(dir / "store.db");
  Store store(db, "runtime.notes", "notes", kSteps);
  EXPECT_TRUE(store.persistent());
  EXPECT_EQ(store.rows(), Json::array());  // the table is made on first use
  EXPECT_EQ(db->schema_version("runtime.notes"), 1);

  const std::string insert = "INSERT INTO notes (project_id, text) VALUES (?, ?)";
  EXPECT_EQ(store.insert(insert, {7, "b"}), 1);
  EXPECT_EQ(store.insert(insert, {8, "a"}), 2);
  EXPECT_EQ(store.insert(insert, {7, "c"}), 3);
  EXPECT_EQ(store.insert(insert, {nullptr, "general"}), 4);
  Json by_text = store.rows("text");
  ASSERT_EQ(by_text.size(), 4u);
  EXPECT_EQ(by_text[0]["text"], "a");

  store.clear_project(7);
  Json left = store.rows("id");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["project_id"], 8);
  EXPECT_TRUE(left[1]["project_id"].is_null());

  // A second store over the same file finds the schema in place and the rows kept.
  Store again(db, "runtime.notes", "notes", kSteps);
  EXPECT_EQ(again.rows("id").size(), 2u);
}

TEST(RuntimeStore, WithoutADatabaseNothingIsKept) {
  Store store(nullptr, "runtime.notes", "notes", kSteps);
  EXPECT_FALSE(store.persistent());
  EXPECT_NO_THROW(store.ensure_schema());
  EXPECT_EQ(store.rows("id"), Json::array());
  EXPECT_NO_THROW(store.clear_project(7));
}

}  // namespace
}  // namespace sdk::runtime
