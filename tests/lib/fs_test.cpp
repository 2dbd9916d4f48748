/*
 * Tests the file helpers against a real temporary directory. Writes must land whole, with the mode
 * asked for, must replace links rather than write through them, and must leave no temporary files
 * behind. Error messages name the failing step and path. The tests also cover containment checks
 * that follow links, file locks that are exclusive across threads and processes, SHA-256 hashing,
 * random bytes and both base64 forms.
 */
#include "lib/fs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "lib/process.h"
#include "tests/support/temp_dir.h"

namespace qov::fs {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

using qov::testing::TempDir;

// lstat reports on a link itself rather than its target. Masking with 07777 keeps the permission
// and special bits and drops the file type.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A failed read is recorded as a test failure, and an empty string is returned so the calling
// check still runs.
std::string slurp(const stdfs::path& p) {
  auto r = read_file(p);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : std::string();
}

std::set<std::string> names_in(const stdfs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Without a mode, write_atomic creates the file as 0644. The explicit length 15 keeps the embedded
// NUL in the content. Only the target file remains afterwards, so the temporary file used for the
// write was removed or renamed into place.
TEST(FsWriteAtomic, WritesReplacesAndSetsTheExactMode) {
  TempDir dir;
  stdfs::path file = dir / "store.json";
  ASSERT_TRUE(write_atomic(file, "first").ok());
  EXPECT_EQ(slurp(file), "first");
  EXPECT_EQ(mode_of(file), 0644u);

  mode_t old_umask = ::umask(022);
  ASSERT_TRUE(write_atomic(file, std::string("second\0with nul", 15), 0666).ok());
  ::umask(old_umask);
  EXPECT_EQ(slurp(file), std::string("second\0with nul", 15));
  EXPECT_EQ(mode_of(file), 0666u);  // exactly as asked, whatever the umask
  ASSERT_TRUE(write_atomic(file, "").ok());
  EXPECT_EQ(slurp(file), "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"store.json"});  // no temporary file left
}

// The link is replaced by a regular file, and the file it pointed to keeps its old content.
TEST(FsWriteAtomic, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  stdfs::path target = dir / "elsewhere.txt";
  std::ofstream(target) << "untouched";
  stdfs::create_symlink(target, dir / "link");
  ASSERT_TRUE(write_atomic(dir / "link", "new").ok());
  EXPECT_FALSE(stdfs::is_symlink(dir / "link"));
  EXPECT_EQ(slurp(dir / "link"), "new");
  EXPECT_EQ(slurp(target), "untouched");
}

// Each failure message has the form "<step> <path>: <reason>". The directory listing checks that a
// failed attempt also cleans up its temporary file. A path ending in a separator names no file and
// is refused.
TEST(FsWriteAtomic, FailuresLeaveNoTemporaryFile) {
  TempDir dir;
  stdfs::create_directories(dir / "occupied" / "child");
  auto over_dir = write_atomic(dir / "occupied", "data");
  ASSERT_FALSE(over_dir.ok());
  EXPECT_EQ(over_dir.error().message(), "write " + (dir / "occupied").string() + ": is a directory");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"occupied"});

  auto no_folder = write_atomic(dir / "missing" / "f", "data");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message(), "write " + (dir / "missing/f").string() + ": no such file or directory");
  EXPECT_FALSE(write_atomic(dir.path() / "", "data").ok());
}

// The two contents have different lengths and letters, so any mix or truncation differs from both
// and counts as bad. The writer alternates 60 times while a reader thread reads in a loop. It
// waits for at least 20 reads before stopping the reader.
TEST(FsWriteAtomic, ReadersNeverSeeAHalfWrittenFile) {
  TempDir dir;
  stdfs::path file = dir / "shared";
  const std::string a(256 * 1024, 'a'), b(300 * 1024, 'b');
  ASSERT_TRUE(write_atomic(file, a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto r = read_file(file);
      if (!r.ok() || (*r != a && *r != b)) ++bad;
      ++reads;
    }
  });
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(write_atomic(file, i % 2 ? a : b).ok());
  while (reads < 20) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

// Folders that write_secret creates are made 0700. The folder that directly holds the secret is
// narrowed to 0700 even if it already existed. Folders above it that existed before keep their
// mode.
TEST(FsWriteSecret, FileIs0600AndFoldersAre0700) {
  TempDir dir;
  stdfs::path nested = dir / "home" / "keys" / "client.json";
  ASSERT_TRUE(write_secret(nested, "s3cret").ok());
  EXPECT_EQ(slurp(nested), "s3cret");
  EXPECT_EQ(mode_of(nested), 0600u);
  EXPECT_EQ(mode_of(dir / "home" / "keys"), 0700u);
  EXPECT_EQ(mode_of(dir / "home"), 0700u);

  // An existing file and folder with wide modes are narrowed.
  stdfs::path open_dir = dir / "open";
  stdfs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  stdfs::path existing = open_dir / "token";
  std::ofstream(existing) << "old";
  ::chmod(existing.c_str(), 0644);
  ASSERT_TRUE(write_secret(existing, "new").ok());
  EXPECT_EQ(slurp(existing), "new");
  EXPECT_EQ(mode_of(existing), 0600u);
  EXPECT_EQ(mode_of(open_dir), 0700u);

  // Folders above the secret's own folder that already existed keep their mode.
  stdfs::create_directory(dir / "wide");
  ::chmod((dir / "wide").c_str(), 0755);
  ASSERT_TRUE(write_secret(dir / "wide" / "keys" / "k", "v").ok());
  EXPECT_EQ(mode_of(dir / "wide"), 0755u);
  EXPECT_EQ(mode_of(dir / "wide" / "keys"), 0700u);

  std::ofstream(dir / "plain") << "x";
  auto under_file = write_secret(dir / "plain" / "secret", "x");
  ASSERT_FALSE(under_file.ok());
  // The error names the regular file that blocks the path, not the full path of the secret.
  EXPECT_EQ(under_file.error().message(), "mkdir " + (dir / "plain").string() + ": not a directory");
}

// make_dirs gives each folder it creates the mode asked for. An existing folder is left alone, so
// asking again for 0700 keeps 0750.
TEST(FsFolders, MakeWriteAndRemoveATree) {
  TempDir dir;
  mode_t old_umask = ::umask(022);
  ASSERT_TRUE(make_dirs(dir / "a/b/c", 0750).ok());
  EXPECT_EQ(mode_of(dir / "a"), 0750u);
  EXPECT_EQ(mode_of(dir / "a/b/c"), 0750u);
  EXPECT_TRUE(make_dirs(dir / "a/b", 0700).ok());  // an existing folder is left as it is
  EXPECT_EQ(mode_of(dir / "a/b"), 0750u);

  // write_file: exactly the mode asked, also over a file that had another; content replaced in place.
  ASSERT_TRUE(write_file(dir / "a/b/c/marker", "one\n", 0644).ok());
  ::chmod((dir / "a/b/c/marker").c_str(), 0600);
  ASSERT_TRUE(write_file(dir / "a/b/c/marker", "two", 0755).ok());
  EXPECT_EQ(slurp(dir / "a/b/c/marker"), "two");
  EXPECT_EQ(mode_of(dir / "a/b/c/marker"), 0755u);
  ::umask(old_umask);

  // A link is not written through.
  std::ofstream(dir / "target") << "kept";
  stdfs::create_symlink(dir / "target", dir / "link");
  auto through = write_file(dir / "link", "x", 0644);
  ASSERT_FALSE(through.ok());
  // Only the prefix is checked, since rfind at position 0 returns 0 only on a prefix match and the
  // reason text after it may vary.
  EXPECT_EQ(through.error().message().rfind("open " + (dir / "link").string() + ": ", 0), 0u);
  EXPECT_EQ(slurp(dir / "target"), "kept");

  // A file in the way of a folder.
  auto blocked = make_dirs(dir / "target/sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "mkdir " + (dir / "target").string() + ": not a directory");

  // remove_tree on a missing path still succeeds. On a link it removes only the link, leaving the
  // target.
  ASSERT_TRUE(remove_tree(dir / "a").ok());
  EXPECT_FALSE(stdfs::exists(dir / "a"));
  EXPECT_TRUE(remove_tree(dir / "a").ok());  // already gone
  ASSERT_TRUE(remove_tree(dir / "link").ok());
  EXPECT_EQ(slurp(dir / "target"), "kept");
}

TEST(FsReadFile, ContentAndErrors) {
  TempDir dir;
  std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(write_atomic(dir / "bin", binary).ok());
  EXPECT_EQ(slurp(dir / "bin"), binary);
  // Because the file reports size 0, reading must continue until end of file; a non-empty result
  // shows it does.
  auto self = read_file("/proc/self/cmdline");  // reports size 0, yet has content
  ASSERT_TRUE(self.ok());
  EXPECT_FALSE(self->empty());

  auto missing = read_file(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + (dir / "absent").string() + ": no such file or directory");
  // Opening a directory succeeds and only the read fails, so the message names "read" rather than
  // "open".
  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read " + dir.path().string() + ": is a directory");
}

// `top` is declared before `root`, so the temporary directory exists before SetUp builds the tree
// inside it.
class FsInside : public ::testing::Test {
 protected:
  // top/
  //   root/ sub/ file  in_link -> root/sub  out_link -> ../outside  dangling -> ../outside/new  rel_up -> ..
  //   outside/
  //   root2/
  void SetUp() override {
    root = top / "root";
    stdfs::create_directories(root / "sub");
    stdfs::create_directories(top / "outside");
    stdfs::create_directories(top / "root2");
    std::ofstream(root / "file") << "x";
    stdfs::create_symlink(root / "sub", root / "in_link");
    stdfs::create_symlink("../outside", root / "out_link");
    stdfs::create_symlink("../outside/new", root / "dangling");
    stdfs::create_symlink("..", root / "rel_up");
  }
  TempDir top;
  stdfs::path root;
};

// A relative path is taken from root. Links in it are followed the way the system would follow
// them, so "out_link/../root2/x" climbs from outside/ and lands outside root. A path that cannot
// exist, such as one through a regular file, is inside as long as it names nothing outside. An
// empty root contains nothing.
TEST_F(FsInside, Table) {
  struct Case {
    stdfs::path path;
    bool inside;
  };
  const Case cases[] = {
      {"", true},
      {".", true},
      {"a/b/c", true},
      {"sub/x", true},
      {"sub/../file", true},
      {"new/folder/file.txt", true},
      {root / "sub" / "x", true},
      {root, true},
      {root.string() + "/", true},
      {"in_link/x", true},
      {"in_link/../file", true},  // in_link's target root/sub, so ".." is root again
      {"../x", false},
      {"sub/../../x", false},
      {"a/../../root2/x", false},
      {"/etc/passwd", false},
      {top / "root2" / "x", false},  // shares the "root" prefix as text only
      {root / ".." / "outside", false},
      {"out_link", false},
      {"out_link/x", false},
      {"out_link/../root2/x", false},  // lexically root/root2/x; the system climbs from outside/ to top/
      {"dangling", false},            // creating it would create top/outside/new
      {"rel_up/root2", false},
      {"file/x", true},  // cannot exist, but names nothing outside
  };
  for (const auto& c : cases) EXPECT_EQ(inside(root, c.path), c.inside) << c.path;
  EXPECT_FALSE(inside("", "x"));
}

// The root itself may be a link or a relative path, and each is resolved before comparing. The
// working directory is changed for the relative checks, and EXPECT rather than ASSERT guarantees
// it is put back.
TEST_F(FsInside, RootGivenThroughALinkOrRelatively) {
  stdfs::create_symlink(root, top / "root_alias");
  EXPECT_TRUE(inside(top / "root_alias", "sub/x"));
  EXPECT_FALSE(inside(top / "root_alias", "out_link/x"));
  stdfs::path old = stdfs::current_path();
  stdfs::current_path(top.path());
  EXPECT_TRUE(inside("root", "sub/x"));
  EXPECT_FALSE(inside("root", "../outside"));
  EXPECT_TRUE(inside("root", root / "sub"));
  stdfs::current_path(old);
}

// A loop of links cannot be resolved, and inside answers false rather than failing or looping.
TEST_F(FsInside, LinkLoopsAreRefused) {
  stdfs::create_symlink("loop_b", root / "loop_a");
  stdfs::create_symlink("loop_a", root / "loop_b");
  EXPECT_FALSE(inside(root, "loop_a/x"));
}

// join_inside returns the joined and normalised path, with "." removed and a trailing separator
// dropped, or nullopt when the result would leave root. An empty path gives root itself.
TEST_F(FsInside, JoinInside) {
  EXPECT_EQ(join_inside(root, "sub/./x"), root / "sub" / "x");
  EXPECT_EQ(join_inside(root, "sub/"), root / "sub");
  EXPECT_EQ(join_inside(root, ""), root);
  EXPECT_EQ(join_inside(root, "../root2"), std::nullopt);
  EXPECT_EQ(join_inside(root, "out_link/secret"), std::nullopt);
  EXPECT_EQ(join_inside(root, "/etc"), std::nullopt);
}

// The lock file is created as 0600. A second try_acquire in the same process fails with the
// lock_busy error. acquire with a 150ms timeout waits at least that long before failing, and its
// message names the wait. A moved lock stays held. release frees it at once, and leaving the scope
// frees the third lock.
TEST(FsFileLock, ExclusiveWithinAProcessAndReleasedByScope) {
  TempDir dir;
  stdfs::path lock_path = dir / "store.lock";
  {
    auto first = FileLock::acquire(lock_path, 0ms);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(mode_of(lock_path), 0600u);

    auto second = FileLock::try_acquire(lock_path);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().is(lock_busy()));
    EXPECT_EQ(second.error().message(),
              "could not lock " + lock_path.string() + ": it is held by another process or thread");

    auto start = std::chrono::steady_clock::now();
    auto waited = FileLock::acquire(lock_path, 150ms);
    ASSERT_FALSE(waited.ok());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_TRUE(waited.error().is(lock_busy()));
    EXPECT_EQ(waited.error().message(),
              "could not lock " + lock_path.string() + " within 150ms: it is held by another process or thread");

    FileLock moved = std::move(*first);  // moving keeps it locked
    EXPECT_FALSE(FileLock::try_acquire(lock_path).ok());
    moved.release();
    EXPECT_FALSE(moved.held());
    auto third = FileLock::try_acquire(lock_path);
    ASSERT_TRUE(third.ok());
  }
  EXPECT_TRUE(FileLock::try_acquire(lock_path).ok());
  EXPECT_TRUE(stdfs::exists(lock_path));  // left in place for the next holder
}

// A waiter with a long timeout gets the lock soon after another thread releases it, without
// waiting for the timeout to run out.
TEST(FsFileLock, WaiterGetsTheLockWhenTheHolderLetsGo) {
  TempDir dir;
  stdfs::path lock_path = dir / "l";
  auto holder = FileLock::acquire(lock_path, 0ms);
  ASSERT_TRUE(holder.ok());
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    holder->release();
  });
  auto waiter = FileLock::acquire(lock_path, 60s);
  releaser.join();
  ASSERT_TRUE(waiter.ok()) << waiter.error().message();
  EXPECT_TRUE(waiter->held());
}

// The path is deleted while the waiter has the old file open, then the holder lets go. The waiter
// must end up locking the file now at the path. The check proves it, because a newcomer is then
// refused.
TEST(FsFileLock, LockFileReplacedWhileWaitingIsLockedAfresh) {
  TempDir dir;
  stdfs::path lock_path = dir / "l";
  auto holder = FileLock::acquire(lock_path, 0ms);
  ASSERT_TRUE(holder.ok());
  std::thread remover([&] {
    std::this_thread::sleep_for(100ms);
    stdfs::remove(lock_path);  // the waiter has the old file open
    holder->release();
  });
  auto waiter = FileLock::acquire(lock_path, 60s);
  remover.join();
  ASSERT_TRUE(waiter.ok());
  // The waiter must hold the file that is there now, or a newcomer would get it too.
  EXPECT_FALSE(FileLock::try_acquire(lock_path).ok());
}

// The flock command holds the lock while its shell creates the ready file and then sleeps. The
// loop polls for up to 6000 × 10ms, which is 60s. Killing the group and reaping the child releases
// the lock, and then acquire succeeds.
TEST(FsFileLock, ExclusiveAcrossProcesses) {
  TempDir dir;
  stdfs::path lock_path = dir / "l";
  stdfs::path ready = dir / "ready";
  auto pid = proc::spawn(proc::Options{
      .argv = {"flock", lock_path.string(), "sh", "-c", "touch " + ready.string() + "; exec sleep 30"}});
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  for (int i = 0; i < 6000 && !stdfs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stdfs::exists(ready));
  auto busy = FileLock::try_acquire(lock_path);
  EXPECT_FALSE(busy.ok());
  ASSERT_TRUE(proc::terminate_group(*pid, 2s).ok());
  waitpid(*pid, nullptr, 0);
  EXPECT_TRUE(FileLock::acquire(lock_path, 60s).ok());
}

// A lock file that cannot be opened gives the open error itself, not lock_busy, so callers can
// tell a wrong path from a busy lock.
TEST(FsFileLock, UnopenableLockFileIsNotBusy) {
  TempDir dir;
  auto r = FileLock::try_acquire(dir / "missing" / "l");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().is(lock_busy()));
  EXPECT_EQ(r.error().message(), "open " + (dir / "missing/l").string() + ": no such file or directory");
}

// Each known digest is checked twice, once from memory and once through a file, including the
// empty input.
TEST(FsHash, Sha256KnownVectorsAndFiles) {
  struct Case {
    std::string data, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.data), c.hex) << c.data;
    ASSERT_TRUE(write_atomic(dir / "f", c.data).ok());
    auto h = sha256_file(dir / "f");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(*h, c.hex);
  }
  // Larger than one read: compare with the system's sha256sum.
  std::string big;
  // 300000 bytes is larger than one read. sha256sum prints the hex digest first, so its first 64
  // characters are compared.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(write_atomic(dir / "big", big).ok());
  auto out = proc::run(proc::Options{.argv = {"sha256sum", (dir / "big").string()}});
  ASSERT_TRUE(out.ok());
  auto h = sha256_file(dir / "big");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, out->out.substr(0, 64));
  EXPECT_EQ(sha256_hex(big), *h);
  EXPECT_FALSE(sha256_file(dir / "absent").ok());
}

// Zero bytes gives an empty string. Fifty 32-byte draws must all differ.
TEST(FsRandom, BytesAreFreshEachTime) {
  EXPECT_EQ(random_bytes(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string b = random_bytes(32);
    EXPECT_EQ(b.size(), 32u);
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 50u);
  // Every byte value turns up in a large draw; a broken generator (zeros, one repeated block) would not.
  std::string many = random_bytes(64 * 1024);
  std::set<unsigned char> values(many.begin(), many.end());
  EXPECT_EQ(values.size(), 256u);
}

// The decoder skips line breaks. It rejects unpadded input, the URL alphabet, a stray character
// after padding, and data after padding. A round trip of 1000 random bytes must return the same
// bytes.
TEST(FsBase64, StandardAlphabetWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}, {"\x3e\x3f", "Pj8="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text) << text;
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
  EXPECT_EQ(base64_decode("Zm9v\nYmFy\r\n"), "foobar");
  for (const char* bad : {"Zg", "Zm8", "-_8=", "Zg=!", "Zg==Zg=="}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  const std::string bytes = random_bytes(1000);
  EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
}

// The encoder writes no padding. The decoder also accepts correctly padded input. It rejects a
// length that leaves one leftover character, the standard alphabet's "+" and "/", wrong or excess
// padding, data after padding, and spaces.
TEST(FsBase64Url, EncodeAndDecode) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
      {std::string("\0\0\0", 3), "AAAA"}, {"\x3e\x3f", "Pj8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_nopad(c.bytes), c.text) << c.text;
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(base64url_decode("Zg=="), "f");
  EXPECT_EQ(base64url_decode("Zm8="), "fo");
  for (const char* bad : {"Z", "Zm9vY", "Zm9v!", "Zm+v", "Zm/v", "Zg=", "Z===", "Zg==Zg==", " Zg"}) {
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  }
  // Sizes 1, 31, 32, 33 and 100 cover every remainder modulo 3, so each tail length of the
  // encoding is checked.
  for (size_t n : {1u, 31u, 32u, 33u, 100u}) {
    std::string bytes = random_bytes(n);
    std::string text = base64url_nopad(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(base64url_decode(text), bytes);
  }
}

}  // namespace
}  // namespace qov::fs
