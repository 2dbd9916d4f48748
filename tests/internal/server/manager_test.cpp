#include "internal/server/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/server/system.h"
#include "lib/json.h"
#include "lib/process.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/scripted_server.h"

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using qov::server::Manager;
using qov::testing::FakeServerProcess;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string healthBody(const std::string& service, const std::string& platform, const std::string& instance,
                       const std::string& version = "1.4.0") {
  qov::Json j = qov::Json::object();
  if (!service.empty()) j["service"] = service;
  if (!platform.empty()) j["platform"] = platform;
  j["instance"] = instance;
  j["version"] = version;
  return j.dump();
}

void writeRuntime(const TempHome& home, int port, long long pid, const std::string& instance) {
  home.write("server.json", "{\"service\":\"qov\",\"port\":" + std::to_string(port) + ",\"pid\":" +
                                std::to_string(pid) + ",\"started_at\":\"2026-01-01T00:00:00Z\",\"instance\":\"" +
                                instance + "\",\"owner\":\"cli\"}");
}

}  // namespace

TEST(VersionRule, RestartsOnlyReleasesThatDifferAndThatQovStarted) {
  struct Case {
    const char* running;
    const char* cli;
    bool by_cli;
    bool want;
  } cases[] = {
      {"v1.4.0", "1.4.0", true, false}, {"1.4.0", "1.5.0", true, true},  {"1.4.0", "1.5.0", false, false},
      {"", "1.5.0", true, false},       {"1.4.0", "dev", true, false},   {"1.2", "1.2.0", true, true},
      {"dev", "1.2.0", true, false},    {"v", "1.2.0", true, false},     {"1.4.0", "v1.4.1", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Manager::NeedsRestartForVersion(c.running, c.cli, c.by_cli), c.want)
        << c.running << " / " << c.cli << " / " << c.by_cli;
  }
}

TEST(PythonMinor, ReadsTheMinorVersion) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"Python 3.12.1\n", 12}, {"  Python 3.9.6", 9}, {"Python 3.10", 10}, {"Python 3. 11rc1", 11},
      {"Python 2.7.18", -1},   {"Python 3.", -1},     {"python 3.12", -1}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(qov::server::pythonMinor(c.text), c.want) << c.text;
}

TEST(FindPython, SkipsTooOldAndBrokenCandidates) {
  TempHome home;
  const std::string bin = home.dir() + "/bin";
  sfs::create_directories(bin);
  auto fake = [&](const std::string& name, const std::string& body) {
    std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body << "\n";
    ::chmod((bin + "/" + name).c_str(), 0755);
  };
  fake("python3.12", "exit 1");                   // a broken shim
  fake("python3.11", "echo 'Python 3.9.6' >&2");  // too old, on standard error as old Pythons print it
  fake("python3", "echo 'Python 3.12.1'");
  qov::testing::ScopedEnv path("PATH", bin);
  EXPECT_EQ(qov::server::findPython(), bin + "/python3");
}

TEST(Logs, TailOfTheLog) {
  TempHome home;
  auto m = Manager::DefaultManager("127.0.0.1", 1);
  auto logs = m->Logs(50);
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, "(no logs yet)");

  std::string ten, hundred;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  for (int i = 1; i <= 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  std::string last50;
  for (int i = 51; i <= 100; ++i) last50 += "line " + std::to_string(i) + "\n";

  struct Case {
    std::string log;
    int n;
    std::string want;
  } cases[] = {
      {ten, 50, ten},
      {hundred, 50, last50},
      {hundred, 5, "line 96\nline 97\nline 98\nline 99\nline 100\n"},
      {"a\nb\nc", 2, "a\nb\nc"},  // the last n+1 pieces: without a final newline, one line more
      {"a\nb\n", 0, ""},
  };
  for (const auto& c : cases) {
    home.write("server.log", c.log);
    auto r = m->Logs(c.n);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << c.n;
  }
  EXPECT_FALSE(m->Logs(-1).ok());
}

TEST(Health, IdentityAndTheAutomaticPortsInstance) {
  TempHome home;
  ScriptedServer s;
  const int port = s.port();
  const long long me = ::getpid();
  struct Case {
    std::string label;
    Reply reply;
    bool auto_port;
    std::optional<std::tuple<int, long long, std::string>> runtime;  // port, pid, instance
    bool want;
  } cases[] = {
      {"ours", {200, healthBody("qov", "", "i1"), {}}, false, std::nullopt, true},
      {"another program", {200, healthBody("other", "", "i1"), {}}, false, std::nullopt, false},
      {"older server by platform", {200, healthBody("", std::string(qov::server::kMakerPlatform), ""), {}}, false,
       std::nullopt, true},
      {"platform alone is not enough", {200, healthBody("", "Acme", ""), {}}, false, std::nullopt, false},
      {"not JSON", {200, "<html>ok</html>", {}}, false, std::nullopt, false},
      {"JSON but not an object", {200, "[1,2]", {}}, false, std::nullopt, false},
      {"status 500", {500, healthBody("qov", "", "i1"), {}}, false, std::nullopt, false},
      {"auto: no server.json", {200, healthBody("qov", "", "i1"), {}}, true, std::nullopt, false},
      {"auto: server.json names another port", {200, healthBody("qov", "", "i1"), {}}, true,
       std::make_tuple(port + 1, me, std::string("i1")), false},
      {"auto: other instance", {200, healthBody("qov", "", "i1"), {}}, true,
       std::make_tuple(port, me, std::string("i2")), false},
      {"auto: same instance", {200, healthBody("qov", "", "i1"), {}}, true,
       std::make_tuple(port, me, std::string("i1")), true},
      {"auto: answer without instance", {200, healthBody("qov", "", ""), {}}, true,
       std::make_tuple(port, me, std::string("i2")), true},
      {"auto: server.json without instance", {200, healthBody("qov", "", "i1"), {}}, true,
       std::make_tuple(port, me, std::string("")), true},
      {"auto: server.json of a dead process", {200, healthBody("qov", "", "i1"), {}}, true,
       std::make_tuple(port, qov::testing::dead_pid(), std::string("i1")), false},
  };
  for (const auto& c : cases) {
    s.on("GET", "/health", c.reply);
    sfs::remove(home.file("server.json"));
    if (c.runtime) writeRuntime(home, std::get<0>(*c.runtime), std::get<1>(*c.runtime), std::get<2>(*c.runtime));
    auto m = Manager::DefaultManager("127.0.0.1", port);
    m->AutoPort = c.auto_port;
    EXPECT_EQ(m->IsHealthy(), c.want) << c.label;
  }

  s.on("GET", "/health", Reply{200, healthBody("qov", "", "i1", "v2.0.0"), {}});
  auto m = Manager::DefaultManager("127.0.0.1", port);
  EXPECT_EQ(m->RunningVersion(), "v2.0.0");
  auto silent = Manager::DefaultManager("127.0.0.1", 1);
  EXPECT_EQ(silent->RunningVersion(), "");
  EXPECT_FALSE(silent->IsHealthy());
}

TEST(Status, ReportsTheServerAndItsUptime) {
  TempHome home;
  ScriptedServer s;
  s.on("GET", "/health", Reply{200, healthBody("qov", "", "i1"), {}});
  auto m = Manager::DefaultManager("127.0.0.1", s.port());

  // Answering without a PID file: running, no pid, no uptime.
  auto st = m->GetStatus();
  EXPECT_TRUE(st.running);
  EXPECT_EQ(st.pid, 0);
  EXPECT_EQ(st.url, "http://127.0.0.1:" + std::to_string(s.port()));
  EXPECT_EQ(st.uptime, "");
  EXPECT_FALSE(m->StartedByCLI());

  // A PID file of a live process, written 65 s ago.
  home.write("server.pid", std::to_string(::getpid()));
  auto then = sfs::file_time_type::clock::now() - 65s;
  sfs::last_write_time(home.file("server.pid"), then);
  st = m->GetStatus();
  EXPECT_EQ(st.pid, ::getpid());
  EXPECT_TRUE(st.uptime == "1m5s" || st.uptime == "1m6s") << st.uptime;
  EXPECT_TRUE(m->StartedByCLI());

  // A PID file of a process that is gone reads as pid 0.
  home.write("server.pid", std::to_string(qov::testing::dead_pid()));
  EXPECT_EQ(m->GetStatus().pid, 0);
  // Text that is not a number counts as no PID file.
  home.write("server.pid", "12ab");
  EXPECT_EQ(m->readPID(), 0);
}

TEST(Stop, SignalsOnlyOurServer) {
  TempHome home;
  auto m = Manager::DefaultManager("127.0.0.1", 1);  // nothing answers on port 1

  // No PID file, or one that is not a number.
  auto st = m->Stop();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "server is not running");
  home.write("server.pid", "not a pid");
  EXPECT_EQ(m->Stop().error().message(), "server is not running");

  // A PID file naming a process that is alive but is not our server: never signalled, the stale file removed.
  qov::proc::Options o;
  o.argv = {"sleep", "30"};
  o.stdout_to = qov::proc::Redirect::discard();
  o.stderr_to = qov::proc::Redirect::discard();
  auto other = qov::proc::spawn(o);
  ASSERT_TRUE(other.ok());
  home.write("server.pid", std::to_string(*other));
  st = m->Stop();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "server is not running");
  EXPECT_TRUE(qov::proc::alive(*other));
  EXPECT_FALSE(sfs::exists(home.file("server.pid")));
  ::kill(*other, SIGKILL);
  ::waitpid(*other, nullptr, 0);

  // Our server (by its command line): signalled, PID file removed, success once it is gone.
  FakeServerProcess ours(home.dir());
  ASSERT_GT(ours.pid, 0);
  home.write("server.pid", std::to_string(ours.pid));
  std::thread reaper([pid = ours.pid] { ::waitpid(pid, nullptr, 0); });
  st = m->Stop();
  reaper.join();
  EXPECT_TRUE(st.ok()) << st.error().message();
  EXPECT_FALSE(sfs::exists(home.file("server.pid")));
}

TEST(Stop, AServerThatStillAnswersIsNotReportedStopped) {
  TempHome home;
  ScriptedServer s;  // keeps answering whatever is signalled
  s.on("GET", "/health", Reply{200, healthBody("qov", "", "i1"), {}});
  FakeServerProcess ours(home.dir());
  ASSERT_GT(ours.pid, 0);
  std::thread reaper([pid = ours.pid] { ::waitpid(pid, nullptr, 0); });
  home.write("server.pid", std::to_string(ours.pid));
  auto m = Manager::DefaultManager("127.0.0.1", s.port());
  m->StopWait = 600ms;
  auto st = m->Stop();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("still answers after"), std::string::npos) << st.error().message();
  EXPECT_NE(st.error().message().find("it was not stopped"), std::string::npos);
  reaper.join();

  // A restart over a server that could not be stopped, or that qov did not start, is no restart.
  auto restart = m->Restart();
  ASSERT_FALSE(restart.ok());
  EXPECT_EQ(restart.error().message(), "server is running but no PID file found — stop it manually");
}

TEST(ServerDir, TildeNamesTheHomeFolder) {
  TempHome home;
  qov::testing::ScopedEnv user_home("HOME", home.dir());
  qov::testing::ScopedEnv no_env_dir("QOV_SERVER_DIR", std::nullopt);
  sfs::create_directories(home.dir() + "/code/Server");
  std::ofstream(home.dir() + "/code/Server/main.py") << "\n";
  auto m = Manager::DefaultManager("127.0.0.1", 1);
  m->ServerDir = "~/code/Server";
  EXPECT_EQ(m->resolveServerDir(), home.dir() + "/code/Server");
  // From config.toml too.
  m->ServerDir.clear();
  home.write("config.toml", "[server]\nserver_dir = \"~/code/Server\"\n");
  EXPECT_EQ(m->resolveServerDir(), home.dir() + "/code/Server");
}

TEST(Start, WaitsForOurServerStillComingUpInsteadOfStartingAnother) {
  TempHome home;
  FakeServerProcess ours(home.dir());
  ASSERT_GT(ours.pid, 0);
  home.write("server.pid", std::to_string(ours.pid));
  auto m = Manager::DefaultManager("127.0.0.1", 1);
  m->StartTimeout = 1s;
  auto st = m->Start();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "server started but not responding after 1s — check logs: qov server logs");
  EXPECT_EQ(readFile(home.file("server.pid")), std::to_string(ours.pid));
  EXPECT_FALSE(sfs::exists(home.file("server.log")));  // nothing else was started
}

TEST(Watch, SlowGivesUpAfterFiveFailedRestarts) {
  TempHome home;
  // A server folder whose start script is missing: every restart runs Python, which exits at once.
  const std::string dir = home.dir() + "/Server";
  sfs::create_directories(dir);
  std::ofstream(dir + "/main.py") << "\n";
  qov::testing::ScopedEnv server_dir("QOV_SERVER_DIR", dir);
  home.write("server.pid", "999999999");  // present, so a silent server counts as crashed
  qov::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");  // no slow version-manager shims

  auto m = Manager::DefaultManager("127.0.0.1", 1);
  m->WatchInterval = 20ms;
  m->Watch();

  std::string log = readFile(home.file("server.log"));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_NE(log.find("[watchdog] Qov server crashed, restarting (attempt " + std::to_string(i) + "/5)"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("attempt 6/5"), std::string::npos);
  EXPECT_NE(log.find("[watchdog] Restart failed: server exited right after it started"), std::string::npos) << log;
  EXPECT_NE(log.find("[watchdog] Qov server crashed 5 times, giving up"), std::string::npos);
  // Lines read "[YYYY-MM-DD HH:MM:SS] [watchdog] ...".
  auto at = log.find("] [watchdog] Qov server crashed, restarting (attempt 1/5)");
  ASSERT_GE(at, 20u);
  std::string stamp = log.substr(at - 20, 21);
  EXPECT_EQ(stamp[0], '[') << stamp;
  EXPECT_EQ(stamp[5], '-');
  EXPECT_EQ(stamp[8], '-');
  EXPECT_EQ(stamp[11], ' ');
  EXPECT_EQ(stamp[14], ':');
  EXPECT_EQ(stamp[20], ']');
}

TEST(LaunchAgent, WritesThePlistAndSaysPlainlyThatLoadingFailed) {
  TempHome home;
  qov::testing::ScopedEnv user_home("HOME", home.dir());
  qov::testing::ScopedEnv path("PATH", home.dir() + "/empty-bin");
  auto m = Manager::DefaultManager("127.0.0.1", 1);
  auto st = m->InstallLaunchAgent();
  const std::string plist = home.dir() + "/Library/LaunchAgents/com.qov.server.plist";
  ASSERT_TRUE(sfs::exists(plist));
  std::string x = readFile(plist);
  EXPECT_EQ(x.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC", 0), 0u);
  EXPECT_NE(x.find("    <key>Label</key>\n    <string>com.qov.server</string>"), std::string::npos);
  EXPECT_NE(x.find("        <string>server</string>\n        <string>start</string>\n"), std::string::npos);
  EXPECT_NE(x.find("<key>SuccessfulExit</key>\n        <false/>"), std::string::npos);
  EXPECT_NE(x.find("<string>" + home.file("server.log") + "</string>"), std::string::npos);
  EXPECT_NE(x.find("<string>" + qov::server::ExecutablePath() + "</string>"), std::string::npos);
#if !defined(__APPLE__)
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("plist written but launchctl load failed: ", 0), 0u);
#endif
  EXPECT_TRUE(m->UninstallLaunchAgent().ok());
  EXPECT_FALSE(sfs::exists(plist));
  EXPECT_FALSE(m->UninstallLaunchAgent().ok());
}

TEST(EnsureRunning, RestartsOnlyAServerOfAnotherVersionThatQovStarted) {
  TempHome home;
  qov::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  qov::testing::ScopedEnv no_dir("QOV_SERVER_DIR", std::nullopt);
  auto make = [](const std::string& version) {
    auto m = Manager::DefaultManager("localhost", 47800);
    m->AutoPort = true;
    m->Version = version;
    return m;
  };
  // The build tree's server folder is found beside this test program's folder.
  auto first = make("1.0.0");
  ASSERT_TRUE(first->Start().ok()) << readFile(home.file("server.log"));
  const int pid1 = first->readPID();
  EXPECT_EQ(first->RunningVersion(), "1.0.0");

  // Same version: nothing happens.
  auto same = make("v1.0.0");
  ASSERT_TRUE(same->EnsureRunning().ok());
  EXPECT_EQ(same->readPID(), pid1);

  // A qov of another version restarts the server it started, and says so.
  std::ostringstream progress;
  auto second = make("1.1.0");
  second->Out = &progress;
  ASSERT_TRUE(second->EnsureRunning().ok()) << readFile(home.file("server.log"));
  EXPECT_EQ(progress.str(), "  The Qov server is 1.0.0 and qov is 1.1.0: starting it again...\n");
  const int pid2 = second->readPID();
  EXPECT_NE(pid2, pid1);
  EXPECT_EQ(second->RunningVersion(), "1.1.0");
  EXPECT_EQ(second->GetStatus().url, "http://localhost:" + std::to_string(qov::config::ReadRuntime()->port));

  // A server that qov did not start (no PID file) is left alone.
  sfs::remove(home.file("server.pid"));
  auto third = make("1.2.0");
  ASSERT_TRUE(third->EnsureRunning().ok());
  EXPECT_EQ(third->RunningVersion(), "1.1.0");

  home.write("server.pid", std::to_string(pid2));
  EXPECT_TRUE(third->Stop().ok());
  EXPECT_FALSE(third->IsHealthy());
}
