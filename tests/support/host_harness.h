// The host's request pipeline in this process, for tests of the host and of the modules' routes: an App over a
// fresh runtime home (TempHome) with a client key already issued, answering requests built by hand, and optionally
// served on a socket (127.0.0.1, a free port) for tests that need a real connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app.h"
#include "host/http_server.h"
#include "host/hub.h"
#include "lib/json_fwd.h"
#include "tests/support/temp_dir.h"

namespace sdk {
class Database;
}

namespace qov::testing {

// A request as the HTTP server hands it to the pipeline. A Host header naming 127.0.0.1 is added unless `headers`
// has one; an empty "host" leaves it out.
host::http::Request request(const std::string& method, const std::string& target,
                            std::map<std::string, std::string> headers = {}, const std::string& body = {});

// The answer's body as JSON (discarded when it is not JSON).
qov::Json json_of(const host::http::Response& response);

int64_t unix_now();

// Writes keys/app_bootstrap.json as the command line's LocalProof does, for `proof`; `extra` members (the
// server's instance and port) are added to the record.
void write_proof_file(const std::filesystem::path& home, const std::string& proof, int64_t at, unsigned mode = 0600,
                      const std::string& digest = {}, const qov::Json& extra = qov::Json::object());

class HostHarness {
 public:
  struct Options {
    bool module_routes = true;  // the modules' routes too, not only the host's own
    std::string instance = "inst-test";
    std::string version = "0.0.1";
  };
  HostHarness();
  explicit HostHarness(Options options);
  ~HostHarness();
  HostHarness(const HostHarness&) = delete;
  HostHarness& operator=(const HostHarness&) = delete;

  host::App& app() { return *app_; }
  host::Hub& hub() { return hub_; }
  const TempHome& home() const { return home_; }
  // The client key issued at construction through the local proof, as `qov` gets its own.
  const std::string& key() const { return key_; }
  // Another key, issued the same way.
  std::string issue_key(const std::string& name = "qov-cli");

  // Runs a request through the pipeline, carrying the issued key unless `headers` names another
  // ("x-qov-client" empty: no key at all).
  host::http::Response handle(const std::string& method, const std::string& target,
                              std::map<std::string, std::string> headers = {}, const std::string& body = {});
  host::http::Response get(const std::string& target) { return handle("GET", target); }
  host::http::Response post(const std::string& target, const qov::Json& body) {
    return handle("POST", target, {}, body.dump());
  }

  // The host's own database (<home>/data/qov.db), the pool the modules are given.
  std::shared_ptr<sdk::Database> database();

  // Serves the pipeline on 127.0.0.1 and returns the port; the server stops with the harness.
  int listen();
  int port() const { return port_; }

 private:
  TempHome home_;
  host::Hub hub_;
  std::unique_ptr<host::App> app_;
  std::string key_;
  std::unique_ptr<host::http::Server> server_;
  int port_ = 0;
};

}  // namespace qov::testing
