/*
 * Runs the host's App inside the test process. The harness builds the App over its own temporary
 * home and hub, then at once issues a client key by writing a bootstrap proof file and posting
 * that proof to the client-key route. handle adds the key to each request unless told otherwise,
 * and listen puts the same handlers behind a real loopback server on first use. Free helpers build
 * requests in the server's shape and write proof files.
 */
#include "tests/support/host_harness.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "host/client_keys.h"
#include "sdk/database.h"

namespace qov::testing {

host::http::Request request(const std::string& method, const std::string& target,
                            std::map<std::string, std::string> headers, const std::string& body) {
  host::http::Request r;
  r.method = method;
  r.target = target;
  auto q = target.find('?');
  // Without '?', find returns npos and the whole target becomes the path with an empty query;
  // "/a?b=1" gives path "/a" and query "b=1".
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  if (headers.count("host") == 0) headers["host"] = "127.0.0.1:47800";
  if (headers["host"].empty()) headers.erase("host");
  r.headers = std::move(headers);
  r.body = body;
  r.peer = "127.0.0.1";
  return r;
}

qov::Json json_of(const host::http::Response& r) { return qov::Json::parse(r.body, nullptr, false); }

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void write_proof_file(const std::filesystem::path& home, const std::string& proof, int64_t at, unsigned mode,
                      const std::string& digest, const qov::Json& extra) {
  // The keys directory is created and limited to its owner before the file is written.
  std::filesystem::create_directories(home / "keys");
  ::chmod((home / "keys").c_str(), 0700);
  std::filesystem::path file = home / "keys" / "app_bootstrap.json";
  {
    // The stream lives in its own block, so the file is closed before its mode is set below.
    std::ofstream out(file, std::ios::trunc);
    // `digest`, when given, replaces the hash of the proof. `extra` members are applied last and
    // can overwrite "at" and "sha256".
    qov::Json record{{"at", at}, {"sha256", digest.empty() ? host::sha256_hex(proof) : digest}};
    for (const auto& [k, v] : extra.items()) record[k] = v;
    out << record.dump();
  }
  ::chmod(file.c_str(), mode);
}

HostHarness::HostHarness() : HostHarness(Options{}) {}

HostHarness::HostHarness(Options options) {
  app_ = std::make_unique<host::App>(host::Identity{options.instance, options.version}, home_.path(),
                                     options.module_routes, &hub_);
  // Issuing the key needs app_ to exist. A failure throws out of the constructor, so no harness
  // exists without a key.
  key_ = issue_key();
}

HostHarness::~HostHarness() {
  // server_ is declared after app_ and hub_, so it is destroyed before them.
  if (server_) server_->stop();
}

std::string HostHarness::issue_key(const std::string& name) {
  const std::string proof = host::random_token(32);
  // Each issue writes a fresh proof over the same file, replacing the one from an earlier call.
  write_proof_file(home_.path(), proof, unix_now());
  auto r = app_->handle(request("POST", "/assistant/client-key", {{"x-qov-bootstrap", proof}},
                                qov::Json{{"name", name}}.dump()));
  qov::Json body = json_of(r);
  if (r.status != 200 || !body.contains("key")) throw std::runtime_error("no client key: " + r.body);
  return body["key"].get<std::string>();
}

host::http::Response HostHarness::handle(const std::string& method, const std::string& target,
                                         std::map<std::string, std::string> headers, const std::string& body) {
  // If the header is absent, the harness key is added. If it is present but empty, it is removed
  // and the request carries no key. Any other value passes through unchanged.
  auto it = headers.find("x-qov-client");
  if (it == headers.end()) {
    headers["x-qov-client"] = key_;
  } else if (it->second.empty()) {
    headers.erase(it);
  }
  return app_->handle(request(method, target, std::move(headers), body));
}

std::shared_ptr<sdk::Database> HostHarness::database() { return app_->modules().databases()->main(); }

int HostHarness::listen() {
  if (!server_) {
    server_ = std::make_unique<host::http::Server>(app_->handlers());
    // Port 0 lets the system choose a free port. The server is built once, so later calls return
    // the same port.
    port_ = server_->listen("127.0.0.1", 0);
    server_->start();
  }
  return port_;
}

}  // namespace qov::testing
