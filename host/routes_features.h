// Routes of the feature registry and the project model, and the guard of a gated surface.
#pragma once

#include <string>

#include "host/routes.h"

namespace host {

// A route guard that refuses the request while the surface `key` is not available: 501 with the problem
// not_ready_yet while it is coming soon, 403 with not_allowed while it is owner-only. Checked at every request.
RouteGuard feature_guard(const std::string& key);

// GET /config/features, GET /projects/compatible and the gated /workers routes.
void register_feature_routes(Routes& routes);

}  // namespace host
