// The Android check: Gradle compiles the debug sources (cheap) or assembles the debug build (deep). It fails
// closed: without a JDK, an Android SDK or Gradle, an Android app is never reported as verified.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/edit_gate/edit_gate.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::edit_gate {

namespace fs = std::filesystem;

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

fs::path user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// Where a JDK is, when the server has no developer-tool helpers of its own: JAVA_HOME when it holds bin/java,
// else the home of the java program on PATH.
Json probe_java_home() {
  std::error_code ec;
  const std::string java_home = env_text("JAVA_HOME");
  if (!java_home.empty() && qov::proc::find_executable((fs::path(java_home) / "bin" / "java").string())) {
    return java_home;
  }
  if (auto java = qov::proc::find_executable("java")) {
    fs::path real = fs::canonical(*java, ec);
    if (!ec) return real.parent_path().parent_path().string();
  }
  return nullptr;
}

// Where the Android SDK is expected: ANDROID_HOME, ANDROID_SDK_ROOT, else the folder Android Studio installs it to
// (~/Library/Android/sdk on a Mac, ~/Android/Sdk elsewhere).
Json probe_android_sdk() {
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    const std::string set = env_text(name);
    if (!set.empty()) return set;
  }
  const fs::path home = user_home();
  std::error_code ec;
  const fs::path mac = home / "Library" / "Android" / "sdk";
  if (fs::is_directory(mac, ec)) return mac.string();
  return (home / "Android" / "Sdk").string();
}

// The server's developer-tool helper `name` of core.dev_tools when the server has it, else our own probe.
Json dev_tool(const char* name, Json (*probe)()) {
  const sdk::Registry& registry = sdk::Registry::instance();
  if (const sdk::Function* f = registry.find("core.dev_tools", name)) return (*f)(sdk::Args{});
  return probe();
}

VerifyResult android_failure(const std::string& command, const std::string& summary) {
  VerifyResult v;
  v.ok = false;
  v.project_type = "android";
  v.command = command;
  v.stderr_summary = summary;
  return v;
}

}  // namespace

std::pair<bool, std::string> android_toolchain_ready() {
  std::vector<std::string> reasons;
  if (!sdk::py_truth(dev_tool("java_home", &probe_java_home))) {
    reasons.emplace_back("no JDK: install Android Studio (it brings its own) or a JDK 17");
  }
  const Json sdk_dir = dev_tool("android_sdk", &probe_android_sdk);
  std::error_code ec;
  if (!sdk_dir.is_string() || !fs::is_directory(sdk_dir.get<std::string>(), ec)) {
    reasons.emplace_back("no Android SDK (set ANDROID_HOME)");
  }
  if (reasons.empty()) return {true, ""};
  return {false, py::join("; ", reasons)};
}

VerifyResult _verify_android(const fs::path& path, double timeout, bool deep) {
  const auto [ready, reason] = android_toolchain_ready();
  if (!ready) {
    return android_failure("android toolchain check",
                           "Android build cannot run: " + reason +
                               ". Native Android needs a JDK + Android SDK installed on this machine.");
  }
  std::error_code ec;
  std::string program;
  if (fs::exists(path / "gradlew", ec)) {
    program = "./gradlew";
  } else if (_which("gradle")) {
    program = "gradle";
  } else {
    return android_failure("gradle (missing)",
                           "Android build cannot run: no Gradle wrapper (gradlew) and gradle not installed.");
  }
  const std::vector<std::string> cmd = {program, deep ? "assembleDebug" : "compileDebugSources", "--console=plain",
                                        "-q"};
  const std::string command = py::join(" ", cmd);
  RunOutcome r;
  try {
    r = _run(cmd, path, deep ? DEEP_BUILD_TIMEOUT : timeout);
  } catch (const py::OSError& e) {
    // A wrapper that may not be executed (no execute bit, a folder, a broken interpreter line) built nothing.
    return android_failure(command, "Android build cannot run: " + program + " could not be started (" +
                                        std::string(e.what()) + ").");
  }
  std::string summary = _error_lines(r.stdout_tail + "\n" + r.stderr_summary);
  if (summary.empty()) summary = r.stderr_summary;
  VerifyResult v;
  v.ok = r.returncode == 0;
  v.project_type = "android";
  v.command = command;
  v.duration_s = r.duration;
  v.stderr_summary = summary;
  v.stdout_tail = r.stdout_tail;
  return v;
}

}  // namespace core::edit_gate
