/*
 * Runs the model's message loop on poll. Run watches three descriptors: the terminal input, which
 * KeyDecoder turns into messages; the wake pipe, written by deliver whenever a command or Send
 * adds to the shared inbox; and a signal pipe fed by onSignal. Each pass gathers decoded keys,
 * signal results and the inbox, hands each message to Update, and submits the returned commands to
 * a Pool whose threads grow on demand. Drawing waits for the frame interval, and after the loop
 * ends the ended flag and stopPool make late results and sleeps finish without effect.
 */
#include "internal/tui/toolkit/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "internal/tui/toolkit/keys.h"
#include "internal/tui/toolkit/renderer.h"

namespace qov::tui::toolkit {

// ---- the command pool ----------------------------------------------------------------------------------------

// Threads that run commands; one more is started whenever every thread is busy, so a command that waits long
// (a feed listener) never holds up the others. Idle threads wait for the next command.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;       // new work, or stop
  std::condition_variable sleep_cv;  // wakes sleepers when stopping
  std::deque<std::function<void()>> work;
  // Counts the threads waiting on cv; submit compares it with the queue length to choose between
  // waking a thread and starting a new one.
  int idle = 0;
  // Once this is set, submit refuses new work and workers return after their current job.
  bool stopped = false;
};

namespace {

// Holds the pool of the current thread, so SleepFor can tell a pool thread, whose sleep must end
// on stop, from any other thread.
thread_local Pool* t_pool = nullptr;

// Takes the pool by shared_ptr, so a detached worker keeps it alive after the Program is gone. The
// thread counts itself idle while it waits.
void worker(std::shared_ptr<Pool> pool) {
  t_pool = pool.get();
  std::unique_lock lock(pool->mu);
  while (true) {
    ++pool->idle;
    // stopPool clears the queue, so an empty queue after the wait means the pool was stopped.
    pool->cv.wait(lock, [&] { return pool->stopped || !pool->work.empty(); });
    --pool->idle;
    if (pool->work.empty()) return;  // stopped with nothing left
    auto job = std::move(pool->work.front());
    pool->work.pop_front();
    // The lock is released while the job runs so that submit and the other workers can proceed.
    lock.unlock();
    job();
    lock.lock();
    if (pool->stopped) return;
  }
}

void submit(const std::shared_ptr<Pool>& pool, std::function<void()> job) {
  std::lock_guard lock(pool->mu);
  if (pool->stopped) return;
  pool->work.push_back(std::move(job));
  // Wakes an idle thread only when the idle threads outnumber the jobs already queued ahead of
  // this one; otherwise a detached worker is started. Example: 2 idle and 3 queued after the push
  // gives 2 > 2, which fails, so a new thread starts.
  if (pool->idle > static_cast<int>(pool->work.size()) - 1) {
    pool->cv.notify_one();
  } else {
    std::thread(worker, pool).detach();
  }
}

// Dropped jobs never run, so their commands send nothing, and notify_all wakes both idle workers
// and SleepFor waiters.
void stopPool(const std::shared_ptr<Pool>& pool) {
  std::lock_guard lock(pool->mu);
  pool->stopped = true;
  pool->work.clear();
  pool->cv.notify_all();
  pool->sleep_cv.notify_all();
}

// ---- signals ---------------------------------------------------------------------------------------------------

std::atomic<int> g_signal_fd{-1};

// The handler only writes one byte to the pipe, which is an async-signal-safe call, and the loop
// reads that byte and acts on it.
void onSignal(int sig) {
  int fd = g_signal_fd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(fd, &b, 1);
  }
}

constexpr int kSignals[] = {SIGWINCH, SIGINT, SIGTERM, SIGTSTP, SIGCONT};

}  // namespace

// Null commands are dropped; a single remaining one is returned as is, and several are wrapped in
// a command returning BatchMsg, whose commands the loop submits one by one.
Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  for (auto& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return nullptr;
  if (kept.size() == 1) return kept[0];
  return [kept = std::move(kept)]() -> Msg { return BatchMsg{kept}; };
}

Cmd Quit() {
  return []() -> Msg { return QuitMsg{}; };
}

// Outside a pool thread this is a plain sleep that returns true. On a pool thread it waits on
// sleep_cv so stopPool can cut it short.
bool SleepFor(std::chrono::milliseconds d) {
  Pool* pool = t_pool;
  if (!pool) {
    std::this_thread::sleep_for(d);
    return true;
  }
  std::unique_lock lock(pool->mu);
  // wait_for returns the predicate, which is true when stopped, so the result is negated.
  return !pool->sleep_cv.wait_for(lock, d, [&] { return pool->stopped; });
}

Cmd Tick(std::chrono::milliseconds d, std::function<Msg()> fn) {
  return [d, fn = std::move(fn)]() -> Msg {
    // run drops an empty Msg, so a stopped tick delivers nothing.
    if (!SleepFor(d)) return {};
    return fn();
  };
}

// ---- the program -----------------------------------------------------------------------------------------------

struct Program::State {
  // mu guards inbox and ended; wake is a nonblocking pipe whose read end the loop polls.
  std::mutex mu;
  std::deque<Msg> inbox;
  int wake[2] = {-1, -1};
  bool ended = false;
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
  // The pipe closes only when the last owner releases the State, and that owner may be a pool job
  // holding it through weak.lock.
  ~State() {
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

void deliver(Program::State& st, Msg msg) {
  std::lock_guard lock(st.mu);
  // After the loop ends, messages are discarded, so nothing piles up in an inbox that nobody
  // reads.
  if (st.ended) return;
  st.inbox.push_back(std::move(msg));
  // One byte is enough to wake poll. The loop drains the pipe and then reads the whole inbox, so a
  // write that fails on a full pipe loses no message.
  if (st.wake[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(st.wake[1], &b, 1);
  }
}

}  // namespace

namespace {

class Terminal {
 public:
  Terminal(int in, int out) : in_(in), out_(out) {}
  bool IsTerminal() const { return ::isatty(in_) == 1; }
  // Saves the current settings, then turns off input translation, output processing, echo,
  // canonical mode and signal keys, so Ctrl+C arrives as a byte and a read returns after one byte.
  // It does nothing when the input is not a terminal or is already raw.
  void EnterRaw() {
    if (!IsTerminal() || raw_) return;
    if (::tcgetattr(in_, &saved_) != 0) return;
    termios t = saved_;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(in_, TCSAFLUSH, &t);
    raw_ = true;
  }
  void Restore() {
    if (!raw_) return;
    ::tcsetattr(in_, TCSAFLUSH, &saved_);
    raw_ = false;
  }
  // w and h stay unchanged when the size cannot be read or reports zero columns.
  void Size(int& w, int& h) const {
    winsize ws{};
    if (::ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
      w = ws.ws_col;
      h = ws.ws_row;
    }
  }

 private:
  int in_, out_;
  termios saved_{};
  bool raw_ = false;
};

// Retries on EINTR or EAGAIN after waiting up to 100 ms for the descriptor to become writable. Any
// other error ends the write with the rest left unwritten.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Program::Program(Model& model, ProgramOptions options)
    : model_(model), opt_(options), state_(std::make_shared<State>()) {
  // If the pipe cannot be made, both ends are -1; poll ignores a negative descriptor, and deliver
  // then only queues.
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) state_->wake[0] = state_->wake[1] = -1;
}

// Marks the state ended and stops the pool, so commands that are still running or sleeping send
// nothing further.
Program::~Program() {
  {
    std::lock_guard lock(state_->mu);
    state_->ended = true;
  }
  stopPool(state_->pool);
  // The wake pipe may still be written by a late command: it stays open as long as the state lives.
}

void Program::Send(Msg msg) { deliver(*state_, std::move(msg)); }

Status Program::Run() {
  Terminal term(opt_.in_fd, opt_.out_fd);
  const int out = opt_.out_fd;
  // Frames go through writeAll, so partial writes are retried until the whole frame is written.
  Renderer renderer([out](std::string_view s) { writeAll(out, s); });

  // Signals arrive through a pipe the loop watches.
  int sigpipe[2] = {-1, -1};
  struct sigaction old[std::size(kSignals)] {};
  // The previous handlers are saved in old so they can be put back after the loop, and SA_RESTART
  // makes most system calls interrupted by these signals resume.
  if (opt_.handle_signals && ::pipe2(sigpipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_signal_fd.store(sigpipe[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &old[i]);
  }

  // These mode switches pair with the SGR reports that KeyDecoder parses, and both strings stay
  // empty unless mouse_cell_motion is set.
  const std::string mouseOn = opt_.mouse_cell_motion ? "\x1b[?1002h\x1b[?1006h" : "";
  const std::string mouseOff = opt_.mouse_cell_motion ? "\x1b[?1002l\x1b[?1006l" : "";
  // setUp and tearDown run at start and end, and around a stop by SIGTSTP.
  auto setUp = [&] {
    term.EnterRaw();
    writeAll(out, "\x1b[?25l" + mouseOn);
  };
  auto tearDown = [&] {
    writeAll(out, mouseOff + "\x1b[?25h");
    term.Restore();
  };
  setUp();

  // Each command runs on the pool and holds only a weak pointer, so pending jobs do not keep the
  // State alive, and a result is delivered only if the State still exists.
  auto run = [this](const Cmd& cmd) {
    if (!cmd) return;
    std::weak_ptr<State> weak = state_;
    submit(state_->pool, [cmd, weak] {
      Msg m = cmd();
      if (!m.has_value()) return;
      if (auto st = weak.lock()) deliver(*st, std::move(m));
    });
  };

  int width = opt_.width, height = opt_.height;
  auto measure = [&] {
    // The terminal is asked only when no fixed width was given.
    if (opt_.width == 0) term.Size(width, height);
  };
  measure();
  renderer.SetSize(width, height);

  // Init's command is submitted and the first WindowSizeMsg queued, and the first view is drawn
  // before any message is handled.
  run(model_.Init());
  Send(WindowSizeMsg{width, height});
  renderer.Render(model_.View());

  KeyDecoder decoder;
  Status result;
  bool quit = false;
  // Frames are drawn at most every kFrame: a flood of messages is drawn as it stands then, not once per message.
  constexpr auto kFrame = std::chrono::milliseconds(16);
  auto lastFrame = std::chrono::steady_clock::now();
  bool dirty = false;
  while (!quit) {
    pollfd fds[3] = {{opt_.in_fd, POLLIN, 0}, {state_->wake[0], POLLIN, 0}, {sigpipe[0], POLLIN, 0}};
    // A pending partial sequence waits at most 50 ms for more bytes before it is flushed.
    int timeout = decoder.Pending() ? 50 : -1;
    if (dirty) {
      // While a frame is owed, poll wakes when that frame falls due. Example: 10 ms after the last
      // frame the timeout is 6 ms.
      auto due = lastFrame + kFrame - std::chrono::steady_clock::now();
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due).count());
      ms = std::max(ms, 0);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    int n = ::poll(fds, 3, timeout);
    // EINTR just starts another pass, while any other poll error ends the loop.
    if (n < 0 && errno != EINTR) break;
    std::vector<Msg> msgs;
    // A timeout with bytes still pending means no more are coming, so Flush turns them into keys
    // such as a lone "esc".
    if (n == 0 && decoder.Pending()) {
      for (auto& m : decoder.Flush()) msgs.push_back(std::move(m));
    }
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t r = ::read(opt_.in_fd, buf, sizeof buf);
      if (r > 0) {
        for (auto& m : decoder.Feed(std::string_view(buf, static_cast<size_t>(r)))) msgs.push_back(std::move(m));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The input has ended: nothing more can be typed, so the program ends rather than wait for ever.
        quit = true;
      }
    }
    if (n > 0 && (fds[2].revents & POLLIN)) {
      unsigned char sigs[64];
      ssize_t r = ::read(sigpipe[0], sigs, sizeof sigs);
      // Several signals may wait in the pipe, one byte each.
      for (ssize_t i = 0; i < r; ++i) {
        int sig = sigs[i];
        if (sig == SIGWINCH) {
          measure();
          renderer.SetSize(width, height);
          msgs.push_back(WindowSizeMsg{width, height});
        } else if (sig == SIGINT || sig == SIGTERM) {
          quit = true;
          // Example: SIGINT, signal 2, gives exit code 130.
          result = Error(sig == SIGINT ? "interrupted" : "terminated", 128 + sig);
        } else if (sig == SIGTSTP) {
          // Give the terminal back, stop, and take it again when continued.
          tearDown();
          renderer.Finish();
          // The default action is restored for one raise so the process really stops. When it is
          // continued, execution resumes here and the handler is put back.
          struct sigaction dfl {}, mine {};
          dfl.sa_handler = SIG_DFL;
          sigemptyset(&dfl.sa_mask);
          ::sigaction(SIGTSTP, &dfl, &mine);
          ::raise(SIGTSTP);
          ::sigaction(SIGTSTP, &mine, nullptr);
          // After a continue the terminal is taken back, measured again and fully repainted.
          setUp();
          measure();
          renderer.SetSize(width, height);
          renderer.Repaint();
          msgs.push_back(WindowSizeMsg{width, height});
        }
      }
    }
    // The wake bytes only serve to wake poll. They are drained so the next poll blocks, and the
    // inbox is read on every pass anyway.
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char drain[256];
      while (::read(state_->wake[0], drain, sizeof drain) > 0) {
      }
    }
    {
      // The inbox is moved into msgs under the lock and handled after it is released, so commands
      // can deliver while Update runs.
      std::lock_guard lock(state_->mu);
      while (!state_->inbox.empty()) {
        msgs.push_back(std::move(state_->inbox.front()));
        state_->inbox.pop_front();
      }
    }
    for (auto& m : msgs) {
      // Messages that come after a quit are dropped unhandled.
      if (quit) break;
      if (m.type() == typeid(QuitMsg)) {
        quit = true;
        break;
      }
      // A BatchMsg is unpacked here and never reaches Update.
      if (auto* b = std::any_cast<BatchMsg>(&m)) {
        for (auto& c : b->cmds) run(c);
        continue;
      }
      run(model_.Update(m));
      dirty = true;
    }
    // Draws only when a frame is due; otherwise the timeout above brings the loop back when it is.
    if (!quit && dirty && std::chrono::steady_clock::now() - lastFrame >= kFrame) {
      renderer.Render(model_.View());
      lastFrame = std::chrono::steady_clock::now();
      dirty = false;
    }
  }

  {
    // ended is set before the pool stops, so deliver drops any result that finishes now.
    std::lock_guard lock(state_->mu);
    state_->ended = true;
  }
  stopPool(state_->pool);
  // One last frame is drawn before Finish, so the final state stays on screen after the terminal
  // is restored.
  renderer.Render(model_.View());
  renderer.Finish();
  tearDown();
  if (sigpipe[0] >= 0) {
    // The signal descriptor is cleared before the pipe is closed, so onSignal stops writing to it
    // first.
    g_signal_fd.store(-1);
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &old[i], nullptr);
    ::close(sigpipe[0]);
    ::close(sigpipe[1]);
  }
  return result;
}

}  // namespace qov::tui::toolkit
