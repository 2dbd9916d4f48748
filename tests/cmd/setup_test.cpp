// `qov setup`, the server's tool check and installs, and the chat's first-run notice, with the machine's tools
// replaced by scripts on PATH and the server by a scripted one.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/capture.h"
#include "cmd/root.h"
#include "cmd/setup.h"
#include "lib/process.h"
#include "tests/cmd/command_run.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/fake_tools.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::FakeTools;
using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;

const std::string kCheck = R"({
  "components": [
    {"id": "node", "name": "Node.js", "installed": true, "runs": true, "detail": "v22.3.0", "can_install": true},
    {"id": "ffmpeg", "name": "Video tools", "installed": true, "runs": false, "detail": "crashes at start",
     "can_install": true},
    {"id": "godot", "name": "Game engine", "installed": false, "runs": false, "optional": true, "can_install": true},
    {"id": "xcode", "name": "Xcode", "installed": false, "runs": false, "can_install": false,
     "guide": "from the Mac App Store", "steps": ["Open the App Store", 2]}
  ],
  "ready": false
})";

using SetupRan = qov::testing::CommandRan;

SetupRan setup_run(std::vector<std::string> args) { return qov::testing::run_command(args); }

// A port where nothing listens.
int closedPort() {
  ScriptedServer s;
  const int port = s.port();
  s.stop();
  return port;
}

TEST(Setup, ComponentsTable) {
  ScriptedServer server;
  server.on("GET", "/assistant/components-check", Reply{200, kCheck, {}});
  std::ostringstream out;
  auto check = setupComponents(api::Client::New(server.base_url()), out, {"games", "web"});
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(out.str(),
            "  Tools\n"
            "    ready    Node.js                          v22.3.0\n"
            "    broken   Video tools                      crashes at start\n"
            "    missing  Game engine (optional)           \n"
            "    missing  Xcode                            \n");
  auto journal = server.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].query, "goals=games%2Cweb");
}

TEST(Setup, FixInstallsWhatIsRequiredAndCountsWhatIsLeft) {
  componentPollInterval = std::chrono::milliseconds(10);
  ScriptedServer server;
  server.on("GET", "/assistant/components-check", Reply{200, kCheck, {}});
  server.on("POST", "/assistant/components/ffmpeg/install", Reply{202, "{}", {}});
  int polls = 0;
  server.on("GET", "/assistant/components", [&polls](const Recorded&) {
    ++polls;
    const char* state = polls < 3 ? "running" : "done";
    return Reply{200, std::string(R"({"components":[{"id":"ffmpeg","job":{"state":")") + state +
                          R"(","detail":"installed 7.1"}}]})",
                 {}};
  });
  std::ostringstream out;
  auto left = setupFix(api::Client::New(server.base_url()), out, {});
  ASSERT_TRUE(left.ok()) << left.error().message();
  // ffmpeg is broken and required; xcode is the user's; the optional game engine is left alone.
  EXPECT_EQ(*left, 1);
  EXPECT_NE(out.str().find("  Installing Video tools...\n    done installed 7.1\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  Xcode is installed by you: from the Mac App Store\n    Open the App Store\n    2\n"),
            std::string::npos)
      << out.str();
  EXPECT_TRUE(server.requests("POST", "/assistant/components/godot/install").empty());
  EXPECT_TRUE(server.requests("POST", "/assistant/components/xcode/install").empty());

  std::ostringstream named;
  auto unknown = setupFix(api::Client::New(server.base_url()), named, {"blender"});
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(*unknown, 1);
  EXPECT_NE(named.str().find("  blender: no such tool here\n"), std::string::npos);
  componentPollInterval = std::chrono::milliseconds(3000);
}

TEST(Setup, WaitingForAnInstallEndsAtItsTimeOut) {
  ScriptedServer server;
  server.on("GET", "/assistant/components", Reply{200, R"({"components":[{"id":"node"}]})", {}});
  qov::testing::ManualClock clock;
  componentPollInterval = std::chrono::seconds(3);  // the real pause (other tests shorten it)
  auto [state, detail] =
      waitComponent(api::Client::New(server.base_url()), "node", std::chrono::seconds(10), clock);
  EXPECT_EQ(state, "timed out");
  EXPECT_EQ(detail, "still installing; check again with qov setup");
  // Asked every 3 s (at 0, 3, 6 and 9 s), and given up just after the time-out, not a whole pause later.
  EXPECT_EQ(server.journal().size(), 4u);
  EXPECT_GE(clock.elapsed(), std::chrono::seconds(10));
  EXPECT_LT(clock.elapsed(), std::chrono::seconds(11));
}

TEST(Setup, ReadyWhenEveryToolIsThereAndNoServerRuns) {
  TempHome home;
  FakeTools tools;
  for (const char* t : {"git", "python3", "node"}) tools.add(t);
  SetupRan r = setup_run({"--port", std::to_string(closedPort()), "setup"});
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_NE(r.out.find("  Qov system check: Linux\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ok       git                          git available in PATH\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  The tools are checked by the Qov server, which is not running.\n"
                       "  Start it with: qov server start   (or run: qov setup --fix)\n"),
            std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 16), "  Qov is ready.\n");
  // setup starts no server of its own
  EXPECT_FALSE(std::filesystem::exists(home.path() / "server.json"));
}

TEST(Setup, NotCompleteWhenARequiredToolIsMissing) {
  TempHome home;
  FakeTools tools;
  tools.add("python3");
  tools.add("node");
  SetupRan r = setup_run({"--port", std::to_string(closedPort()), "setup"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "setup is not complete");
  EXPECT_EQ(exitCodeOf(*r.error), 1);
  EXPECT_NE(r.out.find("  missing  git                          git available in PATH\n"
                       "           Install git with your system's package manager\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Qov is ready"), std::string::npos);
  // The macOS permission hint belongs to macOS.
  EXPECT_EQ(r.out.find("To grant macOS permissions"), std::string::npos);
}

TEST(Setup, OptionalNodeMissingStillMeansNotComplete) {
  TempHome home;
  FakeTools tools;
  tools.add("git");
  tools.add("python3");
  SetupRan r = setup_run({"--port", std::to_string(closedPort()), "setup"});
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.out.find("  optional node                         qov setup --fix installs Node.js for Qov\n"),
            std::string::npos)
      << r.out;
}

TEST(Setup, ChecksTheToolsOnARunningServer) {
  TempHome home;
  FakeTools tools;
  for (const char* t : {"git", "python3", "node"}) tools.add(t);
  ScriptedServer server;
  server.on("GET", "/health", Reply{200, R"({"service":"qov","version":"0.0.1"})", {}});
  server.on("GET", "/assistant/components-check", Reply{200, kCheck, {}});
  SetupRan r = setup_run({"--port", std::to_string(server.port()), "setup", "--for", "games,web"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "setup is not complete");
  EXPECT_NE(r.out.find("  Tools\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  qov setup --fix installs what is missing.\n"), std::string::npos);
  auto checks = server.requests("GET", "/assistant/components-check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].query, "goals=games%2Cweb");

  server.on("GET", "/assistant/components-check",
            Reply{200, R"({"components":[{"id":"node","name":"Node.js","installed":true,"runs":true}],"ready":true})",
                  {}});
  SetupRan ok = setup_run({"--port", std::to_string(server.port()), "setup"});
  ASSERT_FALSE(ok.error) << ok.error->message();
  EXPECT_NE(ok.out.find("  Ready: every tool your work needs is installed and runs.\n"), std::string::npos);
}

TEST(Setup, NamedToolsAreInstalledWithoutFix) {
  componentPollInterval = std::chrono::milliseconds(10);
  TempHome home;
  FakeTools tools;
  for (const char* t : {"git", "python3", "node"}) tools.add(t);
  ScriptedServer server;
  server.on("GET", "/health", Reply{200, R"({"service":"qov","version":"0.0.1"})", {}});
  server.on("GET", "/assistant/components-check", Reply{200, kCheck, {}});
  server.on("POST", "/assistant/components/godot/install", Reply{202, "{}", {}});
  server.on("GET", "/assistant/components",
            Reply{200, R"({"components":[{"id":"godot","job":{"state":"failed","detail":"no space"}}]})", {}});
  SetupRan r = setup_run({"--port", std::to_string(server.port()), "setup", "godot"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(server.requests("POST", "/assistant/components/godot/install").size(), 1u);
  EXPECT_NE(r.out.find("    failed no space\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1 tool(s) were not installed; see above.\n"), std::string::npos) << r.out;
  componentPollInterval = std::chrono::milliseconds(3000);
}

TEST(FirstRun, NoticeShowsOncePerRuntimeHome) {
  FakeTools tools;
  tools.add("python3");  // git missing; node missing but optional
  {
    TempHome home;
    std::ostringstream first;
    checkFirstRunPermissions(first);
    EXPECT_EQ(first.str(),
              "\n  Qov first-run system check: Linux\n\n"
              "  Missing: git. Install git with your system's package manager\n"
              "\n  Run 'qov setup' for full details.\n\n");
    EXPECT_EQ(home.read(".setup_done"), "ok");
    std::ostringstream second;
    checkFirstRunPermissions(second);
    EXPECT_EQ(second.str(), "");
  }
  {
    // Another runtime home shows it again; a marker with any content counts.
    TempHome home;
    home.write(".setup_done", "");
    std::ostringstream out;
    checkFirstRunPermissions(out);
    EXPECT_EQ(out.str(), "");
  }
  {
    // Only the optional tool missing: the frame without a Missing line.
    TempHome home;
    tools.add("git");
    std::ostringstream out;
    checkFirstRunPermissions(out);
    EXPECT_EQ(out.str(), "\n  Qov first-run system check: Linux\n\n\n  Run 'qov setup' for full details.\n\n");
    tools.add("node");
    TempHome all;
    std::ostringstream nothing;
    checkFirstRunPermissions(nothing);
    EXPECT_EQ(nothing.str(), "");
    EXPECT_EQ(all.read(".setup_done"), "ok");
  }
}

// The pre-run's one line before a command, as the program prints it on standard error.
TEST(PreRun, NoticeOnlyWhenARequiredCheckFails) {
  TempHome home;
  ScriptedServer server;
  server.on("GET", "/health", Reply{200, R"({"service":"qov","version":"0.0.1"})", {}});
  server.on("GET", "/assistant/get-ready", Reply{200, R"({"packages":[]})", {}});
  server.on("GET", "/assistant/get-ready/status", Reply{200, R"({"status":"idle"})", {}});
  FakeTools tools;
  tools.add("python3");
  tools.add("node");
  auto qov = [&] {
    proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov", "--port", std::to_string(server.port()), "ready"};
    o.env = {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1", "PATH=" + tools.dir()};
    o.timeout = std::chrono::seconds(30);
    auto r = proc::run(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : proc::Outcome{};
  };
  proc::Outcome missing = qov();
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_NE(missing.err.find("\n  1 check(s) need attention. Run 'qov setup' for details.\n\n"), std::string::npos)
      << missing.err;
  // Only the optional node missing: nothing needs attention, so nothing is said.
  tools.add("git");
  tools.remove("node");
  proc::Outcome optional = qov();
  EXPECT_EQ(optional.exit_code, 0) << optional.err;
  EXPECT_EQ(optional.err.find("need attention"), std::string::npos) << optional.err;
}

}  // namespace
}  // namespace qov::cmd
