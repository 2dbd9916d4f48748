#include "internal/server/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/server/system.h"
#include "lib/json.h"
#include "lib/process.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/real_host.h"
#include "tests/support/scripted_server.h"

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using qov::server::Manager;
using qov::server::RunNoticingDelay;
using qov::testing::FakeServerProcess;
using qov::testing::RealHost;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;

namespace {

std::string readManagerFile(const std::string& path) {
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

// A manager as the command layer makes one with no port configured: the live server's port, else the default.
std::shared_ptr<Manager> autoPortManager(const std::string& version) {
  auto rt = qov::config::ReadRuntime();
  auto m = Manager::DefaultManager("localhost", rt ? rt->port : qov::config::DefaultPort());
  m->AutoPort = true;
  m->Version = version;
  return m;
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

// A version manager's shim qualifies; the server then runs the interpreter behind it, with no shim run, for as long
// as that file is unchanged.
TEST(FindPython, RunsTheInterpreterBehindAShimWhileItIsUnchanged) {
  TempHome home;
  const std::string bin = home.dir() + "/shims", versions = home.dir() + "/versions";
  sfs::create_directories(bin);
  sfs::create_directories(versions);
  const std::string asked = home.dir() + "/asked", real = versions + "/python3.12";
  auto write = [](const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  };
  write(real, "if [ \"$1\" = -c ]; then echo " + real + "; else echo 'Python 3.12.1'; fi");
  write(bin + "/python3", "echo shim >>" + asked + "\nexec " + real + " \"$@\"");
  qov::testing::ScopedEnv path("PATH", bin);

  EXPECT_EQ(qov::server::findPython(), bin + "/python3");
  EXPECT_EQ(readManagerFile(asked), "shim\nshim\n");  // the version, then what it runs as
  ::unlink(asked.c_str());
  EXPECT_EQ(qov::server::findPython(), bin + "/python3");
  EXPECT_EQ(qov::server::PythonToRun(bin + "/python3"), real);
  EXPECT_FALSE(sfs::exists(asked));
  EXPECT_EQ(qov::server::PythonToRun("/usr/bin/python3"), "/usr/bin/python3");  // not the one found

  // The version manager replaced that interpreter: the shim runs again.
  write(real, "if [ \"$1\" = -c ]; then echo " + real + "; else echo 'Python 3.12.2'; fi");
  EXPECT_EQ(qov::server::PythonToRun(bin + "/python3"), bin + "/python3");
  qov::server::ForgetFoundPython();
  EXPECT_EQ(qov::server::PythonToRun(bin + "/python3"), bin + "/python3");
}

// The candidates are asked in order and the search stops at the first that qualifies, which is then asked what it
// runs as; the next search takes the remembered outcome without running anything, until a file asked or the search
// path changes.
TEST(FindPython, StopsAtTheFirstThatQualifiesAndRemembersIt) {
  TempHome home;
  const std::string bin = home.dir() + "/bin";
  sfs::create_directories(bin);
  const std::string asked = home.dir() + "/asked";
  auto fake = [&](const std::string& name, const std::string& answer) {
    const std::string p = bin + "/" + name;
    std::ofstream(p) << "#!/bin/sh\necho " << name << " >>" << asked << "\n" << answer << "\n";
    ::chmod(p.c_str(), 0755);
  };
  auto runs = [&] {
    std::string text = readManagerFile(asked);
    ::unlink(asked.c_str());
    return text;
  };
  fake("python3.14", "exit 127");  // a shim for a version that is not installed
  fake("python3.13", "echo 'Python 3.9.1'");
  fake("python3.12", "echo 'Python 3.12.1'");
  fake("python3", "echo 'Python 3.11.2'");
  qov::testing::ScopedEnv path("PATH", bin);

  EXPECT_EQ(qov::server::findPython(), bin + "/python3.12");
  EXPECT_EQ(runs(), "python3.14\npython3.13\npython3.12\npython3.12\n");  // python3 is never asked
  EXPECT_EQ(qov::server::findPython(), bin + "/python3.12");
  EXPECT_EQ(runs(), "");
  const qov::Json kept = qov::parse_json(readManagerFile(qov::server::FoundPythonFile()));
  EXPECT_EQ(kept["python"], bin + "/python3.12");
  EXPECT_EQ(kept["version"], "Python 3.12.1");
  EXPECT_EQ(qov::server::PythonToRun(bin + "/python3.12"), bin + "/python3.12");  // its answer named no file

  // A file asked before changes (the version manager installed 3.13): the search runs again.
  fake("python3.13", "echo 'Python 3.13.0'");
  EXPECT_EQ(qov::server::findPython(), bin + "/python3.13");
  EXPECT_EQ(runs(), "python3.14\npython3.13\npython3.13\n");

  // The winner is replaced by a link to another file (the python3.12 script, which writes its own name).
  sfs::remove(bin + "/python3.13");
  sfs::create_symlink(bin + "/python3.12", bin + "/python3.13");
  EXPECT_EQ(qov::server::findPython(), bin + "/python3.13");
  EXPECT_EQ(runs(), "python3.14\npython3.12\npython3.12\n");
  EXPECT_EQ(qov::server::findPython(), bin + "/python3.13");
  EXPECT_EQ(runs(), "");

  // Another search path, or a version manager's setting, and a forgotten outcome, search again.
  {
    qov::testing::ScopedEnv other("PATH", bin + ":/nonexistent");
    EXPECT_EQ(qov::server::findPython(), bin + "/python3.13");
    EXPECT_EQ(runs(), "python3.14\npython3.12\npython3.12\n");
  }
  {
    qov::testing::ScopedEnv pinned("PYENV_VERSION", "3.12.1");
    EXPECT_EQ(qov::server::findPython(), bin + "/python3.13");
    EXPECT_EQ(runs(), "python3.14\npython3.12\npython3.12\n");
  }
  qov::server::ForgetFoundPython();
  EXPECT_EQ(qov::server::findPython(), bin + "/python3.13");
  EXPECT_EQ(runs(), "python3.14\npython3.12\npython3.12\n");

  // A remembered file that is gone: the search runs and finds the next.
  sfs::remove(bin + "/python3.13");
  EXPECT_EQ(qov::server::findPython(), bin + "/python3.12");
  EXPECT_EQ(runs(), "python3.14\npython3.12\npython3.12\n");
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
      {"a\nb\nc", 1, "b\nc"},
      {"a\nb\nc", 0, "c"},
      {"", 5, ""},
      {"", 0, ""},
      {"\n", 0, ""},
      {"\n", 1, "\n"},
      {"\n\n\n", 1, "\n"},
      {"one\r\ntwo\r\nthree\r\n", 2, "two\r\nthree\r\n"},  // only \n splits; \r stays with its line
      {"no newline at all", 0, "no newline at all"},
  };
  for (const auto& c : cases) {
    home.write("server.log", c.log);
    auto r = m->Logs(c.n);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << c.n;
  }
  EXPECT_FALSE(m->Logs(-1).ok());
}

// The tail of a log of several read blocks equals the whole-text split and join, wherever the lines fall.
TEST(Logs, LongLogsGiveWhatTheSplitAndJoinGives) {
  TempHome home;
  auto m = Manager::DefaultManager("127.0.0.1", 1);
  auto splitJoin = [](const std::string& text, size_t n) {
    std::vector<std::string> pieces;
    size_t at = 0;
    for (;;) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) {
        pieces.push_back(text.substr(at));
        break;
      }
      pieces.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    if (pieces.size() <= n) return text;
    std::string out;
    for (size_t i = pieces.size() - n - 1; i < pieces.size(); ++i) {
      out += pieces[i];
      if (i + 1 < pieces.size()) out += '\n';
    }
    return out;
  };
  std::string lines;  // lines of every length from 0 to 300 bytes, 600 KiB in all
  for (size_t i = 0; lines.size() < 600 * 1024; ++i) lines += std::string(i % 301, 'a' + i % 26) + "\n";
  const std::string huge_line(200 * 1024, 'x');  // one line longer than several read blocks
  const std::string texts[] = {lines, lines + "partial", huge_line, huge_line + "\n", "start\n" + huge_line,
                               lines + huge_line + "\nend\n", std::string(70 * 1024, '\n')};
  for (const auto& text : texts) {
    home.write("server.log", text);
    for (int n : {0, 1, 2, 50, 1000, 5000, 100000}) {
      auto r = m->Logs(n);
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(*r == splitJoin(text, static_cast<size_t>(n))) << "n=" << n << " size=" << text.size();
    }
  }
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
  EXPECT_EQ(st.error().message(), "failed to stop server (pid " + std::to_string(*other) + "): process " +
                                      std::to_string(*other) +
                                      " is not this Qov server (server.pid is out of date), so nothing was signalled");
  EXPECT_TRUE(qov::proc::alive(*other));
  EXPECT_EQ(readManagerFile(home.file("server.pid")), std::to_string(*other));  // left for the user to see
  ::kill(*other, SIGKILL);
  ::waitpid(*other, nullptr, 0);

  // A PID file naming a process that has ended: the signal fails, and the reason is given.
  const long long gone = qov::testing::dead_pid();
  home.write("server.pid", std::to_string(gone));
  st = m->Stop();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to stop server (pid " + std::to_string(gone) + "): no such process");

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

TEST(Start, ACorruptServerJsonCountsAsNoneAndAServerIsStarted) {
  TempHome home;
  RealHost servers(home.dir(), RealHost::Env::Export);
  qov::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  qov::testing::ScopedEnv no_dir("QOV_SERVER_DIR", std::nullopt);
  // A process that looks like our server still runs under the PID file, but nothing describes it.
  FakeServerProcess older(home.dir());
  ASSERT_GT(older.pid, 0);
  home.write("server.pid", std::to_string(older.pid));
  home.write("server.json", "{\"service\":\"qov\",\"port\":");

  auto m = autoPortManager("1.0.0");
  m->StartTimeout = 60s;
  auto st = m->Start();
  ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << readManagerFile(home.file("server.log"));
  const int pid = m->readPID();
  EXPECT_NE(pid, older.pid);
  auto rt = qov::config::ReadRuntime();
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ(rt->pid, pid);
  EXPECT_EQ(m->Port(), rt->port);
  EXPECT_TRUE(m->IsHealthy());
}

// The watchdog over a real server: a killed server is started again at the next round, which a short interval brings
// at once.
TEST(Watch, RestartsAKilledServer) {
  TempHome home;
  RealHost servers(home.dir(), RealHost::Env::Export);
  qov::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  qov::testing::ScopedEnv no_dir("QOV_SERVER_DIR", std::nullopt);
  auto m = autoPortManager("1.0.0");
  m->StartTimeout = 60s;
  auto st = m->Start();
  ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << readManagerFile(home.file("server.log"));
  const int first = m->readPID();
  ASSERT_GT(first, 0);

  m->WatchInterval = 100ms;
  std::thread watch([&] { m->Watch(); });
  ::kill(first, SIGKILL);
  std::string log;
  for (int i = 0; i < 1200; ++i) {
    log = readManagerFile(home.file("server.log"));
    if (log.find("[watchdog] Restart successful") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  m->StopWatch();
  watch.join();
  EXPECT_NE(log.find("[watchdog] Qov server crashed, restarting (attempt 1/5)"), std::string::npos) << log;
  EXPECT_NE(log.find("[watchdog] Restart successful"), std::string::npos) << log;
  const int second = m->readPID();
  EXPECT_NE(second, first);
  EXPECT_TRUE(m->IsHealthy());
  EXPECT_TRUE(m->Stop().ok());
  EXPECT_FALSE(qov::proc::alive(second));
}

TEST(EnsureRunning, AFailedStartNamesTheServerFolderToStartByHand) {
  TempHome home;
  RealHost servers(home.dir(), RealHost::Env::Export);
  // A server folder with a space in its name and no start script: Python exits at once.
  const std::string dir = home.dir() + "/my Server";
  sfs::create_directories(dir);
  std::ofstream(dir + "/main.py") << "\n";
  qov::testing::ScopedEnv server_dir("QOV_SERVER_DIR", dir);
  qov::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  auto m = Manager::DefaultManager("127.0.0.1", qov::config::DefaultPort());
  auto st = m->EnsureRunning();
  ASSERT_FALSE(st.ok());
  const std::string msg = st.error().message();
  EXPECT_EQ(msg.rfind("Qov server is not running and could not be started: server exited right after it started", 0),
            0u)
      << msg;
  const std::string tail = "\n\nStart it manually:\n  cd '" + dir + "' && python3 _qov_start.py";
  ASSERT_GE(msg.size(), tail.size());
  EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail);
}

// The note for a person waiting on a slow start: said once while the work still runs, never after it returned,
// and the work's answer comes back as soon as the work ends.
TEST(EnsureRunning, ASlowStartIsNoticedOnceAndAQuickOneNever) {
  std::mutex mu;
  std::condition_variable cv;
  int notices = 0;
  auto noticed = [&] {
    std::lock_guard lock(mu);
    ++notices;
    cv.notify_all();
  };
  // A start that lasts until the note was given.
  qov::Status slow = RunNoticingDelay(
      [&]() -> qov::Status {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return notices > 0; })) return qov::Error("no notice");
        return qov::Error("the start failed");
      },
      std::chrono::milliseconds(1), noticed);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message(), "the start failed");
  EXPECT_EQ(notices, 1);

  // A quick start: no note, and no wait for the hour the note would have waited.
  notices = 0;
  const auto t0 = std::chrono::steady_clock::now();
  qov::Status quick = RunNoticingDelay([]() -> qov::Status { return {}; }, std::chrono::hours(1), noticed);
  EXPECT_TRUE(quick.ok());
  EXPECT_EQ(notices, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(10));
}

TEST(Watch, SlowGivesUpAfterFiveFailedRestarts) {
  TempHome home;
  // A server folder whose start script is missing: every restart runs Python, which exits at once.
  const std::string dir = home.dir() + "/Server";
  sfs::create_directories(dir);
  std::ofstream(dir + "/main.py") << "\n";
  qov::testing::ScopedEnv server_dir("QOV_SERVER_DIR", dir);
  RealHost servers(home.dir(), RealHost::Env::Export);
  home.write("server.pid", "999999999");  // present, so a silent server counts as crashed
  qov::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");  // no slow version-manager shims

  auto m = Manager::DefaultManager("127.0.0.1", 1);
  m->WatchInterval = 20ms;
  m->Watch();

  std::string log = readManagerFile(home.file("server.log"));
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
  std::string x = readManagerFile(plist);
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
  RealHost servers(home.dir(), RealHost::Env::Export);
  qov::testing::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
  qov::testing::ScopedEnv no_dir("QOV_SERVER_DIR", std::nullopt);
  auto make = [](const std::string& version) { return autoPortManager(version); };
  // The build tree's server folder is found beside this test program's folder.
  auto first = make("1.0.0");
  ASSERT_TRUE(first->Start().ok()) << readManagerFile(home.file("server.log"));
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
  ASSERT_TRUE(second->EnsureRunning().ok()) << readManagerFile(home.file("server.log"));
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
