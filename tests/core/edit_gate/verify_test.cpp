// The gate's entry point: path resolution, detection or the caller's type, dispatch, and the two passing answers
// when no check can run.
#include "lib/log.h"
#include "lib/py/str.h"
#include "tests/core/edit_gate/fixture.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace core::edit_gate::testing {
namespace {

class Verify : public GateTest {
 protected:
  // Checks the fixed passing answer given when no verifier runs: ok, "(none)", zero duration,
  // empty output and the reason "unknown project type".
  static void expect_unknown(const VerifyResult& r, const std::string& type) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.project_type, type);
    EXPECT_EQ(r.command, "(none)");
    EXPECT_EQ(r.duration_s, 0.0);
    EXPECT_EQ(r.stderr_summary, "");
    EXPECT_EQ(r.stdout_tail, "");
    EXPECT_EQ(r.skipped_reason, "unknown project type");
  }
};

// An empty folder and a missing folder both detect as unknown. Caller types outside the dispatch
// list, even "Node", which differs from a known type only in case, are reported as given.
TEST_F(Verify, TypesWithoutAVerifierPass) {
  FakeTools tools;  // nothing of the machine's is found: a verifier that ran would fail
  expect_unknown(verify(dir("empty").string()), "unknown");
  expect_unknown(verify((root_.path() / "missing").string()), "unknown");
  const fs::path node = dir("node");
  write_file(node / "package.json", "{}");
  expect_unknown(verify(node.string(), "cobol"), "cobol");
  expect_unknown(verify(node.string(), "Node"), "Node");
  EXPECT_EQ(verify(node.string(), "").project_type, "node");  // the empty text means: detect
  EXPECT_EQ(verify(node.string(), std::nullopt).command, "node -e require(package.json)");
}

TEST_F(Verify, TheCallersTypeIsUsedAsGiven) {
  const fs::path d = dir();
  write_file(d / "main.py", "print(1)\n");
  // No tsconfig.json means the check is skipped and still passes.
  VerifyResult r = verify(d.string(), "nextjs");  // not a Next.js app: the TypeScript check runs, labelled nextjs
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.project_type, "nextjs");
  EXPECT_EQ(r.command, "tsc --noEmit (skipped)");
  EXPECT_EQ(r.skipped_reason, "no tsconfig.json");
}

// node is not deep-capable, so deep and cheap runs give the same command and result, and the fake
// records two identical calls.
TEST_F(Verify, DeepReachesOnlyTheDeepCapableTypes) {
  FakeTools tools;
  tools.add("node");
  const fs::path d = dir();
  write_file(d / "package.json", "{}");
  VerifyResult cheap = verify(d.string(), "node", 60, false);
  VerifyResult deep = verify(d.string(), "node", 60, true);
  EXPECT_EQ(deep.command, cheap.command);
  EXPECT_EQ(deep.ok, cheap.ok);
  EXPECT_EQ(tools.calls("node"),
            std::vector<std::string>(2, "-e require(require('path').resolve('./package.json'))"));
  EXPECT_EQ(_DEEP_CAPABLE(), (std::vector<std::string>{"ios_xcodegen", "ios_xcodeproj", "android"}));
  // This list of dispatch types is compared in order, so adding or moving a type changes this
  // expectation.
  EXPECT_EQ(_DISPATCH_TYPES(), (std::vector<std::string>{"ios_xcodegen", "ios_xcodeproj", "android", "swift_package",
                                                         "nextjs", "typescript", "node", "python", "go", "rust"}));
}

TEST_F(Verify, AVerifierThatRaisesPassesAndIsLogged) {
  FakeTools tools;
  // A go whose interpreter may not be executed: the runner cannot start it and raises.
  write_file(fs::path(tools.dir()) / "interp", "not a program");
  write_script(fs::path(tools.dir()) / "go", "");
  // The shebang names a file that is not a program, so starting go fails; the result still passes,
  // marked "(crashed)", and an error is logged.
  write_file(fs::path(tools.dir()) / "go", "#!" + tools.dir() + "/interp\n");
  const fs::path d = dir();
  write_file(d / "go.mod", "module x\n");
  qov::log::Capture capture;
  VerifyResult r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.project_type, "go");
  EXPECT_EQ(r.command, "(crashed)");
  EXPECT_EQ(r.duration_s, 0.0);
  ASSERT_TRUE(r.skipped_reason.has_value());
  EXPECT_TRUE(py::startswith(*r.skipped_reason, "verifier exception: ")) << *r.skipped_reason;
  EXPECT_TRUE(capture.contains("ERROR qov.edit_gate: verifier crashed: ")) << ::testing::PrintToString(capture.lines());
}

TEST_F(Verify, PathsAreExpandedAndResolved) {
  FakeTools tools;
  tools.add_script("node", "pwd -P");
  const fs::path d = dir("real");
  write_file(d / "package.json", "{}");
  ScopedEnv home("HOME", root_.dir());
  // "~" expands through HOME, and the check's working folder is the resolved real folder, which
  // pwd -P prints.
  EXPECT_EQ(verify("~/real").stdout_tail, d.string() + "\n");
  fs::create_symlink(d, root_.path() / "link");
  EXPECT_EQ(verify((root_.path() / "link").string()).stdout_tail, d.string() + "\n");
  EXPECT_EQ(resolve_project_path("~/real/"), d);
  // A link in the middle of the path is resolved, even though the sub folder does not exist.
  EXPECT_EQ(resolve_project_path("~/link/sub"), d / "sub");
}

TEST_F(Verify, CallsThroughTheModule) {
  FakeTools tools;
  tools.add_script("node", "/bin/sleep 5");
  const fs::path d = dir();
  write_file(d / "package.json", "{}");
  qov::testing::ModuleCalls calls(module());
  // A one-second timeout against a five-second sleep gives a failing result whose duration equals
  // the timeout.
  Json r = calls("verify", Json{{"project_path", d.string()}, {"timeout", 1}});
  EXPECT_EQ(r, (Json{{"ok", false},
                     {"project_type", "node"},
                     {"command", "node -e require(package.json)"},
                     {"duration_s", 1.0},
                     {"stderr_summary", "timeout after 1.0s"},
                     {"stdout_tail", ""},
                     {"skipped_reason", nullptr}}));
  // Positional arguments are checked by type before anything runs; the second one is project_type.
  EXPECT_EQ(calls.type_error("verify", Json::array({d.string(), 3})),
            "Argument 'project_type' has incorrect type (expected str, got int)");
  EXPECT_TRUE(tools.calls("node").size() == 1);  // the refused call ran nothing

  // _which is also callable through the module and returns a boolean.
  EXPECT_EQ(calls("_which", Json::array({"node"})), true);
  EXPECT_EQ(calls("_which", Json::array({"qov-nowhere"})), false);
  EXPECT_EQ(calls.type_error("_which", Json::array({1})),
            "Argument 'binary' has incorrect type (expected str, got int)");
}

}  // namespace
}  // namespace core::edit_gate::testing
