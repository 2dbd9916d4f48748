// What a module's code is given by the host (its ModuleContext), and the host-wide hooks a module registers. Module
// code includes this; only a module's descriptor (module.cpp) and the host need sdk/module.h.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/json_fwd.h"
#include "sdk/http_request.h"

namespace qov::log {
class Logger;
}

namespace sdk {

class Database;
class Databases;
class Publisher;
struct Module;  // a module's descriptor (sdk/module.h), declared here for the headers that declare `module()`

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

// A failure as a log line shows it: "ValueError: ..." for a Python exception (py::describe), else what().
std::string describe_error(const std::exception& e);

// A context for code outside a host (tests, tools): the databases under `runtime_home`/data, no publisher unless
// given, the system clock, the module's logger.
ModuleContext standalone_context(const std::string& module, const std::filesystem::path& runtime_home,
                                 Publisher* publisher = nullptr);

}  // namespace sdk
