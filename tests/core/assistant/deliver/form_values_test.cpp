// The form check's values: moved inside a field's range, the booking day, and the search of a site's rows.
#include <gtest/gtest.h>

#include <ctime>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/test_values.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"

namespace core::assistant::deliver {
namespace {

using qov::Json;
using std::nullopt;

TEST(FormWithin, MovesValuesInsideTheFieldsRange) {
  struct Row {
    std::string kind, value;
    std::optional<std::string> lo, hi;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"time", "19:00", "07:00", "14:00", "08:00"},
      {"time", "19:00", "13:30", "14:00", "13:30"},
      {"time", "19:00", "23:15", nullopt, "23:15"},
      {"time", "19:00", nullopt, "18:00", "18:00"},
      {"time", "19:00", "07:00", nullopt, "19:00"},
      {"time", "19:00", " 20:00:00 ", "  ", "21:00"},
      {"number", "2", "5", nullopt, "5"},
      {"number", "2", nullopt, "1.5", "1.5"},
      {"number", "2", "abc", nullopt, "2"},
      {"number", "2", "1e3", nullopt, "1000"},
      {"number", " 2 ", nullopt, nullopt, "2"},
      {"date", "2025-01-14", nullopt, "2025-01-10", "2025-01-10"},
      {"date", "2025-01-14", "2025-02-01", nullopt, "2025-02-01"},
      {"date", "2025-01-14", "2025-01-01", "2025-12-31", "2025-01-14"},
      {"text", "Qov check", "a", "b", "Qov check"},
  };
  qov::testing::ModuleCalls call{module()};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind + " " + r.value + " " + r.lo.value_or("-") + " " + r.hi.value_or("-"));
    EXPECT_EQ(_within(r.kind, r.value, r.lo, r.hi), r.want);
    Json args = {r.kind, r.value, r.lo ? Json(*r.lo) : Json(nullptr), r.hi ? Json(*r.hi) : Json(nullptr)};
    EXPECT_EQ(call("_within", args), r.want);
  }
  // A time minimum that does not split into two whole numbers is an error for the caller.
  EXPECT_THROW(_within("time", "19:00", "7", nullopt), py::ValueError);
}

// Today by the module's clock on the local calendar, plus a week; a Monday becomes the Tuesday.
TEST(FormVisitDay, AWeekLaterByTheModulesClockAndNeverAMonday) {
  auto ctx = sdk::standalone_context("core.assistant.deliver", "/nonexistent/qov-home");
  std::chrono::system_clock::time_point now;
  ctx.clock = [&now] { return now; };
  sdk::Registry registry;
  sdk::register_module(registry, module(), ctx);
  const sdk::Function& visit_day = *registry.find("core.assistant.deliver", "_visit_day");
  auto utc = [](int y, int m, int d, int hour) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = hour;
    return std::chrono::system_clock::from_time_t(timegm(&t));
  };
  struct Row {
    const char* zone;
    std::chrono::system_clock::time_point when;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"UTC0", utc(2025, 1, 6, 9), "2025-01-14"},    // Monday: a week later is a Monday too
      {"UTC0", utc(2025, 1, 7, 9), "2025-01-14"},    // Tuesday
      {"UTC0", utc(2025, 1, 5, 9), "2025-01-12"},    // Sunday
      {"UTC0", utc(2024, 12, 28, 9), "2025-01-04"},  // across the year
      // Sunday noon in UTC is already Monday 01:00 thirteen hours east: the local calendar counts.
      {"EAST-13", utc(2025, 1, 5, 12), "2025-01-14"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.zone + (" " + r.want));
    {
      qov::testing::ScopedEnv tz("TZ", r.zone);
      tzset();
      now = r.when;
      EXPECT_EQ(_visit_day(ctx), r.want);
      EXPECT_EQ(visit_day(sdk::Args::from_json(Json::array())), r.want);
    }
    tzset();
  }
}

TEST(FormTestRow, FindsAnyTestValueInAnyColumn) {
  EXPECT_FALSE(_has_test_row(Json::object()));
  Json tables = {{"bookings", {{"count", 1}, {"rows", {{{"note", "call me at +1 555 0100 please"}}}}}},
                 {"empty", {{"count", 0}, {"rows", Json::array()}}}};
  EXPECT_TRUE(_has_test_row(tables));
  EXPECT_TRUE(_has_test_row(Json{{"t", {{"rows", {{{"who", TEST_NAME}}}}}}}));
  EXPECT_TRUE(_has_test_row(Json{{"t", {{"rows", {{{"mail", TEST_EMAIL}}}}}}}));
  EXPECT_FALSE(_has_test_row(Json{{"t", {{"rows", {{{"who", "qov delivery check"}}}}}}}));
  EXPECT_THROW(_has_test_row(Json{{"t", {{"count", 2}}}}), py::KeyError);
  // The address is at a domain reserved for examples.
  EXPECT_NE(std::string(TEST_EMAIL).find("@example."), std::string::npos);
}

}  // namespace
}  // namespace core::assistant::deliver
