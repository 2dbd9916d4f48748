/*
 * Runs the Godot engine either to its end (run) or detached in a window (popen), each with secrets
 * scrubbed from its environment. Both refuse to start once end_all has marked the server as
 * stopping. Each run to its end puts a unique token in QOV_GAME_RUN and keeps it in the shared
 * Live set while the run lasts. end_all sets stopping, copies the tokens, finds every process
 * whose environment carries one of them through /proc, and terminates their process groups.
 * Players get no token, so end_all leaves them running.
 */
#include "core/gamedev/game_launch/game_launch.h"

#include <sys/types.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "lib/process.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/utf8.h"

namespace core::gamedev::game_launch {

namespace {

using qov::Json;

// Each captured output keeps its first and last half of this.
constexpr size_t kOutputCap = 4 * 1024 * 1024;
// The wait passed as kill_grace to each run and to terminate_group in end_all.
constexpr std::chrono::milliseconds kGrace{3000};

// The runs going on now, each known by a token in its environment (QOV_GAME_RUN), which the engine's own children
// inherit; and whether the server is stopping.
struct Live {
  std::mutex mu;
  std::set<std::string> tokens;
  // Counter behind each token. With the pid as prefix, it makes tokens unique within this process,
  // for example "4321-7".
  unsigned long long next = 0;
  // Set only by end_all and never cleared; from then on run and popen raise RuntimeError.
  bool stopping = false;
};
// Never destroyed: a run may still be ending on another thread when the process exits.
Live& live() {
  static Live* l = new Live;
  return *l;
}

constexpr const char* kRunToken = "QOV_GAME_RUN";

// The process groups of the processes whose environment holds `QOV_GAME_RUN=<token>` for one of `tokens`.
std::set<pid_t> groups_of(const std::set<std::string>& tokens) {
  std::set<pid_t> groups;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // An environ that cannot be read, such as another user's process or one that has already
    // exited, reads as empty and matches nothing.
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::stringstream env;
    env << in.rdbuf();
    const std::string text = env.str();
    for (const std::string& token : tokens) {
      const std::string wanted = std::string(kRunToken) + "=" + token;
      for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
        // The match must be a whole NUL-separated entry. So the token "4321-1" does not match
        // "QOV_GAME_RUN=4321-12".
        const bool starts = at == 0 || text[at - 1] == '\0';
        const bool ends = at + wanted.size() == text.size() || text[at + wanted.size()] == '\0';
        if (starts && ends) {
          const pid_t g = ::getpgid(static_cast<pid_t>(std::stol(name)));
          // A failed getpgid (-1) and groups 0 and 1 are skipped, and so is this server's own
          // group, so ending the runs cannot end the server.
          if (g > 1 && g != ::getpgrp()) groups.insert(g);
        }
      }
    }
  }
  return groups;
}

void refuse_when_stopping() {
  std::lock_guard lock(live().mu);
  if (live().stopping) throw py::RuntimeError("the server is stopping: the game engine is not started");
}

// The argument list with the engine's program in place of "godot".
std::vector<std::string> engine_argv(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "godot") {
    throw py::ValueError("the engine's arguments begin with \"godot\"");
  }
  std::vector<std::string> argv = args;
  argv[0] = engine();
  return argv;
}

Json args_json(const std::vector<std::string>& args) {
  Json out = Json::array();
  for (const auto& a : args) out.push_back(py::utf8::sanitize(a));
  return out;
}

std::string seconds_text(double t) {
  // Whole numbers print without a fraction, so the TimeoutExpired message reads "after 300
  // seconds". Other values go through py::repr, for example 2.5.
  return t == std::floor(t) && std::fabs(t) < 1e15 ? std::to_string(static_cast<long long>(t)) : py::repr(t);
}

}  // namespace

std::string engine() {
  // When QOV_GODOT_BIN is set and non-empty, it decides alone: a name that finds no program raises
  // instead of falling back to PATH. Otherwise godot4 is tried before godot.
  if (const char* set = std::getenv("QOV_GODOT_BIN"); set != nullptr && *set != '\0') {
    if (auto found = qov::proc::find_executable(set)) return found->string();
    throw py::FileNotFoundError(std::string("QOV_GODOT_BIN names no program that can run: ") + set);
  }
  for (const char* name : {"godot4", "godot"}) {
    if (auto found = qov::proc::find_executable(name)) return found->string();
  }
  throw py::FileNotFoundError("Godot 4 was not found: install it, or set QOV_GODOT_BIN to its program");
}

Json run(const std::vector<std::string>& args, const std::string& purpose, bool capture_output,
         std::optional<double> timeout, bool text) {
  (void)text;  // the outputs are always given as texts
  if (purpose != CHECK && purpose != TEST) {
    throw py::ValueError("a run to its end is for " + py::repr_str(CHECK) + " or " + py::repr_str(TEST) + ", not " +
                         py::repr_str(purpose));
  }
  // NaN and infinities are rejected before the seconds are turned into milliseconds.
  if (timeout && !std::isfinite(*timeout)) throw py::ValueError("the time-out must be a finite number of seconds");
  refuse_when_stopping();
  qov::proc::Options o;
  o.argv = engine_argv(args);
  o.scrub_secrets = true;
  o.output_cap = kOutputCap;
  o.kill_grace = kGrace;
  if (!capture_output) o.stdout_to = o.stderr_to = qov::proc::Redirect::discard();
  // A time-out of zero or less means no time-out. The value is capped at 7 days, so a huge number
  // still gives a bounded millisecond count.
  if (timeout && *timeout > 0) {
    o.timeout = std::chrono::milliseconds(static_cast<long long>(std::min(*timeout, 7.0 * 24 * 3600) * 1000));
  }
  std::string token;
  {
    std::lock_guard lock(live().mu);
    // The token is registered before the engine starts, so end_all can find the engine's group
    // while the run lasts. It is erased once proc::run returns.
    token = std::to_string(::getpid()) + "-" + std::to_string(++live().next);
    live().tokens.insert(token);
  }
  o.env.push_back(std::string(kRunToken) + "=" + token);
  auto outcome = qov::proc::run(o);
  {
    std::lock_guard lock(live().mu);
    live().tokens.erase(token);
  }
  // Any failure reported by proc::run is raised as FileNotFoundError, which is the error the
  // header names for a missing engine.
  if (!outcome.ok()) throw py::FileNotFoundError(outcome.error().message());
  if (outcome->timed_out) {
    throw TimeoutExpired("Command '" + py::repr(args_json(args)) + "' timed out after " +
                         seconds_text(*timeout) + " seconds");
  }
  Json result = {{"args", args_json(args)},
                 {"returncode", outcome->term_signal != 0 ? -outcome->term_signal : outcome->exit_code},
                 {"stdout", nullptr},
                 {"stderr", nullptr}};
  if (capture_output) {
    result["stdout"] = py::utf8::sanitize(outcome->out);
    result["stderr"] = py::utf8::sanitize(outcome->err);
  }
  return result;
}

Json popen(const std::vector<std::string>& args, const std::string& purpose, const std::string& stdout_,
           const std::string& stderr_) {
  if (purpose != PLAYER) throw py::ValueError("a window is for " + py::repr_str(PLAYER) + ", not " + py::repr_str(purpose));
  if (stdout_ != "devnull" || stderr_ != "devnull") {
    throw py::ValueError("the player's outputs go to the null device (\"devnull\")");
  }
  refuse_when_stopping();
  qov::proc::Options o;
  o.argv = engine_argv(args);
  o.scrub_secrets = true;
  o.stdout_to = o.stderr_to = qov::proc::Redirect::discard();
  // The environment gets no QOV_GAME_RUN token, so end_all never finds this process.
  auto pid = qov::proc::spawn(o);
  if (!pid.ok()) throw py::FileNotFoundError(pid.error().message());
  return {{"pid", *pid}, {"args", args_json(args)}};
}

void end_all() {
  std::set<std::string> tokens;
  {
    std::lock_guard lock(live().mu);
    // stopping is set before the tokens are copied. The groups are then ended outside the lock, so
    // a run finishing meanwhile can still erase its token.
    live().stopping = true;
    tokens = live().tokens;
  }
  if (tokens.empty()) return;
  for (pid_t g : groups_of(tokens)) (void)qov::proc::terminate_group(g, kGrace);
}

}  // namespace core::gamedev::game_launch
