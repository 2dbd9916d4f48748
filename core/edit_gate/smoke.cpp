// The simulator smoke test: the app that a deep iOS build left under DerivedData is installed on a simulator,
// launched, given a few seconds, and looked for in fresh crash reports.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/edit_gate/edit_gate.h"
#include "core/edit_gate/results.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

namespace {

// Wall-clock seconds are used, not a steady clock, because this time is compared with crash-report
// modification times.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// HOME first, then the password database, then "/", so a path is always returned and the crash
// folders can always be built.
fs::path server_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// A bundle identifier that simctl reads as an identifier and never as an option: letters, digits, dots, hyphens
// and underscores, starting with a letter or a digit.
bool plain_identifier(const std::string& id) {
  // fullmatch requires the whole identifier to match: 1 to 255 characters, and a first character
  // that cannot be '-'.
  static const py::re::Pattern plain = py::re::compile(R"([A-Za-z0-9][A-Za-z0-9._-]{0,254})");
  return plain.fullmatch(id).has_value();
}

// A start of 0 marks a skip taken before any tool ran, and its duration is reported as 0.0.
VerifyResult smoke_result(bool ok, double started) {
  VerifyResult v;
  v.ok = ok;
  v.project_type = "ios";
  v.command = "runtime_smoke";
  v.duration_s = started > 0 ? wall_now() - started : 0.0;
  return v;
}

VerifyResult smoke_skip(const std::string& reason, double started) {
  VerifyResult v = smoke_result(true, started);
  v.skipped_reason = reason;
  return v;
}

// Prefers stderr and falls back to stdout, cut to 300 characters for the failure message.
std::string failure_text(const RunOutcome& r) {
  return py::cut(!r.stderr_summary.empty() ? r.stderr_summary : r.stdout_tail, 300);
}

}  // namespace

// Only indented lines naming a device, a 36-character UDID in parentheses and a Booted or Shutdown
// state count. The last booted device of any kind wins. Otherwise the last iPhone listed is
// chosen. The bool says whether it is already booted. For "    iPhone 15 (<udid>) (Shutdown)" the
// result is (<udid>, false).
std::optional<std::pair<std::string, bool>> _pick_simulator(const std::string& list_output) {
  static const py::re::Pattern device =
      py::re::compile(R"(^\s+(.+?)\s+\(([0-9A-Fa-f-]{36})\)\s+\((Booted|Shutdown)\))");
  std::optional<std::string> booted;
  std::vector<std::string> iphones;
  for (const auto& line : py::splitlines(list_output)) {
    auto m = device.match(line);
    if (!m) continue;
    if (m->group(3) == "Booted") booted = m->group(2);
    if (m->group(1).find("iPhone") != std::string::npos) iphones.push_back(m->group(2));
  }
  if (booted) return std::make_pair(*booted, true);
  if (iphones.empty()) return std::nullopt;
  return std::make_pair(iphones.back(), false);
}

std::optional<std::string> _find_fresh_crash(const std::vector<std::string>& dirs, const std::string& app_name,
                                             double since_ts) {
  // Both the file name and the report text are lowered before searching, so the app name matches
  // in any case.
  const std::string needle = py::lower(app_name);
  for (const auto& dir : dirs) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path entry = it->path();
      const std::string suffix = entry.extension().string();
      if (suffix != ".ips" && suffix != ".crash") continue;
      struct stat st {};
      if (::stat(entry.c_str(), &st) != 0) continue;
      const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
      // One second of slack. With a launch at 1000.5, a report modified at 999.7 still counts and
      // one at 999.4 does not.
      if (mtime < since_ts - 1.0) continue;
      const std::string name = entry.filename().string();
      // A match in the file name returns at once, without reading the file.
      if (py::lower(name).find(needle) != std::string::npos) return name;
      std::ifstream in(entry, std::ios::binary);
      // A folder carrying a report suffix is skipped rather than read.
      if (!in || S_ISDIR(st.st_mode)) continue;
      std::string data((std::istreambuf_iterator<char>(in)), {});
      if (in.bad()) continue;
      // Only the first 1500 characters of the decoded report are searched; undecodable bytes are
      // dropped.
      const std::string head = py::lower(py::cut(py::decode_utf8(data, py::Errors::Ignore), 1500));
      if (head.find(needle) != std::string::npos) return name;
    }
  }
  return std::nullopt;
}

VerifyResult runtime_smoke(const fs::path& path, double wait_s) {
  const double started = wall_now();

  // The first .app in listing order under the simulator Debug products is used.
  const fs::path products = path / "DerivedData" / "Build" / "Products" / "Debug-iphonesimulator";
  std::optional<fs::path> app;
  std::error_code ec;
  if (fs::is_directory(products, ec)) {
    for (fs::directory_iterator it(products, ec), end; !ec && it != end; it.increment(ec)) {
      if (py::endswith(it->path().filename().string(), ".app")) {
        app = it->path();
        break;
      }
    }
  }
  // Skips taken before `started` matters pass 0.0, so their duration reads 0.
  if (!app) return smoke_skip("no built .app (deep build must run first)", 0.0);
  if (!_which("xcrun")) return smoke_skip("xcrun not available", 0.0);
  const std::string app_name = py::removesuffix(app->filename().string(), ".app");

  const RunOutcome plist =
      _run({plistbuddy_path(), "-c", "Print :CFBundleIdentifier", (*app / "Info.plist").string()}, path, 20);
  const std::string bundle = plist.returncode == 0 ? py::strip(plist.stdout_tail) : std::string();
  // An empty stdout or a failed PlistBuddy both mean there is no bundle identifier to launch.
  if (bundle.empty()) return smoke_skip("could not read CFBundleIdentifier", started);
  // The identifier is later passed to simctl launch as an argument, so it must not look like an
  // option.
  if (!plain_identifier(bundle)) return smoke_skip("bundle identifier is not a plain identifier", started);

  const RunOutcome listing = _run({"xcrun", "simctl", "list", "devices", "available"}, path, 30);
  // Only the stdout tail the runner keeps (its last 8192 characters) is parsed. A very long device
  // list is therefore searched only at its end.
  const auto device = listing.returncode == 0 ? _pick_simulator(listing.stdout_tail) : std::nullopt;
  if (!device) return smoke_skip("no available iOS simulator", started);
  const std::string udid = device->first;

  // Boot runs only for a device not already booted. Both results are ignored: bootstatus -b waits
  // for the boot, and a device that never comes up shows as an install failure below.
  if (!device->second) (void)_run({"xcrun", "simctl", "boot", udid}, path, 60);
  (void)_run({"xcrun", "simctl", "bootstatus", udid, "-b"}, path, 180);

  const RunOutcome install = _run({"xcrun", "simctl", "install", udid, app->string()}, path, 180);
  if (install.returncode != 0) {
    VerifyResult v = smoke_result(false, started);
    v.stderr_summary = "simctl install failed: " + failure_text(install);
    return v;
  }

  const fs::path home = server_home();
  // Crash reports are looked for both in the host's DiagnosticReports and in the chosen
  // simulator's own CrashReporter folder.
  const std::vector<std::string> crash_dirs = {
      (home / "Library" / "Logs" / "DiagnosticReports").string(),
      (home / "Library" / "Developer" / "CoreSimulator" / "Devices" / udid / "data" / "Library" / "Logs" /
       "CrashReporter")
          .string()};
  // Taken before the launch, so a report written while the launch runs is still fresh.
  const double launched_at = wall_now();
  const RunOutcome launch = _run({"xcrun", "simctl", "launch", udid, bundle}, path, 60);
  if (launch.returncode != 0) {
    VerifyResult v = smoke_result(false, started);
    v.stderr_summary = "simctl launch failed (app won't start): " + failure_text(launch);
    return v;
  }

  // A wait of zero or less skips the sleep; any wait is capped at one day.
  if (wait_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait_s, 86400.0)));

  if (auto crash = _find_fresh_crash(crash_dirs, app_name, launched_at)) {
    VerifyResult v = smoke_result(false, started);
    v.stderr_summary = "RUNTIME CRASH on launch (" + bundle + "): crash report " + *crash;
    return v;
  }
  VerifyResult v = smoke_result(true, started);
  // The UDID is cut to 8 characters and the wait is shown with no decimals, e.g. wait_s 10.0 gives
  // "alive 10s".
  v.stdout_tail = "launched " + bundle + " on sim " + py::cut(udid, 8) + " \u2014 alive " +
                  py::percent_format("%.0f", {wait_s}) + "s, no crash";
  return v;
}

}  // namespace core::edit_gate
