/*
 * Picks loopback ports for test servers, and finds and stops the qov-server processes of one
 * runtime home. start() spawns the server, then polls server.json and /health until the file names
 * the spawned pid and the server answers. servers() gathers pids from the tracked list, the home's
 * pid files and a /proc scan for this home's QOV_HOME, and keeps only qov command lines.
 * stop_all(), which the destructor also runs, ends each of them through stopOne.
 */
#include "tests/support/real_host.h"

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "lib/http.h"
#include "lib/json_fwd.h"
#include "lib/process.h"

namespace qov::testing {

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The NUL-separated entries of /proc/<pid>/<what>.
std::vector<std::string> procEntries(pid_t pid, const char* what) {
  // A trailing NUL adds no empty entry: "a\0b\0" gives {"a","b"}. An unreadable file, such as
  // another user's environ, gives none.
  std::string raw = slurp("/proc/" + std::to_string(pid) + "/" + what);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    out.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string baseName(const std::string& p) {
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A qov program, the host program or the start script, by its command line.
bool looksLikeOurs(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // Compared by base name, so a full path still counts. The start script runs under an
  // interpreter, so every argument is searched for it.
  const std::string first = baseName(argv[0]);
  if (first == "qov-server" || first == "qov") return true;
  return std::any_of(argv.begin(), argv.end(), [](const std::string& a) { return baseName(a) == "_qov_start.py"; });
}

std::optional<pid_t> pidIn(const Json& j) {
  if (j.is_object() && j.contains("pid") && j["pid"].is_number_integer()) return j["pid"].get<pid_t>();
  return std::nullopt;
}

void stopOne(pid_t pid) {
  // pid 0 or -1 would signal a process group or every process, and pid 1 and this process are
  // never stopped.
  if (pid <= 1 || pid == ::getpid()) return;
  if (proc::alive(pid)) {
    // A group leader other than this process's group is ended with its whole group, which takes
    // its children along. Otherwise only the pid is signalled.
    if (::getpgid(pid) == pid && pid != ::getpgid(0)) {
      (void)proc::terminate_group(pid, 3s);
    } else {
      ::kill(pid, SIGTERM);
      // 60 checks 50 ms apart give about 3 s before SIGKILL.
      for (int i = 0; i < 60 && proc::alive(pid); ++i) std::this_thread::sleep_for(50ms);
      if (proc::alive(pid)) ::kill(pid, SIGKILL);
    }
  }
  // Reaps it when it was a child of this process; harmless otherwise.
  ::waitpid(pid, nullptr, WNOHANG);
}

}  // namespace

// The kernel picks the port for a bind to port 0. The socket is closed before return, and 0 means
// the socket or the bind failed.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool loopback_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

RealHost::RealHost(std::string home, Env env) : home_(std::move(home)), default_port_(free_port()) {
  if (env == Env::Export) exported_.emplace("QOV_DEFAULT_PORT", std::to_string(default_port_));
}

RealHost::~RealHost() { stop_all(); }

std::string RealHost::default_port_env() const { return "QOV_DEFAULT_PORT=" + std::to_string(default_port_); }

std::string RealHost::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

Status RealHost::start(const std::vector<std::string>& env, std::chrono::milliseconds wait) {
  proc::Options o;
  o.argv = {QOV_BINARY_DIR "/bin/qov-server", "serve"};
  o.env = {"QOV_HOME=" + home_, default_port_env()};
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.stdout_to = proc::Redirect::discard();
  o.stderr_to = proc::Redirect::discard();
  auto child = proc::spawn(o);
  if (!child) return child.error();
  pid_ = *child;
  // Tracked at once, so stop_all ends it even when the wait below fails.
  tracked_.push_back(pid_);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!proc::alive(pid_)) return Error("qov-server exited before it served");
    // Parsed without exceptions, so a missing or half-written file is discarded and polled again.
    // The pid check rejects a file left by an earlier server of this home.
    Json rt = Json::parse(slurp(home_ + "/server.json"), nullptr, false);
    if (!rt.is_discarded() && pidIn(rt) == pid_ && rt.contains("port") && rt["port"].is_number_integer()) {
      port_ = rt["port"].get<int>();
      http::Request req;
      req.url = base_url() + "/health";
      req.timeout = 2s;
      // Each /health probe may take up to 2 s of the wait.
      if (auto r = http::send_direct(req); r && r->status == 200) return {};
    }
    std::this_thread::sleep_for(20ms);
  }
  return Error("qov-server did not answer within the wait");
}

void RealHost::track(pid_t pid) {
  if (pid > 0) tracked_.push_back(pid);
}

std::vector<pid_t> RealHost::servers() const {
  std::vector<pid_t> out = tracked_;
  // What the home's files name is taken only when it still runs one of our programs: a test may write any number
  // there, and a number that has been given to another process since is not ours to stop.
  std::vector<pid_t> named;
  try {
    // An empty or non-numeric file makes stol throw, and that name is then skipped.
    named.push_back(static_cast<pid_t>(std::stol(slurp(home_ + "/server.pid"))));
  } catch (...) {
  }
  if (auto p = pidIn(Json::parse(slurp(home_ + "/server.json"), nullptr, false))) named.push_back(*p);
  for (pid_t p : named) {
    if (p > 1 && looksLikeOurs(procEntries(p, "cmdline"))) out.push_back(p);
  }

  const std::string mark = "QOV_HOME=" + home_;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long v = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || v <= 1 || v == ::getpid()) continue;
      const auto pid = static_cast<pid_t>(v);
      auto envs = procEntries(pid, "environ");
      // The match on QOV_HOME=<home> is exact, so a home whose path merely begins the same does
      // not count.
      if (std::find(envs.begin(), envs.end(), mark) == envs.end()) continue;
      if (looksLikeOurs(procEntries(pid, "cmdline"))) out.push_back(pid);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Tracked pids are not checked when added, so pid 1 or lower and this process are dropped here,
  // after the duplicates from several sources are gone.
  out.erase(std::remove_if(out.begin(), out.end(), [](pid_t p) { return p <= 1 || p == ::getpid(); }), out.end());
  return out;
}

void RealHost::stop_all() {
  for (pid_t p : servers()) stopOne(p);
}

}  // namespace qov::testing
