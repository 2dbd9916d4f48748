// `qov server setup` as a user meets it: a loopback release site with a sha256sum checksum list, archives beside
// it, and the installed copy started afterwards.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "internal/server/bootstrap.h"
#include "lib/fs.h"
#include "lib/process.h"
#include "lib/version.h"
#include "tests/internal/config/temp_home.h"
#include "tests/internal/server/archives.h"
#include "tests/internal/server/qov_home.h"
#include "tests/support/scripted_server.h"

namespace sfs = std::filesystem;
using qov::testing::QovHome;
using qov::testing::Reply;
using qov::testing::ScriptedServer;

namespace {

std::string slurp(const std::string& path) {
  auto r = qov::fs::read_file(path);
  return r ? *r : std::string();
}

// A gzip-compressed tar holding exactly these files, names as given.
std::string tarGz(const std::vector<qov::testing::ArchiveEntry>& items) {
  return qov::testing::archive_of("tar.gz", items);
}

void writeBytes(const std::string& path, const std::string& data) {
  sfs::create_directories(sfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

const std::string kVersionText = qov::kVersion;
const std::string kArchiveName = "qov-server_" + kVersionText + ".tar.gz";

// The server archive of this build: the build tree's server folder and host program, under one top folder, the
// program where the start script looks for it in a release; `extra` files go beside them.
// A program of the build without its debug sections (a tenth of its size): what an archive packs and a copy holds,
// read once per test process. The whole file when objcopy cannot strip it.
std::string strippedProgram(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::string> kept;
  std::lock_guard lock(mu);
  auto it = kept.find(path);
  if (it != kept.end()) return it->second;
  const sfs::path out = sfs::temp_directory_path() / ("qov-stripped-" + std::to_string(::getpid()) + "-" +
                                                      sfs::path(path).filename().string());
  const std::string cmd = "objcopy --strip-debug '" + path + "' '" + out.string() + "' 2>/dev/null";
  std::string bytes = std::system(cmd.c_str()) == 0 ? slurp(out.string()) : slurp(path);
  std::error_code ec;
  sfs::remove(out, ec);
  return kept.emplace(path, std::move(bytes)).first->second;
}

std::string serverArchive(const std::vector<qov::testing::ArchiveEntry>& extra = {}) {
  const std::string top = "qov-server-" + kVersionText + "/";
  const std::string share = QOV_BINARY_DIR "/share/qov/server/";
  const std::string platform =
      std::string(qov::server::BuildOS()) + "-" + std::string(qov::server::BuildArch());
  std::vector<qov::testing::ArchiveEntry> items = {
      {top + "main.py", slurp(share + "main.py")},
      {top + "_qov_start.py", slurp(share + "_qov_start.py"), 0755},
      {top + "bin/" + platform + "/qov-server", strippedProgram(QOV_BINARY_DIR "/bin/qov-server"), 0755}};
  for (const auto& e : extra) items.emplace_back(top + e.name, e.content, e.mode);
  return tarGz(items);
}

// A release site on loopback serving one version's checksum list and server archive.
void serveRelease(ScriptedServer& site, const std::string& checksums, const std::string& archive) {
  const std::string base = "/rel/" + kVersionText + "/";
  site.on("GET", base + "checksums.txt", Reply{200, checksums, {{"Content-Type", "text/plain"}}});
  site.on("GET", base + kArchiveName, Reply{200, archive, {{"Content-Type", "application/gzip"}}});
}

}  // namespace

TEST(ServerSetup, SlowFromTheReleaseSiteThenRunsTheInstalledCopy) {
  QovHome home;
  const std::string archive = serverArchive();
  ScriptedServer site;
  serveRelease(site,
               std::string(64, '0') + "  qov_" + kVersionText + "_linux_amd64.tar.gz\n" +
                   qov::fs::sha256_hex(archive) + "  " + kArchiveName + "\n",
               archive);
  // A qov of its own, away from the build tree's server folder, so that the installed copy is the one found.
  const std::string qov = home.file("bin/qov");
  writeBytes(qov, strippedProgram(QOV_BINARY_DIR "/bin/qov"));
  sfs::permissions(qov, sfs::perms(0755));
  const std::vector<std::string> env = {"QOV_DOWNLOAD_BASE=" + site.base_url() + "/rel"};

  auto setup = home.qov({"server", "setup"}, env, qov);
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  EXPECT_EQ(setup.out.rfind("  Downloading the Qov server " + kVersionText + "...\n", 0), 0u) << setup.out;
  EXPECT_NE(setup.out.find("  Creating the server's Python environment...\n"), std::string::npos);
  EXPECT_EQ(setup.out.substr(setup.out.rfind("  Server ready")),
            "  Server ready in Qov's home folder. Start it with: qov server start\n");
  EXPECT_EQ(home.read("server/src/.qov_packaged"), "unpacked by the qov CLI\nversion " + kVersionText + "\n");
  EXPECT_EQ(home.read("server/downloads/" + kArchiveName), archive);
  EXPECT_TRUE(sfs::exists(home.file("server/venv/bin/python3")));
  EXPECT_FALSE(sfs::exists(home.file("server/venv/.qov_requirements")));  // no requirements file, no pip run

  auto start = home.qov({"server", "start"}, env, qov);
  ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
  auto rt = home.runtime();
  ASSERT_TRUE(rt.is_object());
  const int pid = rt["pid"].get<int>();
  EXPECT_EQ(QovHome::health(rt["port"].get<int>()).value("service", ""), "qov");
  EXPECT_NE(qov::proc::command_line(pid).value_or("").find(home.file("server/src/bin/")), std::string::npos);

  // Setting up again while the server it started runs: stopped, renewed from the archive, started again.
  writeBytes(home.file("again/" + kArchiveName), archive);
  auto again = home.qov({"server", "setup", "--from", home.file("again/" + kArchiveName)}, env, qov);
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(again.out.rfind("  Stopping the running server first...\n", 0), 0u) << again.out;
  EXPECT_EQ(again.out.substr(again.out.rfind("  Server renewed")), "  Server renewed and running again.\n");
  EXPECT_FALSE(qov::proc::alive(pid));
  auto rt2 = home.runtime();
  ASSERT_TRUE(rt2.is_object());
  EXPECT_NE(rt2["pid"].get<int>(), pid);
  EXPECT_EQ(QovHome::health(rt2["port"].get<int>()).value("service", ""), "qov");
  EXPECT_EQ(home.qov({"server", "stop"}, env, qov).exit_code, 0);
}

TEST(ServerSetup, ABadDownloadInstallsNothing) {
  const std::string archive = tarGz({{"top/main.py", "print('hi')\n"}, {"top/_qov_start.py", "\n"}});
  std::string tampered = archive;
  tampered[tampered.size() / 2] ^= 0x5a;
  const std::string sum = qov::fs::sha256_hex(archive);
  struct Case {
    std::string label;
    std::string checksums;
    std::string served;
    std::string base;  // empty: the loopback site
    std::string want;
  } cases[] = {
      {"tampered archive", sum + "  " + kArchiveName + "\n", tampered, "",
       "the download did not match the release's checksum; nothing was installed"},
      {"no line for the archive", sum + "  other.tar.gz\n", archive, "",
       "the release has no checksum for " + kArchiveName},
      {"three fields", sum + "  " + kArchiveName + " x\n", archive, "",
       "the release has no checksum for " + kArchiveName},
      {"short sum", sum.substr(1) + "  " + kArchiveName + "\n", archive, "",
       "the release has no checksum for " + kArchiveName},
      {"plain http to another host", sum + "  " + kArchiveName + "\n", archive, "http://example.com/cli",
       "could not read the release's checksums: the release site must be an https address (plain http only to "
       "this computer): http://example.com/cli/" +
           kVersionText + "/checksums.txt"},
  };
  for (const auto& c : cases) {
    QovHome home;
    ScriptedServer site;
    serveRelease(site, c.checksums, c.served);
    const std::string base = c.base.empty() ? site.base_url() + "/rel" : c.base;
    auto r = home.qov({"server", "setup"}, {"QOV_DOWNLOAD_BASE=" + base});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err, c.want + "\n") << c.label;
    EXPECT_FALSE(sfs::exists(home.file("server/src"))) << c.label;
    EXPECT_FALSE(sfs::exists(home.file("server/downloads/" + kArchiveName))) << c.label;
  }
}

TEST(ServerSetup, RefusesWhatIsNotAServer) {
  QovHome home;
  writeBytes(home.file("evil/" + kArchiveName),
             tarGz({{"top/main.py", "m\n"}, {"top/../../escaped.py", "e\n"}}));
  auto evil = home.qov({"server", "setup", "--from", home.file("evil/" + kArchiveName)});
  EXPECT_EQ(evil.exit_code, 1);
  EXPECT_EQ(evil.err, "unsafe path in the server archive: top/../../escaped.py\n");
  EXPECT_FALSE(sfs::exists(home.file("server/src")));
  EXPECT_FALSE(sfs::exists(home.file("server/src.new")));
  EXPECT_FALSE(sfs::exists(home.file("escaped.py")));
  EXPECT_FALSE(sfs::exists(home.file("server/escaped.py")));

  sfs::create_directories(home.file("checkout"));
  writeBytes(home.file("checkout/app.py"), "x\n");
  auto folder = home.qov({"server", "setup", "--from", home.file("checkout")});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.out, "  Copying the server from that folder...\n");
  EXPECT_EQ(folder.err, "no main.py in that folder; it is not a Qov server\n");

  auto missing = home.qov({"server", "setup", "--from", home.file("nowhere.tar.gz")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no such file or directory"), std::string::npos) << missing.err;
}

// Waits five seconds for a server that will not stop.
TEST(ServerSetup, SlowAServerThatCannotBeStoppedIsNotSetUpAgain) {
  QovHome home;
  ScriptedServer site;  // goes on answering whatever is signalled
  site.on("GET", "/health", Reply{200, R"({"service":"qov","instance":"i1","version":"0.0.1"})", {}});
  home.append("config.toml", "[server]\n  host = \"127.0.0.1\"\n  port = " + std::to_string(site.port()) +
                                 "\n  port_explicit = true\n");
  writeBytes(home.file("server/src/main.py"), "# installed\n");
  writeBytes(home.file("release/main.py"), "# new\n");

  // A process named like the host program, which qov takes for the server it started.
  qov::testing::FakeServerProcess ours(home.dir());
  ASSERT_GT(ours.pid, 0);
  const int pid = ours.pid;
  std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); });
  writeBytes(home.file("server.pid"), std::to_string(pid));

  auto setup = home.qov({"server", "setup", "--from", home.file("release")},
                        {"QOV_SERVER_DIR=" + home.file("server/src")});
  reaper.join();
  EXPECT_EQ(setup.exit_code, 1);
  EXPECT_NE(setup.err.find("the running server could not be stopped, so it was not set up again: the server (pid " +
                           std::to_string(pid) + ") still answers after"),
            std::string::npos)
      << setup.err;
  EXPECT_EQ(setup.out.find("Server renewed"), std::string::npos) << setup.out;
  EXPECT_EQ(slurp(home.file("server/src/main.py")), "# installed\n");
}

TEST(ServerSetup, WithoutAReleaseSiteSaysHowToGetAServer) {
  QovHome home;  // the build tree's qov: no server archive beside it, no QOV_DOWNLOAD_BASE
  auto r = home.qov({"server", "setup"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "  Downloading the Qov server " + kVersionText + "...\n");
  EXPECT_EQ(r.err,
            "this qov has no release site built in, so it cannot download the server: install it from a server "
            "folder or archive with qov server setup --from <folder or archive>, or name a release site in "
            "QOV_DOWNLOAD_BASE\n");
  EXPECT_FALSE(sfs::exists(home.file("server/src")));
}

TEST(ServerSetup, SlowAServerSetUpFromAFolderStaysInstalled) {
  QovHome home;
  // A qov with the server archive of its own version beside it, as a release unpacks.
  const std::string qov = home.file("bin/qov");
  writeBytes(qov, strippedProgram(QOV_BINARY_DIR "/bin/qov"));
  sfs::permissions(qov, sfs::perms(0755));
  writeBytes(home.file("bin/" + kArchiveName), serverArchive());

  // Nothing installed yet: the start installs the server beside the CLI, and its progress on standard error
  // begins on a line of its own rather than after "Starting Qov server...".
  auto start = home.qov({"server", "start"}, {}, qov);
  ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
  EXPECT_EQ(start.out.rfind("  Starting Qov server... done\n", 0), 0u) << start.out;
  EXPECT_EQ(start.err.rfind("\n  Unpacking the server that came with the CLI...\n", 0), 0u) << start.err;
  EXPECT_EQ(home.read("server/src/.qov_packaged"), "unpacked by the qov CLI\nversion " + kVersionText + "\n");

  // The user's own folder, set up while that server runs: it is what runs afterwards, and it stays installed.
  const std::string mine = home.file("mine");
  sfs::copy(home.file("server/src"), mine, sfs::copy_options::recursive);
  sfs::remove(mine + "/.qov_packaged");
  writeBytes(mine + "/MINE.txt", "mine\n");
  auto setup = home.qov({"server", "setup", "--from", mine}, {}, qov);
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  EXPECT_EQ(setup.out.rfind("  Stopping the running server first...\n  Copying the server from that folder...\n", 0),
            0u)
      << setup.out;
  EXPECT_EQ(setup.out.substr(setup.out.rfind("  Server renewed")), "  Server renewed and running again.\n");
  EXPECT_EQ(setup.err.find("Renewing"), std::string::npos) << setup.err;
  EXPECT_EQ(home.read("server/src/.qov_packaged"), "copied by the qov CLI\n");
  EXPECT_EQ(home.read("server/src/MINE.txt"), "mine\n");
  auto rt = home.runtime();
  ASSERT_TRUE(rt.is_object());
  EXPECT_EQ(QovHome::health(rt["port"].get<int>()).value("service", ""), "qov");

  // Later starts keep it too.
  auto restart = home.qov({"server", "restart"}, {}, qov);
  ASSERT_EQ(restart.exit_code, 0) << restart.out << restart.err;
  EXPECT_EQ(restart.err, "");
  EXPECT_EQ(home.read("server/src/.qov_packaged"), "copied by the qov CLI\n");
  EXPECT_EQ(home.read("server/src/MINE.txt"), "mine\n");
  EXPECT_EQ(home.qov({"server", "stop"}, {}, qov).exit_code, 0);
}

TEST(ServerSetup, SlowAServerSetUpFromAnArchiveStaysInstalled) {
  QovHome home;
  // A qov with the server archive of its own version beside it, as a release unpacks.
  const std::string qov = home.file("bin/qov");
  writeBytes(qov, strippedProgram(QOV_BINARY_DIR "/bin/qov"));
  sfs::permissions(qov, sfs::perms(0755));
  writeBytes(home.file("bin/" + kArchiveName), serverArchive());

  // The user's own archives: one without a version in its name, one of another version.
  for (const std::string name : {"mine.tar.gz", "qov-server_0.0.1.tar.gz"}) {
    SCOPED_TRACE(name);
    const std::string mine = home.file("archives/" + name);
    writeBytes(mine, serverArchive({{"MINE.txt", name + "\n"}}));
    auto setup = home.qov({"server", "setup", "--from", mine}, {}, qov);
    ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
    EXPECT_NE(home.read("server/src/.qov_packaged").find("set up from your archive\n"), std::string::npos);

    // The start runs it as it is: no renewal from the archive beside the program.
    auto start = home.qov({"server", "start"}, {}, qov);
    ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
    EXPECT_EQ(start.err.find("Renewing"), std::string::npos) << start.err;
    EXPECT_EQ(home.read("server/src/MINE.txt"), name + "\n");
    EXPECT_EQ(home.qov({"server", "stop"}, {}, qov).exit_code, 0);
  }
}
