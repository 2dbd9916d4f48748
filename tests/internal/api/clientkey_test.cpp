/*
 * Tests client-key registration. The command line shows it runs on the same computer by writing a
 * one-time proof file under the home's keys directory, then asks the local server for a key. It
 * waits for approval in the app when the server answers 202. The ClientKeys fixture replaces the
 * package-level hooks (app detection, poll interval, approval time limit, port-owner lookup) and
 * restores them in TearDown. write_runtime writes the server.json that says which port and
 * instance a proof may go to. The listener-owner tests parse socket-table text and, when run as
 * root, check a real listener owned by another user.
 */
#include "internal/api/clientkey.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "host/app.h"
#include "host/http_server.h"
#include "internal/api/client.h"
#include "lib/fs.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/http_probe.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::api {
namespace {

using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Returns only the permission bits, for example 0600, or -1 when stat fails, so a missing file
// never matches an expected mode.
int mode_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

using SetEnv = qov::testing::ScopedEnv;

class ClientKeys : public ::testing::Test {
 protected:
  // Each hook is saved before it is changed, and TearDown restores it. App detection is forced off
  // so that the proof path is taken, and polling is shortened to 50ms.
  void SetUp() override {
    saved_app_ = appInstalled;
    appInstalled = [] { return false; };
    saved_interval_ = approvalPollInterval;
    saved_limit_ = approvalTimeLimit;
    saved_owners_ = portOwners;
    approvalPollInterval = 50ms;
  }
  void TearDown() override {
    appInstalled = saved_app_;
    approvalPollInterval = saved_interval_;
    approvalTimeLimit = saved_limit_;
    portOwners = saved_owners_;
  }
  stdfs::path proof_file() const { return home_ / "keys" / "app_bootstrap.json"; }
  // Records this process's pid plus the given port and instance. Registration compares these with
  // the server's /health answer before it sends a proof.
  void write_runtime(int port, const std::string& instance) const {
    std::ofstream(home_ / "server.json") << Json{{"service", "qov"}, {"port", port}, {"pid", ::getpid()},
                                                 {"instance", instance}, {"owner", "cli"}}.dump();
  }

  qov::testing::TempDir temp_{"qov-keys"};
  const stdfs::path home_ = temp_.path();
  std::function<bool()> saved_app_;
  std::chrono::milliseconds saved_interval_{}, saved_limit_{};
  std::function<std::vector<unsigned>(int)> saved_owners_;
};

TEST_F(ClientKeys, LocalProofShapeAndFile) {
  // An older proof file with a wider mode is replaced and narrowed.
  stdfs::create_directories(home_ / "keys");
  // A stale proof with wider modes is written first. LocalProof must overwrite it and narrow both
  // the file and the directory.
  std::ofstream(proof_file()) << "old";
  ::chmod(proof_file().c_str(), 0644);
  ::chmod((home_ / "keys").c_str(), 0755);

  Proof p = LocalProof(home_);
  ASSERT_EQ(p.text.size(), 43u);
  // The proof text uses only letters, digits, '-' and '_'.
  for (char c : p.text) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  }
  EXPECT_EQ(mode_of(proof_file()), 0600);
  EXPECT_EQ(mode_of(home_ / "keys"), 0700);
  Json record = Json::parse(slurp(proof_file()));
  // The file stores only the SHA-256 of the proof text plus a time stamp. The text itself travels
  // in a request header.
  EXPECT_EQ(record["sha256"], fs::sha256_hex(p.text));
  EXPECT_LE(std::abs(record["at"].get<int64_t>() - static_cast<int64_t>(std::time(nullptr))), 5);
  // Compact, members as written.
  EXPECT_EQ(slurp(proof_file()).find(' '), std::string::npos);
  EXPECT_EQ(slurp(proof_file()).rfind("{\"at\":", 0), 0u);

  // Each call makes a new proof that replaces the file.
  Proof second = LocalProof(home_);
  EXPECT_NE(second.text, p.text);
  // The first clean-up must not remove the newer proof of "another process".
  p.cleanup();
  EXPECT_TRUE(stdfs::exists(proof_file()));
  second.cleanup();
  EXPECT_FALSE(stdfs::exists(proof_file()));
}

TEST_F(ClientKeys, NoProofWhenTheAppIsInstalledOrHomeIsEmpty) {
  // With the app installed, no proof is made and no file is written.
  appInstalled = [] { return true; };
  Proof p = LocalProof(home_);
  EXPECT_TRUE(p.text.empty());
  p.cleanup();
  EXPECT_FALSE(stdfs::exists(proof_file()));
  appInstalled = [] { return false; };
  // An empty home also gives an empty proof.
  EXPECT_TRUE(LocalProof("").text.empty());
}

TEST_F(ClientKeys, AppInstalledLooksForTheAppUnlessQovNoAppIsOne) {
  stdfs::path fake_home = home_ / "user";
  stdfs::create_directories(fake_home / "Applications" / "Qov.app");
  SetEnv home("HOME", fake_home.c_str());
  struct Case {
    const char* no_app;
    bool want;
  };
  // Only the value "1" turns detection off. "true" and "0" leave it on, just as leaving the
  // variable unset does.
  for (Case c : {Case{nullptr, true}, Case{"1", false}, Case{"true", true}, Case{"0", true}}) {
    SetEnv no_app("QOV_NO_APP", c.no_app);
    EXPECT_EQ(defaultAppInstalled(), c.want) << (c.no_app ? c.no_app : "<unset>");
  }
  stdfs::remove_all(fake_home / "Applications");
  SetEnv no_app("QOV_NO_APP", nullptr);
  // A file of that name is not the app.
  stdfs::create_directories(fake_home / "Applications");
  std::ofstream(fake_home / "Applications" / "Qov.app") << "x";
  // Skipped when the system-wide app path exists, since detection looks there as well.
  if (!stdfs::exists("/Applications/Qov.app")) {
    EXPECT_FALSE(defaultAppInstalled());
  }
}

TEST_F(ClientKeys, RegistrationWithLocalProofStoresTheKey) {
  ScriptedServer server;
  write_runtime(server.port(), "inst-1");
  server.on("GET", "/health", Reply{200, R"({"service":"qov","instance":"inst-1"})", {}});
  std::string seen_digest;
  Json seen_record;
  bool file_there = false;
  stdfs::path proof = proof_file();
  // The handler runs while the request is in flight. The proof file must exist at that moment, and
  // its digest must match the header.
  server.on("POST", "/assistant/client-key", [&](const Recorded&) {
    file_there = stdfs::exists(proof);
    if (file_there) {
      seen_record = Json::parse(slurp(proof));
      seen_digest = seen_record["sha256"].get<std::string>();
    }
    return Reply{200, R"({"key":"ck-123"})", {}};
  });
  InstallAuth(server.base_url(), "tok");
  SetClientKey("old-key");

  std::ostringstream out;
  // A trailing slash on the base URL is accepted.
  std::string key = RegisterClientKey(server.base_url() + "/", home_, out);
  EXPECT_EQ(key, "ck-123");
  EXPECT_EQ(out.str(), "");
  auto j = server.journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].path, "/health");  // the server's identity first
  j.erase(j.begin());
  EXPECT_EQ(j[0].path, "/assistant/client-key");
  // The body names the client, and the old key set above is not sent.
  EXPECT_EQ(j[0].body, R"({"name":"qov-cli"})");
  EXPECT_EQ(j[0].headers["content-type"], "application/json");
  EXPECT_EQ(j[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(j[0].headers.count("x-qov-client"), 0u);  // the plain transport adds nothing
  ASSERT_EQ(j[0].headers["x-qov-bootstrap"].size(), 43u);
  EXPECT_TRUE(file_there);
  EXPECT_EQ(seen_digest, fs::sha256_hex(j[0].headers["x-qov-bootstrap"]));
  EXPECT_EQ(seen_record["instance"], "inst-1");
  EXPECT_EQ(seen_record["port"], server.port());

  // On success the proof file is removed, and the key is saved with mode 0600.
  EXPECT_FALSE(stdfs::exists(proof));
  EXPECT_EQ(slurp(clientKeyFile(home_)), "ck-123");
  EXPECT_EQ(mode_of(clientKeyFile(home_)), 0600);
  EXPECT_EQ(mode_of(home_ / "keys"), 0700);
  EXPECT_EQ(LoadClientKey(home_), "ck-123");
}

TEST_F(ClientKeys, ProofGoesOnlyToTheServerThatServerJsonDescribes) {
  struct Case {
    std::string name;
    bool runtime_file;
    int port_shift;            // server.json's port minus the server's
    std::string health_instance;
    bool proof_sent;
  };
  // A proof is sent only when server.json exists, names this exact port, and /health reports the
  // same instance. A health answer without an instance counts as a mismatch.
  const std::vector<Case> cases = {
      {"the server of server.json", true, 0, "inst-1", true},
      {"no server.json", false, 0, "inst-1", false},
      {"server.json names another port", true, 1, "inst-1", false},
      {"another instance answers on that port", true, 0, "inst-2", false},
      {"no instance in the health answer", true, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(home_ / "server.json");
    ScriptedServer server;
    if (c.runtime_file) write_runtime(server.port() + c.port_shift, "inst-1");
    server.on("GET", "/health",
              Reply{200, c.health_instance.empty() ? std::string(R"({"service":"qov"})")
                                                   : R"({"service":"qov","instance":")" + c.health_instance + "\"}",
                    {}});
    // Always 401, so each case ends without a key. Only the presence of the proof header is
    // checked.
    server.on("POST", "/assistant/client-key", Reply{401, R"({"detail":"no"})", {}});
    std::ostringstream out;
    EXPECT_EQ(RegisterClientKey(server.base_url(), home_, out), "");
    bool sent = false;
    for (auto& r : server.journal()) {
      // The last request to the key endpoint decides whether a proof was sent.
      if (r.path == "/assistant/client-key") sent = r.headers.count("x-qov-bootstrap") > 0;
    }
    EXPECT_EQ(sent, c.proof_sent);
    // In every case the proof file is gone afterwards.
    EXPECT_FALSE(stdfs::exists(proof_file()));
  }
}

TEST_F(ClientKeys, AProofHandedOnFromAnotherPortGetsNoKey) {
  // The user's own server, and server.json that describes it.
  host::App app(host::Identity{"real-instance", "1.0"}, home_, false);
  host::http::Server real(app.handlers());
  int real_port = real.listen("127.0.0.1", 0);
  // The keys are bound to this instance and port, so the server checks each proof's target against
  // both.
  app.keys().bind_server("real-instance", real_port);
  real.start();
  write_runtime(real_port, "real-instance");

  // A program of another user on another port that hands every request on to the real server.
  ScriptedServer relay;
  auto forward = [&](const Recorded& r) {
    std::map<std::string, std::string> headers;
    // The relay passes on only the content type and the proof header.
    for (const char* h : {"content-type", "x-qov-bootstrap"}) {
      if (r.headers.count(h) > 0) headers[h] = r.headers.at(h);
    }
    auto a = qov::testing::http_request(real_port, r.method, r.path, r.body, headers);
    return Reply{a.status, a.body, {}};
  };
  relay.on("GET", "/health", forward);
  relay.on("POST", "/assistant/client-key", forward);
  relay.on("POST", "/assistant/client-key/requests/*", forward);

  // qov asked at the relay's port: it gets no key, and its proof never reaches the relay.
  approvalTimeLimit = 200ms;
  std::ostringstream out;
  EXPECT_EQ(RegisterClientKey(relay.base_url(), home_, out), "");
  // server.json names real_port, not the relay's port, so no proof is ever sent to the relay.
  for (const auto& r : relay.journal()) EXPECT_EQ(r.headers.count("x-qov-bootstrap"), 0u) << r.path;
  EXPECT_FALSE(stdfs::exists(clientKeyFile(home_)));

  // A proof made for the relay's port, as a program that trusted it would make, is refused by the real server.
  const std::map<std::string, std::string> json_type = {{"content-type", "application/json"}};
  // ProofTarget ties the proof to an instance and a port. The real server refuses a proof tied to
  // another port with 403.
  Proof relayed = LocalProof(home_, ProofTarget{"real-instance", relay.port()});
  auto headers = json_type;
  headers["x-qov-bootstrap"] = relayed.text;
  auto refused = qov::testing::http_request(relay.port(), "POST", "/assistant/client-key", R"({"name":"qov-cli"})",
                                            headers);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("another server"), std::string::npos) << refused.body;
  relayed.cleanup();

  // The same kind of proof made for the real server works there.
  Proof direct = LocalProof(home_, ProofTarget{"real-instance", real_port});
  headers["x-qov-bootstrap"] = direct.text;
  auto ok = qov::testing::http_request(real_port, "POST", "/assistant/client-key", R"({"name":"qov-cli"})", headers);
  EXPECT_EQ(ok.status, 200) << ok.body;
  direct.cleanup();
  real.stop();
}

TEST_F(ClientKeys, RegistrationFailuresGiveNoKeyAndLeaveNoFile) {
  struct Case {
    std::string name;
    Reply reply;
  };
  // Every one of these answers gives an empty key, no output and no files: a 200 without a usable
  // key, a 200 that does not decode, 401, 500, and a 202 without a request id or that does not
  // decode.
  std::vector<Case> cases = {
      {"200 without a key", Reply{200, R"({"status":"ok"})", {}}},
      {"200 that does not decode", Reply{200, "<html>", {}}},
      {"key of the wrong type", Reply{200, R"({"key":7})", {}}},
      {"401", Reply{401, R"({"detail":"no"})", {}}},
      {"500", Reply{500, "", {}}},
      {"202 without a request id", Reply{202, R"({"status":"pending","poll":"p"})", {}}},
      {"202 that does not decode", Reply{202, "[", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.on("POST", "/assistant/client-key", c.reply);
    std::ostringstream out;
    EXPECT_EQ(RegisterClientKey(server.base_url(), home_, out), "");
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(stdfs::exists(clientKeyFile(home_)));
    EXPECT_FALSE(stdfs::exists(proof_file()));
  }
  // No server at all.
  std::string gone;
  {
    // The scoped server closes at the end of the block, leaving a URL that refuses connections.
    ScriptedServer server;
    gone = server.base_url();
  }
  EXPECT_EQ(RegisterClientKey(gone, home_), "");
  EXPECT_FALSE(stdfs::exists(proof_file()));
}

TEST_F(ClientKeys, RegistrationOnlyTalksToThisComputer) {
  std::ostringstream out;
  // A non-loopback host, or text that is not a URL, is refused before anything is written, so the
  // keys directory is never created.
  EXPECT_EQ(RegisterClientKey("http://qov.example.com:47800", home_, out), "");
  EXPECT_EQ(RegisterClientKey("not a url", home_, out), "");
  EXPECT_FALSE(stdfs::exists(home_ / "keys"));
}

TEST_F(ClientKeys, ApprovalInTheApp) {
  // With the app installed, no proof header is sent, and the server's 202 starts the approval
  // wait.
  appInstalled = [] { return true; };
  ScriptedServer server;
  server.on("POST", "/assistant/client-key",
            Reply{202,
                  R"({"status":"pending","request_id":"req 1/x","poll":"pt","code":"AB-12","name":"qov \"cli\"","message":"m"})",
                  {}});
  int polls = 0;
  server.on("POST", "/assistant/client-key/requests/*", [&](const Recorded&) {
    ++polls;
    // A 500 while polling counts as no decision yet, as does "pending". The third poll brings the
    // key.
    if (polls == 1) return Reply{500, "", {}};  // no decision yet
    if (polls == 2) return Reply{200, R"({"status":"pending"})", {}};
    return Reply{200, R"({"status":"approved","key":"ck-app"})", {}};
  });
  std::ostringstream out;
  EXPECT_EQ(RegisterClientKey(server.base_url(), home_, out), "ck-app");
  // The name is printed in quotes, with its own quotes escaped.
  EXPECT_EQ(out.str(), "Waiting for approval in the Qov app. Open Qov and allow \"qov \\\"cli\\\"\" (code AB-12).\n");
  EXPECT_EQ(slurp(clientKeyFile(home_)), "ck-app");
  auto j = server.journal();
  // The first POST plus three polls make four requests.
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0].headers.count("x-qov-bootstrap"), 0u);
  // The id is escaped as one path segment.
  EXPECT_EQ(j[1].path, "/assistant/client-key/requests/req%201%2Fx/poll");
  EXPECT_EQ(j[1].body, R"({"poll":"pt"})");
  EXPECT_EQ(j[1].headers["content-type"], "application/json");
}

TEST_F(ClientKeys, ApprovalDeniedOrNeverGiven) {
  // The members follow the 202 answer's order: status, request id r1, poll token, code C, name,
  // and an empty message.
  PendingAccess pending{"pending", "r1", "pt", "C", "qov-cli", ""};
  // A denied request and an expired one print the same refusal after the waiting line.
  for (std::string status : {"denied", "expired"}) {
    ScriptedServer server;
    server.on("POST", "/assistant/client-key/requests/r1/poll", Reply{200, R"({"status":")" + status + "\"}", {}});
    std::ostringstream out;
    EXPECT_EQ(AwaitApproval(server.base_url(), pending, 10s, out), "");
    EXPECT_EQ(out.str(), "Waiting for approval in the Qov app. Open Qov and allow \"qov-cli\" (code C).\n"
                         "Qov did not allow this app. Ask again and allow it in the Qov app.\n");
  }
  {
    ScriptedServer server;
    server.on("POST", "/assistant/client-key/requests/r1/poll", Reply{200, R"({"status":"pending"})", {}});
    std::ostringstream out;
    auto start = std::chrono::steady_clock::now();
    // The server always answers pending, so the call gives up empty only after at least the 300ms
    // limit.
    EXPECT_EQ(AwaitApproval(server.base_url(), pending, 300ms, out), "");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_NE(out.str().find("No answer from the Qov app yet. Run the command again after you allow it in Qov.\n"),
              std::string::npos);
    // Polled at once, then every interval, and once more past the deadline.
    size_t polls = server.journal().size();
    EXPECT_GE(polls, 4u);
    EXPECT_LE(polls, 9u);
  }
  std::ostringstream silent;
  // An access without a request id, aimed at an unreachable port, returns empty and prints
  // nothing, not even the waiting line.
  EXPECT_EQ(AwaitApproval("http://127.0.0.1:1", PendingAccess{"pending", "", "pt", "", "", ""}, 1s, silent), "");
  EXPECT_EQ(silent.str(), "");
}

// Another user's program on the port that qov was pointed at can relay the request to the real server; the user
// is told whose program answers before approving the code.
TEST_F(ClientKeys, ApprovalNamesTheOwnerOfThePortWhenItIsAnotherUser) {
  PendingAccess pending{"pending", "r1", "pt", "C", "qov-cli", ""};
  ScriptedServer server;
  server.on("POST", "/assistant/client-key/requests/r1/poll", Reply{200, R"({"status":"denied"})", {}});
  int asked = 0;
  // The lookup reports our uid plus owner. The warning must appear when owner differs from us and
  // must be absent when it is us. asked records which port was looked up.
  for (unsigned owner : {::getuid() + 1000, ::getuid()}) {
    portOwners = [&](int port) {
      asked = port;
      return std::vector<unsigned>{::getuid(), owner};
    };
    std::ostringstream out;
    EXPECT_EQ(AwaitApproval(server.base_url(), pending, 10s, out), "");
    EXPECT_EQ(asked, server.port());
    const std::string warning = "Warning: the program answering on port " + std::to_string(server.port()) +
                                " runs as another user (uid " + std::to_string(owner) +
                                "), not as you. If you approve this request, that user may get a key to your Qov "
                                "server.\n";
    // When present, the warning must start the output, before the waiting line.
    EXPECT_EQ(out.str().rfind(warning, 0) == 0, owner != ::getuid()) << out.str();
  }
}

TEST(ListenerOwners, ReadFromTheKernelsSocketTables) {
  // Port 47800 is BAB8; addresses are words in the machine's (here little-endian) byte order.
  const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto row = [](const std::string& local, const std::string& state, int uid) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000  " +
           std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
  };
  const std::string tcp = head + row("0100007F:BAB8", "0A", 1001) +   // 127.0.0.1, listening
                          row("00000000:BAB8", "0A", 1002) +         // every address
                          row("0100007F:BAB8", "01", 1003) +         // a connection, not a listener
                          row("0101A8C0:BAB8", "0A", 1004) +         // 192.168.1.1: not reachable as loopback
                          row("0100007F:BAB9", "0A", 1005);          // another port
  // Only listeners on the requested port that are bound to loopback or to every address are kept,
  // in table order.
  EXPECT_EQ(listenerUidsIn(tcp, 47800), (std::vector<unsigned>{1001, 1002}));
  const std::string tcp6 = head + row("00000000000000000000000001000000:BAB8", "0A", 1006) +  // ::1
                           row("0000000000000000FFFF00000100007F:BAB8", "0A", 1007) +        // ::ffff:127.0.0.1
                           row("00000000000000000000000000000000:BAB8", "0A", 1008) +        // ::
                           row("000080FE00000000FF005452FE12D834:BAB8", "0A", 1009);         // fe80::...
  EXPECT_EQ(listenerUidsIn(tcp6, 47800), (std::vector<unsigned>{1006, 1007, 1008}));
  // Empty text and rows that do not parse give no owners.
  EXPECT_TRUE(listenerUidsIn("", 47800).empty());
  EXPECT_TRUE(listenerUidsIn(head + "   0: garbage\n", 47800).empty());
}

TEST(ListenerOwners, AListenerOfAnotherUserIsNamed) {
  // Our own listener first.
  ScriptedServer own;
  // A listener of our own reports just our uid. Making one owned by another user needs root.
  EXPECT_EQ(listenerUids(own.port()), std::vector<unsigned>{::getuid()});
  if (::geteuid() != 0) GTEST_SKIP() << "starting a listener as another user needs root";
  // A listener that another user owns: a child that gives up root, listens, reports its port and waits.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // The group is changed before the user, because after setuid the process could no longer
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0, so bind picks a free one, and getsockname reads back which port it
    // is.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::_exit(1);
    }
    const int port = ntohs(addr.sin_port);
    // The port goes to the parent through the pipe, and pause keeps the listener open until the
    // child is killed.
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  // Reap kills and waits for the child on every exit path, including a failed ASSERT.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  int port = 0;
  ASSERT_EQ(::read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(report[0]);
  EXPECT_EQ(listenerUids(port), std::vector<unsigned>{65534u});
}

TEST_F(ClientKeys, LoadTrimsAndToleratesAMissingFile) {
  // A missing key file gives an empty key. Surrounding whitespace and the newline are trimmed when
  // loading.
  EXPECT_EQ(LoadClientKey(home_), "");
  stdfs::create_directories(home_ / "keys");
  std::ofstream(clientKeyFile(home_)) << "  ck-9\n";
  EXPECT_EQ(LoadClientKey(home_), "ck-9");
}

}  // namespace
}  // namespace qov::api
