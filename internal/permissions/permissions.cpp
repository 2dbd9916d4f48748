/*
 * Probes the computer for the tools and privacy permissions Qov relies on, without changing
 * anything, and gathers the results into a Report. Check picks the platform at compile time.
 * checkDarwin and checkLinux each run their probes in a fixed order, push one Status per probe and
 * then fold every Granted flag into ok. The accessibility, automation, Xcode and simulator probes
 * go through the local probe helper: it runs a program with stdout captured and stderr discarded,
 * and only a successful exit counts as a pass. The tool checks only search PATH, and Full Disk
 * Access tries to open one file directly.
 */
#include "internal/permissions/permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/go/os.h"
#include "lib/go/text.h"
#include "lib/process.h"

namespace qov::permissions {

namespace {

// Runs a probe program, its output captured (never shown); a program that cannot be started fails.
bool probe(std::vector<std::string> argv, std::string* out = nullptr) {
  proc::Options o;
  o.argv = std::move(argv);
  o.stdout_to = proc::Redirect::capture();
  o.stderr_to = proc::Redirect::discard();
  o.input = std::string();
  auto r = proc::run(o);
  // A program that could not be started returns here before `out` is touched, so the caller's
  // string keeps whatever it held before.
  if (!r) return false;
  // Output is handed back even when the program exits unsuccessfully; the caller decides what to
  // do with it.
  if (out != nullptr) *out = r->out;
  return r->success();
}

}  // namespace

// Optional checks are never counted. For example, with git and the optional node both missing,
// this gives 1, while Report::ok is false.
int Report::NeedAttention() const {
  int n = 0;
  for (const auto& s : checks) {
    if (!s.Granted && !s.Optional) ++n;
  }
  return n;
}

Status checkToolInstalled(std::string_view name, std::string_view hint) {
  Status s;
  s.Name = std::string(name);
  s.Description = std::string(name) + " available in PATH";
  s.Granted = proc::find_executable(name).has_value();
  s.FixHint = std::string(hint);
  return s;
}

Status checkDarwinAccessibility() {
  return Status{
      "Accessibility",
      "Control Simulator UI, automate browser interactions",
      probe({"osascript", "-e",
             "tell application \"System Events\" to return name of first process whose frontmost is true"}),
      "System Settings \u2192 Privacy & Security \u2192 Accessibility \u2192 Add Terminal/qov",
      false,
  };
}

Status checkDarwinAutomation() {
  return Status{
      "Automation (Apple Events)",
      "Control Xcode, Simulator, and browsers",
      probe({"osascript", "-e", "tell application \"System Events\" to return (count of processes)"}),
      "System Settings \u2192 Privacy & Security \u2192 Automation \u2192 Enable for Terminal",
      false,
  };
}

Status checkDarwinFullDiskAccess() {
  // Safari's bookmarks sit behind Full Disk Access: readable means granted; absent means nothing to test.
  bool granted = true;
  // With HOME unset or empty no file is tried, and the check stays granted.
  const std::string home = go::Getenv("HOME");
  if (!home.empty()) {
    const std::filesystem::path file = std::filesystem::path(home) / "Library/Safari/Bookmarks.plist";
    struct stat st {};
    // A stat failure with ENOENT or ENOTDIR means there is nothing to test, and granted stays
    // true. Any other failure, such as a permission refusal, still goes on to the open. errno is
    // read only after stat has failed, because of the short-circuiting `||`.
    if (::stat(file.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
      // O_CLOEXEC keeps the descriptor from leaking into any program started before it is closed.
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      granted = fd >= 0;
      if (fd >= 0) ::close(fd);
    }
  }
  return Status{
      "Full Disk Access",
      "Read/write project files in any location",
      granted,
      "System Settings \u2192 Privacy & Security \u2192 Full Disk Access \u2192 Add Terminal/qov",
      false,
  };
}

Status checkDarwinXcodeInstalled() {
  std::string out;
  const bool ran = probe({"xcode-select", "-p"}, &out);
  return Status{
      "Xcode",
      "Build and run iOS/macOS projects",
      ran && !go::TrimSpace(out).empty(),
      "Install Xcode from the Mac App Store, then run: sudo xcode-select -s /Applications/Xcode.app",
      false,
  };
}

Status checkDarwinSimulatorAvailable() {
  return Status{
      "Simulator",
      "Run and test iOS apps in Simulator",
      probe({"xcrun", "simctl", "list", "devices", "--json"}),
      "Install Xcode and open it once to install simulator runtimes",
      false,
  };
}

Report checkDarwin() {
  Report r;
  r.platform = "macOS";
  r.checks.push_back(checkToolInstalled("git", "Install Xcode CLT: xcode-select --install"));
  r.checks.push_back(
      checkToolInstalled("python3", "Apple's command line tools include it: xcode-select --install"));
  Status node = checkToolInstalled("node", "qov setup --fix installs Node.js for Qov");
  // Marked optional after the check has run, so its Granted result is kept as found.
  node.Optional = true;
  r.checks.push_back(node);
  r.checks.push_back(checkDarwinAccessibility());
  r.checks.push_back(checkDarwinAutomation());
  r.checks.push_back(checkDarwinFullDiskAccess());
  r.checks.push_back(checkDarwinXcodeInstalled());
  r.checks.push_back(checkDarwinSimulatorAvailable());
  r.ok = true;
  // Optional checks are folded in too, so a missing node alone makes ok false even though
  // NeedAttention reports 0.
  for (const auto& s : r.checks) r.ok = r.ok && s.Granted;
  return r;
}

Report checkLinux() {
  Report r;
  r.platform = "Linux";
  r.checks.push_back(checkToolInstalled("git", "Install git with your system's package manager"));
  r.checks.push_back(checkToolInstalled("python3", "Install python3 with your system's package manager"));
  Status node = checkToolInstalled("node", "qov setup --fix installs Node.js for Qov");
  node.Optional = true;
  r.checks.push_back(node);
  r.ok = true;
  for (const auto& s : r.checks) r.ok = r.ok && s.Granted;
  return r;
}

// The choice is made when the program is built: any build with __APPLE__ defined gets the macOS
// probes, and every other build gets the Linux set.
Report Check() {
#ifdef __APPLE__
  return checkDarwin();
#else
  return checkLinux();
#endif
}

}  // namespace qov::permissions
