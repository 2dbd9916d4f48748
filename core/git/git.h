// core.git — git in a project's folder for the shell and the app: the working tree's status, the latest commits,
// and a commit of everything. git runs as an argument vector (never a shell) with the repository's hooks, fsmonitor
// and filter drivers off (core.checkpoint's runner).
//
// Every folder a request names must lie inside the folder of a registered project (both canonicalised, links
// resolved); any other folder is refused with 403. The shell's preview and project tools use the same check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::git {

using qov::Json;

// The folder `project_path` names, canonical, when it is a registered project's folder or lies inside one. Raises
// sdk::HTTPException: 422 for an empty or relative path, 403 (not_allowed) for a folder outside every project, 404
// (project_folder_missing) for a folder inside one that does not exist.
std::filesystem::path project_folder(const sdk::ModuleContext& ctx, const std::string& project_path);

// {"branch", "clean", "files": [{"path", "status"}], "ahead", "behind"} of the working tree; {"error"} when the
// folder is no repository or git fails.
Json git_status(const sdk::ModuleContext& ctx, const std::string& project_path);

// {"commits": [{"hash" (abbreviated), "full_hash", "author", "date" (YYYY-MM-DD HH:MM), "message"}]}, newest
// first, at most `limit` (1..200); {"commits": []} for a repository without commits; {"error"} when git fails.
Json git_log(const sdk::ModuleContext& ctx, const std::string& project_path, int64_t limit = 20);

// Stages everything and commits it with `message`: {"success", "hash", "output"}; {"success": false, "error"}
// when git refuses (nothing to commit, no identity) or the message is blank.
Json git_commit(const sdk::ModuleContext& ctx, const std::string& project_path, const std::string& message);

// POST /git/status, /git/log, /git/commit.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::git
