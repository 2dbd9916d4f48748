// core.retention — the keep windows of the data policy: the detail of agent runs (the run log's folders) is kept
// for 180 days. Only the run log's own folders are ever removed; the user's projects are never touched.
#pragma once

#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::retention {

inline constexpr int RUN_DAYS = 180;

// The run folders under `root` older than the window at `now` (Unix seconds), judged by the date their name starts
// with (YYYYMMDD); with `apply` they are removed. {"summary", "old": [names], "removed": count}.
qov::Json apply_windows(const std::string& root, double now, bool apply);
// The same over the run log's root (core.assistant.run_log, found by name) at the module clock's time.
qov::Json run(const sdk::ModuleContext& ctx, bool apply);

sdk::Module module();

}  // namespace core::retention
