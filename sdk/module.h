// A server module: a folder under core/ named after its dotted name (core.shop.cart -> core/shop/cart/, namespace
// core::shop::cart), whose module.cpp returns the descriptor; the host's module list is generated from the folders.
//
//   struct Item { std::string sku; int64_t count = 1; };                     // a record and its fields, in order
//   const sdk::Record<Item>& record_of(const Item*) {
//     static const sdk::Record<Item> r("Item", {sdk::field("sku", &Item::sku), sdk::field("count", &Item::count)});
//     return r;
//   }
//   int64_t total(const std::vector<Item>& items, bool with_tax);           // a function, declared once below
//
//   sdk::Module module() {
//     return {"core.shop.cart",
//             {sdk::def("total", &total, sdk::arg("items"), sdk::kw_only(), sdk::arg("with_tax") = false)},
//             [](const sdk::ModuleContext& ctx) {                          // its routes (routes.cpp)
//               return std::vector<sdk::Route>{sdk::Route("GET", "/cart", "get_cart", "shop", "read", "The cart",
//                   [ctx](sdk::RequestContext&) { return sdk::Answer(200, load_cart(*ctx.database())); })};
//             },
//             nullptr};                                                    // on_start, when it has start-up work
//   }
//
// `qov-server call core.shop.cart total '[[{"sku": "a"}]]'` then reaches `total`. A module never opens storage or
// starts threads of its own at load: what it needs comes in its ModuleContext. A function of another module that
// may not be loaded is found by name when it is needed: sdk::import_function("core.shop.tax", "rate") (sdk/registry.h).
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/json.h"
#include "sdk/function.h"
#include "sdk/http_request.h"
#include "sdk/route.h"

namespace qov::log {
class Logger;
}

namespace sdk {

class Database;
class Databases;
class Publisher;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The answer of a request that the host dispatched inside the process: its status and body text.
struct LocalAnswer {
  int status = 0;
  std::string body;
};
// Answers a request to one of the server's own routes inside the process.
using Dispatch = std::function<LocalAnswer(const http::Request&)>;

// What the host gives each module: the same objects for every module of one server.
struct ModuleContext {
  std::string module;                       // the module's dotted name
  std::shared_ptr<Databases> databases;     // the host's open database files (one pool per file)
  Publisher* publisher = nullptr;           // the hub behind the WebSocket feeds
  std::filesystem::path runtime_home;       // QOV_HOME or ~/.qov
  Clock clock;                              // the current time; read it through now()
  const qov::log::Logger* logger = nullptr; // the module's logger (named after the module)
  std::function<qov::Json()> openapi;       // the host's OpenAPI document, for the modules that read it
  // A request to one of the server's own routes, answered by the host's whole pipeline (the Host check, the client
  // key the request itself carries, the route's guard and handler) exactly as the same request over the network.
  // It gives no rights of its own: a caller acts with the credentials it puts in the request. Empty where no host
  // serves (`qov-server call`, tests).
  Dispatch dispatch;

  // The current time: the context's clock, else the system's.
  std::chrono::system_clock::time_point now() const { return clock ? clock() : std::chrono::system_clock::now(); }

  // The server's database (<runtime home>/data/qov.db), opened by the host on first use. Raises DatabaseError
  // when it cannot be opened; py::RuntimeError when the host gave no databases.
  std::shared_ptr<Database> database() const;
  // The pool of another database file, kept open by the host like the server's own.
  std::shared_ptr<Database> database(const std::filesystem::path& file) const;
};

using RoutesOf = std::function<std::vector<Route>(const ModuleContext&)>;
using OnStart = std::function<void(const ModuleContext&)>;

struct Module {
  std::string name;                    // "core.project_axes"; the folder is core/project_axes/
  std::vector<FunctionDef> functions;  // reachable through `qov-server call <name> <function>`
  RoutesOf routes;                     // may be empty
  OnStart on_start;                    // may be empty; run once by `qov-server serve` before it accepts requests
};

// Work to do when the host stops, such as ending a module's own threads: registered by a module (from its
// on_start), run once by `qov-server serve` when it stops, the last registered first. A hook that throws is logged.
void on_host_stop(std::function<void()> hook);
void run_host_stop_hooks();

// A check of a module's embedded tables: registered by the module when it is listed, run by `qov-server serve`
// before it listens (a failure stops the server), and skipped by a single `qov-server call`, which reads only the
// tables its function needs (checked as they are read).
void on_serve_check(std::function<void()> check);
// Runs every registered check once, in order; the first failure is thrown.
void run_serve_checks();

// Adds every function of `module` to `registry`, each bound to `context`.
void register_module(Registry& registry, const Module& module, const ModuleContext& context);

// A failure as a log line shows it: "ValueError: ..." for a Python exception (py::describe), else what().
std::string describe_error(const std::exception& e);

// A context for code outside a host (tests, tools): the databases under `runtime_home`/data, no publisher unless
// given, the system clock, the module's logger.
ModuleContext standalone_context(const std::string& module, const std::filesystem::path& runtime_home,
                                 Publisher* publisher = nullptr);

}  // namespace sdk
