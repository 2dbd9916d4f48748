// The routes that the qov program calls and that no module of this host serves yet. Each answers 501 with a
// not_ready_yet problem that names its feature, so that a person reads "not ready yet" rather than "no longer
// there". The host consults this table only when its own router has no route for a request: a module that declares
// one of these routes serves it.
#pragma once

#include <span>
#include <string_view>

#include "host/router.h"

namespace host {

struct PendingRoute {
  std::string_view method;
  std::string_view path;     // a route pattern: "{name}" stands for one path segment
  std::string_view feature;  // what the route belongs to, in words a person reads
};

// The table, in the order of the program's features.
std::span<const PendingRoute> pending_routes();

// The table as routes that answer 501 not_ready_yet, each with a client key required like any other route.
Routes pending_route_table();

}  // namespace host
