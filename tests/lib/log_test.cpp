#include "lib/log.h"

#include <gtest/gtest.h>

namespace qov::log {
namespace {

TEST(Log, CaptureSeesLinesInTheFixedForm) {
  Capture capture;
  get("qov.sales").info("3 leads");
  get("qov.watchers").warning("feed down");
  get("qov.runtime").debug("detail");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"INFO qov.sales: 3 leads", "WARNING qov.watchers: feed down",
                                      "DEBUG qov.runtime: detail"}));
  EXPECT_TRUE(capture.contains("feed down"));
  EXPECT_FALSE(capture.contains("absent"));
}

TEST(Log, ThresholdFiltersAndCaptureRestoresIt) {
  Level before = threshold();
  {
    Capture capture;
    set_threshold(Level::Error);
    get("qov.x").warning("hidden");
    get("qov.x").error("shown");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"ERROR qov.x: shown"});
  }
  EXPECT_EQ(threshold(), before);
}

TEST(Log, SameNameSameLogger) {
  EXPECT_EQ(&get("qov.same"), &get("qov.same"));
  EXPECT_NE(&get("qov.same"), &get("qov.other"));
}

}  // namespace
}  // namespace qov::log
