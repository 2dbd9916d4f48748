/*
 * Tests the serve command and its helpers: port parsing, loopback-only listen addresses, and the
 * private runtime file. It also covers home-folder checks, one server per home, service under an
 * open-file limit, and the call and keys subcommands and start script. Servers are started either
 * through lib/process (spawn) or by a raw fork and exec (start_server). The test learns a server
 * is listening by polling the server.json it writes (read_runtime) and reaps it with wait_exit. A
 * RealHost per home stops any tracked server still running when the test leaves its scope.
 */
#include "host/serve.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/process.h"
#include "sdk/database.h"
#include "tests/support/host_harness.h"
#include "tests/support/http_probe.h"
#include "tests/support/real_host.h"

namespace {

namespace fs = std::filesystem;
using qov::testing::TempHome;

// parse_port trims surrounding whitespace and accepts only a whole number up to 65535. Unset,
// empty, too large, negative, partly numeric or overflowing text all give 0, as does "0" itself.
TEST(ServeSettings, PortFromTheEnvironment) {
  struct Case {
    const char* value;
    int port;
  };
  const std::vector<Case> cases = {{nullptr, 0},   {"", 0},          {"47911", 47911}, {" 9200 \t", 9200},
                                   {"0", 0},       {"65535", 65535}, {"65536", 0},     {"70000", 0},
                                   {"-5", 0},      {"word", 0},      {"12ab", 0},      {"99999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(host::parse_port(c.value), c.port) << (c.value ? c.value : "(unset)");
}

TEST(ServeSettings, ListensOnLoopbackOnly) {
  struct Case {
    std::string host;
    std::vector<std::string> addresses;
    bool overridden;
  };
  const std::vector<Case> cases = {
      {"localhost", {"127.0.0.1", "::1"}, false}, {"LOCALHOST", {"127.0.0.1", "::1"}, false},
      {"", {"127.0.0.1", "::1"}, false},          {"127.0.0.1", {"127.0.0.1"}, false},
      {"[::1]", {"::1"}, false},                  {"127.0.0.5", {"127.0.0.5"}, false},
      {"0.0.0.0", {"127.0.0.1"}, true},           {"192.168.1.4", {"127.0.0.1"}, true},
      {"example.com", {"127.0.0.1"}, true},       {"::", {"127.0.0.1"}, true},
      // The forms a listener would not take are written the way it does.
      {"::ffff:127.0.0.1", {"127.0.0.1"}, false}, {"[::FFFF:127.0.0.9]", {"127.0.0.9"}, false},
      {"0:0:0:0:0:0:0:1", {"::1"}, false},
  };
  for (const auto& c : cases) {
    bool overridden = false;
    EXPECT_EQ(host::listen_addresses(c.host, &overridden), c.addresses) << c.host;
    EXPECT_EQ(overridden, c.overridden) << c.host;
  }
}

// The file must be mode 0600 after the first write and after rewriting a file left at 0644.
// remove_runtime_file deletes only when the stored instance matches the one given and returns
// whether it deleted.
TEST(ServeSettings, RuntimeFileIsPrivateAndRemovedOnlyWhenOurs) {
  TempHome home;
  host::write_runtime_file(home.path(), {{"service", "qov"}, {"instance", "a"}});
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "server.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Writing over a file with a looser mode leaves it 0600 too.
  ::chmod((home.path() / "server.json").c_str(), 0644);
  host::write_runtime_file(home.path(), {{"service", "qov"}, {"instance", "b"}});
  ASSERT_EQ(::stat((home.path() / "server.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(host::remove_runtime_file(home.path(), "a"));
  EXPECT_TRUE(fs::exists(home.path() / "server.json"));
  EXPECT_TRUE(host::remove_runtime_file(home.path(), "b"));
  EXPECT_FALSE(fs::exists(home.path() / "server.json"));
  size_t entries = std::distance(fs::directory_iterator(home.path()), fs::directory_iterator());
  EXPECT_EQ(entries, 0u);  // no temporary file left behind
}

// Starts argv through lib/process with `env` added to this process's environment; the test reaps it (wait_exit)
// and its RealHost stops it if the test does not.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  qov::proc::Options o;
  o.argv = argv;
  // Each map entry becomes one KEY=VALUE string.
  for (const auto& [k, v] : env) o.env.push_back(k + "=" + v);
  o.stdout_to = qov::proc::Redirect::inherit();
  o.stderr_to = qov::proc::Redirect::inherit();
  auto pid = qov::proc::spawn(o);
  EXPECT_TRUE(pid.ok()) << "cannot start " << argv[0];
  // Returns -1 when the process could not start; the failed expectation above already marks the
  // test.
  return pid ? *pid : -1;
}

// Waits for the server's runtime file (generously: a loaded machine starts a server slowly).
qov::Json read_runtime(const fs::path& home, int wait_ms = 60000) {
  // Polls every 20 ms, wait_ms/20 times, so 3000 tries for the default 60000. A file that exists
  // but does not yet parse as an object, such as one partly written, is retried. The loop returns
  // null after the last try, which callers test with is_object.
  for (int i = 0; i < wait_ms / 20; ++i) {
    std::ifstream in(home / "server.json");
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      auto j = qov::Json::parse(ss.str(), nullptr, false);
      if (j.is_object()) return j;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

int wait_exit(pid_t pid, int wait_ms = 60000) {
  for (int i = 0; i < wait_ms / 10; ++i) {
    int status = 0;
    // Returns the exit status for a normal exit and 128 plus the signal number for a kill. A
    // server killed by an unhandled SIGTERM would give 143, so the 0 the tests expect means the
    // server handled the signal and exited by itself.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

const std::string kServer = std::string(QOV_BINARY_DIR) + "/bin/qov-server";

// The start script must replace itself with the server, so the pid recorded in server.json equals
// the pid spawned here. /health reports the QOV_VERSION given and the same instance as the file.
// An app route without a key gets 401. SIGTERM then ends the server with status 0 and removes
// server.json.
TEST(Serve, StartsThroughTheStartScriptKeepsThePidAndStopsOnSigterm) {
  TempHome home;
  qov::testing::RealHost servers(home.path().string());
  int port = qov::testing::free_port();
  std::string script = std::string(QOV_BINARY_DIR) + "/share/qov/server/_qov_start.py";
  pid_t pid = spawn({"/usr/bin/env", "python3", script},
                    {{"QOV_HOME", home.path().string()}, {"QOV_PORT", std::to_string(port)},
                     {"QOV_SERVER_OWNER", "cli"}, {"QOV_VERSION", "9.8.7"}, {"HOST", "localhost"}});
  qov::Json rt = read_runtime(home.path());
  ASSERT_TRUE(rt.is_object()) << "server.json never appeared";
  EXPECT_EQ(rt["service"], "qov");
  EXPECT_EQ(rt["port"], port);
  EXPECT_EQ(rt["pid"], pid);  // exec kept the process
  EXPECT_EQ(rt["owner"], "cli");
  EXPECT_FALSE(rt["instance"].get<std::string>().empty());
  EXPECT_FALSE(rt["started_at"].get<std::string>().empty());

  auto health = qov::testing::http_request(port, "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json()["version"], "9.8.7");
  EXPECT_EQ(health.json()["instance"], rt["instance"]);
  EXPECT_EQ(qov::testing::http_request(port, "GET", "/app/api/hello").status, 401);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_FALSE(fs::exists(home.path() / "server.json"));
}

TEST(Serve, TakenDefaultPortFallsBackAndTakenExplicitPortFails) {
  // Hold a port, then ask for it explicitly: the server must refuse to start rather than pick another.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 lets the kernel choose a free port, which getsockname reads back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  int held = ntohs(a.sin_port);
  {
    TempHome home;
    qov::testing::RealHost servers(home.path().string());
    pid_t pid = spawn({kServer, "serve"}, {{"QOV_HOME", home.path().string()}, {"QOV_PORT", std::to_string(held)}});
    // An explicit port that is taken makes serve exit with status 1 before writing any
    // server.json.
    EXPECT_EQ(wait_exit(pid), 1);
    EXPECT_FALSE(fs::exists(home.path() / "server.json"));
  }
  ::close(fd);

  // Without QOV_PORT: the default port when free, else another port. The default port is one this test holds
  // (QOV_DEFAULT_PORT), so the fallback is exercised without touching the machine's 47800.
  int fd2 = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd2, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
  ASSERT_EQ(::listen(fd2, 1), 0);
  socklen_t n2 = sizeof b;
  ::getsockname(fd2, reinterpret_cast<sockaddr*>(&b), &n2);
  const int held_default = ntohs(b.sin_port);
  TempHome home;
  qov::testing::RealHost servers(home.path().string());
  pid_t pid = spawn({kServer, "serve"}, {{"QOV_HOME", home.path().string()},
                                         {"QOV_PORT", ""},
                                         {"QOV_DEFAULT_PORT", std::to_string(held_default)}});
  qov::Json rt = read_runtime(home.path());
  ASSERT_TRUE(rt.is_object());
  int port = rt["port"].get<int>();
  // With the default port held, the server picked another one and answers on it.
  EXPECT_NE(port, held_default);
  EXPECT_EQ(qov::testing::http_request(port, "GET", "/health").status, 200);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  ::close(fd2);

  // A free default port is the one taken.
  TempHome home2;
  qov::testing::RealHost servers2(home2.path().string());
  const int wanted = qov::testing::free_port();
  pid_t pid2 = spawn({kServer, "serve"}, {{"QOV_HOME", home2.path().string()},
                                          {"QOV_PORT", ""},
                                          {"QOV_DEFAULT_PORT", std::to_string(wanted)}});
  qov::Json rt2 = read_runtime(home2.path());
  ASSERT_TRUE(rt2.is_object());
  // Checked only when the server did not take the wanted port. A bind that now succeeds proves the
  // port was free and the choice was wrong.
  if (rt2["port"].get<int>() != wanted) {
    // Only another program taking the port in the meantime excuses another choice.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in c{};
    c.sin_family = AF_INET;
    c.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.sin_port = htons(static_cast<uint16_t>(wanted));
    EXPECT_NE(::bind(probe, reinterpret_cast<sockaddr*>(&c), sizeof c), 0) << "port " << wanted << " was free";
    ::close(probe);
  }
  ::kill(pid2, SIGTERM);
  EXPECT_EQ(wait_exit(pid2), 0);
}

// Starts `qov-server serve` on `home` and `port`, its standard error going to `err`; `open_files` lowers the
// child's limit of open files (soft and hard) when not 0. The test reaps it (wait_exit), and a RealHost of the home
// that tracks it stops it if the test does not.
pid_t start_server(const fs::path& home, int port, const fs::path& err, rlim_t open_files = 0,
                   const std::map<std::string, std::string>& env = {}) {
  // The child sets its environment and sends standard error to the err file before exec. It lowers
  // both soft and hard open-file limits so the server cannot raise them back. If exec fails,
  // _exit(127) ends the child, which wait_exit reports as 127.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QOV_HOME", home.c_str(), 1);
    ::setenv("QOV_PORT", std::to_string(port).c_str(), 1);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    if (open_files > 0) {
      rlimit rl{open_files, open_files};
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    ::execl(kServer.c_str(), kServer.c_str(), "serve", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Returns an empty string when the file cannot be opened, so failure messages stay readable.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A second server on the same home must exit with status 1 and name the first server's pid and the
// home on standard error. The first keeps serving with the same server.json. Once the first has
// stopped, a third can start, so the hold on the home ends with the process.
TEST(Serve, OneServerPerHome) {
  TempHome home;
  qov::testing::RealHost servers(home.path().string());
  pid_t first = start_server(home.path(), qov::testing::free_port(), home.path() / "first.err");
  servers.track(first);
  qov::Json rt = read_runtime(home.path());
  ASSERT_TRUE(rt.is_object()) << slurp(home.path() / "first.err");

  pid_t second = start_server(home.path(), qov::testing::free_port(), home.path() / "second.err");
  servers.track(second);
  EXPECT_EQ(wait_exit(second), 1);
  std::string said = slurp(home.path() / "second.err");
  EXPECT_NE(said.find("Another Qov server (pid " + std::to_string(first) + ") is already running on " +
                      home.path().string()),
            std::string::npos)
      << said;
  // The first one goes on, and its server.json is still there.
  EXPECT_EQ(read_runtime(home.path())["instance"], rt["instance"]);
  EXPECT_EQ(qov::testing::http_request(rt["port"].get<int>(), "GET", "/health").status, 200);
  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first), 0);

  // Once it has ended, the home is free again.
  pid_t third = start_server(home.path(), qov::testing::free_port(), home.path() / "third.err");
  servers.track(third);
  EXPECT_TRUE(read_runtime(home.path()).is_object()) << slurp(home.path() / "third.err");
  ::kill(third, SIGTERM);
  EXPECT_EQ(wait_exit(third), 0);
}

// home_refusal returns an empty string for a folder this user owns that group and others cannot
// write; read access for others and a symlink to such a folder are accepted. Otherwise it returns
// a message with the reason and the path. The mode is shown as four octal digits, such as 0770 or
// 1777.
TEST(Serve, RefusesAHomeThatOthersCanChange) {
  TempHome base;
  auto folder = [&](const std::string& name, unsigned mode) {
    fs::path p = base.path() / name;
    fs::create_directories(p);
    ::chmod(p.c_str(), mode);
    return p;
  };
  EXPECT_EQ(host::home_refusal(folder("private", 0700)), "");
  EXPECT_EQ(host::home_refusal(folder("readable", 0755)), "");
  fs::create_directory_symlink(base.path() / "private", base.path() / "link");
  EXPECT_EQ(host::home_refusal(base.path() / "link"), "");
  struct Case {
    fs::path home;
    std::string says;
  };
  fs::path others;
  // Root can give a folder to another uid; other users rely on /usr not belonging to them.
  if (::geteuid() == 0) {
    others = folder("theirs", 0700);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
  } else {
    others = "/usr";
  }
  std::ofstream(base.path() / "file") << "x";
  const std::vector<Case> cases = {
      {folder("open", 0777), "can be changed by other users (mode 0777)"},
      {folder("group", 0770), "can be changed by other users (mode 0770)"},
      {folder("sticky", 01777), "can be changed by other users (mode 1777)"},
      {others, "belongs to another user"},
      {base.path() / "file", "is not a folder"},
  };
  for (const auto& c : cases) {
    std::string refusal = host::home_refusal(c.home);
    EXPECT_NE(refusal.find(c.says), std::string::npos) << c.home << ": " << refusal;
    EXPECT_NE(refusal.find(c.home.string()), std::string::npos) << refusal;
  }

  // The server says so and does not start.
  fs::path open = base.path() / "open";
  qov::testing::RealHost open_servers(open.string());
  pid_t pid = start_server(open, qov::testing::free_port(), base.path() / "serve.err");
  open_servers.track(pid);
  EXPECT_EQ(wait_exit(pid), 1);
  EXPECT_NE(slurp(base.path() / "serve.err").find("can be changed by other users"), std::string::npos);
  EXPECT_FALSE(fs::exists(open / "server.json"));
  // A home the server creates itself is private.
  fs::path fresh = base.path() / "fresh" / ".qov";
  qov::testing::RealHost fresh_servers(fresh.string());
  pid = start_server(fresh, qov::testing::free_port(), base.path() / "fresh.err");
  fresh_servers.track(pid);
  EXPECT_TRUE(read_runtime(fresh).is_object()) << slurp(base.path() / "fresh.err");
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST(Serve, HealthAnswersWhileAnotherProgramHoldsMoreConnectionsThanFileHandles) {
  TempHome home;
  qov::testing::RealHost servers(home.path().string());
  int port = qov::testing::free_port();
  // An open-file limit of 128 that the server cannot raise, and 300 connections that never send a request.
  pid_t pid = start_server(home.path(), port, home.path() / "serve.err", 128, {{"HOST", "::ffff:127.0.0.1"}});
  servers.track(pid);
  qov::Json rt = read_runtime(home.path());
  ASSERT_TRUE(rt.is_object()) << slurp(home.path() / "serve.err");
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      idle.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  // At least 200 connections must be accepted, so most of them are actually held open against the
  // server's limit.
  EXPECT_GE(idle.size(), 200u);
  // All three health requests must be answered with 200 while the idle connections stay open. A
  // request that throws counts as a failure rather than ending the test.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int status = 0;
    try {
      status = qov::testing::http_request(port, "GET", "/health").status;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no answer: " << e.what();
    }
    EXPECT_EQ(status, 200);
  }
  for (int fd : idle) ::close(fd);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

// call on an unknown module exits with 1 and prints a JSON error of type ModuleNotFoundError. keys
// lists pending requests and approves one by its code, an unknown code exits with 1, and an
// unknown keys subcommand exits with 2.
TEST(Serve, CallAndKeysCommands) {
  TempHome home;
  auto run = [&](const std::vector<std::string>& argv, std::string* out) {
    qov::proc::Options o;
    o.argv = argv;
    o.env = {"QOV_HOME=" + home.path().string()};
    o.timeout = std::chrono::seconds(20);
    auto outcome = qov::proc::run(o);
    EXPECT_TRUE(outcome.ok()) << "cannot run " << argv[0];
    if (!outcome) return -1;
    *out = outcome->out;
    return outcome->exit_code;
  };
  std::string out;
  EXPECT_EQ(run({kServer, "call", "no.such", "f", "[]"}, &out), 1);
  EXPECT_EQ(qov::Json::parse(out)["error"]["type"], "ModuleNotFoundError");

  // A request waiting for approval, approved from the command line by its code.
  host::ClientKeys keys(home.path());
  // The requester is given as "uid:<n>" with this process's uid, so the listing shows no warning
  // for it.
  const std::string me = "uid:" + std::to_string(::geteuid());
  auto o = keys.request_key({{"name", "second client"}}, "", me);
  ASSERT_EQ(o.status, 202);
  EXPECT_EQ(run({kServer, "keys", "list"}, &out), 0);
  EXPECT_NE(out.find(o.body["code"].get<std::string>()), std::string::npos) << out;
  EXPECT_NE(out.find("second client"), std::string::npos);
  EXPECT_NE(out.find("from uid " + std::to_string(::geteuid())), std::string::npos) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_EQ(run({kServer, "keys", "approve", o.body["code"].get<std::string>()}, &out), 0);
  EXPECT_EQ(run({kServer, "keys", "approve", "ZZZ-ZZZ"}, &out), 1);
  auto p = keys.poll(o.body["request_id"], {{"poll", o.body["poll"]}});
  EXPECT_EQ(p.body["status"], "approved");

  // One relayed from another user's program: listed with that user and a warning, approved only with --other-user.
  const std::string stranger = std::to_string(::geteuid() + 1000);
  // Any uid other than ours serves here; the request only records it as the asker.
  auto relayed = keys.request_key({{"name", "qov-cli"}}, "", "uid:" + stranger);
  const std::string code = relayed.body["code"];
  EXPECT_EQ(run({kServer, "keys", "list"}, &out), 0);
  EXPECT_NE(out.find("from uid " + stranger + "\n    warning: not asked by you: approving gives uid " + stranger +
                     " a key to your server"),
            std::string::npos)
      << out;
  // Run directly rather than through run, which keeps only standard output; the refusal text is on
  // standard error.
  qov::proc::Options approve;
  approve.argv = {kServer, "keys", "approve", code};
  approve.env = {"QOV_HOME=" + home.path().string()};
  auto refused = qov::proc::run(approve);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->exit_code, 1);
  EXPECT_NE(refused->err.find("not made by you but by uid " + stranger), std::string::npos) << refused->err;
  EXPECT_NE(refused->err.find("qov-server keys approve " + code + " --other-user"), std::string::npos);
  // The refused approval left the request pending until it is approved again with --other-user.
  EXPECT_EQ(keys.poll(relayed.body["request_id"], {{"poll", relayed.body["poll"]}}).body["status"], "pending");
  EXPECT_EQ(run({kServer, "keys", "approve", code, "--other-user"}, &out), 0);
  EXPECT_EQ(keys.poll(relayed.body["request_id"], {{"poll", relayed.body["poll"]}}).body["status"], "approved");
  EXPECT_EQ(run({kServer, "keys", "bogus"}, &out), 2);

  // A name stored before names were checked cannot rewrite or reorder the listing's lines.
  sdk::Database::open(home.path() / "keys" / "clients.db")
      ->exec("INSERT INTO client_keys (id, key_hash, name, created_at) VALUES ('key_x', 'h', ?, 1)",
             {std::string("evil \xe2\x80\xae" "gnp.exe \xc2\x9b" "2J\nkey_fake")});
  // The inserted name holds raw non-ASCII bytes and a newline. The listing must print it as a
  // quoted JSON string with those characters escaped, so none of the raw bytes and no line
  // starting with key_fake reach the output.
  EXPECT_EQ(run({kServer, "keys", "list"}, &out), 0);
  EXPECT_NE(out.find("\"evil \\u202egnp.exe \\u009b2J\\u000akey_fake\""), std::string::npos) << out;
  for (const char* raw : {"\xe2\x80\xae", "\xc2\x9b", "\nkey_fake"}) EXPECT_EQ(out.find(raw), std::string::npos);
}

}  // namespace

namespace {

// Builds a server/src folder with the start script and an executable at
// bin/linux-<arch>/qov-server, mapping x86_64 to amd64 and aarch64 to arm64. With QOV_SERVER_BIN
// empty, the script must find that executable in the bin folder.
TEST(StartScript, ExecsTheArchivedProgramForThisPlatformInPlace) {
  TempHome home;
  fs::path folder = home.path() / "server" / "src";
  fs::create_directories(folder);
  fs::copy_file(std::string(QOV_SOURCE_DIR) + "/share/qov/server/_qov_start.py", folder / "_qov_start.py");
  struct utsname u {};
  ::uname(&u);
  std::string machine = u.machine;
  std::string arch = machine == "x86_64" ? "amd64" : machine == "aarch64" ? "arm64" : machine;
  fs::path bin = folder / "bin" / ("linux-" + arch);
  fs::create_directories(bin);
  // A stand-in program that records its process id and arguments.
  {
    std::ofstream out(bin / "qov-server");
    out << "#!/bin/sh\necho \"$$ $*\" > \"$RECORD\"\n";
  }
  // Without execute permission the script could not run it, and the record file would never be
  // written.
  fs::permissions(bin / "qov-server", fs::perms::owner_all);
  fs::path record = home.path() / "record.txt";
  pid_t pid = spawn({"/usr/bin/env", "python3", (folder / "_qov_start.py").string()},
                    {{"RECORD", record.string()}, {"QOV_SERVER_BIN", ""}});
  EXPECT_EQ(wait_exit(pid), 0);
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  // The recorded pid must equal the spawned one, so the script ran the program in its own process,
  // with "serve" as the only argument.
  EXPECT_EQ(line, std::to_string(pid) + " serve");
}

}  // namespace
