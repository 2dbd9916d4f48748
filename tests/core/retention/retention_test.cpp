// The keep window of run detail: only dated run folders past 180 days go, and only when asked to apply.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/retention/retention.h"
#include "tests/core/assistant/watchers/watch_fixture.h"

namespace {

using qov::Json;
using qov::testing::TempDir;
namespace fs = std::filesystem;

// The clock is fixed at kWednesday, and each call moves it forward a day, which walks a dated
// folder across the 180-day line: at now even "20251107-old" is kept, at one day later it is
// listed, and at two days later both November folders go.
TEST(Retention, OldRunFoldersGoOnlyWhenApplied) {
  qov::testing::UtcZone zone;
  TempDir root{"qov-runs"};
  TempDir project{"qov-project"};
  project.write("keep.txt", "mine");
  // Only names that start with a date and are real folders count as runs. "notes-20200101" has no
  // leading date, and "20200101-file" is a file.
  for (const char* name : {"20251107-old", "20251108-edge", "20260506-new", "notes-20200101", "20200101-file"}) {
    if (std::string(name).ends_with("file")) {
      root.write(name, "a file, not a run");
    } else {
      root.write(std::string(name) + "/meta.json", "{}");
    }
  }
  // A dated symlink to a folder must be kept, and the files behind it left alone, as keep.txt
  // shows.
  fs::create_directory_symlink(project.path(), root / "20200101-link");
  // 2026-05-06 08:00 UTC: 180 days before is 2025-11-07.
  const double now = qov::testing::kWednesday;
  // With apply set to false the call only reports. The folder still exists afterwards.
  Json dry = core::retention::apply_windows(root.dir(), now, false);
  EXPECT_EQ(dry["old"], Json::array());
  dry = core::retention::apply_windows(root.dir(), now + 86400, false);
  EXPECT_EQ(dry["old"], (Json{"20251107-old"}));
  EXPECT_EQ(dry["summary"], "1 run folders older than 180 days would be removed");
  EXPECT_TRUE(fs::exists(root / "20251107-old"));
  const Json done = core::retention::apply_windows(root.dir(), now + 2 * 86400, true);
  EXPECT_EQ(done["summary"], "Removed 2 run folders older than 180 days");
  EXPECT_FALSE(fs::exists(root / "20251107-old"));
  EXPECT_FALSE(fs::exists(root / "20251108-edge"));
  for (const char* kept : {"20260506-new", "notes-20200101", "20200101-file", "20200101-link"}) {
    // symlink_status checks the link itself rather than following it to its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / kept))) << kept;
  }
  EXPECT_EQ(project.read("keep.txt"), "mine");
}

}  // namespace
