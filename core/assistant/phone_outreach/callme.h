// The call-me form for any website and the requests it brings in: the agent's call-request table in the user's
// hosted database, the snippet pasted into a page, the test of a stored consent text, and the scheduled pass's step
// that turns new rows of that table into "requested" leads.
//
// Rows of a call-request table were typed by anyone on the open web: they are read as text and become leads only
// through `add_leads` and the stamping step here, both under `_LOCK` for their own read-modify-write. The request
// to the hosted database never runs under the lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/assistant/phone_outreach/phone_outreach.h"

namespace sdk {
struct FunctionDef;
}

namespace core::assistant::phone_outreach {

// The address of the pinned Supabase browser client the snippet loads: QOV_SUPABASE_JS when set, else one 2.x
// release on a public npm CDN.
std::string SUPABASE_JS();
// The Subresource Integrity hash of that file: QOV_SUPABASE_JS_INTEGRITY when set, else the pinned release's.
std::string SUPABASE_JS_INTEGRITY();

// True when the stored consent text still holds "call me", "ai assistant", "recorded" and "not a condition".
bool _consent_ok(const std::string& text);
// The agent's call-request table (its site followed by "_call_requests"), or nothing when it has no site. TypeError
// for an agent that is no mapping.
std::optional<std::string> site_table(const Json& agent);
// Makes or updates the agent's call-request table, stores its site on the agent and builds the snippet:
// {site, table, snippet}. KeyError carrying `aid` when there is no such agent; the site database's errors pass.
Json callme_embed(const sdk::ModuleContext& ctx, const std::string& aid);
// The snippet for a table `table` in the project at `url` with publishable key `key` and schema `schema`.
std::string callme_snippet(const std::string& company, const std::string& consent, const std::string& url,
                           const std::string& key, const std::string& schema, const std::string& table);
// The scheduled pass's intake: the rows of the agent's call-request table past its `requests_seen` mark (50 at
// most) become leads with the status "requested": {new, skipped}, or {new: 0} when there is no table or the query
// failed (logged). TypeError for an agent that is no mapping.
Json take_requests(const sdk::ModuleContext& ctx, const Json& agent);

// The functions above as `qov-server call` reaches them, and their route under /assistant/sales/.
std::vector<sdk::FunctionDef> callme_functions();
std::vector<sdk::Route> callme_routes(const sdk::ModuleContext& ctx);

}  // namespace core::assistant::phone_outreach
