// The server modules' routes. Each area declares its routes in a function of its own file,
// `void register_<area>_routes(host::Routes&)`, and adds one line here.
#include "host/app.h"
#include "host/routes_features.h"

namespace host {

void add_module_routes(Routes& routes) {
  register_feature_routes(routes);
}

}  // namespace host
