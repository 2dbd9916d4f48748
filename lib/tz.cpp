#include "lib/tz.h"

#include <stdexcept>
#include <string>

#include "lib/lazy_libs.h"
#include "lib/py/errors.h"
#include "lib/tz/zones.h"

namespace qov::tz {

namespace {

// The library's functions, opened on the first look-up.
template <typename F>
F function(const char* symbol) {
  return reinterpret_cast<F>(qov::lazy::own_library_function(QOV_TZ_LIBRARY, symbol, "time zones cannot be read"));
}

// Raises what a call of the library told, unless it is done.
void check(int told, std::string_view zone, const char* error) {
  if (told == QOV_TZ_DONE) return;
  if (told == QOV_TZ_NO_ZONE) throw py::KeyError("No time zone found with key " + std::string(zone));
  if (told == QOV_TZ_BAD_DAY) throw py::ValueError("day is out of range for month");
  throw std::runtime_error(error);
}

}  // namespace

Local local(std::string_view zone, int64_t unix_seconds) {
  static const auto read = function<qov_tz_local_fn>(QOV_TZ_LOCAL);
  qov_tz_reading r{};
  char error[256] = "the time-zone library failed";
  check(read(zone.data(), zone.size(), unix_seconds, &r, error, sizeof error), zone, error);
  Local out;
  out.year = r.year;
  out.month = r.month;
  out.day = r.day;
  out.hour = r.hour;
  out.minute = r.minute;
  out.second = r.second;
  out.weekday = r.weekday;
  out.utcoffset = r.utcoffset;
  return out;
}

namespace {

// The offset in force at a wall time of the zone, and that wall time in seconds of the same clocks.
std::pair<int, int64_t> offset_and_wall(std::string_view zone, int year, int month, int day, int hour, int minute,
                                        int second) {
  static const auto find = function<qov_tz_offset_fn>(QOV_TZ_OFFSET);
  int offset = 0;
  int64_t wall = 0;
  char error[256] = "the time-zone library failed";
  check(find(zone.data(), zone.size(), year, month, day, hour, minute, second, &offset, &wall, error, sizeof error),
        zone, error);
  return {offset, wall};
}

}  // namespace

int offset_for(std::string_view zone, int year, int month, int day, int hour, int minute, int second) {
  return offset_and_wall(zone, year, month, day, hour, minute, second).first;
}

int64_t moment(std::string_view zone, int year, int month, int day, int hour, int minute, int second) {
  const auto [offset, wall] = offset_and_wall(zone, year, month, day, hour, minute, second);
  return wall - offset;
}

}  // namespace qov::tz
