/*
 * Finds what to serve in a project folder, builds it, serves it on loopback and runs commands with
 * bounded output. find_site checks non-Expo folders: the project itself first, then its subfolders
 * in name order. It takes the first package.json that is the project's own or has a build script,
 * runs npm install and npm run build through _run, and returns a FoundSite of kind static, next or
 * error. With no package, a folder holding index.html is served as static. Static roots are
 * rejected when a link leads out of the project. Served starts a server for a FoundSite on a free
 * port, waits for it to accept connections, and stops it in its destructor.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/assistant/deliver/deliver.h"
#include "lib/json.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "sdk/record.h"

namespace core::assistant::deliver {

namespace fs = std::filesystem;
using qov::Json;
using namespace std::chrono_literals;

namespace {

// Characters kept from a command's combined output; also how much of app.json is_expo searches.
constexpr size_t kKeptChars = 4000;
// Bytes captured per stream: its last half (32 KiB) holds the last 4000 characters of any UTF-8 text.
constexpr size_t kCaptureCap = 64 * 1024;
// Seconds each npm step may run.
constexpr int64_t kBuildTimeout = 900;
// Each try is a connect of up to 500 ms, then a 500 ms pause, so a server gets at most about two
// minutes.
constexpr int kReadyTries = 120;

// The last `n` characters (code points) of UTF-8 text.
std::string last_chars(const std::string& text, size_t n) {
  // Walks back one code point at a time: j steps over continuation bytes (10xxxxxx) to the start
  // of the character ending before i.
  size_t count = 0;
  size_t i = text.size();
  while (i > 0) {
    size_t j = i - 1;
    while (j > 0 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
    // Stops once n characters are counted, leaving i at the start of the n-th from the end. For
    // "aé" with n = 1, i lands on "é", two bytes from the end.
    if (count == n) break;
    ++count;
    i = j;
  }
  return text.substr(i);
}

std::string read_text(const fs::path& path) {
  auto text = qov::fs::read_file(path);
  // Read failures become OSError with the system message.
  if (!text) throw py::OSError(text.error().message());
  return *text;
}

bool is_expo(const fs::path& folder) {
  fs::path app = folder / "app.json";
  if (!fs::is_regular_file(app)) return false;
  // The whole file is read, then only its first 4000 characters are searched.
  std::string head = read_text(app);
  // The first 4000 characters.
  size_t count = 0, i = 0;
  while (i < head.size() && count < kKeptChars) {
    ++i;
    while (i < head.size() && (static_cast<unsigned char>(head[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  // Any occurrence of "expo" counts, e.g. in a dependency name or a slug.
  return head.substr(0, i).find("expo") != std::string::npos;
}

Json read_manifest(const fs::path& file) {
  std::string text = read_text(file);
  // An empty package.json reads as an empty object rather than as a parse error.
  if (text.empty()) return Json::object();
  try {
    return qov::parse_json_or_throw(text);
  } catch (const Json::parse_error& e) {
    // The message names the file, so the build error points at it.
    throw py::ValueError(file.string() + " is not valid JSON: " + e.what());
  }
}

bool has_build_script(const Json& manifest) {
  if (!manifest.is_object() || !manifest.contains("scripts")) return false;
  const Json& scripts = manifest["scripts"];
  return scripts.is_object() && scripts.contains("build");
}

std::vector<std::string> dependency_names(const Json& manifest) {
  std::vector<std::string> names;
  if (!manifest.is_object()) return names;
  for (const char* key : {"dependencies", "devDependencies"})
    if (manifest.contains(key) && manifest[key].is_object())
      for (const auto& item : manifest[key].items()) names.push_back(item.key());
  return names;
}

// The first link under `root` (the root itself included) that leads out of `project`, if any. Served folders
// follow links, so one that leads out would hand files outside the project to the browser.
std::optional<fs::path> link_out_of(const fs::path& root, const fs::path& project) {
  // weakly_canonical resolves links in the existing part of the path, so a link's target, not its
  // own location, is compared.
  const fs::path inside = fs::weakly_canonical(project);
  auto outside = [&](const fs::path& p) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(p, ec);
    // A path that cannot be resolved counts as outside.
    if (ec) return true;
    auto rel = target.lexically_relative(inside);
    // An empty relative path (no common root) or one starting with ".." is outside. The project
    // folder itself gives ".", which counts as inside.
    return rel.empty() || *rel.begin() == "..";
  };
  if (outside(root)) return root;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Only symlinks are tested. The iterator does not follow directory links, so their contents
    // are not walked.
    if (it->is_symlink() && outside(it->path())) return it->path();
  }
  return std::nullopt;
}

// Returns a static site only when no link leads out; otherwise the result is an error site naming
// the first such link.
FoundSite checked_static(const fs::path& project, const fs::path& root, std::string log) {
  if (auto link = link_out_of(root, project))
    return {"error", root.string(), "a link leads out of the project: " + link->string()};
  return {"static", root.string(), std::move(log)};
}

}  // namespace

// The field list used by record_to_json and record_from_json; the FoundSite pointer argument only
// selects this overload.
const sdk::Record<FoundSite>& record_of(const FoundSite*) {
  static const sdk::Record<FoundSite> r("FoundSite", {sdk::field("kind", &FoundSite::kind),
                                                      sdk::field("root", &FoundSite::root),
                                                      sdk::field("log", &FoundSite::log)});
  return r;
}
void to_json(Json& j, const FoundSite& v) { j = sdk::record_to_json(v); }
void from_json(const Json& j, FoundSite& v) { sdk::record_from_json(j, v, "site"); }

// Binds port 0 on loopback so the system picks a free port, reads the chosen port back, then
// closes the socket.
int _free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw py::OSError(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    throw py::OSError(std::string("bind: ") + std::strerror(err));
  }
  ::close(fd);
  // sin_port is in network byte order.
  return ntohs(addr.sin_port);
}

// Runs cmd in cwd and returns the exit code with the last 4000 characters of stdout followed by
// stderr. Only an empty command throws. A missing folder, a failure to start or a timeout comes
// back as code 1 with a message.
std::pair<int, std::string> _run(const std::vector<std::string>& cmd, const fs::path& cwd, int64_t timeout) {
  if (cmd.empty()) throw py::ValueError("empty command");
  if (!fs::is_directory(cwd)) return {1, "chdir " + cwd.string() + ": no such folder"};
  qov::proc::Options options;
  options.argv = cmd;
  options.cwd = cwd;
  options.scrub_secrets = true;
  options.timeout = std::chrono::seconds(timeout);
  // Only the last 4000 characters are kept: each stream holds its tail (and head) within a small cap, so a child
  // that prints gigabytes costs no more memory than one that prints a page.
  options.output_cap = kCaptureCap;
  auto outcome = qov::proc::run(options);
  if (!outcome) return {1, outcome.error().message()};
  if (outcome->timed_out) {
    std::string line;
    for (const auto& a : cmd) line += (line.empty() ? "" : " ") + a;
    return {1, "Command '" + line + "' timed out after " + std::to_string(timeout) + " seconds"};
  }
  int code = outcome->exit_code;
  // A child killed by a signal reports the negated signal number, e.g. -9 for SIGKILL.
  if (code < 0 && outcome->term_signal > 0) code = -outcome->term_signal;
  // stdout comes first, then stderr, not interleaved, so lines from the two streams are not in
  // time order.
  return {code, last_chars(outcome->out + outcome->err, kKeptChars)};
}

FoundSite find_site(const fs::path& cwd) {
  std::vector<fs::path> subs;
  // Entries starting with "." or "node_modules" are skipped, and only directories are kept.
  for (const auto& entry : fs::directory_iterator(cwd)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".", 0) == 0 || name.rfind("node_modules", 0) == 0) continue;
    if (entry.is_directory()) subs.push_back(entry.path());
  }
  // Sorted by name, so the first matching subfolder is the same on every run.
  std::sort(subs.begin(), subs.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<fs::path> candidates;
  // The project folder comes first, then its subfolders; Expo apps are never candidates.
  if (!is_expo(cwd)) candidates.push_back(cwd);
  for (const auto& sub : subs)
    if (!is_expo(sub)) candidates.push_back(sub);

  std::optional<fs::path> package;
  Json manifest;
  for (const auto& c : candidates) {
    if (!fs::exists(c / "package.json")) continue;
    Json m = read_manifest(c / "package.json");
    // The project folder's own package.json is taken even without a build script; a subfolder's is
    // taken only with one.
    if (c == cwd || has_build_script(m)) {
      package = c;
      manifest = std::move(m);
      break;
    }
  }
  if (!package) {
    // Without a package, the first candidate holding index.html is served as it is.
    for (const auto& c : candidates)
      if (fs::exists(c / "index.html")) return checked_static(cwd, c, "");
    return {"error", cwd.string(), "no index.html and no package.json"};
  }
  const fs::path& pkg = *package;
  auto names = dependency_names(manifest);
  // Both npm steps use _run's bounded output and the 900-second limit. A failure returns an error
  // site with the tail of npm's output.
  auto [install_code, install_out] = _run({"npm", "install", "--no-audit", "--no-fund"}, pkg, kBuildTimeout);
  if (install_code != 0) return {"error", pkg.string(), "npm install failed\n" + install_out};
  auto [build_code, build_out] = _run({"npm", "run", "build"}, pkg, kBuildTimeout);
  if (build_code != 0) return {"error", pkg.string(), "npm run build failed\n" + build_out};
  bool next = std::find(names.begin(), names.end(), "next") != names.end();
  // A project depending on "next" with no out folder is served by npm run start. symlink_status
  // also counts a dangling out link as present.
  if (next && !fs::exists(fs::symlink_status(pkg / "out"))) return {"next", pkg.string(), build_out};
  // The first of dist, out, build and public that holds an index.html wins.
  for (const char* out : {"dist", "out", "build", "public"})
    if (fs::exists(pkg / out / "index.html")) return checked_static(cwd, pkg / out, build_out);
  return {"error", pkg.string(), "built, but no index.html in dist/out/build\n" + build_out};
}

namespace {

// Non-blocking connect to loopback. An immediate refusal returns false at once; a pending connect
// gets `timeout` to finish, and its SO_ERROR decides.
bool connects(int port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // poll returning 0 (time out) or -1 leaves ok false.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      ok = err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

Served::Served(const FoundSite& site) {
  int port = _free_port();
  qov::proc::Options options;
  options.cwd = site.root;
  options.scrub_secrets = true;
  options.stdout_to = qov::proc::Redirect::discard();
  options.stderr_to = qov::proc::Redirect::discard();
  if (site.kind == "next")
    options.argv = {"npm", "run", "start", "--", "-p", std::to_string(port), "-H", "127.0.0.1"};
  else
    options.argv = {"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"};
  // Checked after the port is picked and before spawning, so a missing root throws
  // FileNotFoundError and starts no child process.
  if (!fs::is_directory(site.root)) throw py::FileNotFoundError("no such folder: " + site.root);
  auto pid = qov::proc::spawn(options);
  if (!pid) throw py::FileNotFoundError(pid.error().message());
  pid_ = *pid;
  url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Each try also looks at the child: a server that has died will never answer.
  for (int i = 0; i < kReadyTries; ++i) {
    if (connects(port, 500ms)) {
      ready_ = true;
      break;
    }
    if (!qov::proc::group_alive(pid_)) break;
    // A wait for an event, not a fixed pause: it keeps its real length when tests shorten the capture's pauses.
    std::this_thread::sleep_for(500ms);
  }
  // An unanswered server is not an error: the object still exists, with ready_ false and url_ set.
  if (!ready_) qov::log::get("qov.deliver").warning("the site server on " + url_ + " did not answer");
}

// terminate_group's result is ignored. waitpid then reaps the child, retrying on EINTR.
Served::~Served() {
  (void)qov::proc::terminate_group(pid_, 5000ms);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Heap-allocated, so the caller decides when the destructor stops the server.
std::unique_ptr<Served> _serve(const FoundSite& site) { return std::make_unique<Served>(site); }

}  // namespace core::assistant::deliver
