// The host's request pipeline: access checks, the route table, error answers and the WebSocket endpoints.
//
// Access rules, in order, for every request:
// 1. A Host header, when present, must name this computer (localhost, 127.0.0.0/8 or ::1, with any port);
//    anything else is refused with 403, which shuts out pages of other sites that reach us through DNS rebinding.
//    An Origin header, when present, must be http(s) on a loopback host (no cross-site requests from browsers).
// 2. The route must exist: otherwise 404 {"detail": "Not Found"} (405 for a known path and another method).
// 3. Every route but /health, /openapi.json and the client-key routes needs a valid X-Qov-Client key: otherwise
//    403 with the problem not_allowed (the web app's routes answer 401 with web_app_key).
// 4. The bearer token ("Authorization: Bearer ...") is accepted and handed to the handler; it is not checked here.
// 5. The route's guard, then its handler. core::HTTPException, py::Exception and std::exception become an error
//    answer with a problem; nothing else escapes.
// WebSocket upgrades follow 1 and 3, and when they carry an Origin header it must be http(s) on a loopback host.
//
// Rules 1 to 3 need no body, so they are applied to the head of a request before its body is read (`admit`): a
// request that they refuse never gets its body read, and the routes that need no client key take bodies of at most
// kKeylessBodyLimit bytes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/client_keys.h"
#include "host/http_server.h"
#include "host/hub.h"
#include "host/routes.h"

namespace host {

// The platform name the host reports in /health beside its service name.
inline constexpr const char* kPlatform = "Quell AI";

struct Identity {
  std::string instance;  // random per process
  std::string version;   // QOV_VERSION, else this build's version
  std::string platform = kPlatform;
};

// Adds the routes of the server modules (see host/route_table.cpp).
void add_module_routes(Routes& routes);

// Turns an exception that a route raised into an error answer; returns nothing for exceptions it does not know.
// Parts of the host with typed exceptions of their own register one (checked before the generic rules).
using ErrorTranslator = std::function<std::optional<Answer>(const std::exception&)>;
void add_error_translator(ErrorTranslator translator);

// The largest body that a request to a route without a client key may carry.
inline constexpr size_t kKeylessBodyLimit = 8 * 1024;

class App {
 public:
  // `home` is the runtime home (keys/ lives there). `with_module_routes` adds the modules' routes too.
  App(Identity identity, std::filesystem::path home, bool with_module_routes = true, Hub* hub = nullptr);
  ~App();

  Routes& routes() { return routes_; }
  ClientKeys& keys() { return *keys_; }
  Hub& hub() { return *hub_; }
  const Identity& identity() const { return identity_; }

  // The checks of a request's head (rules 1 to 3) and the body size it may carry.
  http::Admission admit(const http::Request& head);
  http::Response handle(const http::Request& request);
  http::UpgradeResult upgrade(const http::Request& request);

  // The handlers to give http::Server.
  http::Handlers handlers();

 private:
  void add_host_routes();
  std::optional<http::Response> check_host(const http::Request& request) const;
  // Rules 1 to 3; on success `match` holds the route and `client` the key's owner (for a route that needs one).
  std::optional<http::Response> check_head(const http::Request& request, Routes::Match& match,
                                           std::optional<ClientIdentity>& client);

  Identity identity_;
  std::filesystem::path home_;
  Routes routes_;
  std::unique_ptr<ClientKeys> keys_;
  Hub* hub_;
};

// The answer of an exception, as the pipeline gives it (exposed for tests and for `qov-server call`).
Answer answer_for_exception(const std::exception& e);

// 501 with the problem not_ready_yet and `needs` (a sentence naming what the work needs) as its detail.
Answer not_ready(const std::string& needs);
// A route whose work is outside this system: declared like any other (it appears in /openapi.json), and it always
// answers not_ready(needs) after the usual access checks. Never a canned success.
Route not_ready_route(std::string method, std::string path, std::string operation_id, std::string tag,
                      std::string permission, std::string summary, std::string needs);

}  // namespace host
