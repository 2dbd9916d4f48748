// The server commands as a user meets them: the built qov program against the build tree's server folder, with
// QOV_HOME in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "lib/fs.h"
#include "lib/http.h"
#include "lib/json_fwd.h"
#include "lib/process.h"
#include "lib/version.h"
#include "tests/internal/server/qov_home.h"
#include "tests/support/scripted_server.h"

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using qov::testing::QovHome;
using qov::testing::Reply;
using qov::testing::ScriptedServer;

namespace {

// Holds a loopback port bound (not listening), so that a server that wants it must choose another.
class PortBlocker {
 public:
  explicit PortBlocker(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~PortBlocker() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

TEST(ServerCommands, StartStatusLogsStop) {
  QovHome home;

  auto start = home.qov({"server", "start"});
  ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
  auto rt = home.runtime();
  ASSERT_TRUE(rt.is_object()) << "server.json after the start";
  const int port = rt["port"].get<int>();
  const int pid = rt["pid"].get<int>();
  EXPECT_EQ(start.out, qov::testing::Lines({"  Starting Qov server... done",
                                            "  URL:  http://localhost:" + std::to_string(port),
                                            "  PID:  " + std::to_string(pid)}));
  auto health = home.health(port);
  EXPECT_EQ(health.value("service", ""), "qov");
  EXPECT_EQ(health.value("version", ""), qov::kVersion);
  EXPECT_EQ(rt.value("owner", ""), "cli");

  // Its own process group, recorded in server.pid; the PID file and the log are the user's alone.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgid(0));
  EXPECT_EQ(home.read("server.pid"), std::to_string(pid));
  EXPECT_EQ(home.mode("server.pid"), 0600u);
  EXPECT_EQ(home.mode("server.log"), 0600u);

  auto again = home.qov({"server", "start"});
  EXPECT_EQ(again.out, "  Server is already running.\n");

  auto status = home.qov({"server", "status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out.rfind("  Status:  running\n  URL:     http://localhost:" + std::to_string(port) +
                                 "\n  PID:     " + std::to_string(pid) + "\n  Uptime:  ",
                             0),
            0u)
      << status.out;

  home.append("server.log", "one\ntwo\nthree\nfour\nfive\nsix\n");
  auto logs = home.qov({"server", "logs", "-n", "5"});
  EXPECT_EQ(logs.exit_code, 0);
  EXPECT_EQ(logs.out, "two\nthree\nfour\nfive\nsix\n");  // five lines, none empty
  auto logs_long = home.qov({"server", "logs", "--lines=2"});
  EXPECT_EQ(logs_long.out, "five\nsix\n");
  // A last line not ended yet is kept beside the last n ended ones, and ended on the terminal.
  home.append("server.log", "seven");
  EXPECT_EQ(home.qov({"server", "logs", "-n", "2"}).out, "five\nsix\nseven\n");

  auto stop = home.qov({"server", "stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "  Stopping Qov server... done\n");
  EXPECT_FALSE(qov::proc::alive(pid));
  EXPECT_FALSE(sfs::exists(home.file("server.pid")));
  EXPECT_TRUE(home.health(port).is_null());

  auto stopped = home.qov({"server", "status"});
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(stopped.out.rfind("  Status:  stopped\n  URL:     http://localhost:", 0), 0u) << stopped.out;
  EXPECT_NE(stopped.out.find(" (not responding)\n"), std::string::npos);

  auto stop_again = home.qov({"server", "stop"});
  EXPECT_EQ(stop_again.exit_code, 1);
  EXPECT_EQ(stop_again.out, "  Stopping Qov server... failed\n");
  EXPECT_EQ(stop_again.err, "server is not running\n");
}

TEST(ServerCommands, AnOrdinaryCommandStartsTheServerAndTheNextFindsItsPort) {
  QovHome home;
  ScriptedServer site;
  site.on("GET", "/rel/latest.txt", Reply{200, std::string("v") + qov::kVersion + "\n", {{"Content-Type", "text/plain"}}});
  // The server must pick its own port when the default one (the home's own) is taken.
  PortBlocker blocker(home.default_port());

  auto check = home.qov({"updates", "check"}, {"QOV_DOWNLOAD_BASE=" + site.base_url() + "/rel/"});
  ASSERT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, std::string("\n  You're up to date (qov ") + qov::kVersion + ").\n\n");

  auto rt = home.runtime();
  ASSERT_TRUE(rt.is_object()) << "the pre-run started the server: " << check.err;
  const int port = rt["port"].get<int>();
  if (blocker.held()) {
    EXPECT_NE(port, home.default_port());
  }
  EXPECT_EQ(home.health(port).value("service", ""), "qov");

  // No port anywhere in the configuration: the next command finds the server through server.json.
  auto status = home.qov({"server", "status"});
  EXPECT_EQ(status.out.rfind("  Status:  running\n  URL:     http://localhost:" + std::to_string(port) + "\n", 0), 0u)
      << status.out;

  // A command that skips the pre-run starts nothing.
  ASSERT_EQ(home.qov({"server", "stop"}).exit_code, 0);
  auto version = home.qov({"version"}, {"QOV_NO_UPDATE_CHECK=1"});
  EXPECT_EQ(version.exit_code, 0);
  auto no_server = home.qov({"--no-server", "updates", "check"}, {"QOV_DOWNLOAD_BASE=" + site.base_url() + "/rel"});
  EXPECT_EQ(no_server.exit_code, 0);
  EXPECT_TRUE(home.runtime().is_null());
  EXPECT_FALSE(sfs::exists(home.file("server.pid")));
}

// `qov server watch` watches the running server until it is ended; what a round does is the manager's (Watch.*).
TEST(ServerCommands, WatchMonitorsTheRunningServerUntilEnded) {
  QovHome home;
  ASSERT_EQ(home.qov({"server", "start"}).exit_code, 0);
  const int first = home.runtime()["pid"].get<int>();

  auto watch = home.spawn_qov({"server", "watch"}, home.file("watch.out"));
  ASSERT_TRUE(watch.ok()) << watch.error().message();
  for (int i = 0; i < 1200 && home.read("watch.out").find("Watchdog active") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(home.read("watch.out"), "  Watchdog active — monitoring Qov server (Ctrl+C to stop)\n");
  EXPECT_TRUE(qov::proc::alive(*watch));

  (void)qov::proc::terminate_group(*watch, 2s);
  EXPECT_TRUE(qov::proc::alive(first));  // ending the watchdog leaves the server running
  EXPECT_EQ(home.qov({"server", "stop"}).exit_code, 0);
  EXPECT_FALSE(qov::proc::alive(first));
}
