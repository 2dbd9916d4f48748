/*
 * Manages the locally started Qov server process: finding or installing its code, starting it with
 * a Python interpreter, checking its /health endpoint, stopping it, reading its log and restarting
 * it after crashes. The PID file ties these together. spawnServer writes it, Stop removes it
 * before signalling, and Watch counts a missing answer as a crash only while the file still
 * exists. The health check is the final test of "running": Start returns early when it passes, and
 * waitHealthy and Stop poll it until it changes. With AutoPort, the port and the instance are
 * taken from the runtime record that config::ReadRuntime returns, so the health check rejects a
 * server that record does not name.
 */
#include "internal/server/manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/server/bootstrap.h"
#include "internal/server/system.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/os.h"
#include "lib/go/text.h"
#include "lib/go/time.h"
#include "lib/http.h"
#include "lib/json.h"
#include "lib/process.h"

namespace sfs = std::filesystem;

namespace qov::server {

namespace {

constexpr int kMaxRestarts = 5;
constexpr auto kHealthTimeout = std::chrono::seconds(2);

// Wraps the text for an errno value; callers pass errno right after the failing call, before
// another call can change it.
Error errnoError(int err) { return Error(errno_text(err)); }

// symlink_status does not follow links, so a dangling symlink at `p` still counts as existing.
bool fileExists(const std::string& p) {
  std::error_code ec;
  return sfs::exists(sfs::symlink_status(p, ec));
}

// kill(pid, 0) succeeds, or fails only for lack of permission.
bool signalZero(int pid) {
  // Zero and negative pids are refused here because kill() with them signals a process group, not
  // a single process.
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to another user, so it still counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string durationString(std::chrono::nanoseconds d) { return go::FormatDuration(d); }

// Works on plain '/' splitting: "/usr/bin/python3" gives "python3", and a name without a slash is
// returned whole.
std::string baseName(std::string_view p) {
  auto slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Writes a small file with exactly `mode`, replacing its content.
bool writeSmall(const std::string& path, std::string_view data, mode_t mode) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symlink, so the write never
  // lands on the link's target.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  // A short write counts as failure; the descriptor is still closed, and a failed close also makes
  // the result false.
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && ok;
}

// A path as one word of a shell command: as it is when that is safe, else in single quotes.
std::string shellWord(const std::string& s) {
  // Characters that no shell treats specially; a word made only of these needs no quoting.
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,@";
  // An empty string falls through to quoting and becomes '' so that it stays one word.
  if (!s.empty() && s.find_first_not_of(kPlain) == std::string::npos) return s;
  std::string out = "'";
  // A single quote ends the quoted run, adds an escaped quote and opens a new run: "it's" becomes
  // 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Escapes the characters that matter in plist element text and attributes; it is used for the
// paths written into the login item.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

#if defined(__APPLE__)
// Installs Python where a package manager is already there to do it; never fetches an installer script.
Status autoInstallPython() {
  // Looks on PATH first, then in the two usual Homebrew prefixes, taking the first that is
  // executable.
  auto brew = proc::find_executable("brew");
  if (!brew) {
    for (const char* p : {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"}) {
      if (::access(p, X_OK) == 0) {
        brew = sfs::path(p);
        break;
      }
    }
  }
  if (!brew) {
    return Error("Homebrew is not installed, and qov does not run installers from the internet by itself");
  }
  // brew's own output goes straight to the terminal so that the user sees its progress.
  std::cout << "  🐍 Installing Python 3 via Homebrew...\n" << std::flush;
  proc::Options o;
  o.argv = {brew->string(), "install", "python3"};
  o.stdout_to = proc::Redirect::inherit();
  o.stderr_to = proc::Redirect::inherit();
  auto r = proc::run(o);
  if (!r) return r.error();
  // A run that started but exited non-zero is reported by its exit code.
  if (!r->success()) return Error("exit status " + std::to_string(r->exit_code));
  return {};
}
#endif

// Server folders of the user's own (a checkout): a .venv with requirements.txt installed, when it has one.
Status ensureVenvAndDeps(const std::string& dir, const std::string& python) {
  // Used for a checkout that is not packaged; its environment lives inside the folder, unlike the
  // installed copy's.
  const std::string venv = dir + "/.venv";
  const std::string req = dir + "/requirements.txt";
  // A folder without requirements.txt gets no environment at all, and Start then falls back to the
  // plain interpreter.
  if (!fileExists(req)) return {};
  // Runs a step in the server folder with its output shown to the user, turning a non-zero exit
  // into an error.
  auto passThrough = [&](std::vector<std::string> argv) -> Status {
    proc::Options o;
    o.argv = std::move(argv);
    o.cwd = dir;
    o.stdout_to = proc::Redirect::inherit();
    o.stderr_to = proc::Redirect::inherit();
    auto r = proc::run(o);
    if (!r) return r.error();
    if (!r->success()) return Error("exit status " + std::to_string(r->exit_code));
    return {};
  };
  const std::string vpy = VenvPython(venv);
  if (!fileExists(vpy)) {
    std::cout << "  🔧 Creating Python virtual environment...\n" << std::flush;
    if (auto ok = passThrough({python, "-m", "venv", venv}); !ok) {
      return Error::wrap("failed to create venv: %w", ok.error());
    }
  }
  // A venv that can import uvicorn is taken to have its packages installed; otherwise pip is run
  // over requirements.txt again.
  proc::Options check;
  check.argv = {vpy, "-c", "import uvicorn"};
  check.stdout_to = proc::Redirect::discard();
  check.stderr_to = proc::Redirect::discard();
  auto r = proc::run(check);
  if (!r || !r->success()) {
    std::cout << "  📦 Installing Python dependencies (first run)...\n" << std::flush;
    if (auto ok = passThrough({VenvPip(venv), "install", "-r", req, "-q"}); !ok) {
      return Error::wrap("pip install failed: %w", ok.error());
    }
    std::cout << "  ✅ Dependencies installed successfully\n" << std::flush;
  }
  return {};
}

// Reads exactly `len` bytes at `at`.
Status readAt(int fd, char* buf, size_t len, off_t at) {
  // pread leaves the file offset alone and is retried after EINTR; a zero return before `len`
  // bytes means the file shrank.
  size_t got = 0;
  while (got < len) {
    ssize_t r = ::pread(fd, buf + got, len - got, at + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errnoError(errno);
    }
    if (r == 0) return Error("the file became shorter while it was read");
    got += static_cast<size_t>(r);
  }
  return {};
}

// The log's text from just after the (n+1)-th newline counted from its end, or the whole text when it has fewer:
// what splitting the whole text at every newline and joining the last n+1 pieces with newlines gives. The newline
// is looked for backwards in blocks, so a long log costs only its tail.
Result<std::string> tailPieces(int fd, size_t n) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errnoError(errno);
  // A directory is refused with EISDIR.
  if (S_ISDIR(st.st_mode)) return errnoError(EISDIR);
  const off_t size = st.st_size;
  constexpr off_t kBlock = 64 * 1024;
  std::string block(static_cast<size_t>(kBlock), '\0');
  // Zero also means "not found yet", which is unambiguous because a found start is always at least
  // 1 (one past a newline).
  off_t start = 0;  // where the kept text begins
  size_t newlines = 0;
  // Reads 64 KiB blocks from the end towards the start and stops at the first block holding the
  // (n+1)-th newline from the end.
  for (off_t pos = size; pos > 0 && start == 0;) {
    const off_t at = std::max<off_t>(0, pos - kBlock);
    const size_t len = static_cast<size_t>(pos - at);
    if (auto ok = readAt(fd, block.data(), len, at); !ok) return ok.error();
    // Counts down inside the block. For "a\nb\nc\n" and n=1, the newline at 5 is the first and the
    // one at 3 the second, so start=4 and the result is "c\n"; with n=0 the result is "".
    for (size_t i = len; i-- > 0;) {
      if (block[i] == '\n' && ++newlines == n + 1) {
        start = at + static_cast<off_t>(i) + 1;
        break;
      }
    }
    pos = at;
  }
  // When fewer than n+1 newlines exist, start stays 0 and the whole file is read.
  std::string out(static_cast<size_t>(size - start), '\0');
  if (auto ok = readAt(fd, out.data(), out.size(), start); !ok) return ok.error();
  return out;
}

struct Health {
  bool ok = false;  // status 200 with a JSON object
  std::string service, platform, instance, version;
};

Health getHealth(const std::string& base) {
  Health h;
  http::Request req;
  req.method = "GET";
  req.url = base + "/health";
  req.timeout = kHealthTimeout;
  // The answer is capped at 1 MiB.
  req.max_body = 1 << 20;
  auto resp = http::send_direct(req);
  // Any transport failure, any other status and any non-object body leave ok false, so callers can
  // only tell "healthy" from "not".
  if (!resp || resp->status != 200) return h;
  Json body = qov::parse_json(resp->body);
  if (body.is_discarded() || !body.is_object()) return h;
  // A missing or non-string field becomes an empty string, which IsHealthy and RunningVersion
  // treat as "not given".
  auto field = [&](const char* k) {
    auto it = body.find(k);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  h.ok = true;
  h.service = field("service");
  h.platform = field("platform");
  h.instance = field("instance");
  h.version = field("version");
  return h;
}

}  // namespace

// ---- construction and fields -----------------------------------------------------------------------------------

std::shared_ptr<Manager> Manager::DefaultManager(std::string host, int port) {
  // Built through shared_ptr because EnsureRunning hands shared_from_this() to the watch thread.
  std::shared_ptr<Manager> m(new Manager());
  m->Host = std::move(host);
  m->port_ = port;
  const std::string home = RuntimeHome();
  m->PIDFile = home + "/server.pid";
  m->LogFile = home + "/server.log";
  return m;
}

int Manager::Port() const {
  // port_ is guarded by mu_ because waitHealthy may change it while the watch thread reads it.
  std::lock_guard lock(mu_);
  return port_;
}

void Manager::SetPort(int port) {
  std::lock_guard lock(mu_);
  port_ = port;
}

// Progress goes to Out when one is set, else to standard error.
std::ostream& Manager::out() const { return Out != nullptr ? *Out : std::cerr; }

std::string Manager::baseURL() const {
  std::string host = Host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(Port());
}

int Manager::readPID() const {
  std::ifstream in(PIDFile);
  if (!in) return 0;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string t = go::TrimSpace(ss.str());
  // More than ten characters cannot be a positive int, so the digit loop below cannot overflow a
  // long long.
  if (t.empty() || t.size() > 10) return 0;
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  // Anything that is not plain decimal digits in 1..2147483647 reads as 0, which every caller
  // treats as "no PID file".
  return v > 0 && v <= 0x7fffffff ? static_cast<int>(v) : 0;
}

void Manager::logToFile(std::string_view message) const {
  // The layout string is Go-style: the reference time spelled in the wanted format.
  std::string stamp = go::FormatLocal(std::chrono::system_clock::now(), "2006-01-02 15:04:05");
  std::string line = "[" + stamp + "] [watchdog] " + std::string(message) + "\n";
  // Each message opens, appends and closes, so it interleaves with the server's own output, which
  // is appended to the same file.
  int fd = ::open(LogFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

// ---- health ----------------------------------------------------------------------------------------------------

bool Manager::IsHealthy() {
  Health h = getHealth(baseURL());
  if (!h.ok) return false;
  // The service must call itself "qov", or give no service name and report the kMakerPlatform
  // platform.
  if (!(h.service == "qov" || (h.service.empty() && h.platform == kMakerPlatform))) return false;
  // With a chosen port, another program answering there would pass the checks above; the runtime
  // record must also name this port and, when both give one, the same instance.
  if (AutoPort) {
    auto rt = config::ReadRuntime();
    if (!rt || rt->port != Port()) return false;
    if (!rt->instance.empty() && !h.instance.empty() && rt->instance != h.instance) return false;
  }
  return true;
}

std::string Manager::RunningVersion() {
  Health h = getHealth(baseURL());
  return h.ok ? h.version : "";
}

// Needs both a PID file and a passing health check.
bool Manager::StartedByCLI() { return readPID() > 0 && IsHealthy(); }

bool Manager::NeedsRestartForVersion(std::string_view running, std::string_view cli, bool started_by_cli) {
  if (!started_by_cli) return false;
  std::string r = dropV(running), c = dropV(cli);
  // Only versions starting with a digit count, so "dev", "" or a branch name never causes a
  // restart; "v1.2.0" against "1.3.0" does.
  auto release = [](const std::string& v) { return !v.empty() && v[0] >= '0' && v[0] <= '9'; };
  if (!release(r) || !release(c)) return false;
  return r != c;
}

// A process is taken as our server when its command line runs the start script or the host program, and the
// live server.json (when there is one) names that same process.
bool Manager::isOurServer(pid_t pid) const {
  // The pid must be alive and its command line must name _qov_start.py or qov-server as one of its
  // words (compared by base name).
  if (pid <= 0 || !proc::alive(pid)) return false;
  auto cmd = proc::command_line(pid);
  if (!cmd) return false;
  bool ours = false;
  std::istringstream words(*cmd);
  std::string w;
  while (words >> w) {
    std::string b = baseName(w);
    if (b == "_qov_start.py" || b == "qov-server") {
      ours = true;
      break;
    }
  }
  if (!ours) return false;
  // When there is a runtime record, it must name this same pid.
  if (auto rt = config::ReadRuntime(); rt && rt->pid != pid) return false;
  return true;
}

// ---- starting --------------------------------------------------------------------------------------------------

std::string Manager::resolveServerDir() {
  // The caller's ServerDir comes first; config.toml's server_dir is used only when ServerDir is
  // empty and the config loads.
  std::string dir = ServerDir;
  if (dir.empty()) {
    config::Config cfg;
    if (config::Load(cfg)) dir = cfg.server.server_dir;
  }
  // "~/..." names the user's home folder, whether the folder came from the caller or from config.toml.
  if (!dir.empty() && dir.front() == '~' && (dir.size() == 1 || dir[1] == '/')) {
    std::string rest = dir.substr(1);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    dir = rest.empty() ? go::Getenv("HOME") : go::Getenv("HOME") + "/" + rest;
  }
  // FindSource still searches the usual places when this is empty or has no main.py.
  return FindSource(dir);
}

std::string Manager::RenewArchive(const std::string& server_dir, std::string_view cli_version) {
  // Only the installed copy is renewed; a checkout named by the user is never replaced.
  if (server_dir.empty() || server_dir != InstalledSourceDir()) return "";
  std::string v = dropV(cli_version);
  // Like NeedsRestartForVersion, only a CLI version that starts with a digit can trigger a
  // renewal.
  if (v.empty() || v[0] < '0' || v[0] > '9') return "";
  std::string archive = LocalArchive();
  // The archive beside the executable must carry exactly the CLI's version, and the installed
  // marker must record another one.
  if (archive.empty() || archiveVersion(archive) != v) return "";
  if (InstalledVersion() == v) return "";
  // A server the user set up from a folder or an archive of their own stays until the user sets up another.
  if (ChosenByUser(server_dir)) return "";
  return archive;
}

Status Manager::waitHealthy(std::chrono::milliseconds timeout, pid_t pid) {
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  const auto deadline = started + timeout;
  for (;;) {
    if (AutoPort) {
      // With AutoPort, the server picks its own port and records it, so the port is refreshed on
      // each poll before health is asked.
      if (auto rt = config::ReadRuntime(); rt && rt->pid == pid) SetPort(rt->port);
    }
    if (IsHealthy()) return {};
    // The deadline is checked after the health check, so one last check runs even when the time is
    // up.
    if (clock::now() >= deadline) break;
    // A child that has already exited ends the wait at once rather than running to the timeout.
    if (!proc::alive(pid)) {
      return Error(go::Sprintf("server exited right after it started (pid %d) — check logs: qov server logs",
                           static_cast<int>(pid)));
    }
    // A server comes up in a fraction of a second: the first seconds are watched closely, then every half second.
    std::this_thread::sleep_for(clock::now() - started < std::chrono::seconds(3) ? std::chrono::milliseconds(20)
                                                                                  : std::chrono::milliseconds(500));
  }
  return Error(go::Sprintf("server started but not responding after %s — check logs: qov server logs",
                       durationString(timeout)));
}

Status Manager::spawnServer(const std::string& dir, const std::string& interpreter) {
  {
    std::error_code ec;
    sfs::create_directories(sfs::path(LogFile).parent_path(), ec);
  }
  // Creating the log here first sets its mode to 0600 before the child's redirect appends to it.
  int fd = ::open(LogFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error::wrap("cannot open log file: %w", errnoError(errno));
  ::fchmod(fd, 0600);  // the log may hold what the server prints about the user's projects
  ::close(fd);

  proc::Options o;
  // Run from the server folder, where _qov_start.py is looked up relative to cwd.
  o.argv = {interpreter, "_qov_start.py"};
  o.cwd = dir;
  // The child gets only this environment list; QOV_PORT is passed only when the port is fixed, so
  // that an AutoPort server chooses its own.
  o.env = {"HOST=" + Host, "QOV_SERVER_OWNER=cli", "PYTHONUNBUFFERED=1", "PYTHONIOENCODING=utf-8"};
  if (!Version.empty()) o.env.push_back("QOV_VERSION=" + Version);
  if (!AutoPort) o.env.push_back("QOV_PORT=" + std::to_string(Port()));
  o.stdout_to = proc::Redirect::append(LogFile);
  // stderr follows stdout into the same log, so both streams keep their relative order.
  o.stderr_to = proc::Redirect::to_stdout();
  auto child = proc::spawn(o);
  if (!child) return Error::wrap("failed to start server: %w", child.error());
  const pid_t pid = *child;

  // Written before waiting for health, so that Stop and Watch can find the process even if it
  // never becomes healthy; a failed write is not reported.
  writeSmall(PIDFile, std::to_string(pid), 0600);
  // Reap the child when it ends, so that no defunct process is left behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // Uses the child's pid so that the wait can end early when that process dies.
  return waitHealthy(StartTimeout, pid);
}

Status Manager::Start() {
  // An already answering server is kept, whoever started it.
  if (IsHealthy()) return {};

  // A PID file whose process is gone, or whose number now belongs to another program, is stale.
  if (int pid = readPID(); pid > 0 && (!signalZero(pid) || !isOurServer(pid))) ::unlink(PIDFile.c_str());

  // Install runs only when nothing was found and AutoInstall is on; its result is the installed
  // src folder.
  std::string dir = resolveServerDir();
  if (dir.empty() && AutoInstall) {
    auto installed = Install("", Version, "", out());
    if (!installed) return Error::wrap("no Qov server is installed and setting one up failed: %w", installed.error());
    dir = *installed;
  }
  if (AutoInstall) {
    // A failed renewal is not fatal: the server already installed is started instead.
    if (std::string archive = RenewArchive(dir, Version); !archive.empty()) {
      out() << go::Sprintf("  Renewing the Qov server to %s...\n", archiveVersion(archive)) << std::flush;
      auto installed = Install(archive, Version, "", out());
      if (!installed) {
        out() << go::Sprintf("  ! The server was not renewed (%s); starting the one installed.\n",
                         installed.error().message())
              << std::flush;
      } else {
        dir = *installed;
      }
    }
  }
  if (dir.empty()) {
    return Error(
        "the Qov server cannot be found: install it with qov server setup, or name its folder with qov config set "
        "--server-dir <folder>");
  }
  if (!fileExists(dir + "/main.py")) return Error(go::Sprintf("main.py not found in %s", dir));

  // On macOS a missing Python is installed through brew and then looked up again; other systems
  // stop here with install advice.
  std::string python = findPython();
  if (python.empty()) {
#if defined(__APPLE__)
    std::cout << "  🐍 Python not found — installing via Homebrew...\n" << std::flush;
    if (auto ok = autoInstallPython(); !ok) {
      return Error::wrap(
          "python3 not found and auto-install failed: %w\nInstall manually: brew install python3 (Homebrew: "
          "https://brew.sh)",
          ok.error());
    }
    python = findPython();
    if (python.empty()) return Error("python3 still not found after install. Restart your terminal and try again");
#else
    return Error(
        "python3 not found: the Qov server needs Python 3.10 or newer\nInstall it with: apt-get install python3 "
        "python3-venv");
#endif
  }

  const std::string venv = VenvFor(dir);
  // A Python that fails to make the environment may have been remembered from another folder's or time's search
  // (a shim picks its interpreter by the working folder): the next start searches again.
  if (IsPackaged(dir)) {
    // The installed copy needs its environment, so an error here ends the start; a checkout's
    // dependency trouble below only prints a warning and goes on.
    if (auto ok = EnsureVenv(dir, venv, python, out()); !ok) {
      ForgetFoundPython();
      return ok;
    }
  } else if (auto ok = ensureVenvAndDeps(dir, python); !ok) {
    ForgetFoundPython();
    out() << "  Dependency setup warning: " << ok.error().message() << "\n" << std::flush;
  }
  // Falls back to the interpreter found by the search when no venv interpreter exists, for example
  // in a checkout without requirements.txt.
  std::string interpreter = VenvPython(venv);
  if (!fileExists(interpreter)) interpreter = PythonToRun(python);
  return spawnServer(dir, interpreter);
}

// ---- stopping --------------------------------------------------------------------------------------------------

Status Manager::Stop() {
  const int pid = readPID();
  // Without a usable PID file, nothing is signalled, but a health check tells "someone else's
  // server" apart from "nothing running".
  auto nothingToStop = [&]() -> Status {
    if (IsHealthy()) return Error("server is running but no PID file found — stop it manually");
    return Error("server is not running");
  };
  if (pid <= 0) return nothingToStop();
  const std::string failed = go::Sprintf("failed to stop server (pid %d): ", pid);
  // A dead pid skips this check and goes on to kill(), which then fails with ESRCH and is
  // reported.
  if (proc::alive(pid) && !isOurServer(pid)) {
    // The number now belongs to another program: it is never signalled, and the file stays for the user to see.
    return Error(failed + go::Sprintf("process %d is not this Qov server (server.pid is out of date), so nothing was "
                                      "signalled",
                                      pid));
  }
  if (::kill(pid, SIGTERM) != 0) {
    Error why = errnoError(errno);
    return Error::with_cause(failed + why.message(), why);
  }
  // The PID file goes first, so that a watchdog does not take the stop for a crash.
  ::unlink(PIDFile.c_str());
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + StopWait;
  // Both start true so that a loop that never ran a check would still report the server as not
  // stopped.
  bool answering = true, running = true;
  // Polls every 300 ms until the process is gone and the port no longer answers, or StopWait runs
  // out.
  for (;;) {
    running = proc::alive(pid);
    answering = IsHealthy();
    if (!running && !answering) return {};
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Not stopped: keep the PID file so that a later stop (or the watchdog) still knows it.
  if (running) writeSmall(PIDFile, std::to_string(pid), 0600);
  if (answering) {
    return Error(go::Sprintf("the server (pid %d) still answers after %s; it was not stopped", pid,
                         durationString(StopWait)));
  }
  return Error(go::Sprintf("the server (pid %d) has not exited after %s; it was not stopped", pid,
                       durationString(StopWait)));
}

Status Manager::Restart() {
  // A stop that left the server answering must not pass for a restart: Start would find it healthy and keep it.
  if (auto stopped = Stop(); !stopped && IsHealthy()) return stopped;
  // The pause gives the port time to be released before the new server binds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return Start();
}

// ---- status, logs ----------------------------------------------------------------------------------------------

ServerStatus Manager::GetStatus() {
  ServerStatus s;
  s.url = baseURL();
  s.pid = readPID();
  // A pid whose process no longer exists is shown as 0.
  if (!signalZero(s.pid)) s.pid = 0;
  s.running = IsHealthy();
  if (s.running && s.pid > 0) {
    struct stat st {};
    if (::stat(PIDFile.c_str(), &st) == 0) {
      // Uptime is the age of the PID file, which spawnServer writes when the process starts; a
      // clock set backwards gives 0 rather than a negative time.
      auto since = std::time(nullptr) - st.st_mtime;
      if (since < 0) since = 0;
      s.uptime = durationString(std::chrono::seconds(since));
    }
  }
  return s;
}

Result<std::string> Manager::Logs(int n) {
  if (n < 0) return Error(go::Sprintf("the number of lines cannot be negative (%d)", n));
  int fd = ::open(LogFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A log that does not exist yet is not an error.
    if (errno == ENOENT) return std::string("(no logs yet)");
    return Error(go::Sprintf("open %s: ", LogFile) + errnoError(errno).message());
  }
  // n is non-negative here, so the cast cannot wrap.
  auto text = tailPieces(fd, static_cast<size_t>(n));
  ::close(fd);
  if (!text) return Error(go::Sprintf("read %s: ", LogFile) + text.error().message());
  return text;
}

// ---- keeping it running ----------------------------------------------------------------------------------------

Status RunNoticingDelay(const std::function<Status()>& work, std::chrono::milliseconds after,
                        const std::function<void()>& notice) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watcher([&] {
    std::unique_lock lock(mu);
    // The predicate guards against spurious wakeups; notice runs on the watcher thread, only when
    // `after` passes before work finishes.
    if (!cv.wait_for(lock, after, [&] { return done; })) notice();
  });
  Status result = work();
  {
    std::lock_guard lock(mu);
    // done is set under the lock before the notify, so the watcher cannot miss it between its
    // check and its wait.
    done = true;
  }
  cv.notify_all();
  watcher.join();
  return result;
}

Status Manager::EnsureRunning() {
  if (IsHealthy()) {
    // A healthy server is kept unless it was started by this CLI and its release version differs
    // from the CLI's; then it is restarted.
    std::string v = RunningVersion();
    bool by = StartedByCLI();
    if (NeedsRestartForVersion(v, Version, by)) {
      out() << go::Sprintf("  The Qov server is %s and qov is %s: starting it again...\n", v, Version) << std::flush;
      if (auto ok = Restart(); !ok) {
        return Error::wrap(go::Sprintf("the Qov server could not be started again on %s: ", Version) + "%w", ok.error());
      }
    }
    return {};
  }
  auto start = [this] { return Start(); };
  // With SayWhenSlow, a start that takes longer than SlowStartAfter prints one notice; a quick
  // start prints nothing.
  const Status ok = !SayWhenSlow ? start()
                                 : RunNoticingDelay(start, SlowStartAfter, [] {
                                     std::cerr << "Starting the Qov server...\n" << std::flush;
                                   });
  if (!ok) {
    std::string dir = resolveServerDir();
    // The folder is shell-quoted so that the suggested command can be pasted even when the path
    // has spaces.
    dir = dir.empty() ? "<Server directory>" : shellWord(dir);
    return Error::with_cause("Qov server is not running and could not be started: " + ok.error().message() +
                                 "\n\nStart it manually:\n  cd " + dir + " && python3 _qov_start.py",
                             ok.error());
  }
  auto self = shared_from_this();
  // The watch thread holds a shared_ptr to the Manager, so the Manager stays alive until Watch
  // returns.
  std::thread([self] { self->Watch(); }).detach();
  return {};
}

void Manager::StopWatch() {
  {
    std::lock_guard lock(mu_);
    // The flag is set under mu_, the mutex Watch waits with, so the wakeup is not lost between
    // Watch's check and its wait.
    stop_watch_ = true;
  }
  watch_cv_.notify_all();
}

void Manager::Watch() {
  int attempt = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Returns as soon as StopWatch has been called; otherwise it wakes every WatchInterval.
      if (watch_cv_.wait_for(lock, WatchInterval, [this] { return stop_watch_; })) return;
    }
    // Only an unanswering server whose PID file still exists is a crash; Stop removes the file
    // first, so a deliberate stop is not restarted.
    bool crashed = !GetStatus().running && fileExists(PIDFile);
    if (!crashed) continue;
    ++attempt;
    // attempt counts crashes since the last successful restart: after five restarts that did not
    // bring the server back, the sixth crash ends the watch.
    if (attempt > kMaxRestarts) {
      logToFile(go::Sprintf("Qov server crashed %d times, giving up", kMaxRestarts));
      std::cerr << go::Sprintf("Qov server crashed %d times, giving up\n", kMaxRestarts) << std::flush;
      return;
    }
    logToFile(go::Sprintf("Qov server crashed, restarting (attempt %d/%d)", attempt, kMaxRestarts));
    std::cerr << go::Sprintf("Qov server crashed, restarting (attempt %d/%d)...\n", attempt, kMaxRestarts) << std::flush;
    if (auto ok = Start(); !ok) {
      logToFile("Restart failed: " + ok.error().message());
      std::cerr << "Restart failed: " << ok.error().message() << "\n" << std::flush;
    } else {
      logToFile("Restart successful");
      // A working restart resets the count, so crashes far apart never add up to giving up.
      attempt = 0;
    }
  }
}

// ---- login item ------------------------------------------------------------------------------------------------

std::string Manager::LaunchAgentPath() { return go::Getenv("HOME") + "/Library/LaunchAgents/com.qov.server.plist"; }

// Writes a launchd login item that runs "qov server start" at load and again after any exit that
// is not successful, then loads it.
Status Manager::InstallLaunchAgent() {
  const std::string plist = LaunchAgentPath();
  {
    std::error_code ec;
    sfs::create_directories(sfs::path(plist).parent_path(), ec);
  }
  std::string exe = ExecutablePath();
  if (exe.empty()) return Error::wrap("cannot determine qov binary path: %w", Error("cannot find executable path"));
  std::string workdir = resolveServerDir();
  // The working folder falls back to /tmp when no server folder is found, so the plist still has
  // one.
  if (workdir.empty()) workdir = "/tmp";

  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  x += "<plist version=\"1.0\">\n";
  x += "<dict>\n";
  x += "    <key>Label</key>\n    <string>com.qov.server</string>\n";
  x += "    <key>ProgramArguments</key>\n    <array>\n";
  x += "        <string>" + xmlEscape(exe) + "</string>\n";
  x += "        <string>server</string>\n        <string>start</string>\n";
  x += "    </array>\n";
  x += "    <key>RunAtLoad</key>\n    <true/>\n";
  x += "    <key>KeepAlive</key>\n    <dict>\n        <key>SuccessfulExit</key>\n        <false/>\n    </dict>\n";
  x += "    <key>StandardOutPath</key>\n    <string>" + xmlEscape(LogFile) + "</string>\n";
  x += "    <key>StandardErrorPath</key>\n    <string>" + xmlEscape(LogFile) + "</string>\n";
  x += "    <key>WorkingDirectory</key>\n    <string>" + xmlEscape(workdir) + "</string>\n";
  x += "</dict>\n";
  x += "</plist>\n";
  // Mode 0644 is forced even on an existing plist; errno is read right after the failed write.
  if (!writeSmall(plist, x, 0644)) return Error::wrap("failed to write plist: %w", errnoError(errno));

  auto launchctl = proc::find_executable("launchctl");
  // Without launchctl, the plist stays written but is not loaded.
  if (!launchctl) {
    return Error::wrap("plist written but launchctl load failed: %w",
                       Error("launchctl is not on this system (login items are a macOS feature), so nothing will "
                             "start the server at login"));
  }
  proc::Options o;
  o.argv = {launchctl->string(), "load", plist};
  o.stdout_to = proc::Redirect::capture();
  o.stderr_to = proc::Redirect::to_stdout();
  auto r = proc::run(o);
  if (!r) return Error::wrap("plist written but launchctl load failed: %w", r.error());
  if (!r->success()) {
    // launchctl's combined output is used as the reason, or the exit status when it printed
    // nothing.
    std::string why = go::TrimSpace(r->out);
    if (why.empty()) why = "exit status " + std::to_string(r->exit_code);
    return Error::wrap("plist written but launchctl load failed: %w", Error(why));
  }
  return {};
}

Status Manager::UninstallLaunchAgent() {
  const std::string plist = LaunchAgentPath();
  // Unloading is best effort: a missing launchctl or a failed unload is ignored, and only removing
  // the file can fail the call.
  if (auto launchctl = proc::find_executable("launchctl")) {
    proc::Options o;
    o.argv = {launchctl->string(), "unload", plist};
    o.stdout_to = proc::Redirect::discard();
    o.stderr_to = proc::Redirect::discard();
    (void)proc::run(o);
  }
  if (::unlink(plist.c_str()) != 0) return Error(go::Sprintf("remove %s: ", plist) + errnoError(errno).message());
  return {};
}

}  // namespace qov::server
