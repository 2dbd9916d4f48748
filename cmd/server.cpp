/*
 * Gives the `qov server` command group, which starts, stops, restarts, inspects and watches the
 * local backend server, manages its LaunchAgent and installs it with `setup`. Each run function
 * gets a fresh manager from getServerManager, built from the configuration with the global flags
 * laid over it. Progress goes to standard output through say, which opens a line such as "
 * Starting Qov server..." and closes it with " done" or " failed". During Start and Restart,
 * ProgressAfterOpenLine points the manager's Out at a stream that moves the manager's own output
 * to a new line on standard error.
 */
#include "cmd/server.h"

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "cmd/command.h"
#include "cmd/root.h"
#include "internal/server/bootstrap.h"
#include "lib/go/fmt.h"
#include "lib/version.h"

namespace qov::cmd {

namespace {

// Flushing after each write makes an open line without a newline visible before the manager starts
// its work.
void say(std::string_view text) {
  go::WriteAll(stdout, text);
  std::fflush(stdout);
}

// Standard error for the manager's progress while a line of standard output is still open ("  Starting Qov
// server..."): the first thing written starts a line of its own, so progress never runs on from that line.
class OwnLineErr : public std::streambuf {
 protected:
  // Single characters are routed through xsputn so that the new-line rule applies to them as well;
  // EOF is answered with not_eof so the stream treats it as success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  // On the first non-empty write, standard output is flushed and a newline goes to standard error,
  // which ends the open progress line before the manager's text. Later writes pass straight
  // through, since started_ lives as long as this buffer.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    if (!started_) {
      started_ = true;
      std::fflush(stdout);
      std::cerr.put('\n');
    }
    std::cerr.write(s, n);
    return n;
  }
  // A flush of the stream reaches standard error through this method and always reports success.
  int sync() override {
    std::cerr.flush();
    return 0;
  }

 private:
  bool started_ = false;
};

// Progress of a manager operation run after an open line of standard output.
class ProgressAfterOpenLine {
 public:
  // The constructor points the manager's Out at the stream, and the destructor resets it to null
  // so the manager never keeps a pointer to a destroyed stream.
  explicit ProgressAfterOpenLine(server::Manager& m) : m_(m) { m_.Out = &stream_; }
  ~ProgressAfterOpenLine() { m_.Out = nullptr; }
  ProgressAfterOpenLine(const ProgressAfterOpenLine&) = delete;
  ProgressAfterOpenLine& operator=(const ProgressAfterOpenLine&) = delete;

 private:
  server::Manager& m_;
  // buf_ must be declared before stream_, because members are built in declaration order and
  // stream_ is built around &buf_.
  OwnLineErr buf_;
  std::ostream stream_{&buf_};
};

// The status is read again after a successful start, so the URL and PID shown are those of the
// server now running.
void printAddress(server::Manager& m) {
  auto st = m.GetStatus();
  say(go::Sprintf("  URL:  %s\n", st.url));
  say(go::Sprintf("  PID:  %d\n", st.pid));
}

const char* kServerLong =
    "The Qov Python backend server starts automatically when any qov command runs.\n"
    "These subcommands control it by hand.\n"
    "\n"
    "Examples:\n"
    "  qov server status\n"
    "  qov server restart\n"
    "  qov server stop\n"
    "  qov server logs\n"
    "  qov server start";

const char* kWatchLong =
    "  Monitors the Qov server and automatically restarts it on crash.\n"
    "  The watchdog checks every 30 seconds and allows up to 5 restart attempts.\n"
    "  Press Ctrl+C to stop.";

const char* kSetupLong =
    "Sets up the Qov server in Qov's home folder, for computers without the app (Windows, Linux).\n"
    "\n"
    "With no flag it uses the server that came next to this CLI, or downloads the release that matches this\n"
    "CLI's version and checks it against the release's checksums. With --from <archive> it installs a\n"
    "qov-server_<version>.tar.gz; with --from <folder> it copies a checkout's Server folder (code only).\n"
    "It then makes a Python environment there and installs the server's packages.\n"
    "\n"
    "Your data stays in Qov's home folder, never in the server's code folder, so an update can replace it.";

// A healthy server is left alone. The progress guard is created after the open line is printed and
// lives until return, so the manager's output before " done" or " failed" lands on its own line.
Status runStart(Command&, const Args&) {
  auto m = getServerManager();
  if (m->IsHealthy()) {
    say("  Server is already running.\n");
    return {};
  }
  say("  Starting Qov server...");
  ProgressAfterOpenLine progress(*m);
  if (auto ok = m->Start(); !ok) {
    say(" failed\n");
    return ok;
  }
  say(" done\n");
  printAddress(*m);
  return {};
}

Status runStop(Command&, const Args&) {
  auto m = getServerManager();
  say("  Stopping Qov server...");
  if (auto ok = m->Stop(); !ok) {
    say(" failed\n");
    return ok;
  }
  say(" done\n");
  return {};
}

Status runRestart(Command&, const Args&) {
  auto m = getServerManager();
  say("  Restarting Qov server...");
  ProgressAfterOpenLine progress(*m);
  if (auto ok = m->Restart(); !ok) {
    say(" failed\n");
    return ok;
  }
  say(" done\n");
  printAddress(*m);
  return {};
}

Status runStatus(Command&, const Args&) {
  auto m = getServerManager();
  auto st = m->GetStatus();
  if (st.running) {
    say("  Status:  running\n");
    say(go::Sprintf("  URL:     %s\n", st.url));
    // The PID is shown only when positive and the uptime only when non-empty.
    if (st.pid > 0) say(go::Sprintf("  PID:     %d\n", st.pid));
    if (!st.uptime.empty()) say(go::Sprintf("  Uptime:  %s\n", st.uptime));
  } else {
    say("  Status:  stopped\n");
    say(go::Sprintf("  URL:     %s (not responding)\n", st.url));
  }
  return {};
}

Status runLogs(Command& c, const Args&) {
  auto m = getServerManager();
  // The number of lines comes from --lines (or -n), 50 by default.
  auto text = m->Logs(c.GetInt("lines"));
  if (!text) return text.error();
  // The tail of a log that ends its last line keeps that newline; a text without one gets it here.
  say(text->empty() || text->back() != '\n' ? *text + "\n" : *text);
  return {};
}

Status runInstall(Command&, const Args&) {
  auto m = getServerManager();
  say("  Installing LaunchAgent...");
  if (auto ok = m->InstallLaunchAgent(); !ok) {
    say(" failed\n");
    return ok;
  }
  say(" done\n");
  say("  Qov server will now start automatically on login.\n");
  say("  Remove with: qov server uninstall\n");
  return {};
}

Status runUninstall(Command&, const Args&) {
  auto m = getServerManager();
  say("  Removing LaunchAgent...");
  if (auto ok = m->UninstallLaunchAgent(); !ok) {
    say(" failed\n");
    return ok;
  }
  say(" done\n");
  say("  Qov server will no longer auto-start on login.\n");
  return {};
}

// A server that is not healthy is started first, and a failed start ends the command before the
// watchdog runs.
Status runWatch(Command&, const Args&) {
  auto m = getServerManager();
  if (!m->IsHealthy()) {
    say("  Server is not running. Starting it first...\n");
    if (auto ok = m->Start(); !ok) return Error::wrap("cannot start server: %w", ok.error());
  }
  say("  Watchdog active — monitoring Qov server (Ctrl+C to stop)\n");
  m->Watch();
  return {};
}

// Only a server the CLI started is stopped and started again; if that stop fails, nothing is
// installed. The installer writes its progress to std::cout.
Status runServerSetup(Command& c, const Args&) {
  auto m = getServerManager();
  const bool was = m->StartedByCLI();
  if (was) {
    say("  Stopping the running server first...\n");
    if (auto stopped = m->Stop(); !stopped) {
      return Error::wrap("the running server could not be stopped, so it was not set up again: %w", stopped.error());
    }
  }
  // An error is kept rather than returned at once, so that a stopped server is still started again
  // after a failed install.
  std::optional<Error> err;
  const std::string from = c.GetString("from");
  if (auto installed = server::Install(from, kVersion, c.GetString("python"), std::cout); !installed) {
    err = installed.error();
  } else if (!from.empty()) {
    // The user's own server, from a folder or an archive: later starts keep it.
    if (auto marked = server::MarkChosenByUser(*installed); !marked) err = marked.error();
  }
  // The installer wrote through std::cout, while say writes to the C stdout stream; flushing here
  // keeps their output in order.
  std::cout.flush();
  if (was) {
    // What was just installed is what runs again: no renewal from an archive beside the executable.
    m->AutoInstall = false;
    // A restart error is recorded only when no earlier error exists, so the first failure is the
    // one returned.
    if (auto ok = m->Start(); !ok && !err) err = ok.error();
  }
  if (err) return *err;
  if (was) say("  Server renewed and running again.\n");
  else say("  Server ready in Qov's home folder. Start it with: qov server start\n");
  return {};
}

}  // namespace

// The manager gets the host and effective port from the configuration and is marked for automatic
// install; runServerSetup turns this off before its restart.
std::shared_ptr<server::Manager> managerFor(const config::Config& cfg) {
  auto m = server::Manager::DefaultManager(cfg.server.host, cfg.EffectivePort());
  m->AutoPort = cfg.PortIsAutomatic();
  m->ServerDir = cfg.server.server_dir;
  m->Version = kVersion;
  m->AutoInstall = true;
  return m;
}

// Each call reads the configuration again and ignores a load error, building the manager from
// whatever was read.
std::shared_ptr<server::Manager> getServerManager() {
  config::Config cfg;
  (void)buildConfig(cfg);  // a configuration that cannot be read still gives what was read
  return managerFor(cfg);
}

// Every subcommand accepts any arguments, and none of the run functions reads them, so extra words
// are ignored.
void addServerCommands(Command& root) {
  Command& s = root.add({.use = "server", .short_help = "Manage the Qov backend server", .long_help = kServerLong});
  s.add({.use = "start", .short_help = "Start the Qov backend server", .args = ArbitraryArgs, .run = runStart});
  s.add({.use = "stop", .short_help = "Stop the Qov backend server", .args = ArbitraryArgs, .run = runStop});
  s.add({.use = "restart", .short_help = "Restart the Qov backend server", .args = ArbitraryArgs, .run = runRestart});
  s.add({.use = "status", .short_help = "Show server status", .args = ArbitraryArgs, .run = runStatus});
  s.add({.use = "logs",
         .short_help = "View recent server logs",
         .args = ArbitraryArgs,
         .flags = {flags::Int("lines", "Number of log lines to show", 50).Short("n")},
         .run = runLogs});
  s.add({.use = "install",
         .short_help = "Install macOS LaunchAgent for auto-start on login",
         .args = ArbitraryArgs,
         .run = runInstall});
  s.add({.use = "uninstall", .short_help = "Remove macOS LaunchAgent", .args = ArbitraryArgs, .run = runUninstall});
  s.add({.use = "watch",
         .short_help = "Run the crash-recovery watchdog in the foreground",
         .long_help = kWatchLong,
         .args = ArbitraryArgs,
         .run = runWatch});
  s.add({.use = "setup",
         .short_help =
             "Install the Qov server for this CLI (from a release, an archive or a folder) and its Python packages",
         .long_help = kSetupLong,
         .args = ArbitraryArgs,
         .flags = {flags::String("from", "A server archive or folder"),
                   flags::String("python", "The Python 3 to use (default: the first on the PATH)")},
         .run = runServerSetup});
}

}  // namespace qov::cmd
