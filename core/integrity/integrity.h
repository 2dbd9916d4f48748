// core.integrity — has any of the server's protected tool files changed since the server started?
//
// At start the host records the SHA-256 of each protected file (generate_baseline); verify_integrity later names
// the files whose digest differs. The baseline lives in memory only.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::integrity {

using qov::Json;

// The watched files, relative to the server's root, in order.
inline constexpr std::array<std::string_view, 9> PROTECTED_FILES = {
    "core/corvel.py",        "core/command_sandbox.py", "core/tool_registry.py",
    "core/tool_dispatch.py", "core/auth.py",            "core/encryption.py",
    "core/deploy_scanner.py", "core/tools/file_ops.py", "core/tools/xcode_ops.py"};

// The digest of a file that does not exist.
inline constexpr std::string_view kMissing = "MISSING";

// Lower-case hex SHA-256 of the file's bytes, or "MISSING" when it does not exist. Any other read failure raises
// the OSError Python's open() would: PermissionError, IsADirectoryError for a folder at that path, ...
// ("[Errno 21] Is a directory: '/srv/core/auth.py'").
std::string _hash_file(const std::filesystem::path& path);

// Replaces the baseline with the digests of the protected files under `server_root` and returns it
// ({path: digest} in the order of PROTECTED_FILES). A read failure passes out to the caller; the baseline then
// keeps the entries taken before it, and later checks cover only those.
Json generate_baseline(const std::filesystem::path& server_root);

// The protected paths whose file under `server_root` no longer matches the baseline, in baseline order; empty
// before any baseline. A read failure passes out to the caller.
std::vector<std::string> verify_integrity(const std::filesystem::path& server_root);

// The current baseline ({} before generate_baseline).
Json baseline();

// Forgets the baseline, as before the first generate_baseline (tests).
void reset_baseline_for_testing();

// At the server's start: records the baseline of the installed server's tool files (server/src under the runtime
// home), and warns about the files it could not read. Failures are logged, never raised.
void on_start(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::integrity
