// core.config — the server's settings: the platform's default provider keys (supplied by the server's environment,
// never compiled in), the runtime home that code without a module context reads, and the configuration repository
// (plain settings such as the architect's provider, model and prompts, kept in the server's database).
//
// Provider keys never live in the configuration repository: they are kept by the key store (core.byok). A setting
// whose name ends in "_api_key" is refused by the repository and by the settings routes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct ModuleContext;
}  // namespace sdk

namespace core::config {

// Reads the platform's default keys from the environment (QOV_DEFAULT_CLAUDE_KEY, QOV_DEFAULT_OPENAI_KEY,
// QOV_DEFAULT_OPENROUTER_KEY), replacing those read before. Nothing else supplies a default key.
void load_default_keys_from_env();
// The platform's default key for "claude", "openai" or "openrouter" as last loaded; empty when there is none.
std::string get_default_key(const std::string& provider);

// The runtime home for code that has no module context (the provider clients): the one set by the host at start,
// else QOV_HOME when set and not empty, else ~/.qov. An empty path forgets the one set.
std::filesystem::path runtime_home();
void set_runtime_home(const std::filesystem::path& home);

// True for a setting that names a provider key ("claude_api_key", "OPENAI_API_KEY", ...): any name ending in
// "_api_key", in any case.
bool is_key_setting(const std::string& key);

// What the architect and others read settings through; get answers the stored text, or nothing when the setting is
// not set. Implementations may raise; readers treat an error like a setting that is not set.
class ConfigRepo {
 public:
  virtual ~ConfigRepo() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
};

// The configuration repository in the server's database (table `settings`). Safe to share between threads.
class ConfigRepository : public ConfigRepo {
 public:
  explicit ConfigRepository(std::shared_ptr<sdk::Database> db);
  std::optional<std::string> get(const std::string& key) const override;
  // Stores `value` (an empty value removes the setting). py::ValueError for a provider key setting or a name that
  // is empty or longer than 128 characters.
  void set(const std::string& key, const std::string& value);

 private:
  std::shared_ptr<sdk::Database> db_;
};

// The repository of the server's database of `ctx`.
std::shared_ptr<ConfigRepository> repository(const sdk::ModuleContext& ctx);

// The setting that holds the Apple code-signing Team ID.
inline constexpr const char* kAppleTeamIdSetting = "apple_team_id";

// The code-signing identities of the machine's keychain, from `security find-identity -v -p codesigning`, in the
// tool's order: [{"name", "team_id", "identity"}] (the certificate's name, the ten-character team in its last
// parentheses, the certificate's hash). Empty where the tool is missing (every system but macOS) or fails.
qov::Json detect_signing_identities();
// {"stored_team_id" (empty when none is saved), "detected"}.
qov::Json apple_signing(const sdk::ModuleContext& ctx);
// Saves the Team ID (blanks around it taken off); ValueError for one that is not letters and digits (at most 20).
void set_apple_team_id(const sdk::ModuleContext& ctx, const std::string& team_id);

}  // namespace core::config
