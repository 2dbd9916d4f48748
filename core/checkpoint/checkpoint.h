// File-level checkpoints of a project folder, for Safe Edit Mode: a snapshot before agents edit the folder and the
// restore of a snapshot on request. A git repository is captured as its HEAD plus one snapshot commit of everything
// uncommitted (pinned under refs/qov-checkpoints/); any other folder as a gzip-compressed tar archive below
// <runtime home>/checkpoints/. Every checkpoint is one row of the server's database (table project_checkpoints).
//
// Safety rules this module keeps:
// - a snapshot never touches the working tree, the index or the user's stash list: the snapshot commit is built
//   with temporary index files; a snapshot of a dirty tree that fails is a failed checkpoint;
// - git runs with repository hooks, fsmonitor and filter drivers switched off, and never above the project folder;
// - archives are unique per project folder and checkpoint, 0600 in 0700 folders, written through a temporary
//   sibling; a stored archive path is used only below the checkpoint root;
// - a restore takes a safety checkpoint first and stops when it fails; a tarball restore extracts the whole archive
//   into a staging folder under our own extraction rules (no path escapes, no links out, no special files, size
//   limits) and swaps it in atomically, keeping the excluded names at every depth.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/record.h"

namespace sdk {
struct ModuleContext;
struct Module;
}

namespace core::checkpoint {

using qov::Json;

// The result of creating and of restoring a checkpoint.
struct CheckpointResult {
  bool ok = false;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> ref_type;
  std::optional<std::string> ref_value;
  std::optional<std::string> error;
  int64_t size_bytes = 0;
  std::vector<std::string> files_changed;
  // What the user should know of a checkpoint that succeeded: links that point outside the project folder are
  // recorded in an archive but left out of its restore, and both the checkpoint and the restore say so.
  std::vector<std::string> warnings;
};
const sdk::Record<CheckpointResult>& record_of(const CheckpointResult*);
void to_json(Json& j, const CheckpointResult& r);
void from_json(const Json& j, CheckpointResult& r);

// git ended with a non-zero exit code while checking was on.
class GitCommandError : public py::Exception {
 public:
  GitCommandError(int returncode, std::vector<std::string> cmd, std::string stdout_text, std::string stderr_text);
  const char* type() const noexcept override { return "GitCommandError"; }
  int returncode;
  std::vector<std::string> cmd;
  std::string stdout_text;
  std::string stderr_text;
};

// The tar reader or writer refused an archive or a member.
class TarError : public py::Exception {
 public:
  using py::Exception::Exception;
  const char* type() const noexcept override { return "TarError"; }
};

// Names that never enter an archive and that a tarball restore leaves in place, as whole path components.
const std::set<std::string>& TARBALL_EXCLUDES();
inline constexpr int64_t KEEP_PER_PROJECT = 10;
// Extraction limits: members of one archive, bytes written by one restore, length of a member name or link target.
inline constexpr int64_t MAX_ARCHIVE_MEMBERS = 2'000'000;
inline constexpr int64_t MAX_EXTRACT_BYTES = int64_t{64} << 30;
inline constexpr size_t MAX_NAME_BYTES = 4096;

// <runtime home>/checkpoints; not created until an archive is written.
std::filesystem::path CHECKPOINT_ROOT(const sdk::ModuleContext& ctx);

// ---- git backend --------------------------------------------------------------------------------------------

// A finished git process.
struct GitProcess {
  std::vector<std::string> args;  // the whole argument vector, "git" first
  int returncode = 0;
  std::optional<std::string> stdout_text;  // null when not captured
  std::optional<std::string> stderr_text;
};
Json to_result_json(const GitProcess& p);

// Runs git in `path` with `args`. Raises GitCommandError when `check` and the exit code is not 0, and
// py::FileNotFoundError when git cannot be started.
GitProcess _run_git(const std::filesystem::path& path, const std::vector<std::string>& args, bool check = true,
                    bool capture = true);
bool _is_git_repo(const std::filesystem::path& path);
std::optional<std::string> _git_head_sha(const std::filesystem::path& path);
// The snapshot commit of everything uncommitted, or null for a clean tree or a failed snapshot.
std::optional<std::string> _git_stash_snapshot(const std::filesystem::path& path, const Json& task_id);
std::vector<std::string> _git_changed_files(const std::filesystem::path& path);

// The snapshot with its outcome told apart: clean, made, or failed (with git's message).
struct Snapshot {
  std::optional<std::string> sha;
  bool failed = false;
  std::string error;
};
Snapshot snapshot_commit(const std::filesystem::path& path, const std::string& task_id);
// Removes the pins under refs/qov-checkpoints/ that point at `sha`; failures are ignored.
void remove_pins(const std::filesystem::path& path, const std::string& sha);
// True when `text` is a full or abbreviated hexadecimal object name.
bool is_object_name(const std::string& text);

// ---- tarball backend ----------------------------------------------------------------------------------------

std::string _slugify(const Json& name);
std::filesystem::path _tarball_path(const sdk::ModuleContext& ctx, const std::filesystem::path& project_path,
                                    const Json& task_id);
// The member (an object with "name", or the name itself) when it enters the archive, else null.
Json _tar_filter(const Json& tarinfo);
// True when some "/"-separated part of `name` is an excluded name.
bool excluded_member(const std::string& name);
int64_t _create_tarball(const sdk::ModuleContext& ctx, const std::filesystem::path& project_path,
                        const std::filesystem::path& dest);
// As _create_tarball; each symbolic link whose target is absolute or climbs out of the project folder is archived
// as it is, and a sentence naming it is added to `outward_links` (a restore leaves such links out).
int64_t create_tarball(const sdk::ModuleContext& ctx, const std::filesystem::path& project_path,
                       const std::filesystem::path& dest, std::vector<std::string>& outward_links);
void _extract_tarball(const sdk::ModuleContext& ctx, const std::filesystem::path& src,
                      const std::filesystem::path& project_path);
// As _extract_tarball; a symbolic link whose target is absolute or lies outside the project folder is not
// extracted (a checkpoint of a folder that holds one must still come back): the returned sentences name each.
std::vector<std::string> extract_tarball(const sdk::ModuleContext& ctx, const std::filesystem::path& src,
                                         const std::filesystem::path& project_path);
// Finishes or undoes a tarball restore of `project_path` that a crash interrupted.
void recover_interrupted_restore(const std::filesystem::path& project_path);
// What a process that was killed left behind: archives it was still writing (the ".part" files below the
// checkpoint root that no live process holds), and the staging folders of interrupted restores beside the project
// folders that the checkpoint rows name (each folder only when no other operation holds it). Run when the module
// starts; returns how many leftovers were cleared.
int64_t clean_leftovers(const sdk::ModuleContext& ctx);

// ---- rows and operations ------------------------------------------------------------------------------------

void ensure_schema(const sdk::ModuleContext& ctx);

// Holds a project folder for one checkpoint operation until the returned value goes (one operation per folder, in
// this process and across processes; the same thread may hold it again inside).
std::shared_ptr<void> hold_folder(const sdk::ModuleContext& ctx, const std::filesystem::path& folder);
// As hold_folder without waiting: nothing when another operation holds the folder.
std::shared_ptr<void> try_hold_folder(const sdk::ModuleContext& ctx, const std::filesystem::path& folder);

Json list_checkpoints(const sdk::ModuleContext& ctx, int64_t project_id, int64_t limit = 20);
int64_t prune_checkpoints(const sdk::ModuleContext& ctx, int64_t project_id, int64_t keep = KEEP_PER_PROJECT);
// As prune_checkpoints, never pruning the row `spare_id`.
int64_t prune_sparing(const sdk::ModuleContext& ctx, int64_t project_id, int64_t keep,
                      const std::optional<std::string>& spare_id);
bool delete_checkpoint(const sdk::ModuleContext& ctx, const Json& checkpoint_id);
// The row with this id, or null.
Json fetch_checkpoint(const sdk::ModuleContext& ctx, const std::string& checkpoint_id);

CheckpointResult create_checkpoint(const sdk::ModuleContext& ctx, int64_t project_id, const Json& task_id,
                                   const Json& project_path, const Json& note = nullptr);
CheckpointResult restore_checkpoint(const sdk::ModuleContext& ctx, const Json& checkpoint_id);

// The module's descriptor: every function above by its Python name, and the project checkpoint routes.
sdk::Module module();

}  // namespace core::checkpoint
