// Routes of the feature registry:
//   GET /config/features   the registry's public view (badges of the app)
#include "core/auth/auth.h"
#include "core/feature_status/feature_status.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::feature_status {

namespace {

// The accounts behind a request. The host has no accounts of its own yet: nobody is signed in, so only the
// developer switch or a super-admin role makes the owner.
const core::auth::Session& session_of(const sdk::RequestContext&) {
  static const core::auth::AnonymousSession anonymous;
  return anonymous;
}

sdk::Answer list_features(sdk::RequestContext& c) {
  bool owner = is_owner_user(session_of(c));
  return sdk::Answer(200, public_registry(owner));
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext&) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/config/features", "get_features", "config", "read",
                           "Which surfaces are live: status, label and note of each", list_features));
  return out;
}

}  // namespace core::feature_status
