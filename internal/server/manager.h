// The local server's process manager on the qov side.
//
// A Manager decides which server folder and Python to run, starts the server detached in its own process group
// (output appended to server.log), records it in server.pid, tells this system's server from another program on
// the port (the /health identity and, for an automatic port, server.json), restarts a server of another version
// that a qov run started, brings a crashed server back (the watchdog), stops it, and reports its status.
//
// One Manager per command run, held by a shared_ptr: EnsureRunning may leave the watchdog running on it in the
// background for the rest of the process, so the port it shares with the caller is guarded by a lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace qov::server {

// The platform name older servers report in /health instead of a service name.
inline constexpr std::string_view kMakerPlatform = "Quell AI";

struct ServerStatus {
  bool running = false;
  int pid = 0;
  std::string url;
  std::string uptime;
};

// Runs `work` on the calling thread; when it is still running after `after`, calls `notice` once from another
// thread. Returns what `work` returned, as soon as it returns.
qov::Status RunNoticingDelay(const std::function<qov::Status()>& work, std::chrono::milliseconds after,
                             const std::function<void()>& notice);

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // Host and port set; server.pid and server.log in the runtime home; everything else empty or off.
  static std::shared_ptr<Manager> DefaultManager(std::string host, int port);

  // Fields a caller sets before its one operation.
  std::string ServerDir;
  std::string Host;
  bool AutoPort = false;
  std::string PIDFile;
  std::string LogFile;
  std::string Version;
  bool AutoInstall = false;
  std::ostream* Out = nullptr;  // progress of install and renewal; null: standard error
  // EnsureRunning writes "Starting the Qov server..." to standard error when a start takes longer than
  // SlowStartAfter (for a person at a terminal).
  bool SayWhenSlow = false;

  // The server's port, shared with the watchdog thread.
  int Port() const;
  void SetPort(int port);

  qov::Status Start();
  qov::Status Stop();
  qov::Status Restart();
  ServerStatus GetStatus();
  bool IsHealthy();
  std::string RunningVersion();
  bool StartedByCLI();
  qov::Status EnsureRunning();
  // The crash watchdog: runs until it gives up (or StopWatch is called).
  void Watch();
  // Ends a running Watch at its next wake-up (tests, and a clean shutdown).
  void StopWatch();
  Result<std::string> Logs(int n);
  qov::Status InstallLaunchAgent();
  qov::Status UninstallLaunchAgent();

  static bool NeedsRestartForVersion(std::string_view running, std::string_view cli, bool started_by_cli);
  std::string RenewArchive(const std::string& server_dir, std::string_view cli_version);

  // Timings, fixed in use; tests shorten them.
  std::chrono::milliseconds StartTimeout{90000};
  std::chrono::milliseconds WatchInterval{30000};
  std::chrono::milliseconds StopWait{5000};
  std::chrono::milliseconds SlowStartAfter{1000};

  // The login item's path: ~/Library/LaunchAgents/com.qov.server.plist.
  static std::string LaunchAgentPath();

  // The server folder the manager would run (ServerDir, else the configuration's server_dir), or empty.
  std::string resolveServerDir();
  // The PID file's number, or 0.
  int readPID() const;
  // Appends "[date time] [watchdog] message" to the log.
  void logToFile(std::string_view message) const;

 private:
  Manager() = default;

  std::ostream& out() const;
  std::string baseURL() const;
  bool isOurServer(pid_t pid) const;
  qov::Status waitHealthy(std::chrono::milliseconds timeout, pid_t pid);
  qov::Status spawnServer(const std::string& dir, const std::string& interpreter);

  mutable std::mutex mu_;
  int port_ = 0;
  bool stop_watch_ = false;
  std::condition_variable watch_cv_;
};

}  // namespace qov::server
