// Pieces of the command line's tests around a runtime home: TempHome (tests/support/temp_dir.h), a fake server
// process, the id of a process that has ended.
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
#include "tests/support/temp_dir.h"

namespace qov::testing {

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
    for (int i = 0; i < 6000 && qov::proc::command_line(pid).value_or("").find("qov-server") == std::string::npos;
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
