#include "lib/tz.h"

#include <date/tz.h>

#include <string>

#include "lib/py/errors.h"

namespace qov::tz {

namespace {

const date::time_zone* zone_of(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::runtime_error&) {
    throw py::KeyError("No time zone found with key " + std::string(name));
  }
}

date::local_seconds wall(int year, int month, int day, int hour, int minute, int second) {
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) throw py::ValueError("day is out of range for month");
  return date::local_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second};
}

}  // namespace

Local local(std::string_view zone, int64_t unix_seconds) {
  const date::time_zone* z = zone_of(zone);
  const date::sys_seconds at{std::chrono::seconds{unix_seconds}};
  const date::sys_info info = z->get_info(at);
  const date::local_seconds wall_time{at.time_since_epoch() + info.offset};
  const date::local_days day = date::floor<date::days>(wall_time);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> hms{wall_time - day};
  Local out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(hms.hours().count());
  out.minute = static_cast<int>(hms.minutes().count());
  out.second = static_cast<int>(hms.seconds().count());
  out.weekday = static_cast<int>((date::weekday{day}.c_encoding() + 6) % 7);
  out.utcoffset = static_cast<int>(info.offset.count());
  return out;
}

int offset_for(std::string_view zone, int year, int month, int day, int hour, int minute, int second) {
  const date::time_zone* z = zone_of(zone);
  const date::local_info info = z->get_info(wall(year, month, day, hour, minute, second));
  // Unique, ambiguous or skipped: `first` is the offset in force before any change, which is the reading of fold 0.
  return static_cast<int>(info.first.offset.count());
}

int64_t moment(std::string_view zone, int year, int month, int day, int hour, int minute, int second) {
  const int offset = offset_for(zone, year, month, day, hour, minute, second);
  return wall(year, month, day, hour, minute, second).time_since_epoch().count() - offset;
}

}  // namespace qov::tz
