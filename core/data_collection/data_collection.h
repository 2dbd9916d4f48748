// core.data_collection — the owner test that data collection and the developer tools share, and the user's
// consent to data collection: the terms in English and Turkish (data/consent_terms.json), the choice, what was
// collected under it (kept only while the consent stands), its export, and its deletion on revoke.
#pragma once

#include <string>

#include "core/auth/auth.h"
#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::data_collection {

// Whether the user with id `user_id` is the owner. An empty id is never the owner. Failures of the session
// pass through.
bool _is_owner_user(const std::string& user_id, const core::auth::Session& db);

// The version of the terms in force.
std::string consent_version();
// The terms in `lang` ("en" or "tr"; any other code gets English).
qov::Json consent_text(const std::string& lang);
// {"opted_in", "consent_version" (the version agreed to, empty when none), "current_version", "needs_reconsent"
// (agreed to an older version), "language", "consent_text"}.
qov::Json get_consent(const sdk::ModuleContext& ctx, const std::string& lang);
// Records the opt-in to the current terms; answers as get_consent in English.
qov::Json give_consent(const sdk::ModuleContext& ctx);
// Withdraws the consent and deletes everything collected: {"opted_in": false, "deleted": <entries deleted>}.
qov::Json revoke_consent(const sdk::ModuleContext& ctx);
// Keeps one entry ({"kind", "data"}) only while the consent to the current terms stands; true when kept.
bool record_event(const sdk::ModuleContext& ctx, const std::string& kind, const qov::Json& data);
// Everything kept: {"consent": {"opted_in", "consent_version", "updated_at"}, "collected": [{"kind", "data",
// "created_at"}], "exported_at"}.
qov::Json export_my_data(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::data_collection
