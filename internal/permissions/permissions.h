// The machine checks: the tools and privacy permissions that Qov's work needs on this computer, probed without
// changing anything. On macOS the eight probes of checkDarwin; elsewhere the tools that mean something there
// (git, python3, node). Read by the root's pre-run (one line), the chat's first-run notice and `qov setup`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qov::permissions {

// One probe's result.
struct Status {
  std::string Name;         // the check's name as shown
  std::string Description;  // what it is needed for
  bool Granted = false;     // the probe passed
  std::string FixHint;      // what the user does to pass it
  bool Optional = false;    // a failure is not reported as missing (it still makes the overall result false)
};

// The checks of one platform.
struct Report {
  std::string platform;         // "macOS", "Linux"
  std::vector<Status> checks;   // in the order they ran
  bool ok = false;              // every check granted, optional ones included

  // The checks that are neither granted nor optional.
  int NeedAttention() const;
};

// `name` as an executable on the search path.
Status checkToolInstalled(std::string_view name, std::string_view hint);

Status checkDarwinAccessibility();
Status checkDarwinAutomation();
Status checkDarwinFullDiskAccess();
Status checkDarwinXcodeInstalled();
Status checkDarwinSimulatorAvailable();
// The eight macOS probes, one after another.
Report checkDarwin();
// git, python3 and (optional) node.
Report checkLinux();
// The checks of the system this program runs on.
Report Check();

}  // namespace qov::permissions
