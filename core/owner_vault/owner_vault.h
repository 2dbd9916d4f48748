// core.owner_vault — secrets of the owner's development machine, by name: one JSON object of names to texts in
// keys/owner_vault.json under the runtime home (a 0600 file in the 0700 keys folder). Values are never logged.
#pragma once

#include <optional>
#include <string>

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::owner_vault {

// The owner's secret stored under `name`, or nothing when the vault has none (no file, not an object, no such
// name, a value that is not text).
std::optional<std::string> secret(const sdk::ModuleContext& ctx, const std::string& name);

sdk::Module module();

}  // namespace core::owner_vault
