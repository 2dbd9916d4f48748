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
// 5. The route's guard, then its handler. sdk::HTTPException, py::Exception and std::exception become an error
//    answer with a problem; nothing else escapes.
// WebSocket upgrades follow 1 and 3, and when they carry an Origin header it must be http(s) on a loopback host.
//
// Rules 1 to 3 need no body, so they are applied to the head of a request before its body is read (`admit`): a
// request that they refuse never gets its body read. Each route takes a body of at most its declared body_limit
// (sdk::kDefaultBodyLimit unless it says otherwise); the routes that need no client key take bodies of at most
// kKeylessBodyLimit bytes, which must arrive within kKeylessBodyTimeout.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/client_keys.h"
#include "host/http_server.h"
#include "host/hub.h"
#include "host/modules.h"
#include "host/pending_routes.h"
#include "host/router.h"

namespace qov::log {
class Logger;
}

namespace host {

// The host's logger, "qov.host", shared by its files.
const qov::log::Logger& logger();

// The platform name the host reports in /health beside its service name.
inline constexpr const char* kPlatform = "Quell AI";

struct Identity {
  std::string instance;  // random per process
  std::string version;   // QOV_VERSION, else this build's version
  std::string platform = kPlatform;
};

// Turns an exception that a route raised into an error answer; returns nothing for exceptions it does not know.
// Parts of the host with typed exceptions of their own register one (checked before the generic rules).
using ErrorTranslator = std::function<std::optional<Answer>(const std::exception&)>;
void add_error_translator(ErrorTranslator translator);

// The largest body that a request to a route without a client key may carry.
inline constexpr size_t kKeylessBodyLimit = 8 * 1024;
// How long the body of such a request may take to arrive, from the end of its head.
inline constexpr std::chrono::milliseconds kKeylessBodyTimeout{5000};

class App {
 public:
  // `home` is the runtime home (keys/ and data/ live there). `with_module_routes` adds the modules' routes too.
  App(Identity identity, std::filesystem::path home, bool with_module_routes = true, Hub* hub = nullptr);
  ~App();

  Routes& routes() { return routes_; }
  ClientKeys& keys() { return *keys_; }
  Hub& hub() { return *hub_; }
  // The modules with the context this host gives them (its databases, its hub, its runtime home).
  Modules& modules() { return *modules_; }
  const Identity& identity() const { return identity_; }

  // The checks of a request's head (rules 1 to 3) and the body size it may carry.
  http::Admission admit(const http::Request& head);
  http::Response handle(const http::Request& request);
  // The answer of a request to a route answered inline (sdk::Route::answered_inline), made without blocking; nothing
  // for any other request, or when answering would block (a key's use is due to be written), so that the request
  // goes to a worker.
  std::optional<http::Response> handle_inline(const http::Request& request);
  http::UpgradeResult upgrade(const http::Request& request);

  // The handlers to give http::Server.
  http::Handlers handlers();

 private:
  void add_host_routes();
  std::optional<http::Response> check_host(const http::Request& request) const;
  // Rules 1 to 3; on success `match` holds the route and `client` the key's owner (for a route that needs one).
  // With `matched`, `match` already holds the request's route.
  std::optional<http::Response> check_head(const http::Request& request, Routes::Match& match,
                                           std::optional<ClientIdentity>& client, bool matched = false);
  // handle() and handle_inline(): with `may_block` false, nothing when the answer would need to block.
  std::optional<http::Response> respond(const http::Request& request, bool may_block);

  Identity identity_;
  std::filesystem::path home_;
  Routes routes_;
  // The routes qov calls that no module serves yet (501 not_ready_yet); consulted when routes_ has no match.
  Routes pending_;
  std::unique_ptr<ClientKeys> keys_;
  Hub* hub_;
  std::unique_ptr<Modules> modules_;
};

// The answer of an exception, as the pipeline gives it (exposed for tests and for `qov-server call`).
Answer answer_for_exception(const std::exception& e);

}  // namespace host
