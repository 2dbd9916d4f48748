// Routes as a module declares them. Each route is declared once, in its module's routes.cpp, and that one
// declaration drives both the host's router and the OpenAPI document at GET /openapi.json.
//
//   sdk::Route("GET", "/projects/{id}", "get_project", "projects", "read", "One project",
//              [db](sdk::RequestContext& c) { return sdk::Answer(200, load(*db, c.path_param("id"))); })
//       .with_guard(feature_status::route_guard("projects"));
//
// A route whose work needs something outside this system is declared with not_ready_route(...): it answers 501
// not_ready_yet, never a canned success.
//
// A handler answers with a status and a JSON body, or raises: sdk::HTTPException (its status, its detail and
// problem), py::Exception and std::exception (500) are turned into an error answer by the host; a handler never
// writes an error body by hand unless it wants a problem of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/http_request.h"

namespace sdk {

// The permission classes an operation can carry in the OpenAPI document (`x-qov-permission`).
const std::vector<std::string>& permission_classes();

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

// The largest request body a route takes unless its declaration says otherwise (with_body_limit): a JSON body of a
// few settings, a prompt or a team fits many times over, and reading and parsing one costs little memory.
inline constexpr size_t kDefaultBodyLimit = 256 * 1024;

using RouteHandler = std::function<Answer(RequestContext&)>;
// Runs before the handler; may raise sdk::HTTPException to refuse the request.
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
  // The handler only reads memory and never blocks (no database, no file, no module call, no lock held for
  // long): the host answers it on the connection's I/O thread, without the hop to a worker and back.
  Route& answered_inline() { quick = true; return *this; }
  // A larger (or smaller) body than kDefaultBodyLimit; say at the declaration why the route needs it. Routes without
  // a client key take at most the host's keyless limit whatever they declare.
  Route& with_body_limit(size_t bytes) { body_limit = bytes; return *this; }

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
  bool quick = false;            // see answered_inline()
  size_t body_limit = kDefaultBodyLimit;  // the largest body in bytes; a larger one is answered 413 unread
  qov::Json response = nullptr;  // JSON schema of the success answer, when worth documenting
};

// 501 with the problem not_ready_yet and `needs` (a sentence naming what the work needs) as its detail.
Answer not_ready(const std::string& needs);
// A route whose work is outside this system: declared like any other (it appears in /openapi.json), and it always
// answers not_ready(needs) after the usual access checks. Never a canned success.
Route not_ready_route(std::string method, std::string path, std::string operation_id, std::string tag,
                      std::string permission, std::string summary, std::string needs);

// The segments of a route path ("/a/{id}" -> "a", "{id}"), and whether a segment is a parameter: "{id}" names
// "id"; "{rest:path}" names "rest" and takes the rest of the path (*rest set).
std::vector<std::string> route_segments(const std::string& path);
bool route_parameter(const std::string& segment, std::string* name, bool* rest);

// The OpenAPI 3.1 document of `routes`, in their order.
qov::Json openapi_document(const std::vector<const Route*>& routes, const std::string& title,
                           const std::string& version);

}  // namespace sdk
