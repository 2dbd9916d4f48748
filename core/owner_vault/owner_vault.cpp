/*
 * Looks up one owner secret by name by reading and parsing the vault JSON under the runtime home
 * on each call, and returns nothing for a missing file, a non-object document, an absent name or a
 * non-text value.
 */
#include "core/owner_vault/owner_vault.h"

#include "lib/fs.h"
#include "lib/json.h"
#include "sdk/module_context.h"

namespace core::owner_vault {

std::optional<std::string> secret(const sdk::ModuleContext& ctx, const std::string& name) {
  auto text = qov::fs::read_file(ctx.runtime_home / "keys" / "owner_vault.json");
  if (!text) return std::nullopt;
  const qov::Json vault = qov::parse_json(*text);
  if (!vault.is_object()) return std::nullopt;
  auto it = vault.find(name);
  if (it == vault.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace core::owner_vault
