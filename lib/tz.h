// Time zones of the system's tz database (/usr/share/zoneinfo, read through libdate-tz, which only libqov_tz.so links:
// tz.cpp opens that library on the first look-up, lib/tz/): the wall-clock reading of a moment in a named IANA zone, and a wall-clock time of a zone made a moment.
#pragma once

#include <cstdint>
#include <string_view>

namespace qov::tz {

// One wall-clock reading in a zone.
struct Local {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int weekday = 3;         // Monday is 0
  int utcoffset = 0;       // seconds east of UTC in force at that moment
};

// The reading of `unix_seconds` in `zone`. py::KeyError "No time zone found with key <zone>" for a name the database
// does not hold. Safe on any thread.
Local local(std::string_view zone, int64_t unix_seconds);

// The moment (Unix seconds) at which the clocks of `zone` show the given wall time. A reading the zone shows twice
// (clocks set back) is the first of the two; one it skips (clocks set forward) is read with the offset in force
// before the change, as Python's zoneinfo does with fold 0. py::KeyError for an unknown zone as above.
int64_t moment(std::string_view zone, int year, int month, int day, int hour, int minute, int second);

// The offset (seconds east of UTC) that the zone's clocks use for the given wall time, chosen as `moment` does.
int offset_for(std::string_view zone, int year, int month, int day, int hour, int minute, int second);

}  // namespace qov::tz
