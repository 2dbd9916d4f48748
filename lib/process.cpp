#include "lib/process.h"
#include "lib/fed.h"
#include "lib/foreground.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>

#include "lib/ascii.h"

extern char** environ;

namespace qov::proc {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long run() keeps reading after its child exited while something else still holds the output open.
constexpr auto kExitDrain = 500ms;
// How long to wait for a group to vanish after SIGKILL.
constexpr auto kKillWait = 2s;
constexpr size_t kChunk = 64 * 1024;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard three, so that setting up the child's 0, 1 and 2 cannot clobber it
// (possible when this process runs with one of its standard descriptors closed).
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + errno_text(errno));
  read_end.reset(above_stdio(fds[0]));
  write_end.reset(above_stdio(fds[1]));
  if (!read_end.open() || !write_end.open()) return Error("pipe: " + errno_text(errno));
  return {};
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// State and process group of a process from /proc/<pid>/stat.
struct ProcStat {
  char state = '?';
  pid_t pgrp = -1;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::string_view text(buf, static_cast<size_t>(n));
  // "pid (comm) S ppid pgrp ...": comm may hold spaces and parentheses, so look for the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  ProcStat st;
  st.state = text[close + 2];
  std::string rest(text.substr(close + 3));
  long ppid = 0, pgrp = 0;
  if (std::sscanf(rest.c_str(), "%ld %ld", &ppid, &pgrp) != 2) return std::nullopt;
  st.pgrp = static_cast<pid_t>(pgrp);
  return st;
}

bool is_dead_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

bool executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 0111) == 0) return false;
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<std::string_view> env_lookup(const std::vector<std::string>& env, std::string_view name) {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    std::string_view e = *it;
    if (e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '=') {
      return e.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The length of the UTF-8 sequence that starts `s`, or 0 when its first byte starts none (a stray or cut byte,
// an overlong form, a surrogate or a value past U+10FFFF).
size_t utf8_sequence(std::string_view s) {
  const auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  const auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return b(i) >= lo && b(i) <= hi;
  };
  const unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// A program name in double quotes as the error texts of the command line show it (Go's %q): quotes and
// backslashes escaped, \a \b \f \n \r \t \v, other control bytes and bytes that are not UTF-8 as \xNN, the C1
// controls, the no-break space and the soft hyphen as \u00NN; other UTF-8 text is kept.
std::string quote_name(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = utf8_sequence(s.substr(i));
      if (n == 0) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
        continue;
      }
      const auto second = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xC2 && (second <= 0xA0 || second == 0xAD)) {  // U+0080..U+00A0 and U+00AD: the byte is the code
        out += "\\u00";
        out += kHex[second >> 4];
        out += kHex[second & 15];
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// The program file to execute for argv[0]: a name with a '/' as given, else found on the child's PATH (this
// process's PATH when the child has none).
Result<std::string> resolve_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::optional<std::string_view> path = env_lookup(env, "PATH");
  auto found = path ? find_executable(name, *path) : find_executable(name);
  if (!found) return Error("exec: " + quote_name(name) + ": executable file not found in $PATH");
  return found->string();
}

// Writes to a pipe without letting SIGPIPE end this process when the reader has gone (EPIPE is returned instead).
ssize_t write_quietly(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  // A write cut short because the reader went raises SIGPIPE too, though it returns what it wrote.
  if (!was_pending && (n < 0 ? err == EPIPE : (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1))) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// Waits without blocking for the child; true once it has exited (its status in `status`).
bool try_reap(pid_t pid, int& status) {
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    // Someone else reaped it: it has exited, with a status we cannot know.
    status = -1;
    return true;
  }
}

void reap_blocking(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      return;
    }
  }
}

template <class Pred>
bool wait_until(Clock::time_point deadline, Pred done) {
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// What start_child hands back: the child and this process's ends of its pipes.
struct Child {
  pid_t pid = -1;
  Fd in, out, err;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

Status check_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error("chdir " + dir.string() + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return Error("chdir " + dir.string() + ": " + errno_text(ENOTDIR));
  return {};
}

Result<Fd> open_append(const std::filesystem::path& file) {
  Fd fd(above_stdio(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)));
  if (!fd.open()) return Error("open " + file.string() + ": " + errno_text(errno));
  return fd;
}

// Starts the child described by `o`. With `detached`, nothing is captured and standard input is /dev/null.
// `stdin_from`: -1 for `input` (or /dev/null), 0 for this process's own standard input, else a descriptor the child
// reads as its standard input.
Result<Child> start_child(const Options& o, bool detached, int stdin_from = -1) {
  if (o.argv.empty()) return Error("exec: no command");
  if (o.stdout_to.kind == Redirect::Kind::ToStdout) {
    return Error("standard output cannot be merged into itself");
  }
  if (detached && o.input) return Error("a detached process takes no standard input data");

  auto env = child_environment(o);
  if (!env) return env.error();
  auto program = resolve_program(o.argv[0], *env);
  if (!program) return program.error();
  if (!o.cwd.empty()) {
    if (auto st = check_dir(o.cwd); !st) return st.error();
  }

  SpawnSetup setup;
  Child child;
  Fd child_in, child_out, child_err, out_file, err_file;
  auto* fa = &setup.actions_;

  if (stdin_from >= 0 && (detached || o.input)) {
    return Error(stdin_from == 0 ? "a child that reads our standard input takes no data"
                                 : "a child fed while it runs takes no standard input data");
  }
  if (o.input && !detached) {
    if (auto st = make_pipe(child_in, child.in); !st) return st.error();
    posix_spawn_file_actions_adddup2(fa, child_in.get(), 0);
  } else if (stdin_from == 0) {
    // descriptor 0 is passed on as it is
  } else if (stdin_from > 0) {
    posix_spawn_file_actions_adddup2(fa, stdin_from, 0);
  } else {
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  }

  auto route = [&](const Redirect& r, int target, Fd& parent_end, Fd& child_end, Fd& file) -> Status {
    Redirect::Kind kind = r.kind;
    if (detached && kind == Redirect::Kind::Capture) kind = Redirect::Kind::Discard;
    switch (kind) {
      case Redirect::Kind::Capture:
        if (auto st = make_pipe(parent_end, child_end); !st) return st;
        // A larger pipe lets a child that prints much write in big pieces, with fewer switches between it and
        // the reader; the system's limit may refuse it, which changes nothing else.
        (void)fcntl(parent_end.get(), F_SETPIPE_SZ, 1 << 20);
        posix_spawn_file_actions_adddup2(fa, child_end.get(), target);
        break;
      case Redirect::Kind::Discard:
        posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
        break;
      case Redirect::Kind::Inherit:
        break;
      case Redirect::Kind::Append: {
        if (r.file.empty()) return Error("no file given to append the output to");
        auto fd = open_append(r.file);
        if (!fd) return fd.error();
        file = std::move(*fd);
        posix_spawn_file_actions_adddup2(fa, file.get(), target);
        break;
      }
      case Redirect::Kind::ToStdout:
        posix_spawn_file_actions_adddup2(fa, 1, 2);
        break;
    }
    return {};
  };
  if (auto st = route(o.stdout_to, 1, child.out, child_out, out_file); !st) return st.error();
  if (auto st = route(o.stderr_to, 2, child.err, child_err, err_file); !st) return st.error();
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, o.cwd.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.new_process_group || detached) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);
  posix_spawnattr_setflags(&setup.attr_, flags);

  std::vector<char*> argv;
  argv.reserve(o.argv.size() + 1);
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env->size() + 1);
  for (auto& e : *env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&child.pid, program->c_str(), fa, &setup.attr_, argv.data(), envp.data());
  if (rc != 0) return Error("fork/exec " + *program + ": " + errno_text(rc));

  for (Fd* fd : {&child.in, &child.out, &child.err}) {
    if (fd->open()) set_nonblocking(fd->get());
  }
  return child;
}

// One captured stream within a cap: its first half-cap of bytes, and a ring of its last bytes.
class Captured {
 public:
  explicit Captured(size_t cap) : head_cap_(cap - cap / 2), tail_cap_(cap / 2) {}

  // Keeps what fits; true when something was dropped.
  bool take(const char* data, size_t n) {
    total_ += n;
    const size_t to_head = std::min(n, head_cap_ - head_.size());
    head_.append(data, to_head);
    data += to_head;
    n -= to_head;
    if (n == 0) return dropped_ > 0;
    if (tail_cap_ == 0) {
      dropped_ += n;
      return true;
    }
    if (n >= tail_cap_) {  // the piece alone fills the ring
      dropped_ += tail_.size() + n - tail_cap_;
      tail_.assign(data + n - tail_cap_, tail_cap_);
      at_ = 0;
      return dropped_ > 0;
    }
    if (tail_.size() < tail_cap_) {
      const size_t fill = std::min(n, tail_cap_ - tail_.size());
      tail_.append(data, fill);
      data += fill;
      n -= fill;
    }
    dropped_ += n;
    while (n > 0) {  // overwrite the oldest bytes of the full ring
      const size_t part = std::min(n, tail_cap_ - at_);
      std::memcpy(tail_.data() + at_, data, part);
      at_ = (at_ + part) % tail_cap_;
      data += part;
      n -= part;
    }
    return dropped_ > 0;
  }
  size_t total() const { return total_; }
  // The head followed by the tail, oldest byte first.
  std::string text() const {
    std::string out = head_;
    out.append(tail_, at_, std::string::npos);
    out.append(tail_, 0, at_);
    return out;
  }

 private:
  size_t head_cap_, tail_cap_;
  std::string head_, tail_;
  size_t at_ = 0;  // where the next byte goes once the ring is full; also where its oldest byte is
  size_t total_ = 0, dropped_ = 0;
};

// Ends a timed-out child: its whole group when it leads one, else the child alone. Leaves it unreaped.
void stop_child(pid_t pid, bool group, std::chrono::milliseconds grace) {
  if (group) {
    (void)terminate_group(pid, grace);
    return;
  }
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  bool gone = wait_until(Clock::now() + grace, [&] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  });
  if (!gone) ::kill(pid, SIGKILL);
}

}  // namespace

bool is_secret_name(std::string_view name) {
  const std::string upper = ascii::upper(name);
  static constexpr std::array<std::string_view, 11> kEndings = {
      "_KEY",         "_TOKEN",  "_SECRET",      "_PASSWORD", "_PASSWD",   "_PASSPHRASE",
      "_PSK",         "_APIKEY", "_CREDENTIALS", "_AUTH",     "_AUTHTOKEN"};
  for (auto ending : kEndings) {
    if (ends_with(upper, ending) || upper == ending.substr(1)) return true;
  }
  if (upper.rfind("AWS_", 0) == 0) return true;
  static constexpr std::array<std::string_view, 10> kNames = {
      "TWILIO_ACCOUNT_SID", "PGPASSWORD",    "PGPASSFILE",         "MYSQL_PWD",     "DATABASE_URL",
      "REDIS_URL",          "DOCKER_AUTH_CONFIG", "SSH_AUTH_SOCK", "GPG_AGENT_INFO", "GOOGLE_APPLICATION_CREDENTIALS"};
  return std::find(kNames.begin(), kNames.end(), upper) != kNames.end();
}

Result<std::vector<std::string>> child_environment(const Options& o) {
  // (name, entry) pairs in order of appearance; deduplicated below.
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  if (o.inherit_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      std::string_view name = entry.substr(0, eq);
      if (o.scrub_secrets && is_secret_name(name)) continue;
      entries.emplace_back(name, entry);
    }
  }
  for (size_t i = 0; i < o.env.size(); ++i) {
    std::string_view entry = o.env[i];
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      // The entry is not shown: it may be a secret passed in the wrong form.
      return Error("environment entry " + std::to_string(i + 1) + " is not in the form KEY=VALUE");
    }
    entries.emplace_back(entry.substr(0, eq), entry);
  }
  // The last entry of each name wins and takes that entry's place in the order.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> result;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (seen.insert(it->first).second) result.emplace_back(it->second);
  }
  std::reverse(result.begin(), result.end());
  return result;
}

std::optional<std::filesystem::path> find_executable(std::string_view name, std::optional<std::string_view> path_env) {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (executable_file(n)) return std::filesystem::path(n);
    return std::nullopt;
  }
  std::string_view path;
  if (path_env) {
    path = *path_env;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  }
  for (;;) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += n;
      if (executable_file(candidate)) return std::filesystem::path(candidate);
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// `fed`: the read end of the pipe the child takes as its standard input, closed here once the child has it.
static Result<Outcome> run_child(const Options& o, bool inherit_stdin, Fd* fed = nullptr) {
  auto started = start_child(o, false, inherit_stdin ? 0 : fed != nullptr ? fed->get() : -1);
  if (fed != nullptr) fed->reset();
  if (!started) return started.error();
  Child& c = *started;
  const pid_t pid = c.pid;
  const bool group = o.new_process_group;

#ifdef SYS_pidfd_open
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  Fd pidfd;
#endif
  const auto start = Clock::now();
  const auto deadline = o.timeout.count() > 0 ? start + o.timeout : Clock::time_point::max();
  std::optional<Clock::time_point> drain_until;
  bool exited = false;
  int status = 0;
  Outcome outcome;
  size_t input_offset = 0;
  const std::string empty_input;
  const std::string& input = o.input ? *o.input : empty_input;
  if (c.in.open() && input.empty()) c.in.reset();

  Captured out(o.output_cap), err(o.output_cap);
  std::string chunk(kChunk, '\0');
  // Reads what is there, up to a bound, so that a child that never stops writing cannot starve the other pipe
  // or the time-out.
  auto drain = [&](Fd& fd, Captured& buf) {
    for (int reads = 0; reads < 16; ++reads) {
      ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n > 0) {
        if (o.on_output) o.on_output(&buf == &err, std::string_view(chunk.data(), static_cast<size_t>(n)));
        if (buf.take(chunk.data(), static_cast<size_t>(n))) outcome.truncated = true;
        if (o.output_limit > 0 && out.total() + err.total() > o.output_limit) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // end of file or a read error
      return;
    }
  };
  auto mark_exited = [&] {
    exited = true;
    c.in.reset();
    drain_until = Clock::now() + kExitDrain;
  };

  for (;;) {
    if (exited && !c.out.open() && !c.err.open()) break;
    auto now = Clock::now();
    if (exited && now >= *drain_until) break;
    const bool too_much = o.output_limit > 0 && out.total() + err.total() > o.output_limit;
    if (!exited && (now >= deadline || too_much)) {
      (too_much ? outcome.output_exceeded : outcome.timed_out) = true;
      stop_child(pid, group, o.kill_grace);
      reap_blocking(pid, status);
      mark_exited();
      drain_until = Clock::now() + 200ms;
      continue;
    }

    std::array<pollfd, 4> fds{};
    std::array<int, 4> role{};  // 0 out, 1 err, 2 in, 3 pidfd
    nfds_t count = 0;
    auto add = [&](int fd, short events, int r) {
      fds[count] = pollfd{fd, events, 0};
      role[count] = r;
      ++count;
    };
    if (c.out.open()) add(c.out.get(), POLLIN, 0);
    if (c.err.open()) add(c.err.get(), POLLIN, 1);
    if (c.in.open()) add(c.in.get(), POLLOUT, 2);
    if (!exited && pidfd.open()) add(pidfd.get(), POLLIN, 3);

    auto until = exited ? *drain_until : deadline;
    int wait_ms = -1;
    if (until != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    // Without a pidfd the child's exit is noticed by looking now and then.
    if (!exited && !pidfd.open()) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);

    int ready = ::poll(fds.data(), count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Nothing sensible left to wait on: fall back to looking now and then.
      std::this_thread::sleep_for(10ms);
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      switch (role[i]) {
        case 0:
          drain(c.out, out);
          break;
        case 1:
          drain(c.err, err);
          break;
        case 2: {
          if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            c.in.reset();
            break;
          }
          size_t left = input.size() - input_offset;
          ssize_t n = write_quietly(c.in.get(), input.data() + input_offset, std::min(left, kChunk));
          if (n > 0) {
            input_offset += static_cast<size_t>(n);
            if (input_offset == input.size()) c.in.reset();
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            c.in.reset();  // the child stopped reading
          }
          break;
        }
        case 3:
          break;
      }
    }
    if (!exited && try_reap(pid, status)) mark_exited();
  }

  if (!exited) reap_blocking(pid, status);
  outcome.out = out.text();
  outcome.err = err.text();
  outcome.out_bytes = out.total();
  outcome.err_bytes = err.total();
  // Also when the child had already ended by itself once its output was read.
  if (o.output_limit > 0 && out.total() + err.total() > o.output_limit) outcome.output_exceeded = true;
  if (status != -1 && WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (status != -1 && WIFSIGNALED(status)) {
    outcome.exit_code = -1;
    outcome.term_signal = WTERMSIG(status);
  }
  return outcome;
}

Result<Outcome> run(const Options& o) { return run_child(o, false); }

Result<Outcome> run_foreground(const Options& o) { return run_child(o, true); }

FedRun::FedRun(Options options) {
  Fd read_end, write_end;
  if (auto st = make_pipe(read_end, write_end); !st) {
    std::promise<Result<Outcome>> failed;
    failed.set_value(Result<Outcome>(st.error()));
    done_ = failed.get_future();
    return;
  }
  input_ = write_end.release();
  done_ = std::async(std::launch::async, [o = std::move(options), fed = std::move(read_end)]() mutable {
    return run_child(o, false, &fed);
  });
}

FedRun::~FedRun() {
  if (input_ >= 0) ::close(input_);
  if (done_.valid()) done_.wait();
}

bool FedRun::feed(std::string_view data) {
  while (input_ >= 0 && !data.empty()) {
    ssize_t n = write_quietly(input_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return input_ >= 0;
}

Result<Outcome> FedRun::finish() {
  if (input_ >= 0) ::close(std::exchange(input_, -1));
  if (!done_.valid()) return Error("the program's outcome was already taken");
  return done_.get();
}

Result<pid_t> spawn(const Options& options) {
  auto started = start_child(options, true);
  if (!started) return started.error();
  return started->pid;
}

bool alive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto st = read_stat(pid);
  if (!st) return ::kill(pid, 0) == 0 || errno == EPERM;
  return !is_dead_state(st->state);
}

std::optional<std::string> command_line(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.empty()) return std::nullopt;
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

bool group_alive(pid_t pgid) {
  if (pgid <= 0) return false;
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return true;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    auto st = read_stat(static_cast<pid_t>(pid));
    if (st && st->pgrp == pgid && !is_dead_state(st->state)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

Status terminate_group(pid_t pgid, std::chrono::milliseconds grace) {
  if (pgid <= 1) return Error("refusing to signal process group " + std::to_string(pgid));
  if (pgid == getpgrp()) return Error("refusing to signal this process's own group " + std::to_string(pgid));
  if (::kill(-pgid, SIGTERM) != 0) {
    if (errno == ESRCH) return {};
    return Error("kill process group " + std::to_string(pgid) + ": " + errno_text(errno));
  }
  ::kill(-pgid, SIGCONT);  // a stopped process acts on SIGTERM only once it runs again
  if (wait_until(Clock::now() + grace, [&] { return !group_alive(pgid); })) return {};
  if (::kill(-pgid, SIGKILL) != 0 && errno != ESRCH) {
    return Error("kill process group " + std::to_string(pgid) + ": " + errno_text(errno));
  }
  if (wait_until(Clock::now() + kKillWait, [&] { return !group_alive(pgid); })) return {};
  return Error("process group " + std::to_string(pgid) + " is still running after SIGKILL");
}

}  // namespace qov::proc
