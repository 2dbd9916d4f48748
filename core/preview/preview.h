// core.preview — the live preview of a project: one loopback server per project, the project's own `dev` (else
// `start`) npm script when it has one, else python3's static file server over its public folder.
//
// A preview runs in its own process group with the environment scrubbed of the user's keys, npm told to stay
// offline, and its output appended to <runtime home>/previews/<project id>.log. The folder must lie inside a
// registered project (core.git's check). Previews live until they are stopped, a new one replaces the project's
// old one, and every preview is stopped when the host stops.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::preview {

using qov::Json;

// How long a started server may take to accept its first connection.
inline constexpr int START_WAIT_SECONDS = 60;

// The command that serves `folder` on `port` on 127.0.0.1, and its kind ("script" or "static").
struct Plan {
  std::string kind;
  std::vector<std::string> argv;
  std::filesystem::path cwd;
};
Plan plan_for(const std::filesystem::path& folder, int port);

// Starts (or restarts) the preview of project `project_id` over `project_path`: {"success": true, "url", "port",
// "kind", "project_id"}, or {"success": false, "error"} when the server could not start or did not answer in time.
Json start_preview(const sdk::ModuleContext& ctx, const std::string& project_path, const std::string& project_id);

// Stops the project's preview: {"success": true} when one was running, else {"success": false}.
Json stop_preview(const std::string& project_id);

// {"success": true, "url", "port", "kind"} while the project's preview runs, else {"success": false}.
Json preview_status(const std::string& project_id);

// Stops every preview (the host's stop).
void stop_all();

// POST /preview/start, POST /preview/stop/{project_id}, GET /preview/status/{project_id}.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::preview
