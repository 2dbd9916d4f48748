// Creating and restoring checkpoints. One project folder is worked on by one checkpoint operation at a time (in
// this process and across processes, through a lock file below the checkpoint root); a restore holds the folder
// through its safety checkpoint and the restore itself.
#include "core/checkpoint/checkpoint.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace core::checkpoint {

namespace fs = std::filesystem;

namespace {

const qov::log::Logger& logger() { return qov::log::get("qov.checkpoint"); }

// ---- one operation per folder -------------------------------------------------------------------------------

struct Holder {
  std::thread::id owner;
  // Nesting count of the owning thread's holds; 0 means free. Map entries are never erased, so 0
  // is how a released folder looks; the file lock lives from the first hold until this returns to
  // 0.
  int depth = 0;
  std::optional<qov::fs::FileLock> file;
};

// Function-local statics give one mutex, condition variable and map shared by every FolderLock,
// built on first use.
std::mutex& holders_mu() {
  static std::mutex mu;
  return mu;
}
std::condition_variable& holders_cv() {
  static std::condition_variable cv;
  return cv;
}
std::map<std::string, Holder>& holders() {
  static std::map<std::string, Holder> map;
  return map;
}

// Holds a project folder for one checkpoint operation; the same thread may hold it again inside. Without `wait`,
// a folder that another operation holds is left alone and held() is false.
class FolderLock {
 public:
  // key_ is the lexically normalised path with no link resolution, so "/a/./b" and "/a/b" share
  // one slot while a symlinked alias of the folder gets another.
  FolderLock(const sdk::ModuleContext& ctx, const fs::path& folder, bool wait = true)
      : key_(folder.lexically_normal().string()) {
    std::unique_lock lock(holders_mu());
    Holder& h = holders()[key_];
    // Re-entry by the owning thread only deepens the count; the file lock is taken once, on the
    // outermost hold. This lets restore_checkpoint call create_in while holding the folder.
    if (h.depth > 0 && h.owner == std::this_thread::get_id()) {
      ++h.depth;
      held_ = true;
      return;
    }
    // Without wait a folder held by another thread is left alone: held_ stays false and the
    // destructor does nothing.
    if (!wait && h.depth > 0) return;
    holders_cv().wait(lock, [&] { return h.depth == 0; });
    h.owner = std::this_thread::get_id();
    h.depth = 1;
    // The slot is claimed before the mutex is released, so other threads wait on the condition
    // variable while this one waits up to 10 minutes for the file lock, without blocking other
    // folders.
    lock.unlock();
    // Another process (a second server, `qov-server call`) is kept apart by the lock file.
    try {
      const fs::path dir = CHECKPOINT_ROOT(ctx) / "locks";
      std::error_code ec;
      fs::create_directories(dir, ec);
      fs::permissions(CHECKPOINT_ROOT(ctx), fs::perms::owner_all, ec);
      fs::permissions(dir, fs::perms::owner_all, ec);
      // One lock file per folder key: the first 24 hex digits of its SHA-256, so any path length
      // gives a fixed-size name.
      const fs::path file_path = dir / (qov::fs::sha256_hex(key_).substr(0, 24) + ".lock");
      auto file = wait ? qov::fs::FileLock::acquire(file_path, std::chrono::minutes(10))
                       : qov::fs::FileLock::try_acquire(file_path);
      // Waiting mode turns a lock timeout into TimeoutError; the catch below frees the slot before
      // it propagates.
      if (!file.ok() && wait) throw py::TimeoutError("the project folder is busy with another checkpoint: " + key_);
      lock.lock();
      // Only the non-waiting mode reaches here with a failed lock: it gives the slot back and
      // wakes waiters, returning unheld.
      if (!file.ok()) {
        h.depth = 0;
        holders_cv().notify_all();
        return;
      }
      h.file.emplace(std::move(file).value());
      held_ = true;
    } catch (...) {
      // A throw between the unlock above and the relock arrives with the mutex free, so it is
      // retaken before the slot is reset.
      if (!lock.owns_lock()) lock.lock();
      h.depth = 0;
      holders_cv().notify_all();
      throw;
    }
  }
  ~FolderLock() {
    if (!held_) return;
    std::lock_guard lock(holders_mu());
    Holder& h = holders()[key_];
    // Only the outermost release drops the file lock, and it does so before waking waiters.
    if (--h.depth == 0) {
      h.file.reset();
      holders_cv().notify_all();
    }
  }
  bool held() const { return held_; }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::string key_;
  bool held_ = false;
};

// ---- helpers ------------------------------------------------------------------------------------------------

fs::path expand_user(const std::string& text) {
  // Returns text unchanged unless it starts with "~". "~" and "~/x" use $HOME, "~user/x" that
  // user's home from the password database; an unset HOME or unknown user also leaves it
  // unchanged.
  if (text.empty() || text[0] != '~') return text;
  size_t slash = text.find('/');
  std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string home;
  if (user.empty()) {
    const char* h = std::getenv("HOME");
    if (h != nullptr) home = h;
  } else if (const passwd* pw = ::getpwnam(user.c_str())) {
    home = pw->pw_dir;
  }
  if (home.empty()) return text;
  return slash == std::string::npos ? fs::path(home) : fs::path(home) / text.substr(slash + 1);
}

double unix_time(const sdk::ModuleContext& ctx) {
  auto now = ctx.now();
  return std::chrono::duration<double>(now.time_since_epoch()).count();
}

std::string new_id() {
  // 32 hex characters, the first half of the SHA-256 of 16 random bytes.
  std::string hex = qov::fs::sha256_hex(qov::fs::random_bytes(16)).substr(0, 32);
  return hex;
}

std::string first8(const std::string& s) { return s.substr(0, 8); }

CheckpointResult failure(std::string error) {
  CheckpointResult r;
  r.ok = false;
  r.error = std::move(error);
  return r;
}

// The column holds a JSON array as text; a null, non-string or empty value, or JSON that is not an
// array, gives an empty list, and non-string items are dropped.
std::vector<std::string> stored_files(const Json& stored) {
  std::vector<std::string> out;
  if (!stored.is_string() || stored.get<std::string>().empty()) return out;
  Json list = py::json::loads(stored.get<std::string>());
  if (list.is_array()) {
    for (const auto& item : list) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

CheckpointResult create_in(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& task_id,
                           const fs::path& project_path, const std::optional<std::string>& note,
                           const std::optional<std::string>& spare_id, bool reuse) {
  std::error_code ec;
  // "~" is expanded, then existing links resolved; if that fails the path is only normalised
  // lexically. This resolved path is what is locked and stored.
  fs::path resolved = fs::weakly_canonical(fs::absolute(expand_user(project_path.string())), ec);
  if (ec) resolved = fs::absolute(expand_user(project_path.string())).lexically_normal();
  if (!fs::is_directory(resolved, ec)) return failure("Project path missing: " + resolved.string());

  // Held before the reuse lookup and the insert, so concurrent creates of one folder run one after
  // another and the second sees the first one's row.
  FolderLock hold(ctx, resolved);
  ensure_schema(ctx);
  auto db = ctx.database();
  Json existing = !reuse ? Json(nullptr) : db->query_one(
      "SELECT * FROM project_checkpoints WHERE project_id = ? AND task_id = ? AND status = 'active' "
      "ORDER BY created_at DESC, rowid DESC LIMIT 1",
      {project_id, task_id});
  // Reuse returns the newest active row of this project and task without a new snapshot; rowid
  // breaks ties of equal created_at. Stored NULL size reads as 0, and no warnings are returned.
  if (reuse && !existing.is_null()) {
    CheckpointResult r;
    r.ok = true;
    r.checkpoint_id = existing["id"].get<std::string>();
    r.ref_type = existing["ref_type"].get<std::string>();
    r.ref_value = existing["ref_value"].get<std::string>();
    r.size_bytes = existing["size_bytes"].is_number_integer() ? existing["size_bytes"].get<int64_t>() : 0;
    r.files_changed = stored_files(existing["files_changed_json"]);
    return r;
  }
  // Run before capturing, so a restore interrupted by a crash is finished or undone before the
  // folder is captured.
  recover_interrupted_restore(resolved);

  std::vector<std::string> files, warnings;
  int64_t size = 0;
  std::string ref_type, ref_value;
  if (_is_git_repo(resolved)) {
    auto head = _git_head_sha(resolved);
    if (!head) return failure("git HEAD not resolvable");
    Snapshot snap = snapshot_commit(resolved, task_id);
    // A dirty tree whose snapshot failed is not a clean one: without the snapshot there is no checkpoint.
    if (snap.failed) return failure("git snapshot failed: " + py::strip(snap.error));
    files = _git_changed_files(resolved);
    Json ref = Json::object();
    ref["head"] = *head;
    // A clean tree gives no snapshot commit, stored as a null stash, and a restore then only
    // resets to head; ref_value is this object as JSON text.
    ref["stash"] = snap.sha ? Json(*snap.sha) : Json(nullptr);
    ref_value = py::json::dumps(ref);
    ref_type = "git";
    logger().info("git checkpoint: project=" + std::to_string(project_id) + " task=" + task_id +
                  " head=" + first8(*head) + " stash=" + (snap.sha ? first8(*snap.sha) : std::string("clean")));
  } else {
    fs::path dest = _tarball_path(ctx, resolved, Json(task_id));
    // Only these three error types become a failed result; any other exception propagates to the
    // caller.
    try {
      size = create_tarball(ctx, resolved, dest, warnings);
    } catch (const py::OSError& e) {
      return failure(std::string("tarball create failed: ") + e.what());
    } catch (const TarError& e) {
      return failure(std::string("tarball create failed: ") + e.what());
    } catch (const fs::filesystem_error& e) {
      return failure(std::string("tarball create failed: ") + e.what());
    }
    ref_type = "tarball";
    ref_value = dest.string();
    logger().info("tarball checkpoint: project=" + std::to_string(project_id) + " task=" + task_id +
                  " path=" + dest.string() + " size=" + std::to_string(size));
  }

  const std::string id = new_id();
  Json files_json = Json::array();
  for (const auto& f : files) files_json.push_back(f);
  try {
    // A size of 0, as for every git checkpoint, is stored as NULL; created_at is fractional
    // seconds.
    db->exec(
        "INSERT INTO project_checkpoints (id, project_id, task_id, project_path, ref_type, ref_value, "
        "files_changed_json, size_bytes, status, note, created_at, restored_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, NULL)",
        {id, project_id, task_id, resolved.string(), ref_type, ref_value, py::json::dumps(files_json),
         size != 0 ? Json(size) : Json(nullptr), note ? Json(*note) : Json(nullptr), unix_time(ctx)});
  } catch (...) {
    // No row names the archive: it goes.
    if (ref_type == "tarball") ::unlink(ref_value.c_str());
    throw;
  }
  // Pruning to KEEP_PER_PROJECT (10) rows runs after the insert, sparing spare_id so a restore's
  // target row survives the pruning its safety checkpoint triggers.
  prune_sparing(ctx, project_id, KEEP_PER_PROJECT, spare_id);

  CheckpointResult r;
  r.ok = true;
  r.checkpoint_id = id;
  r.ref_type = ref_type;
  r.ref_value = ref_value;
  r.size_bytes = size;
  r.files_changed = files;
  r.warnings = warnings;
  return r;
}

GitProcess git(const fs::path& path, const std::vector<std::string>& args, bool check) {
  return _run_git(path, args, check, true);
}

}  // namespace

std::shared_ptr<void> hold_folder(const sdk::ModuleContext& ctx, const fs::path& folder) {
  // shared_ptr<void> keeps FolderLock's deleter, so the hold ends when the last copy goes and
  // callers need not see the type.
  return std::make_shared<FolderLock>(ctx, folder);
}

std::shared_ptr<void> try_hold_folder(const sdk::ModuleContext& ctx, const fs::path& folder) {
  auto hold = std::make_shared<FolderLock>(ctx, folder, false);
  // An unheld lock is destroyed here without touching the slot, and the caller gets null.
  if (!hold->held()) return nullptr;
  return hold;
}

const sdk::Record<CheckpointResult>& record_of(const CheckpointResult*) {
  // Built once; the field list drives both to_json and from_json, so a CheckpointResult member is
  // serialised only when listed here.
  static const sdk::Record<CheckpointResult> r(
      "CheckpointResult",
      {sdk::field("ok", &CheckpointResult::ok), sdk::field("checkpoint_id", &CheckpointResult::checkpoint_id),
       sdk::field("ref_type", &CheckpointResult::ref_type), sdk::field("ref_value", &CheckpointResult::ref_value),
       sdk::field("error", &CheckpointResult::error), sdk::field("size_bytes", &CheckpointResult::size_bytes),
       sdk::field("files_changed", &CheckpointResult::files_changed),
       sdk::field("warnings", &CheckpointResult::warnings)});
  return r;
}
void to_json(Json& j, const CheckpointResult& r) { j = sdk::record_to_json(r); }
void from_json(const Json& j, CheckpointResult& r) { sdk::record_from_json(j, r, "result"); }

CheckpointResult create_checkpoint(const sdk::ModuleContext& ctx, int64_t project_id, const Json& task_id,
                                   const Json& project_path, const Json& note) {
  // Arguments arrive as Json and are type-checked here; note may be null. Creation reuses, so
  // repeating a call for the same project and task returns the existing active checkpoint.
  if (!task_id.is_string()) sdk::raise_argument_type("task_id", "str", task_id);
  if (!project_path.is_string()) sdk::raise_argument_type("project_path", "str", project_path);
  if (!note.is_null() && !note.is_string()) sdk::raise_argument_type("note", "str", note);
  std::optional<std::string> n;
  if (note.is_string()) n = note.get<std::string>();
  return create_in(ctx, project_id, task_id.get<std::string>(), project_path.get<std::string>(), n, std::nullopt, true);
}

CheckpointResult restore_checkpoint(const sdk::ModuleContext& ctx, const Json& checkpoint_id) {
  if (!checkpoint_id.is_string()) sdk::raise_argument_type("checkpoint_id", "str", checkpoint_id);
  const std::string id = checkpoint_id.get<std::string>();
  // Looked up before the folder is held; the row's project_path is the resolved folder recorded at
  // creation.
  Json row = fetch_checkpoint(ctx, id);
  if (row.is_null()) return failure("Checkpoint not found: " + id);
  const int64_t project_id = row["project_id"].get<int64_t>();
  const std::string task_id = row["task_id"].get<std::string>();
  const std::string ref_type = row["ref_type"].get<std::string>();
  const std::string ref_value = row["ref_value"].is_string() ? row["ref_value"].get<std::string>() : std::string();
  const fs::path folder = row["project_path"].get<std::string>();

  // create_in takes this hold again on the same thread, so the safety checkpoint and the restore
  // run under one uninterrupted hold.
  FolderLock hold(ctx, folder);
  // The state being replaced is captured first, always anew (an earlier safety checkpoint of the same second holds
  // an older state); without that copy nothing is changed.
  const std::string safety_task =
      "pre-restore-" + py::cut(id, 8) + "-" + std::to_string(static_cast<int64_t>(unix_time(ctx)));
  // The task name combines the id with the current whole seconds; spare_id keeps the row being
  // restored from being pruned by this new checkpoint.
  CheckpointResult safety = create_in(ctx, project_id, safety_task, folder, "Pre-restore safety for " + id, id, false);
  if (!safety.ok) {
    logger().warning("Pre-restore safety checkpoint failed: " + safety.error.value_or(""));
    return failure("Pre-restore safety checkpoint failed: " + safety.error.value_or(""));
  }

  std::vector<std::string> skipped;
  try {
    if (ref_type == "git") {
      Json ref = py::json::loads(ref_value);
      std::string head, stash;
      if (ref.is_object() && ref.value("head", Json()).is_string()) head = ref["head"].get<std::string>();
      if (ref.is_object() && ref.value("stash", Json()).is_string()) stash = ref["stash"].get<std::string>();
      if (head.empty()) return failure("git ref missing head sha");
      // Only values that pass is_object_name are handed to git, so a stored value is never passed
      // as an option or an arbitrary revision expression.
      if (!is_object_name(head) || (!stash.empty() && !is_object_name(stash))) {
        return failure("restore failed: the checkpoint holds no valid commit id");
      }
      if (!_is_git_repo(folder)) return failure("restore failed: not a git repository: " + folder.string());
      // Both commits must be there before anything changes.
      git(folder, {"cat-file", "-e", head + "^{commit}"}, true);
      if (!stash.empty()) git(folder, {"cat-file", "-e", stash + "^{commit}"}, true);
      // From here the working tree changes: reset to head, then remove untracked files and
      // folders; clean's exit code is not checked.
      git(folder, {"reset", "--hard", head}, true);
      git(folder, {"clean", "-fd"}, false);
      if (!stash.empty()) {
        try {
          // A failed apply is reported after the reset has already run; the safety checkpoint
          // still holds the earlier state.
          git(folder, {"stash", "apply", stash}, true);
        } catch (const GitCommandError& e) {
          return failure("stash apply failed: " + e.stderr_text);
        }
      }
    } else if (ref_type == "tarball") {
      skipped = extract_tarball(ctx, ref_value, folder);
    } else {
      return failure("Unknown ref_type: " + ref_type);
    }
  } catch (const GitCommandError& e) {
    return failure("restore failed: " + e.stderr_text);
  } catch (const py::OSError& e) {
    return failure(std::string("restore failed: ") + e.what());
  } catch (const TarError& e) {
    return failure(std::string("restore failed: ") + e.what());
  } catch (const py::ValueError& e) {
    return failure(std::string("restore failed: ") + e.what());
  } catch (const fs::filesystem_error& e) {
    return failure(std::string("restore failed: ") + e.what());
  }

  // Only a successful restore marks the row restored, which also takes it out of the active rows
  // that create_checkpoint reuses.
  ctx.database()->exec("UPDATE project_checkpoints SET status = 'restored', restored_at = ? WHERE id = ?",
                       {unix_time(ctx), id});
  logger().info("Restored checkpoint " + id + " (project=" + std::to_string(project_id) + " task=" + task_id + ")");
  CheckpointResult r;
  r.ok = true;
  r.checkpoint_id = id;
  r.ref_type = ref_type;
  r.ref_value = ref_value;
  r.warnings = skipped;
  return r;
}

}  // namespace core::checkpoint
