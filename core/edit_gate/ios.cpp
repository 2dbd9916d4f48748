// The checks of Apple-platform apps: an XcodeGen spec is generated anew (cheap) and an Xcode project is listed
// (cheap); with `deep` either is compiled for real, for the simulator or for the Mac.
#include <sys/stat.h>

#include <fstream>

#include "core/edit_gate/edit_gate.h"
#include "core/edit_gate/results.h"
#include "lib/log.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::edit_gate {

namespace fs = std::filesystem;
using detail::run_result;
using detail::skip_result;

namespace {

const qov::log::Logger& gate_log() { return qov::log::get("qov.edit_gate"); }

// The first entry of the folder, in listing order, whose name ends in `suffix`.
std::optional<fs::path> first_entry_ending(const fs::path& dir, std::string_view suffix) {
  // Listing order is whatever the file system gives, so with two matching entries the one picked
  // is not fixed; a listing error just ends the search.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (py::endswith(it->path().filename().string(), suffix)) return it->path();
  }
  return std::nullopt;
}

// The file as UTF-8 with undecodable bytes replaced; an operating-system error when it cannot be read.
std::string read_replacing(const fs::path& file) {
  // Throws instead of returning empty text, so project_platform can drop every read failure
  // through one catch and fall back to iOS.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw py::OSError("cannot read " + file.string());
  std::string data((std::istreambuf_iterator<char>(in)), {});
  return py::decode_utf8(data, py::Errors::Replace);
}

// Uses lstat, so a symbolic link to a folder is not a real folder and is never followed.
bool is_real_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The outside file helpers' Swift package step, when the server has them; any failure is only noted.
void inject_swift_packages(const fs::path& path) {
  // Any failure, including a missing module or function, is logged at debug level and the gate
  // carries on.
  try {
    const sdk::Registry& registry = sdk::Registry::instance();
    if (!registry.has_module("core.tools.file_ops")) {
      throw py::Exception("No module named 'core.tools.file_ops'");
    }
    const sdk::Function* inject = registry.find("core.tools.file_ops", "inject_swift_package_deps");
    if (inject == nullptr) {
      throw py::Exception("cannot import name 'inject_swift_package_deps' from 'core.tools.file_ops'");
    }
    (*inject)(sdk::Args::from_json(Json::array({path.string()})));
  } catch (const std::exception& e) {
    gate_log().debug(std::string("SPM inject skipped: ") + e.what());
  }
}

}  // namespace

// The spec's platform line decides first; only macOS maps to "macOS", so tvOS, watchOS and
// visionOS all give "iOS".
std::string project_platform(const fs::path& path) {
  try {
    const fs::path spec = path / "project.yml";
    std::error_code ec;
    if (fs::is_regular_file(spec, ec)) {
      static const py::re::Pattern platform_line = py::re::compile(_PLATFORM_LINE, py::re::M);
      if (auto m = platform_line.search(read_replacing(spec))) return m->group(1) == "macOS" ? "macOS" : "iOS";
    }
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (!py::endswith(it->path().filename().string(), ".xcodeproj")) continue;
      const fs::path pbx = it->path() / "project.pbxproj";
      std::error_code exists_ec;
      if (!fs::exists(pbx, exists_ec)) continue;
      const std::string text = read_replacing(pbx);
      // A project file naming both SDKs counts as iOS; macOS needs macosx present and iphoneos
      // absent.
      if (text.find("SDKROOT = macosx") != std::string::npos && text.find("SDKROOT = iphoneos") == std::string::npos) {
        return "macOS";
      }
    }
  } catch (const py::OSError&) {
  }
  return "iOS";
}

// Counts only folders actually removed: a link, a missing folder or a failed removal adds nothing.
int64_t _purge_build_output(const fs::path& path) {
  int64_t count = 0;
  for (const char* name : {"build", "DerivedData", ".build"}) {
    // A link is never followed out of the project: only a real folder is removed.
    if (!is_real_folder(path / name)) continue;
    std::error_code ec;
    fs::remove_all(path / name, ec);
    if (!ec) ++count;
  }
  return count;
}

VerifyResult _xcodebuild_compile(const fs::path& path, const std::string& ptype) {
  std::vector<std::string> container;
  std::string scheme;
  // A workspace wins over a project, and the scheme is the container's name without its extension:
  // "App.xcworkspace" builds scheme "App".
  if (auto ws = first_entry_ending(path, ".xcworkspace")) {
    container = {"-workspace", ws->filename().string()};
    scheme = ws->stem().string();
  } else if (auto proj = first_entry_ending(path, ".xcodeproj")) {
    container = {"-project", proj->filename().string()};
    scheme = proj->stem().string();
  } else {
    VerifyResult r;
    r.ok = false;
    r.project_type = ptype;
    r.command = "xcodebuild build";
    r.stderr_summary = "no .xcodeproj/.xcworkspace to build";
    return r;
  }

  const std::vector<std::string> target =
      project_platform(path) == "macOS"
          ? std::vector<std::string>{"-destination", "platform=macOS"}
          : std::vector<std::string>{"-sdk", "iphonesimulator", "-destination", "generic/platform=iOS Simulator"};
  const fs::path derived = path / "DerivedData";
  // Every real build starts from empty derived data: an up-to-date incremental build compiles nothing and would
  // read as a target without sources.
  {
    std::error_code ec;
    if (is_real_folder(derived)) {
      fs::remove_all(derived, ec);
    } else if (fs::is_symlink(derived, ec)) {
      fs::remove(derived, ec);
    }
  }
  std::vector<std::string> cmd = {"xcodebuild"};
  cmd.insert(cmd.end(), container.begin(), container.end());
  cmd.insert(cmd.end(), {"-scheme", scheme, "-configuration", "Debug"});
  cmd.insert(cmd.end(), target.begin(), target.end());
  cmd.insert(cmd.end(), {"-derivedDataPath", derived.string(), "build", "CODE_SIGNING_ALLOWED=NO"});

  // Always uses the deep time-out, not the caller's, since this is only reached for a real
  // compile.
  const RunOutcome r = _run(cmd, path, DEEP_BUILD_TIMEOUT);
  const std::string errors = _error_lines(r.stdout_tail + "\n" + r.stderr_summary);
  if (r.returncode != 0) {
    std::vector<std::string> lines = py::splitlines(errors);
    // The warning carries at most the first three error lines, joined by " | ".
    if (lines.size() > 3) lines.resize(3);
    const std::string head = errors.empty() ? "(no parseable error lines)" : py::join(" | ", lines);
    gate_log().warning(py::percent_format("xcodebuild rc=%s dur=%.1fs scheme=%s :: %s",
                                          {r.returncode, r.duration, scheme, head}));
  }
  int64_t compiled = 0;
  // An explicit count line in the output takes precedence; otherwise "CompileSwift " in the
  // standard output and "SwiftCompile " in both outputs are added, for example 2 plus 3 gives 5.
  static const py::re::Pattern count_line = py::re::compile(R"(QOV_COMPILE_COUNT=(\d+))");
  if (auto m = count_line.search(r.stdout_tail)) {
    compiled = std::stoll(m->group(1));
  } else {
    compiled = py::count(r.stdout_tail, "CompileSwift ") + py::count(r.stdout_tail + r.stderr_summary, "SwiftCompile ");
  }

  VerifyResult v = run_result(ptype, "xcodebuild build", r);
  // A zero exit with nothing compiled is turned into a failure, because an empty or excluded
  // source list builds successfully.
  if (r.returncode == 0 && compiled == 0) {
    v.ok = false;
    v.stderr_summary =
        "B30: xcodebuild returned SUCCESS but compiled 0 Swift files \u2014 target sources are empty/excluded. "
        "Check project.yml sources/excludes.";
    return v;
  }
  // Parsed error lines are preferred; when none were found the raw error summary is kept.
  v.stderr_summary = errors.empty() ? r.stderr_summary : errors;
  return v;
}

VerifyResult _verify_ios_xcodegen(const fs::path& path, double timeout, bool deep) {
  if (!_which("xcodegen")) return skip_result("ios_xcodegen", "xcodegen (missing)", "xcodegen not installed");
  // Old build output is removed before generation, so no stale build survives a new spec.
  _purge_build_output(path);
  inject_swift_packages(path);
  {
    std::error_code ec;
    std::vector<fs::path> old;
    // Every existing .xcodeproj is collected first and then deleted, so xcodegen writes the
    // project anew; removal errors are ignored.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (py::endswith(it->path().filename().string(), ".xcodeproj")) old.push_back(it->path());
    }
    for (const auto& p : old) {
      std::error_code rm;
      fs::remove_all(p, rm);
    }
  }
  const RunOutcome r = _run({"xcodegen", "generate", "--spec", "project.yml", "--quiet"}, path, timeout);
  if (r.returncode != 0) return run_result("ios_xcodegen", "xcodegen generate", r);
  // A successful cheap check drops the generator's error text, so a pass carries no leftover
  // warnings.
  if (!deep) {
    VerifyResult v = run_result("ios_xcodegen", "xcodegen generate", r);
    v.stderr_summary.clear();
    return v;
  }
  if (!_which("xcodebuild")) {
    // The skip keeps the generation's duration, since xcodegen has already run.
    return skip_result("ios_xcodegen", "xcodebuild (missing)", "xcodebuild not installed", r.duration);
  }
  return _xcodebuild_compile(path, "ios_xcodegen");
}

VerifyResult _verify_ios_xcodeproj(const fs::path& path, double timeout, bool deep) {
  if (!_which("xcodebuild")) return skip_result("ios_xcodeproj", "xcodebuild (missing)", "xcodebuild not installed");
  // A deep check goes straight to a real compile and never runs the listing.
  if (deep) return _xcodebuild_compile(path, "ios_xcodeproj");
  const auto proj = first_entry_ending(path, ".xcodeproj");
  const auto ws = first_entry_ending(path, ".xcworkspace");
  if (!proj && !ws) {
    VerifyResult v;
    v.ok = false;
    v.project_type = "ios_xcodeproj";
    v.command = "xcodebuild -list";
    v.stderr_summary = "no .xcodeproj or .xcworkspace found";
    return v;
  }
  std::vector<std::string> cmd = {"xcodebuild", "-list"};
  // As in the compile, a workspace is listed in preference to a project when both are present.
  if (ws) {
    cmd.insert(cmd.end(), {"-workspace", ws->filename().string()});
  } else {
    cmd.insert(cmd.end(), {"-project", proj->filename().string()});
  }
  return run_result("ios_xcodeproj", "xcodebuild -list", _run(cmd, path, timeout));
}

}  // namespace core::edit_gate
