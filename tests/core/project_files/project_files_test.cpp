// The canon folder of a game project: the current `.qov/canon/`, the older `canon/`, and names that would leave it.
#include "core/project_files/project_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace pf = core::project_files;
using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;

TEST(ProjectFilesCanonFile, PrefersTheCurrentFolderAndFallsBackToTheOlderOne) {
  TempDir dir{"qov-canon"};
  const auto root = dir.path();
  // Neither folder holds it: the current folder's path, nothing created.
  EXPECT_EQ(pf::canon_file(root, "canon.json"), root / ".qov/canon/canon.json");
  EXPECT_FALSE(std::filesystem::exists(root / ".qov"));

  // Only the older folder holds it: that one.
  dir.write("canon/canon.json", "{}");
  EXPECT_EQ(pf::canon_file(root, "canon.json"), root / "canon/canon.json");
  // A file the older folder lacks still goes to the current folder.
  EXPECT_EQ(pf::canon_file(root, "audio.json"), root / ".qov/canon/audio.json");

  // Both hold it: the current one wins.
  dir.write(".qov/canon/canon.json", "{}");
  EXPECT_EQ(pf::canon_file(root, "canon.json"), root / ".qov/canon/canon.json");
}

TEST(ProjectFilesCanonFile, RefusesNamesThatAreNotPlainFileNames) {
  TempDir dir{"qov-canon"};
  dir.write("secret.txt", "x");
  dir.write("canon/x", "x");
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../secret.txt", "a/b.json", "a\\b.json",
                                                         std::string("a\0b", 3), "/etc/passwd"}) {
    EXPECT_THROW(pf::canon_file(dir.path(), name), py::ValueError) << name;
  }
  // Dots inside a name are fine.
  EXPECT_EQ(pf::canon_file(dir.path(), "..hidden..json"), dir.path() / ".qov/canon/..hidden..json");
}

TEST(ProjectFilesCanonDir, CreatesTheFolderAndReportsWhatBlocksIt) {
  TempDir dir{"qov-canon"};
  const auto made = pf::canon_dir(dir.path());
  EXPECT_EQ(made, dir.path() / ".qov/canon");
  EXPECT_TRUE(std::filesystem::is_directory(made));
  EXPECT_EQ(pf::canon_dir(dir.path()), made);  // a second call is fine

  TempDir blocked{"qov-canon"};
  blocked.write(".qov", "a file where the folder should be");
  EXPECT_THROW(pf::canon_dir(blocked.path()), py::OSError);
}

TEST(ProjectFilesCalls, ReachableByNameWithTheirParameters) {
  TempDir dir{"qov-canon"};
  ModuleCalls call(pf::module());
  EXPECT_EQ(call("canon_dir", Json{{"root", dir.dir()}}), (dir.path() / ".qov/canon").string());
  EXPECT_EQ(call("canon_file", Json{{"root", dir.dir()}, {"name", "design.json"}}),
            (dir.path() / ".qov/canon/design.json").string());
  EXPECT_NE(call.type_error("canon_file", Json::array({dir.dir(), 5})).find("name"), std::string::npos);
}

}  // namespace
