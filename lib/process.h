// The one way this codebase starts other programs.
//
// run() starts a program from an argument vector (no shell unless the caller runs one on purpose), gives it
// explicit standard streams, waits for it with an optional time-out and returns what it printed, capped in size.
// spawn() starts a long-lived child (a server) in its own process group without waiting for it; alive(),
// command_line() and terminate_group() look after such a child later.
//
// Every child gets its own standard input (the given data, else /dev/null) and, unless a caller asks to inherit,
// its own standard output and error, so a caller that has redirected its own descriptors never waits on a child.
// Every descriptor above 2 is closed in the child, signal dispositions are reset to their defaults and the signal
// mask is cleared.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace qov::proc {

// Where a child's standard output or standard error goes.
struct Redirect {
  enum class Kind {
    Capture,   // into Outcome::out / Outcome::err (run only; spawn treats it as Discard)
    Discard,   // /dev/null
    Inherit,   // this process's own descriptor
    Append,    // appended to `file`, created with mode 0600 when missing
    ToStdout,  // standard error only: merged into whatever standard output goes to
  };
  Kind kind = Kind::Capture;
  std::filesystem::path file{};

  static Redirect capture() { return {}; }
  static Redirect discard() { return {Kind::Discard, {}}; }
  static Redirect inherit() { return {Kind::Inherit, {}}; }
  static Redirect append(std::filesystem::path path) { return {Kind::Append, std::move(path)}; }
  static Redirect to_stdout() { return {Kind::ToStdout, {}}; }
};

struct Options {
  std::vector<std::string> argv{};
  // Working folder of the child; empty means this process's.
  std::filesystem::path cwd{};
  // "KEY=VALUE" entries applied over the inherited environment. Duplicates are removed, the last one winning.
  // An entry without '=' or with an empty name is refused.
  std::vector<std::string> env{};
  // When false the child starts from an empty environment plus `env`.
  bool inherit_env = true;
  // Drops the user's keys and tokens from the inherited environment (see is_secret_name). Entries the caller puts
  // in `env` are kept: the caller chose to pass them.
  bool scrub_secrets = false;
  // Standard input data; without it standard input is /dev/null. run() only.
  std::optional<std::string> input{};
  Redirect stdout_to = Redirect::capture();
  Redirect stderr_to = Redirect::capture();
  // 0 means no time-out. On time-out the child's process group gets SIGTERM, then SIGKILL after `kill_grace`.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds kill_grace{2000};
  // Most bytes kept of each captured stream: past it the stream keeps its first and its last half of the cap, the
  // middle is read and dropped, and Outcome::truncated is set.
  size_t output_cap = 8 * 1024 * 1024;
  // The child leads a new process group, so that a time-out reaches its own children too. Without it only the
  // child itself is signalled on time-out.
  bool new_process_group = true;
  // 0 means no limit. When the child has written more than this many bytes to its captured streams together, it is
  // stopped as on time-out (its group, when it leads one) and Outcome::output_exceeded is set.
  size_t output_limit = 0;
  // Called with every piece of captured output as it is read, before the cap drops any of it (`err` false for
  // standard output), so that a caller can count or scan a stream of any length in constant memory.
  std::function<void(bool err, std::string_view piece)> on_output{};
};

struct Outcome {
  // The exit status, or -1 when the child was ended by a signal (or, with term_signal 0, when its status could not
  // be learned because something else reaped it, e.g. SIGCHLD set to SIG_IGN).
  int exit_code = -1;
  // The signal that ended the child, else 0.
  int term_signal = 0;
  bool timed_out = false;
  std::string out, err;
  // Some captured output was dropped because it went past Options::output_cap.
  bool truncated = false;
  // The child was stopped because it wrote more than Options::output_limit.
  bool output_exceeded = false;
  // Bytes the child wrote to each captured stream, kept or not.
  size_t out_bytes = 0, err_bytes = 0;

  // Exited by itself with status 0.
  bool success() const { return exit_code == 0 && !timed_out && !output_exceeded; }
};

// Runs a program to its end (or its time-out). argv[0] without a '/' is looked up on the child's PATH (this
// process's when `env` and the inherited environment have none); with a '/' it is a path, a relative one being
// taken from the child's working folder. A program that cannot be started is an error naming it
// (`exec: "x": executable file not found in $PATH`); a program that starts and fails is an Outcome with its exit
// code. When the child exits while something it started still holds its output open, run() reads a little longer
// and then returns without waiting for that process.
Result<Outcome> run(const Options& options);

// Starts a long-lived child in its own process group and returns its process id (also its group id) without
// waiting for it. Standard input is /dev/null; output goes to /dev/null or is appended to a file (mode 0600), and
// Capture counts as Discard since nothing would read it. `input` is refused; `timeout`, `output_cap` and
// `new_process_group` do not apply (the child always leads its own group). The caller reaps the child (waitpid)
// if it wants its status; until then an exited child is a zombie, which alive() reports as gone.
Result<pid_t> spawn(const Options& options);

// True when the process exists and has not exited (a zombie counts as gone).
bool alive(pid_t pid);

// The process's command line from /proc/<pid>/cmdline with the NUL separators turned into spaces, or nothing
// when the process is gone or has none (kernel threads, zombies).
std::optional<std::string> command_line(pid_t pid);

// Sends SIGTERM to every process of the group, waits up to `grace` for them to exit, then sends SIGKILL to what is
// left. A group that is already gone is success. Refuses group ids <= 1 and this process's own group.
Status terminate_group(pid_t pgid, std::chrono::milliseconds grace);

// True when some process of the group is still running (zombies do not count).
bool group_alive(pid_t pgid);

// Looks `name` up like a shell does: a name with a '/' is taken as a path; otherwise the folders of `path_env`
// (this process's PATH when not given) are searched for a regular executable file. Empty and relative PATH
// entries are skipped, so a program is never picked up from the current folder by accident.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::optional<std::string_view> path_env = std::nullopt);

// True for environment names that hold credentials, compared without regard to case:
// - names ending in _KEY, _TOKEN, _SECRET, _PASSWORD, _PASSWD, _PASSPHRASE, _PSK, _APIKEY, _CREDENTIALS, _AUTH
//   or _AUTHTOKEN (ANTHROPIC_API_KEY, GITHUB_TOKEN, QOV_WORKER_PSK, NPM_CONFIG__AUTH, ...), and those words alone;
// - every name beginning with AWS_ (keys, session tokens, profiles that select stored credentials);
// - provider and tool credentials without such an ending: TWILIO_ACCOUNT_SID, PGPASSWORD, PGPASSFILE, MYSQL_PWD,
//   DATABASE_URL and REDIS_URL (they usually carry a password), DOCKER_AUTH_CONFIG, SSH_AUTH_SOCK and
//   GPG_AGENT_INFO (they hand out the user's keys).
bool is_secret_name(std::string_view name);

// The environment a child of `options` starts with, in order, one "KEY=VALUE" entry per name.
Result<std::vector<std::string>> child_environment(const Options& options);

}  // namespace qov::proc
