// The checkpoint rows: one row of the server's database per checkpoint, and the listing, pruning and deleting of
// a project's rows.
#include <unistd.h>

#include "core/checkpoint/checkpoint.h"
#include "lib/fs.h"
#include "lib/py/json.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::checkpoint {

namespace fs = std::filesystem;

namespace {

// Removes a tarball row's archive when its stored path lies below the checkpoint root; every failure is ignored.
void remove_archive(const sdk::ModuleContext& ctx, const Json& ref_value) {
  // A non-text ref_value leaves nothing to remove.
  if (!ref_value.is_string()) return;
  const fs::path file = ref_value.get<std::string>();
  const fs::path root = CHECKPOINT_ROOT(ctx);
  // The path must be absolute, lie inside the root and not be the root itself:
  // root/p-ab12/t-1.tar.gz passes, while the root or a relative path is left alone.
  if (!file.is_absolute() || !qov::fs::inside(root, file) || fs::absolute(file).lexically_normal() == fs::absolute(root).lexically_normal()) return;
  std::error_code ec;
  // symlink_status does not follow links, so only a regular file is unlinked, never a link or the
  // target it points to.
  if (fs::is_regular_file(fs::symlink_status(file, ec))) ::unlink(file.c_str());
}

// The snapshot sha of a git row, or empty.
std::string stash_of(const Json& row) {
  try {
    // A git row's ref_value is JSON text; text that cannot be parsed, or holds no text stash,
    // yields an empty sha.
    Json ref = py::json::loads(row.value("ref_value", std::string()));
    if (ref.is_object() && ref.value("stash", Json()).is_string()) return ref["stash"].get<std::string>();
  } catch (const std::exception&) {
  }
  return {};
}

// Drops the pin of a git row that no other row of the same folder still uses.
void release_pin(sdk::Database& db, const Json& row) {
  const std::string sha = stash_of(row);
  // An empty or malformed sha is never passed on to remove_pins.
  if (sha.empty() || !is_object_name(sha)) return;
  const std::string project_path = row.value("project_path", std::string());
  // Pruned rows do not count as users, and deleted rows are already gone, so only live rows of the
  // same folder keep a pin.
  Json others = db.query(
      "SELECT ref_value FROM project_checkpoints WHERE ref_type = 'git' AND project_path = ? AND id != ? AND "
      "status != 'pruned'",
      {project_path, row["id"]});
  for (const auto& other : others) {
    // A single other row with the same snapshot sha keeps the pin.
    if (stash_of(other) == sha) return;
  }
  remove_pins(project_path, sha);
}

Json files_of(const Json& stored) {
  // A null or empty stored value means no files were recorded.
  if (!stored.is_string() || stored.get<std::string>().empty()) return Json::array();
  return py::json::loads(stored.get<std::string>());
}

}  // namespace

void ensure_schema(const sdk::ModuleContext& ctx) {
  // Migration 1 creates the table and an index over project_id, status and created_at, which
  // serves the listing and the pruning queries.
  ctx.database()->migrate(
      "core.checkpoint",
      {{1,
        "CREATE TABLE project_checkpoints (id TEXT PRIMARY KEY, project_id INTEGER NOT NULL, task_id TEXT NOT NULL, "
        "project_path TEXT NOT NULL, ref_type TEXT NOT NULL, ref_value TEXT NOT NULL, files_changed_json TEXT, "
        "size_bytes INTEGER, status TEXT NOT NULL DEFAULT 'active', note TEXT, created_at REAL NOT NULL, "
        "restored_at REAL);"
        "CREATE INDEX project_checkpoints_project ON project_checkpoints(project_id, status, created_at);"}});
}

Json fetch_checkpoint(const sdk::ModuleContext& ctx, const std::string& checkpoint_id) {
  // Each public entry calls ensure_schema first, so a read before any checkpoint exists finds the
  // table.
  ensure_schema(ctx);
  return ctx.database()->query_one("SELECT * FROM project_checkpoints WHERE id = ?", {checkpoint_id});
}

Json list_checkpoints(const sdk::ModuleContext& ctx, int64_t project_id, int64_t limit) {
  ensure_schema(ctx);
  Json out = Json::array();
  // A zero or negative limit returns before querying.
  if (limit <= 0) return out;
  Json rows = ctx.database()->query(
      "SELECT * FROM project_checkpoints WHERE project_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
      {project_id, limit});
  for (const auto& row : rows) {
    Json files = files_of(row["files_changed_json"]);
    Json ordered = Json::object();
    ordered["id"] = row["id"];
    ordered["task_id"] = row["task_id"];
    ordered["ref_type"] = row["ref_type"];
    ordered["files_changed"] = files;
    // A stored value that parses to something other than an array counts as 0 files.
    ordered["files_changed_count"] = files.is_array() ? files.size() : 0;
    ordered["status"] = row["status"];
    ordered["note"] = row["note"];
    ordered["size_bytes"] = row["size_bytes"];
    ordered["created_at"] = row["created_at"];
    ordered["restored_at"] = row["restored_at"];
    out.push_back(std::move(ordered));
  }
  return out;
}

int64_t prune_sparing(const sdk::ModuleContext& ctx, int64_t project_id, int64_t keep,
                      const std::optional<std::string>& spare_id) {
  ensure_schema(ctx);
  auto db = ctx.database();
  Json rows = db->query(
      "SELECT * FROM project_checkpoints WHERE project_id = ? AND status = 'active' ORDER BY created_at DESC, "
      "rowid DESC",
      {project_id});
  std::vector<Json> candidates;
  for (const auto& row : rows) {
    // The spared row is dropped from the candidates, so it neither counts toward keep nor gets
    // pruned: with four active rows, keep 2 and the spared one among them, the other three remain,
    // the two newest stay and one is pruned.
    if (spare_id && row["id"] == *spare_id) continue;
    candidates.push_back(row);
  }
  // A negative keep acts as 0, so every active candidate is pruned.
  const size_t first = static_cast<size_t>(std::max<int64_t>(keep, 0));
  if (candidates.size() <= first) return 0;
  std::vector<Json> pruned(candidates.begin() + static_cast<std::ptrdiff_t>(first), candidates.end());
  // All status updates commit together, so the rows never show only part of a prune.
  db->transaction([&](sdk::Database& tx) {
    for (const auto& row : pruned) {
      // Rows are marked pruned rather than deleted.
      tx.exec("UPDATE project_checkpoints SET status = 'pruned' WHERE id = ?", {row["id"]});
    }
  });
  // Files and pins go once the rows say so.
  for (const auto& row : pruned) {
    if (row["ref_type"] == "tarball") remove_archive(ctx, row["ref_value"]);
    // This runs after the transaction, so release_pin's query already skips every row just pruned,
    // and a sha shared only among pruned rows is released.
    if (row["ref_type"] == "git") release_pin(*db, row);
  }
  return static_cast<int64_t>(pruned.size());
}

int64_t prune_checkpoints(const sdk::ModuleContext& ctx, int64_t project_id, int64_t keep) {
  return prune_sparing(ctx, project_id, keep, std::nullopt);
}

bool delete_checkpoint(const sdk::ModuleContext& ctx, const Json& checkpoint_id) {
  // A non-text id raises a type error before any lookup.
  if (!checkpoint_id.is_string()) sdk::raise_argument_type("checkpoint_id", "str", checkpoint_id);
  Json row = fetch_checkpoint(ctx, checkpoint_id.get<std::string>());
  // false means no such row; the delete route turns it into 404.
  if (row.is_null()) return false;
  auto db = ctx.database();
  // The row is deleted before its archive and pin go; release_pin also leaves out this id
  // explicitly.
  db->exec("DELETE FROM project_checkpoints WHERE id = ?", {row["id"]});
  if (row["ref_type"] == "tarball") remove_archive(ctx, row["ref_value"]);
  if (row["ref_type"] == "git") release_pin(*db, row);
  return true;
}

}  // namespace core::checkpoint
