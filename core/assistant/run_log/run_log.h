// core.assistant.run_log — the run log: one folder per assistant run under the runtime home, `runs/<run id>/`,
// holding the run's prompt (`prompt.md`) and its record (`meta.json`). The service writes the record when a run
// starts ("status": "running") and when it ends ("ok", "error" or "stopped", with `ended_at`, `duration_s` and the
// cost); other modules add named notes to it (`annotate`) and read the runs back (`list_runs`), also those of
// earlier server processes. Run ids begin with the run's local date and time ("20261217-031502-..."), so the
// folder names sort by start and the spending watcher groups them by month.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::run_log {

using qov::Json;

// The folder of the run folders, created when missing.
std::filesystem::path runs_root(const sdk::ModuleContext& ctx);

// The folder of one run (not created). A run id is taken only as one plain path part: ValueError "bad run id" for an
// empty id, one holding "/" or a NUL, and "." or "..".
std::filesystem::path _dir(const sdk::ModuleContext& ctx, const std::string& run_id);

// Starts a run's log: writes `prompt.md` and `meta.json` (`meta` with "run_id" set), each through a temporary
// sibling and a rename.
void begin(const sdk::ModuleContext& ctx, const std::string& run_id, const std::string& prompt, const Json& meta);

// Sets each key of `fields` in the run's meta.json, the others kept (one read-modify-write under the module's lock).
// KeyError for a run without a log.
void update(const sdk::ModuleContext& ctx, const std::string& run_id, const Json& fields);

// Sets `key` to `value` in the run's meta.json (one read-modify-write under the module's lock). KeyError for a run
// without a log.
void annotate(const sdk::ModuleContext& ctx, const std::string& run_id, const std::string& key, const Json& value);

// The run's meta.json; KeyError for a run without a readable log.
Json meta(const sdk::ModuleContext& ctx, const std::string& run_id);

// The records (meta.json) of the newest `limit` runs, newest first by folder name; folders without a readable
// record are passed by. `limit` below 1 counts as 1.
Json list_runs(const sdk::ModuleContext& ctx, int64_t limit = 20);

sdk::Module module();

}  // namespace core::assistant::run_log
