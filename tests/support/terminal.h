// A program on a pseudo-terminal of its own, as in a person's terminal: the terminal is its controlling terminal,
// so Ctrl+C typed there is a signal to it. The program is killed (and reaped) when the Terminal goes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qov::testing {

struct Terminal {
  pid_t pid = -1;
  int master = -1;
  std::string screen;  // everything the program has written so far

  // Starts argv[0] (a path) with exactly `env` as its environment.
  Terminal(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::vector<char*> a, e;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
      e.push_back(nullptr);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads the screen until `text` shows after `from`; false after a minute.
  bool waitFor(const std::string& text, size_t from = 0) {
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen.find(text, from) != std::string::npos) return true;
      pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return screen.find(text, from) != std::string::npos;
      screen.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  // Types `keys` as if at the keyboard ("\x03" is Ctrl+C, "\x04" Ctrl+D).
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The program's exit code once it ends (128 + the signal when a signal ended it), reading the screen meanwhile;
  // -1 when it is still running after a minute.
  int exitCode() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      char buf[4096];
      if (::read(master, buf, sizeof buf) > 0) continue;
      ::usleep(50000);
    }
    return -1;
  }
};

}  // namespace qov::testing
