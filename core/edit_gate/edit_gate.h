// core.edit_gate — the post-edit build gate: after an agent has edited a project, does the project still build?
//
// `verify` detects the project's stack (or takes the caller's type), runs the cheapest check that fails fast for
// it (a type check, a compile, a manifest parse, an Xcode project generation or listing), or with `deep` a real
// compile of iOS and Android apps, and answers with a VerifyResult. `ok` is false only when a check ran and failed;
// a type without a check and a check that raised pass with a `skipped_reason` saying why.
//
// Beside it: the simulator smoke test of a deep-built iOS app (runtime_smoke), two repairs of an agent-written
// XcodeGen spec (ensure_infoplist, ensure_main_compiled) and the feature coverage gate (feature_coverage).
//
// Every child process runs through `_run`: an argument vector (never a shell), the project folder as working
// folder, standard input from /dev/null, an environment scrubbed of the user's keys and tokens (the checks run
// code that agents wrote), its own process group, and a time-out that kills that whole group. Functions are plain
// blocking calls; the host runs them on its worker threads.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/record.h"

namespace sdk {
struct ModuleContext;
struct Module;
struct Route;
}  // namespace sdk

namespace core::edit_gate {

using qov::Json;

// ---- the result and the constants ------------------------------------------------------------------------------

struct VerifyResult {
  bool ok = true;
  std::string project_type;
  std::string command;
  double duration_s = 0.0;
  std::string stderr_summary;
  std::string stdout_tail;
  std::optional<std::string> skipped_reason;
};
const sdk::Record<VerifyResult>& record_of(const VerifyResult*);
void to_json(Json& j, const VerifyResult& r);
void from_json(const Json& j, VerifyResult& r);

inline constexpr double VERIFIER_TIMEOUT_DEFAULT = 60.0;
inline constexpr double DEEP_BUILD_TIMEOUT = 600.0;
// The types whose verifier receives `deep`.
const std::vector<std::string>& _DEEP_CAPABLE();
// The project types that have a verifier, in dispatch order.
std::vector<std::string> _DISPATCH_TYPES();
// `^\s*platform:\s*\[?\s*(macOS|iOS|tvOS|watchOS|visionOS)\b`, multi-line.
extern const char* const _PLATFORM_LINE;
// The stub property list written for a missing INFOPLIST_FILE.
extern const char* const _MIN_INFOPLIST;
// The 13 standard excludes of a canonical XcodeGen sources block.
const std::vector<std::string>& _BASE_SOURCE_EXCLUDES();

// The property-list reader the smoke test starts by its absolute path: QOV_PLISTBUDDY when set, else
// /usr/libexec/PlistBuddy.
std::string plistbuddy_path();

// The module's constants as JSON, for `qov-server call`.
Json constants();

// ---- entry, look-up, detection (9.101, 9.102) ------------------------------------------------------------------

// True when a program `binary` is on a folder of this process's PATH.
bool _which(const std::string& binary);

// Expands a leading ~, makes the path absolute and resolves symbolic links as far as the path exists.
std::filesystem::path resolve_project_path(const std::string& project_path);

VerifyResult verify(const std::string& project_path, const std::optional<std::string>& project_type = std::nullopt,
                    double timeout = VERIFIER_TIMEOUT_DEFAULT, bool deep = false);

std::string detect_project_type(const std::filesystem::path& path);
bool _has_xcodegen_marker(const std::filesystem::path& yml);
bool _is_nextjs(const std::filesystem::path& pkg_json);

// ---- command runner and error summary (9.103) ------------------------------------------------------------------

struct RunOutcome {
  int returncode = 0;
  std::string stdout_tail;
  std::string stderr_summary;
  double duration = 0.0;
};
// Extra environment entries for one run ("KEY=VALUE"), on top of the scrubbed inherited environment.
RunOutcome _run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd, double timeout,
                const std::vector<std::string>& extra_env = {});
Json to_json_tuple(const RunOutcome& r);

std::string _error_lines(const std::string& text, int64_t limit = 40);

// ---- cheap verifiers (9.104) -----------------------------------------------------------------------------------

VerifyResult _verify_swift_package(const std::filesystem::path& path, double timeout);
VerifyResult _verify_typescript(const std::filesystem::path& path, double timeout,
                                const std::string& label = "typescript");
VerifyResult _verify_nextjs(const std::filesystem::path& path, double timeout);
VerifyResult _verify_node(const std::filesystem::path& path, double timeout);
VerifyResult _verify_python(const std::filesystem::path& path, double timeout);
VerifyResult _verify_go(const std::filesystem::path& path, double timeout);
VerifyResult _verify_rust(const std::filesystem::path& path, double timeout);

// ---- iOS (9.105) -----------------------------------------------------------------------------------------------

std::string project_platform(const std::filesystem::path& path);
int64_t _purge_build_output(const std::filesystem::path& path);
VerifyResult _xcodebuild_compile(const std::filesystem::path& path, const std::string& ptype);
VerifyResult _verify_ios_xcodegen(const std::filesystem::path& path, double timeout, bool deep = false);
VerifyResult _verify_ios_xcodeproj(const std::filesystem::path& path, double timeout, bool deep = false);

// ---- simulator smoke test (9.106) ------------------------------------------------------------------------------

VerifyResult runtime_smoke(const std::filesystem::path& path, double wait_s = 10.0);
std::optional<std::pair<std::string, bool>> _pick_simulator(const std::string& list_output);
std::optional<std::string> _find_fresh_crash(const std::vector<std::string>& dirs, const std::string& app_name,
                                             double since_ts);

// ---- Android (9.107) -------------------------------------------------------------------------------------------

std::pair<bool, std::string> android_toolchain_ready();
VerifyResult _verify_android(const std::filesystem::path& path, double timeout, bool deep = false);

// ---- project spec self-repair (9.108) --------------------------------------------------------------------------

int64_t ensure_infoplist(const std::string& project_path);
int64_t ensure_main_compiled(const std::string& project_path);
std::string _safe_read(const std::filesystem::path& p);
std::string _sources_block(const std::string& text);
std::string _build_sources_block(const std::vector<std::string>& excludes);

// ---- feature coverage (9.109) ----------------------------------------------------------------------------------

// `symbols` as given (texts; values that count as empty are skipped; anything else is a TypeError).
std::pair<bool, std::vector<std::string>> feature_coverage(const std::string& workspace_path, const Json& symbols);

// ---- the project records and the route -------------------------------------------------------------------------

// The folder of project `project_id` from the server's project records; nothing when there is no such project or
// it has no folder.
std::optional<std::string> project_location(const sdk::ModuleContext& ctx, int64_t project_id);
// Makes sure the project records exist (the table `projects`).
void ensure_projects_table(const sdk::ModuleContext& ctx);

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

// The module's descriptor: its functions and its route.
sdk::Module module();

}  // namespace core::edit_gate
