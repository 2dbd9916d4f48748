/*
 * Tests that site_of reads the site name from qov-backend.js in a directory, and gives nullopt
 * when the file is missing or has no quoted lower-case "site" value.
 */
#include "core/assistant/site_database/site_database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace core::assistant::site_database {
namespace {

TEST(SiteOf, ReadsTheSiteNameFromTheBrowserSnippet) {
  qov::testing::TempDir dir{"qov-site"};
  EXPECT_EQ(site_of(dir.path()), std::nullopt);
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"(window.QOV_BACKEND = {"url": "u", "site":   "shop_1", "other": {"site": "x"}};)", "shop_1"},
      {R"({"site":"a2"})", "a2"},
      {R"({"site": "Shop"})", std::nullopt},  // upper case is not a site name
      {R"({site: "shop"})", std::nullopt},
      {"", std::nullopt},
  };
  // Each row overwrites the same file. The top-level "site" wins over the nested one after it.
  for (const auto& [text, want] : rows) {
    std::ofstream(dir / "qov-backend.js") << text;
    EXPECT_EQ(site_of(dir.path()), want) << text;
  }
}

}  // namespace
}  // namespace core::assistant::site_database
