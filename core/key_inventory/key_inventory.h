// core.key_inventory — what the keys watcher reads of the user's stored keys: a test request per provider key
// (`check`), the keys by name with a fingerprint and their last test's status (`inventory`), days to a date
// (`_days`), and keys written into the code of the user's projects (`scan`). A key's value never leaves this module:
// only its name and a sha256 fingerprint do. What the tests and scans found is kept in
// <runtime home>/data/key_inventory.json.
#pragma once

#include <optional>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::key_inventory {

using qov::Json;

// The first 16 hex digits of the value's sha256.
std::string fingerprint(const std::string& value);
// Tests every stored key of a known provider with one request; {"checked": count}.
Json check(const sdk::ModuleContext& ctx);
// {"keys": [{name, fingerprint, project, status, detail, renew, expires}], "summary": {ok, failing, expiring,
// in_code}}: every stored key; status "ok", "rejected" or "unchecked".
Json inventory(const sdk::ModuleContext& ctx);
// Whole days from the module clock's local date to `expires` (an ISO date or date-time); nullopt when unreadable.
std::optional<int64_t> _days(const sdk::ModuleContext& ctx, const Json& expires);
// Key-shaped text in the projects under the assistant's workspaces root: {"findings": [...], "new_findings": [...]},
// each finding {risk, provider, project, file, line, in_git}; a finding is new in one scan only.
Json scan(const sdk::ModuleContext& ctx);
// The same over the project folders under `root`.
Json scan_root(const sdk::ModuleContext& ctx, const std::string& root);

sdk::Module module();

}  // namespace core::key_inventory
