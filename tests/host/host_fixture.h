// Shared pieces of the host's tests: a temporary runtime home, requests built by hand, the proof file as the
// command line writes it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/client_keys.h"
#include "host/http_server.h"
#include "lib/json.h"

namespace host_test {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/qov-host-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline host::http::Request request(const std::string& method, const std::string& target,
                                   std::map<std::string, std::string> headers = {}, const std::string& body = {}) {
  host::http::Request r;
  r.method = method;
  r.target = target;
  auto q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  if (headers.count("host") == 0) headers["host"] = "127.0.0.1:47800";
  if (headers["host"].empty()) headers.erase("host");
  r.headers = std::move(headers);
  r.body = body;
  r.peer = "127.0.0.1";
  return r;
}

inline qov::Json json_of(const host::http::Response& r) { return qov::Json::parse(r.body, nullptr, false); }

inline int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes keys/app_bootstrap.json as the command line's LocalProof does, for `proof`.
// `extra` members (the server's instance and port) are added to the record.
inline void write_proof_file(const fs::path& home, const std::string& proof, int64_t at, unsigned mode = 0600,
                             const std::string& digest = {}, const qov::Json& extra = qov::Json::object()) {
  fs::create_directories(home / "keys");
  ::chmod((home / "keys").c_str(), 0700);
  fs::path file = home / "keys" / "app_bootstrap.json";
  {
    std::ofstream out(file, std::ios::trunc);
    qov::Json record{{"at", at}, {"sha256", digest.empty() ? host::sha256_hex(proof) : digest}};
    for (const auto& [k, v] : extra.items()) record[k] = v;
    out << record.dump();
  }
  ::chmod(file.c_str(), mode);
}

}  // namespace host_test
