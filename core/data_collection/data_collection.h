// core.data_collection — the owner test that data collection and the developer tools share.
#pragma once

#include <string>

#include "core/auth/auth.h"

namespace sdk {
struct Module;
}

namespace core::data_collection {

// Whether the user with id `user_id` is the owner. An empty id is never the owner. Failures of the session
// pass through.
bool _is_owner_user(const std::string& user_id, const core::auth::Session& db);

sdk::Module module();

}  // namespace core::data_collection
