// The cheap checks of the stacks that have one command and no deep variant: Swift packages, TypeScript (and
// Next.js through it), Node, Python, Go and Rust. Each runs in the project folder with the caller's time-out.
#include "core/edit_gate/edit_gate.h"
#include "core/edit_gate/results.h"
#include "lib/py/str.h"

namespace core::edit_gate {

namespace fs = std::filesystem;
using detail::run_result;
using detail::skip_result;

namespace {

// A TypeScript compiler that runs without installing anything: the project's own (node_modules/.bin/tsc here or
// in a folder above, where npm looks for a project's programs) or one on PATH.
bool local_tsc_available(const fs::path& path) {
  std::error_code ec;
  for (fs::path dir = path;; dir = dir.parent_path()) {
    if (fs::exists(dir / "node_modules" / ".bin" / "tsc", ec)) return true;
    if (dir == dir.parent_path() || dir.empty()) break;
  }
  return _which("tsc");
}

}  // namespace

VerifyResult _verify_swift_package(const fs::path& path, double timeout) {
  if (!_which("swift")) return skip_result("swift_package", "swift build (missing)", "swift toolchain not installed");
  return run_result("swift_package", "swift build",
             _run({"swift", "build", "--build-tests=false", "-c", "debug"}, path, timeout));
}

VerifyResult _verify_typescript(const fs::path& path, double timeout, const std::string& label) {
  std::error_code ec;
  if (!fs::exists(path / "tsconfig.json", ec)) return skip_result(label, "tsc --noEmit (skipped)", "no tsconfig.json");
  const bool npx = _which("npx");
  const std::vector<std::string> cmd =
      npx ? std::vector<std::string>{"npx", "--no-install", "tsc", "--noEmit"}
          : std::vector<std::string>{"tsc", "--noEmit"};
  const std::string command = py::join(" ", cmd);
  // npx asks the package registry about a program that it cannot find locally, even with --no-install: without a
  // compiler at hand the check is skipped before anything runs, and npx itself is kept offline.
  if (npx && !local_tsc_available(path)) return skip_result(label, command, "tsc not installed; skipping");
  const std::vector<std::string> offline =
      npx ? std::vector<std::string>{"npm_config_offline=true", "npm_config_update_notifier=false",
                                     "npm_config_audit=false", "npm_config_fund=false", "npm_config_yes=false"}
          : std::vector<std::string>{};
  RunOutcome r = _run(cmd, path, timeout, offline);
  const std::string err = py::lower(r.stderr_summary);
  if (r.returncode == 127 || err.find("could not determine executable") != std::string::npos ||
      err.find("canceled due to missing packages") != std::string::npos) {
    return skip_result(label, command, "tsc not installed; skipping", r.duration);
  }
  return run_result(label, command, r);
}

VerifyResult _verify_nextjs(const fs::path& path, double timeout) { return _verify_typescript(path, timeout, "nextjs"); }

VerifyResult _verify_node(const fs::path& path, double timeout) {
  return run_result("node", "node -e require(package.json)",
             _run({"node", "-e", "require(require('path').resolve('./package.json'))"}, path, timeout));
}

VerifyResult _verify_python(const fs::path& path, double timeout) {
  return run_result("python", "python -m compileall -f",
             _run({"python3", "-m", "compileall", "-q", "-f", "-x", R"((\.venv|venv|__pycache__|\.git)/)", "."}, path,
                  timeout));
}

VerifyResult _verify_go(const fs::path& path, double timeout) {
  return run_result("go", "go build ./...", _run({"go", "build", "./..."}, path, timeout));
}

VerifyResult _verify_rust(const fs::path& path, double timeout) {
  return run_result("rust", "cargo check", _run({"cargo", "check", "--quiet"}, path, timeout));
}

}  // namespace core::edit_gate
