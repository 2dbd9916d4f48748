/*
 * Registers core.owner_vault with its one call, secret, which takes a name.
 */
#include "core/owner_vault/owner_vault.h"
#include "sdk/module.h"

namespace core::owner_vault {

sdk::Module module() { return {"core.owner_vault", {sdk::def("secret", &secret, sdk::arg("name"))}, nullptr, nullptr}; }

}  // namespace core::owner_vault
