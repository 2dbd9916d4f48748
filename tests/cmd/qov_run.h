// The built qov program run as a person runs it, against a server of the test's (a scripted server or a real
// host): QOV_HOME in the test's home, standard input given, the exit code and both outputs kept.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/process.h"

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

}  // namespace qov::testing
