// The host's route table. Each route is declared once, here or in its own file, and that one declaration drives
// both the router and the OpenAPI document at GET /openapi.json.
//
// Adding routes from another file:
//
//   void register_project_routes(host::Routes& routes) {
//     routes.add(host::Route("GET", "/projects/{id}", "get_project", "projects", "read", "One project",
//                            [](host::RequestContext& c) { return host::Answer(200, load(c.path_param("id"))); })
//                    .with_guard(require_projects_feature));
//   }
//
// and call it from add_module_routes() in host/route_table.cpp. A route whose work needs something outside this
// system is declared with host::not_ready_route(...) (host/app.h): it answers 501 not_ready_yet, never a canned
// success.
//
// A handler answers with a status and a JSON body, or raises: core::HTTPException (its status, its detail and
// problem), py::Exception and std::exception (500) are turned into an error answer by the host; a handler never
// writes an error body by hand unless it wants a problem of its own.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/http_server.h"
#include "lib/json.h"

namespace host {

// The permission classes an operation can carry in the OpenAPI document (`x-qov-permission`).
inline const std::vector<std::string>& permission_classes() {
  static const std::vector<std::string> classes = {"read", "write", "spend", "outward", "destructive", "deny"};
  return classes;
}

// The client that sent a request, known from its client key.
struct ClientIdentity {
  std::string key_id;
  std::string name;
};

struct RouteParam {
  RouteParam(std::string name, std::string in = "query", std::string type = "string", bool required = false,
             std::string description = {})
      : name(std::move(name)), in(std::move(in)), type(std::move(type)), required(required),
        description(std::move(description)) {}
  std::string name;
  std::string in = "query";  // "path", "query" or "header"
  std::string type = "string";  // JSON schema type
  bool required = false;
  std::string description;
};

struct RequestContext {
  const http::Request* http = nullptr;
  std::map<std::string, std::string> path_params;  // decoded
  std::map<std::string, std::string> query;        // decoded
  qov::Json body;                                  // the JSON body; null when the request had none
  std::string bearer_token;                        // from "Authorization: Bearer ..."; may be empty
  std::optional<ClientIdentity> client;            // set when the request carried a valid client key

  // The path parameter, or empty text.
  std::string path_param(const std::string& name) const;
  // The query parameter, or `fallback`.
  std::string query_param(const std::string& name, const std::string& fallback = {}) const;
};

struct Answer {
  Answer() = default;
  Answer(int status, qov::Json body, std::map<std::string, std::string> headers = {},
         std::optional<std::string> raw = std::nullopt)
      : status(status), body(std::move(body)), headers(std::move(headers)), raw(std::move(raw)) {}
  int status = 200;
  qov::Json body = nullptr;
  std::map<std::string, std::string> headers;
  // Sent as is instead of `body` when set (an HTML page); set "content-type" in `headers`.
  std::optional<std::string> raw;
};

using RouteHandler = std::function<Answer(RequestContext&)>;
// Runs before the handler; may raise core::HTTPException to refuse the request.
using RouteGuard = std::function<void(RequestContext&)>;

struct Route {
  Route() = default;
  Route(std::string method, std::string path, std::string operation_id, std::string tag, std::string permission,
        std::string summary, RouteHandler handler)
      : method(std::move(method)), path(std::move(path)), operation_id(std::move(operation_id)), tag(std::move(tag)),
        permission(std::move(permission)), summary(std::move(summary)), handler(std::move(handler)) {}

  Route& with_params(std::vector<RouteParam> p) { params = std::move(p); return *this; }
  Route& with_body(qov::Json schema) { request_body = std::move(schema); return *this; }
  Route& with_guard(RouteGuard g) { guard = std::move(g); return *this; }
  Route& with_response(qov::Json schema) { response = std::move(schema); return *this; }
  // No client key needed (only /health, /openapi.json, the client-key routes and the web app's entry page).
  Route& without_client_key() { needs_client_key = false; return *this; }

  std::string method;        // upper case
  std::string path;          // "/projects/{id}"; "{rest:path}" as the last segment takes the rest of the path
  std::string operation_id;  // unique
  std::string tag;
  std::string permission;    // one of permission_classes()
  std::string summary;
  std::vector<RouteParam> params;    // path parameters not listed here are added to the document as text
  qov::Json request_body = nullptr;  // JSON schema of the body; null when the route takes none
  RouteHandler handler;
  RouteGuard guard;
  bool needs_client_key = true;  // false only for /health, /openapi.json and the client-key routes
  qov::Json response = nullptr;  // JSON schema of the success answer, when worth documenting
};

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
