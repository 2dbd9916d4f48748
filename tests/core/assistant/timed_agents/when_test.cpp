// When a schedule is due and how its timing reads: naive local readings stepped by the calendar.
#include <gtest/gtest.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/json_fwd.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "tests/support/scoped_env.h"

namespace {

namespace ta = core::assistant::timed_agents;
using qov::Json;

// A time zone for the life of the object (the C library re-reads TZ on both ends).
struct Zone {
  // Held in an optional so the destructor can end the ScopedEnv explicitly and only then call
  // tzset, so the C library re-reads TZ after the override is gone rather than while it still
  // stands.
  std::optional<qov::testing::ScopedEnv> env;
  explicit Zone(const char* tz) {
    // TZ has to be in the environment before tzset runs, or the local-time conversions keep using
    // the zone that was read earlier.
    env.emplace("TZ", tz);
    ::tzset();
  }
  ~Zone() {
    env.reset();
    ::tzset();
  }
};

// A fresh standalone context on each call, so no case sees state from another; every caller here
// passes an explicit after reading.
Json next(const Json& when, const char* after) {
  const auto ctx = sdk::standalone_context("core.assistant.timed_agents", "/nonexistent");
  return ta::next_run(ctx, when, after);
}

// The same table runs under two zones and must give the same naive readings in both. Rows show:
// missing or zero minutes fall back to 60; text minutes are parsed and 15.9 is cut to 15; a
// 3-minute interval still steps 5 (10:00 gives 10:05); fractional seconds survive and print with
// six digits; a once at or before after, an unreadable at or a missing at all give null; daily
// with empty days means every day; an empty object means daily at 09:00.
TEST(TimedAgentsWhen, NextRunTable) {
  const Json weekdays = {"mon", "tue", "wed", "thu", "fri"};
  // expected is the next reading as an ISO string, or null when the schedule has no next run.
  struct Case {
    Json when;
    const char* after;
    // Further rows: the slot must be strictly later (after 07:30 exactly moves on to Monday); a
    // Sunday-only slot read after its time on a Sunday lands seven days on; unknown day words such
    // as Mon or monday give null; 9:5 is read as 09:05; a seconds part in time is dropped; weekly
    // with no days steps like daily.
    Json expected;
  };
  // 2026-03-13 is a Friday; 2026-03-08 a Sunday on which New York moves its clocks forward at 02:00, and
  // 2026-03-29 the Sunday on which Berlin does.
  const Case cases[] = {
      {{{"kind", "every"}, {"minutes", 3}}, "2026-03-13T10:00:00", "2026-03-13T10:05:00"},
      {{{"kind", "every"}}, "2026-03-13T10:00:00", "2026-03-13T11:00:00"},
      {{{"kind", "every"}, {"minutes", 0}}, "2026-03-13T10:00:00", "2026-03-13T11:00:00"},
      {{{"kind", "every"}, {"minutes", "15"}}, "2026-03-13T10:00:00", "2026-03-13T10:15:00"},
      {{{"kind", "every"}, {"minutes", 15.9}}, "2026-03-13T10:00:00", "2026-03-13T10:15:00"},
      {{{"kind", "every"}, {"minutes", 15}}, "2026-03-13T10:00:37.5", "2026-03-13T10:15:37.500000"},
      {{{"kind", "every"}, {"minutes", 60}}, "2026-03-08T01:30:00", "2026-03-08T02:30:00"},
      {{{"kind", "once"}, {"at", "2026-03-13T10:00"}}, "2026-03-13T10:00:00", nullptr},
      {{{"kind", "once"}, {"at", "2026-03-13T10:01"}}, "2026-03-13T10:00:00", "2026-03-13T10:01:00"},
      {{{"kind", "once"}, {"at", "tomorrow"}}, "2026-03-13T10:00:00", nullptr},
      {{{"kind", "once"}}, "2026-03-13T10:00:00", nullptr},
      {{{"kind", "daily"}, {"time", "07:30"}, {"days", weekdays}}, "2026-03-13T08:00:00", "2026-03-16T07:30:00"},
      {{{"kind", "daily"}, {"time", "07:30"}, {"days", weekdays}}, "2026-03-13T07:00:00", "2026-03-13T07:30:00"},
      {{{"kind", "daily"}, {"time", "07:30"}, {"days", weekdays}}, "2026-03-13T07:30:00", "2026-03-16T07:30:00"},
      {{{"kind", "daily"}, {"time", "09:00"}, {"days", {"sun"}}}, "2026-03-15T10:00:00", "2026-03-22T09:00:00"},
      {{{"kind", "daily"}, {"days", Json::array()}}, "2026-03-13T10:00:00", "2026-03-14T09:00:00"},
      {{{"kind", "daily"}, {"days", {"Mon", "monday"}}}, "2026-03-13T10:00:00", nullptr},
      {{{"kind", "daily"}, {"time", "9:5"}}, "2026-03-13T10:00:00", "2026-03-14T09:05:00"},
      {{{"kind", "weekly"}, {"time", "07:30:15"}}, "2026-03-13T10:00:00", "2026-03-14T07:30:00"},
      {Json::object(), "2026-03-13T10:00:00", "2026-03-14T09:00:00"},
      // Across a spring-forward night the reading steps by the calendar: 02:30 stays 02:30.
      {{{"kind", "daily"}, {"time", "02:30"}}, "2026-03-07T03:00:00", "2026-03-08T02:30:00"},
      {{{"kind", "daily"}, {"time", "02:30"}}, "2026-03-28T03:00:00", "2026-03-29T02:30:00"},
      {{{"kind", "daily"}, {"time", "02:30"}}, "2026-10-24T03:00:00", "2026-10-25T02:30:00"},
  };
  // The zone changes the result only when now comes from the clock; with an explicit after, both
  // zones must agree case for case.
  for (const char* tz : {"America/New_York", "Europe/Berlin"}) {
    // Scoped to one pass of the loop, so the first zone is undone before the second is set.
    Zone zone(tz);
    for (const Case& c : cases) {
      // The zone, the schedule and the after reading go into the failure message, since one row
      // runs twice.
      EXPECT_EQ(next(c.when, c.after), c.expected) << tz << " " << c.when.dump() << " after " << c.after;
    }
  }
}

// With a null after, next_run takes now from ctx.clock and reads it in the current TZ before
// stepping. The same instant gives 01:00 + 60 min = 02:00 in New York (a wall time that does not
// exist there, kept as a naive reading) and 07:00 + 60 min = 08:00 in Berlin.
TEST(TimedAgentsWhen, NowIsTheLocalReadingOfTheModuleClock) {
  // 2026-03-08 06:00 UTC: 01:00 in New York an hour before its clocks go forward, 07:00 in Berlin.
  auto ctx = sdk::standalone_context("core.assistant.timed_agents", "/nonexistent");
  // Pinning the context's clock makes now independent of the machine running the test.
  ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1772949600)); };
  const Json hourly = {{"kind", "every"}, {"minutes", 60}};
  {
    // The zone object lives only for this block, so the Berlin block below starts from the
    // restored TZ.
    Zone zone("America/New_York");
    EXPECT_EQ(ta::next_run(ctx, hourly, nullptr), "2026-03-08T02:00:00");
    // next_run_stamp takes no after and reads now the same way: in New York now is 01:00, and
    // since the slot must be strictly later, the next one is the following day's 01:00.
    EXPECT_EQ(ta::next_run_stamp(ctx, {{"kind", "daily"}, {"time", "01:00"}}), "2026-03-09T01:00:00");
  }
  {
    Zone zone("Europe/Berlin");
    EXPECT_EQ(ta::next_run(ctx, hourly, nullptr), "2026-03-08T08:00:00");
    // In Berlin now is 07:00, past 01:00, so the answer is again the following day's 01:00.
    EXPECT_EQ(ta::next_run_stamp(ctx, {{"kind", "daily"}, {"time", "01:00"}}), "2026-03-09T01:00:00");
  }
}

// describe needs no context or clock. Minutes of 60 or more turn into hours (90 → "Every 1 h 30
// min", 120 → "Every 2 h"); 3 minutes shows as given although next_run steps 5; an unreadable or
// missing at reads just "Once"; time text is shown verbatim ("9:5"); unknown day words are
// dropped, leaving an empty prefix before " at".
TEST(TimedAgentsWhen, DescribeTable) {
  struct Case {
    Json when;
    const char* expected;
  };
  // Weekday and weekend names are used only when the list matches in that order: the same five
  // days starting with fri are listed one by one.
  const Case cases[] = {
      {{{"kind", "every"}, {"minutes", 3}}, "Every 3 min"},
      {{{"kind", "every"}}, "Every 1 h"},
      {{{"kind", "every"}, {"minutes", "15"}}, "Every 15 min"},
      {{{"kind", "every"}, {"minutes", 90}}, "Every 1 h 30 min"},
      {{{"kind", "every"}, {"minutes", 120}}, "Every 2 h"},
      {{{"kind", "once"}, {"at", "2025-03-05T09:30"}}, "Once, Wed 05 Mar at 09:30"},
      {{{"kind", "once"}, {"at", "tomorrow"}}, "Once"},
      {{{"kind", "once"}}, "Once"},
      {Json::object(), "Every day at 09:00"},
      {{{"kind", "daily"}, {"time", "9:5"}}, "Every day at 9:5"},
      {{{"days", {"mon", "tue", "wed", "thu", "fri"}}, {"time", "07:30"}}, "Weekdays at 07:30"},
      {{{"days", {"sat", "sun"}}}, "Weekends at 09:00"},
      {{{"days", {"fri", "mon", "tue", "wed", "thu"}}}, "Fri, Mon, Tue, Wed, Thu at 09:00"},
      {{{"days", {"mon", "wed", "fri"}}, {"time", "07:30"}}, "Mon, Wed, Fri at 07:30"},
      {{{"days", {"Mon"}}}, " at 09:00"},
  };
  // The schedule is dumped into each failure message because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(ta::describe(c.when), c.expected) << c.when.dump();
}

// Malformed text raises py::ValueError: minutes "abc" or "7.5" (a number 15.9 would be cut, text
// with a point is refused), an hour past 23, a minute past 59, a time without a colon. Wrong JSON
// types raise py::TypeError.
TEST(TimedAgentsWhen, UnreadableTimingIsRefused) {
  for (const Json& when : {Json{{"kind", "every"}, {"minutes", "abc"}}, Json{{"kind", "every"}, {"minutes", "7.5"}},
                           Json{{"time", "25:00"}}, Json{{"time", "09:60"}}, Json{{"time", "9"}},
                           Json{{"time", "7"}}, Json{{"time", "ab:00"}}}) {
    EXPECT_THROW(next(when, "2026-03-13T10:00:00"), py::ValueError) << when.dump();
  }
  EXPECT_THROW(ta::describe({{"kind", "every"}, {"minutes", "abc"}}), py::ValueError);
  // A null or numeric at, an at carrying a UTC offset and a numeric time are type errors for
  // next_run, not the null that an unreadable at string such as "tomorrow" gives.
  for (const Json& when : {Json{{"kind", "once"}, {"at", nullptr}}, Json{{"kind", "once"}, {"at", 5}},
                           Json{{"kind", "once"}, {"at", "2026-03-14T10:00:00+01:00"}}, Json{{"time", 9}}}) {
    EXPECT_THROW(next(when, "2026-03-13T10:00:00"), py::TypeError) << when.dump();
  }
  EXPECT_THROW(ta::describe({{"kind", "once"}, {"at", 5}}), py::TypeError);
  // describe is more lenient than next_run: it takes the offset-bearing at and shows its local
  // digits as written, ignoring the offset.
  EXPECT_EQ(ta::describe({{"kind", "once"}, {"at", "2026-03-14T10:00:00+01:00"}}), "Once, Sat 14 Mar at 10:00");
  EXPECT_THROW(ta::describe(Json::array()), py::TypeError);
  // A bare string is not a schedule object, so it fails on type before any kind is read.
  EXPECT_THROW(next(Json("daily"), "2026-03-13T10:00:00"), py::TypeError);
}

}  // namespace

namespace {

// TEMPLATES is a fixed table of 14 rows. The key checks below pin the iteration order of each
// row's keys: the third key is watch or module and the last is task.
TEST(TimedAgentsTables, TemplatesAndTheLoginSign) {
  const Json& rows = ta::TEMPLATES();
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[0]["id"], "email_watch");
  EXPECT_EQ(rows[0]["watch"], (Json{{"kind", "email"}}));
  EXPECT_EQ(rows[12]["when"], (Json{{"kind", "daily"}, {"time", "08:00"}, {"days", {"mon", "thu"}}}));
  EXPECT_EQ(rows[13]["when"]["days"], (Json{"mon", "tue", "wed", "thu", "fri"}));
  EXPECT_EQ(ta::describe(rows[13]["when"]), "Weekdays at 08:30");
  for (const Json& row : rows) {
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys[2] == "watch" || keys[2] == "module", true) << row.dump();
    EXPECT_EQ(keys.back(), "task");
  }
  // CLI_LOGIN is a regex searched case-insensitively. The search matches anywhere in the text, so
  // "the catalog index" matches through the letters "log in"; "rate limited" must not match.
  for (const char* text : {"Error: 401 Unauthorized", "Please LOG IN again", "the catalog index", "OAuth failed"}) {
    EXPECT_TRUE(py::re::search(ta::CLI_LOGIN, text, py::re::IGNORECASE)) << text;
  }
  EXPECT_FALSE(py::re::search(ta::CLI_LOGIN, "rate limited", py::re::IGNORECASE));
  // _DAY_WORDS maps a three-letter day key to its list of accepted words.
  EXPECT_EQ(ta::_DAY_WORDS()["wed"], (Json{"wednesday", "wednesdays", "carsamba"}));
  EXPECT_EQ(ta::__all__().size(), 12u);
}

}  // namespace

namespace {

// The same answers from the built server's `qov-server call`, in a process of its own under New York's zone.
TEST(TimedAgentsWhen, TablesThroughQovServerCall) {
  // function names the module function, args is its positional argument array, and expected is the
  // JSON the server must print for that row.
  struct Row {
    const char* function;
    Json args;
    Json expected;
  };
  const Json weekdays = {"mon", "tue", "wed", "thu", "fri"};
  // The 02:30 daily row and the hourly row from 01:30 both cross New York's spring-forward night;
  // a separate server process must give the same naive readings as the in-process table.
  const std::vector<Row> rows = {
      {"next_run", {{{"kind", "every"}, {"minutes", 3}}, "2026-03-13T10:00:00"}, "2026-03-13T10:05:00"},
      {"next_run", {{{"kind", "daily"}, {"time", "07:30"}, {"days", weekdays}}, "2026-03-13T08:00:00"},
       "2026-03-16T07:30:00"},
      {"next_run", {{{"kind", "once"}, {"at", "2026-03-13T10:00"}}, "2026-03-13T10:00:00"}, nullptr},
      // The night New York's clocks go forward: 02:30 does not exist there, and the reading stays 02:30.
      {"next_run", {{{"kind", "daily"}, {"time", "02:30"}}, "2026-03-07T03:00:00"}, "2026-03-08T02:30:00"},
      {"next_run", {{{"kind", "every"}, {"minutes", 60}}, "2026-03-08T01:30:00"}, "2026-03-08T02:30:00"},
      {"describe", {{{"kind", "every"}, {"minutes", 90}}}, "Every 1 h 30 min"},
      {"describe", {{{"days", weekdays}, {"time", "07:30"}}}, "Weekdays at 07:30"},
      {"describe", {{{"kind", "once"}, {"at", "2026-03-08T02:30"}}}, "Once, Sun 08 Mar at 02:30"},
      {"describe", {{{"days", {"mon", "thu"}}, {"time", "08:30"}}}, "Mon, Thu at 08:30"},
  };
  std::string input;
  // One JSON request per line. The comparison at the end pairs answers with rows by position, so
  // it needs exactly one output line per request, in the same order.
  for (const Row& r : rows) {
    input += Json{{"module", "core.assistant.timed_agents"}, {"function", r.function}, {"args", r.args}}.dump() + "\n";
  }
  qov::proc::Options o;
  // QOV_BINARY_DIR is a string-literal macro joined to the path at compile time.
  o.argv = {QOV_BINARY_DIR "/bin/qov-server", "call", "--batch"};
  // TZ is given in the child's environment, since Zone only changes this process; QOV_HOME names a
  // path that does not exist.
  o.env = {"TZ=America/New_York", "QOV_HOME=/nonexistent/qov-home"};
  o.input = input;
  o.timeout = std::chrono::seconds(60);
  // out holds either a failure to run the process or its result; the two checks below tell a
  // launch failure apart from a non-zero exit.
  auto out = qov::proc::run(o);
  ASSERT_TRUE(out.ok()) << out.error().message();
  ASSERT_EQ(out->exit_code, 0) << out->err;
  std::vector<Json> got;
  // Each output line is parsed on its own; a line that is not JSON makes Json::parse throw and the
  // test fail.
  for (const auto& line : py::splitlines(out->out)) got.push_back(Json::parse(line));
  // The count is checked before the loop below indexes got by row.
  ASSERT_EQ(got.size(), rows.size()) << out->out;
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(got[i], rows[i].expected) << rows[i].args.dump();
}

}  // namespace
