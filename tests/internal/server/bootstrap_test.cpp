/*
 * Tests for the server bootstrap: parsing checksum lists and versions from archive names, the
 * release site's address and its https-or-loopback rule, which files are skipped, unpacking a
 * server archive under path, size and entry limits, swapping folders in whole, copying a source
 * folder, finding server folders, and building the Python environment. Each test builds its own
 * BootDir, writes inputs with writeFile or makeTarGz, and checks results with readFile and modeOf.
 * Environment variables are set with ScopedEnv for one scope only, so inner blocks can change a
 * variable and have it revert on exit. The EnsureVenv tests call EnsureVenv several times in
 * sequence on one environment, so each step depends on the state left by the step before.
 */
#include "internal/server/bootstrap.h"

#include "internal/server/system.h"
#include "lib/fs.h"
#include "tests/internal/config/temp_home.h"
#include "tests/internal/server/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "tests/support/temp_dir.h"

namespace sfs = std::filesystem;
using namespace qov::server;

namespace {

using EnvVar = qov::testing::ScopedEnv;

// The shared temporary folder, its paths as text.
class BootDir : public qov::testing::TempDir {
 public:
  BootDir() : qov::testing::TempDir("qov-bootstrap") {}
  const std::string& path() const { return dir(); }
  // Joins with one '/' and no normalising, so t / "server/src" gives "<dir>/server/src"; the
  // argument is used as given.
  std::string operator/(std::string_view rel) const { return dir() + "/" + std::string(rel); }
};

void writeFile(const std::string& path, std::string_view content) {
  // Parent folders are made first, so a test can write a deeply nested path in a single call.
  sfs::create_directories(sfs::path(path).parent_path());
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when writeFile returns.
  std::ofstream(path, std::ios::binary) << content;
}

// Reads the whole file as bytes. A missing file inserts nothing, so the result is an empty string
// rather than an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps only the 0777 permission bits, so setuid and sticky bits never affect a comparison. status
// follows symbolic links.
unsigned modeOf(const std::string& path) { return static_cast<unsigned>(sfs::status(path).permissions()) & 0777; }

using Entry = qov::testing::ArchiveEntry;

// Writes a gzip-compressed tar with exactly these entries, names as given.
void makeTarGz(const std::string& path, const std::vector<Entry>& entries) {
  // The archive is built fully in memory and then written in one call, so the file on disk is
  // never partial.
  writeFile(path, qov::testing::archive_of("tar.gz", entries));
}

// 64 lowercase hex characters, the length of a SHA-256 sum.
const std::string kHashA(64, 'a');
// Upper-case hex; the test expects ChecksumFor to return it lower-cased.
const std::string kHashUpper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

}  // namespace

TEST(ChecksumFor, ReadsSha256sumLines) {
  // Valid lines are mixed with malformed ones: a name containing a space, a 63-character sum, tab
  // separators with trailing spaces and a CR, a binary-mode '*' marker, and a name that appears
  // twice with different sums.
  const std::string list = kHashA + "  qov_1.2.0_linux_amd64.tar.gz\n" +            //
                           kHashUpper + "  qov-server_1.2.0.tar.gz\n" +                 //
                           kHashA + "  three fields.tar.gz\n" +                          //
                           kHashA.substr(1) + "  short.tar.gz\n" +                       //
                           "\t" + kHashA + "\tspaced.tar.gz  \r\n" +                     //
                           kHashA + "  *binary.tar.gz\n" +                               //
                           std::string(64, 'b') + "  dup.tar.gz\n" + kHashA + "  dup.tar.gz\n";
  struct Case {
    std::string name, want;
  } cases[] = {
      {"qov_1.2.0_linux_amd64.tar.gz", kHashA},
      {"qov-server_1.2.0.tar.gz", "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
      {"three fields.tar.gz", ""},  // three fields on the line
      {"fields.tar.gz", ""},
      {"short.tar.gz", ""},  // 63-character sum
      {"spaced.tar.gz", kHashA},
      {"binary.tar.gz", ""},  // the name field is "*binary.tar.gz"
      {"dup.tar.gz", std::string(64, 'b')},  // first line wins
      {"missing.tar.gz", ""},
  };
  // Each failure is tagged with the case name, so one bad line in the list is easy to locate.
  for (const auto& c : cases) EXPECT_EQ(ChecksumFor(list, c.name), c.want) << c.name;
}

TEST(ArchiveVersion, ReadsTheVersionFromTheName) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"qov-server_1.2.3.tar.gz", "1.2.3"},
      {"/a/b/qov-server_v2.0.0-rc1.tar.gz", "v2.0.0-rc1"},
      {"qov-server_.tar.gz", ""},
      {"server.tar.gz", ""},
      {"qov-server_1.2.3.zip", ""},
      {"/qov-server_1.0.tar.gz/other.tar.gz", ""},
      {"qov-server.tar.gz", ""},
  };
  // The version is the text between "qov-server_" and ".tar.gz" in the last path component only.
  // It is empty when the prefix is missing, the archive is a zip, the version is empty, or the
  // pattern appears only in a parent folder. A leading 'v' is kept.
  for (const auto& c : cases) EXPECT_EQ(archiveVersion(c.path), c.want) << c.path;
}

TEST(ReleaseSite, BaseAndAddresses) {
  {
    // Surrounding spaces and trailing slashes, including a doubled one, are removed from the base.
    EnvVar base("QOV_DOWNLOAD_BASE", "  http://127.0.0.1:9999/rel//  ");
    EXPECT_EQ(downloadBase(), "http://127.0.0.1:9999/rel");
    // ReleaseURL drops a leading 'v', so "v1.5.0" and "1.5.0" give the same folder,
    // ".../rel/1.5.0/".
    EXPECT_EQ(ReleaseURL("v1.5.0", "checksums.txt"), "http://127.0.0.1:9999/rel/1.5.0/checksums.txt");
    EXPECT_EQ(ReleaseURL("1.5.0", "qov-server_1.5.0.tar.gz"),
              "http://127.0.0.1:9999/rel/1.5.0/qov-server_1.5.0.tar.gz");
  }
  {
    // A value that is only a slash and spaces is treated as unset, and the default https base
    // ending in "/cli" is used.
    EnvVar base("QOV_DOWNLOAD_BASE", " / ");
    EXPECT_EQ(downloadBase().rfind("https://", 0), 0u);
    EXPECT_EQ(downloadBase().substr(downloadBase().size() - 4), "/cli");
  }
  // nullptr removes the variable for this scope; the default is again an https address.
  EnvVar unset("QOV_DOWNLOAD_BASE", nullptr);
  EXPECT_EQ(downloadBase().rfind("https://", 0), 0u);
}

TEST(ReleaseSite, OnlyHttpsOrLoopback) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://download.example.com/cli/latest.txt", true},
      {"http://127.0.0.1:8123/latest.txt", true},
      {"http://localhost:8123/latest.txt", true},
      {"http://[::1]:8123/latest.txt", true},
      {"http://example.com/cli/latest.txt", false},
      {"http://127.0.0.1.example.com/latest.txt", false},
      {"http://10.0.0.5/latest.txt", false},
      {"ftp://127.0.0.1/latest.txt", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto st = CheckReleaseURL(c.url);
    EXPECT_EQ(st.ok(), c.ok) << c.url;
  }
  // An http base on a non-loopback host makes the checksum fetch fail, and the test checks that
  // the URL rule's message appears inside that error.
  EnvVar base("QOV_DOWNLOAD_BASE", "http://example.com/cli");
  auto r = FetchVerified("1.0.0", "qov-server_1.0.0.tar.gz");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("could not read the release's checksums: the release site must be an https"),
            std::string::npos)
      << r.error().message();
}

TEST(Download, DevelopmentBuildHasNoRelease) {
  BootDir t;
  // An empty version, "dev" and "vdev" all count as a development build with nothing to download.
  for (const char* v : {"", "dev", "vdev"}) {
    auto r = Download(v, t / "downloads");
    ASSERT_FALSE(r.ok()) << v;
    EXPECT_NE(r.error().message().find("qov server setup --from <folder or archive>"), std::string::npos);
    // Download must fail before it creates the downloads folder.
    EXPECT_FALSE(sfs::exists(t / "downloads"));
  }
}

TEST(SkipFile, SecretsDatabasesLogsAndCaches) {
  struct Case {
    const char* name;
    bool skip;
  } cases[] = {
      {".env", true},         {".env.local", true},  {".env.production", true}, {".env.example", false},
      {"key.pem", true},      {"app.db", true},      {"app.db-wal", true},      {"app.db-shm", true},
      {"x.sqlite", true},     {"cert.p12", true},    {"AuthKey.p8", true},      {"server.key", true},
      {"run.log", true},      {"m.pyc", true},       {".DS_Store", true},       {"main.py", false},
      {"keys.py", false},     {"env.py", false},     {"db.py", false},          {"logger.py", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skipFile(c.name), c.skip) << c.name;
}

// ---- Unpack ----------------------------------------------------------------------------------------------------

namespace {

class UnpackTest : public ::testing::Test {
 protected:
  BootDir t;
  // The destination lives under "server", and SetUp creates only that parent, so dest() does not
  // exist at the start of each test.
  std::string dest() const { return t / "server/src"; }
  void SetUp() override { sfs::create_directories(t / "server"); }
};

TEST_F(UnpackTest, InstallsUnderOneTopFolderWithModesAndMarker) {
  const std::string archive = t / "qov-server_1.2.3.tar.gz";
  // The archive's name carries version 1.2.3, which must end up in the marker file.
  makeTarGz(archive, {
                         {"qov-server-1.2.3/", "", 0755, AE_IFDIR},
                         {"qov-server-1.2.3/main.py", "print('hi')\n", 0644},
                         {"qov-server-1.2.3/_qov_start.py", "#!/usr/bin/env python3\n", 0750},
                         {"qov-server-1.2.3/pkg/mod.py", "x = 1\n", 0640},
                         {"qov-server-1.2.3/bin/linux-amd64/qov-server", "ELF", 0700},
                         {"qov-server-1.2.3/link", "", 0777, AE_IFLNK, "/etc/passwd"},
                     });
  ASSERT_TRUE(Unpack(archive, dest()).ok());
  EXPECT_EQ(readFile(dest() + "/main.py"), "print('hi')\n");
  EXPECT_EQ(readFile(dest() + "/pkg/mod.py"), "x = 1\n");
  // Installed modes are normalised: 0750 and 0700 become 0755, and 0640 becomes 0644.
  EXPECT_EQ(modeOf(dest() + "/_qov_start.py"), 0755u);
  EXPECT_EQ(modeOf(dest() + "/pkg/mod.py"), 0644u);
  EXPECT_EQ(modeOf(dest() + "/bin/linux-amd64/qov-server"), 0755u);
  // The symbolic link entry is not created; symlink_status is used so that even a dangling link
  // would be detected.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dest() + "/link")));
  EXPECT_EQ(readFile(dest() + "/.qov_packaged"), "unpacked by the qov CLI\nversion 1.2.3\n");
  EXPECT_EQ(modeOf(dest() + "/.qov_packaged"), 0644u);
  // No staging or backup folders may remain beside the installed one after a successful unpack.
  EXPECT_FALSE(sfs::exists(dest() + ".new"));
  EXPECT_FALSE(sfs::exists(dest() + ".old"));
}

TEST_F(UnpackTest, FilesAtTheTopKeepTheirNames) {
  const std::string archive = t / "server.tar.gz";
  // Only "topdir" is a directory entry; the files beside it are top-level too.
  makeTarGz(archive, {
                         {"topdir", "", 0755, AE_IFDIR},
                         {"main.py", "m\n"},
                         {"app/x.py", "x\n"},
                     });
  ASSERT_TRUE(Unpack(archive, dest()).ok());
  EXPECT_EQ(readFile(dest() + "/main.py"), "m\n");
  // A path with more than one part loses its first component, "app/x.py" becomes "x.py", while
  // top-level files keep their names and the top-level directory itself is not created.
  EXPECT_EQ(readFile(dest() + "/x.py"), "x\n");  // first component dropped
  EXPECT_FALSE(sfs::exists(dest() + "/topdir"));
  // "server.tar.gz" has no version in its name, so the marker has only its first line.
  EXPECT_EQ(readFile(dest() + "/.qov_packaged"), "unpacked by the qov CLI\n");  // no version in the name
}

TEST_F(UnpackTest, RefusesWhatIsNotAServerAndLeavesTheInstalledFolder) {
  // An existing install; every refused case must leave this file as "old\n".
  writeFile(dest() + "/main.py", "old\n");
  struct Case {
    std::string label;
    std::vector<Entry> entries;
    std::string want;
  } cases[] = {
      {"climbs out", {{"top/main.py", "m"}, {"top/../../evil.py", "e"}},
       "unsafe path in the server archive: top/../../evil.py"},
      {"climbs far", {{"top/a/../../../../etc/cron.d/x", "e"}, {"top/main.py", "m"}},
       "unsafe path in the server archive: top/a/../../../../etc/cron.d/x"},
      {"only dot-dot", {{"top/..", "e"}}, "unsafe path in the server archive: top/.."},
      {"no main.py", {{"top/app.py", "a"}}, "the archive has no main.py; it is not a Qov server"},
      {"main.py too deep", {{"top/sub/main.py", "a"}}, "the archive has no main.py; it is not a Qov server"},
  };
  for (const auto& c : cases) {
    const std::string archive = t / "case.tar.gz";
    makeTarGz(archive, c.entries);
    auto st = Unpack(archive, dest());
    ASSERT_FALSE(st.ok()) << c.label;
    EXPECT_EQ(st.error().message(), c.want) << c.label;
    // After each refusal there is no staging folder, the old install is intact, and nothing was
    // written into the temp root or "server" by a climbing path.
    EXPECT_FALSE(sfs::exists(dest() + ".new")) << c.label;
    EXPECT_EQ(readFile(dest() + "/main.py"), "old\n") << c.label;
    EXPECT_FALSE(sfs::exists(t / "evil.py")) << c.label;
    EXPECT_FALSE(sfs::exists(t / "server/evil.py")) << c.label;
  }
}

TEST_F(UnpackTest, DotDotThatStaysInsideIsAllowed) {
  const std::string archive = t / "inside.tar.gz";
  // "a/.." resolves back inside the top folder and "./" is ignored, so both entries land inside
  // dest().
  makeTarGz(archive, {{"top/a/../main.py", "m\n"}, {"top/./b/c.py", "c\n"}});
  ASSERT_TRUE(Unpack(archive, dest()).ok());
  EXPECT_EQ(readFile(dest() + "/main.py"), "m\n");
  EXPECT_EQ(readFile(dest() + "/b/c.py"), "c\n");
}

// Bytes this process has handed to write(2) and its kin so far, or -1 where the kernel does not tell.
long long bytesWritten() {
  // On Linux, /proc/self/io holds "key: value" lines, and wchar counts bytes passed to write
  // calls. Elsewhere the file is missing, the loop reads nothing, and -1 is returned.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

TEST_F(UnpackTest, ArchivesBeyondTheAllowanceWriteAtMostItAndLeaveTheInstalledServer) {
  writeFile(dest() + "/main.py", "old\n");
  // The limits are 1 MB of output and 40 entries, so each case overruns exactly one of them.
  EnvVar mb("QOV_INSTALL_MAX_MB", "1");
  EnvVar entries("QOV_INSTALL_MAX_ENTRIES", "40");
  constexpr long long kCap = 1024 * 1024;
  const std::string tooLarge =
      "the server archive unpacks to more than 1 MB, the most one install may write (QOV_INSTALL_MAX_MB); "
      "nothing was installed";
  const std::string tooMany =
      "the server archive holds more than 40 entries, the most one install may unpack (QOV_INSTALL_MAX_ENTRIES); "
      "nothing was installed";

  std::vector<Entry> many{{"top/main.py", "m"}};
  // main.py plus 60 files makes 61 entries, more than 40.
  for (int i = 0; i < 60; ++i) many.emplace_back("top/f" + std::to_string(i) + ".py", "x");
  std::vector<Entry> sum{{"top/main.py", "m"}};
  // Each part is 300 KB, below the cap on its own, but six of them total 1,843,200 bytes, more
  // than 1,048,576, so the total must be counted across entries.
  for (int i = 0; i < 6; ++i) sum.emplace_back("top/part" + std::to_string(i), std::string(300 * 1024, 'p'));
  struct Case {
    std::string label;
    std::vector<Entry> entries;
    std::string want;
  } cases[] = {
      {"one entry of 8 MB", {{"top/main.py", "m"}, {"top/blob", std::string(8 * kCap, '\0')}}, tooLarge},
      {"files that add up", sum, tooLarge},
      {"10 GB sparse file with 3 bytes of data",
       {{"top/main.py", "m"}, qov::testing::sparse_entry("top/hole", 10LL << 30, {{0, 3}}, "abc")}, tooLarge},
      {"sparse file whose data lies past the allowance",
       {{"top/main.py", "m"}, qov::testing::sparse_entry("top/far", 2 * kCap, {{2 * kCap - 4, 4}},
                                                        std::string(2 * kCap - 4, '\0') + "tail")},
       tooLarge},
      {"more entries than allowed", many, tooMany},
  };
  for (const auto& c : cases) {
    const std::string archive = t / "case.tar.gz";
    makeTarGz(archive, c.entries);
    // The archive is written before this reading, so only Unpack's writes fall between the two
    // readings.
    const long long before = bytesWritten();
    auto st = Unpack(archive, dest());
    const long long after = bytesWritten();
    ASSERT_FALSE(st.ok()) << c.label;
    EXPECT_EQ(st.error().message(), c.want) << c.label;
    // When the counter is unavailable, the write bound is skipped and the error and folder checks
    // still run.
    if (before >= 0 && after >= 0) {
      // At most 1 MB may be written before the overrun is detected.
      EXPECT_LE(after - before, kCap) << c.label;
    }
    EXPECT_EQ(readFile(dest() + "/main.py"), "old\n") << c.label;
    EXPECT_FALSE(sfs::exists(dest() + ".new")) << c.label;
    EXPECT_FALSE(sfs::exists(dest() + ".old")) << c.label;
  }

  // Within the allowance an archive still installs.
  const std::string fits = t / "fits.tar.gz";
  // 524,288 bytes plus main.py and the marker stays under 1 MB, and 3 entries is under 40, so this
  // install replaces the old main.py.
  makeTarGz(fits, {{"top/main.py", "new\n"}, {"top/data.bin", std::string(kCap / 2, 'd')}});
  ASSERT_TRUE(Unpack(fits, dest()).ok());
  EXPECT_EQ(readFile(dest() + "/main.py"), "new\n");
  EXPECT_EQ(sfs::file_size(dest() + "/data.bin"), static_cast<uintmax_t>(kCap / 2));
}

TEST_F(UnpackTest, SparseFileInstallsItsFullContent) {
  const std::string archive = t / "sparse.tar.gz";
  // 64 KB: a hole, "abc" at 8192, a hole to the end.
  makeTarGz(archive, {{"top/main.py", "m\n"}, qov::testing::sparse_entry("top/sparse.bin", 65536, {{8192, 3}},
                                                                  std::string(8192, '\0') + "abc")});
  ASSERT_TRUE(Unpack(archive, dest()).ok());
  const std::string got = readFile(dest() + "/sparse.bin");
  ASSERT_EQ(got.size(), 65536u);
  // The only non-zero bytes are at 8192 through 8194; the check at 8195 confirms the trailing hole
  // is all zeros.
  EXPECT_EQ(got.find_first_not_of('\0'), 8192u);
  EXPECT_EQ(got.substr(8192, 3), "abc");
  EXPECT_EQ(got.find_first_not_of('\0', 8195), std::string::npos);
}

TEST_F(UnpackTest, NotAnArchive) {
  // A text file with a .tar.gz name must be refused with a "not a server archive: " prefix.
  writeFile(t / "plain.tar.gz", "just text, not gzip");
  auto st = Unpack(t / "plain.tar.gz", dest());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("not a server archive: ", 0), 0u) << st.error().message();

  auto missing = Unpack(t / "nope.tar.gz", dest());
  ASSERT_FALSE(missing.ok());
  // A missing archive's error includes the system's "no such file" text.
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos);
  // This is checked after both failures, so neither call may create the destination.
  EXPECT_FALSE(sfs::exists(dest()));
}

}  // namespace

// ---- swapDir ---------------------------------------------------------------------------------------------------

TEST(SwapDir, ReplacesWholeOrLeavesTheOldFolder) {
  using namespace std::chrono_literals;
  struct Case {
    std::string label;
    bool dest_exists;
    bool new_exists;
    // 1 makes renaming dest to src.old fail; 2 makes renaming src.new to dest fail.
    int fail_rename_of;  // 0: none, 1: dest -> old, 2: new -> dest
    std::string want_prefix;  // empty: success
    std::string want_dest;    // content of dest/f after the call
  } cases[] = {
      {"fresh install", false, true, 0, "", "new"},
      {"replace", true, true, 0, "", "new"},
      {"new folder cannot be moved", true, false, 0, "could not put the new server in ", "old"},
      {"old folder in use", true, true, 1, "could not replace ", "old"},
      {"new folder in use", true, true, 2, "could not put the new server in ", "old"},
  };
  for (const auto& c : cases) {
    BootDir t;
    const std::string dest = t / "src", fresh = t / "src.new";
    if (c.dest_exists) writeFile(dest + "/f", "old");
    if (c.new_exists) writeFile(fresh + "/f", "new");
    // A stale src.old exists in every case; the checks at the end require it to be gone even when
    // the swap fails.
    writeFile(t / "src.old/leftover", "x");  // an earlier swap's leftover is cleared first
    SwapOptions opt;
    // A failing rename is retried every 50 ms until 300 ms have passed, about six attempts. The
    // test only requires more than two calls.
    opt.deadline = 300ms;
    opt.retry = 50ms;
    int calls = 0;
    // The hook returns 0 or an errno value. It injects EBUSY for the chosen source path and
    // otherwise performs a real rename.
    opt.rename = [&](const std::string& from, const std::string& to) -> int {
      ++calls;
      if (c.fail_rename_of == 1 && from == dest) return EBUSY;
      if (c.fail_rename_of == 2 && from == fresh) return EBUSY;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    auto st = swapDir(fresh, dest, opt);
    if (c.want_prefix.empty()) {
      EXPECT_TRUE(st.ok()) << c.label << ": " << (st.ok() ? "" : st.error().message());
    } else {
      ASSERT_FALSE(st.ok()) << c.label;
      // The message must begin with the case's prefix, then dest, then ": ".
      EXPECT_EQ(st.error().message().rfind(c.want_prefix + dest + ": ", 0), 0u) << st.error().message();
      EXPECT_NE(st.error().message().find("qov server setup again"), std::string::npos);
      EXPECT_GT(calls, 2) << c.label << ": retried until the deadline";
    }
    // Whatever the outcome, dest/f holds either the whole old content or the whole new content,
    // and both src.new and src.old are removed.
    EXPECT_EQ(readFile(dest + "/f"), c.want_dest) << c.label;
    EXPECT_FALSE(sfs::exists(fresh)) << c.label;
    EXPECT_FALSE(sfs::exists(t / "src.old")) << c.label;
  }
}

// ---- CopyTree --------------------------------------------------------------------------------------------------

TEST(CopyTree, CopiesCodeOnly) {
  BootDir t;
  const std::string src = t / "Server", dest = t / "home/server/src";
  // Files to keep, including a tests folder nested under app and selected data files; each file's
  // content is its own path, so a misplaced copy shows up.
  for (const char* f : {"main.py", "_qov_start.py", ".env.example", "app/routes.py", "app/tests/test_x.py",
                        "data/asset_library/icons/a.png", "app/data/table.json"}) {
    writeFile(src + "/" + f, f);
  }
  // Files to drop: secrets, databases, caches, virtual environments, version control, build
  // output, logs, a top-level tests folder and data/users.json.
  for (const char* f : {".env", ".env.local", "key.pem", "app.db", ".DS_Store", "app/__pycache__/m.pyc",
                        "lib/.venv/bin/python", "tests/test_main.py", "data/users.json", "node_modules/x/i.js",
                        ".git/HEAD", "venv/bin/python", "build/out.o", "cf-workers/w.js", ".pytest_cache/v",
                        "server.log"}) {
    writeFile(src + "/" + f, "secret");
  }
  // CopyTree keeps the source mode exactly, so 0700 stays 0700, unlike Unpack, which normalises
  // modes.
  sfs::permissions(src + "/_qov_start.py", sfs::perms(0700));
  sfs::create_symlink("/etc/hostname", src + "/linked.py");
  // A file already in dest but not in the source must be gone afterwards, because dest is replaced
  // whole.
  writeFile(dest + "/stale.py", "from an older copy");

  ASSERT_TRUE(CopyTree(src, dest).ok());
  for (const char* f : {"main.py", "_qov_start.py", ".env.example", "app/routes.py", "app/tests/test_x.py",
                        "data/asset_library/icons/a.png", "app/data/table.json"}) {
    EXPECT_EQ(readFile(dest + "/" + f), f) << f;
  }
  for (const char* f : {".env", ".env.local", "key.pem", "app.db", ".DS_Store", "app/__pycache__", "lib/.venv",
                        "tests", "data/users.json", "node_modules", ".git", "venv", "build", "cf-workers",
                        ".pytest_cache", "server.log", "linked.py", "stale.py"}) {
    // symlink_status makes the copied-link check catch a link even if its target is missing.
    EXPECT_FALSE(sfs::exists(sfs::symlink_status(dest + "/" + f))) << f;
  }
  EXPECT_EQ(modeOf(dest + "/_qov_start.py"), 0700u);
  EXPECT_EQ(readFile(dest + "/.qov_packaged"), "copied by the qov CLI\n");
  EXPECT_FALSE(sfs::exists(dest + ".new"));
}

TEST(CopyTree, RefusesAFolderWithoutMain) {
  BootDir t;
  writeFile(t / "src/app.py", "x");
  writeFile(t / "dest/main.py", "installed");
  // The source has no main.py, so the copy is refused and the installed dest/main.py stays
  // unchanged.
  auto st = CopyTree(t / "src", t / "dest");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "no main.py in that folder; it is not a Qov server");
  EXPECT_EQ(readFile(t / "dest/main.py"), "installed");
}

// ---- folders ---------------------------------------------------------------------------------------------------

TEST(ServerFolders, SearchOrderAndInstalledPaths) {
  BootDir t;
  // QOV_HOME sets where the installed src and venv folders are, as the expected paths show.
  EnvVar home("QOV_HOME", (t / "qovhome").c_str());
  {
    EnvVar dir("QOV_SERVER_DIR", "/env/server");
    // The expected order is: the environment folder, the configured folder, two spellings under
    // the binary's folder, share/qov/server beside that folder's parent, the installed src, then
    // folders relative to home.
    auto c = SourceCandidates("/cfg/server", "/opt/qov/bin", "/home/u");
    std::vector<std::string> want = {"/env/server",
                                     "/cfg/server",
                                     "/opt/qov/bin/server",
                                     "/opt/qov/bin/Server",
                                     "/opt/qov/share/qov/server",
                                     t / "qovhome/server/src",
                                     "/home/u/Qov/Server",
                                     "/home/u/qov/Server",
                                     "/home/u/Projects/Qov/Server",
                                     "/home/u/Documents/Projects/Qov/Server",
                                     "/home/u/Projects/Apps/macOS/Qov/Server"};
    EXPECT_EQ(c, want);
  }
  EnvVar nodir("QOV_SERVER_DIR", "");
  // Empty arguments and an empty QOV_SERVER_DIR are dropped, leaving only the installed folder.
  EXPECT_EQ(SourceCandidates("", "", ""), std::vector<std::string>{t / "qovhome/server/src"});

  EXPECT_EQ(InstalledVenvDir(), t / "qovhome/server/venv");
  // Windows environments use Scripts with .exe names; other platforms use bin.
  EXPECT_EQ(VenvPython("/v", "linux"), "/v/bin/python3");
  EXPECT_EQ(VenvPython("/v", "windows"), "/v/Scripts/python.exe");
  EXPECT_EQ(VenvPip("/v", "darwin"), "/v/bin/pip");
  EXPECT_EQ(VenvPip("/v", "windows"), "/v/Scripts/pip.exe");

  // A folder named by QOV_SERVER_DIR without main.py is passed over; the next candidate that has one wins.
  writeFile(t / "qovhome/server/src/main.py", "m");
  // The version line has extra spaces, and InstalledVersion must return just "2.0.1".
  writeFile(t / "qovhome/server/src/.qov_packaged", "unpacked by the qov CLI\n  version 2.0.1  \n");
  writeFile(t / "checkout/main.py", "m");
  // t/empty has no main.py, so it is passed over and the folder passed to FindSource wins, ahead
  // of the installed src, which also has main.py.
  EnvVar empty_dir("QOV_SERVER_DIR", (t / "empty").c_str());
  EXPECT_EQ(FindSource(t / "checkout"), t / "checkout");
  EXPECT_TRUE(hasMain(t / "qovhome/server/src"));
  EXPECT_FALSE(hasMain(""));
  EXPECT_EQ(InstalledVersion(), "2.0.1");
  // Only the installed src maps to QOV_HOME's shared venv; any other folder gets its own .venv.
  EXPECT_EQ(VenvFor(t / "qovhome/server/src"), t / "qovhome/server/venv");
  EXPECT_EQ(VenvFor(t / "checkout"), t / "checkout/.venv");

  writeFile(t / "reqs/requirements.txt", "a\n");
  EXPECT_EQ(RequirementsFile(t / "reqs"), t / "reqs/requirements.txt");
  writeFile(t / "reqs/requirements-beta.txt", "b\n");
  // Once requirements-beta.txt exists, it is chosen over requirements.txt; a folder with neither
  // gives "".
  EXPECT_EQ(RequirementsFile(t / "reqs"), t / "reqs/requirements-beta.txt");
  EXPECT_EQ(RequirementsFile(t / "none"), "");
}

// ---- the Python environment ------------------------------------------------------------------------------------

namespace {

// A stand-in for Python: `-m venv <dir>` makes an environment whose python3 reports `version` and records every
// pip run in <dir>/pip.log; FAIL_VENV / FAIL_PIP in the environment make those steps fail.
std::string fakePython(const BootDir& t, const std::string& version) {
  // The script branches on its arguments. "--version" prints the given version. "-m venv DIR"
  // copies the script to DIR/bin/python3 and appends a line to DIR/created.log. "-m pip install"
  // appends its arguments to pip.log in the environment's root. Any other call exits with status
  // 2.
  const std::string py = t / ("python-" + version);
  writeFile(py, "#!/bin/sh\n"
                "if [ \"$1\" = --version ]; then echo 'Python " + version + "'; exit 0; fi\n"
                "if [ \"$1 $2\" = '-m venv' ]; then\n"
                "  [ -n \"$FAIL_VENV\" ] && { echo 'Error: no ensurepip' >&2; exit 1; }\n"
                "  mkdir -p \"$3/bin\"; cp \"$0\" \"$3/bin/python3\"; echo created >> \"$3/created.log\"; exit 0\n"
                "fi\n"
                "if [ \"$1 $2 $3\" = '-m pip install' ]; then\n"
                "  [ -n \"$FAIL_PIP\" ] && { echo 'ERROR: no matching distribution' >&2; exit 1; }\n"
                "  echo \"$*\" >> \"$(dirname \"$0\")/../pip.log\"; echo 'installed'; exit 0\n"
                "fi\n"
                "exit 2\n");
  // Marked executable so it can be run directly as the interpreter.
  sfs::permissions(py, sfs::perms(0755));
  return py;
}

// Each log write ends in a newline, so the newline count equals the number of runs; a missing file
// gives 0.
int lineCount(const std::string& path) {
  std::string s = readFile(path);
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace

TEST(EnsureVenv, BuildsOnceAndInstallsOnlyWhenRequirementsChange) {
  BootDir t;
  const std::string server = t / "src", venv = t / "venv";
  writeFile(server + "/main.py", "m");
  const std::string py = fakePython(t, "3.12.1");

  // No requirements file: the environment is made, pip never runs.
  std::ostringstream out1;
  ASSERT_TRUE(EnsureVenv(server, venv, py, out1).ok());
  // With no requirements file, only the creation message is printed.
  EXPECT_EQ(out1.str(), "  Creating the server's Python environment...\n");
  EXPECT_FALSE(sfs::exists(venv + "/pip.log"));

  // A requirements file: installed once, stamped with its digest.
  writeFile(server + "/requirements.txt", "fastapi==0.110\n");
  std::ostringstream out2;
  ASSERT_TRUE(EnsureVenv(server, venv, py, out2).ok());
  // pip's own output, "installed", is passed through to the caller's stream after the progress
  // line.
  EXPECT_EQ(out2.str(), "  Installing the server's Python packages (first run, a few minutes)...\ninstalled\n");
  // The stamp is the SHA-256 hex of the requirements text plus a newline, and later calls compare
  // against it.
  EXPECT_EQ(readFile(venv + "/.qov_requirements"), qov::fs::sha256_hex("fastapi==0.110\n") + "\n");
  EXPECT_EQ(modeOf(venv + "/.qov_requirements"), 0644u);
  EXPECT_EQ(lineCount(venv + "/pip.log"), 1);
  EXPECT_NE(readFile(venv + "/pip.log").find("--disable-pip-version-check -q -r " + server + "/requirements.txt"),
            std::string::npos);

  // Unchanged: nothing runs, nothing printed.
  std::ostringstream out3;
  // Same digest and an existing environment: no creation, no pip run, no output.
  ASSERT_TRUE(EnsureVenv(server, venv, py, out3).ok());
  EXPECT_EQ(out3.str(), "");
  EXPECT_EQ(lineCount(venv + "/pip.log"), 1);
  EXPECT_EQ(lineCount(venv + "/created.log"), 1);

  // The beta requirements take precedence, and a change installs again.
  writeFile(server + "/requirements-beta.txt", "fastapi==0.111\n");
  std::ostringstream out4;
  ASSERT_TRUE(EnsureVenv(server, venv, py, out4).ok());
  EXPECT_EQ(lineCount(venv + "/pip.log"), 2);
  EXPECT_EQ(readFile(venv + "/.qov_requirements"), qov::fs::sha256_hex("fastapi==0.111\n") + "\n");
}

TEST(EnsureVenv, RebuildsAnEnvironmentOnAnOldPython) {
  BootDir t;
  const std::string server = t / "src", venv = t / "venv";
  writeFile(server + "/main.py", "m");
  std::ostringstream first;
  // 3.9.6 is older than the Python the server needs, so the environment made here is out of date
  // for the next call.
  ASSERT_TRUE(EnsureVenv(server, venv, fakePython(t, "3.9.6"), first).ok());
  writeFile(venv + "/stale-marker", "x");

  std::ostringstream out;
  // The rebuild deletes the whole environment, including stale-marker and the old created.log, so
  // created.log then holds just 1 line, from the new creation.
  ASSERT_TRUE(EnsureVenv(server, venv, fakePython(t, "3.12.1"), out).ok());
  EXPECT_EQ(out.str(),
            "  Rebuilding the server's Python environment on a newer Python...\n"
            "  Creating the server's Python environment...\n");
  EXPECT_FALSE(sfs::exists(venv + "/stale-marker"));
  EXPECT_EQ(lineCount(venv + "/created.log"), 1);
}

TEST(EnsureVenv, Failures) {
  BootDir t;
  const std::string server = t / "src";
  writeFile(server + "/main.py", "m");
  writeFile(server + "/requirements.txt", "x\n");
  const std::string py = fakePython(t, "3.12.1");
  {
    // The venv step fails; the error gives the exit status, and the tool's stderr is copied into
    // the output stream.
    EnvVar fail("FAIL_VENV", "1");
    std::ostringstream out;
    auto st = EnsureVenv(server, t / "venv1", py, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "could not create the Python environment: exit status 1");
    EXPECT_NE(out.str().find("Error: no ensurepip"), std::string::npos);  // the tool's own words are shown
  }
  {
    // A fresh environment is created successfully, then pip fails. No digest stamp may be written
    // for requirements that did not install.
    EnvVar fail("FAIL_PIP", "1");
    std::ostringstream out;
    auto st = EnsureVenv(server, t / "venv2", py, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "installing the server's packages failed: exit status 1");
    EXPECT_FALSE(sfs::exists(t / "venv2/.qov_requirements"));
  }
}

TEST(Install, NeedsPython) {
  BootDir t;
  EnvVar home("QOV_HOME", (t / "home").c_str());
  // PATH points to a missing folder so the search finds no Python; if one is found anyway, the
  // test is skipped rather than failing.
  EnvVar path("PATH", (t / "no-bin").c_str());
  if (!findPython().empty()) GTEST_SKIP() << "a Python outside the search path is installed here";
  writeFile(t / "Server/main.py", "m");
  std::ostringstream out;
  // Install copies the folder first, as the output line and marker show, and then fails on the
  // missing Python.
  auto r = Install(t / "Server", "1.0.0", "", out);
  ASSERT_FALSE(r.ok());
  const std::string msg = r.error().message();
  EXPECT_EQ(msg.rfind("Python 3.10 or newer is needed for the Qov server; install it from ", 0), 0u) << msg;
  // " and run this again" is 19 characters, so this checks the exact ending of the message.
  EXPECT_EQ(msg.substr(msg.size() - 19), " and run this again");
  EXPECT_EQ(out.str(), "  Copying the server from that folder...\n");
  EXPECT_EQ(readFile(t / "home/server/src/.qov_packaged"), "copied by the qov CLI\n");
}
