// The built qov program run as a person runs it, against a server of the test's (a scripted server or a real
// host): QOV_HOME in the test's home, standard input given, the exit code and both outputs kept.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

struct QovRan {
  int code = -1;
  std::string out, err;
};

// Runs `qov --no-server --host 127.0.0.1 --port <port> <args>` (QOV_PORT=<port> too, for the commands that read
// only the configuration) with `input` on standard input.
inline QovRan qov_at(const std::string& home, int port, const std::vector<std::string>& args,
                     const std::string& input = "", const std::vector<std::string>& env = {}) {
  proc::Options o;
  o.argv = {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(port)};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {"QOV_HOME=" + home, "QOV_NO_UPDATE_CHECK=1", "QOV_PORT=" + std::to_string(port), "LANG=C.UTF-8",
           "LC_ALL=", "LC_MESSAGES=", "QOV_LANG=", "QOV_HOST=", "QOV_TOKEN="};
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.input = input;
  o.timeout = std::chrono::seconds(30);
  auto r = proc::run(o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  if (!r.ok()) return {};
  return {r->exit_code, r->out, r->err};
}

// What a scripted server saw, one line per request: method, path with query, and the body as sent.
inline std::vector<std::string> request_lines(const ScriptedServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.journal()) {
    std::string line = r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query);
    if (!r.body.empty()) line += " " + r.body;
    out.push_back(line);
  }
  return out;
}

// A home and a scripted server to run qov's commands against, without a client key.
struct QovShell {
  TempHome home;
  ScriptedServer server;
  QovRan run(const std::vector<std::string>& args, const std::string& input = "", std::vector<std::string> env = {}) {
    env.push_back("QOV_NO_CLIENT_KEY=1");
    return qov_at(home.dir(), server.port(), args, input, env);
  }
  std::vector<std::string> seen() const { return request_lines(server); }
};

}  // namespace qov::testing
