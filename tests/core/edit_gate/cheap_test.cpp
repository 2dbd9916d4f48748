// The cheap checks by stack: real runs of node, python3, go, cargo and tsc on small broken and fixed projects, and
// the answers for tools that are missing.
#include <cstdlib>
#include <optional>

#include "lib/process.h"
#include "lib/py/str.h"
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

// The real tools run with a home of their own (caches and logs land there); rustup's toolchains are still found.
class RealChecks : public GateTest {
 protected:
  RealChecks() {
    const char* real = std::getenv("HOME");
    const std::string real_home = real != nullptr ? real : "";
    rustup_.emplace("RUSTUP_HOME", std::getenv("RUSTUP_HOME") ? std::getenv("RUSTUP_HOME") : real_home + "/.rustup");
    cargo_.emplace("CARGO_HOME", std::getenv("CARGO_HOME") ? std::getenv("CARGO_HOME") : real_home + "/.cargo");
    home_.emplace("HOME", (root_.path() / "home").string());
    fs::create_directories(root_.path() / "home");
    gocache_.emplace("GOCACHE", (root_.path() / "home" / "gocache").string());
    gopath_.emplace("GOPATH", (root_.path() / "home" / "gopath").string());
    goproxy_.emplace("GOPROXY", "off");
  }

  // Writes `files` into a fresh folder and verifies it.
  VerifyResult check(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path d = dir(name);
    for (const auto& [rel, text] : files) write_file(d / rel, text);
    return verify(d.string());
  }

  static void expect_ran(const VerifyResult& r, bool ok, const std::string& type, const std::string& command) {
    EXPECT_EQ(r.ok, ok) << r.stderr_summary << r.stdout_tail;
    EXPECT_EQ(r.project_type, type);
    EXPECT_EQ(r.command, command);
    EXPECT_EQ(r.skipped_reason, std::nullopt);
    EXPECT_GT(r.duration_s, 0.0);
  }

  std::optional<ScopedEnv> rustup_, cargo_, home_, gocache_, gopath_, goproxy_;
};

// Why `name` cannot serve a real check here, or nothing when it can: it must be on PATH and answer
// `name <version_arg>` (a toolchain manager's stand-in without a toolchain is installed and still fails).
std::optional<std::string> unusable_tool(const std::string& name, const std::string& version_arg) {
  if (!_which(name)) return name + " is not installed on this machine";
  qov::proc::Options o;
  o.argv = {name, version_arg};
  o.timeout = std::chrono::seconds(60);
  auto ran = qov::proc::run(o);
  if (!ran) return name + " cannot be started: " + ran.error().message();
  if (ran->success()) return std::nullopt;
  std::string why = py::strip(ran->err.empty() ? ran->out : ran->err);
  why = why.substr(0, why.find('\n'));
  return name + " is installed but does not run here: " + (why.empty() ? "exit " + std::to_string(ran->exit_code) : why);
}

#define REQUIRE_TOOL(name, version_arg) \
  if (auto why = unusable_tool(name, version_arg)) GTEST_SKIP() << *why

TEST_F(RealChecks, Node) {
  REQUIRE_TOOL("node", "--version");
  VerifyResult broken = check("broken", {{"package.json", "{\"name\": \"x\",,}"}});
  expect_ran(broken, false, "node", "node -e require(package.json)");
  EXPECT_NE(broken.stderr_summary.find("package.json"), std::string::npos) << broken.stderr_summary;
  expect_ran(check("fixed", {{"package.json", "{\"name\": \"x\"}"}}), true, "node", "node -e require(package.json)");
}

TEST_F(RealChecks, Python) {
  REQUIRE_TOOL("python3", "--version");
  const std::string fine = "def f():\n    return 1\n";
  VerifyResult broken = check("broken", {{"app.py", fine}, {"pkg/mod.py", "def g(:\n    pass\n"}});
  expect_ran(broken, false, "python", "python -m compileall -f");
  EXPECT_NE((broken.stdout_tail + broken.stderr_summary).find("mod.py"), std::string::npos);
  // Virtual environments and git folders are not compiled.
  expect_ran(check("fixed", {{"app.py", fine}, {".venv/lib/bad.py", "def g(:\n"}, {".git/hooks/x.py", "def (\n"}}),
             true, "python", "python -m compileall -f");
}

TEST_F(RealChecks, Go) {
  REQUIRE_TOOL("go", "version");
  const std::string mod = "module example.com/gate\n\ngo 1.19\n";
  VerifyResult broken =
      check("broken", {{"go.mod", mod}, {"main.go", "package main\n\nfunc main() { notDefined() }\n"}});
  expect_ran(broken, false, "go", "go build ./...");
  EXPECT_NE(broken.stderr_summary.find("notDefined"), std::string::npos) << broken.stderr_summary;
  expect_ran(check("fixed", {{"go.mod", mod}, {"main.go", "package main\n\nfunc main() {}\n"}}), true, "go",
             "go build ./...");
}

TEST_F(RealChecks, Rust) {
  REQUIRE_TOOL("cargo", "--version");
  const std::string manifest = "[package]\nname = \"gate\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
  VerifyResult broken =
      check("broken", {{"Cargo.toml", manifest}, {"src/main.rs", "fn main() { let x: i32 = \"text\"; }\n"}});
  expect_ran(broken, false, "rust", "cargo check");
  EXPECT_NE(broken.stderr_summary.find("mismatched types"), std::string::npos) << broken.stderr_summary;
  expect_ran(check("fixed", {{"Cargo.toml", manifest}, {"src/main.rs", "fn main() {}\n"}}), true, "rust",
             "cargo check");
}

TEST_F(RealChecks, TypeScript) {
  REQUIRE_TOOL("tsc", "--version");
  // Without the browser's declarations and type folders, each tsc run reads half as much.
  const std::string config =
      R"({"compilerOptions": {"strict": true, "noEmit": true, "lib": ["es2015"], "types": []}})";
  const std::string command = _which("npx") ? "npx --no-install tsc --noEmit" : "tsc --noEmit";
  VerifyResult broken = check("broken", {{"package.json", "{}"},
                                         {"tsconfig.json", config},
                                         {"a.ts", "const n: number = \"text\";\nexport { n };\n"}});
  expect_ran(broken, false, "typescript", command);
  EXPECT_NE((broken.stdout_tail + broken.stderr_summary).find("TS2322"), std::string::npos);
  expect_ran(check("fixed", {{"package.json", "{}"},
                             {"tsconfig.json", config},
                             {"a.ts", "const n: number = 1;\nexport { n };\n"}}),
             true, "typescript", command);
  // A Next.js app is type-checked the same way, under its own label.
  expect_ran(check("next", {{"package.json", R"({"dependencies": {"next": "14"}})"},
                            {"tsconfig.json", config},
                            {"a.ts", "export const n: number = 1;\n"}}),
             true, "nextjs", command);
}

class ToolAnswers : public GateTest {};

// The Node, Python, Go and Rust checks start their tool without looking it up: a missing tool is a failed run.
TEST_F(ToolAnswers, MissingToolsFailTheRunChecks) {
  FakeTools tools;
  const std::vector<std::tuple<std::string, std::string, std::string>> stacks = {
      {"package.json", "node", "node -e require(package.json)"},
      {"main.py", "python", "python -m compileall -f"},
      {"go.mod", "go", "go build ./..."},
      {"Cargo.toml", "rust", "cargo check"}};
  for (const auto& [marker, type, command] : stacks) {
    const fs::path d = dir(type);
    write_file(d / marker, "");
    VerifyResult r = verify(d.string());
    EXPECT_FALSE(r.ok) << type;
    EXPECT_EQ(r.project_type, type);
    EXPECT_EQ(r.command, command);
    EXPECT_EQ(r.duration_s, 0.0);
    EXPECT_TRUE(py::startswith(r.stderr_summary, "command not found: ")) << r.stderr_summary;
    EXPECT_EQ(r.stdout_tail, "");
    EXPECT_EQ(r.skipped_reason, std::nullopt);
  }
}

TEST_F(ToolAnswers, SwiftPackageSkipsWithoutSwift) {
  FakeTools tools;
  const fs::path d = dir();
  write_file(d / "Package.swift", "");
  VerifyResult r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.command, "swift build (missing)");
  EXPECT_EQ(r.skipped_reason, "swift toolchain not installed");
  EXPECT_EQ(r.duration_s, 0.0);

  tools.add("swift", 1, "error: broken");
  r = verify(d.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "swift build");
  EXPECT_EQ(tools.calls("swift"), std::vector<std::string>{"build --build-tests=false -c debug"});
}

// npx is never started when no compiler can be had without the package registry; when it runs, it runs offline.
TEST_F(ToolAnswers, TypeScriptWithoutACompilerIsSkipped) {
  FakeTools tools;
  const fs::path d = dir();
  write_file(d / "package.json", "{}");
  write_file(d / "tsconfig.json", "{}");

  VerifyResult r = verify(d.string());  // neither npx nor tsc
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.command, "tsc --noEmit");
  EXPECT_EQ(r.skipped_reason, "tsc not installed; skipping");
  EXPECT_EQ(r.duration_s, 0.0);

  tools.add("npx", 1, "npm error npx canceled due to missing packages and no YES option");
  r = verify(d.string());  // npx, but no tsc anywhere
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.command, "npx --no-install tsc --noEmit");
  EXPECT_EQ(r.skipped_reason, "tsc not installed; skipping");
  EXPECT_EQ(r.duration_s, 0.0);
  EXPECT_TRUE(tools.calls("npx").empty()) << "npx was asked about a compiler it would have to fetch";

  // The project's own compiler: npx runs, offline, and its report decides.
  write_script(d / "node_modules" / ".bin" / "tsc", "exit 0");
  tools.add_script("npx", "echo \"$npm_config_offline\" > offline.txt\n"
                          "echo 'a.ts(1,7): error TS2322: nope'\nexit 2");
  r = verify(d.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "npx --no-install tsc --noEmit");
  EXPECT_EQ(r.stdout_tail, "a.ts(1,7): error TS2322: nope\n");
  EXPECT_EQ(read_file(d / "offline.txt"), "true\n");
  EXPECT_EQ(tools.calls("npx"), std::vector<std::string>{"--no-install tsc --noEmit"});

  tools.add_script("npx", "echo 'npm ERR! could not determine executable to run' >&2; exit 1");
  r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.skipped_reason, "tsc not installed; skipping");
  EXPECT_EQ(r.stderr_summary, "");
  EXPECT_GT(r.duration_s, 0.0);

  fs::remove(d / "tsconfig.json");
  r = _verify_typescript(d, 60, "nextjs");
  EXPECT_EQ(r.project_type, "nextjs");
  EXPECT_EQ(r.command, "tsc --noEmit (skipped)");
  EXPECT_EQ(r.skipped_reason, "no tsconfig.json");
}

}  // namespace
}  // namespace core::edit_gate::testing
