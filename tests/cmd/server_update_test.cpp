// Self-update, the release check and the update notice.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cmd/update.h"
#include "internal/server/bootstrap.h"
#include "lib/fs.h"
#include "lib/go/time.h"
#include "lib/json_fwd.h"
#include "lib/process.h"
#include "lib/version.h"
#include "tests/internal/config/temp_home.h"
#include "tests/internal/server/archives.h"
#include "tests/internal/server/qov_home.h"
#include "tests/support/scripted_server.h"

namespace sfs = std::filesystem;
using namespace std::chrono_literals;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;
namespace cmd = qov::cmd;

namespace {

using Item = qov::testing::ArchiveEntry;

std::string readUpdateFile(const std::string& path) {
  auto r = qov::fs::read_file(path);
  return r ? *r : std::string("<missing>");
}

// A version one minor step past this build's.
std::string nextVersion() {
  std::string v = qov::kVersion;
  auto dot = v.find('.');
  int major = std::stoi(v.substr(0, dot));
  return std::to_string(major + 1) + ".0.0";
}

// Replaces the running executable and the server renewal for one test.
struct FakeInstall {
  std::string exe;
  std::vector<std::pair<std::string, std::string>> renewed;  // archive, version
  decltype(cmd::currentExeFunc) saved_exe = cmd::currentExeFunc;
  decltype(cmd::renewServerFunc) saved_renew = cmd::renewServerFunc;
  explicit FakeInstall(const std::string& dir) : exe(dir + "/bin/qov") {
    sfs::create_directories(dir + "/bin");
    std::ofstream(exe) << "OLD PROGRAM";
    std::ofstream(dir + "/bin/qov-server_0.0.1.tar.gz") << "older server archive";
    cmd::currentExeFunc = [this]() -> qov::Result<std::string> { return exe; };
    cmd::renewServerFunc = [this](std::ostream& out, const std::string& archive, const std::string& version) {
      renewed.emplace_back(archive, version);
      out << "  (renewed)\n";
    };
  }
  ~FakeInstall() {
    cmd::currentExeFunc = saved_exe;
    cmd::renewServerFunc = saved_renew;
  }
};

}  // namespace

TEST(NewerVersion, OrdersDottedVersions) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"1.10.0", "1.9.9", true}, {"1.9.9", "1.10.0", false}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
      {"1.2.1", "1.2", true},    {"1.2", "1.2.1", false},    {"1.4.0", "1.4.0", false}, {"1.3rc1.1", "1.3.0", true},
      {"2.0.0", "10.0.0", false}, {"1.x.0", "1.2.0", true},  // "x" is not a number: "1.x.0" sorts after "1.2.0"
      {"1.2.0", "1.x.0", false}, {"", "0.0.1", false},       {"0.0.1", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::newerVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(LatestRelease, ReadsABareVersion) {
  TempHome home;
  ScriptedServer site;
  ScopedEnv base("QOV_DOWNLOAD_BASE", site.base_url());
  const std::string refused = "Qov's download server did not say which version is newest; try again later";
  struct Case {
    Reply reply;
    std::string want;  // the version, or the error's text
    bool ok;
  } cases[] = {
      {{200, "v1.5.0\n", {}}, "1.5.0", true},
      {{200, "  2.0.1  ", {}}, "2.0.1", true},
      {{200, "\xc2\xa0" "2.0.2" "\xe2\x80\x83\r\n", {}}, "2.0.2", true},  // Unicode spaces are trimmed too
      {{200, "<html><body>Not here</body></html>", {}}, refused, false},
      {{200, "1.5.0/x", {}}, refused, false},
      {{200, "1.5 0", {}}, refused, false},
      {{200, "\n", {}}, refused, false},
      {{404, "1.5.0", {}}, refused, false},
      {{200, std::string(300, '7'), {}}, std::string(256, '7'), true},  // read up to 256 bytes
  };
  for (const auto& c : cases) {
    site.on("GET", "/latest.txt", c.reply);
    auto r = cmd::latestRelease(30s);
    ASSERT_EQ(r.ok(), c.ok) << c.reply.body;
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want);
  }
  ScopedEnv gone("QOV_DOWNLOAD_BASE", "http://127.0.0.1:1");
  auto r = cmd::latestRelease(30s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "could not reach Qov's download server (are you online?)");
}

// Waits five seconds for a server that will not stop, so it carries the slow label.
TEST(SlowRenewServer, AServerThatCannotBeStoppedIsNotRenewedUnderIt) {
  TempHome home;
  ScriptedServer site;  // goes on answering whatever is signalled
  site.on("GET", "/health", Reply{200, R"({"service":"qov","instance":"i1","version":"0.0.1"})", {}});
  home.write("config.toml", "[server]\n  host = \"127.0.0.1\"\n  port = " + std::to_string(site.port()) +
                                "\n  port_explicit = true\n");
  const std::string src = home.dir() + "/server/src";
  sfs::create_directories(src);
  std::ofstream(src + "/main.py") << "# installed\n";
  ScopedEnv server_dir("QOV_SERVER_DIR", src);

  // A process named like the host program, which the manager takes for the server qov started.
  qov::testing::FakeServerProcess ours(home.dir());
  ASSERT_GT(ours.pid, 0);
  const int pid = ours.pid;
  std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); });
  home.write("server.pid", std::to_string(pid));

  std::ostringstream out;
  cmd::renewServer(out, home.dir() + "/qov-server_9.9.9.tar.gz", "9.9.9");
  reaper.join();
  EXPECT_NE(out.str().find("  ! The server is not renewed yet: the server (pid " + std::to_string(pid) +
                           ") still answers after"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("Renewing the server"), std::string::npos) << out.str();
  EXPECT_EQ(readUpdateFile(src + "/main.py"), "# installed\n");
}

TEST(ReplaceExe, WritesTheNewProgramOrSaysWhyItCouldNot) {
  TempHome home;
  const std::string exe = home.file("qov");
  home.write("qov", "old");
  ASSERT_TRUE(cmd::replaceExe(exe, "new program").ok());
  EXPECT_EQ(*qov::fs::read_file(exe), "new program");
  EXPECT_EQ(sfs::status(exe).permissions() & sfs::perms::owner_exec, sfs::perms::owner_exec);
  EXPECT_FALSE(sfs::exists(exe + ".new"));

  // A folder in the program's place cannot be replaced: the error names both paths and the system's reason in
  // Go's lower-case form, and no half-written file is left behind.
  const std::string blocked = home.file("blocked");
  sfs::create_directories(blocked + "/inside");
  auto st = cmd::replaceExe(blocked, "new program");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "rename " + blocked + ".new " + blocked + ": is a directory");
  EXPECT_FALSE(sfs::exists(blocked + ".new"));
}

TEST(ReleaseFiles, TakesTheProgramAndTheServerArchiveFromTheTop) {
  const std::string server = "qov-server_1.5.0.tar.gz";
  auto ok = cmd::releaseFiles(qov::testing::archive_of("tar.gz", {{"README", "r"}, {"qov", "PROGRAM"}, {server, "SERVER"}}),
                              "qov_1.5.0_linux_amd64.tar.gz", server);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->program, "PROGRAM");
  EXPECT_EQ(ok->server_archive, "SERVER");

  auto zip = cmd::releaseFiles(qov::testing::archive_of("zip", {{"qov.exe", "EXE"}, {server, "SERVER"}}),
                               "qov_1.5.0_windows_amd64.zip", server);
  ASSERT_TRUE(zip.ok()) << zip.error().message();
  EXPECT_EQ(zip->program, "EXE");

  struct Case {
    std::string kind, name;
    std::vector<Item> items;
    std::string want;
  } cases[] = {
      {"tar.gz", "qov_1.5.0_linux_amd64.tar.gz", {{"dist/qov", "P"}, {server, "S"}},
       "the release archive qov_1.5.0_linux_amd64.tar.gz does not hold qov and " + server},
      {"tar.gz", "qov_1.5.0_linux_amd64.tar.gz", {{"qov", "P"}, {"dist/" + server, "S"}},
       "the release archive qov_1.5.0_linux_amd64.tar.gz does not hold qov and " + server},
      {"zip", "qov_1.5.0_windows_amd64.zip", {{"qov", "P"}, {server, "S"}},
       "the release archive qov_1.5.0_windows_amd64.zip does not hold qov.exe and " + server},
  };
  for (const auto& c : cases) {
    auto r = cmd::releaseFiles(qov::testing::archive_of(c.kind, c.items), c.name, server);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_FALSE(cmd::releaseFiles("not an archive", "qov_1.5.0_linux_amd64.tar.gz", server).ok());
}

TEST(Update, InstallsTheNewestReleaseAfterCheckingIt) {
  TempHome home;
  ScriptedServer site;
  ScopedEnv base("QOV_DOWNLOAD_BASE", site.base_url());
  FakeInstall install(home.dir());
  const std::string latest = nextVersion();
  const std::string asset = cmd::programAsset(latest);
  const std::string server_name = "qov-server_" + latest + ".tar.gz";
  const std::string release = qov::testing::archive_of("tar.gz", {{"qov", "NEW PROGRAM"}, {server_name, "NEW SERVER"}});
  site.on("GET", "/latest.txt", Reply{200, "v" + latest + "\n", {}});
  site.on("GET", "/" + latest + "/checksums.txt", Reply{200, qov::fs::sha256_hex(release) + "  " + asset + "\n", {}});
  site.on("GET", "/" + latest + "/" + asset, Reply{200, release, {}});

  // --check names the release and downloads nothing.
  std::ostringstream check;
  auto checked = cmd::runUpdate(check, true);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  EXPECT_EQ(*checked, "");
  EXPECT_EQ(check.str(), "  qov " + latest + " is out (you have " + qov::kVersion + "). qov update installs it.\n");
  EXPECT_TRUE(site.requests("GET", "/" + latest + "/" + asset).empty());

  std::ostringstream out;
  auto r = cmd::runUpdate(out, false);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, latest);
  const std::string bin = home.dir() + "/bin";
  EXPECT_EQ(out.str(), "  Downloading qov " + latest + "...\n  ✓ Checksum verified\n  ✓ qov " + latest +
                           " installed at " + install.exe + "\n  (renewed)\n" +
                           "  Your projects, keys and sign in stay where they are.\n");
  EXPECT_EQ(readUpdateFile(install.exe), "NEW PROGRAM");
  EXPECT_EQ(sfs::status(install.exe).permissions() & sfs::perms::all, sfs::perms(0755));
  EXPECT_FALSE(sfs::exists(bin + "/qov-server_0.0.1.tar.gz"));
  EXPECT_EQ(readUpdateFile(bin + "/" + server_name), "NEW SERVER");
  ASSERT_EQ(install.renewed.size(), 1u);
  EXPECT_EQ(install.renewed[0], std::make_pair(bin + "/" + server_name, latest));
}

TEST(Update, NothingChangesWhenUpToDateOrTheDownloadDoesNotMatch) {
  TempHome home;
  ScriptedServer site;
  ScopedEnv base("QOV_DOWNLOAD_BASE", site.base_url());
  FakeInstall install(home.dir());

  site.on("GET", "/latest.txt", Reply{200, std::string(qov::kVersion) + "\n", {}});
  std::ostringstream same;
  auto r = cmd::runUpdate(same, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(same.str(), std::string("  You're up to date (qov ") + qov::kVersion + ").\n");

  const std::string latest = nextVersion();
  const std::string asset = cmd::programAsset(latest);
  const std::string release =
      qov::testing::archive_of("tar.gz", {{"qov", "NEW PROGRAM"}, {"qov-server_" + latest + ".tar.gz", "NEW SERVER"}});
  site.on("GET", "/latest.txt", Reply{200, latest, {}});
  site.on("GET", "/" + latest + "/checksums.txt",
          Reply{200, qov::fs::sha256_hex(release + "x") + "  " + asset + "\n", {}});
  site.on("GET", "/" + latest + "/" + asset, Reply{200, release, {}});
  std::ostringstream out;
  r = cmd::runUpdate(out, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the download did not match the release's checksum; nothing was installed");
  EXPECT_EQ(readUpdateFile(install.exe), "OLD PROGRAM");
  EXPECT_EQ(readUpdateFile(home.dir() + "/bin/qov-server_0.0.1.tar.gz"), "older server archive");
  EXPECT_TRUE(install.renewed.empty());

  // A program archive whose qov lies in a sub-folder: refused, nothing replaced.
  const std::string nested =
      qov::testing::archive_of("tar.gz", {{"dist/qov", "NEW PROGRAM"}, {"qov-server_" + latest + ".tar.gz", "NEW SERVER"}});
  site.on("GET", "/" + latest + "/checksums.txt", Reply{200, qov::fs::sha256_hex(nested) + "  " + asset + "\n", {}});
  site.on("GET", "/" + latest + "/" + asset, Reply{200, nested, {}});
  std::ostringstream out2;
  r = cmd::runUpdate(out2, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "the release archive " + asset + " does not hold qov and qov-server_" + latest +
                                     ".tar.gz");
  EXPECT_EQ(readUpdateFile(install.exe), "OLD PROGRAM");
}

TEST(UpdateNotice, AtMostOneLookADay) {
  TempHome home;
  ScriptedServer site;
  ScopedEnv base("QOV_DOWNLOAD_BASE", site.base_url());
  ScopedEnv on("QOV_NO_UPDATE_CHECK", std::nullopt);
  FakeInstall install(home.dir());
  site.on("GET", "/latest.txt", Reply{200, "99.0.0", {}});
  const std::string notice = std::string("qov 99.0.0 is out (you have ") + qov::kVersion + "). /update installs it.";
  auto stamp = [&](std::chrono::hours ago, const std::string& latest) {
    auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - ago);
    home.write("update_check.json", qov::Json{{"checked_at", go::FormatRFC3339Nano(t)}, {"latest", latest}}.dump());
  };

  // Checked 23 hours ago: no network call, the stored answer is used.
  stamp(23h, "98.0.0");
  EXPECT_EQ(cmd::updateNotice(),
            std::string("qov 98.0.0 is out (you have ") + qov::kVersion + "). /update installs it.");
  EXPECT_TRUE(site.requests("GET", "/latest.txt").empty());

  // 25 hours ago: asked again, and the answer stored.
  stamp(25h, "98.0.0");
  EXPECT_EQ(cmd::updateNotice(), notice);
  EXPECT_EQ(site.requests("GET", "/latest.txt").size(), 1u);
  auto stored = qov::Json::parse(readUpdateFile(home.file("update_check.json")));
  EXPECT_EQ(stored["latest"], "99.0.0");
  EXPECT_TRUE(go::ParseRFC3339(stored["checked_at"].get<std::string>()).ok());

  // Never checked, and the site is down: no notice, no error.
  sfs::remove(home.file("update_check.json"));
  ScopedEnv down("QOV_DOWNLOAD_BASE", "http://127.0.0.1:1");
  EXPECT_EQ(cmd::updateNotice(), "");
  // That failed look was today's look: the site, back again, is not asked before tomorrow.
  {
    ScopedEnv up("QOV_DOWNLOAD_BASE", site.base_url());
    EXPECT_EQ(cmd::updateNotice(), "");
    EXPECT_EQ(site.requests("GET", "/latest.txt").size(), 1u);
  }
  // A failed look keeps the answer known from before.
  stamp(25h, "98.0.0");
  EXPECT_EQ(cmd::updateNotice(), std::string("qov 98.0.0 is out (you have ") + qov::kVersion + "). /update installs it.");
  EXPECT_EQ(qov::Json::parse(readUpdateFile(home.file("update_check.json")))["latest"], "98.0.0");

  // Switched off.
  stamp(1h, "98.0.0");
  ScopedEnv off("QOV_NO_UPDATE_CHECK", "1");
  EXPECT_EQ(cmd::updateNotice(), "");
}

TEST(UpdatesCheck, SaysWhereThisBuildStands) {
  qov::testing::QovHome home;
  ScriptedServer site;
  const std::string current = qov::kVersion;
  struct Case {
    std::string latest_txt;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"v" + current + "\n", 0, "\n  You're up to date (qov " + current + ").\n\n", ""},
      {"99.0.0", 0,
       "\n  qov 99.0.0 is out (you have " + current + ").\n  Update:  qov update   (it renews the server too)\n"
       "  Your projects, keys and sign in stay where they are.\n\n",
       ""},
      {"0.0.1", 0, "\n  You're up to date (qov " + current + "; the newest release is 0.0.1).\n\n", ""},
      {"0.0.1/x", 0, "\n  You're up to date (qov " + current + "; the newest release is 0.0.1/x).\n\n", ""},
      {"<html>", 1, "", "Qov's download server did not say which version is newest; try again later\n"},
  };
  for (const auto& c : cases) {
    site.on("GET", "/latest.txt", Reply{200, c.latest_txt, {}});
    auto r = home.qov({"--no-server", "updates", "check"}, {"QOV_DOWNLOAD_BASE=" + site.base_url()});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.latest_txt;
    EXPECT_EQ(r.out, c.out) << c.latest_txt;
    EXPECT_EQ(r.err, c.err) << c.latest_txt;
  }
}
