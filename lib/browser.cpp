/*
 * Drives a headless Chromium child over two pipes that carry NUL-terminated JSON commands and
 * replies, and builds pages on top of it. Browser::launch starts the process group and a reader
 * thread running Impl::read_loop. Callers' threads send commands with Impl::send and block on a
 * shared condition variable until the reader files the matching reply by id. Events without an id
 * are routed through the sessions map to their Page::State, where they update frame-loading sets,
 * feed screencast frames to a Recorder, answer paused requests and call the console callback.
 * Impl::mu guards replies, sessions and every page state, while write_mu keeps whole messages from
 * interleaving on the pipe.
 */
#include "lib/browser.h"
#include "lib/json.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "lib/fs.h"
#include "lib/log.h"
#include "lib/process.h"
#include "lib/py/errors.h"

namespace qov::browser {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Multiplier that pause_ms applies to every fixed pause; atomic because tests may change it while
// other threads are pausing.
std::atomic<double> g_wait_scale{1.0};

// The recorder's encoder, at a fixed path so that a PATH without ffmpeg (no conversion) still records.
constexpr const char* kRecorderProgram = "/usr/bin/ffmpeg";

const log::Logger& logger() { return log::get("qov.browser"); }

// Chromium sends standard base64, so '+' and '/' are rewritten to '-' and '_' for the URL-alphabet
// decoder; text the decoder rejects throws.
std::string base64_decode(std::string_view text) {
  std::string url(text);
  for (char& c : url) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  auto bytes = qov::fs::base64url_decode(url);
  if (!bytes) throw py::RuntimeError("the browser sent data that is not base64");
  return *bytes;
}

// write may take only part of the data, so this loops until every byte is out; EINTR retries and
// other errors throw. With SIGPIPE ignored, a closed reader surfaces here as EPIPE instead of a
// signal.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw py::RuntimeError(std::string("write to the browser: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// A child in its own process group, with `fds` (child descriptor -> our descriptor) as its descriptors 0 and up;
// descriptors not named are /dev/null for 0-2 and closed above. Returns the child's pid.
pid_t start_child(const std::vector<std::string>& argv, const std::map<int, int>& fds, bool scrub) {
  // execve does not search PATH, so the name is resolved here and args[0] is replaced by the full
  // path.
  auto exe = proc::find_executable(argv.at(0));
  if (!exe) throw py::RuntimeError("exec: \"" + argv[0] + "\": executable file not found in $PATH");
  proc::Options env_options;
  env_options.scrub_secrets = scrub;
  auto env = proc::child_environment(env_options);
  if (!env) throw py::RuntimeError(env.error().message());
  // cargv and cenv point into args and *env, which are locals that stay alive through the execve
  // below.
  std::vector<char*> cargv, cenv;
  std::vector<std::string> args = argv;
  args[0] = exe->string();
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : *env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw py::RuntimeError(std::string("fork: ") + std::strerror(errno));
  // The child resets its signal mask and every handler to default, because both are inherited
  // across fork and exec (this process ignores SIGPIPE, for example). Both child and parent call
  // setpgid, so the group exists whichever of them runs first.
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    // Move our descriptors out of the way first, so that placing one never overwrites another.
    std::map<int, int> high;
    // F_DUPFD returns the lowest free descriptor at 100 or above. Example: with {3 -> to_child[0],
    // 4 -> from_child[1]} and from_child[1] equal to 3, placing descriptor 3 first would destroy
    // from_child[1] before it reached 4.
    for (auto [child_fd, ours] : fds) high[child_fd] = fcntl(ours, F_DUPFD, 100);
    int null_fd = ::open("/dev/null", O_RDWR);
    int top = 2;
    // Descriptors 0-2 become /dev/null first, and any of them named in fds is then replaced by the
    // loop below, as the recorder's stdin is.
    for (int i = 0; i <= 2; ++i) ::dup2(null_fd, i);
    // dup2 leaves the new descriptor without close-on-exec, so placed descriptors survive execve
    // while the O_CLOEXEC pipe ends do not. top tracks the highest placed number, and everything
    // above it is closed.
    for (auto [child_fd, h] : high) {
      ::dup2(h, child_fd);
      top = std::max(top, child_fd);
    }
    ::syscall(SYS_close_range, top + 1, ~0U, 0);
    ::execve(cargv[0], cargv.data(), cenv.data());
    // Reached only when execve fails. _exit skips the atexit handlers and stdio buffers inherited
    // through fork.
    _exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

// Stops the child's whole group within the grace period, then reaps the child so it leaves no
// zombie. A pid of 0 or less means nothing was started, and errors from terminate_group are
// ignored.
void stop_child_group(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  (void)proc::terminate_group(pid, grace);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Screencast frames piped into ffmpeg at a steady rate: the latest frame is repeated on every tick, so the film
// keeps real time even when the page does not change.
class Recorder {
 public:
  // Frames per second fed to ffmpeg; the ticker writes one frame every 1000 / 10 = 100 ms.
  static constexpr int kFps = 10;

  // ffmpeg reads JPEG images from its stdin (the pipe's read end, placed as descriptor 0), scales
  // them to width x height and encodes VP8 into file. Our copy of the read end is closed once the
  // child has it, so ffmpeg sees end of input when fd_ closes.
  Recorder(const stdfs::path& file, int width, int height) {
    const stdfs::path ffmpeg = kRecorderProgram;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw py::RuntimeError("pipe for the recorder");
    std::vector<std::string> argv = {ffmpeg.string(), "-loglevel", "error", "-y", "-f", "image2pipe",
                                     "-framerate", std::to_string(kFps), "-c:v", "mjpeg", "-i", "-",
                                     "-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                                ",format=yuv420p",
                                     "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M",
                                     // One encoder thread: libvpx's own thread pool made the encoder ten times
                                     // slower on a busy machine, so that closing a page waited for a backlog.
                                     "-threads", "1", file.string()};
    try {
      // Both pipe ends are closed on failure so no descriptor leaks when the child cannot start.
      pid_ = start_child(argv, {{0, p[0]}}, true);
    } catch (...) {
      ::close(p[0]);
      ::close(p[1]);
      throw;
    }
    ::close(p[0]);
    fd_ = p[1];
    // The ticker starts only after pid_ and fd_ are set, since tick writes to fd_.
    ticker_ = std::thread([this] { tick(); });
  }

  ~Recorder() { finish(); }

  // Keeps only the newest frame, so frames arriving faster than the tick replace each other
  // unwritten. It runs on the reader thread and only swaps under the lock, never waiting on the
  // pipe.
  void frame(std::string jpeg) {
    std::lock_guard<std::mutex> lock(mu_);
    latest_ = std::move(jpeg);
  }

  // Only the first call does the work; later calls, such as the destructor's after an explicit
  // finish, see stopping_ and return. The ticker is joined before fd_ closes, so it never writes
  // to a closed or reused descriptor, and the close gives ffmpeg end of input.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // ffmpeg ends by itself at the end of its input; a stuck one is stopped.
    auto until = Clock::now() + 60s;
    while (Clock::now() < until && proc::alive(pid_)) std::this_thread::sleep_for(20ms);
    // ffmpeg is polled every 20 ms for up to 60 s while it finishes the file; one still running
    // then is stopped with a 2 s grace, and the child is reaped in either case.
    stop_child_group(pid_, 2000ms);
  }

 private:
  // SIGPIPE is ignored process-wide, so a write after ffmpeg exits fails with an error, and that
  // error ends the ticker.
  void tick() {
    ::signal(SIGPIPE, SIG_IGN);
    auto next = Clock::now();
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      if (!latest_.empty()) {
        // The frame is copied and the lock released during the write, so frame() on the reader
        // thread never waits for the pipe. Nothing is written until the first frame arrives.
        std::string frame = latest_;
        lock.unlock();
        try {
          write_all(fd_, frame);
        } catch (const std::exception&) {
          lock.lock();
          return;
        }
        lock.lock();
      }
      // The deadline advances 100 ms from the previous deadline, not from now, so slow writes are
      // caught up. If a write takes 250 ms, the next two deadlines are already past and wait_until
      // returns at once, keeping ten frames per second of film.
      next += std::chrono::milliseconds(1000 / kFps);
      cv_.wait_until(lock, next, [this] { return stopping_; });
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  // Guards latest_ and stopping_; fd_ is used only by the ticker until finish has joined it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string latest_;
  bool stopping_ = false;
  std::thread ticker_;
};

namespace {

// Decides whether evaluate should call the text. "async (a) => a" drops "async", matches the
// balanced "(a)" and finds "=>". "x => 1" matches the name x. "(1 + 2)" fails because nothing
// after ")" starts with "=>". "function f() {}" matches at once.
bool looks_like_function(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  // "async" counts only when followed by a space or "(", so a name such as "asyncLoad => 1" keeps
  // its whole name.
  if (s.rfind("async", 0) == 0 && s.size() > 5 && (std::isspace(static_cast<unsigned char>(s[5])) || s[5] == '(')) {
    s.remove_prefix(5);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  }
  if (s.rfind("function", 0) == 0) return true;
  size_t i = 0;
  if (!s.empty() && s[0] == '(') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '(') ++depth;
      if (s[i] == ')' && --depth == 0) break;
    }
    // Unbalanced parentheses run to the end of the text and mean it is not a function.
    if (i == s.size()) return false;
    ++i;
  } else {
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$')) ++i;
    if (i == 0) return false;
  }
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i).rfind("=>", 0) == 0;
}

// A JSON string literal is also a valid JavaScript string literal, so selectors and values are
// embedded in scripts with their quotes and backslashes escaped.
std::string js_string(const std::string& text) { return Json(text).dump(); }

}  // namespace

// Example: pause_ms(500) with a scale of 0.1 sleeps 50 ms (50000 µs); a scale of 0 or a negative
// product skips the sleep.
void pause_ms(double ms) {
  double scaled = ms * g_wait_scale.load();
  if (scaled > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(scaled * 1000)));
}
void set_wait_scale(double scale) { g_wait_scale = scale; }
double wait_scale() { return g_wait_scale.load(); }

// State shared by a Page and the reader thread; each field the reader touches is read or written
// under browser->mu.
struct Page::State {
  std::shared_ptr<Browser::Impl> browser;
  std::string context_id, target_id, session, main_frame;
  // Frame ids between their frameStartedLoading and frameStoppedLoading events.
  std::set<std::string> loading_frames;
  // Loader ids of main-frame navigations that reached the networkIdle lifecycle event; goto_url
  // waits for its own loader to appear here.
  std::set<std::string> idle_loaders;
  std::function<void(const ConsoleMessage&)> on_console;
  std::function<std::string(const std::string&)> judge;
  std::unique_ptr<Recorder> recorder;
  stdfs::path record_dir;
  // Set by close under the lock, so close runs only once.
  bool closed = false;
};

// Shared by the Browser and every Page::State; the reader thread holds only a raw pointer, and
// close joins that thread.
struct Browser::Impl {
  pid_t pid = -1;
  int to_fd = -1, from_fd = -1;
  stdfs::path profile;
  std::thread reader;
  std::mutex mu;        // replies, sessions and page states
  std::mutex write_mu;  // one message at a time into the pipe
  std::condition_variable cv;
  int next_id = 1;
  // Ids at or above this mark belong to post(), and dispatch drops their answers; send's ids count
  // up from 1 below it.
  static constexpr int kAckIds = 1'000'000'000;
  int next_ack = 0;
  std::map<int, Json> replies;
  std::map<std::string, std::weak_ptr<Page::State>> sessions;
  bool dead = false;

  // The id is taken under mu, but the message is written under write_mu only, so the reader can
  // keep filing replies during the write. The caller then sleeps on cv until its reply is filed or
  // the reader marks the browser dead. Running out of time throws TimeoutError, a dead browser
  // without the reply throws RuntimeError, and a reply carrying "error" throws its message.
  Json send(const std::string& method, Json params = Json::object(), const std::string& session = "",
            std::chrono::milliseconds timeout = 60s) {
    int id;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (dead) throw py::RuntimeError("the browser has closed");
      id = next_id++;
    }
    Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    std::string text = msg.dump();
    // Each message on the pipe ends with a NUL byte, which read_loop uses to split messages.
    text.push_back('\0');
    {
      std::lock_guard<std::mutex> lock(write_mu);
      write_all(to_fd, text);
    }
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, timeout, [&] { return dead || replies.count(id) > 0; }))
      throw py::TimeoutError(method + ": no answer from the browser within " +
                             std::to_string(timeout.count()) + " ms");
    if (!replies.count(id)) throw py::RuntimeError(method + ": the browser has closed");
    Json reply = std::move(replies[id]);
    replies.erase(id);
    if (reply.contains("error"))
      throw py::RuntimeError(method + ": " + reply["error"].value("message", std::string("failed")));
    return reply.value("result", Json::object());
  }

  // Runs on the reader thread until the pipe gives end of file or an error. Each complete
  // NUL-terminated message is parsed and dispatched, and text that is not JSON is dropped. An
  // unfinished tail stays in buffer: reading "A\0B" dispatches A and keeps "B".
  void read_loop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(from_fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nul; (nul = buffer.find('\0', start)) != std::string::npos; start = nul + 1) {
        Json msg = qov::parse_json(std::string_view(buffer).substr(start, nul - start));
        if (!msg.is_discarded()) dispatch(std::move(msg));
      }
      buffer.erase(0, start);
    }
    // Once the pipe ends no reply can come, so dead is set and every waiter is woken to throw.
    std::lock_guard<std::mutex> lock(mu);
    dead = true;
    cv.notify_all();
  }

  // Replies are filed by id for send. Events are routed by sessionId, and events for unknown or
  // closed sessions are dropped. The locked shared_ptr keeps the page state alive for the rest of
  // the call even if its Page goes away meanwhile.
  void dispatch(Json msg) {
    if (msg.contains("id")) {
      std::lock_guard<std::mutex> lock(mu);
      int id = msg["id"].get<int>();
      // Answers to post() stop here so they never pile up in replies.
      if (id >= kAckIds) return;
      replies[id] = std::move(msg);
      cv.notify_all();
      return;
    }
    const std::string method = msg.value("method", std::string());
    const Json& params = msg.contains("params") ? msg["params"] : Json::object();
    std::shared_ptr<Page::State> page;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = sessions.find(msg.value("sessionId", std::string()));
      if (it != sessions.end()) page = it->second.lock();
    }
    if (!page) return;
    std::optional<ConsoleMessage> console;
    std::function<void(const ConsoleMessage&)> callback;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Page state changes under mu because goto_url and wait_frame_load read the same sets in
      // their wait predicates.
      if (method == "Page.lifecycleEvent") {
        // Only the main frame's networkIdle counts; subframes and other lifecycle events are
        // ignored.
        if (params.value("name", "") == "networkIdle" && params.value("frameId", "") == page->main_frame)
          page->idle_loaders.insert(params.value("loaderId", ""));
      } else if (method == "Page.frameStartedLoading") {
        page->loading_frames.insert(params.value("frameId", ""));
      } else if (method == "Page.frameStoppedLoading") {
        page->loading_frames.erase(params.value("frameId", ""));
      } else if (method == "Runtime.consoleAPICalled") {
        std::string type = params.value("type", "log");
        std::string text;
        // Arguments are joined with spaces: string values as they are, other values as JSON, and
        // arguments without a value by their description or else their type. Example:
        // console.log("n", 3) gives "n 3".
        for (const auto& arg : params.value("args", Json::array())) {
          if (!text.empty()) text += " ";
          if (arg.contains("value"))
            text += arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
          else
            text += arg.value("description", arg.value("type", ""));
        }
        console = ConsoleMessage{type == "warning" ? "warning" : type, text};
      } else if (method == "Runtime.exceptionThrown") {
        const Json details = params.value("exceptionDetails", Json::object());
        std::string text = details.value("text", "");
        // The exception's description, when present, replaces the shorter text.
        if (details.contains("exception") && details["exception"].contains("description"))
          text = details["exception"]["description"].get<std::string>();
        console = ConsoleMessage{"error", text};
      } else if (method == "Log.entryAdded") {
        const Json entry = params.value("entry", Json::object());
        console = ConsoleMessage{entry.value("level", "info"), entry.value("text", "")};
      } else if (method == "Page.screencastFrame") {
        if (page->recorder) page->recorder->frame(base64_decode(params.value("data", "")));
      }
      // The callback is copied under the lock, so on_console can replace it while this call runs
      // the old one.
      callback = page->on_console;
    }
    // Waits for a load, network idle or a frame stopping read the page's state under this lock.
    cv.notify_all();
    // Each screencast frame is acknowledged with its own number (params.sessionId). The ack uses
    // post because this reader thread cannot wait for replies it would itself have to read.
    if (method == "Page.screencastFrame") {
      post("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}}, page->session);
    } else if (method == "Fetch.requestPaused") {
      // The judge runs outside the lock. An exception from it counts as a blocking reason (its
      // message), and with no judge every request continues.
      std::function<std::string(const std::string&)> judge;
      {
        std::lock_guard<std::mutex> lock(mu);
        judge = page->judge;
      }
      const std::string request_id = params.value("requestId", "");
      const std::string url = params.value("request", Json::object()).value("url", "");
      std::string reason;
      try {
        reason = judge ? judge(url) : std::string();
      } catch (const std::exception& e) {
        reason = e.what();
      }
      if (reason.empty()) {
        post("Fetch.continueRequest", {{"requestId", request_id}}, page->session);
      } else {
        logger().info("blocked " + url + ": " + reason);
        post("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, page->session);
      }
    }
    // The console callback runs last, outside the lock.
    if (console && callback) callback(*console);
  }

  // Sends a command without waiting: its answer is dropped on arrival. For the reader thread, which cannot wait.
  void post(const std::string& method, Json params, const std::string& session) {
    // The id is assigned under mu below. The write is best effort: a failure is ignored, since the
    // reader thread has no caller to tell.
    Json msg = {{"id", 0}, {"method", method}, {"params", std::move(params)}, {"sessionId", session}};
    {
      std::lock_guard<std::mutex> lock(mu);
      msg["id"] = kAckIds + next_ack++;
    }
    std::string text = msg.dump();
    text.push_back('\0');
    std::lock_guard<std::mutex> lock(write_mu);
    try {
      write_all(to_fd, text);
    } catch (const std::exception&) {
    }
  }

  // pid is swapped for -1 under the lock, so only the first call goes on. Order matters: ask
  // Browser.close, stop the group, close our write end, then join the reader, whose read ends once
  // the browser's side of the pipe is gone. from_fd closes only after the join, so the reader
  // never reads a closed descriptor. The profile folder is removed last.
  void close() {
    pid_t group;
    {
      std::lock_guard<std::mutex> lock(mu);
      group = pid;
      pid = -1;
    }
    if (group <= 0) return;
    try {
      // Browser.close gets 5 s, and a failure is ignored because the group is stopped anyway.
      if (!dead) send("Browser.close", Json::object(), "", 5s);
    } catch (const std::exception&) {
    }
    stop_child_group(group, 5000ms);
    if (to_fd >= 0) ::close(to_fd);
    to_fd = -1;
    if (reader.joinable()) reader.join();
    if (from_fd >= 0) ::close(from_fd);
    from_fd = -1;
    std::error_code ec;
    stdfs::remove_all(profile, ec);
  }
};

Browser::Browser(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Browser::~Browser() { close(); }
void Browser::close() {
  if (impl_) impl_->close();
}
int Browser::process_group() const { return impl_ ? impl_->pid : 0; }

// Makes a profile folder under /tmp and starts Chromium with the command pipe as its descriptor 3
// and the answer pipe as descriptor 4. A Browser.getVersion round trip must succeed before the
// Browser is returned.
std::unique_ptr<Browser> Browser::launch() {
  auto impl = std::make_shared<Impl>();
  char tmpl[] = "/tmp/qov-chromium-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw py::RuntimeError("could not make a browser profile folder");
  impl->profile = tmpl;
  // QOV_CHROMIUM, when set and not empty, replaces "chromium".
  const char* configured = std::getenv("QOV_CHROMIUM");
  std::vector<std::string> argv = {configured && *configured ? configured : "chromium",
                                   "--headless=new",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + impl->profile.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-gpu",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--mute-audio",
                                   "--hide-scrollbars",
                                   "--password-store=basic"};
  if (::geteuid() == 0) {
    logger().warning("running as root: Chromium starts without its sandbox");
    argv.push_back("--no-sandbox");
  }
  argv.push_back("about:blank");
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
    throw py::RuntimeError("pipe for the browser");
  try {
    impl->pid = start_child(argv, {{3, to_child[0]}, {4, from_child[1]}}, true);
  } catch (...) {
    // On failure all four pipe ends and the profile folder are removed, so nothing is left behind.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    std::error_code ec;
    stdfs::remove_all(impl->profile, ec);
    throw;
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The ends handed to the child are closed here, so the reader sees end of file once Chromium's
  // copy is gone.
  impl->to_fd = to_child[1];
  impl->from_fd = from_child[0];
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored process-wide so writing to an exited browser fails in write_all rather than
  // killing the process.
  impl->reader = std::thread([raw = impl.get()] { raw->read_loop(); });
  // The Browser exists before the probe, so on failure its close stops the group and removes the
  // profile.
  std::unique_ptr<Browser> browser(new Browser(impl));
  try {
    impl->send("Browser.getVersion", Json::object(), "", 60s);
  } catch (const std::exception& e) {
    browser->close();
    throw py::RuntimeError(std::string("Chromium did not start: ") + e.what());
  }
  return browser;
}

// The Page is made right after the context exists, so if a later command throws, its destructor
// disposes the context. The session is registered before the domains are enabled, so their first
// events reach this state.
std::unique_ptr<Page> Browser::new_page(const ContextOptions& options) {
  auto state = std::make_shared<Page::State>();
  state->browser = impl_;
  state->context_id = impl_->send("Target.createBrowserContext", {{"disposeOnDetach", true}})
                          .value("browserContextId", "");
  std::unique_ptr<Page> page(new Page(state));
  state->target_id = impl_->send("Target.createTarget", {{"url", "about:blank"},
                                                        {"browserContextId", state->context_id},
                                                        {"width", options.width},
                                                        {"height", options.height}})
                         .value("targetId", "");
  state->session = impl_->send("Target.attachToTarget", {{"targetId", state->target_id}, {"flatten", true}})
                       .value("sessionId", "");
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->sessions[state->session] = state;
  }
  const std::string& s = state->session;
  impl_->send("Page.enable", Json::object(), s);
  impl_->send("Page.setLifecycleEventsEnabled", {{"enabled", true}}, s);
  impl_->send("Runtime.enable", Json::object(), s);
  impl_->send("Log.enable", Json::object(), s);
  impl_->send("Network.enable", Json::object(), s);
  impl_->send("Emulation.setDeviceMetricsOverride", {{"width", options.width},
                                                     {"height", options.height},
                                                     {"deviceScaleFactor", options.scale},
                                                     {"mobile", options.mobile}},
              s);
  if (options.touch) impl_->send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}}, s);
  // The main frame id is what goto_url's networkIdle events are matched against.
  Json tree = impl_->send("Page.getFrameTree", Json::object(), s);
  state->main_frame = tree["frameTree"]["frame"].value("id", "");
  // Recording needs ffmpeg at its fixed path; when it is missing, the page still opens unrecorded
  // and a warning is logged.
  if (!options.record_dir.empty() && !stdfs::exists(kRecorderProgram)) {
    logger().warning(std::string("no recording: ") + kRecorderProgram + " is missing");
  } else if (!options.record_dir.empty()) {
    stdfs::create_directories(options.record_dir);
    int w = options.record_width > 0 ? options.record_width : options.width;
    int h = options.record_height > 0 ? options.record_height : options.height;
    state->record_dir = options.record_dir;
    char name[64];
    std::snprintf(name, sizeof name, "page-%d.webm", impl_->pid);
    auto recorder = std::make_unique<Recorder>(options.record_dir / name, w, h);
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      // Installed under mu because dispatch reads page->recorder on the reader thread.
      state->recorder = std::move(recorder);
    }
    // Frames come as JPEG at quality 80, capped to the record size; dispatch acknowledges each
    // one.
    impl_->send("Page.startScreencast",
                {{"format", "jpeg"}, {"quality", 80}, {"maxWidth", w}, {"maxHeight", h}, {"everyNthFrame", 1}}, s);
  }
  return page;
}

Page::Page(std::shared_ptr<State> state) : state_(std::move(state)) {}
// Errors are swallowed so a failed close never escapes the destructor.
Page::~Page() {
  try {
    close();
  } catch (const std::exception&) {
  }
}

void Page::on_console(std::function<void(const ConsoleMessage&)> callback) {
  std::lock_guard<std::mutex> lock(state_->browser->mu);
  state_->on_console = std::move(callback);
}

// Fetch.enable with the pattern "*" pauses every request of this session until dispatch continues
// or fails it.
void Page::on_request(std::function<std::string(const std::string& url)> judge) {
  {
    std::lock_guard<std::mutex> lock(state_->browser->mu);
    state_->judge = std::move(judge);
  }
  state_->browser->send("Fetch.enable", {{"patterns", Json::array({Json{{"urlPattern", "*"}}})}}, state_->session);
}

// The deadline is taken before navigating, so the command and the idle wait share one timeout:
// with 30 s, a navigate taking 2 s leaves 28 s for idle.
void Page::goto_url(const std::string& url, std::chrono::milliseconds timeout) {
  auto& b = *state_->browser;
  auto until = Clock::now() + timeout;
  Json result = b.send("Page.navigate", {{"url", url}}, state_->session, timeout);
  if (result.contains("errorText") && !result["errorText"].get<std::string>().empty())
    throw py::RuntimeError(result["errorText"].get<std::string>() + " at " + url);
  std::string loader = result.value("loaderId", "");
  if (loader.empty()) return;  // a move inside the same document
  std::unique_lock<std::mutex> lock(b.mu);
  // Waits until a main-frame networkIdle event names this navigation's loader; events for older
  // loaders do not count. A dead browser ends the wait and throws below.
  if (!b.cv.wait_until(lock, until, [&] { return b.dead || state_->idle_loaders.count(loader) > 0; }))
    throw py::TimeoutError("Timeout " + std::to_string(timeout.count()) + "ms exceeded while loading " + url);
  if (b.dead) throw py::RuntimeError("the browser has closed");
}

// A function text is wrapped as "(text\n)()"; the newline keeps a trailing line comment from
// swallowing ")()". awaitPromise resolves promises, and returnByValue brings the value back as
// JSON.
Json Page::evaluate(const std::string& script) {
  std::string expression = looks_like_function(script) ? "(" + script + "\n)()" : script;
  Json result = state_->browser->send(
      "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
      state_->session);
  if (result.contains("exceptionDetails")) {
    const Json& d = result["exceptionDetails"];
    std::string text = d.value("text", "script failed");
    if (d.contains("exception") && d["exception"].contains("description"))
      text = d["exception"]["description"].get<std::string>();
    throw py::RuntimeError(text);
  }
  const Json& r = result["result"];
  // A result without a value, such as undefined, comes back as null.
  return r.contains("value") ? r["value"] : Json(nullptr);
}

// The PNG arrives base64-encoded in "data" and is written with mode 0644; a failed write throws
// OSError.
void Page::screenshot(const std::filesystem::path& path) {
  Json result = state_->browser->send("Page.captureScreenshot", {{"format", "png"}}, state_->session);
  std::string png = base64_decode(result.value("data", ""));
  auto st = qov::fs::write_file(path, png, 0644);
  if (!st) throw py::OSError(st.error().message());
}

std::vector<std::string> Page::frames() {
  Json tree = state_->browser->send("Page.getFrameTree", Json::object(), state_->session)["frameTree"];
  std::vector<std::string> out;
  // Preorder walk: the root (the main frame) comes first, and each frame precedes its children.
  std::function<void(const Json&)> walk = [&](const Json& node) {
    out.push_back(node["frame"].value("id", ""));
    for (const auto& child : node.value("childFrames", Json::array())) walk(child);
  };
  walk(tree);
  return out;
}

// Returns at once for a frame that is not loading, including an unknown id, and when the browser
// is dead.
void Page::wait_frame_load(const std::string& frame_id, std::chrono::milliseconds timeout) {
  auto& b = *state_->browser;
  std::unique_lock<std::mutex> lock(b.mu);
  if (!b.cv.wait_for(lock, timeout, [&] { return b.dead || state_->loading_frames.count(frame_id) == 0; }))
    throw py::TimeoutError("Timeout " + std::to_string(timeout.count()) + "ms exceeded waiting for a frame to load");
}

namespace {
// The script is true only when the first match exists, has nonzero width and height, and is
// neither visibility hidden nor display none.
std::string visible_js(const std::string& selector) {
  return "(() => { const e = document.querySelector(" + js_string(selector) +
         "); if (!e) return false; const r = e.getBoundingClientRect(); const s = getComputedStyle(e); "
         "return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'; })()";
}
}  // namespace

// Polls every 50 ms until the deadline and checks at least once, so a timeout of 0 still succeeds
// for an element that is already visible.
void Page::wait_for_selector(const std::string& selector, std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  for (;;) {
    if (evaluate(visible_js(selector)) == Json(true)) return;
    if (Clock::now() >= until)
      throw py::TimeoutError("Timeout " + std::to_string(timeout.count()) + "ms exceeded waiting for " + selector);
    std::this_thread::sleep_for(50ms);
  }
}

void Page::scroll_into_view(const std::string& selector, std::chrono::milliseconds timeout) {
  wait_for_selector(selector, timeout);
  evaluate("document.querySelector(" + js_string(selector) + ").scrollIntoView({block: 'center'})");
}

// The element's center, in viewport coordinates, is read after scrolling. The mouse then moves
// there and presses and releases the left button, each as a separate command.
void Page::click(const std::string& selector, std::chrono::milliseconds timeout) {
  scroll_into_view(selector, timeout);
  Json box = evaluate("(() => { const r = document.querySelector(" + js_string(selector) +
                      ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  double x = box.at(0).get<double>(), y = box.at(1).get<double>();
  auto& b = *state_->browser;
  b.send("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}, state_->session);
  for (const char* type : {"mousePressed", "mouseReleased"})
    b.send("Input.dispatchMouseEvent",
           {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}, state_->session);
}

// Sets the value through the prototype's value setter when there is one, otherwise by plain
// assignment, then fires bubbling input and change events.
void Page::fill(const std::string& selector, const std::string& value, std::chrono::milliseconds timeout) {
  wait_for_selector(selector, timeout);
  evaluate("(() => { const e = document.querySelector(" + js_string(selector) +
           "); e.focus(); const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value'); "
           "if (d && d.set) d.set.call(e, " + js_string(value) + "); else e.value = " + js_string(value) +
           "; e.dispatchEvent(new Event('input', {bubbles: true})); "
           "e.dispatchEvent(new Event('change', {bubbles: true})); })()");
}

void Page::type(const std::string& selector, const std::string& text, std::chrono::milliseconds delay,
                std::chrono::milliseconds timeout) {
  wait_for_selector(selector, timeout);
  evaluate("document.querySelector(" + js_string(selector) + ").focus()");
  // One character (code point) at a time.
  for (size_t i = 0; i < text.size();) {
    // j skips UTF-8 continuation bytes (10xxxxxx), so each insertText carries one whole code
    // point. Example: "é" is C3 A9; A9 & 0xC0 is 0x80, so both bytes go together.
    size_t j = i + 1;
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    state_->browser->send("Input.insertText", {{"text", text.substr(i, j - i)}}, state_->session);
    i = j;
    // Pauses only between characters, never after the last, through pause_ms so the wait scale
    // applies.
    if (i < text.size()) pause_ms(static_cast<double>(delay.count()));
  }
}

// An already ticked box is left alone, since a click would untick it.
void Page::check(const std::string& selector, std::chrono::milliseconds timeout) {
  const std::string checked = "document.querySelector(" + js_string(selector) + ").checked";
  if (evaluate(checked) == Json(true)) return;
  click(selector, timeout);
  if (evaluate(checked) != Json(true)) throw py::RuntimeError("the box " + selector + " did not become ticked");
}

void Page::select_option(const std::string& selector, const std::string& value, std::chrono::milliseconds timeout) {
  wait_for_selector(selector, timeout);
  // Only an option whose value matches exactly is chosen; when none does the script returns false,
  // which throws below.
  Json found = evaluate("(() => { const e = document.querySelector(" + js_string(selector) +
                        "); const o = [...e.options].find(o => o.value === " + js_string(value) +
                        "); if (!o) return false; e.value = o.value; "
                        "e.dispatchEvent(new Event('input', {bubbles: true})); "
                        "e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()");
  if (found != Json(true)) throw py::RuntimeError("no option " + value + " in " + selector);
}

std::string Page::url() {
  Json href = evaluate("location.href");
  return href.is_string() ? href.get<std::string>() : "";
}

// closed is set under the lock, so only the first call runs (the destructor calls close too). The
// screencast stops before the recorder finishes, so no new frames arrive. The recorder is moved
// out and the session erased under the lock, which stops dispatch routing events here. finish,
// which can wait a minute for ffmpeg, runs outside the lock so the reader thread keeps going.
void Page::close() {
  auto& b = *state_->browser;
  std::unique_ptr<Recorder> recorder;
  {
    std::lock_guard<std::mutex> lock(b.mu);
    if (state_->closed) return;
    state_->closed = true;
  }
  try {
    if (state_->recorder) b.send("Page.stopScreencast", Json::object(), state_->session, 10s);
  } catch (const std::exception&) {
  }
  {
    std::lock_guard<std::mutex> lock(b.mu);
    recorder = std::move(state_->recorder);
    b.sessions.erase(state_->session);
  }
  if (recorder) recorder->finish();
  try {
    b.send("Target.disposeBrowserContext", {{"browserContextId", state_->context_id}}, "", 10s);
  } catch (const std::exception&) {
  }
}

}  // namespace qov::browser
