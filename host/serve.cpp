/*
 * Runs the local server: serve_main checks and locks the runtime home, builds the App and its
 * modules, listens on loopback, announces itself in server.json and then waits for a stop signal.
 * The helpers above it are steps it calls in a fixed order. home_refusal runs before lock_home, so
 * the lock file is never created in a folder another user controls. The port is chosen before
 * bind_server and server.json, since both record it, and server.json is written only after
 * server.start. The lock descriptor stays open for the life of the process, and the instance token
 * ties server.json to this run, so shutdown removes only its own file.
 */
#include "host/serve.h"

#include <fcntl.h>
#include <sys/file.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/app.h"
#include "host/client_keys.h"
#include "host/home.h"
#include "host/http_server.h"
#include "host/modules.h"
#include "lib/ascii.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/version.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace host {

namespace {

// An unset variable and one set to empty text both read as empty, so callers treat them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string local_iso_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

}  // namespace

int default_port() {
  int p = parse_port(std::getenv("QOV_DEFAULT_PORT"));
  return p > 0 ? p : kDefaultPort;
}

int parse_port(const char* value) {
  if (value == nullptr) return 0;
  std::string s = value;
  // Blanks on both sides are trimmed first; a value made only of blanks reads as no port.
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return 0;
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  s = s.substr(b, e - b + 1);
  size_t i = 0;
  // A leading sign is allowed, so "+80" reads as 80, while "-80" passes the digit check and is
  // then rejected by the range test.
  if (s[0] == '+' || s[0] == '-') i = 1;
  // The 12-character cap keeps std::stoll far from overflow; a lone sign has no digits left and
  // reads as 0.
  if (i >= s.size() || s.size() > 12) return 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return 0;
  }
  long long n = std::stoll(s);
  // Example: " 8080 " gives 8080, while "70000" and "0" both give 0.
  return n >= 1 && n <= 65535 ? static_cast<int>(n) : 0;
}

std::vector<std::string> listen_addresses(const std::string& host, bool* overridden) {
  *overridden = false;
  // Lower-casing first makes "LOCALHOST" match; brackets are then stripped from both ends, so
  // "[::1]" is read as "::1".
  std::string h = qov::ascii::lower(host);
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.erase(0, 1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.pop_back();
  // An empty or localhost value listens on both loopback families; serve_main treats the first
  // entry as the one whose port must succeed.
  if (h.empty() || h == "localhost") return {"127.0.0.1", "::1"};
  if (http::is_loopback_host(h)) {
    // Written the one way the listener takes it: an IPv4 loopback address given in its IPv6 form
    // (::ffff:127.0.0.1) is the IPv4 address, and ::1 may be spelled out in full.
    return {http::canonical_address(h)};
  }
  *overridden = true;
  // Any other name, a routable address included, falls back to IPv4 loopback, and the caller logs
  // the warning.
  return {"127.0.0.1"};
}

std::string home_refusal(const std::filesystem::path& home) {
  // Shows only the permission bits as four octal digits; a directory mode of 040775 becomes
  // "0775".
  auto octal = [](unsigned mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
    return std::string(buf);
  };
  const uid_t me = ::geteuid();
  struct stat ls {};
  // lstat looks at the path itself, so a symbolic link is judged by its own owner before stat
  // follows it.
  if (::lstat(home.c_str(), &ls) != 0) {
    return "The runtime home " + home.string() + " cannot be read: " + std::strerror(errno) + ".";
  }
  // A link owned by this user or by root is accepted here; the folder it points to is then checked
  // below.
  if (S_ISLNK(ls.st_mode) && ls.st_uid != me && ls.st_uid != 0) {
    return "The runtime home " + home.string() + " is a link that belongs to another user (uid " +
           std::to_string(ls.st_uid) + "); Qov keeps its keys only in a folder of its own user.";
  }
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "The runtime home " + home.string() + " is not a folder.";
  }
  if (st.st_uid != me) {
    return "The runtime home " + home.string() + " belongs to another user (uid " + std::to_string(st.st_uid) +
           "); Qov keeps its keys only in a folder of its own user.";
  }
  // 022 is the group and other write bits: mode 0775 gives 020 and is refused, while 0755 gives 0
  // and passes.
  if ((st.st_mode & 022) != 0) {
    return "The runtime home " + home.string() + " can be changed by other users (mode " + octal(st.st_mode) +
           "); make it private with: chmod go-w " + home.string();
  }
  return "";
}

int lock_home(const std::filesystem::path& home, std::string* refusal) {
  std::filesystem::path file = home / "server.lock";
  // O_NOFOLLOW refuses a lock file that is a symbolic link; the 0600 mode applies only when the
  // file is created.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *refusal = "Cannot open the lock file " + file.string() + ": " + std::strerror(errno) + ".";
    return -1;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
  // server to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    std::string holder;
    char buf[32] = {};
    // The holder's pid is taken from the file's leading digits and reading stops at the first
    // non-digit, so "4821\n" yields "4821" and an empty file yields no pid.
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) holder += buf[i];
    ::close(fd);
    if (err != EWOULDBLOCK) {
      *refusal = "Cannot lock " + file.string() + ": " + std::strerror(err) + ".";
    } else {
      *refusal = "Another Qov server" + (holder.empty() ? std::string() : " (pid " + holder + ")") +
                 " is already running on " + home.string() + "; stop it first (qov server stop).";
    }
    return -1;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating before the write keeps a shorter pid from leaving digits of an older, longer one
  // behind; a failure here only logs, since the lock is already held.
  if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    logger().warning("could not write the process id into " + file.string());
  }
  // The caller must keep this descriptor open, because closing it releases the flock.
  return fd;
}

void write_runtime_file(const std::filesystem::path& home, const qov::Json& record) {
  std::filesystem::path target = home / "server.json";
  // The temporary name carries this process's id, so two processes writing into one home use
  // different files.
  std::filesystem::path tmp = home / (".server.json." + std::to_string(::getpid()) + ".tmp");
  std::string text = record.dump();
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(errno));
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  // write may take only part of the text, so the loop resumes at done until all of it is written;
  // a zero or negative result ends the loop as a failure.
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // fsync before the rename makes the data durable before the new name can point at it, so a
  // reader never finds an empty or partial server.json.
  ok = ok && ::fsync(fd) == 0;
  // close runs even after an earlier failure, so the descriptor is not leaked, and its own result
  // still counts.
  ok = (::close(fd) == 0) && ok;
  // rename replaces server.json in one step; on any failure the temporary file is removed and the
  // previous server.json stays as it was.
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    // errno is saved before unlink can overwrite it, so the message names the error of the step
    // that failed.
    int saved = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(saved));
  }
}

bool remove_runtime_file(const std::filesystem::path& home, const std::string& instance) {
  std::filesystem::path target = home / "server.json";
  std::ifstream in(target);
  // A missing or unreadable file counts as nothing removed.
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  qov::Json j = qov::parse_json(ss.str());
  // Another server may have started since and written its own file: leave that one alone.
  if (!j.is_object() || !j.contains("instance") || j["instance"] != instance) return false;
  return ::unlink(target.c_str()) == 0;
}

int serve_main() {
  // Signals are taken by the main thread alone (sigwait); every thread started from here inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // The mask must be set before any thread starts; a thread with these signals unblocked would
  // take their default action and end the process without cleanup.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Every other program of the computer may open connections to us: room for them within the open-file limit.
  size_t files = http::raise_open_file_limit();

  std::filesystem::path home = runtime_home();
  std::error_code ec;
  // The home is created only when it is absent and is then narrowed to 0700; an existing home is
  // left as it is and judged by home_refusal.
  if (!std::filesystem::exists(home, ec)) {
    std::filesystem::create_directories(home, ec);
    if (ec || ::chmod(home.c_str(), 0700) != 0) {
      logger().error("cannot create the runtime home " + home.string() + ": " +
                     (ec ? ec.message() : std::string(std::strerror(errno))));
      return 1;
    }
  }
  if (std::string refusal = home_refusal(home); !refusal.empty()) {
    logger().error(refusal);
    return 1;
  }
  std::string lock_refusal;
  if (lock_home(home, &lock_refusal) < 0) {  // held until the process ends
    logger().error(lock_refusal);
    return 1;
  }

  Identity identity;
  // The instance token tells this run apart from any later server on the same home; server.json
  // and bind_server both carry it.
  identity.instance = random_token(12);
  // A non-empty QOV_VERSION replaces the built-in version.
  identity.version = env("QOV_VERSION").empty() ? std::string(qov::kVersion) : env("QOV_VERSION");

  std::unique_ptr<App> app;
  try {
    // Building the App, registering the modules' functions and the serve checks must all succeed
    // before listening; any exception ends start-up with exit code 1, and the flock goes away with
    // the process.
    app = std::make_unique<App>(identity, home);
    app->modules().register_functions(sdk::Registry::instance());
    sdk::run_serve_checks();
  } catch (const std::exception& e) {
    logger().error(std::string("cannot prepare the server: ") + e.what());
    return 1;
  }

  http::ServerOptions options;
  options.io_threads = 2;
  options.worker_threads = 16;
  http::Server server(app->handlers(), options);

  std::string host = env("HOST").empty() ? "localhost" : env("HOST");
  bool overridden = false;
  std::vector<std::string> addresses = listen_addresses(host, &overridden);
  if (overridden) {
    logger().warning("HOST=" + host + " is not a loopback address; this server listens on 127.0.0.1 only");
  }
  // parse_port returns 0 for an unset or unusable QOV_PORT, which selects the default-port path
  // below.
  int wanted = parse_port(std::getenv("QOV_PORT"));
  int port = 0;
  try {
    if (wanted > 0) {
      // An explicit port gets no fallback: any ListenError, an in-use port included, is fatal.
      port = server.listen(addresses[0], wanted);
    } else {
      const int preferred = default_port();
      try {
        port = server.listen(addresses[0], preferred);
      } catch (const http::ListenError& e) {
        // Only an in-use port falls back; any other listen error goes to the outer handler and
        // ends the server.
        if (!e.in_use) throw;
        logger().info("port " + std::to_string(preferred) + " is taken; using a free port");
        // Port 0 lets the system pick a free port, and listen returns the port it picked.
        port = server.listen(addresses[0], 0);
      }
    }
  } catch (const http::ListenError& e) {
    logger().error(e.what());
    return 1;
  }
  // The other addresses reuse the port found above; failing on one, such as ::1 on a host without
  // IPv6, is only logged.
  for (size_t i = 1; i < addresses.size(); ++i) {
    try {
      server.listen(addresses[i], port);
    } catch (const http::ListenError& e) {
      logger().debug(std::string("not listening on ") + addresses[i] + ": " + e.what());
    }
  }

  // A local proof is good only for this server, at this port.
  app->keys().bind_server(identity.instance, port);

  // The modules' start-up work (the agent runtime, the tool-file baseline); failures are logged, never fatal.
  try {
    app->modules().start();
  } catch (const std::exception& e) {
    logger().error(std::string("start-up work failed: ") + e.what());
  }

  // server.json is written only after start, so a client that reads it finds a server already
  // accepting connections; a failed write is logged and the server keeps running.
  server.start();
  std::string owner = env("QOV_SERVER_OWNER");
  try {
    write_runtime_file(home, {{"service", "qov"},
                              {"port", port},
                              {"pid", static_cast<int64_t>(::getpid())},
                              {"started_at", local_iso_now()},
                              {"instance", identity.instance},
                              {"owner", owner}});
  } catch (const std::exception& e) {
    logger().error(e.what());
  }
  logger().debug("open-file limit " + std::to_string(files) + ", at most " +
                 std::to_string(server.connection_cap()) + " connections");
  // An IPv6 address is bracketed for the URL, so ::1 shows as [::1].
  std::string shown = addresses[0].find(':') != std::string::npos ? "[" + addresses[0] + "]" : addresses[0];
  logger().info("Qov server " + identity.version + " listening on http://" + shown + ":" + std::to_string(port) +
                " (pid " + std::to_string(::getpid()) + ", instance " + identity.instance + ")");

  int sig = 0;
  // Blocks until one of the masked signals arrives; because every thread blocks them, this is the
  // only place where they are taken.
  sigwait(&stop_signals, &sig);
  logger().info(std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"));
  // server.json is removed before the slower shutdown steps, and only while it still names this
  // instance.
  remove_runtime_file(home, identity.instance);
  // A handler that does not return (a long module call) must not keep the process alive.
  std::thread([] {
    // The watchdog gives the stop hooks and server.stop three seconds; _Exit then ends the process
    // without running destructors or atexit handlers.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::_Exit(0);
  }).detach();
  // The modules' own threads (the assistant's runs) end first, so that their clients still hear how they ended.
  sdk::run_host_stop_hooks();
  server.stop();
  return 0;
}

}  // namespace host
