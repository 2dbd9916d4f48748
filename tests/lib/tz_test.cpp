// Time zones of the system's tz database: readings of a moment, wall times made moments across the clock changes,
// and unknown zones. Python's zoneinfo over the same database is the oracle.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/tz.h"
#include "tests/lib/py/oracle.h"

namespace {

using qov::Json;

// Runs the script with the input's JSON on standard input and parses what it prints; if Python
// fails it records a test failure and returns a null Json, so the caller still gets a value to
// compare against.
Json tz_oracle(const std::string& script, const Json& input) {
  const auto out = py_test::run_python(script, input.dump());
  EXPECT_TRUE(out.has_value()) << "python3 failed";
  return out ? py::json::loads(*out) : Json();
}

TEST(TimeZones, ReadingsMatchZoneinfo) {
  // Moments around the 2026 changes in the US and Europe, the southern hemisphere, a half-hour zone and a leap day.
  const std::vector<std::string> zones = {"America/New_York", "America/Los_Angeles", "America/Phoenix",
                                          "Europe/Istanbul",  "Australia/Sydney",    "Asia/Kolkata",
                                          "Pacific/Honolulu", "America/Indiana/Indianapolis"};
  const std::vector<int64_t> moments = {0, 1772949600, 1772960400, 1772956800, 1772967600, 1793512800,
                                        1793520000, 1709164800, 1797483600, 1785000000};
  Json input = Json::object();
  input["zones"] = zones;
  input["moments"] = moments;
  const Json want = tz_oracle(R"(
import json, sys, datetime, zoneinfo
d = json.load(sys.stdin)
out = []
for z in d["zones"]:
    for m in d["moments"]:
        t = datetime.datetime.fromtimestamp(m, zoneinfo.ZoneInfo(z))
        out.append([t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday(), int(t.utcoffset().total_seconds())])
print(json.dumps(out))
)",
                              input);
  // The script's output is flat, zones outer and moments inner, so `i` must walk the loops in that
  // same order; swapping them would pair every reading with the wrong expected row.
  size_t i = 0;
  for (const std::string& z : zones) {
    for (const int64_t m : moments) {
      const qov::tz::Local l = qov::tz::local(z, m);
      // Fields sit in the order the script appends them, so `l.weekday` has to follow Python's
      // `weekday()`, where Monday is 0, and `l.utcoffset` has to be in seconds, for the arrays to
      // compare equal.
      const Json got = {l.year, l.month, l.day, l.hour, l.minute, l.second, l.weekday, l.utcoffset};
      EXPECT_EQ(got, want[i++]) << z << " " << m;
    }
  }
}

TEST(TimeZones, WallTimesBecomeMomentsAsZoneinfoReadsThemWithFoldZero) {
  struct Wall {
    const char* zone;
    int y, mo, d, h, mi;
  };
  // Plain times, a time the spring change skips, a time the autumn change shows twice, both hemispheres.
  const std::vector<Wall> walls = {{"America/New_York", 2026, 7, 1, 9, 0},    {"America/New_York", 2026, 3, 8, 2, 30},
                                   {"America/New_York", 2026, 11, 1, 1, 30},  {"America/Chicago", 2026, 12, 17, 18, 59},
                                   {"Australia/Sydney", 2026, 4, 5, 2, 30},   {"Australia/Sydney", 2026, 10, 4, 2, 30},
                                   {"Asia/Kolkata", 2024, 2, 29, 23, 45}};
  Json input = Json::array();
  // Each wall time goes as a positional array, so the script can unpack it as `z, y, mo, d, h, mi`
  // in exactly this order.
  for (const Wall& w : walls) input.push_back({w.zone, w.y, w.mo, w.d, w.h, w.mi});
  const Json want = tz_oracle(R"(
import json, sys, datetime, zoneinfo
out = []
for z, y, mo, d, h, mi in json.load(sys.stdin):
    t = datetime.datetime(y, mo, d, h, mi, tzinfo=zoneinfo.ZoneInfo(z))
    out.append([int(t.timestamp()), int(t.utcoffset().total_seconds())])
print(json.dumps(out))
)",
                              input);
  for (size_t i = 0; i < walls.size(); ++i) {
    const Wall& w = walls[i];
    // Row `i` of the oracle holds the timestamp at index 0 and the UTC offset in seconds at index
    // 1.
    EXPECT_EQ(qov::tz::moment(w.zone, w.y, w.mo, w.d, w.h, w.mi, 0), want[i][0].get<int64_t>()) << i;
    EXPECT_EQ(qov::tz::offset_for(w.zone, w.y, w.mo, w.d, w.h, w.mi, 0), want[i][1].get<int>()) << i;
  }
}

TEST(TimeZones, AnUnknownZoneOrDayIsRefused) {
  // The empty key and the path-like keys must be refused in the same way as an unknown name. The
  // message is checked exactly, so for the empty key it ends in the trailing space.
  for (const char* z : {"America/Nowhere", "", "../etc/passwd", "US/Eastern/x"}) {
    try {
      qov::tz::local(z, 0);
      ADD_FAILURE() << "no error for " << z;
    } catch (const py::KeyError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("No time zone found with key ") + z);
    }
  }
  EXPECT_THROW(qov::tz::moment("America/Nowhere", 2026, 1, 1, 0, 0, 0), py::KeyError);
  // February 30 cannot exist, and here the zone is a known one. This failure must raise ValueError
  // rather than KeyError, so callers can tell a bad day from a bad zone.
  EXPECT_THROW(qov::tz::moment("America/New_York", 2026, 2, 30, 0, 0, 0), py::ValueError);
}

}  // namespace
