/*
 * Tests file hashing, the baseline of digests kept for the fixed PROTECTED_FILES list, and
 * verify_integrity, which compares a root's files with that baseline. The baseline is module-level
 * state shared by every call, so SetUp clears it with reset_baseline_for_testing and writes each
 * protected file as "# <path>\n", which makes every digest predictable. generate_baseline has to
 * run before verify_integrity reports anything. A later generate_baseline replaces the earlier
 * map, and verify_integrity checks any root against the digests taken from whichever root built
 * the map.
 */
#include "core/integrity/integrity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "tests/support/temp_dir.h"

namespace core::integrity {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class Integrity : public ::testing::Test {
 protected:
  // Clears the shared baseline and gives every protected file a known text before each test.
  void SetUp() override {
    reset_baseline_for_testing();
    for (auto rel : PROTECTED_FILES) write(root_, std::string(rel), "# " + std::string(rel) + "\n");
  }
  // Binary and truncating, so the bytes land exactly as given, with no line-end translation.
  static void write(const fs::path& root, const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary | std::ios::trunc) << text;
  }
  qov::testing::TempDir root_dir_{"qov-integrity"};
  qov::testing::TempDir other_dir_{"qov-integrity-other"};
  const fs::path root_ = root_dir_.path();
  // other_ is a subfolder that exists only once something is written into it.
  const fs::path other_ = other_dir_.path() / "server";
};

TEST_F(Integrity, HashIsTheSha256OfTheBytesOrMissing) {
  write(root_, "a.txt", "abc");
  EXPECT_EQ(_hash_file(root_ / "a.txt"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  write(root_, "crlf.txt", "a\r\n");
  EXPECT_EQ(_hash_file(root_ / "crlf.txt"), qov::fs::sha256_hex("a\r\n"));  // no normalisation of line ends
  // A missing file yields the MISSING sentinel instead of an error; a folder raises OSError.
  EXPECT_EQ(_hash_file(root_ / "nope.py"), "MISSING");
  fs::create_directories(root_ / "dir");
  EXPECT_THROW(_hash_file(root_ / "dir"), py::OSError);
}

TEST_F(Integrity, BaselineInProtectedOrder) {
  fs::remove(root_ / "core/encryption.py");
  // The baseline object keeps PROTECTED_FILES order, and the deleted file is still listed, with
  // MISSING.
  Json baseline = generate_baseline(root_);
  ASSERT_EQ(baseline.size(), PROTECTED_FILES.size());
  size_t i = 0;
  for (const auto& [path, digest] : baseline.items()) {
    EXPECT_EQ(path, PROTECTED_FILES[i++]);
    if (path == "core/encryption.py") {
      EXPECT_EQ(digest, "MISSING");
    } else {
      EXPECT_EQ(digest, qov::fs::sha256_hex("# " + path + "\n"));
    }
  }
  EXPECT_EQ(PROTECTED_FILES.front(), "core/corvel.py");
  EXPECT_EQ(PROTECTED_FILES.back(), "core/tools/xcode_ops.py");
}

TEST_F(Integrity, ReportsChangesSinceTheBaseline) {
  // Before any baseline nothing is read: even a root that does not exist answers empty.
  EXPECT_EQ(verify_integrity(other_ / "missing"), Strings{});

  fs::remove(root_ / "core/encryption.py");  // absent at start
  generate_baseline(root_);
  EXPECT_EQ(verify_integrity(root_), Strings{});

  write(root_, "core/tools/file_ops.py", "changed");           // bytes changed
  write(root_, "core/auth.py", "tmp");                         // changed, then restored below
  write(root_, "core/auth.py", "# core/auth.py\n");
  // Only bytes are compared: a new modification time, or bytes restored to their first value,
  // report nothing.
  fs::last_write_time(root_ / "core/tool_registry.py", fs::file_time_type::clock::now() - std::chrono::hours(5));
  fs::remove(root_ / "core/corvel.py");                        // deleted since start
  EXPECT_EQ(verify_integrity(root_), (Strings{"core/corvel.py", "core/tools/file_ops.py"}));

  // A file that was MISSING in the baseline and exists now counts as changed.
  write(root_, "core/encryption.py", "new");  // created since start
  EXPECT_EQ(verify_integrity(root_), (Strings{"core/corvel.py", "core/encryption.py", "core/tools/file_ops.py"}));
}

TEST_F(Integrity, AnotherRootIsComparedWithTheFirstDigests) {
  generate_baseline(root_);
  // The other root holds the same texts, so only the file whose text differs from root_'s digest
  // is reported.
  for (auto rel : PROTECTED_FILES) write(other_, std::string(rel), "# " + std::string(rel) + "\n");
  write(other_, "core/command_sandbox.py", "other");
  EXPECT_EQ(verify_integrity(other_), Strings{"core/command_sandbox.py"});
}

TEST_F(Integrity, HashOfAFolderRaisesIsADirectoryErrorInPythonsWords) {
  fs::create_directories(root_ / "dir");
  try {
    _hash_file(root_ / "dir");
    FAIL() << "no exception";
  } catch (const py::IsADirectoryError& e) {
    // The message follows Python's form: errno, its text, then the path in quotes.
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + (root_ / "dir").string() + "'");
  }
}

TEST_F(Integrity, UnreadableFilePassesOutOfTheBaselineAndKeepsTheEntriesBeforeIt) {
  fs::remove(root_ / "core/tool_dispatch.py");
  fs::create_directories(root_ / "core/tool_dispatch.py");  // a folder where a file belongs cannot be read
  EXPECT_THROW(generate_baseline(root_), py::IsADirectoryError);
  // The new map replaced the old one and holds the three files before the failing one; checks cover only those.
  Json kept = baseline();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.begin().key(), "core/corvel.py");
  // The last kept entry is tool_registry, the third file and the one just before the failure.
  EXPECT_EQ(kept.back(), qov::fs::sha256_hex("# core/tool_registry.py\n"));
  EXPECT_EQ(verify_integrity(root_), Strings{});
  write(root_, "core/command_sandbox.py", "changed");
  // command_sandbox.py is among the three kept entries, so its change is seen.
  EXPECT_EQ(verify_integrity(root_), Strings{"core/command_sandbox.py"});
}

TEST_F(Integrity, FileUnreadableAtCheckTimePassesOutOfTheCheck) {
  // A baseline over a root that does not exist records MISSING for every file; a folder then put
  // in a file's place raises during the check instead of being reported.
  generate_baseline(other_ / "absent");  // every file MISSING
  fs::create_directories(other_ / "absent/core/corvel.py");
  EXPECT_THROW(verify_integrity(other_ / "absent"), py::IsADirectoryError);
}

TEST_F(Integrity, SecondBaselineReplacesTheFirst) {
  generate_baseline(root_);
  write(root_, "core/auth.py", "edited while stopped");
  // The second baseline takes the edited bytes as the new reference.
  generate_baseline(root_);
  EXPECT_EQ(verify_integrity(root_), Strings{});
  EXPECT_EQ(baseline()["core/auth.py"], qov::fs::sha256_hex("edited while stopped"));
}

}  // namespace
}  // namespace core::integrity
