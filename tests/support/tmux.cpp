/*
 * Drives a private tmux server through the tmux command line, one child process per call. Every
 * call goes through run(), which adds a socket name unique per process and instance and -f
 * /dev/null, so tests share no server and read no user settings. A failed or timed-out call yields
 * empty text. The constructor starts session "t" running bash under env -i and waits for its "$"
 * prompt. The waits poll capture-pane or the pane's foreground process group every 50 ms until
 * their bound.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "lib/process.h"

namespace qov::testing {

namespace {
// Paired with the pid it makes socket names unique, e.g. "qov-test-4242-2" for the second Tmux
// made in process 4242.
std::atomic<int> g_tmux_count{0};
}

// -u makes tmux assume UTF-8. Callers see empty text on failure, which shellPid and foregroundPid
// turn into -1.
std::string Tmux::run(const std::vector<std::string>& args) const {
  proc::Options o;
  o.argv = {"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout = std::chrono::seconds(20);
  auto r = proc::run(o);
  if (!r.ok()) return "";
  return r->out;
}

// env -i clears the environment, so bash sees only PATH (the parent's, or a fallback), TERM, LANG,
// PS1 and the test's env. Without rc files PS1 stays "$ ", the prompt waited for below.
Tmux::Tmux(int cols, int rows, const std::vector<std::string>& env) {
  socket_ = "qov-test-" + std::to_string(::getpid()) + "-" + std::to_string(++g_tmux_count);
  std::vector<std::string> args = {"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y",
                                   std::to_string(rows), "--", "env", "-i"};
  const char* path = std::getenv("PATH");
  args.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  args.push_back("TERM=tmux-256color");
  args.push_back("LANG=C.UTF-8");
  args.push_back("PS1=$ ");
  for (const auto& e : env) args.push_back(e);
  for (const auto& a : {"bash", "--norc", "--noprofile"}) args.emplace_back(a);
  run(args);
  // With the status line off, the pane has all the window's rows.
  run({"set-option", "-g", "status", "off"});
  ok_ = waitFor("$");
}

Tmux::~Tmux() {
  // Ends the pane's processes and the server of this socket only.
  run({"kill-server"});
}

// -l sends the text as characters, so words like "Enter" are not read as key names.
void Tmux::type(const std::string& text) { run({"send-keys", "-t", "t", "-l", text}); }

void Tmux::keys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), names.begin(), names.end());
  run(args);
}

// -p prints the pane to standard output; -e adds the colour and attribute sequences.
std::string Tmux::screen(bool escapes) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
  if (escapes) args.push_back("-e");
  return run(args);
}

bool Tmux::waitFor(const std::string& text, bool escapes, std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen(escapes).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool Tmux::waitGone(const std::string& text, std::chrono::milliseconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen().find(text) == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void Tmux::resize(int cols, int rows) {
  run({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

// stoi ignores the trailing newline; empty output, from a failed call, gives -1.
int Tmux::shellPid() const {
  std::string out = run({"display-message", "-p", "-t", "t", "#{pane_pid}"});
  try {
    return std::stoi(out);
  } catch (...) {
    return -1;
  }
}

// The shell pid is read once; when it is -1 this never succeeds and waits the whole bound.
bool Tmux::waitShell(std::chrono::milliseconds bound) const {
  const int shell = shellPid();
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (shell > 0 && foregroundPid() == shell) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The first foreground group that is not the shell's pid is returned; if the shell pid could not
// be read, any positive group counts.
int Tmux::waitProgram(std::chrono::milliseconds bound) const {
  const int shell = shellPid();
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    int fg = foregroundPid();
    if (fg > 0 && fg != shell) return fg;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

int Tmux::foregroundPid() const {
  // The foreground process group of the pane's terminal.
  std::string tty = run({"display-message", "-p", "-t", "t", "#{pane_tty}"});
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' ')) tty.pop_back();
  if (tty.empty()) return -1;
  proc::Options o;
  // ps reports the shell's terminal foreground process group (tpgid); stoi skips the padding ps
  // puts before it.
  o.argv = {"ps", "-o", "tpgid=", "-p", std::to_string(shellPid())};
  o.timeout = std::chrono::seconds(10);
  auto r = proc::run(o);
  if (!r.ok()) return -1;
  try {
    return std::stoi(r->out);
  } catch (...) {
    return -1;
  }
}

}  // namespace qov::testing
