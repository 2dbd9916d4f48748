// A fresh runtime home for one test: QOV_HOME points at a new temporary folder, QOV_PORT and QOV_DEFAULT_PORT are
// unset, and all are restored afterwards. Also writes the files a runtime home holds.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "lib/process.h"
#include "tests/support/scoped_env.h"

namespace qov::testing {

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qov-home-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    dir_ = made ? made : tmpl;
    home_.emplace("QOV_HOME", dir_);
    port_.emplace("QOV_PORT", std::nullopt);
    default_port_.emplace("QOV_DEFAULT_PORT", std::nullopt);
  }
  ~TempHome() {
    default_port_.reset();
    port_.reset();
    home_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << text;
  }
  // server.json of a server on `port` whose process is `pid`.
  void write_runtime(int port, long long pid) const {
    write("server.json", "{\"service\":\"qov-server\",\"port\":" + std::to_string(port) +
                             ",\"pid\":" + std::to_string(pid) +
                             ",\"started_at\":\"2026-01-01T00:00:00Z\",\"instance\":\"abc\",\"owner\":\"qov\"}");
  }

 private:
  std::string dir_;
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> port_;
  std::optional<ScopedEnv> default_port_;
};

// A process whose command line names the host program, as a started server's does after the start script's exec.
struct FakeServerProcess {
  pid_t pid = -1;
  explicit FakeServerProcess(const std::string& dir) {
    std::string script = dir + "/qov-server";
    std::ofstream(script) << "#!/bin/sh\nsleep 30\n";
    qov::proc::Options o;
    o.argv = {"/bin/sh", script};
    o.stdout_to = qov::proc::Redirect::discard();
    o.stderr_to = qov::proc::Redirect::discard();
    auto r = qov::proc::spawn(o);
    if (!r) return;
    pid = *r;
    for (int i = 0; i < 100 && qov::proc::command_line(pid).value_or("").find("qov-server") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FakeServerProcess() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);  // the shell's whole group
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }
};

// The id of a process that has ended (and been reaped).
inline long long dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace qov::testing
