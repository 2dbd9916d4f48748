// The host's route table: the host's own routes and those the modules declare, matched against each request.
// The same table gives the OpenAPI document at GET /openapi.json.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "sdk/problems.h"
#include "sdk/route.h"

namespace host {

using sdk::Answer;
using sdk::ClientIdentity;
using sdk::RequestContext;
using sdk::Route;
using sdk::RouteGuard;
using sdk::RouteHandler;
using sdk::RouteParam;
using sdk::permission_classes;
using sdk::kind_for_status;
using sdk::not_ready_body;
using sdk::problem;
using sdk::problem_body;

class Routes {
 public:
  // Adds a route. Throws std::invalid_argument for an unknown method or permission, a path that does not start
  // with "/", a missing handler, or a method and path or an operation id that is already taken.
  void add(Route route);

  struct Match {
    const Route* route = nullptr;
    std::map<std::string, std::string> params;
    bool other_method = false;  // no route for this method, but one for another method on the same path
  };
  // The route for `method` and the undecoded `path`; literal segments win over parameters.
  Match match(const std::string& method, const std::string& path) const;

  const std::deque<Route>& all() const { return routes_; }

  // The OpenAPI 3.1 document of every route.
  qov::Json openapi(const std::string& title, const std::string& version) const;

 private:
  std::deque<Route> routes_;
};

}  // namespace host
