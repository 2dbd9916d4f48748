// core.project_tools — the checks a project goes through before it ships, run on request from the shell: its unit
// tests (the stack's own runner, as core.edit_gate detects the stack, with the counts read from the runner's
// report), code metrics we count ourselves, and a changelog from its git history.
//
// Test runs go through the one process runner: an argument vector, the project folder as working folder, the
// environment scrubbed of the user's keys, package managers told to stay offline (no registry is reached), a
// time-out of TEST_TIMEOUT_SECONDS that ends the whole process group, and output capped. What needs more than this
// machine has (UI tests on Xcode or a device, dependency scans against a registry's advisories, the App Store
// listing audit) answers 501 not_ready_yet naming the need.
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

namespace core::project_tools {

using qov::Json;

inline constexpr int TEST_TIMEOUT_SECONDS = 600;

// The tools /tools/run/<tool> knows, in the order the shell lists them.
const std::vector<std::string>& TOOLS();

// Counts of a finished test run read from the runner's report: {"passed", "failed", "skipped"} or null when the
// report holds none.
Json counts_from_pytest_junit(const std::string& xml);
Json counts_from_go_json(const std::string& events);
Json counts_from_cargo(const std::string& output);
Json counts_from_node(const std::string& output);

// The stack's test runner for `folder`: {"framework", "argv"}, or null when there is none. `report` is where a
// runner that writes a report file writes it.
Json test_command(const sdk::ModuleContext& ctx, const std::filesystem::path& folder, bool with_coverage,
                  const std::filesystem::path& report);

// {"success", "framework", "passed", "failed", "skipped", "duration_s", "output" (the last 4000 bytes), "error"
// (when the run failed without failing tests), "coverage" (Go, with coverage asked)}.
Json run_tests(const sdk::ModuleContext& ctx, const std::string& project_path, bool with_coverage = false);

// {"success", "files", "lines", "blank_lines", "languages": {name: {"files", "lines"}}, "largest_files":
// [{"path", "lines"}] (five)} over the project's own files.
Json collect_metrics(const sdk::ModuleContext& ctx, const std::string& project_path);

// {"success", "commits", "markdown"}: the last `limit` commits grouped by day, newest first.
Json generate_changelog(const sdk::ModuleContext& ctx, const std::string& project_path, int64_t limit = 100);

// POST /tools/run/{tool} with {"params": {"project_path", ...}}; POST /aso-audit/run.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::project_tools
