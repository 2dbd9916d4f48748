// The user's own keys ("bring your own key"): each stored in its own file, 0600, under the runtime home's keys/
// folder (keys/<name>.key), and looked up before the process environment. A key's value is never logged, listed or
// returned by anything but resolve_key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
}

namespace core::byok {

using qov::Json;

// The file that holds the stored key `config_key`; ValueError for a name that is not a plain key name (letters,
// digits, "_", "." and "-", not starting with "." or "-", at most 64 characters).
std::filesystem::path key_file(const std::filesystem::path& runtime_home, const std::string& config_key);

// The key to use: the stored key named `config_key` when there is a non-empty one, else the environment variable
// `env`, else "". OSError when the stored key exists but cannot be read.
std::string resolve_key(const std::filesystem::path& runtime_home, const std::string& env,
                        const std::optional<std::string>& config_key);
std::string resolve_key(const sdk::ModuleContext& ctx, const std::string& env,
                        const std::optional<std::string>& config_key);

// Whether the platform's default keys (core.config) may stand in for a key the user has not stored: only when the
// server's environment says so (QOV_PLATFORM_KEYS set to 1, true or yes).
bool platform_fallback_allowed();

// Stores `value` (blanks around it taken off) as the key `config_key`; an empty value removes the key.
void set_key(const sdk::ModuleContext& ctx, const std::string& config_key, const std::string& value);
// Removes the stored key; true when there was one.
bool delete_key(const sdk::ModuleContext& ctx, const std::string& config_key);
// The names of the stored keys, sorted; never their values.
std::vector<std::string> stored_keys(const sdk::ModuleContext& ctx);

}  // namespace core::byok
