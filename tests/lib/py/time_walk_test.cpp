// Python datetime and os.walk behaviour; tables recorded from python3 (3.11), plus python3 as an oracle for local
// time conversions and walks of a real folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/time.h"
#include "lib/py/walk.h"
#include "tests/lib/py/oracle.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks the datetime helpers and the directory walk against Python. Fixed tables give accepted
// and refused ISO strings with the isoformat text or error message expected for each, plus
// formatting, naming and arithmetic cases. Two oracle tests run python3 on the same inputs and
// compare its JSON reply entry by entry: one for local-time conversions with TZ set to a zone that
// changes for daylight saving, and one for os.walk. The walk tests build a small tree in a fresh
// temporary folder for each test, including a folder symlink, a dangling symlink and a file
// symlink.
struct IsoRow {
  std::string text, isoformat;  // datetime.fromisoformat(text).isoformat()
};

TEST(PyTime, FromisoformatAcceptsPython311Forms) {
  // Each row pairs an input with the isoformat() text Python gives back. Fractions longer than six
  // digits are cut to microseconds, a comma serves as the decimal mark and Z becomes +00:00. A
  // bare hour offset such as +01 gains :00, and the ISO week date 2024-W10-2, the Tuesday of week
  // 10, names 2024-03-05.
  const IsoRow rows[] = {
      {"2024-03-05", "2024-03-05T00:00:00"},
      {"20240305", "2024-03-05T00:00:00"},
      {"2024-03-05T14:07", "2024-03-05T14:07:00"},
      {"2024-03-05T14:07:09", "2024-03-05T14:07:09"},
      {"2024-03-05 14:07:09.5", "2024-03-05T14:07:09.500000"},
      {"2024-03-05T14:07:09.123456789", "2024-03-05T14:07:09.123456"},
      {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09+00:00"},
      {"2024-03-05T14:07:09+05:30", "2024-03-05T14:07:09+05:30"},
      {"2024-03-05T140709", "2024-03-05T14:07:09"},
      {"2024-03-05T14", "2024-03-05T14:00:00"},
      {"2024-03-05T14:07:09-0800", "2024-03-05T14:07:09-08:00"},
      {"2024-03-05T14:07:09+01", "2024-03-05T14:07:09+01:00"},
      {"2024-03-05x14:07", "2024-03-05T14:07:00"},
      {"2024-W10-2", "2024-03-05T00:00:00"},
      {"2024-03-05T14:07:09,25", "2024-03-05T14:07:09.250000"},
      {"2024-03-05T14:07:09+05:30:15", "2024-03-05T14:07:09+05:30:15"},
      {"2024-03-05T14:07:09.12Z", "2024-03-05T14:07:09.120000+00:00"},
  };
  // Streaming the input after the check makes a mismatch name its row.
  for (const auto& r : rows) EXPECT_EQ(py::fromisoformat(r.text).isoformat(), r.isoformat) << r.text;
}

TEST(PyTime, FromisoformatRefusesWithPythonsMessages) {
  struct Row {
    std::string text, message;
  };
  // An out-of-range field gets that field's own message. A malformed string, the empty string and
  // a string with a leading space get the generic message, which quotes the input.
  const Row rows[] = {
      {"2024-02-30", "day is out of range for month"},
      {"2024-3-5", "Invalid isoformat string: '2024-3-5'"},
      {"", "Invalid isoformat string: ''"},
      {"2024-03-05T25:00", "hour must be in 0..23"},
      {" 2024-03-05", "Invalid isoformat string: ' 2024-03-05'"},
  };
  for (const auto& r : rows) {
    try {
      // ADD_FAILURE does not stop the loop, so an accepted row is reported and the remaining rows
      // still run. An exception of another type escapes and fails the test.
      py::fromisoformat(r.text);
      ADD_FAILURE() << "accepted " << r.text;
    } catch (const py::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
}

TEST(PyTime, IsoformatStrftimeAndNames) {
  // Fields in order: year, month, day, hour, minute, second, microsecond, then no zone, which
  // makes a naive value.
  py::DateTime d{2024, 3, 5, 14, 7, 9, 120000, std::nullopt};
  EXPECT_EQ(d.isoformat(), "2024-03-05T14:07:09.120000");
  EXPECT_EQ(d.isoformat("seconds"), "2024-03-05T14:07:09");
  // milliseconds keeps three digits of the 120000 microseconds, giving .120.
  EXPECT_EQ(d.isoformat("milliseconds"), "2024-03-05T14:07:09.120");
  EXPECT_EQ(d.isoformat("minutes", ' '), "2024-03-05 14:07");
  // A timespec the function does not know raises ValueError.
  EXPECT_THROW(d.isoformat("weeks"), py::ValueError);
  EXPECT_EQ(d.strftime("%A %a %B %b %d %m %Y %y %H %I %p %M %S %f %j %%"),
            "Tuesday Tue March Mar 05 03 2024 24 14 02 PM 07 09 120000 065 %");
  // weekday() counts Monday as 0 and isoweekday() counts Monday as 1, so Tuesday gives 1 and 2.
  EXPECT_EQ(d.weekday(), 1);
  EXPECT_EQ(d.isoweekday(), 2);
  // weekday_name takes the same Monday-based index, so 6 is Sunday. Month helpers take 1-based
  // months, so 9 is Sep and 13 is out of range.
  EXPECT_EQ(py::weekday_name(6), "Sunday");
  EXPECT_EQ(py::month_abbr(9), "Sep");
  EXPECT_THROW(py::month_name(13), py::IndexError);
  auto aware = py::fromisoformat("2024-03-05T14:07:09+05:30");
  // 14:07:09 at +05:30 is 08:37:09 UTC. Days to 2024-03-05 are 19787, and 19787 × 86400 + 31029 =
  // 1709627829.
  EXPECT_EQ(aware.timestamp(), 1709627829.0);
  // The second argument asks for a UTC-aware result, which prints with +00:00 instead of a local
  // time.
  EXPECT_EQ(py::fromtimestamp(1709627829.25, true).isoformat(), "2024-03-05T08:37:09.250000+00:00");
}

TEST(PyTime, ArithmeticAndComparisonsFollowPython) {
  // 23:59:59.999999 at +01:00 is 22:59:59.999999 UTC, so a and b are one instant written in two
  // zones.
  auto a = py::fromisoformat("2024-03-05T23:59:59.999999+01:00");
  auto b = py::fromisoformat("2024-03-05T22:59:59.999999Z");
  EXPECT_TRUE(a == b);  // the same instant
  EXPECT_EQ(a - b, 0.0);
  // datetime.fromisoformat('2024-02-28T23:00:00') + timedelta(days=1, hours=2) -> 2024-03-01T01:00:00 (leap year)
  EXPECT_EQ(py::fromisoformat("2024-02-28T23:00:00").plus_seconds(93600).isoformat(), "2024-03-01T01:00:00");
  // A negative step borrows across the year: midnight minus half a second is 23:59:59.5 on the
  // previous day.
  EXPECT_EQ(py::fromisoformat("2024-01-01T00:00:00").plus_seconds(-0.5).isoformat(), "2023-12-31T23:59:59.500000");
  // One microsecond carries through seconds, minutes and hours into the next day, and the +01:00
  // offset is kept.
  EXPECT_EQ(a.plus_seconds(1e-6).isoformat(), "2024-03-06T00:00:00+01:00");
  auto naive = py::fromisoformat("2024-03-05T10:00:00");
  // Two days and two and a half hours: 172800 + 9000 = 181800 seconds.
  EXPECT_EQ(py::fromisoformat("2024-03-07T12:30:00") - naive, 2 * 86400 + 2.5 * 3600);
  EXPECT_TRUE(naive < py::fromisoformat("2024-03-05T10:00:00.000001"));
  EXPECT_FALSE(naive == naive.plus_seconds(0).without_zone().plus_seconds(1));
  // Naive against aware: equality is simply false, but ordering and subtraction raise TypeError,
  // as in Python.
  EXPECT_FALSE(naive == a);
  EXPECT_THROW((void)(naive < a), py::TypeError);
  EXPECT_THROW((void)(naive - a), py::TypeError);
  // without_zone keeps the wall-clock reading and drops the offset; it does not convert to UTC.
  EXPECT_EQ(a.without_zone().isoformat(), "2024-03-05T23:59:59.999999");
  EXPECT_TRUE(a.without_zone() > naive);
}

TEST(PyTime, NowStampsHaveSecondsAndReadBack) {
  const auto local = py::now_iso();
  const auto utc = py::utc_now_iso();
  // The local stamp has whole seconds and no offset, and the UTC stamp ends in +00:00.
  EXPECT_TRUE(py::re::fullmatch(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)", local)) << local;
  EXPECT_TRUE(py::re::fullmatch(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)", utc)) << utc;
  double t = py::time();
  // The naive local stamp reads back through timestamp() as local time, so both stamps must land
  // within two seconds of time().
  EXPECT_LE(std::fabs(py::fromisoformat(local).timestamp() - t), 2.0);
  EXPECT_LE(std::fabs(py::fromisoformat(utc).timestamp() - t), 2.0);
  EXPECT_LE(std::llabs(py::unix_seconds() - static_cast<std::int64_t>(t)), 2);
}

// Local time follows the TZ setting as Python's does, across a daylight-saving change.
TEST(PyTime, LocalConversionsAgreeWithPython) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // tzset() makes the C library's local-time calls pick up the new zone before any conversion
  // below.
  setenv("TZ", "America/New_York", 1);
  tzset();
  // The stamps include the epoch, values on either side of this zone's daylight-saving changes, a
  // fraction just under a whole second, and a large value.
  const std::vector<double> stamps = {0, 1710054000, 1710057600.5, 1730613600, 1699999999.999999, 2000000000};
  const std::string script = R"PY(
import json, sys
from datetime import datetime
out = []
for ts in json.load(sys.stdin):
    d = datetime.fromtimestamp(ts)
    out.append([d.isoformat(), datetime.fromisoformat(d.isoformat()).timestamp(), d.strftime('%A %B')])
json.dump(out, sys.stdout)
)PY";
  // The stamps go to python3 as a JSON array on standard input. It answers with one triple per
  // stamp, in the same order: isoformat, round-trip timestamp, and weekday and month names.
  auto raw = py_test::run_python(script, qov::Json(stamps).dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  for (std::size_t k = 0; k < stamps.size(); ++k) {
    auto d = py::fromtimestamp(stamps[k]);
    EXPECT_EQ(d.isoformat(), want[k][0].get<std::string>());
    // DOUBLE_EQ allows a few units in the last place, which matters for the stamps with fractions.
    EXPECT_DOUBLE_EQ(py::fromisoformat(d.isoformat()).timestamp(), want[k][1].get<double>());
    EXPECT_EQ(d.strftime("%A %B"), want[k][2].get<std::string>());
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The fixture gives each test nested folders, an empty folder, files at several depths, a symlink
// to folder a, a symlink to a missing target, and a symlink to a file inside z.
class PyWalk : public testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* d : {"a", "a/b", "a/b/c", "z", "z/y", "empty"}) fs::create_directories(root_ + "/" + d);
    for (const char* f : {"top.txt", "a/one.py", "a/b/two.py", "a/b/c/three.md", "z/y/four", "z/five"})
      std::ofstream(root_ + "/" + f) << "x";
    fs::create_directory_symlink(root_ + "/a", root_ + "/link_to_a");
    fs::create_symlink(root_ + "/missing", root_ + "/broken");
    fs::create_symlink(root_ + "/top.txt", root_ + "/z/link_to_file");
  }
  // temp_ is declared before root_, so it is built first and root_'s initializer can read its
  // folder.
  qov::testing::TempDir temp_{"qov_walk"};
  const std::string root_ = temp_.dir();
};

TEST_F(PyWalk, SameEntriesAndOrderAsOsWalk) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  // The tops cover the root, the root with a trailing slash (which shows how dirpath is joined), a
  // subfolder, and a path that does not exist.
  const std::vector<std::string> tops = {root_, root_ + "/", root_ + "/a", root_ + "/nope"};
  auto raw = py_test::run_python(
      "import json, os, sys\njson.dump([[list(e) for e in os.walk(t)] for t in json.load(sys.stdin)], sys.stdout)\n",
      qov::Json(tops).dump());
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);
  for (std::size_t k = 0; k < tops.size(); ++k) {
    qov::Json got = qov::Json::array();
    // Each entry becomes the same [dirpath, dirnames, filenames] triple Python emits, so the two
    // arrays compare directly, order included.
    for (const auto& e : py::walk(tops[k])) got.push_back({e.dirpath, e.dirnames, e.filenames});
    EXPECT_EQ(got, want[k]) << tops[k];
  }
}

TEST_F(PyWalk, VisitorPrunesAndSorts) {
  std::vector<std::string> seen;
  // The visitor decides which folders are entered next, and in what order, by editing e.dirnames,
  // as editing dirnames in place does under os.walk.
  py::walk(root_, [&](py::WalkEntry& e) {
    // Paths are recorded relative to the root, so the root itself shows as the empty string.
    seen.push_back(e.dirpath.substr(root_.size()));
    std::erase(e.dirnames, "z");
    std::sort(e.dirnames.begin(), e.dirnames.end());
  });
  // link_to_a is listed among the folders but not entered; z is pruned.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a", "/a/b", "/a/b/c", "/empty"}));
  // A plain walk without a visitor; front() is the top entry. Both lists are sorted here because
  // the listing order is not fixed.
  auto top = py::walk(root_).front();
  std::sort(top.dirnames.begin(), top.dirnames.end());
  std::sort(top.filenames.begin(), top.filenames.end());
  // The folder symlink counts among the folders and the dangling link among the files.
  EXPECT_EQ(top.dirnames, (std::vector<std::string>{"a", "empty", "link_to_a", "z"}));
  EXPECT_EQ(top.filenames, (std::vector<std::string>{"broken", "top.txt"}));
}

}  // namespace
