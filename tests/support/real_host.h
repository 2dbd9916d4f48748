// The built qov-server of this build tree as a test meets it, and the guard that ends every server a test started.
//
// A RealHost belongs to one runtime home (QOV_HOME). It gives the home's servers a default port of their own (a
// loopback port that was free when the RealHost was made, passed as QOV_DEFAULT_PORT), so that no test server
// races another test, or the machine's own server, for 47800. It can start `qov-server serve` itself (through
// lib/process, its port read from server.json), and when it ends, pass or fail, it stops by pid every server of
// its home: the one it started, those it was told of, those that server.pid and server.json name, and any
// qov-server, qov or start-script process whose environment names the home (servers started by qov or by a
// manager in the test, the watchdog's restarts).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "tests/support/scoped_env.h"

namespace qov::testing {

// A loopback port that was free a moment ago (bound to port 0 and released).
int free_port();
// Whether something accepts connections on 127.0.0.1 at `port`.
bool loopback_accepts(int port);

class RealHost {
 public:
  enum class Env {
    Keep,    // the default port reaches servers only through default_port_env() and start()
    Export,  // also set QOV_DEFAULT_PORT in this process for the RealHost's life (servers a manager starts here)
  };

  explicit RealHost(std::string home, Env env = Env::Keep);
  ~RealHost();
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  const std::string& home() const { return home_; }
  // The port the home's servers try first.
  int default_port() const { return default_port_; }
  // "QOV_DEFAULT_PORT=<port>", for the environment of a program the test runs.
  std::string default_port_env() const;

  // Starts `qov-server serve` for the home: this process's environment, QOV_HOME, QOV_DEFAULT_PORT, then `env`
  // ("KEY=VALUE"). Waits up to `wait` for a server.json that names the started process and answers /health.
  Status start(const std::vector<std::string>& env = {}, std::chrono::milliseconds wait = std::chrono::seconds(30));
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string base_url() const;

  // A server process started some other way, to be stopped with the others.
  void track(pid_t pid);
  // Stops every server of the home now (see the top of this file); SIGTERM to its process group, SIGKILL after a
  // grace. Also called when the RealHost ends.
  void stop_all();
  // The processes stop_all would stop.
  std::vector<pid_t> servers() const;

 private:
  std::string home_;
  int default_port_ = 0;
  std::optional<ScopedEnv> exported_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::vector<pid_t> tracked_;
};

}  // namespace qov::testing
